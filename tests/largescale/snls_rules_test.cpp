/*
 * Checks the decisions of the large-scale iteration on plain numbers, without running a solve:
 * when to stop, whether a limit is passed, how the trust radius changes and what is reported at
 * the end. Each test walks a table whose rows hold an input and the exact result expected for it,
 * and the trace names the failing row. The convergence rows are small changes to one neutral
 * input, so a row shows which values trigger a stop. Many rows sit on or just beside a threshold,
 * so that a changed comparison or order of tests shows up.
 */
#include "largescale/snls_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace largescale::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A pass in mid-run that passes no test: a step well inside the radius with a poor ratio, a
// large change, a large optimality, few iterations.
ConvergenceInput running() {
  // With these numbers the change of 1 is far above 1e-6·(1 + 10) = 1.1e-5, the step 0.5 is above
  // tolx, the optimality 1 is above tolfun, and iteration 5 is below 100. A case therefore has to
  // alter only the values its own test depends on.
  return {.iteration = 5,
          .step_norm = 0.5,
          .delta = 1,
          .ratio = 0.1,
          .positive_curvature = true,
          .trial_finite = true,
          .change = 1,
          .sum_sq = 10,
          .optimality = 1,
          .tolx = 1e-6,
          .tolfun = 1e-6,
          .maxiter = 100};
}

TEST(check_convergence, TheFirstTestThatHoldsWins) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*change)(ConvergenceInput&);
    // An empty optional means that no test holds and the iteration goes on.
    std::optional<SnlsStop> expected;
  };
  // The last two rows make two tests hold at once and so pin the order: function change before
  // step size, and step size before the iteration limit. The rows before them fix the edges: a
  // ratio of 0.5 is good enough but 0.25 is not, and a step of 0.9 in a radius of 1 already counts
  // as reaching the boundary.
  const Case cases[] = {
      {"nothing holds", [](ConvergenceInput&) {}, std::nullopt},
      {"small change after a good step inside the radius",
       [](ConvergenceInput& in) { in.ratio = 0.5, in.change = 1e-6; },  // 1e-6 < 1e-6·11
       SnlsStop::kFunctionChange},
      {"small change, but the step reached the boundary",
       [](ConvergenceInput& in) { in.ratio = 0.5, in.change = 1e-6, in.step_norm = 0.9; },
       std::nullopt},
      {"small change, but a poor ratio (the first pass has ratio 0)",
       [](ConvergenceInput& in) { in.ratio = 0.25, in.change = 1e-6; },
       std::nullopt},
      {"first pass: the change from an infinite sum is infinite",
       [](ConvergenceInput& in) { in.iteration = 1, in.ratio = 0, in.change = kInf; },
       std::nullopt},
      {"short step", [](ConvergenceInput& in) { in.step_norm = 1e-7; }, SnlsStop::kStepSize},
      {"short step in the first pass",
       [](ConvergenceInput& in) { in.iteration = 1, in.step_norm = 1e-7; },
       std::nullopt},
      {"short step whose trial point had no value",
       [](ConvergenceInput& in) { in.step_norm = 1e-7, in.trial_finite = false; },
       std::nullopt},
      {"small optimality",
       [](ConvergenceInput& in) { in.optimality = 1e-7; },
       SnlsStop::kOptimality},
      {"small optimality after negative curvature",
       [](ConvergenceInput& in) { in.optimality = 1e-7, in.positive_curvature = false; },
       std::nullopt},
      {"zero optimality whatever the tolerance and curvature",
       [](ConvergenceInput& in) {
         // A tolerance of zero and negative curvature both rule out the ordinary optimality test,
         // so only the separate test for exactly zero can give this stop.
         in.optimality = 0, in.tolfun = 0, in.positive_curvature = false;
       },
       SnlsStop::kZeroOptimality},
      {"iteration limit passed",
       [](ConvergenceInput& in) { in.iteration = 101; },
       SnlsStop::kIterations},
      {"iteration limit reached, not passed",
       [](ConvergenceInput& in) { in.iteration = 100; },
       std::nullopt},
      {"a short step wins over the limit",
       [](ConvergenceInput& in) { in.iteration = 101, in.step_norm = 1e-7; },
       SnlsStop::kStepSize},
      {"the function change wins over a short step",
       [](ConvergenceInput& in) { in.ratio = 0.5, in.change = 0, in.step_norm = 1e-7; },
       SnlsStop::kFunctionChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh input, so the changes of one row cannot leak into the next.
    ConvergenceInput in = running();
    c.change(in);
    EXPECT_EQ(check_convergence(in), c.expected);
  }
}

TEST(check_limits, EachLimitIsPassedAlone) {
  struct Case {
    int iteration;
    int evaluations;
    bool iterations_exceeded, evaluations_exceeded;
  };
  // A limit is passed only when the count is above it: 10 of 10 iterations and 200 of 200
  // evaluations are still allowed, 11 and 201 are not. The four rows cover each combination, so
  // neither flag can depend on the other.
  const Case cases[] = {{10, 200, false, false},
                        {11, 200, true, false},
                        {10, 201, false, true},
                        {11, 201, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iteration) + " iterations, " + std::to_string(c.evaluations) +
                 " evaluations");
    // The arguments are two pairs, each a count followed by its limit.
    const LimitsExceeded e = check_limits(c.iteration, 10, c.evaluations, 200);
    EXPECT_EQ(e.iterations, c.iterations_exceeded);
    EXPECT_EQ(e.evaluations, c.evaluations_exceeded);
  }
}

TEST(updated_radius, GrowsShrinksOrKeepsTheRadius) {
  struct Case {
    const char* name;
    RadiusInput in;
    double expected;
  };
  // A poor ratio gives a quarter of the smaller of step and radius: min(0.4, 1) / 4 = 0.1. A trial
  // value that is not finite then gives a twentieth of the smaller of step and current radius. For
  // the infinite row both apply: min(0.8, 1) / 4 = 0.2, then min(0.8, 0.2) / 20 = 0.01. A NaN
  // ratio compares false with everything, so the first cut is skipped and the result is min(0.8,
  // 1) / 20 = 0.04.
  const Case cases[] = {
      {"good ratio at the boundary: doubled",
       {.ratio = 0.8, .step_norm = 0.95, .delta = 1, .radius_cap = 10, .trial_sum_sq = 1},
       2},
      {"good ratio at the boundary: doubled up to the cap",
       {.ratio = 0.8, .step_norm = 0.95, .delta = 1, .radius_cap = 1.5, .trial_sum_sq = 1},
       1.5},
      {"good ratio inside the radius: kept",
       {.ratio = 0.8, .step_norm = 0.5, .delta = 1, .radius_cap = 10, .trial_sum_sq = 1},
       1},
      {"middling ratio: kept",
       {.ratio = 0.5, .step_norm = 0.95, .delta = 1, .radius_cap = 10, .trial_sum_sq = 1},
       1},
      {"poor ratio: a quarter of the step when it is shorter",
       {.ratio = 0.25, .step_norm = 0.4, .delta = 1, .radius_cap = 10, .trial_sum_sq = 1},
       0.1},
      {"poor ratio: a quarter of the radius when the step is longer",
       {.ratio = -1, .step_norm = 2, .delta = 1, .radius_cap = 10, .trial_sum_sq = 1},
       0.25},
      {"NaN ratio: kept",
       {.ratio = kNaN, .step_norm = 0.95, .delta = 1, .radius_cap = 10, .trial_sum_sq = 1},
       1},
      {"infinite trial value: a quarter, then a twentieth",
       {.ratio = -kInf, .step_norm = 0.8, .delta = 1, .radius_cap = 10, .trial_sum_sq = kInf},
       0.01},
      {"NaN trial value with a NaN ratio: a twentieth of the step",
       {.ratio = kNaN, .step_norm = 0.8, .delta = 1, .radius_cap = 10, .trial_sum_sq = kNaN},
       0.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The results are products and quotients of decimal fractions, so they are compared to within
    // a few units in the last place and not bit for bit.
    EXPECT_DOUBLE_EQ(updated_radius(c.in), c.expected);
  }
}

TEST(termination, ReasonsCarryTheirExitFlagsAndMessages) {
  struct Case {
    SnlsStop reason;
    double exit_flag;
    // The second line is null for a reason that has only one line of text.
    const char *first, *second;
  };
  const char* const success = "Optimization terminated successfully:";
  // The flag groups the reasons: 1 for the four kinds of convergence, 0 for the two limits and -1
  // for a stop on request. The leading spaces of the second lines are part of the expected text.
  const Case cases[] = {
      {SnlsStop::kFunctionChange,
       1,
       success,
       " Relative function value changing by less than OPTIONS.TolFun"},
      {SnlsStop::kStepSize, 1, success, " Norm of the current step is less than OPTIONS.TolX"},
      {SnlsStop::kOptimality,
       1,
       success,
       " First-order optimality less than OPTIONS.TolFun, and no zero curvature detected"},
      {SnlsStop::kZeroOptimality, 1, success, " First-order optimality is zero"},
      {SnlsStop::kIterations,
       0,
       "Maximum number of iterations exceeded;",
       "   increase options.MaxIter"},
      {SnlsStop::kFunctionEvals,
       0,
       "Maximum number of function evaluations exceeded;",
       "   increase options.MaxFunEvals"},
      {SnlsStop::kStopRequest, -1, "Exiting per request.", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const Termination& t = termination(c.reason);
    EXPECT_EQ(t.exit_flag, c.exit_flag);
    EXPECT_STREQ(t.lines[0], c.first);
    // The missing line must be a null pointer and not an empty string, so it is compared as a
    // pointer and not as text.
    if (c.second == nullptr) {
      EXPECT_EQ(t.lines[1], nullptr);
    } else {
      EXPECT_STREQ(t.lines[1], c.second);
    }
  }
}

}  // namespace
}  // namespace largescale::testing
