// An expression residual evaluated outside a solve: the values and exact Jacobians a solve's
// evaluations would see, and the errors of the facade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "resmin/resmin.hpp"

namespace {

using resmin::Derivatives;
using resmin::ExpressionEvaluator;
using resmin::Matrix;
using resmin::Residual;
using resmin::Vector;

// y - a (1 - exp(-b t)) at three points, and its Jacobian written by hand.
const Matrix kT = (Matrix(3, 1) << 1, 2, 4).finished();
const Matrix kY = (Matrix(3, 1) << 0.5, 0.8, 0.95).finished();
// The unknowns are one-based here, and the data matrices are named by their place in the list
// given to Residual::expression: P1 is kT and P2 is kY, so the order {kT, kY} matters.
const char* const kModel = "P2 - x(1)*(1 - exp(-x(2)*P1))";

Vector model(const Vector& x) {
  // Eigen indexes from zero, so x(0) and x(1) here are x(1) and x(2) in kModel.
  return kY.col(0).array() - x(0) * (1 - (-x(1) * kT.col(0).array()).exp());
}

Matrix jacobian(const Vector& x) {
  Matrix j(3, 2);
  j.col(0) = -(1 - (-x(1) * kT.col(0).array()).exp());
  // At x = (1, 0.5) and t = 2 this entry is -1 * 2 * exp(-1), about -0.736.
  j.col(1) = -x(0) * kT.col(0).array() * (-x(1) * kT.col(0).array()).exp();
  return j;
}

TEST(ExpressionEvaluator, GivesTheValueAndExactJacobianAtEachPoint) {
  ExpressionEvaluator plain(Residual::expression(kModel, {kT, kY}));
  ExpressionEvaluator exact(Residual::expression(kModel, {kT, kY}, Derivatives::kExact));
  for (const Vector& x :
       {Vector((Vector(2) << 1, 0.5).finished()), Vector((Vector(2) << 2.5, -0.1).finished())}) {
    EXPECT_TRUE(plain(x).isApprox(model(x), 1e-15));
    resmin::Jacobian j;
    EXPECT_TRUE(exact(x, &j).isApprox(model(x), 1e-15));
    ASSERT_TRUE(std::holds_alternative<Matrix>(j));
    // isApprox is relative to the matrices' norms, and 1e-14 is far tighter than finite
    // differences could reach, so only exact derivatives pass.
    EXPECT_TRUE(std::get<Matrix>(j).isApprox(jacobian(x), 1e-14));
  }
}

TEST(ExpressionEvaluator, GivesASparseJacobianWithThePatternsEntries) {
  resmin::SparseMatrix pattern(3, 3);
  // Component i of x.^2 - 1 depends on x(i) alone, so the identity covers each nonzero of the
  // Jacobian.
  pattern.setIdentity();
  ExpressionEvaluator evaluate(Residual::expression("x.^2 - 1", {}, Derivatives::kExact),
                               {{"JacobPattern", pattern}});
  resmin::Jacobian j;
  const Vector x = (Vector(3) << 1, 2, 3).finished();
  EXPECT_EQ(evaluate(x, &j), (Vector(3) << 0, 3, 8).finished());
  ASSERT_TRUE(std::holds_alternative<resmin::SparseMatrix>(j));
  // The expected diagonal is 2, 4, 6; comparing as dense matrices also checks that everything off
  // the diagonal is zero.
  EXPECT_EQ(Matrix(std::get<resmin::SparseMatrix>(j)), Matrix(2 * x.asDiagonal()));
}

TEST(ExpressionEvaluator, RefusesWhatItCannotEvaluate) {
  // Returns the text of the resmin::Error that f throws. The placeholder contains none of the
  // expected substrings, so a call that wrongly succeeds fails its check.
  const auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const resmin::Error& e) {
      return e.what();
    }
    return "<no error>";
  };
  EXPECT_THAT(message([] { ExpressionEvaluator(Residual([](const Vector& x) { return x; })); }),
              testing::HasSubstr("a callable, not an expression"));
  EXPECT_THAT(message([] { ExpressionEvaluator(Residual::expression("x - nosuch(x)")); }),
              testing::HasSubstr("Unknown function 'nosuch'"));
  // Built without Derivatives::kExact, so values can be had but the request for a Jacobian below
  // is refused.
  ExpressionEvaluator plain(Residual::expression("x - P1", {kT}));
  resmin::Jacobian j;
  EXPECT_THAT(message([&] { plain(Vector::Ones(3), &j); }), testing::HasSubstr("exact"));
  // A failing evaluation is an error of that call; the next call evaluates again.
  EXPECT_THAT(message([&] { plain(Vector::Ones(2)); }), testing::Not(testing::Eq("<no error>")));
  // The same object has just failed twice; with kT = 1, 2, 4 it must now give 0, -1, -3.
  EXPECT_EQ(plain(Vector::Ones(3)), (Vector::Ones(3) - kT.col(0)).eval());
}

}  // namespace
