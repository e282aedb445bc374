// Robust losses: the cost 0.5·s²·Σ ρ((f_i/s)²) of a residual f with scale s = f_scale, for
//
//   linear   ρ(z) = z                     (the sum of squares)
//   soft_l1  ρ(z) = 2·(sqrt(1 + z) - 1)
//   huber    ρ(z) = z for z <= 1, 2·sqrt(z) - 1 beyond
//   cauchy   ρ(z) = ln(1 + z)
//   arctan   ρ(z) = arctan(z)
//
// as SciPy's least_squares defines them. Each ρ is increasing with ρ(0) = 0 and ρ'(0) = 1, so a
// method that minimises a sum of squares minimises the robust cost when it is shown the
// residual in square-root form
//
//   F̃_i = s·sign(f_i)·sqrt(ρ(z_i)),   z_i = (f_i/s)²,   Σ F̃_i² = 2·cost exactly,
//
// and the Jacobian J̃ = diag(w)·J with w_i = dF̃_i/df_i = ρ'(z_i)·sqrt(z_i/ρ(z_i)) (1 at f_i = 0).
// J̃'F̃ = J'·(ρ'(z)∘f) is the gradient of the cost, J̃'J̃ a positive semi-definite Gauss-Newton
// model of its Hessian, and J̃ has the sparsity pattern of J; bounds are untouched.
//
// This header includes only standard and Eigen headers.
#pragma once

#include <Eigen/Dense>
#include <string>
#include <string_view>

#include "resmin/export.hpp"

namespace resmin {

enum class LossKind { kLinear, kSoftL1, kHuber, kCauchy, kArctan };

// A loss and its scale (f_scale > 0: residuals below it count as inliers).
struct Loss {
  LossKind kind = LossKind::kLinear;
  double f_scale = 1.0;

  bool is_linear() const { return kind == LossKind::kLinear; }
};

// The loss of a name ("linear", "soft_l1", "huber", "cauchy", "arctan"). Throws resmin::Error
// (see resmin.hpp) for another name or an f_scale that is not a positive finite number.
RESMIN_API Loss loss_named(std::string_view name, double f_scale = 1.0);
RESMIN_API std::string loss_name(LossKind kind);

// The robust cost 0.5·s²·Σ ρ((f_i/s)²) of the residual f.
RESMIN_API double robust_cost(const Loss& loss, const Eigen::VectorXd& f);

// The residual in square-root form, F̃ (whose sum of squares is 2·cost), and the weights w that
// turn J into J̃ = diag(w)·J. A residual that is not finite is passed on as it is (weight NaN),
// so that a method rejects the point as it would without a loss.
RESMIN_API void robust_residual(const Loss& loss,
                                const Eigen::VectorXd& f,
                                Eigen::VectorXd& f_tilde,
                                Eigen::VectorXd& weights);

}  // namespace resmin
