// The rules of an nlsq pass that are pure functions of numbers: the outer step-length rule of
// a later pass, the Levenberg-Marquardt parameter update, the stopping tests, and the
// termination reasons with their exit flags and messages as one table.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "mediumscale/common.hpp"

namespace mediumscale {

// Why a run ends.
enum class NlsqStop {
  kSmallStep,         // the search direction is shorter than TolX
  kSmallGradient,     // the gradient is small along the direction and in every component
  kFunEvals,          // more than MaxFunEvals evaluations at the stopping tests
  kIterations,        // more than MaxIter passes
  kFunEvalsInSearch,  // more than MaxFunEvals evaluations after the inner line search
  kNoGain,            // a trial point with exactly the accepted sum of squares
};

// What a reason means: the exit flag and the lines shown when the display level is above 0
// (unused lines are null).
struct Termination {
  double exit_flag;
  std::array<const char*, 3> lines;
};
const Termination& termination(NlsqStop reason);

// How the outer rule of a later pass goes on from the values and slopes at the accepted point
// (old, step 0) and at the current point (new, step alpha).
enum class StepCase {
  kUphill,    // rising and no better: back off to the two-point cubic's minimiser
  kDecrease,  // better: accept the point, then choose the next direction
  kReduce,    // worse (or no value) and not rising: shorten the step
  kNoGain,    // exactly as good and not rising: the run ends
};
struct StepRule {
  StepCase kind;
  double alpha;            // the next step length (a decrease may still replace it)
  double f_best;           // kDecrease: the value the cubic says is reachable, below f_new
  std::string_view label;  // the step code to show; empty keeps the current one
};
StepRule outer_step(const TwoPointCubic& c);

// The Levenberg-Marquardt parameter after a decrease: smaller when the cubic says more is
// reachable than the linear model promised (f_pred > f_best), larger by the shortfall otherwise.
double updated_lm_parameter(double mu, double f_pred, double f_best, double alpha);

// The values the stopping tests compare, after the direction of a pass is chosen: max |d|,
// max |g| (NaN elements skipped), g'd, the counts and the settings.
struct StoppingInput {
  double largest_step;
  double largest_gradient;
  double slope;
  int evaluations;
  int iterations;
  double tol_x, tol_fun, max_fun_evals, max_iter;
};

// The first test that holds, in the order step, gradient, evaluations, iterations; none while
// the run goes on.
std::optional<NlsqStop> check_stopping(const StoppingInput& in);

}  // namespace mediumscale
