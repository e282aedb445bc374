/*
 * Checks the derivatives that `prepare_derivatives` obtains from a host-language function against
 * independent answers. A function text is first turned into a callable, then prepared, and the
 * result is asked for a Jacobian or for derivatives along given directions. Those are compared
 * with central differences at random points, with hand-derived polynomial derivatives and with
 * small worked matrices. Other tests check that unsupported constructs are named in a message,
 * either at preparation or, where it depends on the values, at evaluation.
 */
#include "host/lang_derivatives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;
using host::Dense;
using host::Index;
using host::lang::prepare_derivatives;

// FUN as the solver receives it: a text prepared with one extra argument P1, or a value.
Array function_of(const std::string& text) {
  // Text starting with '@' evaluates directly to a function value. Other text is an expression in
  // `x` and `P1`, and the 1 is the number of such extra parameters.
  if (text.starts_with("@")) return host::lang::evaluate(text);
  const host::lang::Prepared p = host::lang::prepare_function(Array(text), 1);
  EXPECT_EQ(p.message, "");
  return p.function;
}

// Both arguments are passed every time, so a function value tested through this helper has to
// accept two, as `@(x, t)` does.
std::vector<Array> call(const Array& fun, const Array& x, const Array& p1) {
  const Array args[] = {x, p1};
  return fun.callable()->call(args, 1);
}

// Central differences of the ordinary evaluation.
Dense central_differences(const Array& fun, const Dense& x, const Array& p1) {
  const Index n = x.size();
  Dense J;
  for (Index j = 0; j < n; ++j) {
    // The step grows with the variable but never drops below 1e-6: 0.5 gives 1e-6 and 100 gives
    // 1e-4. Without that floor, a variable at zero would give a step of zero and a division by
    // zero.
    const double h = 1e-6 * std::max(1.0, std::abs(x(j)));
    Dense up = x, down = x;
    up(j) += h;
    down(j) -= h;
    // Flattening in column order lets row and matrix results fill one Jacobian column, in the same
    // element order as the exact directions.
    const Dense f_up = call(fun, Array(up), p1)[0].to_dense().reshaped();
    const Dense f_down = call(fun, Array(down), p1)[0].to_dense().reshaped();
    // The number of residuals is known only after the first evaluation, so the matrix gets its
    // size here.
    if (j == 0) J.resize(f_up.size(), n);
    J.col(j) = (f_up - f_down) / (2 * h);
  }
  return J;
}

// Four elements, because some expressions read `P1(2:4)`, and all positive, because others raise
// `P1` to a power that isn't whole.
const Array kData = Array::column({0.3, 0.7, 1.1, 1.9});

// Residuals covering every differentiable built-in and operator, at random points in
// [0.2, 0.8]^3 (inside the domains of log, acos, atanh, ...).
const char* const kExpressions[] = {
    "P1*x(1) + x(2)*P1.^2 - x(3)",
    "P1 - x(1)*exp(-x(2)*P1) + x(3)",
    "[sin(x(1)); cos(x(2)); tan(x(3)); asin(x(1)); acos(x(2)); atan(x(3))]",
    "[sinh(x(1)); cosh(x(2)); tanh(x(3)); asinh(x(1)); acosh(1 + x(2)); atanh(x(3)/2)]",
    "[log(x(1)); log10(x(2)); log2(x(3)); sqrt(x(1)*x(2)); abs(x(1) - 1); abs(x(2)); sign(x(3))]",
    "[x(1)^x(2); x.^x; x(1).^P1; P1.^x(2); 2^x(1); (x(2)^3)^(1/2)]",
    "[x(1)/x(2); x(2)\\x(3); x(1)./P1; P1.\\x(2); x/2; 3\\x]",
    "[min(x, 0.5); max(x(1), x(2:3)); max(x); min(x'); max(0.4, x)]",
    "[sum(x); prod(x); cumsum(x); mean(x); dot(x, P1(1:3)); norm(x); norm(x', 'fro')]",
    "reshape([x; x.^2], 2, 3) * [1; 2; 3]",
    "[x(1) x(2); x(3) 1] * [x(2); x(3)]",
    "[x' * x; x' * P1(2:4); reshape((x * x')(2:3, [1 3]), 4, 1)]",
    "diag(x) * P1(1:3) + triu(x * x', 1) * x + tril(x * x') * P1(1:3)",
    "repmat(x(1:2), 2, 1) .* [x(3); 1; 2; x(1)]",
    "[x(end) * x(end-1) + sum(x(x > 0.3)); x(:)]",
    "[atan2(x(1), x(2)); atan2(P1, x(3))]",
    "[erf(x(1) - 0.5); erfc(2*x(2)); expm1(x(3)); log1p(x(1) - 0.1); hypot(x(1), x(2)); "
    "hypot(P1, x(3)); gamma(x(1) + 1); gamma(x(2) - 1.5); gammaln(x(3)); gammaln(x(1) - 1.5)]",
    "sum(x .* P1(1:3)) / numel(x) + length(x) * x(1) + size(x, 1)",
    "[x(1) - 1, 10*(x(2) - x(1)^2)]'",
    "-x + (x > 0.5) .* x.^2 - (x(1) > 0.3 && x(2) < 2) * x",
    "[x, x.^2] / [2 1; 1 3] + [2 1 0; 1 3 0; 0 0 1] \\ [x, P1(1:3)]",
    "@(x, t) x(1) * exp(-x(2) * t) + x(3) ./ (1 + t)",
    "sum(sum(full(sparse(x * x')))) + [1 2 3] * x",
};

class AgreesWithCentralDifferences : public testing::TestWithParam<const char*> {};

TEST_P(AgreesWithCentralDifferences, AtRandomPoints) {
  host::Session session;
  host::SessionScope scope(session);
  const Array fun = function_of(GetParam());
  const host::lang::PreparedDerivatives prepared = prepare_derivatives(fun);
  // An empty message means success. The test stops here otherwise, before `derivatives` is used.
  ASSERT_EQ(prepared.message, "");
  // The fixed seed gives the same five points in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> inside(0.2, 0.8);
  for (int point = 0; point < 5; ++point) {
    SCOPED_TRACE(point);
    const Dense x = Dense::NullaryExpr(3, 1, [&] { return inside(random); });
    const Array args[] = {Array(x), kData};
    const host::lang::Derivatives::Value exact = prepared.derivatives->jacobian(args);
    const Dense differences = central_differences(fun, x, kData);
    // The value that comes with the derivatives must equal the ordinary evaluation exactly, with
    // no tolerance.
    EXPECT_TRUE(host::isequal(exact.value, call(fun, Array(x), kData)[0]));
    // Must hold before the subtraction below, which needs matrices of equal shape.
    ASSERT_EQ(exact.directions.rows(), differences.rows());
    // The tolerance follows the largest derivative but is never under 1e-6: a largest entry of 50
    // allows a difference of 5e-5.
    const double scale = std::max(1.0, exact.directions.cwiseAbs().maxCoeff());
    EXPECT_LE((exact.directions - differences).cwiseAbs().maxCoeff(), 1e-6 * scale)
        << "exact\n"
        << exact.directions << "\ndifferences\n"
        << differences;
  }
}

INSTANTIATE_TEST_SUITE_P(Expressions,
                         AgreesWithCentralDifferences,
                         testing::ValuesIn(kExpressions));

// At integer points the derivatives of a polynomial are integers: forward mode must give them
// exactly, where differences could not.
TEST(Derivatives, ExactOnPolynomials) {
  host::Session session;
  host::SessionScope scope(session);
  const Array fun = function_of("[x(1)^3 - 2*x(1)*x(2)^2 + 5; (x(1) + x(2)).^4; x(1)*x(2)*P1(1)]");
  const auto prepared = prepare_derivatives(fun);
  ASSERT_EQ(prepared.message, "");
  for (const auto& [a, b] : {std::pair{2.0, 3.0}, {-1.0, 4.0}, {7.0, -5.0}}) {
    SCOPED_TRACE(testing::Message() << a << ", " << b);
    const Array args[] = {Array::column({a, b}), Array::column({6})};
    const Dense J = prepared.derivatives->jacobian(args).directions;
    Dense expected(3, 2);
    // Rows are residuals and columns are variables. For a = 2 and b = 3 the first row is 12 - 18 =
    // -6 and -24, the second 4*125 = 500 twice, and the third 18 and 12, as `P1(1)` is 6.
    expected << 3 * a * a - 2 * b * b, -4 * a * b,       //
        4 * std::pow(a + b, 3), 4 * std::pow(a + b, 3),  //
        6 * b, 6 * a;
    // Exact equality is possible because the integers involved are small enough for a double to
    // hold without rounding.
    EXPECT_EQ(J, expected);
  }
}

// Directions other than the unit vectors: the seed's columns are the directions.
TEST(Derivatives, AlongSeedDirections) {
  host::Session session;
  host::SessionScope scope(session);
  const auto prepared = prepare_derivatives(function_of("[x(1)*x(2); x(2)^2]"));
  // One row per variable and one column per direction, so this asks for a single derivative along
  // [1; 1].
  Dense seed(2, 1);
  seed << 1, 1;
  const Array args[] = {Array::column({3, 5})};
  const Dense d = prepared.derivatives->evaluate(args, seed).directions;
  // J = [5 3; 0 10], times [1; 1].
  EXPECT_EQ(d, (Dense(2, 1) << 8, 10).finished());
}

struct Unavailable {
  const char* text;
  const char* message;
};

void PrintTo(const Unavailable& c, std::ostream* os) { *os << '\'' << c.text << '\''; }

class UnavailableDerivatives : public testing::TestWithParam<Unavailable> {};

TEST_P(UnavailableDerivatives, NameTheCulpritAtPreparation) {
  host::Session session;
  host::SessionScope scope(session);
  // The command stores `g` as a session variable. Defining it as a function as well makes the name
  // callable from the expression `g(x) - P1`.
  host::lang::run_commands("g = @(x) x.^2;");
  session.define_function("g", session.variables().at("g"));
  // No point is supplied: the refusal comes from the expression alone and quotes both the
  // construct and the whole text.
  EXPECT_EQ(prepare_derivatives(function_of(GetParam().text)).message, GetParam().message);
}

// The rows cover built-ins without a derivative rule, a user's function, and syntax such as
// ranges, fields and nested anonymous functions.
const Unavailable kUnavailable[] = {
    {"P1 - floor(x(1))", "exact derivatives are not available for 'floor' in 'P1 - floor(x(1))'"},
    {"[rem(x, 2); 1]", "exact derivatives are not available for 'rem' in '[rem(x, 2); 1]'"},
    {"g(x) - P1", "exact derivatives are not available for 'g' in 'g(x) - P1'"},
    {"x(1):3", "exact derivatives are not available for a range (:) in 'x(1):3'"},
    {"P1 - x.a", "exact derivatives are not available for a field reference in 'P1 - x.a'"},
    {"@(x) feval(@(y) x(1) * y, 2)",
     "exact derivatives are not available for an anonymous function in '@(x) feval(@(y) x(1) * "
     "y, 2)'"},
};

INSTANTIATE_TEST_SUITE_P(Builtins, UnavailableDerivatives, testing::ValuesIn(kUnavailable));

// A built-in without a rule is fine where it does not see the variables.
TEST(Derivatives, RulelessBuiltinsOfDataOnly) {
  host::Session session;
  host::SessionScope scope(session);
  const auto prepared = prepare_derivatives(function_of("x(1) * floor(P1) + zeros(size(x))"));
  ASSERT_EQ(prepared.message, "");
  const Array args[] = {Array::column({2, 3}), Array::column({1.5, 2.5})};
  // `floor(P1)` is [1; 2], so the column for x(1) is [1; 2] and the one for x(2) is zero.
  // `zeros(size(x))` depends on the shape of `x`, not its values, and adds nothing.
  EXPECT_EQ(prepared.derivatives->jacobian(args).directions,
            (Dense(2, 2) << 1, 0, 2, 0).finished());
}

TEST(Derivatives, RuntimeLimitsAreErrors) {
  host::Session session;
  host::SessionScope scope(session);
  const auto prepared = prepare_derivatives(function_of("x / [x(1) 1; 1 x(2)]"));
  // Preparation succeeds because division has a rule for scalar and constant divisors. That this
  // divisor is a matrix depending on `x` comes out when the Jacobian is computed.
  ASSERT_EQ(prepared.message, "");
  const Array args[] = {Array::row({2, 3})};
  EXPECT_EQ(support::error_of([&] { prepared.derivatives->jacobian(args); }),
            "exact derivatives are not available for '/' by a matrix that depends on the "
            "variables in 'x / [x(1) 1; 1 x(2)]'");
  // Left division needs a column on its right, so the same row argument is transposed inside the
  // expression.
  const auto left = prepare_derivatives(function_of("[x(1) 1; 1 x(2)] \\ x'"));
  EXPECT_EQ(support::error_of([&] { left.derivatives->jacobian(args); }),
            "exact derivatives are not available for '\\' by a matrix that depends on the "
            "variables in '[x(1) 1; 1 x(2)] \\ x''");
}

}  // namespace
