// The large-scale method at scale: the Broyden tridiagonal function with bounds, a tridiagonal
// JacobPattern (three grouped evaluations per Jacobian) and a native residual, solved through
// the entry point at n = 10^3 ... 10^6. Reports time per iteration, iterations, evaluations
// and the peak resident memory so far. A second benchmark runs the NIST StRD problems from
// both starts and reports the time spent outside the user function per iteration.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "entry/plugin_entry.hpp"
#include "host/language.hpp"
#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;
using Clock = std::chrono::steady_clock;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// F_i = (3 - 2x_i)x_i - x_{i-1} - 2x_{i+1} + 1.
std::vector<Array> broyden(std::span<const Array> args, int) {
  const Eigen::VectorXd& x =
      Eigen::Map<const Eigen::VectorXd>(args[0].dense().data(), args[0].numel());
  const Eigen::Index n = x.size();
  host::Dense f(n, 1);
  for (Eigen::Index i = 0; i < n; ++i) {
    f(i) = (3 - 2 * x(i)) * x(i) + 1 - (i > 0 ? x(i - 1) : 0) - 2 * (i + 1 < n ? x(i + 1) : 0);
  }
  return {Array(std::move(f))};
}

Array tridiagonal_pattern(Eigen::Index n) {
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(3 * n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = std::max<Eigen::Index>(0, i - 1); j <= std::min(n - 1, i + 1); ++j) {
      t.emplace_back(i, j, 1.0);
    }
  }
  host::Sparse s(n, n);
  s.setFromTriplets(t.begin(), t.end());
  return Array(std::move(s));
}

void BM_BroydenTridiagonalBounded(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  double iterations = 0, evals = 0, seconds = 0;
  for (auto _ : state) {
    host::Session session;
    host::SessionScope scope(session);
    std::ostringstream sink;
    session.set_output(&sink);
    session.set_warning_output(&sink);
    Array options = Array::structure();
    options.set_field("display", "off");
    options.set_field("JacobPattern", tridiagonal_pattern(n));
    const Array fun = host::lang::native_function("broyden", &broyden);
    const Array ins[] = {fun,
                         Array(host::Dense(host::Dense::Constant(n, 1, -1.0))),
                         Array(host::Dense(host::Dense::Constant(n, 1, -1.5))),
                         Array(host::Dense(host::Dense::Constant(n, 1, -0.45))),
                         options};
    std::vector<Array> outs(7);
    const auto t0 = Clock::now();
    entry::pluginEntry(7, outs.data(), 5, ins);
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    iterations = outs[4].field("iterations").scalar();
    evals = outs[4].field("funcCount").scalar();
    if (outs[3].scalar() != 1) state.SkipWithError("did not converge");
  }
  state.counters["solver_iterations"] = iterations;
  state.counters["funcCount"] = evals;
  state.counters["ms_per_iteration"] = 1e3 * seconds / std::max(iterations, 1.0);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_BroydenTridiagonalBounded)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_NistOutsideUserFunction(benchmark::State& state) {
  const auto problems = support::load_nist();
  double total_outside = 0, total_iterations = 0;
  for (auto _ : state) {
    std::printf(
        "| problem | start | LRE | funcCount | iterations | outside user fn per iteration (us) "
        "|\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& p : problems) {
      for (int s = 1; s <= 2; ++s) {
        Array options = Array::structure();
        options.set_field("display", "off");
        const support::NistOutcome r =
            support::solve_nist(p, s == 1 ? p.start1 : p.start2, options, true);
        const double outside = std::max(0.0, r.seconds - r.user_seconds);
        std::printf("| %s | %d | %.1f | %.0f | %.0f | %.1f |\n",
                    p.name.c_str(),
                    s,
                    r.lre,
                    r.func_count,
                    r.iterations,
                    1e6 * outside / std::max(r.iterations, 1.0));
        total_outside += outside;
        total_iterations += r.iterations;
      }
    }
  }
  state.counters["us_outside_per_iteration"] =
      1e6 * total_outside / std::max(total_iterations, 1.0);
}
BENCHMARK(BM_NistOutsideUserFunction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The allocator is the host application's to tune. At n = 10^6 every work vector is 8 MB, above
// glibc's default mapping threshold, so each one would be mapped, faulted in page by page and
// unmapped again. The benchmark, as a host application, keeps large blocks on the heap (up to
// the largest threshold glibc allows) and does not hand freed memory back to the kernel at once.
int main(int argc, char** argv) {
  constexpr int kMmapThreshold = 32 << 20;  // glibc's upper limit on 64-bit systems
  constexpr int kTrimThreshold = 1 << 30;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
