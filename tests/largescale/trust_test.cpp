/*
 * Checks the minimiser of g's + ½ s'Hs over a ball of radius delta, the secular function and the
 * scalar root finder, on problems small enough to solve by hand. Most tests go through the
 * host-call rows: a run helper passes arrays by position, collects the extra outputs through
 * pointers and unpacks them into a struct. One test instead calls the typed solver twice, with
 * general and with subspace arguments, and compares the two results. The three suite names are
 * aliases of one fixture, so they share its setup and hide functions of the same name.
 */
#include "largescale/trust.hpp"

#include <cmath>
#include <vector>

#include "fixture.hpp"

namespace largescale::testing {
namespace {

struct TrustResult {
  Vec s;
  double q, pos_curv, count, shift;
};

TrustResult run_trust(const Array& g, const Array& h, double delta) {
  Array q, pos_curv, count, shift;
  const Array s = frame::call(trust_row, {&q, &pos_curv, &count, &shift}, {g, h, Array(delta)});
  return {vec(s), q.scalar(), pos_curv.scalar(), count.scalar(), shift.scalar()};
}

// Recomputes g's + ½ s'Hs from the inputs, so the q the solver reports is checked against the step
// it returned.
double model_value(const Array& g, const Array& h, const Vec& s) {
  return vec(g).dot(s) + 0.5 * s.dot(h.to_dense() * s);
}

constexpr double kTol = 1e-8;
using trust = LargeScaleTest;
using seceqn = LargeScaleTest;
using rfzero = LargeScaleTest;

TEST_F(trust, NewtonStepUpTo1Point2DeltaIsReturned) {
  const Array g = col({-1, -1}), h = dense(2, 2, {2, 0, 0, 4});
  const TrustResult r = run_trust(g, h, 0.5);  // |Newton step| = 0.559 lies in (delta, 1.2 delta]
  EXPECT_NEAR(r.s(0), 0.5, kTol);
  EXPECT_NEAR(r.s(1), 0.25, kTol);
  EXPECT_EQ(r.shift, 0);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.pos_curv, 1);
  EXPECT_NEAR(r.q, model_value(g, h, r.s), kTol);
}

// The Newton step is again [0.5; 0.25], but its length 0.559 now exceeds 1.2 delta = 0.12, so a
// positive shift must shrink it to length 0.1.
TEST_F(trust, LongNewtonStepIsShiftedToTheBoundary) {
  const Array g = col({-1, -1}), h = dense(2, 2, {2, 0, 0, 4});
  const double delta = 0.1;
  const TrustResult r = run_trust(g, h, delta);
  EXPECT_GT(r.shift, 0);
  EXPECT_GT(r.count, 0);
  EXPECT_NEAR(r.s.norm(), delta, 1e-6);
  // s = -(H + shift·I)⁻¹ g
  EXPECT_NEAR(r.s(0), 1 / (2 + r.shift), kTol);
  EXPECT_NEAR(r.s(1), 1 / (4 + r.shift), kTol);
}

// With g = 0 either direction along the eigenvector gives the same model value, so only the size
// of s(0) is checked. The shift is -eigMin = 1 and the value -0.5·2² = -2.
TEST_F(trust, ZeroGradientNegativeCurvature) {
  const Array g = col({0, 0}), h = dense(2, 2, {-1, 0, 0, 2});
  const double delta = 2;
  const TrustResult r = run_trust(g, h, delta);
  EXPECT_EQ(r.pos_curv, 0);
  EXPECT_DOUBLE_EQ(r.shift, 1);
  EXPECT_NEAR(std::abs(r.s(0)), delta, kTol);
  EXPECT_NEAR(r.s(1), 0, kTol);
  EXPECT_NEAR(r.q, -0.5 * delta * delta, kTol);  // ½·eigMin·Δ²
}

TEST_F(trust, HardCase) {
  // g orthogonal to the eigenvector of the smallest eigenvalue, step for -eigMin too short.
  const Array g = col({0, 1}), h = dense(2, 2, {-2, 0, 0, 1});
  const double delta = 2;
  const TrustResult r = run_trust(g, h, delta);
  // The shift 2 cancels the eigenvalue -2 and leaves s(1) = -1/(1 + 2). That part is only 1/3
  // long, so the remaining sqrt(4 - 1/9) comes from the eigenvector.
  EXPECT_DOUBLE_EQ(r.shift, 2);
  EXPECT_NEAR(r.s.norm(), delta, 1e-10);
  EXPECT_NEAR(r.s(1), -1.0 / 3, kTol);
  EXPECT_NEAR(r.q, model_value(g, h, r.s), kTol);
  // sgn = +1 along the eigenvector V(:, iMin), whatever sign the solver gives it.
  const auto e = host::eig_sym(h);
  EXPECT_GT(vec(e.vectors.index(Array::colon(), Array(1.0))).dot(r.s), 0);
}

// The subspace form of one or two dimensions (whose sizes are known when compiled) gives what
// the general form gives, to the last bit, in each of its cases.
TEST_F(trust, SubspaceFormEqualsTheGeneralForm) {
  struct Case {
    const char* name;
    // With n entries in g, h must hold n·n, since the maps below read that many without a check.
    std::vector<double> g, h;  // h by columns
    double delta;
  };
  const Case cases[] = {
      {"Newton step", {-1, -1}, {2, 0, 0, 4}, 0.5},
      {"shifted to the boundary", {-1, -1}, {2, 0.3, 0.3, 4}, 0.1},
      {"zero gradient, negative curvature", {0, 0}, {-1, 0, 0, 2}, 2},
      {"hard case", {0, 1}, {-2, 0, 0, 1}, 2},
      {"indefinite", {0.3, -0.7}, {1, -2, -2, 0.5}, 0.8},
      {"one dimension, positive", {-2}, {3}, 0.4},
      {"one dimension, negative", {0.5}, {-1}, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Index n = Index(c.g.size());
    const Vec g = Eigen::Map<const Vec>(c.g.data(), n);
    const Dense h = Eigen::Map<const Dense>(c.h.data(), n, n);
    // The qualification is needed: here plain trust is the fixture alias and plain TrustResult the
    // struct above.
    const largescale::TrustResult general = largescale::trust(g, h, c.delta);
    const auto subspace = largescale::trust(SubspaceVec(g), SubspaceMat(h), c.delta);
    EXPECT_TRUE((Vec(subspace.s).array() == general.s.array()).all());
    EXPECT_EQ(subspace.q_step, general.q_step);
    EXPECT_EQ(subspace.pos_curv, general.pos_curv);
    EXPECT_EQ(subspace.count, general.count);
    EXPECT_EQ(subspace.shift, general.shift);
  }
}

// At -1 the eigenvalue 1 is cancelled, giving 1/delta = 0.5 even though its coefficient is 0. At
// 0.5 only the second term counts: the step length is 2/3.5, so the value is 0.5 - 1.75 = -1.25.
TEST_F(seceqn, OnAnEigenvalueIsOneOverDelta) {
  const Array value =
      frame::call(seceqn_row, {}, {col({-1, 0.5}), col({1, 3}), col({0, 2}), Array(2.0)});
  EXPECT_EQ(value.rows(), 2);
  EXPECT_DOUBLE_EQ(value.at(1), 0.5);
  EXPECT_DOUBLE_EQ(value.at(2), 0.5 - 1 / std::sqrt(4 / 3.5 / 3.5));
}

struct RfzeroResult {
  double b, c, evals;
};

RfzeroResult run_rfzero(host::lang::NativeFn f, double x, double limit) {
  const Array fn = host::lang::native_function("f", std::move(f));
  Array c, evals;
  const Array b = frame::call(
      rfzero_row, {&c, &evals}, {fn, Array(x), Array(limit), Array(), Array(), Array(1.0)});
  return {b.scalar(), c.scalar(), evals.scalar()};
}

std::vector<Array> value(double v) { return {Array(v)}; }

// f(0) = 1 and the next point tried is 1, where f is exactly 0, so the search ends after two
// evaluations.
TEST_F(rfzero, ZeroAtSecondStartPoint) {
  const RfzeroResult r =
      run_rfzero([](auto args, int) { return value(1 - args[0].scalar()); }, 0, 50);
  EXPECT_EQ(r.b, 1);
  EXPECT_EQ(r.evals, 2);
}

TEST_F(rfzero, BudgetRunsOut) {
  const auto f = [](double p) { return std::atan(p - 0.3) - 1e-3; };
  const double limit = 6;  // the sign search ends after 4 evaluations
  const RfzeroResult r =
      run_rfzero([&](auto args, int) { return value(f(args[0].scalar())); }, -5, limit);
  // The reported count ends one above the limit, here 7.
  EXPECT_EQ(r.evals, limit + 1);
  // Of the two ends returned, b is the one with the smaller residual.
  EXPECT_LE(std::abs(f(r.b)), std::abs(f(r.c)));
  EXPECT_LT(f(r.b) * f(r.c), 0);  // still a bracket
}

TEST_F(rfzero, FindsRoot) {
  const auto f = [](double p) { return p * p * p - 2; };
  const RfzeroResult r =
      run_rfzero([&](auto args, int) { return value(f(args[0].scalar())); }, 0, 100);
  EXPECT_NEAR(r.b, std::cbrt(2.0), 1e-12);
  EXPECT_LE(r.evals, 101);
}

}  // namespace
}  // namespace largescale::testing
