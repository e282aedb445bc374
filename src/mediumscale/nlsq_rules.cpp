#include "mediumscale/nlsq_rules.hpp"

#include <cmath>

#include "mediumscale/cubici1.hpp"
#include "mediumscale/cubici3.hpp"

namespace mediumscale {
namespace {

// Back-off after an uphill step, cap on the model's best value, the step beyond which an
// interpolated step is taken, the reduction factor and the minimum increase.
constexpr double kUphillBackoff = 0.9;
constexpr double kBestValueCap = 0.9;
constexpr double kLongStep = 0.9;
constexpr double kReduction = 8;
constexpr double kMinIncrease = 1e-4;
// A reduced step below this turns to the other side of the accepted point.
constexpr double kShortStep = 1e-8;
// Stopping test on the gradient: max |g| < kGradientFactor * (TolFun + TolX).
constexpr double kGradientFactor = 10;

constexpr Termination kTerminations[] = {
    {1, {"Optimization terminated successfully:", " Search direction less than tolX"}},
    {1,
     {"Optimization terminated successfully:",
      " Gradient in the search direction less than tolFun",
      " Gradient less than 10*(tolFun+tolX)"}},
    {0,
     {"maximum number of function evaluations has been exceeded", "Increase OPTIONS.maxFunEvals"}},
    {0, {"maximum number of iterations has been exceeded", "Increase OPTIONS.iterations"}},
    {0, {"Maximum number of function evaluations exceeded;", "   increase maxFunEvals."}},
    {-1, {"No improvement in search direction: Terminating"}},
};

// Case 2: the cubic through both ends places the next step. Still falling at the new point,
// the step grows (at least doubling when the cubic's minimiser lies behind); rising after a
// long step, it moves to the minimiser, at most 1; otherwise it stays.
StepRule decrease(const TwoPointCubic& c) {
  auto [alpha_new, f_best] = cubici3(c);
  if (f_best > c.f_new) f_best = kBestValueCap * c.f_new;
  if (c.slope_new < 0) {
    if (alpha_new < c.alpha) {
      return {StepCase::kDecrease, std::abs(2 * c.alpha + kMinIncrease), f_best, "incstepIF"};
    }
    return {StepCase::kDecrease, std::abs(alpha_new), f_best, "incstep"};
  }
  if (c.alpha > kLongStep) {
    return {StepCase::kDecrease, std::fmin(1, std::abs(alpha_new)), f_best, "int_step"};
  }
  return {StepCase::kDecrease, c.alpha, f_best, ""};
}

// Case 3: an eighth of the step; a step this short tries the other side of the accepted point.
StepRule reduce(const TwoPointCubic& c) {
  if (c.f_new == c.f_old) return {StepCase::kNoGain, c.alpha, 0, "Red_Step"};
  double alpha = c.alpha / kReduction;
  if (alpha < kShortStep) alpha = -alpha;
  return {StepCase::kReduce, alpha, 0, "Red_Step"};
}

}  // namespace

const Termination& termination(NlsqStop reason) { return kTerminations[static_cast<int>(reason)]; }

StepRule outer_step(const TwoPointCubic& c) {
  // Case 1: uphill and no better. A value equal to the accepted one counts here too: with the
  // slope falling at 0 and rising at alpha, the function dips below both ends in between (on
  // a quadratic the first trial, two model steps out, lands exactly on the mirror image of
  // the accepted point), and the cubic's minimiser lies inside the step. Left to the reduction
  // below, that equal value would end a sound run with exit flag -1.
  if (c.slope_new > 0 && c.f_new >= c.f_old) {
    return {StepCase::kUphill, kUphillBackoff * cubici1(c), 0, "inter"};
  }
  if (c.f_new < c.f_old) return decrease(c);
  return reduce(c);
}

double updated_lm_parameter(double mu, double f_pred, double f_best, double alpha) {
  return f_pred > f_best ? mu / (1 + alpha) : mu + (f_best - f_pred) / (alpha + kEps);
}

std::optional<NlsqStop> check_stopping(const StoppingInput& in) {
  if (in.largest_step < in.tol_x) return NlsqStop::kSmallStep;
  if (in.slope < in.tol_fun && in.largest_gradient < kGradientFactor * (in.tol_fun + in.tol_x)) {
    return NlsqStop::kSmallGradient;
  }
  if (in.evaluations > in.max_fun_evals) return NlsqStop::kFunEvals;
  if (in.iterations > in.max_iter) return NlsqStop::kIterations;
  return std::nullopt;
}

}  // namespace mediumscale
