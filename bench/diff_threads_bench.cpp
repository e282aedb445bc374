// The finite differences on several threads (option DiffThreads) on problems whose difference
// Jacobian takes from a small to nearly the whole share of a solve, each solved with 1 and
// kThreads threads in the same run and checked to give the same run bit for bit (point,
// residual, sum of squares, iterations, evaluations, CG iterations, optimality and Jacobian).
//
// - The bounded Broyden tridiagonal problem (lb = x0 = -0.5) at n = 10^5 and 10^6: three column
//   groups, a residual of a few flops a row; the linear algebra dominates.
// - A banded Broyden problem (each residual reads the variables within kHalfBand of its own)
//   at n = 10^5: 2·kHalfBand + 1 column groups, so a Jacobian costs that many evaluations.
// - A model that is costly to evaluate, as a user's simulation is: the rates of a chain of
//   saturating (Michaelis-Menten) reactions fitted to its concentrations over time, each
//   evaluation a fixed-step Runge-Kutta integration; the Jacobian is dense, a column per
//   evaluation. It runs with both methods (the line-search one without the bounds).
//
// For each problem the share of the one-thread solve spent inside the residual (timed in the
// residual itself, in a separate run) and the share of the evaluations that the workers make
// (counted in another) give a bound on what threads gain from the evaluations alone: the
// differences' evaluations run in rounds of as many as there are threads, the others on the
// solving thread, which waits while the workers evaluate.
//
// On a shared machine the kernel's autogroup scheduling gives each session a fair share of the
// cores, however many threads it runs, so the program prints its autogroup and the load; to
// measure the gain while others work, raise the session's weight (as root):
//   setsid -w sh -c 'echo -20 > /proc/self/autogroup; exec build-release/bench/diff_threads_bench'
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "resmin/resmin.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using resmin::Matrix;
using resmin::Options;
using resmin::Residual;
using resmin::Result;
using resmin::SparseMatrix;
using resmin::Vector;

constexpr int kThreads = 8;
constexpr int kRepetitions = 3;

// --- the problems ------------------------------------------------------------------------

SparseMatrix band_pattern(Eigen::Index n, Eigen::Index half_band) {
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(static_cast<std::size_t>(n * (2 * half_band + 1)));
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Index first = std::max<Eigen::Index>(0, i - half_band);
    const Eigen::Index last = std::min(n - 1, i + half_band);
    for (Eigen::Index j = first; j <= last; ++j) t.emplace_back(i, j, 1.0);
  }
  SparseMatrix s(n, n);
  s.setFromTriplets(t.begin(), t.end());
  return s;
}

// Broyden tridiagonal: f_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1.
void broyden_tridiagonal(const Vector& x, Vector& f) {
  const Eigen::Index n = x.size();
  f.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double left = i > 0 ? x(i - 1) : 0.0;
    const double right = i + 1 < n ? x(i + 1) : 0.0;
    f(i) = (3 - 2 * x(i)) * x(i) - left - 2 * right + 1;
  }
}

// Broyden banded: f_i = x_i (2 + 5 x_i^2) + 1 - sum over j != i, |i - j| <= kHalfBand of
// x_j (1 + x_j).
constexpr Eigen::Index kHalfBand = 10;

void broyden_banded(const Vector& x, Vector& f) {
  const Eigen::Index n = x.size();
  f.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    double sum = 0;
    const Eigen::Index first = std::max<Eigen::Index>(0, i - kHalfBand);
    const Eigen::Index last = std::min(n - 1, i + kHalfBand);
    for (Eigen::Index j = first; j <= last; ++j) {
      if (j != i) sum += x(j) * (1 + x(j));
    }
    f(i) = x(i) * (2 + 5 * x(i) * x(i)) + 1 - sum;
  }
}

// A chain of saturating reactions: species 0 is dosed at the start and each species j turns
// into the next at the rate v_j c_j / (kSaturation + c_j). Observed: every species at
// kSamples times over [0, kEndTime], integrated by kSteps classical Runge-Kutta steps.
constexpr int kSpecies = 24;
constexpr int kSamples = 20;
constexpr int kSteps = 4000;
constexpr double kEndTime = 20.0;
constexpr double kSaturation = 0.5;
constexpr double kDose = 4.0;

Vector chain_rates_of(const Vector& v, const Vector& c) {
  Vector dc = Vector::Zero(c.size() + 1);
  for (Eigen::Index j = 0; j < c.size(); ++j) {
    const double flux = v(j) * c(j) / (kSaturation + c(j));
    dc(j) -= flux;
    dc(j + 1) += flux;
  }
  return dc.head(c.size());
}

// The concentrations at the sample times, in order (species fastest).
Vector chain_simulation(const Vector& v) {
  Vector c = Vector::Zero(kSpecies);
  c(0) = kDose;
  Vector samples(kSpecies * kSamples);
  const double h = kEndTime / kSteps;
  constexpr int kStepsPerSample = kSteps / kSamples;
  for (int step = 1; step <= kSteps; ++step) {
    const Vector k1 = chain_rates_of(v, c);
    const Vector k2 = chain_rates_of(v, c + 0.5 * h * k1);
    const Vector k3 = chain_rates_of(v, c + 0.5 * h * k2);
    const Vector k4 = chain_rates_of(v, c + h * k3);
    c += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    if (step % kStepsPerSample == 0)
      samples.segment((step / kStepsPerSample - 1) * kSpecies, kSpecies) = c;
  }
  return samples;
}

Vector chain_true_rates() {
  Vector v(kSpecies);
  for (int j = 0; j < kSpecies; ++j) v(j) = 0.6 + 0.9 * j / (kSpecies - 1);
  return v;
}

struct Problem {
  std::string name;
  std::function<void(const Vector&, Vector&)> residual;
  Vector x0, lb;
  Options options;  // besides display and DiffThreads
  int groups;       // evaluations per difference Jacobian
};

Problem tridiagonal_problem(Eigen::Index n) {
  return {.name = "Broyden tridiagonal, n = " + std::to_string(n),
          .residual = broyden_tridiagonal,
          .x0 = Vector::Constant(n, -0.5),
          .lb = Vector::Constant(n, -0.5),
          .options = {{"JacobPattern", band_pattern(n, 1)}},
          .groups = 3};
}

Problem banded_problem(Eigen::Index n) {
  return {.name = "Broyden banded (" + std::to_string(2 * kHalfBand + 1) +
                  " groups), n = " + std::to_string(n),
          .residual = broyden_banded,
          .x0 = Vector::Constant(n, -1.0),
          .lb = Vector(),
          .options = {{"JacobPattern", band_pattern(n, kHalfBand)}},
          .groups = int(2 * kHalfBand + 1)};
}

// With the large-scale method (bounded below by 0), or the line-search method (no bounds).
Problem chain_problem(bool line_search) {
  const Vector data = chain_simulation(chain_true_rates());
  Problem p{.name = "reaction chain (" + std::to_string(kSpecies) + " rates, RK4 " +
                    std::to_string(kSteps) + " steps)",
            .residual = [data](const Vector& v, Vector& f) { f = chain_simulation(v) - data; },
            .x0 = Vector::Constant(kSpecies, 1.0),
            .lb = Vector::Zero(kSpecies),
            .options = {},
            .groups = kSpecies};
  if (line_search) {
    p.name += ", line-search method";
    p.lb = Vector();
    p.options.emplace("LargeScale", "off");
  }
  return p;
}

// --- runs ----------------------------------------------------------------------------------

struct Run {
  double seconds = 0;
  Result result;
};

Run solved(const Problem& p, int threads, const Residual& fun) {
  Options options = p.options;
  options.emplace("display", "off");
  options.emplace("DiffThreads", threads);
  const auto t0 = Clock::now();
  Result r = resmin::solve(fun, p.x0, p.lb, {}, std::move(options));
  return {std::chrono::duration<double>(Clock::now() - t0).count(), std::move(r)};
}

Run median_run(const Problem& p, int threads) {
  std::vector<Run> runs;
  for (int k = 0; k < kRepetitions; ++k) runs.push_back(solved(p, threads, p.residual));
  std::sort(
      runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return std::move(runs[runs.size() / 2]);
}

// The share of a one-thread solve spent inside the residual.
double residual_share(const Problem& p) {
  double inside = 0;
  const Residual timed = Residual::IntoFn([&](const Vector& x, Vector& f) {
    const auto t0 = Clock::now();
    p.residual(x, f);
    inside += std::chrono::duration<double>(Clock::now() - t0).count();
  });
  const Run run = solved(p, 1, timed);
  return inside / run.seconds;
}

// The share of a solve's evaluations that the workers make (those of the differences), counted
// in a solve on kThreads threads.
double worker_share(const Problem& p) {
  const std::thread::id solving = std::this_thread::get_id();
  std::atomic<int> all{0}, on_workers{0};
  const Residual counted = Residual::IntoFn([&](const Vector& x, Vector& f) {
    all.fetch_add(1);
    if (std::this_thread::get_id() != solving) on_workers.fetch_add(1);
    p.residual(x, f);
  });
  solved(p, kThreads, counted);
  return double(on_workers.load()) / all.load();
}

bool same_jacobian(const Result& a, const Result& b) {
  const auto* sa = std::get_if<SparseMatrix>(&a.jacobian);
  const auto* sb = std::get_if<SparseMatrix>(&b.jacobian);
  if (sa != nullptr && sb != nullptr) {
    if (sa->nonZeros() != sb->nonZeros()) return false;
    const SparseMatrix d = *sa - *sb;
    return std::all_of(d.valuePtr(), d.valuePtr() + d.nonZeros(), [](double v) { return v == 0; });
  }
  const auto* da = std::get_if<Matrix>(&a.jacobian);
  const auto* db = std::get_if<Matrix>(&b.jacobian);
  return da != nullptr && db != nullptr && *da == *db;
}

bool same_run(const Result& a, const Result& b) {
  return a.x == b.x && a.residual == b.residual && a.resnorm == b.resnorm &&
         a.exitflag == b.exitflag && a.output.iterations == b.output.iterations &&
         a.output.funcCount == b.output.funcCount &&
         a.output.cgiterations == b.output.cgiterations &&
         a.output.firstorderopt == b.output.firstorderopt && same_jacobian(a, b);
}

std::string proc_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  return std::getline(in, line) ? line : "unknown";
}

}  // namespace

int main() {
  std::printf("## Finite differences on several threads (diff_threads_bench)\n\n");
  std::printf(
      "The difference Jacobian's evaluations on 1 and %d threads "
      "(option DiffThreads; the workers are kept for the run), median of %d solves each. "
      "\"in residual\" is the share of a one-thread solve spent inside the residual (timed in "
      "it, in another solve); \"bound\" is the gain %d threads would give if only the "
      "differences' evaluations (counted in a third solve) ran in parallel, perfectly, in "
      "rounds of %d. The differences' own work (each perturbed point, its "
      "quotient, the columns written into J) runs on the workers too, so where the residual is "
      "cheap the gain can pass the bound. \"same run\" compares x, residual, sum of squares, "
      "exit flag, iterations, evaluations, CG iterations, optimality and Jacobian bit for "
      "bit.\n\n",
      kThreads,
      kRepetitions,
      kThreads,
      kThreads);
  std::printf("Scheduling: %s; load average %s at the start.\n\n",
              proc_line("/proc/self/autogroup").c_str(),
              proc_line("/proc/loadavg").c_str());
  std::printf(
      "| problem | groups | iterations | funcCount | in residual | 1 thread s | %d threads s | "
      "gain | bound | same run |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n",
      kThreads);
  const std::vector<std::function<Problem()>> problems = {
      [] { return tridiagonal_problem(100000); },
      [] { return tridiagonal_problem(1000000); },
      [] { return banded_problem(100000); },
      [] { return chain_problem(false); },
      [] { return chain_problem(true); },
  };
  for (const auto& make : problems) {
    const Problem p = make();
    const double share = residual_share(p);
    const Run one = median_run(p, 1);
    const Run many = median_run(p, kThreads);
    const double parallel = share * worker_share(p);
    // With the evaluations handed out in turn, a Jacobian takes ceil(groups / threads) rounds.
    const double rounds = std::ceil(double(p.groups) / kThreads);
    const double bound = 1 / ((1 - parallel) + parallel * rounds / p.groups);
    std::printf("| %s | %d | %g | %g | %.0f %% | %.3f | %.3f | %.2fx | %.2fx | %s |\n",
                p.name.c_str(),
                p.groups,
                one.result.output.iterations.value_or(0),
                one.result.output.funcCount.value_or(0),
                100 * share,
                one.seconds,
                many.seconds,
                one.seconds / many.seconds,
                bound,
                same_run(one.result, many.result) ? "yes" : "NO");
  }
  return 0;
}
