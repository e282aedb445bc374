// The NIST StRD nonlinear regression suite as a timed run: every problem from both certified
// start points with the large-scale method and the medium-scale method in both modes with both
// line searches, one Markdown row each: correct digits (LRE), evaluations, iterations, median
// time per solve, and the share of that time spent outside the user function. Totals close each
// method's table, and a summary table compares the methods.
//
// Usage: nist_suite_bench [repeats]   (default 21 in-process solves per row; the median is shown)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;

struct Outcome {
  double lre = 0;
  double func_count = 0;
  double iterations = 0;
  double seconds = 0;        // median over repeats
  double outside_share = 0;  // share of the solve's time not spent in the user function
  bool failed = false;
  std::string error;
};

// A run counts as solved with four correct digits in every parameter, as accurate with six.
constexpr double kSolvedDigits = 4;
constexpr double kAccurateDigits = 6;
// In-process solves per row; the median time is shown (the whole suite takes a few seconds).
constexpr int kDefaultRepeats = 21;

Outcome failure(std::string message) {
  Outcome o;
  o.failed = true;
  o.error = std::move(message);
  return o;
}

// A method and its line search as the options choose them; the rest are the defaults.
struct Method {
  const char* name;
  const char* large_scale;
  const char* levenberg_marq;
  const char* line_search;
};

const Method kMethods[] = {
    {"large-scale: trust-region reflective Newton", "on", "on", "quadcubic"},
    {"medium-scale: Levenberg-Marquardt, quadcubic line search", "off", "on", "quadcubic"},
    {"medium-scale: Levenberg-Marquardt, cubicpoly line search", "off", "on", "cubicpoly"},
    {"medium-scale: Gauss-Newton, quadcubic line search", "off", "off", "quadcubic"},
    {"medium-scale: Gauss-Newton, cubicpoly line search", "off", "off", "cubicpoly"},
};

// One solve through the plug-in entry point, with the residual expression timed.
Outcome solve_once(const support::NistProblem& p,
                   const std::vector<double>& start,
                   const Method& method) {
  Array options = Array::structure();
  options.set_field("display", Array("off"));
  options.set_field("LargeScale", Array(method.large_scale));
  options.set_field("LevenbergMarq", Array(method.levenberg_marq));
  options.set_field("LineSearchType", Array(method.line_search));
  const support::NistOutcome r = support::solve_nist(p, start, options, true);
  if (!r.error.empty()) return failure(r.error);
  Outcome o;
  o.seconds = r.seconds;
  o.outside_share = r.seconds > 0 ? std::max(0.0, 1.0 - r.user_seconds / r.seconds) : 0;
  o.lre = r.lre;
  o.func_count = r.func_count;
  o.iterations = r.iterations;
  return o;
}

Outcome solve(const support::NistProblem& p,
              const std::vector<double>& start,
              const Method& method,
              int repeats) {
  std::vector<Outcome> runs;
  for (int r = 0; r < repeats; ++r) {
    runs.push_back(solve_once(p, start, method));
    if (runs.back().failed) return runs.back();
  }
  std::sort(runs.begin(), runs.end(), [](const Outcome& a, const Outcome& b) {
    return a.seconds < b.seconds;
  });
  return runs[runs.size() / 2];
}

struct Row {
  const support::NistProblem* problem;
  int start;
  Outcome outcome;
};

struct Totals {
  std::string method;
  int runs = 0, solved4 = 0, solved6 = 0, errors = 0;
  double func_count = 0, seconds = 0, outside_seconds = 0;
};

std::vector<Row> run_method(const std::vector<support::NistProblem>& problems,
                            const Method& method,
                            int repeats) {
  std::vector<Row> rows;
  for (const auto& p : problems)
    for (int s = 1; s <= 2; ++s)
      rows.push_back({&p, s, solve(p, s == 1 ? p.start1 : p.start2, method, repeats)});
  return rows;
}

Totals totals_of(const std::vector<Row>& rows, const Method& method) {
  Totals t;
  t.method = method.name;
  for (const Row& r : rows) {
    const Outcome& o = r.outcome;
    ++t.runs;
    if (o.failed) {
      ++t.errors;
      continue;
    }
    t.solved4 += o.lre >= kSolvedDigits;
    t.solved6 += o.lre >= kAccurateDigits;
    t.func_count += o.func_count;
    t.seconds += o.seconds;
    t.outside_seconds += o.outside_share * o.seconds;
  }
  return t;
}

void print_rows(const std::vector<Row>& rows, const Totals& t) {
  std::printf("\n### %s\n\n", t.method.c_str());
  std::printf(
      "| problem | start | LRE | solved | funcCount | iterations | time/solve (ms) | "
      "outside user fn |\n|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const Outcome& o = r.outcome;
    if (o.failed) {
      std::printf("| %s | %d | error: %s | no | | | | |\n",
                  r.problem->name.c_str(),
                  r.start,
                  o.error.c_str());
      continue;
    }
    std::printf("| %s | %d | %.1f | %s | %.0f | %.0f | %.3f | %.0f%% |\n",
                r.problem->name.c_str(),
                r.start,
                o.lre,
                o.lre >= kSolvedDigits ? "yes" : "no",
                o.func_count,
                o.iterations,
                1e3 * o.seconds,
                100 * o.outside_share);
  }
  std::printf("\nSolved at LRE >= 4: %d of %d; at LRE >= 6: %d of %d; total funcCount %.0f.\n",
              t.solved4,
              t.runs,
              t.solved6,
              t.runs,
              t.func_count);
}

void print_summary(const std::vector<Totals>& methods) {
  std::printf(
      "\n### Totals\n\n| method | runs | LRE >= 4 | LRE >= 6 | errors | total funcCount | "
      "total time (ms) | outside user fn |\n|---|---|---|---|---|---|---|---|\n");
  for (const Totals& t : methods) {
    std::printf("| %s | %d | %d | %d | %d | %.0f | %.1f | %.0f%% |\n",
                t.method.c_str(),
                t.runs,
                t.solved4,
                t.solved6,
                t.errors,
                t.func_count,
                1e3 * t.seconds,
                t.seconds > 0 ? 100 * t.outside_seconds / t.seconds : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRepeats;
  const auto problems = support::load_nist();
  std::printf("## NIST StRD nonlinear regression suite (%d solves per row, median time)\n",
              repeats);
  std::vector<Totals> methods;
  for (const Method& method : kMethods) {
    const auto rows = run_method(problems, method, repeats);
    methods.push_back(totals_of(rows, method));
    print_rows(rows, methods.back());
  }
  print_summary(methods);
  return 0;
}
