// The check behind the tool's verdict: does the sum of squares at a final point still fall
// along the Gauss-Newton step?
//
// At x the linear model F + J s of the residual predicts the sum of squares ‖F + J s‖². The
// Gauss-Newton step minimises it within the box l - x <= s <= u - x: variables on a bound
// whose gradient points out of the box stay there, the others move, and a step that would
// cross a bound stops on it and continues with that variable held (an active-set solve of the
// bounded linear least-squares problem). At a minimum the step predicts no decrease beyond
// rounding; a run stopped short predicts the decrease still to be had (near a minimum, the
// actual one to first order). The rounding floor is that of the residual's terms: a residual
// computed from terms of size t carries errors of a few eps·t, so a predicted decrease below
// the sum of those errors' squares is noise; so is a decrease below eps times the sum of
// squares at the start.
//
// Far from a minimum of a problem with large residuals the linear model can be wrong (the
// curvature of the residuals themselves is left out): the step predicts a decrease that no
// point along it gives. So a predicted decrease that is not negligible is tried: the residual
// is evaluated along the step, and only a sum of squares that actually falls says the run
// stopped short. Along a curved valley the step is led by the Jacobian's smallest singular
// values and leaves the valley at once, however short it is made, while a damped step (the
// Levenberg-Marquardt path of the same model, from the scaled gradient's direction to the
// Gauss-Newton step) follows the valley's floor for a while: the damped steps are tried too,
// each clipped to the bounds.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <vector>

namespace cli {

// A decrease of the sum of squares at most this fraction of it is negligible: a point whose
// sum of squares no step lowers by more is a minimum to the digits a fit reports.
inline constexpr double kNegligibleDecrease = 1e-6;

struct GaussNewtonCheck {
  double sum_of_squares = 0;      // ‖F‖²
  double predicted_decrease = 0;  // ‖F‖² - ‖F + J s‖² at the bounded Gauss-Newton step s
  // The sum of squares' rounding floor at x, raised to eps times the start's sum of squares
  // when that is known: a fit that has removed all but that fraction has nothing left to
  // gain that its digits could show.
  double rounding = 0;
  int held = 0;          // variables held on a bound
  Eigen::VectorXd step;  // the bounded Gauss-Newton step s
  // The largest decrease found along the step and at the damped points when they were tried
  // (NaN when they were not), and whether the step itself gave it.
  double actual_decrease = std::nan("");
  bool found_along_step = false;

  // The predicted decrease relative to the sum of squares (0 when both are 0).
  double relative_decrease() const;
  // True when the predicted decrease is at most kNegligibleDecrease relative or below
  // rounding, and when the step was tried, the decrease found along it is negligible too.
  bool predicted_negligible() const;
  bool negligible() const;
};

// The trial points of the check, after the Gauss-Newton step's own: x + s(λ) for the damped
// steps s(λ) of the model in the Jacobian's column-scaled variables, from the largest damping
// down (short steps first), variables held on a bound kept there and each point clipped into
// the bounds.
std::vector<Eigen::VectorXd> damped_points(const Eigen::VectorXd& x,
                                           const Eigen::VectorXd& residual,
                                           const Eigen::MatrixXd& jacobian,
                                           const Eigen::VectorXd& lower,
                                           const Eigen::VectorXd& upper);

// Tries the step: the sums of squares at x + t·s for t = 1, 1/2, 1/4, ... (at most
// kStepTrials), then at the damped points, as `sum_at` gives them, set the actual decrease:
// the largest found. The step's trials stop at the first decrease that is not negligible; the
// damped points, tried only when the step gave none, are tried all.
inline constexpr int kStepTrials = 30;
template <typename SumAt>
void try_step(GaussNewtonCheck& check,
              const Eigen::VectorXd& x,
              const Eigen::VectorXd& residual,
              const Eigen::MatrixXd& jacobian,
              const Eigen::VectorXd& lower,
              const Eigen::VectorXd& upper,
              SumAt sum_at) {
  double best = check.sum_of_squares;
  const auto found = [&] {
    return check.sum_of_squares - best > kNegligibleDecrease * check.sum_of_squares;
  };
  const auto trial = [&](const Eigen::VectorXd& point) {
    const double sum = sum_at(point);
    if (std::isfinite(sum) && sum < best) best = sum;
  };
  double t = 1;
  for (int k = 0; k < kStepTrials && !found(); ++k, t /= 2) {
    trial(Eigen::VectorXd(x + t * check.step));
  }
  check.found_along_step = found();
  if (!found()) {
    for (const Eigen::VectorXd& point : damped_points(x, residual, jacobian, lower, upper)) {
      trial(point);
    }
  }
  check.actual_decrease = check.sum_of_squares - best;
}

// The check at x (n), residual F (m) and Jacobian J (m-by-n), within lower and upper bounds
// (n values each, infinite where there is none; x within them), for a run whose sum of
// squares at the start was `start_sum_of_squares` (NaN when unknown).
GaussNewtonCheck gauss_newton_check(const Eigen::VectorXd& x,
                                    const Eigen::VectorXd& residual,
                                    const Eigen::MatrixXd& jacobian,
                                    const Eigen::VectorXd& lower,
                                    const Eigen::VectorXd& upper,
                                    double start_sum_of_squares);

}  // namespace cli
