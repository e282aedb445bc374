// The line search's state machine as one table: (state, values) -> (state, next step, codes).
#include "mediumscale/searchq.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/array.hpp"
#include "host/session.hpp"
#include "mediumscale/common.hpp"
#include "mediumscale/cubici2.hpp"

namespace {

using host::Array;
using V3 = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Taken from the implementation rather than restated, so the eps^2 thresholds in the rows below
// move with the code under test.
constexpr double kEps = mediumscale::kEps;
// f(0) and the slope there in every case.
constexpr double kF0 = 1;
constexpr double kSlope0 = -2;

// Rows fill this aggregate by position, so a field inserted or moved here shifts the meaning of
// every row in cases().
struct Case {
  std::string name;
  // In.
  double state;
  double f_new;
  // The 7s here and the 5s in steps are fillers for slots whose content should not matter. A
  // filler that reappears in values_out or steps_out shows that the slot was left alone; one that
  // is replaced shows that the transition wrote there.
  V3 values;
  V3 steps;
  // The step at which f_new was measured; next is the step the search proposes after seeing it.
  double alpha;
  std::string kind;
  // Out.
  double state_out;
  double next;
  std::string kind_out;
  V3 values_out;
  V3 steps_out;
  double f_out;  // the returned fNew
};

// Reads exactly three elements without a size check, so every V3 in the table must have three.
Array col(const V3& v) { return Array::column({v[0], v[1], v[2]}); }

// Calls the production interpolation, so rows using it check which three points searchq passes on
// and in what order, not the interpolation itself.
double cubic(const V3& f, const V3& x) {
  return frame::call(mediumscale::cubici2_row, {}, {kSlope0, col(f), col(x)}).scalar();
}

// The quadratic estimate through f(0), the slope at 0 and (s, f).
double quadratic(double f, double s) {
  // With q(t) = f(0) + slope t + c t^2 and q(s) = f, c is (f - slope s - f(0)) / s^2 and the
  // minimum lies at -slope / (2c). For f = 2, s = 1 that is 1 / (2 + 2 - 1) = 1/3. The kEps term
  // keeps the denominator from being zero when f lies exactly on the tangent line.
  return -0.5 * kSlope0 * s * s / (f - kSlope0 * s - kF0 + kEps);
}

std::vector<Case> cases() {
  // The quadratic estimate is 1 / (0.5 + 2 - 1) = 0.667, shorter than the trial step 1. The
  // expected step is therefore 1.2 * 1.2 * 1 = 1.44, marked by "QEF " after the codes already
  // present.
  std::vector<Case> c;
  // State 1: the first trial.
  c.push_back({"decrease, short quadratic estimate",
               1,
               0.5,
               {kF0, 7, 7},
               {0, 0, 0},
               1,
               "x",
               2,
               1.44,
               "xQEF ",
               {kF0, 0.5, 7},
               {0, 1, 0},
               0.5});
  // Here the estimate is 0.01 / (0.85 + 0.2 - 1) = 0.2, beyond the trial step 0.1, so it is used
  // with the factor 1.2, giving about 0.24 and no code.
  c.push_back({"decrease, long quadratic estimate",
               1,
               0.85,
               {kF0, 7, 7},
               {0, 0, 0},
               0.1,
               "",
               2,
               1.2 * quadratic(0.85, 0.1),
               "",
               {kF0, 0.85, 7},
               {0, 0.1, 0},
               0.85});
  // A failed first trial goes into the third slot, the far end of the bracket; the second slot is
  // kept for a point that improves on f(0).
  c.push_back({"no decrease",
               1,
               2,
               {kF0, 7, 7},
               {0, 0, 0},
               1,
               "",
               3,
               quadratic(2, 1),
               "r",
               {kF0, 7, 2},
               {0, 0, 1},
               2});
  c.push_back({"NaN halves the step and remembers nothing",
               1,
               kNaN,
               {kF0, 7, 7},
               {0, 0, 0},
               0.5,
               "",
               1,
               0.25,
               "n",
               {kF0, 7, 7},
               {0, 0, 0},
               kNaN});
  c.push_back({"Inf halves the step like NaN",
               1,
               std::numeric_limits<double>::infinity(),
               {kF0, 7, 7},
               {0, 0, 0},
               1,
               "x",
               1,
               0.5,
               "xn",
               {kF0, 7, 7},
               {0, 0, 0},
               std::numeric_limits<double>::infinity()});
  // State 2: extrapolating.
  {
    const V3 f{kF0, 0.5, 0.3}, x{0, 1, 1.44};
    // k decides both the step and the codes, so the expectation is computed from it. The second
    // operand of the max is a lower bound on growth: for k between 1 and 3.16 it wins with 1.2 *
    // (1 + 2.16) = 3.792.
    const double k = cubic(f, x);
    const double next = std::max(1.2 * k, 1.2 * (std::min(k, 1.0) + 1.5 * 1.44));
    // The memory slides along by one point: f(0) drops out, the previous decrease moves to the
    // first slot and the new one to the second. The third slot keeps its fillers.
    c.push_back({"still decreasing",
                 2,
                 0.3,
                 {kF0, 0.5, 7},
                 {0, 1, 5},
                 1.44,
                 "QEF ",
                 2,
                 next,
                 k < 1.44 ? "QEF CEF i" : "QEF i",
                 {0.5, 0.3, 7},
                 {1, 1.44, 5},
                 0.3});
  }
  // 0.6 at 1.44 is worse than 0.5 at 1, so the minimum is enclosed. The new point fills the third
  // slot and the cubic through all three gives the final step, to be judged in state 4.
  c.push_back({"bracketed after extrapolation",
               2,
               0.6,
               {kF0, 0.5, 7},
               {0, 1, 5},
               1.44,
               "",
               4,
               cubic({kF0, 0.5, 0.6}, {0, 1, 1.44}),
               "",
               {kF0, 0.5, 0.6},
               {0, 1, 1.44},
               0.6});
  // Unlike in states 1 and 3, the step is not halved: a decrease is already known, so the search
  // ends with the second slot's step 1 and its value 0.5 as fNew.
  c.push_back({"NaN while extrapolating ends at the last decrease",
               2,
               kNaN,
               {kF0, 0.5, 7},
               {0, 1, 5},
               1.44,
               "i",
               0,
               1,
               "in",
               {kF0, 0.5, 7},
               {0, 1, 5},
               0.5});
  // State 3: reducing.
  c.push_back({"still no decrease",
               3,
               1.5,
               {kF0, 7, 2},
               {0, 5, 1},
               1.0 / 3,
               "r",
               3,
               cubic({kF0, 2, 1.5}, {0, 1, 1.0 / 3}),
               "rR",
               {kF0, 1.5, 1.5},
               {0, 1.0 / 3, 1.0 / 3},
               1.5});
  c.push_back({"tiny step turns to the other side",
               3,
               1.5,
               {kF0, 7, 2},
               {0, 5, 1},
               1e-7,
               "",
               3,
               -0.5e-7,
               "R",
               {kF0, 1.5, 1.5},
               {0, 1e-7, 1e-7},
               1.5});
  // The proposed step is still halved and its sign flipped, from -eps^2 to eps^2 / 2, but the
  // state becomes 0. fNew stays at 1.5, so this ending comes without a decrease.
  c.push_back({"step below eps^2 ends the search",
               3,
               1.5,
               {kF0, 7, 2},
               {0, 5, 1},
               -kEps * kEps,
               "",
               0,
               kEps * kEps / 2,
               "R",
               {kF0, 1.5, 1.5},
               {0, -kEps * kEps, -kEps * kEps},
               1.5});
  // 0.9 is below f(0) = 1, so the point takes the second slot while the third keeps the earlier
  // failure at step 1. These three points bracket the minimum for the final cubic step.
  c.push_back({"first decrease after reductions",
               3,
               0.9,
               {kF0, 7, 2},
               {0, 5, 1},
               0.2,
               "r",
               4,
               cubic({kF0, 0.9, 2}, {0, 0.2, 1}),
               "r",
               {kF0, 0.9, 2},
               {0, 0.2, 1},
               0.9});
  c.push_back({"NaN while reducing halves the step",
               3,
               kNaN,
               {kF0, 7, 2},
               {0, 5, 1},
               0.2,
               "r",
               3,
               0.1,
               "rn",
               {kF0, 7, 2},
               {0, 5, 1},
               kNaN});
  // State 4: the final step.
  c.push_back({"final step better, negative step mirrored",
               4,
               0.2,
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               -0.7,
               "ri",
               0,
               0.7,
               "ri",
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.2});
  // The fallback replaces the whole code string with "f" instead of appending to it, and returns
  // the second slot's step 0.4 and value 0.3.
  c.push_back({"final step NaN falls back to the best",
               4,
               kNaN,
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.7,
               "ri",
               0,
               0.4,
               "f",
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.3});
  c.push_back({"final step worse falls back to the best",
               4,
               0.9,
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.7,
               "ri",
               0,
               0.4,
               "f",
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.3});
  // State 0: over.
  c.push_back({"finished search changes nothing",
               0,
               0.9,
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.7,
               "f",
               0,
               0.7,
               "f",
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.9});
  // A state number no rule knows comes back as given, with everything else.
  c.push_back({"unknown state changes nothing",
               7,
               0.9,
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.7,
               "i",
               7,
               0.7,
               "i",
               {kF0, 0.3, 2},
               {0, 0.4, 1},
               0.9});
  return c;
}

void expect_same(double actual, double expected, const char* what) {
  SCOPED_TRACE(what);
  // NaN compares unequal even to itself, so an expected NaN needs its own test. Infinite
  // expectations pass through the ordinary comparison.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual));
  } else {
    EXPECT_DOUBLE_EQ(actual, expected);
  }
}

TEST(searchq, Transitions) {
  const Array xacc = Array::column({1, 2});
  const Array d = Array::column({-1, 0});
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Array values, steps, next, f_out, kind;
    // The new state is the return value; the other five results arrive through the pointers in the
    // order memory values, memory steps, next step, fNew, codes.
    const double state = frame::call(mediumscale::searchq_row,
                                     {&values, &steps, &next, &f_out, &kind},
                                     {c.state,
                                      c.f_new,
                                      xacc,
                                      col(c.values),
                                      col(c.steps),
                                      d,
                                      kSlope0,
                                      c.alpha,
                                      Array(c.kind)})
                             .scalar();
    EXPECT_EQ(state, c.state_out);
    expect_same(next.scalar(), c.next, "next step");
    expect_same(f_out.scalar(), c.f_out, "fNew");
    EXPECT_EQ(kind.text(), c.kind_out);
    for (int k = 0; k < 3; ++k) {
      // The arrays count from 1, the expected vectors from 0.
      expect_same(values.at(k + 1), c.values_out[k], "lsValues");
      expect_same(steps.at(k + 1), c.steps_out[k], "lsSteps");
    }
  }
}

TEST(searchq, TheMemoryMustHoldThreeNumbers) {
  const auto call = [](const Array& values, const Array& steps) {
    Array v, st, next, f_out, kind;
    frame::call(mediumscale::searchq_row,
                {&v, &st, &next, &f_out, &kind},
                {1.0, 0.5, Array(), values, steps, Array(), kSlope0, 1.0, Array("")});
  };
  struct Case {
    Array values, steps;
    const char* message;
  };
  // Each case spoils one argument and keeps the other valid. The second has the right length but
  // the wrong type, so a check on length alone would not pass.
  const Case cases[] = {
      {Array::column({1, 0}),
       col({0, 0, 0}),
       "searchq's lsValues must hold 3 numbers, not a 2-by-1 double"},
      {col({1, 0, 0}), Array("abc"), "searchq's lsSteps must hold 3 numbers, not a 1-by-3 char"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      call(c.values, c.steps);
      ADD_FAILURE() << "no error";
    } catch (const host::Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// Below 1e-6 the trial steps alternate in sign and halve until one falls below eps^2.
TEST(searchq, TinyStepsAlternateUntilBelowEpsSquared) {
  double state = 3;
  double alpha = 1e-7;
  Array values = col({kF0, 7, 2});
  Array steps = col({0, 5, 1});
  Array kind("");
  int calls = 0;
  while (state == 3) {
    Array next, f_out;
    const double before = alpha;
    // The memory and codes are fed back as the next call's input. The constant 1.5 stays above
    // f(0), so no call sees a decrease that would lead to state 4.
    state = frame::call(mediumscale::searchq_row,
                        {&values, &steps, &next, &f_out, &kind},
                        {state, 1.5, Array(), values, steps, Array(), kSlope0, alpha, kind})
                .scalar();
    alpha = next.scalar();
    ++calls;
    // Halving and negating are exact in binary floating point at these magnitudes, so plain
    // equality is right here.
    EXPECT_EQ(alpha, -before / 2);
  }
  EXPECT_EQ(state, 0);
  EXPECT_LT(std::abs(alpha), kEps * kEps);
  // Twice the last step is still at least eps^2, which shows that the search stopped at the first
  // step below the limit and not later.
  EXPECT_GE(std::abs(alpha) * 2, kEps * kEps);
  EXPECT_EQ(kind.text(), std::string(calls, 'R'));
}

}  // namespace
