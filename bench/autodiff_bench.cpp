// Exact derivatives against finite differences on the NIST StRD suite: every problem from both
// certified starts (54 fits) with tight tolerances (TolFun = TolX = 1e-10, MaxFunEvals 5000,
// MaxIter 2000), the large-scale method with MaxPCGIter 20 and TolPCG 1e-12 and the
// medium-scale method, each with the text residual's finite differences and with its exact
// Jacobian (Residual::expression with Derivatives::kExact). Markdown: one summary row per method
// and derivative source (fits solved to 4 digits, evaluations, time), then the fits where the
// two sources differ in outcome, and whether exact derivatives used fewer evaluations on every
// fit both solve.
//
// Usage: autodiff_bench [repeats]   (default 5 solves per fit; the median time is shown)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resmin/resmin.hpp"
#include "support/nist.hpp"
#ifdef RESMIN_BENCH_CERES
#include "ceres_autodiff.hpp"
#include "ceres_fit.hpp"
#endif

namespace {

// The limit is inclusive, so an lre of exactly 4 counts as solved. The heading printed in main
// spells the number out and has to change with it.
constexpr double kSolvedDigits = 4;
constexpr int kDefaultRepeats = 5;

// Figures of one fit after all its repeats: lre and evaluations come from the last repeat, seconds
// is the median. When a solve throws, seconds stays 0, so that fit adds nothing to a row's time.
struct Outcome {
  double lre = 0;
  double evaluations = 0;
  double seconds = 0;
  std::string error;
  // Both tests are needed: a throw in a later repeat leaves the lre of an earlier one in place.
  bool solved() const { return error.empty() && lre >= kSolvedDigits; }
};

struct Method {
  const char* name;
  resmin::Options options;
};

resmin::Options tight(bool large_scale) {
  resmin::Options o = {{"display", "off"},
                       {"TolFun", 1e-10},
                       {"TolX", 1e-10},
                       {"MaxFunEvals", 5000},
                       {"MaxIter", 2000},
                       {"LargeScale", large_scale ? "on" : "off"}};
  // The PCG settings go to the large-scale method alone; the medium-scale runs get only the shared
  // tolerances and limits.
  if (large_scale) {
    o.emplace("MaxPCGIter", 20);
    o.emplace("TolPCG", 1e-12);
  }
  return o;
}

// The map only views v's storage; the conversion on return copies the values, so the result may
// outlive v.
resmin::Vector vector_of(const std::vector<double>& v) {
  return Eigen::Map<const resmin::Vector>(v.data(), Eigen::Index(v.size()));
}

// Builds the residual once, outside the timed span, and solves from the same start each time.
// repeats must be at least 1, since the median is read from times without an emptiness check; main
// clamps it.
Outcome solve(const support::NistProblem& p,
              const std::vector<double>& start,
              const resmin::Options& options,
              resmin::Derivatives derivatives,
              int repeats) {
  std::vector<resmin::Matrix> data;
  // Each data column becomes a one-column matrix, in the order of p.columns.
  for (const std::vector<double>& c : p.columns) data.emplace_back(vector_of(c));
  const resmin::Residual fun = resmin::Residual::expression(p.fun, data, derivatives);
  Outcome o;
  std::vector<double> times;
  for (int k = 0; k < repeats; ++k) {
    try {
      const auto t0 = std::chrono::steady_clock::now();
      const resmin::Result r = resmin::solve(fun, vector_of(start), {}, {}, options);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      o.lre =
          support::min_lre(std::vector<double>(r.x.data(), r.x.data() + r.x.size()), p.certified);
      // A result without an evaluation count adds 0 to the totals.
      o.evaluations = r.output.funcCount.value_or(0);
    } catch (const resmin::Error& e) {
      // The first failure ends the repeats, and times already taken are dropped.
      o.error = e.what();
      return o;
    }
  }
  // Only the middle element needs its sorted place. For an even count this is the upper of the two
  // middle times: of 1, 2, 3 and 4 ms, index 2 gives 3 ms.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  o.seconds = times[times.size() / 2];
  return o;
}

#ifdef RESMIN_BENCH_CERES
// The parameter block of a dynamic automatic-differentiation cost is split in strides of this.
constexpr int kCeresStride = 4;

// Ceres with automatic differentiation and tight tolerances, DENSE_QR.
Outcome solve_ceres(const support::NistProblem& p, int start, int repeats) {
  const bench::Fit fit = bench::make_fit(p, start);
  Outcome o;
  std::vector<double> times;
  for (int k = 0; k < repeats; ++k) {
    std::vector<double> x = fit.x0;
    // Reset before every repeat, so the figure reported is that of one solve and not the sum over
    // the repeats.
    fit.evaluations = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // Built inside the timed span, so its construction is part of the time. The cost function owns
    // the functor, which keeps a pointer to fit; fit must therefore outlive the solve.
    auto* cost = new ceres::DynamicAutoDiffCostFunction<bench::AutoDiffResiduals, kCeresStride>(
        new bench::AutoDiffResiduals{&fit, bench::model_kind(p.name)});
    ceres::Solver::Options options;
    options.function_tolerance = 1e-10;
    options.parameter_tolerance = 1e-10;
    options.max_num_iterations = 2000;
    const ceres::Solver::Summary summary = bench::solve_dense(cost, fit.n, fit.m, x, options);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // An unusable solution gets 0 digits, which puts it below the solved limit without an error
    // text.
    o.lre = summary.IsSolutionUsable() ? support::min_lre(x, p.certified) : 0;
    o.evaluations = fit.evaluations;
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  o.seconds = times[times.size() / 2];
  return o;
}

void print_ceres(const std::vector<support::NistProblem>& problems, int repeats) {
  int solved = 0;
  double evaluations = 0, seconds = 0;
  std::string missed;
  for (const support::NistProblem& p : problems) {
    for (int s = 1; s <= 2; ++s) {
      const Outcome o = solve_ceres(p, s, repeats);
      solved += o.solved();
      evaluations += o.evaluations;
      seconds += o.seconds;
      // Each entry brings its own leading space, so the list can follow the colon directly and is
      // empty when every fit is solved.
      if (!o.solved()) missed += " " + p.name + " start " + std::to_string(s);
    }
  }
  std::printf(
      "| Ceres 2.1, DENSE_QR, same tolerances | automatic differentiation | %d of %zu | %.0f | "
      "%.1f |\n",
      solved,
      2 * problems.size(),
      evaluations,
      1e3 * seconds);
  std::printf(
      "\n(Ceres counts evaluations of the residual functor, with and without derivatives; "
      "not solved:%s.)\n",
      missed.c_str());
}
#endif

// One problem and start under one method, solved with both derivative sources and otherwise equal
// options, so the two outcomes compare directly.
struct Row {
  std::string fit;
  Outcome fd, exact;
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and, like a negative count, becomes 1: "abc" and "-3"
  // both give one solve per fit.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRepeats;
  const std::vector<support::NistProblem> problems = support::load_nist();
  const Method methods[] = {{"large-scale (MaxPCGIter 20, TolPCG 1e-12)", tight(true)},
                            {"medium-scale", tight(false)}};
  std::printf("| method | derivatives | fits solved (LRE >= 4) | evaluations | time (ms) |\n");
  std::printf("|---|---|---|---|---|\n");
  // tables[k] holds the rows of methods[k]; the detail loop below relies on this shared order.
  std::vector<std::vector<Row>> tables;
  for (const Method& m : methods) {
    std::vector<Row> rows;
    for (const support::NistProblem& p : problems) {
      for (int s = 1; s <= 2; ++s) {
        const std::vector<double>& start = s == 1 ? p.start1 : p.start2;
        // The braces fix the order of evaluation: finite differences run first, then exact
        // derivatives.
        rows.push_back(
            {p.name + " start " + std::to_string(s),
             solve(p, start, m.options, resmin::Derivatives::kFiniteDifferences, repeats),
             solve(p, start, m.options, resmin::Derivatives::kExact, repeats)});
      }
    }
    // Sums the same rows once per derivative source. Evaluations and time include fits that ran
    // without reaching the solved limit.
    for (const bool exact : {false, true}) {
      int solved = 0;
      double evaluations = 0, seconds = 0;
      for (const Row& r : rows) {
        const Outcome& o = exact ? r.exact : r.fd;
        solved += o.solved();
        evaluations += o.evaluations;
        seconds += o.seconds;
      }
      std::printf("| %s | %s | %d of %zu | %.0f | %.1f |\n",
                  m.name,
                  exact ? "exact (--jacobian auto)" : "finite differences",
                  solved,
                  rows.size(),
                  evaluations,
                  1e3 * seconds);
    }
    tables.push_back(std::move(rows));
  }
#ifdef RESMIN_BENCH_CERES
  // Continues the summary table, so it must come before the blank line that opens the detail
  // sections.
  print_ceres(problems, repeats);
#endif
  for (std::size_t k = 0; k < tables.size(); ++k) {
    std::printf(
        "\n%s: fits whose outcome differs, and solved fits where exact derivatives took "
        "no fewer evaluations\n\n",
        methods[k].name);
    std::printf("| fit | LRE fd | LRE exact | evaluations fd | evaluations exact |\n");
    std::printf("|---|---|---|---|---|\n");
    int both = 0, fewer = 0;
    for (const Row& r : tables[k]) {
      const bool differs = r.fd.solved() != r.exact.solved();
      const bool both_solved = r.fd.solved() && r.exact.solved();
      both += both_solved;
      fewer += both_solved && r.exact.evaluations < r.fd.evaluations;
      // Ties are listed too: 40 evaluations against 40 prints the fit, while 12 exact against 40
      // only raises fewer. A fit that neither source solves is left to the list further down.
      if (differs || (both_solved && r.exact.evaluations >= r.fd.evaluations)) {
        std::printf("| %s | %.1f | %.1f | %.0f | %.0f |\n",
                    r.fit.c_str(),
                    r.fd.lre,
                    r.exact.lre,
                    r.fd.evaluations,
                    r.exact.evaluations);
      }
    }
    std::printf("\nFewer evaluations with exact derivatives on %d of the %d fits both solve.\n",
                fewer,
                both);
    std::printf("\nNot solved with exact derivatives:");
    for (const Row& r : tables[k]) {
      // Covers fits that only finite differences solve as well as those neither solves. The
      // separator appears only with an error message, so a fit that merely missed the accuracy
      // ends after its evaluation count.
      if (!r.exact.solved()) {
        std::printf(" %s (LRE %.1f, %.0f evaluations%s%s)",
                    r.fit.c_str(),
                    r.exact.lre,
                    r.exact.evaluations,
                    r.exact.error.empty() ? "" : ", ",
                    r.exact.error.c_str());
      }
    }
    std::printf("\n");
  }
  return 0;
}
