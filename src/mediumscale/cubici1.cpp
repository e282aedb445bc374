// cubici1: the minimiser of the cubic that matches a function's values and slopes at both
// ends of a step, in closed form. With t = 0 the step's start (value fOld, slope slopeOld) and
// t = alpha its end (value fNew, slope slopeNew), the cubic's stationary points solve a
// quadratic whose discriminant is z^2 - slopeOld*slopeNew; the minimiser is the root with the
// positive second derivative.
#include "mediumscale/cubici1.hpp"

#include "mediumscale/common.hpp"

namespace mediumscale {
namespace {

// Inputs fNew, fOld, slopeNew, slopeOld, alpha; output the step length of the minimum. A zero
// denominator gives an infinite or NaN value for the caller to judge.
Array cubici1_body(frame::Args& args) {
  const double f_new = cap_infinite(args[0].scalar());
  const double f_old = args[1].scalar();
  const double slope_new = args[2].scalar();
  const double slope_old = args[3].scalar();
  const double alpha = args[4].scalar();

  const double z = 3 * (f_old - f_new) / alpha + slope_old + slope_new;
  const double w = sqrt_real(z * z - slope_old * slope_new);
  return alpha * ((z + w - slope_old) / (slope_new - slope_old + 2 * w));
}

}  // namespace

const frame::Row cubici1_row{"cubici1", 5, 1, 1, &cubici1_body};

}  // namespace mediumscale
