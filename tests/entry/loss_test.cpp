// Robust losses: the square-root form against the losses' definitions, and solves under a loss
// that reach a stationary point of the robust cost (its gradient, formed here from ρ', is zero)
// through every source of derivatives, dense and sparse, bounded or not.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "resmin/resmin.hpp"

namespace {

using resmin::Loss;
using resmin::LossKind;
using resmin::Vector;

// Both functions take z = (f / scale)^2, not the residual itself; slope is the derivative of rho
// with respect to z.
struct Definition {
  const char* name;
  std::function<double(double)> rho, slope;
};

// The losses as their definitions read.
const std::vector<Definition>& definitions() {
  // The order matters: KeepsTheBounds picks cauchy by its index 3. Huber's two branches meet at z
  // = 1, where rho and slope are both 1; at z = 4 they give 3 and 0.5.
  static const std::vector<Definition> all = {
      {"linear", [](double z) { return z; }, [](double) { return 1.0; }},
      {"soft_l1",
       [](double z) { return 2 * (std::sqrt(1 + z) - 1); },
       [](double z) { return 1 / std::sqrt(1 + z); }},
      {"huber",
       [](double z) { return z <= 1 ? z : 2 * std::sqrt(z) - 1; },
       [](double z) { return z <= 1 ? 1 : 1 / std::sqrt(z); }},
      {"cauchy", [](double z) { return std::log(1 + z); }, [](double z) { return 1 / (1 + z); }},
      {"arctan", [](double z) { return std::atan(z); }, [](double z) { return 1 / (1 + z * z); }},
  };
  return all;
}

constexpr double kScale = 0.7;

TEST(RobustResidual, SquaresSumToTwiceTheCostAndWeightsAreTheDerivative) {
  // The values cover zero, a tiny residual, both signs and a gross outlier; 0.7 equals kScale, so
  // it lands on z = 1, where huber changes branch.
  const Vector f = (Vector(7) << 0.0, 1e-9, -0.3, 0.7, 1.5, -4.0, 250.0).finished();
  for (const Definition& d : definitions()) {
    SCOPED_TRACE(d.name);
    const Loss loss = resmin::loss_named(d.name, kScale);
    EXPECT_EQ(resmin::loss_name(loss.kind), d.name);
    Vector f_tilde, w;
    resmin::robust_residual(loss, f, f_tilde, w);
    double cost = 0;
    for (Eigen::Index i = 0; i < f.size(); ++i) {
      const double z = std::pow(f[i] / kScale, 2);
      // For huber at f = 1.5, z is about 4.59 and rho about 3.29, so the term is 0.5 * 0.49 *
      // 3.29, about 0.805.
      cost += 0.5 * kScale * kScale * d.rho(z);
      EXPECT_NEAR(f_tilde[i] * f_tilde[i], kScale * kScale * d.rho(z), 1e-12 * (1 + d.rho(z)));
      // A square root alone would lose the sign of f; the transformed residual has to keep it, or
      // its derivative would jump at zero.
      EXPECT_GE(f_tilde[i] * f[i], 0.0);
      // dF̃/df by central differences of F̃ itself.
      const double h = 1e-6 * std::max(1.0, std::abs(f[i]));
      Vector plus = f, minus = f, tp, tm, unused;
      plus[i] += h;
      minus[i] -= h;
      resmin::robust_residual(loss, plus, tp, unused);
      resmin::robust_residual(loss, minus, tm, unused);
      EXPECT_NEAR(w[i], (tp[i] - tm[i]) / (2 * h), 1e-6) << "f = " << f[i];
    }
    EXPECT_NEAR(resmin::robust_cost(loss, f), cost, 1e-12 * cost);
    EXPECT_NEAR(f_tilde.squaredNorm(), 2 * cost, 1e-12 * cost);
  }
}

TEST(RobustResidual, NonFiniteResidualsPassAsTheyAre) {
  // Arctan's rho stays below pi/2, so the plain formula would turn an infinite residual into a
  // finite one and hide the failed evaluation.
  const Vector f = (Vector(2) << std::nan(""), INFINITY).finished();
  Vector f_tilde, w;
  resmin::robust_residual(resmin::loss_named("arctan"), f, f_tilde, w);
  EXPECT_TRUE(std::isnan(f_tilde[0]));
  EXPECT_EQ(f_tilde[1], INFINITY);
}

TEST(LossNamed, RefusesUnknownNamesAndScales) {
  const struct {
    const char* name;
    double scale;
    const char* message;
  } cases[] = {
      {"l1", 1, "unknown loss 'l1'; expected linear, soft_l1, huber, cauchy or arctan"},
      {"huber", 0, "f_scale must be a positive finite number, not 0.000000"},
      {"huber", INFINITY, "f_scale must be a positive finite number, not inf"},
  };
  for (const auto& c : cases) {
    try {
      resmin::loss_named(c.name, c.scale);
      // Reached only when loss_named accepts the bad input; without it a missing exception would
      // pass unnoticed.
      ADD_FAILURE() << c.name;
    } catch (const resmin::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// y = 2 + 0.5 t with every fifth point thrown off by 5: a line with gross errors.
constexpr int kPoints = 20;
double t_of(int i) { return 0.5 * i; }
// Points 0, 5, 10 and 15 are the outliers: at i = 5, t is 2.5 and y is 2 + 1.25 + 5 = 8.25. The
// small sine keeps the other points from fitting the line exactly.
double y_of(int i) { return 2 + 0.5 * t_of(i) + (i % 5 == 0 ? 5.0 : 0.01 * std::sin(3.0 * i)); }

Vector line_residual(const Vector& x) {
  Vector f(kPoints);
  for (int i = 0; i < kPoints; ++i) f[i] = x[0] + x[1] * t_of(i) - y_of(i);
  return f;
}

// The residual is linear in x, so its Jacobian takes no argument and holds at each point.
resmin::Matrix line_jacobian() {
  resmin::Matrix j(kPoints, 2);
  for (int i = 0; i < kPoints; ++i) j.row(i) << 1, t_of(i);
  return j;
}

// The robust cost's gradient J'·(ρ'(z)∘f) at x, from the definitions.
Vector robust_gradient(const Definition& d, const Vector& x) {
  const Vector f = line_residual(x);
  Vector weighted(kPoints);
  // The cost is 0.5 * s^2 * sum of rho((f/s)^2); differentiating by f gives rho'(z) * f, since the
  // s^2 in front cancels the one inside z.
  for (int i = 0; i < kPoints; ++i) weighted[i] = d.slope(std::pow(f[i] / kScale, 2)) * f[i];
  return line_jacobian().transpose() * weighted;
}

// P1 is t and P2 is y, which fixes the order {t, y} in sources().
std::string expression_text() { return "x(1) + x(2)*P1 - P2"; }

// The residual is a factory rather than a stored object, so a loss set on one solve's residual
// does not carry over to the next.
struct Source {
  const char* name;
  std::function<resmin::Residual()> residual;
  resmin::Options options;
};

std::vector<Source> sources() {
  // The expression sources capture these by value, because their lambdas run after this function
  // has returned.
  Vector t(kPoints), y(kPoints);
  for (int i = 0; i < kPoints; ++i) t[i] = t_of(i), y[i] = y_of(i);
  return {
      {"differences", [] { return resmin::Residual(line_residual); }, {}},
      {"dense Jacobian",
       [] {
         return resmin::Residual([](const Vector& x, resmin::Jacobian* j) {
           // The pointer is null when only the values are wanted.
           if (j) *j = line_jacobian();
           return line_residual(x);
         });
       },
       {{"Jacobian", "on"}}},
      {"sparse Jacobian",
       [] {
         return resmin::Residual([](const Vector& x, resmin::Jacobian* j) {
           // sparseView leaves out exact zeros, so the entry for t = 0 in the first row is not
           // stored.
           if (j) *j = resmin::SparseMatrix(line_jacobian().sparseView());
           return line_residual(x);
         });
       },
       {{"Jacobian", "on"}}},
      {"expression, exact",
       [t, y] {
         return resmin::Residual::expression(
             expression_text(), {t, y}, resmin::Derivatives::kExact);
       },
       {}},
      {"expression, differences",
       [t, y] {
         return resmin::Residual::expression(expression_text(), {t, y});
       },
       {}},
  };
}

TEST(SolveUnderLoss, ReachesAStationaryPointOfTheRobustCost) {
  for (const Definition& d : definitions()) {
    for (const Source& source : sources()) {
      SCOPED_TRACE(std::string(d.name) + ", " + source.name);
      resmin::Residual residual = source.residual();
      residual.set_loss(resmin::loss_named(d.name, kScale));
      resmin::Options options = source.options;
      // Tight tolerances let the run get close enough to the minimiser for the 1e-6 gradient check
      // below.
      options.insert({{"display", "off"}, {"TolFun", 1e-14}, {"TolX", 1e-14}});
      const resmin::Result r = resmin::solve(residual, Vector::Zero(2), {}, {}, options);
      EXPECT_EQ(r.exitflag, 1);
      EXPECT_LT(robust_gradient(d, r.x).lpNorm<Eigen::Infinity>(), 1e-6);
      // The result speaks of the user's residual; its resnorm is twice the robust cost.
      EXPECT_LT((r.residual - line_residual(r.x)).norm(), 1e-12);
      ASSERT_TRUE(r.resnorm.has_value());
      // With huber, a residual of 1.5 adds about 1.61 to resnorm instead of its plain square 2.25;
      // with the linear loss the two agree.
      EXPECT_NEAR(*r.resnorm, 2 * resmin::robust_cost(residual.loss(), r.residual), 1e-12);
      // Weighting the rows for the loss must not turn a sparse Jacobian into a dense one.
      if (std::string(source.name) == "sparse Jacobian") {
        EXPECT_TRUE(std::holds_alternative<resmin::SparseMatrix>(r.jacobian));
      }
    }
  }
}

TEST(SolveUnderLoss, KeepsTheBounds) {
  // The slope held at 0.4, below the line's 0.5: the bound is active at the minimiser.
  resmin::Residual residual(line_residual);
  residual.set_loss(resmin::loss_named("cauchy", kScale));
  // The intercept's bounds are wide enough to stay inactive, so only the slope is held by its
  // upper bound.
  const Vector lb = (Vector(2) << -10, 0).finished(), ub = (Vector(2) << 10, 0.4).finished();
  const resmin::Result r =
      resmin::solve(residual, Vector::Zero(2), lb, ub, {{"display", "off"}, {"TolFun", 1e-12}});
  EXPECT_GT(r.exitflag, 0);
  EXPECT_LE(r.x[1], 0.4);
  EXPECT_NEAR(r.x[1], 0.4, 1e-6);
  // At an active upper bound the cost would still fall beyond it, which shows as a positive
  // multiplier.
  EXPECT_GT(r.lambda_upper[1], 0);
  // Index 3 is cauchy, matching the loss set above. Only the intercept's component must vanish;
  // the slope's is balanced by the multiplier.
  EXPECT_LT(std::abs(robust_gradient(definitions()[3], r.x)[0]), 1e-6);
}

}  // namespace

namespace {

TEST(SolveUnderLoss, StoppedRunReturnsTheUsersResidualAtItsBestPoint) {
  resmin::Residual residual(line_residual);
  residual.set_loss(resmin::loss_named("soft_l1", kScale));
  int polls = 0;
  // The callback counts its calls through a reference and first returns true on the seventh, which
  // ends the run early.
  const resmin::Result r = resmin::solve(
      residual, Vector::Zero(2), {}, {}, {{"display", "off"}}, [&polls] { return ++polls > 6; });
  ASSERT_TRUE(r.interrupted);
  EXPECT_LT((r.residual - line_residual(r.x)).norm(), 1e-12);
  ASSERT_TRUE(r.resnorm.has_value());
  EXPECT_NEAR(*r.resnorm, 2 * resmin::robust_cost(residual.loss(), r.residual), 1e-12);
  // The stopped run must already have improved on the starting point, so returning the start
  // itself would fail.
  EXPECT_LT(*r.resnorm, 2 * resmin::robust_cost(residual.loss(), line_residual(Vector::Zero(2))));
}

}  // namespace
