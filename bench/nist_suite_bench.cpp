// The NIST StRD nonlinear regression suite as a timed run: every problem from both certified
// start points with both methods, one Markdown row each: correct digits (LRE), evaluations,
// iterations, median time per solve, and the share of that time spent outside the user
// function. Totals close each method's table.
//
// Usage: nist_suite_bench [repeats]   (default 5 in-process solves per row; the median is shown)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "frame/plugin_entry.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using Clock = std::chrono::steady_clock;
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

Array column_of(const std::vector<double>& v) { return Array::column(v); }

// One solve through the plug-in entry point, with the residual expression timed.
Outcome solve_once(const support::NistProblem& p, const std::vector<double>& start,
                   bool large_scale) {
  host::Session session;
  host::SessionScope scope(session);
  const auto prepared = host::lang::prepare_function(Array(p.fun), int(p.columns.size()));
  if (!prepared.message.empty()) return {.failed = true, .error = prepared.message};
  double in_user = 0;
  const auto fn = prepared.function.callable();
  const Array timed = host::lang::native_function(
      "fun", [&](std::span<const Array> args, int nout) {
        const auto t0 = Clock::now();
        auto out = fn->call(args, nout);
        in_user += std::chrono::duration<double>(Clock::now() - t0).count();
        return out;
      });
  Array options = Array::structure();
  options.set_field("display", Array("off"));
  options.set_field("LargeScale", Array(large_scale ? "on" : "off"));
  std::vector<Array> ins = {timed, column_of(start), Array(), Array(), options};
  for (const auto& c : p.columns) ins.push_back(column_of(c));
  std::vector<Array> outs(7);
  std::ostringstream sink;
  session.set_output(&sink);
  session.set_warning_output(&sink);
  Outcome o;
  const auto t0 = Clock::now();
  try {
    frame::pluginEntry(7, outs.data(), int(ins.size()), ins.data());
  } catch (const host::Error& e) {
    o.failed = true;
    o.error = e.message();
    return o;
  }
  o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  o.outside_share = o.seconds > 0 ? std::max(0.0, 1.0 - in_user / o.seconds) : 0;
  o.lre = support::min_lre(outs[0].values(), p.certified);
  o.func_count = outs[4].field("funcCount").scalar();
  o.iterations = outs[4].field("iterations").scalar();
  return o;
}

Outcome solve(const support::NistProblem& p, const std::vector<double>& start, bool large_scale,
              int repeats) {
  std::vector<Outcome> runs;
  for (int r = 0; r < repeats; ++r) {
    runs.push_back(solve_once(p, start, large_scale));
    if (runs.back().failed) return runs.back();
  }
  std::sort(runs.begin(), runs.end(),
            [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

void print_method(const std::vector<support::NistProblem>& problems, bool large_scale,
                  int repeats) {
  std::printf("\n### %s method\n\n", large_scale ? "Large-scale (trust-region reflective)"
                                                 : "Medium-scale (Levenberg-Marquardt line search)");
  std::printf("| problem | start | LRE | solved | funcCount | iterations | time/solve (ms) | "
              "outside user fn |\n|---|---|---|---|---|---|---|---|\n");
  int solved4 = 0, solved6 = 0, rows = 0;
  double total_evals = 0;
  for (const auto& p : problems) {
    for (int s = 1; s <= 2; ++s) {
      const Outcome o = solve(p, s == 1 ? p.start1 : p.start2, large_scale, repeats);
      ++rows;
      if (o.failed) {
        std::printf("| %s | %d | error | no | | | | %s |\n", p.name.c_str(), s, o.error.c_str());
        continue;
      }
      solved4 += o.lre >= 4;
      solved6 += o.lre >= 6;
      total_evals += o.func_count;
      std::printf("| %s | %d | %.1f | %s | %.0f | %.0f | %.3f | %.0f%% |\n", p.name.c_str(), s,
                  o.lre, o.lre >= 4 ? "yes" : "no", o.func_count, o.iterations, 1e3 * o.seconds,
                  100 * o.outside_share);
    }
  }
  std::printf("\nSolved at LRE >= 4: %d of %d; at LRE >= 6: %d of %d; total funcCount %.0f.\n",
              solved4, rows, solved6, rows, total_evals);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto problems = support::load_nist();
  std::printf("## NIST StRD nonlinear regression suite (%d solves per row, median time)\n",
              repeats);
  print_method(problems, true, repeats);
  print_method(problems, false, repeats);
  return 0;
}
