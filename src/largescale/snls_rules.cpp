// The convergence tests, limits and radius update of snls, and its termination table.
#include "largescale/snls_rules.hpp"

#include <algorithm>
#include <cmath>

namespace largescale {
namespace {

constexpr double kGoodRatio = 0.75, kPoorRatio = 0.25;
constexpr double kFullStep = 0.9;  // a step of 0.9·delta counts as reaching the boundary
constexpr double kGrowth = 2, kShrink = 4, kNonFiniteShrink = 20;

constexpr const char* kSuccess = "Optimization terminated successfully:";

// In the order of SnlsStop.
constexpr Termination kTerminations[] = {
    {1, 1, {kSuccess, " Relative function value changing by less than OPTIONS.TolFun"}},
    {2, 1, {kSuccess, " Norm of the current step is less than OPTIONS.TolX"}},
    {3,
     1,
     {kSuccess,
      " First-order optimality less than OPTIONS.TolFun, and no zero curvature detected"}},
    {3, 1, {kSuccess, " First-order optimality is zero"}},
    {4, 0, {"Maximum number of iterations exceeded;", "   increase options.MaxIter"}},
    {4, 0, {"Maximum number of function evaluations exceeded;", "   increase options.MaxFunEvals"}},
    {10, -1, {"Exiting per request.", nullptr}},
};

}  // namespace

const Termination& termination(SnlsStop reason) { return kTerminations[static_cast<int>(reason)]; }

std::optional<SnlsStop> check_convergence(const ConvergenceInput& in) {
  // In the first pass the ratio is 0 and the change infinite, so this test cannot hold.
  if (in.step_norm < kFullStep * in.delta && in.ratio > kPoorRatio &&
      in.change < in.tolfun * (1 + std::abs(in.sum_sq))) {
    return SnlsStop::kFunctionChange;
  }
  // A short step says the iterates have settled only when its trial point had a value; a
  // step shrunk by trial points without one says nothing of x.
  if (in.iteration > 1 && in.step_norm < in.tolx && in.trial_finite) return SnlsStop::kStepSize;
  if (in.optimality < in.tolfun && in.positive_curvature) return SnlsStop::kOptimality;
  // A stationary point in the scaled sense ends the run whatever the tolerances (TolFun 0, or
  // negative curvature there): there is no descent direction for a step to follow, and the run
  // would otherwise go on at the same point until a limit.
  if (in.optimality == 0) return SnlsStop::kZeroOptimality;
  if (in.iteration > in.maxiter) return SnlsStop::kIterations;
  return std::nullopt;
}

LimitsExceeded check_limits(int iteration, double maxiter, int evaluations, double maxfunevals) {
  return {.iterations = iteration > maxiter, .evaluations = evaluations > maxfunevals};
}

double updated_radius(const RadiusInput& in) {
  double delta = in.delta;
  if (in.ratio >= kGoodRatio && in.step_norm >= kFullStep * delta) {
    delta = std::min(in.radius_cap, kGrowth * delta);
  } else if (in.ratio <= kPoorRatio) {
    delta = std::min(in.step_norm / kShrink, delta / kShrink);
  }
  // A trial residual that overflowed, or is NaN where the function is undefined: the point is
  // rejected, and a radius left as it was would propose the same point again.
  if (!std::isfinite(in.trial_sum_sq)) {
    delta = std::min(in.step_norm / kNonFiniteShrink, delta / kNonFiniteShrink);
  }
  return delta;
}

}  // namespace largescale
