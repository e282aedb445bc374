// The rules of an snls pass that are pure functions of numbers: the convergence tests, the
// limits, the trust-radius update, and the termination reasons with their exit flags and
// messages as one table.
#pragma once

#include <array>
#include <optional>

namespace largescale {

// Why a run ends.
enum class SnlsStop {
  kFunctionChange,  // the sum of squares changes by less than TolFun
  kStepSize,        // the step is shorter than TolX
  kOptimality,      // first-order optimality below TolFun, curvature positive
  kZeroOptimality,  // first-order optimality exactly zero
  kIterations,      // more than MaxIter iterations
  kFunctionEvals,   // more than MaxFunEvals evaluations
  kStopRequest,     // the stop button of the progress window
};

// What a reason means: the internal exit code, the exit flag and the lines shown when the
// display level is above 0 (an unused line is null).
struct Termination {
  int code;
  double exit_flag;
  std::array<const char*, 2> lines;
};
const Termination& termination(SnlsStop reason);

// The values the convergence tests compare, at the top of a pass: the iteration number, the
// scaled length, ratio and curvature of the previous step, the radius, the change of the sum
// of squares since the previous pass, the first-order optimality, and the tolerances.
struct ConvergenceInput {
  int iteration;
  double step_norm, delta, ratio;
  bool positive_curvature;
  bool trial_finite;  // the previous step's trial point had a finite value
  double change, sum_sq, optimality;
  double tolx, tolfun, maxiter;
};

// The first test that holds, in the order function change, step size, optimality, zero
// optimality, iteration limit; none while the run goes on.
std::optional<SnlsStop> check_convergence(const ConvergenceInput& in);

// The limits tested after the step of a pass; both may be exceeded at once.
struct LimitsExceeded {
  bool iterations, evaluations;
};
LimitsExceeded check_limits(int iteration, double maxiter, int evaluations, double maxfunevals);

// The values the radius update reads after a step.
struct RadiusInput {
  double ratio;         // actual over predicted reduction
  double step_norm;     // scaled length of the step
  double delta;         // the radius the step was taken in
  double radius_cap;    // the largest radius allowed
  double trial_sum_sq;  // the sum of squares at the trial point
};

// The next radius: doubled (up to the cap) after a good step that reached the boundary,
// quartered below the step after a poor one, and cut to a twentieth of the step when the
// trial value was not finite.
double updated_radius(const RadiusInput& in);

}  // namespace largescale
