// resmin side by side with independent solvers from Debian, in one run on one machine.
//
// 1. The 54 NIST StRD fits (27 problems, both certified starts) with a native C++ residual
//    written from each model formula, solved by
//      - cminpack lmdif1 (forward-difference Levenberg-Marquardt), tol = sqrt(machine epsilon)
//        as its documentation recommends;
//      - GSL gsl_multifit_nlinear, trust region with the Levenberg-Marquardt step, forward
//        differences, xtol = gtol = 1e-8, ftol = 0 as in the GSL manual, at most 400 iterations;
//      - Ceres, one DynamicNumericDiffCostFunction (central differences, its default, and
//        forward differences), DENSE_QR, its other options default;
//      - resmin through the public C++ API, large-scale and medium-scale, options default.
//    For each: fits solved (LRE >= 4 against the certified values), median µs per solve, median
//    residual evaluations (counted in the residual itself, Jacobian differences included), the
//    median cost per evaluation, and resmin's ratio to each peer.
// 2. The bounded Broyden tridiagonal problem (lb = -0.5, x0 = -0.5, tridiagonal pattern) at
//    n = 10^4, 10^5, 10^6 against SciPy least_squares(trf, lsmr, jac_sparsity): each solve runs
//    in a child process of its own (this program again, or bench/broyden_scipy.py) written as
//    a user's program is, which reports its times and sum of squares; the peak resident memory
//    is the child's.
//
// Usage: peers_bench [--nist | --broyden N]   (--nist: the NIST fits only; --broyden: one resmin
//        solve, for the child)
#include <ceres/ceres.h>
#include <cminpack-1/cminpack.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ceres_fit.hpp"
#include "nist_fits.hpp"
#include "resmin/resmin.hpp"
#include "support/nist.hpp"

extern char** environ;

namespace {

using bench::Fit;
using Clock = std::chrono::steady_clock;

// What one solve ends with.
struct Solution {
  std::vector<double> x;
  bool failed = false;
};

// ---- the solvers ----

Solution solve_resmin(const Fit& fit, bool large_scale) {
  // The residual written into the solver's storage, as cminpack's and Ceres' are.
  const resmin::Residual fun = [&fit](const resmin::Vector& x, resmin::Vector& f) {
    f.resize(fit.m);
    fit.residuals(x.data(), f.data());
  };
  const resmin::Vector x0 = Eigen::Map<const resmin::Vector>(fit.x0.data(), fit.n);
  try {
    const resmin::Result r = resmin::solve(
        fun, x0, {}, {}, {{"display", "off"}, {"LargeScale", large_scale ? "on" : "off"}});
    return {std::vector<double>(r.x.data(), r.x.data() + r.x.size())};
  } catch (const resmin::Error&) {
    return {{}, true};
  }
}

Solution solve_cminpack(const Fit& fit) {
  std::vector<double> x = fit.x0;
  std::vector<double> fvec(fit.m);
  std::vector<int> iwa(fit.n);
  const int lwa = fit.m * fit.n + 5 * fit.n + fit.m;
  std::vector<double> wa(lwa);
  const auto fcn = [](void* p, int, int, const double* b, double* r, int) {
    static_cast<const Fit*>(p)->residuals(b, r);
    return 0;
  };
  const int info = lmdif1(fcn,
                          const_cast<Fit*>(&fit),
                          fit.m,
                          fit.n,
                          x.data(),
                          fvec.data(),
                          std::sqrt(dpmpar(1)),
                          iwa.data(),
                          wa.data(),
                          lwa);
  return {x, info == 0};
}

constexpr int kGslMaxIterations = 400;
constexpr double kGslTolerance = 1e-8;

Solution solve_gsl(const Fit& fit) {
  gsl_multifit_nlinear_fdf fdf{};
  // GSL hands the residual columns of its row-major Jacobian (stride p) to difference, so
  // both vectors are read and written through their strides.
  fdf.f = [](const gsl_vector* b, void* p, gsl_vector* r) {
    const Fit& fit = *static_cast<const Fit*>(p);
    thread_local std::vector<double> point, values;
    point.resize(b->size);
    values.resize(r->size);
    for (std::size_t j = 0; j < b->size; ++j) point[j] = gsl_vector_get(b, j);
    fit.residuals(point.data(), values.data());
    for (std::size_t i = 0; i < r->size; ++i) gsl_vector_set(r, i, values[i]);
    return int(GSL_SUCCESS);
  };
  fdf.df = nullptr;  // forward differences
  fdf.fvv = nullptr;
  fdf.n = std::size_t(fit.m);
  fdf.p = std::size_t(fit.n);
  fdf.params = const_cast<Fit*>(&fit);
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  gsl_multifit_nlinear_workspace* w =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, fdf.n, fdf.p);
  std::vector<double> x = fit.x0;
  gsl_vector_view x0 = gsl_vector_view_array(x.data(), x.size());
  int info = 0;
  int status = gsl_multifit_nlinear_init(&x0.vector, &fdf, w);
  if (status == GSL_SUCCESS)
    status = gsl_multifit_nlinear_driver(
        kGslMaxIterations, kGslTolerance, kGslTolerance, 0.0, nullptr, nullptr, &info, w);
  const gsl_vector* b = gsl_multifit_nlinear_position(w);
  Solution s{std::vector<double>(b->data, b->data + fit.n), status != GSL_SUCCESS};
  gsl_multifit_nlinear_free(w);
  return s;
}

struct CeresResidual {
  const Fit* fit;
  bool operator()(double const* const* b, double* r) const {
    fit->residuals(b[0], r);
    return true;
  }
};

template <ceres::NumericDiffMethodType kMethod>
Solution solve_ceres(const Fit& fit) {
  std::vector<double> x = fit.x0;
  // Ceres takes ownership of the cost function and of the functor.
  auto* cost =
      new ceres::DynamicNumericDiffCostFunction<CeresResidual, kMethod>(new CeresResidual{&fit});
  const ceres::Solver::Summary summary = bench::solve_dense(cost, fit.n, fit.m, x);
  return {x, !summary.IsSolutionUsable()};
}

struct Solver {
  const char* name;
  std::function<Solution(const Fit&)> solve;
};

const std::vector<Solver>& solvers() {
  static const std::vector<Solver> all = {
      {"cminpack lmdif1", solve_cminpack},
      {"GSL multifit_nlinear (trust, LM)", solve_gsl},
      {"Ceres numeric-diff central, DENSE_QR", solve_ceres<ceres::CENTRAL>},
      {"Ceres numeric-diff forward, DENSE_QR", solve_ceres<ceres::FORWARD>},
      {"resmin large-scale", [](const Fit& f) { return solve_resmin(f, true); }},
      {"resmin medium-scale", [](const Fit& f) { return solve_resmin(f, false); }},
  };
  return all;
}
constexpr std::size_t kLargeScale = 4;
constexpr std::size_t kMediumScale = 5;
constexpr std::size_t kCminpack = 0;
constexpr std::size_t kCeresCentral = 2;

// ---- timing ----

constexpr double kSolvedDigits = 4;
// Each fit is solved repeatedly for at least this long (and at least kMinRepeats times); the
// median time is kept.
constexpr double kMinSecondsPerFit = 0.02;
constexpr int kMinRepeats = 5;
constexpr int kMaxRepeats = 2001;

struct Measure {
  double us = 0;  // median µs per solve
  int evaluations = 0;
  double lre = 0;
  bool failed = false;
  bool solved() const { return !failed && lre >= kSolvedDigits; }
};

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

Measure measure(const Solver& solver, const Fit& fit) {
  fit.evaluations = 0;
  const Solution first = solver.solve(fit);  // also warms the caches
  Measure m;
  m.evaluations = fit.evaluations;
  m.failed = first.failed || first.x.size() != fit.problem->certified.size();
  m.lre = m.failed ? 0 : support::min_lre(first.x, fit.problem->certified);
  std::vector<double> times;
  double total = 0;
  while ((total < kMinSecondsPerFit || int(times.size()) < kMinRepeats) &&
         int(times.size()) < kMaxRepeats) {
    const auto t0 = Clock::now();
    solver.solve(fit);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    times.push_back(s * 1e6);
    total += s;
  }
  m.us = median(times);
  return m;
}

// ---- the NIST report ----

std::string cell(const Measure& m) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f (%d)%s", m.us, m.evaluations, m.solved() ? "" : " ✗");
  return text;
}

struct Summary {
  int solved = 0;
  double median_us = 0, median_evaluations = 0, median_us_per_evaluation = 0;
};

Summary summarise(const std::vector<Measure>& ms) {
  Summary s;
  std::vector<double> us, evals, per_eval;
  for (const Measure& m : ms) {
    s.solved += m.solved();
    us.push_back(m.us);
    evals.push_back(m.evaluations);
    per_eval.push_back(m.us / std::max(m.evaluations, 1));
  }
  s.median_us = median(us);
  s.median_evaluations = median(evals);
  s.median_us_per_evaluation = median(per_eval);
  return s;
}

void nist_report() {
  const std::vector<support::NistProblem> problems = support::load_nist();
  const std::vector<Fit> fits = bench::all_fits(problems);
  const auto& all = solvers();
  // results[s][f]: solver s on fit f.
  std::vector<std::vector<Measure>> results(all.size());
  for (std::size_t s = 0; s < all.size(); ++s)
    for (const Fit& f : fits) results[s].push_back(measure(all[s], f));

  std::printf("## Peers side by side on the NIST StRD fits (peers_bench)\n\n");
  std::printf(
      "Native C++ residuals, every solver with its documented defaults; one cell is the median "
      "µs per solve and (residual evaluations); ✗ marks a fit not solved to LRE >= 4.\n\n");
  std::printf("| fit |");
  for (const Solver& s : all) std::printf(" %s |", s.name);
  std::printf("\n|---|");
  for (std::size_t s = 0; s < all.size(); ++s) std::printf("---|");
  std::printf("\n");
  for (std::size_t f = 0; f < fits.size(); ++f) {
    std::printf("| %s |", fits[f].name().c_str());
    for (std::size_t s = 0; s < all.size(); ++s) std::printf(" %s |", cell(results[s][f]).c_str());
    std::printf("\n");
  }

  std::vector<Summary> summaries;
  for (const auto& r : results) summaries.push_back(summarise(r));
  std::printf(
      "\n### Summary over the %zu fits\n\n"
      "| solver | fits solved (LRE >= 4) | median µs per solve | median evaluations | median µs "
      "per evaluation | resmin large-scale / solver (µs) | resmin medium-scale / solver (µs) | "
      "resmin large-scale / solver (µs per evaluation) |\n|---|---|---|---|---|---|---|---|\n",
      fits.size());
  for (std::size_t s = 0; s < all.size(); ++s) {
    const Summary& u = summaries[s];
    std::printf("| %s | %d | %.1f | %.0f | %.3f | %.2f | %.2f | %.2f |\n",
                all[s].name,
                u.solved,
                u.median_us,
                u.median_evaluations,
                u.median_us_per_evaluation,
                summaries[kLargeScale].median_us / u.median_us,
                summaries[kMediumScale].median_us / u.median_us,
                summaries[kLargeScale].median_us_per_evaluation / u.median_us_per_evaluation);
  }

  std::printf("\n### Two small fits\n\n| fit |");
  for (const Solver& s : all) std::printf(" %s µs |", s.name);
  std::printf(" large-scale / cminpack | large-scale / Ceres central |\n|---|");
  for (std::size_t s = 0; s < all.size() + 2; ++s) std::printf("---|");
  std::printf("\n");
  for (std::size_t f = 0; f < fits.size(); ++f) {
    const std::string name = fits[f].name();
    if (name != "Misra1a start 1" && name != "DanWood start 1") continue;
    std::printf("| %s |", name.c_str());
    for (std::size_t s = 0; s < all.size(); ++s) std::printf(" %.1f |", results[s][f].us);
    std::printf(" %.2f | %.2f |\n",
                results[kLargeScale][f].us / results[kCminpack][f].us,
                results[kLargeScale][f].us / results[kCeresCentral][f].us);
  }
}

// ---- the sparse comparison ----

// F_i = (3 - 2x_i)x_i - x_{i-1} - 2x_{i+1} + 1.
resmin::Vector broyden(const resmin::Vector& x) {
  const Eigen::Index n = x.size();
  resmin::Vector f(n);
  for (Eigen::Index i = 0; i < n; ++i)
    f(i) = (3 - 2 * x(i)) * x(i) + 1 - (i > 0 ? x(i - 1) : 0) - 2 * (i + 1 < n ? x(i + 1) : 0);
  return f;
}

resmin::SparseMatrix tridiagonal_pattern(Eigen::Index n) {
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(3 * n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = std::max<Eigen::Index>(0, i - 1); j <= std::min(n - 1, i + 1); ++j)
      t.emplace_back(i, j, 1.0);
  resmin::SparseMatrix s(n, n);
  s.setFromTriplets(t.begin(), t.end());
  return s;
}

constexpr double kBroydenLower = -0.5;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The child's side, written as a user's program is: the pattern built from triplets, moved
// into the options map and the map into the solve (so neither is copied), no upper bound. An
// iteration callback notes the process's minor page faults at each iteration: those after the
// first iteration are the faults of fresh memory a later iteration maps. Prints "setup-seconds
// solve-seconds sum-of-squares evaluations iterations cg-iterations solve-faults later-faults
// later-iterations".
int broyden_child(Eigen::Index n, int threads = 1) {
  const auto t0 = Clock::now();
  resmin::SparseMatrix pattern = tridiagonal_pattern(n);
  const resmin::Vector lb = resmin::Vector::Constant(n, kBroydenLower);
  const resmin::Vector x0 = lb;
  resmin::Options options = {{"display", "off"}, {"DiffThreads", threads}};
  options.emplace("JacobPattern", std::move(pattern));
  std::vector<long> faults_at;  // at the row of each iteration
  faults_at.reserve(1000);
  const auto note_faults = [&](const resmin::IterationRecord&) {
    faults_at.push_back(minor_faults());
    return true;
  };
  const long faults_before = minor_faults();
  const auto t1 = Clock::now();
  const resmin::Result r = resmin::solve(broyden, x0, lb, {}, std::move(options), note_faults);
  const auto t2 = Clock::now();
  const long faults_after = minor_faults();
  // The rows after the first: each closes an iteration that had the storage of one before it.
  const long later = faults_at.size() > 1 ? faults_at.back() - faults_at[1] : 0;
  const long later_iterations = faults_at.size() > 1 ? long(faults_at.size()) - 2 : 0;
  std::printf("%.6f %.6f %.17g %g %g %g %ld %ld %ld\n",
              std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(),
              r.resnorm.value_or(NAN),
              r.output.funcCount.value_or(0),
              r.output.iterations.value_or(0),
              r.output.cgiterations.value_or(0),
              faults_after - faults_before,
              later,
              later_iterations);
  return 0;
}

struct ChildRun {
  double setup_seconds = NAN, seconds = NAN, ssq = NAN, evaluations = NAN;
  // resmin's child only: iterations, CG iterations, minor faults of the solve, and those of
  // the iterations after the first with their number.
  double iterations = NAN, cg_iterations = NAN, faults = NAN, later_faults = NAN,
         later_iterations = NAN;
  double peak_mb = NAN;
  bool ok = false;
};

// Runs argv with its standard output in a pipe; its first line holds the four numbers.
ChildRun run_child(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t k; (k = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, k);
  close(fds[0]);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text.c_str(),
                       "%lf %lf %lf %lf %lf %lf %lf %lf %lf",
                       &run.setup_seconds,
                       &run.seconds,
                       &run.ssq,
                       &run.evaluations,
                       &run.iterations,
                       &run.cg_iterations,
                       &run.faults,
                       &run.later_faults,
                       &run.later_iterations) >= 4;
  run.peak_mb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return run;
}

std::string self_path() {
  char path[4096];
  const ssize_t k = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, k > 0 ? std::size_t(k) : 0);
}

// Each child runs this many times; the report shows the run of median solve time.
constexpr int kChildRuns = 3;

ChildRun median_run(const std::vector<std::string>& args) {
  std::vector<ChildRun> runs;
  for (int k = 0; k < kChildRuns; ++k) runs.push_back(run_child(args));
  std::sort(runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) {
    return a.seconds < b.seconds;
  });
  return runs[runs.size() / 2];
}

// The machine's memory bandwidth, measured as a STREAM-like copy between two arrays of 128 MB
// (far beyond the caches): bytes read and written per second, the best of five copies.
double copy_bandwidth() {
  constexpr std::size_t kDoubles = std::size_t(1) << 24;
  std::vector<double> a(kDoubles, 1.0), b(kDoubles, 0.0);
  double best = INFINITY;
  for (int k = 0; k < 5; ++k) {
    const auto t0 = Clock::now();
    std::memcpy(b.data(), a.data(), kDoubles * sizeof(double));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    a[k] = b[kDoubles - 1 - k];  // the copies are used
  }
  return 2.0 * double(kDoubles * sizeof(double)) / best;
}

struct SizedRun {
  long n;
  ChildRun run;
};

// The least memory traffic of one iteration of the Broyden run, estimated from what an
// iteration does: it reads the Jacobian (8-byte values and 4-byte row indices of 3n - 2 entries,
// 4-byte column starts) in the preconditioner factorisation, twice per CG iteration, twice for
// each of the three reduced problems, once to form the differences and once for the gradient
// (14 + 2 per CG iteration), and makes about 60 passes over vectors of n values.
double iteration_bytes(long n, double cg_per_iteration) {
  const double entries = 3.0 * double(n) - 2;
  const double jacobian = 12 * entries + 4 * double(n + 1);
  return (14 + 2 * cg_per_iteration) * jacobian + 60 * 8 * double(n);
}

void iteration_report(const std::vector<SizedRun>& runs) {
  const double bandwidth = copy_bandwidth();
  std::printf(
      "\n### One iteration against the memory bandwidth, and fresh memory per iteration\n\n"
      "Memory bandwidth of this machine in the same run (a copy of 128 MB): %.1f GB/s. Bytes "
      "per iteration: an estimate of the least traffic of one iteration (the Jacobian read 14 + "
      "2 x CG iterations times, 60 passes over n-vectors). Faults: the solve's minor page "
      "faults, and those per iteration after the first (fresh memory an iteration maps), "
      "counted by an iteration callback in resmin's child.\n\n"
      "| n | iterations | CG iterations | ms per iteration | MB per iteration (estimate) | ms "
      "per iteration at the bandwidth | ratio | page faults in the solve | page faults per "
      "later iteration |\n"
      "|---|---|---|---|---|---|---|---|---|\n",
      bandwidth / 1e9);
  for (const SizedRun& s : runs) {
    const ChildRun& r = s.run;
    const double ms = 1e3 * r.seconds / r.iterations;
    const double bytes = iteration_bytes(s.n, r.cg_iterations / r.iterations);
    const double bound_ms = 1e3 * bytes / bandwidth;
    std::printf("| %ld | %.0f | %.0f | %.2f | %.0f | %.2f | %.1f | %.0f | %.0f |\n",
                s.n,
                r.iterations,
                r.cg_iterations,
                ms,
                bytes / 1e6,
                bound_ms,
                ms / bound_ms,
                r.faults,
                r.later_iterations > 0 ? r.later_faults / r.later_iterations : NAN);
  }
}

void sparse_report() {
  const std::string script = std::string(RESMIN_SOURCE_DIR) + "/bench/broyden_scipy.py";
  std::printf(
      "\n## The bounded Broyden tridiagonal problem against SciPy (peers_bench)\n\n"
      "F_i = (3 - 2x_i)x_i - x_{i-1} - 2x_{i+1} + 1, lb = -0.5, x0 = -0.5, tridiagonal pattern; "
      "resmin large-scale (native residual, JacobPattern) against SciPy "
      "least_squares(method='trf', tr_solver='lsmr', jac_sparsity=pattern). Each side is a "
      "program as a user writes it (the pattern built by the program: resmin's from triplets, "
      "moved into the options map and the map into the solve), run in a process of its own, %d "
      "times (the run of median solve time shown): solve is the time of the solve call, program "
      "adds building the pattern and the start; memory is the peak resident set of the whole "
      "process.\n\n"
      "| n | resmin solve s | SciPy solve s | solve time ratio | resmin program s | SciPy "
      "program s | program time ratio | resmin peak MB | SciPy peak MB | memory ratio | resmin "
      "evaluations | SciPy evaluations | resmin sum of squares | SciPy sum of squares |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
      kChildRuns);
  std::vector<SizedRun> runs;
  for (const long n : {10000L, 100000L, 1000000L}) {
    const std::string size = std::to_string(n);
    const ChildRun ours = median_run({self_path(), "--broyden", size});
    const ChildRun scipy = median_run({"/usr/bin/python3", script, size});
    const double ours_program = ours.setup_seconds + ours.seconds;
    const double scipy_program = scipy.setup_seconds + scipy.seconds;
    std::printf(
        "| %ld | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.0f | %.0f | %.2f | %.0f | %.0f | "
        "%.10g | %.10g |\n",
        n,
        ours.seconds,
        scipy.seconds,
        ours.seconds / scipy.seconds,
        ours_program,
        scipy_program,
        ours_program / scipy_program,
        ours.peak_mb,
        scipy.peak_mb,
        ours.peak_mb / scipy.peak_mb,
        ours.evaluations,
        scipy.evaluations,
        ours.ssq,
        scipy.ssq);
    if (!ours.ok || !scipy.ok)
      std::printf("\n(n = %ld: %s failed)\n\n", n, !ours.ok ? "resmin" : "SciPy");
    runs.push_back({n, ours});
  }
  iteration_report(runs);
}

// The same problem with the finite differences on several threads (option DiffThreads), beside
// one thread and SciPy in the same run.
constexpr int kDiffThreads = 8;

void threads_report() {
  const std::string script = std::string(RESMIN_SOURCE_DIR) + "/bench/broyden_scipy.py";
  std::printf(
      "\n## The bounded Broyden problem with the differences on %d threads (peers_bench)\n\n"
      "As above (median of %d runs each, solve time): resmin with DiffThreads 1 and %d. The "
      "tridiagonal pattern has three column groups, so at most three evaluations run at once; "
      "the gain is bounded by the share of the differences in a solve.\n\n"
      "| n | resmin 1 thread s | resmin %d threads s | gain from threads | 1 thread / SciPy | "
      "%d threads / SciPy | SciPy s | same evaluations and sum of squares |\n"
      "|---|---|---|---|---|---|---|---|\n",
      kDiffThreads,
      kChildRuns,
      kDiffThreads,
      kDiffThreads,
      kDiffThreads);
  for (const long n : {100000L, 1000000L}) {
    const std::string size = std::to_string(n);
    const ChildRun one = median_run({self_path(), "--broyden", size, "1"});
    const ChildRun many =
        median_run({self_path(), "--broyden", size, std::to_string(kDiffThreads)});
    const ChildRun scipy = median_run({"/usr/bin/python3", script, size});
    const bool same =
        one.ok && many.ok && one.ssq == many.ssq && one.evaluations == many.evaluations;
    std::printf("| %ld | %.3f | %.3f | %.2f | %.2f | %.2f | %.3f | %s |\n",
                n,
                one.seconds,
                many.seconds,
                one.seconds / many.seconds,
                one.seconds / scipy.seconds,
                many.seconds / scipy.seconds,
                scipy.seconds,
                same ? "yes" : "NO");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--broyden") == 0) {
    return broyden_child(std::atol(argv[2]), argc == 4 ? std::atoi(argv[3]) : 1);
  }
  gsl_set_error_handler_off();
  nist_report();
  if (argc == 2 && std::strcmp(argv[1], "--nist") == 0) return 0;
  sparse_report();
  threads_report();
  return 0;
}
