#include "largescale/trdog.hpp"

#include <cmath>

#include "exact_reference.hpp"
#include "fixture.hpp"
#include "largescale/products.hpp"

namespace largescale::testing {
namespace {

struct Step {
  Vec s, scaled;
  double q, pos_curv, cg_iters;
  Array z;
};

struct Inputs {
  Array x, g, jac, d, dv, l, u;
  double delta = 10;
  Array z = Array();
  Array kind = Array("jacobprecon");
};

Step run_trdog(const Inputs& in) {
  Array scaled, q, pos_curv, cg, z;
  const Array s = frame::call(trdog_row,
                              {&scaled, &q, &pos_curv, &cg, &z},
                              {in.x,
                               in.g,
                               in.jac,
                               Array(),
                               in.d,
                               Array(in.delta),
                               in.dv,
                               Array("atamult"),
                               Array("aprecon"),
                               Array(0.0),
                               Array(0.1),
                               Array(5.0),
                               Array(0.95),
                               in.l,
                               in.u,
                               in.z,
                               Array(),
                               in.kind});
  return {vec(s), vec(scaled), q.scalar(), pos_curv.scalar(), cg.scalar(), z};
}

// The scaled model at w: gScaled'w + ½ w'(D J'J D + Cdiag) w; its value at the returned step
// must be the returned model value, whichever candidate won.
double model_value(const Inputs& in, const Vec& w) {
  const Vec d = diagonal_of(in.d), g = vec(in.g);
  const Dense jd = in.jac.to_dense() * d.asDiagonal();
  const Vec c = g.cwiseAbs().cwiseProduct(vec(in.dv));
  return d.cwiseProduct(g).dot(w) + 0.5 * (jd * w).squaredNorm() + 0.5 * w.dot(c.cwiseProduct(w));
}
using trdog = LargeScaleTest;

TEST_F(trdog, ReflectedStepWins) {
  // J = I: the Newton step [2; 4] meets x1 = 1 at a quarter; reflected, x2 keeps improving
  // until x1 comes within theta of its lower bound 0.
  const Inputs in{.x = col({0.5, 0.5}),
                  .g = col({-2, -4}),
                  .jac = host::speye(2),
                  .d = host::speye(2),
                  .dv = col({0, 0}),
                  .l = col({0, -kInf}),
                  .u = col({1, kInf})};
  const Step st = run_trdog(in);
  const double alpha = 0.95 * 0.5;
  EXPECT_TRUE(st.s.isApprox(vec(col({0.5 - 2 * alpha, 1 + 4 * alpha}))));
  EXPECT_TRUE(st.scaled.isApprox(st.s));
  EXPECT_NEAR(st.q, -4.375 - 9 * alpha + 10 * alpha * alpha, 1e-12);
  EXPECT_NEAR(st.q, model_value(in, st.scaled), 1e-12);
  EXPECT_EQ(st.z.cols(), 1);  // the gradient is parallel to the Newton direction: dropped
}

// trust takes the unconstrained Newton step as it is when it lies within 1.2 delta, so the
// best candidate may end up to that far out (the reflected step ends on the boundary, and the
// bounds only shorten a step).
constexpr double kNewtonStepSlack = 1.2;

TEST_F(trdog, Candidates) {
  const Array jac = dense(3, 2, {2, 1, 0, 1, 1, -1});
  struct Case {
    const char* name;
    Inputs in;
  };
  const Case cases[] = {
      {"Unbounded",
       {.x = col({0, 0}),
        .g = col({1, -3}),
        .jac = jac,
        .d = host::speye(2),
        .dv = col({0, 0}),
        .l = col({-kInf, -kInf}),
        .u = col({kInf, kInf}),
        .delta = 0.5}},
      {"BoundedScaled",
       {.x = col({0.2, 0.7}),
        .g = col({1, -3}),
        .jac = jac,
        .d = host::spdiag(col({std::sqrt(0.2), std::sqrt(0.3)})),
        .dv = col({1, 1}),
        .l = col({0, 0}),
        .u = col({1, 1}),
        .delta = 2}},
      {"SingleVariable",
       {.x = col({0.5}),
        .g = col({-1}),
        .jac = col({1, 1}),
        .d = host::speye(1),
        .dv = col({0}),
        .l = col({0}),
        .u = col({1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Step st = run_trdog(c.in);
    EXPECT_LT(st.q, 0);
    EXPECT_NEAR(st.q, model_value(c.in, st.scaled), 1e-10);
    EXPECT_TRUE(st.s.isApprox(diagonal_of(c.in.d).cwiseAbs().cwiseProduct(st.scaled)));
    const Vec xn = vec(c.in.x) + st.s;
    EXPECT_TRUE((xn.array() > vec(c.in.l).array()).all() &&
                (xn.array() < vec(c.in.u).array()).all());
    EXPECT_LE(st.scaled.norm(), kNewtonStepSlack * c.in.delta);
    const Dense z = st.z.to_dense();
    EXPECT_TRUE((z.transpose() * z).isApprox(Dense::Identity(z.cols(), z.cols())));
  }
}

// The choice among the candidates: the lowest model value, ties to the gradient step and
// then the subspace step; a NaN model value or a missing candidate never beats a number, so a
// missing candidate cannot win and leave an empty step.
TEST(TrdogChoice, LowestValueWinsAndNaNOrMissingNeverBeatsANumber) {
  using K = CandidateKind;
  struct Case {
    CandidateValue gradient, subspace, reflected;
    K best;
  };
  const CandidateValue none{kInf, false};
  const Case cases[] = {
      {{-1, true}, {-2, true}, {-3, true}, K::kReflected},
      {{-2, true}, {-2, true}, {-2, true}, K::kGradient},
      {{-1, true}, {-2, true}, {-2, true}, K::kSubspace},
      {{-1, true}, {-2, true}, none, K::kSubspace},
      {none, {-2, true}, none, K::kSubspace},
      {none, {kInf, true}, none, K::kSubspace},
      {{kNaN, true}, {-2, true}, none, K::kSubspace},
      {{-1, true}, {kNaN, true}, none, K::kGradient},
      {{kNaN, true}, {kNaN, true}, {-1, true}, K::kReflected},
      {none, {kNaN, true}, none, K::kSubspace},
      {{kNaN, true}, {kNaN, true}, none, K::kGradient},
      {{-1, true}, {-5, true}, {kNaN, true}, K::kSubspace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.gradient.q << " " << c.subspace.q << " " << c.reflected.q);
    EXPECT_EQ(best_candidate(c.gradient, c.subspace, c.reflected), c.best);
  }
}

TEST_F(trdog, ReusesGivenSubspace) {
  Inputs in{.x = col({0, 0}),
            .g = col({1, -3}),
            .jac = dense(3, 2, {2, 1, 0, 1, 1, -1}),
            .d = host::speye(2),
            .dv = col({0, 0}),
            .l = col({-kInf, -kInf}),
            .u = col({kInf, kInf}),
            .delta = 0.5};
  in.z = dense(2, 1, {0.6, 0.8});
  in.kind = Array("no such kind");  // never looked at: no preconditioner is built
  const Step st = run_trdog(in);
  EXPECT_EQ(st.pos_curv, 1);
  EXPECT_EQ(st.cg_iters, 0);
  EXPECT_TRUE(host::isequal(st.z, in.z));
}

TEST_F(trdog, InvalidPreconditionerKind) {
  Inputs in{.x = col({0, 0}),
            .g = col({1, -3}),
            .jac = host::speye(2),
            .d = host::speye(2),
            .dv = col({0, 0}),
            .l = col({-kInf, -kInf}),
            .u = col({kInf, kInf})};
  in.kind = Array("other");
  expect_error([&] { run_trdog(in); }, "Invalid string used for PRECONFLAG argument to TRDOG");
}

TEST_F(trdog, HessianOfTheWrongSizeIsTheProductsError) {
  Inputs in{.x = col({0, 0}),
            .g = col({1, -3}),
            .jac = host::speye(3),
            .d = host::speye(2),
            .dv = col({0, 0}),
            .l = col({-kInf, -kInf}),
            .u = col({kInf, kInf})};
  in.kind = Array("hessprecon");
  expect_error([&] { run_trdog(in); },
               "Inner matrix dimensions must agree for mtimes: 2-by-2 and 3-by-3");
}

// The step by the typed call, with the subproblem chosen.
struct TypedStep {
  TrdogWork work;
  TrdogResult result;
};
void run_typed(const Inputs& in,
               TrustSubproblem subproblem,
               TypedStep& step,
               const Dense* z = nullptr,
               double delta = 0) {
  const Vec x = vec(in.x), g = vec(in.g), d = diagonal_of(in.d), dv = vec(in.dv);
  const Vec l = vec(in.l), u = vec(in.u);
  JacobianProducts products(Array("atamult"));
  Preconditioner precond(Array("aprecon"));
  largescale::trdog({.x = x,
                     .g = g,
                     .info = in.jac,
                     .aux = Array(),
                     .d = d,
                     .d_matrix = &in.d,
                     .delta = delta > 0 ? delta : in.delta,
                     .dv = dv,
                     .products = products,
                     .precond = precond,
                     .band = Array(0.0),
                     .cg_tol = 0.1,
                     .cg_max_iter = 5,
                     .theta = 0.95,
                     .l = l,
                     .u = u,
                     .z = z,
                     .precond_kind = precond_kind_of(in.kind),
                     .subproblem = subproblem},
                    step.work,
                    step.result);
}

// The minimiser of the scaled model over the region, computed independently: the model matrix
// is A'A with A = [J·D; diag(sqrt(|g|∘dv))] and its gradient D·g.
ReferenceStep model_minimiser(const Inputs& in, double delta) {
  const Vec d = diagonal_of(in.d), g = vec(in.g);
  const Dense j = in.jac.to_dense();
  Dense a(j.rows() + d.size(), d.size());
  a << j * d.asDiagonal(), Dense(g.cwiseAbs().cwiseProduct(vec(in.dv)).cwiseSqrt().asDiagonal());
  return reference_step(a, d.cwiseProduct(g), delta);
}

Inputs far_bounded_scaled() {
  // Lower bounds 0.5 below x with dv = 1: D = diag(sqrt(x - l)) and Cdiag = diag(|g|); the
  // upper bounds are far, so the step meets no bound.
  return {.x = col({0.5, 0.7, 0.6}),
          .g = col({1, -3, 0.5}),
          .jac = dense(4, 3, {2, 1, 0, 0, 1, 3, 1, -1, 1, 0.5, 3, 1}),
          .d = host::spdiag(col({std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5)})),
          .dv = col({1, 1, 1}),
          .l = col({0, 0.2, 0.1}),
          .u = col({100, 100, 100}),
          .delta = 0.3};
}

TEST_F(trdog, ExactSubproblemGivesTheModelsMinimiser) {
  const Array jac = dense(4, 3, {2, 1, 0, 0, 1, 3, 1, -1, 1, 0.5, 3, 1});
  const Inputs unbounded{.x = col({0, 0, 0}),
                         .g = col({1, -3, 0.5}),
                         .jac = jac,
                         .d = host::speye(3),
                         .dv = col({0, 0, 0}),
                         .l = col({-kInf, -kInf, -kInf}),
                         .u = col({kInf, kInf, kInf})};
  struct Case {
    const char* name;
    Inputs in;
    double delta;
  };
  const Case cases[] = {
      {"UnboundedOnTheBoundary", unbounded, 0.2},
      {"UnboundedNewtonStepInside", unbounded, 100},
      {"ScaledWithTheBoundsDiagonal", far_bounded_scaled(), 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in = c.in;
    in.delta = c.delta;
    TypedStep exact, subspace;
    run_typed(in, TrustSubproblem::kExact, exact);
    run_typed(in, TrustSubproblem::kSubspace, subspace);
    const ReferenceStep ref = model_minimiser(in, c.delta);
    EXPECT_LE((exact.result.scaled - ref.w).norm(), 1e-9 * std::max(1.0, ref.w.norm()));
    EXPECT_NEAR(exact.result.q, model_value(in, ref.w), 1e-10);
    EXPECT_EQ(exact.result.cg_iters, 0);
    EXPECT_EQ(exact.result.pos_curv, 1);
    // No candidate of the subspace can do better than the region's minimiser.
    EXPECT_LE(exact.result.q, subspace.result.q + 1e-12);
  }
}

TEST_F(trdog, ExactSubproblemRetriedWithASmallerRadiusSolvesAgain) {
  const Inputs in = far_bounded_scaled();
  TypedStep step;
  run_typed(in, TrustSubproblem::kExact, step);
  const double smaller = in.delta / 4;
  const Dense z = step.result.z;
  run_typed(in, TrustSubproblem::kExact, step, &z, smaller);
  const ReferenceStep ref = model_minimiser(in, smaller);
  EXPECT_LE((step.result.scaled - ref.w).norm(), 1e-9 * std::max(1.0, ref.w.norm()));
  EXPECT_NEAR(step.result.scaled.norm(), smaller, 1e-12);
}

TEST_F(trdog, ExactStepThatCrossesABoundIsShortenedInside) {
  // The lower bound of x2 lies 0.05 below it, well inside the region the step crosses.
  Inputs in = far_bounded_scaled();
  in.l = col({0, 0.65, 0.1});
  in.d = host::spdiag(col({std::sqrt(0.5), std::sqrt(0.05), std::sqrt(0.5)}));
  in.g = col({1, 3, 0.5});
  in.dv = col({1, 0, 1});
  in.delta = 1;
  const Vec d = diagonal_of(in.d);
  const Vec unshortened = vec(in.x) + d.cwiseProduct(model_minimiser(in, in.delta).w);
  ASSERT_LT(unshortened(1), 0.65);  // the region's minimiser itself lies beyond the bound
  TypedStep step;
  run_typed(in, TrustSubproblem::kExact, step);
  const Vec xn = vec(in.x) + step.result.s;
  EXPECT_TRUE((xn.array() > vec(in.l).array()).all() && (xn.array() < vec(in.u).array()).all());
  EXPECT_LT(step.result.q, 0);
  EXPECT_NEAR(step.result.q, model_value(in, step.result.scaled), 1e-10);
  EXPECT_TRUE(step.result.s.isApprox(diagonal_of(in.d).cwiseProduct(step.result.scaled)));
}

TEST_F(trdog, ExactSubproblemNeedsTheJacobianModel) {
  Inputs in = far_bounded_scaled();
  in.kind = Array("hessprecon");
  TypedStep step;
  expect_error([&] { run_typed(in, TrustSubproblem::kExact, step); },
               "The exact trust-region subproblem needs the Jacobian as an m-by-n matrix with the "
               "built-in Jacobian products; use the two-dimensional subspace otherwise.");
}

}  // namespace
}  // namespace largescale::testing
