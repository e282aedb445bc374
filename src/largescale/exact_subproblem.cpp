// exact_subproblem: min g'w + ½·w'Hw over ‖w‖ <= delta in the full space, solved exactly from
// a spectral form H = V·diag(mu)·V'. In the eigenvector coordinates y = V'w, a = V'g, the
// minimiser is y_i = -a_i/(mu_i + lambda) for the least lambda >= max(0, -min mu) whose step
// lies in the region (Moré and Sorensen, "Computing a trust region step", 1983; Nocedal and
// Wright, Numerical Optimization, ch. 4.3): lambda = 0 when the Newton step is inside, else
// the root of the secular equation 1/‖y(lambda)‖ = 1/delta, found by Newton's method on that
// form (nearly linear in lambda), kept inside a bracket that bisection narrows when a Newton
// step leaves it. With the eigen-decomposition at hand each trial lambda costs O(n).
//
// For the trust-region reflective method H is the scaled Gauss-Newton matrix
// D·J'J·D + Cdiag = A'A with A = [J·D; diag(sqrt(|g|∘dv))], whose spectral form comes from a
// singular value decomposition of A, so J'J is never formed and its conditioning is not
// squared.
#include "largescale/exact_subproblem.hpp"

#include <Eigen/QR>
#include <Eigen/SVD>
#include <cmath>

namespace largescale {
namespace {

constexpr int kMaxShiftSteps = 200;   // bisection alone reaches rounding well within this
constexpr double kRadiusTol = 1e-12;  // ‖y‖ within this fraction of delta is on the boundary
// A gradient component along an eigenvector below this fraction of ‖g‖ is rounding.
constexpr double kNegligibleGradient = 4 * kEps;

// The model in eigenvector coordinates.
struct Eigencoordinates {
  Vec a;             // V'g, with rounding along the singular directions of the floor cleared
  Vec mu;            // the eigenvalues
  double floor = 0;  // max(0, -min mu): the least shift keeping H + lambda·I semidefinite
  Index least = 0;   // the first index of the least eigenvalue
};

// The directions singular at the floor: H + floor·I has a zero eigenvalue there.
bool singular_at_floor(const Eigencoordinates& e, Index i) { return e.mu(i) + e.floor == 0; }

Eigencoordinates eigencoordinates(const SpectralForm& h, const Eigen::Ref<const Vec>& g) {
  Eigencoordinates e{.a = h.v.transpose() * g, .mu = h.mu};
  const double least = e.mu.size() ? e.mu.minCoeff(&e.least) : 0;
  e.floor = std::max(0.0, -least);
  const double negligible = kNegligibleGradient * g.norm();
  for (Index i = 0; i < e.a.size(); ++i) {
    if (singular_at_floor(e, i) && std::abs(e.a(i)) <= negligible) e.a(i) = 0;
  }
  return e;
}

// y(lambda): -a_i/(mu_i + lambda), and 0 where a_i is 0 (a singular direction the gradient
// does not reach contributes nothing).
void shifted_step(const Eigencoordinates& e, double lambda, Vec& y) {
  y.resize(e.a.size());
  for (Index i = 0; i < e.a.size(); ++i) y(i) = e.a(i) == 0 ? 0.0 : -e.a(i) / (e.mu(i) + lambda);
}

// ‖y(lambda)‖ and Σ a_i²/(mu_i + lambda)³ = -‖y‖·d‖y‖/dlambda.
struct StepLength {
  double norm, slope;
};
StepLength step_length(const Eigencoordinates& e, double lambda) {
  double sq = 0, cube = 0;
  for (Index i = 0; i < e.a.size(); ++i) {
    if (e.a(i) == 0) continue;
    const double t = e.a(i) / (e.mu(i) + lambda);
    sq += t * t;
    cube += t * t / (e.mu(i) + lambda);
  }
  return {std::sqrt(sq), cube};
}

bool gradient_on_singular_directions(const Eigencoordinates& e) {
  for (Index i = 0; i < e.a.size(); ++i) {
    if (singular_at_floor(e, i) && e.a(i) != 0) return true;
  }
  return false;
}

// The shift whose step has length delta, from the bracket (floor, hi]: ‖y‖ >= |a_i|/(mu_i + λ)
// for each i and ‖y‖ <= ‖a‖/(min mu + λ) bound the root on both sides. Newton's step on
// 1/‖y‖ - 1/delta, lambda + ‖y‖²(‖y‖ - delta)/(delta·slope), approaches the root from the left
// without passing it; a step that leaves the bracket (from the right, or at a pole) bisects.
double boundary_shift(const Eigencoordinates& e, double delta) {
  double lo = e.floor;
  for (Index i = 0; i < e.a.size(); ++i) lo = std::max(lo, std::abs(e.a(i)) / delta - e.mu(i));
  double hi = std::max(lo, e.a.norm() / delta - e.mu(e.least));
  double lambda = lo;
  for (int k = 0; k < kMaxShiftSteps; ++k) {
    const StepLength len = step_length(e, lambda);
    if (std::abs(len.norm - delta) <= kRadiusTol * delta) break;
    (len.norm > delta ? lo : hi) = lambda;
    if (!(hi - lo > 2 * kEps * std::max(1.0, hi))) break;
    const double newton = lambda + len.norm * len.norm * (len.norm - delta) / (delta * len.slope);
    lambda = newton > lo && newton < hi ? newton : 0.5 * (lo + hi);
  }
  return lambda;
}

// The hard case: the step at the floor falls short of the boundary and the gradient does not
// reach the least eigenvector; the step goes on along that eigenvector (downhill along its
// own rounding-level gradient when it has one) to the boundary.
void complete_to_boundary(const Eigencoordinates& e, double delta, Vec& y) {
  const double sign = e.a(e.least) > 0 ? -1.0 : 1.0;
  y(e.least) = 0;
  const double rest = y.norm();
  y(e.least) = sign * std::sqrt(std::max(0.0, delta * delta - rest * rest));
}

}  // namespace

void gram_spectral_form(const Dense& a, SpectralForm& form) {
  const Eigen::JacobiSVD<Dense, Eigen::ColPivHouseholderQRPreconditioner> svd(a,
                                                                              Eigen::ComputeFullV);
  const Vec& sigma = svd.singularValues();
  form.v = svd.matrixV();
  form.mu = Vec::Zero(a.cols());
  const double threshold =
      sigma.size() ? double(std::max(a.rows(), a.cols())) * kEps * sigma(0) : 0;
  for (Index i = 0; i < sigma.size(); ++i) {
    if (sigma(i) > threshold) form.mu(i) = sigma(i) * sigma(i);
  }
}

void exact_subproblem(const SpectralForm& h,
                      const Eigen::Ref<const Vec>& g,
                      double delta,
                      ExactStep& step) {
  const Eigencoordinates e = eigencoordinates(h, g);
  Vec y;
  step.lambda = e.floor;
  step.hard_case = false;
  shifted_step(e, e.floor, y);
  const bool reaches_singular = gradient_on_singular_directions(e);
  const bool inside = !reaches_singular && y.norm() <= delta;
  // Case 1: at the floor the step lies inside. With no negative curvature it is the (shortest)
  // minimiser; with negative curvature it is the hard case.
  if (inside && e.floor > 0) {
    complete_to_boundary(e, delta, y);
    step.hard_case = true;
  }
  // Case 2: the step of the floor leaves the region: the shift puts it on the boundary. A root
  // that rounding puts on the pole itself leaves the step short: it is completed as above.
  if (!inside) {
    step.lambda = boundary_shift(e, delta);
    shifted_step(e, step.lambda, y);
    if (e.floor > 0 && y.norm() < (1 - kRadiusTol) * delta) {
      complete_to_boundary(e, delta, y);
      step.hard_case = true;
    }
  }
  step.w.noalias() = h.v * y;
}

}  // namespace largescale
