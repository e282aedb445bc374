// cubici3: the same two-point cubic as cubici1, fitted through its coefficients,
//   m(t) = fOld + slopeOld*t + b*t^2/2 + a*t^3/3,
// so that the model's value at the minimiser comes out too. m'(t) = a*t^2 + b*t + slopeOld,
// and the minimiser is the root of m' where m'' = 2*a*t + b is positive.
#include "mediumscale/cubici3.hpp"

#include "host/maths.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {
namespace {

struct Cubic {
  double a;
  double b;
};

// m(alpha) = fNew and m'(alpha) = slopeNew, solved for [a; b] with the host's left division.
Cubic fit_cubic(double f_new, double f_old, double slope_new, double slope_old, double alpha) {
  host::Dense system(2, 2);
  system << alpha * alpha * alpha / 3, alpha * alpha / 2, alpha * alpha, alpha;
  const Array rhs = Array::column({f_new - slope_old * alpha - f_old, slope_new - slope_old});
  const Array ab = host::mldivide(Array(system), rhs);
  return {ab.at(1), ab.at(2)};
}

double stationary_minimum(const Cubic& m, double slope_old) {
  // Case 1: no cubic term, m' is linear.
  if (m.a == 0) return -slope_old / m.b;
  // Case 2: take the root with positive curvature.
  const double beta = sqrt_real(m.b * m.b - 4 * m.a * slope_old);
  const double root = (-m.b + beta) / (2 * m.a);
  return 2 * m.a * root + m.b > 0 ? root : (-m.b - beta) / (2 * m.a);
}

// Inputs fNew, fOld, slopeNew, slopeOld, alpha; outputs the step length of the minimum (made
// non-negative) and the model's value there.
Array cubici3_body(frame::Args& args) {
  const double f_new = cap_infinite(args[0].scalar());
  const double f_old = args[1].scalar();
  const double slope_new = args[2].scalar();
  const double slope_old = args[3].scalar();
  const double alpha = args[4].scalar();

  const Cubic m = fit_cubic(f_new, f_old, slope_new, slope_old, alpha);
  double t = stationary_minimum(m, slope_old);
  if (t < 0) t = -t;
  const double f_best = m.a * t * t * t / 3 + 0.5 * m.b * t * t + slope_old * t + f_old;
  args.set_out(2, f_best);
  return t;
}

}  // namespace

const frame::Row cubici3_row{"cubici3", 5, 2, 1, &cubici3_body};

}  // namespace mediumscale
