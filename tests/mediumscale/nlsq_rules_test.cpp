// The pure rules of an nlsq pass on hand-checked cases: the outer step rule on cubics and
// parabolas whose minimisers are known, the parameter update, the stopping tests and their
// order, and the termination table.
#include "mediumscale/nlsq_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace mediumscale {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTol = 1e-12;

TEST(outer_step, EachCaseGivesItsStepAndLabel) {
  struct Case {
    const char* name;
    TwoPointCubic in;
    StepCase kind;
    double alpha;
    std::string label;
    double f_best;  // compared for a decrease only
  };
  const Case cases[] = {
      // f(t) = t^3/3 - t from 0 to 2: the cubic's minimiser is 1, backed off by 0.9.
      {"uphill and worse: back off", {2.0 / 3, 0, 3, -1, 2}, StepCase::kUphill, 0.9, "inter", 0},
      // The same f stopped at 0.5, still falling: the minimiser 1 lies ahead, f(1) = -2/3.
      {"falling, minimiser ahead: grow to it",
       {-11.0 / 24, 0, -0.75, -1, 0.5},
       StepCase::kDecrease,
       1,
       "incstep",
       -2.0 / 3},
      // m'(t) = -(t-1)(t-3) with m(0) = 0, stopped at 4.5 and falling again: the minimiser 1
      // lies behind, so the step doubles (plus 1e-4); m(1) = -4/3 is above m(4.5) = -3.375,
      // so the reachable value is capped at 0.9 m(4.5).
      {"falling, minimiser behind: at least double",
       {-3.375, 0, -5.25, -3, 4.5},
       StepCase::kDecrease,
       9.0001,
       "incstepIF",
       0.9 * -3.375},
      // f(t) = t^2 - 4t stopped at 3, rising: the minimiser 2 is capped at 1; f(2) = -4.
      {"rising after a long step: the minimiser, at most 1",
       {-3, 0, 2, -4, 3},
       StepCase::kDecrease,
       1,
       "int_step",
       -4},
      // f(t) = t^2 - t stopped at 0.75, rising: the step stays; f(0.5) = -0.25.
      {"rising after a short step: the step stays",
       {-0.1875, 0, 0.5, -1, 0.75},
       StepCase::kDecrease,
       0.75,
       "",
       -0.25},
      {"worse and falling: an eighth", {1, 0, -1, -1, 1}, StepCase::kReduce, 0.125, "Red_Step", 0},
      {"worse, the eighth too short: the other side",
       {1, 0, -1, -1, 4e-8},
       StepCase::kReduce,
       -5e-9,
       "Red_Step",
       0},
      {"worse after a step on the other side: back again",
       {1, 0, -1, -1, -5e-9},
       StepCase::kReduce,
       6.25e-10,
       "Red_Step",
       0},
      {"no value: an eighth", {kNaN, 0, kNaN, -1, 1}, StepCase::kReduce, 0.125, "Red_Step", 0},
      {"exactly as good: no gain", {1, 1, -1, -1, 0.5}, StepCase::kNoGain, 0.5, "Red_Step", 0},
      // Equal values with slopes -2 and 2 at 0 and 2: the cubic's minimiser is 1.
      {"exactly as good and rising: back off",
       {1, 1, 2, -2, 2},
       StepCase::kUphill,
       0.9,
       "inter",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StepRule rule = outer_step(c.in);
    EXPECT_EQ(rule.kind, c.kind);
    EXPECT_NEAR(rule.alpha, c.alpha, kTol);
    EXPECT_EQ(std::string(rule.label), c.label);
    if (c.kind == StepCase::kDecrease) {
      EXPECT_NEAR(rule.f_best, c.f_best, kTol);
    }
  }
}

TEST(updated_lm_parameter, ShrinksWhenMoreIsReachableThanTheModelPromised) {
  struct Case {
    const char* name;
    double mu, f_pred, f_best, alpha;
    double expected;
  };
  const Case cases[] = {
      {"the model promised more than is reachable: mu grows by the shortfall",
       2,
       1,
       3,
       1,
       2 + 2 / (1 + kEps)},
      {"more is reachable than the model promised: mu / (1 + alpha)", 2, 3, 1, 1, 1},
      {"the model promised what is reachable: unchanged", 2, 1, 1, 1, 2},
      {"no step: the shortfall over eps", 0, 0, 1, 0, 1 / kEps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(updated_lm_parameter(c.mu, c.f_pred, c.f_best, c.alpha), c.expected);
  }
}

// A pass in mid-run that passes no test.
StoppingInput running() {
  return {.largest_step = 1,
          .largest_gradient = 1,
          .slope = -1,
          .evaluations = 10,
          .iterations = 3,
          .tol_x = 1e-6,
          .tol_fun = 1e-6,
          .max_fun_evals = 200,
          .max_iter = 100};
}

TEST(check_stopping, TheFirstTestThatHoldsWins) {
  struct Case {
    const char* name;
    void (*change)(StoppingInput&);
    std::optional<NlsqStop> expected;
  };
  const Case cases[] = {
      {"nothing holds", [](StoppingInput&) {}, std::nullopt},
      {"short direction", [](StoppingInput& in) { in.largest_step = 1e-7; }, NlsqStop::kSmallStep},
      {"direction of NaN", [](StoppingInput& in) { in.largest_step = kNaN; }, std::nullopt},
      {"small gradient along a descent direction",
       [](StoppingInput& in) { in.largest_gradient = 1e-5; },  // 1e-5 < 10 * 2e-6
       NlsqStop::kSmallGradient},
      {"small gradient, but rising along the direction",
       [](StoppingInput& in) { in.largest_gradient = 1e-5, in.slope = 1e-6; },
       std::nullopt},
      {"gradient not small in every component",
       [](StoppingInput& in) { in.largest_gradient = 3e-5; },
       std::nullopt},
      {"evaluation limit passed",
       [](StoppingInput& in) { in.evaluations = 201; },
       NlsqStop::kFunEvals},
      {"evaluation limit reached, not passed",
       [](StoppingInput& in) { in.evaluations = 200; },
       std::nullopt},
      {"no evaluation limit",
       [](StoppingInput& in) { in.evaluations = 201, in.max_fun_evals = kInf; },
       std::nullopt},
      {"iteration limit passed",
       [](StoppingInput& in) { in.iterations = 101; },
       NlsqStop::kIterations},
      {"iteration limit reached, not passed",
       [](StoppingInput& in) { in.iterations = 100; },
       std::nullopt},
      {"a short direction wins over the gradient and the limits",
       [](StoppingInput& in) {
         in.largest_step = 1e-7, in.largest_gradient = 1e-5, in.evaluations = 201;
       },
       NlsqStop::kSmallStep},
      {"the evaluation limit wins over the iteration limit",
       [](StoppingInput& in) { in.evaluations = 201, in.iterations = 101; },
       NlsqStop::kFunEvals},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoppingInput in = running();
    c.change(in);
    EXPECT_EQ(check_stopping(in), c.expected);
  }
}

TEST(termination, ReasonsCarryTheirExitFlagsAndMessages) {
  struct Case {
    NlsqStop reason;
    double exit_flag;
    std::array<const char*, 3> lines;
  };
  const char* const success = "Optimization terminated successfully:";
  const Case cases[] = {
      {NlsqStop::kSmallStep, 1, {success, " Search direction less than tolX", nullptr}},
      {NlsqStop::kSmallGradient,
       1,
       {success,
        " Gradient in the search direction less than tolFun",
        " Gradient less than 10*(tolFun+tolX)"}},
      {NlsqStop::kFunEvals,
       0,
       {"maximum number of function evaluations has been exceeded",
        "Increase OPTIONS.maxFunEvals",
        nullptr}},
      {NlsqStop::kIterations,
       0,
       {"maximum number of iterations has been exceeded", "Increase OPTIONS.iterations", nullptr}},
      {NlsqStop::kFunEvalsInSearch,
       0,
       {"Maximum number of function evaluations exceeded;", "   increase maxFunEvals.", nullptr}},
      {NlsqStop::kNoGain,
       -1,
       {"No improvement in search direction: Terminating", nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    const Termination& t = termination(c.reason);
    EXPECT_EQ(t.exit_flag, c.exit_flag);
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      if (c.lines[k] == nullptr) {
        EXPECT_EQ(t.lines[k], nullptr);
      } else {
        EXPECT_STREQ(t.lines[k], c.lines[k]);
      }
    }
  }
}

}  // namespace
}  // namespace mediumscale
