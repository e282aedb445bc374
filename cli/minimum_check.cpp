// The bounded Gauss-Newton check of a final point (see minimum_check.hpp).
#include "minimum_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace cli {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// A residual carries rounding errors of this many eps times the size of its terms.
constexpr double kRoundingFactor = 16;
// A variable this close to a bound, relative to the bound's size (or absolutely, near 0), is
// on it: the large-scale method keeps iterates strictly inside, so an active bound is
// approached, never reached.
constexpr double kOnBound = 1e-6;

bool near(double x, double bound) {
  return std::isfinite(bound) && std::abs(x - bound) <= kOnBound * std::max(1.0, std::abs(bound));
}

// The free columns of J scaled to unit length (a zero column kept as it is), and the scale
// of each, so that a rank decision does not depend on the parameters' units.
struct ScaledColumns {
  MatrixXd a;
  VectorXd scale;
};
ScaledColumns scaled_free_columns(const MatrixXd& jacobian, const std::vector<Index>& free) {
  ScaledColumns c{MatrixXd(jacobian.rows(), static_cast<Index>(free.size())),
                  VectorXd(static_cast<Index>(free.size()))};
  for (Index k = 0; k < c.a.cols(); ++k) {
    const double norm = jacobian.col(free[k]).norm();
    c.scale(k) = norm > 0 ? 1 / norm : 1;
    c.a.col(k) = jacobian.col(free[k]) * c.scale(k);
  }
  return c;
}

// The least-squares step for the free columns of J against the residual r, on the scaled
// columns.
VectorXd free_step(const MatrixXd& jacobian, const VectorXd& r, const std::vector<Index>& free) {
  const auto [a, scale] = scaled_free_columns(jacobian, free);
  const VectorXd z = Eigen::CompleteOrthogonalDecomposition<MatrixXd>(a).solve(-r);
  return z.cwiseProduct(scale);
}

// Held: on a bound with the descent direction -g pointing out of the box.
std::vector<bool> held_on_bounds(const VectorXd& x,
                                 const VectorXd& residual,
                                 const MatrixXd& jacobian,
                                 const VectorXd& lower,
                                 const VectorXd& upper) {
  const VectorXd g = jacobian.transpose() * residual;
  std::vector<bool> held(static_cast<std::size_t>(x.size()), false);
  for (Index i = 0; i < x.size(); ++i) {
    held[i] = (near(x(i), lower(i)) && g(i) >= 0) || (near(x(i), upper(i)) && g(i) <= 0);
  }
  return held;
}

// The damping of the first damped step, against the scaled model's largest curvature, the
// factor between one damping and the next, and the least damping tried: the steps run from
// a short one along the scaled gradient to one that is the Gauss-Newton step to rounding.
constexpr double kFirstDamping = 1e2;
constexpr double kDampingFactor = 3.1622776601683795;  // the square root of 10
constexpr double kLeastDamping = 1e-16;

}  // namespace

std::vector<VectorXd> damped_points(const VectorXd& x,
                                    const VectorXd& residual,
                                    const MatrixXd& jacobian,
                                    const VectorXd& lower,
                                    const VectorXd& upper) {
  const std::vector<bool> held = held_on_bounds(x, residual, jacobian, lower, upper);
  std::vector<Index> free;
  for (Index i = 0; i < x.size(); ++i)
    if (!held[i]) free.push_back(i);
  if (free.empty() || residual.size() == 0) return {};
  const auto [a, scale] = scaled_free_columns(jacobian, free);
  // With a = U Σ Vᵀ, the damped step is z(λ) = -V diag(σ / (σ² + λ)) Uᵀ F.
  const Eigen::BDCSVD<MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const VectorXd sigma = svd.singularValues();
  if (sigma.size() == 0 || !(sigma(0) > 0)) return {};
  const VectorXd c = svd.matrixU().transpose() * residual;
  const double top = sigma(0) * sigma(0);
  std::vector<VectorXd> points;
  for (double damping = kFirstDamping * top; damping >= kLeastDamping * top;
       damping /= kDampingFactor) {
    const VectorXd weights =
        sigma.array() / (sigma.array().square() + damping) * c.head(sigma.size()).array();
    const VectorXd z = -(svd.matrixV() * weights).cwiseProduct(scale);
    VectorXd point = x;
    for (std::size_t k = 0; k < free.size(); ++k) {
      const Index i = free[k];
      point(i) = std::clamp(x(i) + z(static_cast<Index>(k)), lower(i), upper(i));
    }
    points.push_back(std::move(point));
  }
  return points;
}

double GaussNewtonCheck::relative_decrease() const {
  return sum_of_squares > 0 ? predicted_decrease / sum_of_squares : 0;
}

bool GaussNewtonCheck::predicted_negligible() const {
  return predicted_decrease <= kNegligibleDecrease * sum_of_squares ||
         predicted_decrease <= rounding;
}

bool GaussNewtonCheck::negligible() const {
  if (predicted_negligible()) return true;
  return !std::isnan(actual_decrease) &&
         (actual_decrease <= kNegligibleDecrease * sum_of_squares || actual_decrease <= rounding);
}

GaussNewtonCheck gauss_newton_check(const VectorXd& x,
                                    const VectorXd& residual,
                                    const MatrixXd& jacobian,
                                    const VectorXd& lower,
                                    const VectorXd& upper,
                                    double start_sum_of_squares) {
  const Index n = x.size();
  GaussNewtonCheck check;
  check.sum_of_squares = residual.squaredNorm();
  const VectorXd terms = jacobian.cwiseAbs() * x.cwiseAbs() + residual.cwiseAbs();
  check.rounding = (kRoundingFactor * kEps * terms).squaredNorm();
  if (std::isfinite(start_sum_of_squares)) {
    check.rounding = std::max(check.rounding, kEps * start_sum_of_squares);
  }

  std::vector<bool> held = held_on_bounds(x, residual, jacobian, lower, upper);
  // The active-set solve: from the feasible step s, towards the free step; a crossing stops
  // on the first bound met and holds that variable. Each round holds one more, so at most n.
  VectorXd s = VectorXd::Zero(n);
  for (Index round = 0; round <= n; ++round) {
    std::vector<Index> free;
    for (Index i = 0; i < n; ++i)
      if (!held[i]) free.push_back(i);
    if (free.empty()) break;
    VectorXd target = s;
    const VectorXd step = free_step(jacobian, residual + jacobian * s, free);
    for (std::size_t k = 0; k < free.size(); ++k) target(free[k]) += step(static_cast<Index>(k));
    // The largest fraction of the way to the target that stays in the box, and who stops it.
    double fraction = 1;
    Index blocking = -1;
    for (const Index i : free) {
      const double move = target(i) - s(i);
      const double room = move > 0 ? upper(i) - x(i) - s(i) : lower(i) - x(i) - s(i);
      if (move != 0 && std::isfinite(room) && room / move < fraction) {
        fraction = std::max(0.0, room / move);
        blocking = i;
      }
    }
    s += fraction * (target - s);
    if (blocking < 0) break;
    held[blocking] = true;
  }
  check.held = static_cast<int>(std::count(held.begin(), held.end(), true));
  check.predicted_decrease = check.sum_of_squares - (residual + jacobian * s).squaredNorm();
  check.step = s;
  return check;
}

}  // namespace cli
