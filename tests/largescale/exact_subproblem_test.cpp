#include "largescale/exact_subproblem.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <cmath>
#include <string>
#include <vector>

#include "exact_reference.hpp"
#include "fixture.hpp"

namespace largescale::testing {
namespace {

constexpr double kTol = 1e-9;  // relative, for steps and multipliers

Dense rows(Index r, Index c, std::initializer_list<double> row_major) {
  return dense(r, c, row_major).to_dense();
}

struct GramCase {
  std::string name;
  Dense a;  // H = A'A
  Vec g;
  double delta;
  bool on_boundary;
};

std::vector<GramCase> gram_cases() {
  const Dense full = rows(4, 2, {2, 1, 0, 1, 1, -1, 0.5, 3});
  // Two equal columns: rank 1, and H has the null vector (1, -1)/sqrt(2).
  const Dense deficient = rows(3, 2, {1, 1, 2, 2, 3, 3});
  Dense augmented(9, 4);    // [J·D; diag(sqrt(c))], as the reflective method builds it
  augmented << 1, 2, 0, 0,  //
      0, 1, 3, 0,           //
      2, 0, 1, 1,           //
      1, 1, 1, 1,           //
      0, 0, 2, 5,           //
      0.1, 0, 0, 0,         //
      0, 0, 0, 0,           //
      0, 0, 0.3, 0,         //
      0, 0, 0, 0;
  return {
      {"InteriorNewtonStep", full, Vec{{1, -3}}, 10, false},
      {"BoundaryStep", full, Vec{{1, -3}}, 0.1, true},
      {"BoundaryStepOfAnAugmentedJacobian", augmented, Vec{{1, -2, 0.5, 3}}, 0.05, true},
      {"InteriorStepOfAnAugmentedJacobian", augmented, Vec{{0.1, -0.2, 0.05, 0.3}}, 10, false},
      // g = J'r lies in the range of H: the model is flat along the null vector and the
      // shortest minimiser is inside.
      {"RankDeficientShortestMinimiserInside", deficient, Vec{{1, 1}}, 10, false},
      {"RankDeficientRangeGradientOnBoundary", deficient, Vec{{1, 1}}, 0.01, true},
      // g has a component along the null vector: the model falls without end along it.
      {"RankDeficientGradientAlongTheNullVector", deficient, Vec{{1, -0.5}}, 2, true},
  };
}

class ExactSubproblemGram : public ::testing::TestWithParam<GramCase> {};

TEST_P(ExactSubproblemGram, AgreesWithAnIndependentSolve) {
  const GramCase& c = GetParam();
  SpectralForm form;
  gram_spectral_form(c.a, form);
  ExactStep step;
  exact_subproblem(form, c.g, c.delta, step);
  const ReferenceStep ref = reference_step(c.a, c.g, c.delta);
  EXPECT_LE((step.w - ref.w).norm(), kTol * std::max(1.0, ref.w.norm()))
      << "step " << step.w.transpose() << " reference " << ref.w.transpose();
  EXPECT_NEAR(step.lambda, ref.lambda, kTol * std::max(1.0, ref.lambda));
  EXPECT_FALSE(step.hard_case);
  if (c.on_boundary) {
    EXPECT_NEAR(step.w.norm(), c.delta, kTol * c.delta);
    EXPECT_GT(step.lambda, 0);
  } else {
    EXPECT_LT(step.w.norm(), c.delta);
    EXPECT_EQ(step.lambda, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ExactSubproblemGram,
                         ::testing::ValuesIn(gram_cases()),
                         [](const auto& info) { return info.param.name; });

// The hard case, known by construction: H = Q·diag(mu)·Q' with its least eigenvalue negative
// and g orthogonal to that eigenvector. The multiplier is -min mu, the step's components along
// the other eigenvectors are -(q_i'g)/(mu_i - min mu), and the rest of the radius goes along
// the least eigenvector.
struct HardCase {
  std::string name;
  Vec mu;       // eigenvalues, the least first
  Vec g_coord;  // g in the eigenvector coordinates; its first entry is 0
  double delta;
};

class ExactSubproblemHardCase : public ::testing::TestWithParam<HardCase> {};

TEST_P(ExactSubproblemHardCase, StepCompletesAlongTheLeastEigenvector) {
  const HardCase& c = GetParam();
  const Index n = c.mu.size();
  // An orthogonal Q from the QR factorisation of a fixed full-rank matrix.
  Dense m(n, n);
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j < n; ++j) m(i, j) = 1.0 / double(i + j + 1) + (i == j ? 1.0 : 0.0);
  const Dense q = m.householderQr().householderQ();
  const Dense h = q * c.mu.asDiagonal() * q.transpose();
  const Vec g = q * c.g_coord;
  // The spectral form from a general symmetric eigen-solver, in its own order and signs.
  const Eigen::SelfAdjointEigenSolver<Dense> eig(h);
  const SpectralForm form{.v = eig.eigenvectors(), .mu = eig.eigenvalues()};
  ExactStep step;
  exact_subproblem(form, g, c.delta, step);

  const double least = c.mu(0);
  EXPECT_TRUE(step.hard_case);
  EXPECT_NEAR(step.lambda, -least, kTol);
  EXPECT_NEAR(step.w.norm(), c.delta, kTol * c.delta);
  const Vec y = q.transpose() * step.w;
  for (Index i = 1; i < n; ++i) {
    EXPECT_NEAR(y(i), -c.g_coord(i) / (c.mu(i) - least), kTol) << "component " << i;
  }
  // (H + lambda·I)·w = -g and the model value lies below that of the step without the
  // completion.
  EXPECT_LE((h * step.w + step.lambda * step.w + g).norm(), 1e-8);
  const auto model = [&](const Vec& w) { return g.dot(w) + 0.5 * w.dot(h * w); };
  Vec short_y = y;
  short_y(0) = 0;
  EXPECT_LT(model(step.w), model(q * short_y));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ExactSubproblemHardCase,
    ::testing::Values(HardCase{"TwoDimensions", Vec{{-1, 2}}, Vec{{0, 1}}, 2},
                      HardCase{
                          "FourDimensions", Vec{{-0.5, 0.25, 1, 3}}, Vec{{0, 0.1, -0.2, 0.4}}, 1.5},
                      HardCase{"ZeroGradient", Vec{{-2, 1, 4}}, Vec{{0, 0, 0}}, 0.7}),
    [](const auto& info) { return info.param.name; });

// Negative curvature that the gradient reaches: no hard case, the shift exceeds -min mu.
TEST(ExactSubproblem, IndefiniteWithGradientAlongTheLeastEigenvector) {
  const SpectralForm form{.v = Dense::Identity(2, 2), .mu = Vec{{-1, 2}}};
  const Vec g{{0.5, 1}};
  ExactStep step;
  exact_subproblem(form, g, 2, step);
  EXPECT_FALSE(step.hard_case);
  EXPECT_GT(step.lambda, 1);
  EXPECT_NEAR(step.w.norm(), 2, kTol);
  EXPECT_NEAR(step.w(0), -0.5 / (-1 + step.lambda), kTol);
  EXPECT_NEAR(step.w(1), -1 / (2 + step.lambda), kTol);
}

}  // namespace
}  // namespace largescale::testing
