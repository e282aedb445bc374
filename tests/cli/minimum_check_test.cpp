// The bounded Gauss-Newton check of a final point, on a linear problem whose answers are known
// by construction: there the linear model is exact, so the predicted decrease is the decrease
// to the (bounded) least-squares solution.
#include "minimum_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/nist.hpp"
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
  cli::try_step(
      check, x, kLinear.residual(x), kLinear.jacobian(x), -none, none, [&](const VectorXd&) {
        return check.sum_of_squares;
      });
  EXPECT_EQ(check.actual_decrease, 0);
  EXPECT_TRUE(check.negligible());
  // A linear problem's step gives all it predicts at once.
  cli::try_step(
      check, x, kLinear.residual(x), kLinear.jacobian(x), -none, none, [&](const VectorXd& p) {
        return kLinear.residual(p).squaredNorm();
      });
  EXPECT_NEAR(check.actual_decrease, check.predicted_decrease, kTolerance);
  EXPECT_FALSE(check.negligible());
}

// Two exponential fits of NIST tables at points where the Gauss-Newton step predicts most of
// the sum of squares away and no point along it lowers it. MGH10 stopped in a curved valley
// a further fit follows down to a thousandth of it: the damped steps show the decrease. MGH17
// stopped at a local minimum a further fit does not leave: nothing lowers it.
struct Exponential {
  std::vector<double> y, t;
  std::function<double(const VectorXd&, double)> model;
  std::function<VectorXd(const VectorXd&, double)> gradient;  // of the model in the parameters
  VectorXd residual(const VectorXd& b) const {
    VectorXd r(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) r(i) = y[i] - model(b, t[i]);
    return r;
  }
  Eigen::MatrixXd jacobian(const VectorXd& b) const {
    Eigen::MatrixXd j(y.size(), b.size());
    for (std::size_t i = 0; i < y.size(); ++i) j.row(i) = -gradient(b, t[i]).transpose();
    return j;
  }
};

Exponential nist_exponential(const std::string& name) {
  for (const support::NistProblem& p : support::load_nist()) {
    if (p.name != name) continue;
    Exponential e{p.columns[0], p.columns[1], nullptr, nullptr};
    if (name == "MGH10") {  // b1 exp(b2 / (t + b3))
      e.model = [](const VectorXd& b, double t) { return b(0) * std::exp(b(1) / (t + b(2))); };
      e.gradient = [](const VectorXd& b, double t) {
        const double v = std::exp(b(1) / (t + b(2)));
        return VectorXd{{v, b(0) * v / (t + b(2)), -b(0) * v * b(1) / ((t + b(2)) * (t + b(2)))}};
      };
    } else {  // MGH17: b1 + b2 exp(-t b4) + b3 exp(-t b5)
      e.model = [](const VectorXd& b, double t) {
        return b(0) + b(1) * std::exp(-t * b(3)) + b(2) * std::exp(-t * b(4));
      };
      e.gradient = [](const VectorXd& b, double t) {
        const double u = std::exp(-t * b(3)), v = std::exp(-t * b(4));
        return VectorXd{{1, u, v, -t * b(1) * u, -t * b(2) * v}};
      };
    }
    return e;
  }
  ADD_FAILURE() << name << " is not among the NIST tables";
  return {};
}

TEST(gauss_newton_check, DampedStepsFollowACurvedValley) {
  const struct {
    const char* table;
    VectorXd x;
    bool minimum;
  } cases[] = {
      {"MGH10", VectorXd{{5.844211696368516e-06, 405210.60851176205, 18763.455477371146}}, false},
      {"MGH17",
       VectorXd{{0.1293526682138683,
                 0.904561532320265,
                 -0.18991420053413335,
                 0.004080474873909183,
                 8.371500547485217}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const Exponential e = nist_exponential(c.table);
    const VectorXd none = VectorXd::Constant(c.x.size(), kInf);
    const VectorXd r = e.residual(c.x);
    const Eigen::MatrixXd j = e.jacobian(c.x);
    cli::GaussNewtonCheck check = cli::gauss_newton_check(c.x, r, j, -none, none, std::nan(""));
    EXPECT_GT(check.relative_decrease(), 0.4);
    EXPECT_FALSE(check.predicted_negligible());
    cli::try_step(check, c.x, r, j, -none, none, [&](const VectorXd& p) {
      return e.residual(p).squaredNorm();
    });
    EXPECT_FALSE(check.found_along_step);
    EXPECT_EQ(check.negligible(), c.minimum) << "decrease found " << check.actual_decrease;
  }
}

// A damped point keeps a variable held on a bound there and stays within the bounds.
TEST(gauss_newton_check, DampedPointsStayWithinTheBounds) {
  const VectorXd x{{0.5, 0}};
  const VectorXd lower = VectorXd::Constant(2, -kInf);
  const VectorXd upper{{0.5, 1}};
  const std::vector<VectorXd> points =
      cli::damped_points(x, kLinear.residual(x), kLinear.jacobian(x), lower, upper);
  ASSERT_FALSE(points.empty());
  for (const VectorXd& p : points) {
    EXPECT_EQ(p(0), 0.5);
    EXPECT_LE(p(1), 1);
  }
  // The least damped point is the bounded solution's (0.5, 2.1) clipped to x(2) <= 1.
  EXPECT_NEAR(points.back()(1), 1, kTolerance);
}

}  // namespace
