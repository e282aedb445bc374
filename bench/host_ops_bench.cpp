// Cost of the Array path against the same arithmetic written directly with Eigen:
//
//   Elementwise/{Array,Eigen}   r = (x - l) .* d + 0.5 * |g| on vectors of 10^6 elements
//   Axpy/{Array,Eigen}          r = x + 0.5 * s, the trial-point update, same length
//   NormalProduct/{Array,Eigen} J' * (J * y) with a sparse tridiagonal J of order 10^6
//   SmallProduct/{Array,Eigen}  one 3-by-3 matrix product (the fixed cost of an operation)
//
// After the runs a summary prints the ratio Array / Eigen of each pair.
//
// Each Array operation is one pass over memory, so an expression of five operations moves
// about three times the data of Eigen's single fused loop. With glibc's default heap trimming
// the freed 8 MB temporaries are also handed back to the system and faulted in again on the
// next iteration; running with MALLOC_MMAP_THRESHOLD_=67108864 MALLOC_TRIM_THRESHOLD_=1073741824
// shows the cost without that churn.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/maths.hpp"
#include "host/session.hpp"

namespace {

using host::Array;
using host::Dense;
using host::Index;
using host::Sparse;

constexpr Index kVectorLength = 1000000;
constexpr Index kTridiagonalOrder = 1000000;

Dense wave(Index n, double scale) {
  Dense v(n, 1);
  for (Index k = 0; k < n; ++k) v(k, 0) = scale * (1.0 + 0.001 * static_cast<double>(k % 997));
  return v;
}

Sparse tridiagonal(Index n) {
  std::vector<Eigen::Triplet<double, int>> t;
  t.reserve(static_cast<std::size_t>(3 * n));
  for (Index k = 0; k < n; ++k) {
    const int i = static_cast<int>(k);
    t.emplace_back(i, i, 4.0);
    if (k > 0) t.emplace_back(i, i - 1, -1.0);
    if (k + 1 < n) t.emplace_back(i, i + 1, -1.0);
  }
  Sparse j(n, n);
  j.setFromTriplets(t.begin(), t.end());
  return j;
}

struct ElementwiseData {
  Dense x = wave(kVectorLength, 2.0);
  Dense l = wave(kVectorLength, -1.0);
  Dense d = wave(kVectorLength, 0.5);
  Dense g = wave(kVectorLength, -3.0);
};

const ElementwiseData& elementwise_data() {
  static const ElementwiseData data;
  return data;
}

void BM_Elementwise_Array(benchmark::State& state) {
  const ElementwiseData& e = elementwise_data();
  const Array x(e.x), l(e.l), d(e.d), g(e.g);
  const Array half(0.5);
  for (auto _ : state) {
    Array r = host::plus(host::times(host::minus(x, l), d), host::times(half, host::abs(g)));
    benchmark::DoNotOptimize(r);
  }
}

void BM_Elementwise_Eigen(benchmark::State& state) {
  const ElementwiseData& e = elementwise_data();
  for (auto _ : state) {
    Dense r = ((e.x - e.l).array() * e.d.array() + 0.5 * e.g.array().abs()).matrix();
    benchmark::DoNotOptimize(r.data());
  }
}

void BM_Axpy_Array(benchmark::State& state) {
  const ElementwiseData& e = elementwise_data();
  const Array x(e.x), s(e.d);
  const Array half(0.5);
  for (auto _ : state) {
    Array r = host::plus(x, host::times(half, s));
    benchmark::DoNotOptimize(r);
  }
}

void BM_Axpy_Eigen(benchmark::State& state) {
  const ElementwiseData& e = elementwise_data();
  for (auto _ : state) {
    Dense r = e.x + 0.5 * e.d;
    benchmark::DoNotOptimize(r.data());
  }
}

struct NormalData {
  Sparse j = tridiagonal(kTridiagonalOrder);
  Dense y = wave(kTridiagonalOrder, 1.0);
};

const NormalData& normal_data() {
  static const NormalData data;
  return data;
}

void BM_NormalProduct_Array(benchmark::State& state) {
  const NormalData& n = normal_data();
  const Array j(n.j), y(n.y);
  for (auto _ : state) {
    Array v = host::tmtimes(j, host::mtimes(j, y));
    benchmark::DoNotOptimize(v);
  }
}

void BM_NormalProduct_Eigen(benchmark::State& state) {
  const NormalData& n = normal_data();
  for (auto _ : state) {
    Dense jy = n.j * n.y;
    Dense v = n.j.transpose() * jy;
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_SmallProduct_Array(benchmark::State& state) {
  const Array a(Dense(Dense::Random(3, 3)));
  const Array b(Dense(Dense::Random(3, 3)));
  for (auto _ : state) {
    Array c = host::mtimes(a, b);
    benchmark::DoNotOptimize(c);
  }
}

void BM_SmallProduct_Eigen(benchmark::State& state) {
  const Dense a = Dense::Random(3, 3);
  const Dense b = Dense::Random(3, 3);
  for (auto _ : state) {
    Dense c = a * b;
    benchmark::DoNotOptimize(c.data());
  }
}

BENCHMARK(BM_Elementwise_Array)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Elementwise_Eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Axpy_Array)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Axpy_Eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalProduct_Array)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalProduct_Eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallProduct_Array);
BENCHMARK(BM_SmallProduct_Eigen);

// Keeps each run's time per iteration so the summary can pair the two paths.
class PairingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs, or the median when the runs are repeated.
    for (const Run& r : runs) {
      if (r.aggregate_name.empty() || r.aggregate_name == "median") {
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    std::printf("\nArray / Eigen time ratios:\n");
    for (const char* pair : {"Elementwise", "Axpy", "NormalProduct", "SmallProduct"}) {
      const std::string base = std::string("BM_") + pair;
      const auto a = times_.find(base + "_Array");
      const auto e = times_.find(base + "_Eigen");
      if (a == times_.end() || e == times_.end()) continue;
      std::printf("  %-14s %.2fx\n", pair, a->second / e->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // As under the entry point: operations run with a session made current.
  host::Session session;
  host::SessionScope scope(session);
  PairingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
