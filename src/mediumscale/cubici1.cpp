// cubici1: the minimiser of the cubic that matches a function's values and slopes at both
// ends of a step, in closed form. With t = 0 the step's start (value fOld, slope slopeOld) and
// t = alpha its end (value fNew, slope slopeNew), the cubic's stationary points solve a
// quadratic whose discriminant is z^2 - slopeOld*slopeNew; the minimiser is the root with the
// positive second derivative.
#include "mediumscale/cubici1.hpp"

namespace mediumscale {

double cubici1(const TwoPointCubic& c) {
  const double f_new = cap_infinite(c.f_new);
  const double z = 3 * (c.f_old - f_new) / c.alpha + c.slope_old + c.slope_new;
  const double w = sqrt_real(z * z - c.slope_old * c.slope_new);
  return c.alpha * ((z + w - c.slope_old) / (c.slope_new - c.slope_old + 2 * w));
}

namespace {

// Inputs fNew, fOld, slopeNew, slopeOld, alpha; output the step length of the minimum.
Array cubici1_body(frame::Args& args) { return cubici1(two_point_cubic(args.in)); }

}  // namespace

const frame::Row cubici1_row{"cubici1", 5, 1, 1, &cubici1_body};

}  // namespace mediumscale
