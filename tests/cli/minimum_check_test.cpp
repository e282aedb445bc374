// The bounded Gauss-Newton check of a final point, on a linear problem whose answers are known
// by construction: there the linear model is exact, so the predicted decrease is the decrease
// to the (bounded) least-squares solution.
#include "minimum_check.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/registry.hpp"

namespace {

using Eigen::VectorXd;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTolerance = 1e-10;

// The registry's linear fit A x - b: least at x* = (1, 2) with cost 2.25; with x(1) <= 0.5 the
// least cost is at (0.5, 2.1): 2.25 + 0.3² + 0.6² = 2.7.
const support::TestProblem& kLinear = support::test_problem("linear");

struct Case {
  const char* name;
  VectorXd x, upper;
  double least_cost;  // of the problem within the bounds
  int held;           // variables the step holds on a bound
};

TEST(gauss_newton_check, PredictsTheDecreaseToTheBoundedSolution) {
  const Case cases[] = {
      {"at the minimum", VectorXd{{1, 2}}, VectorXd{{kInf, kInf}}, 2.25, 0},
      {"away from it", VectorXd{{0, 0}}, VectorXd{{kInf, kInf}}, 2.25, 0},
      {"on the bound that holds the minimum", VectorXd{{0.5, 2.1}}, VectorXd{{0.5, kInf}}, 2.7, 1},
      {"on that bound, short of the minimum", VectorXd{{0.5, 0}}, VectorXd{{0.5, kInf}}, 2.7, 1},
      {"inside, with a step that meets the bound", VectorXd{{0, 0}}, VectorXd{{0.5, kInf}}, 2.7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VectorXd residual = kLinear.residual(c.x);
    const cli::GaussNewtonCheck check = cli::gauss_newton_check(
        c.x, residual, kLinear.jacobian(c.x), VectorXd::Constant(2, -kInf), c.upper, std::nan(""));
    EXPECT_NEAR(check.sum_of_squares, residual.squaredNorm(), kTolerance);
    EXPECT_NEAR(check.predicted_decrease, residual.squaredNorm() - c.least_cost, kTolerance);
    EXPECT_EQ(check.held, c.held);
    EXPECT_EQ(check.negligible(), residual.squaredNorm() - c.least_cost < kTolerance);
    EXPECT_LE((c.x + check.step)(0), c.upper(0));
  }
}

// A decrease below eps times the start's sum of squares, or below the residual's rounding, is
// negligible; one tried along the step counts only when the sum of squares really falls.
TEST(gauss_newton_check, NegligibleDecreases) {
  const VectorXd x{{0, 0}};
  const VectorXd none = VectorXd::Constant(2, kInf);
  cli::GaussNewtonCheck check = cli::gauss_newton_check(
      x, kLinear.residual(x), kLinear.jacobian(x), -none, none, std::nan(""));
  EXPECT_FALSE(check.negligible());
  cli::GaussNewtonCheck huge_start =
      cli::gauss_newton_check(x, kLinear.residual(x), kLinear.jacobian(x), -none, none, 1e20);
  EXPECT_TRUE(huge_start.negligible());
  // The model says 26 is to be had; along the step nothing falls.
  cli::try_step(check, x, [&](const VectorXd&) { return check.sum_of_squares; });
  EXPECT_EQ(check.actual_decrease, 0);
  EXPECT_TRUE(check.negligible());
  // A linear problem's step gives all it predicts at once.
  cli::try_step(check, x, [&](const VectorXd& p) { return kLinear.residual(p).squaredNorm(); });
  EXPECT_NEAR(check.actual_decrease, check.predicted_decrease, kTolerance);
  EXPECT_FALSE(check.negligible());
}

}  // namespace
