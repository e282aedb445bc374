// cubici3: the same two-point cubic as cubici1, fitted through its coefficients,
//   m(t) = fOld + slopeOld*t + b*t^2/2 + a*t^3/3,
// so that the model's value at the minimiser comes out too. m'(t) = a*t^2 + b*t + slopeOld,
// and the minimiser is the root of m' where m'' = 2*a*t + b is positive.
#include "mediumscale/cubici3.hpp"

namespace mediumscale {
namespace {

struct Cubic {
  double a;
  double b;
};

// m(alpha) = fNew and m'(alpha) = slopeNew, solved for [a; b] with the host's left division.
Cubic fit_cubic(double f_new, const TwoPointCubic& c) {
  const double alpha = c.alpha;
  SmallDense system(2, 2);
  system << alpha * alpha * alpha / 3, alpha * alpha / 2, alpha * alpha, alpha;
  SmallDense rhs(2, 1);
  rhs << f_new - c.slope_old * alpha - c.f_old, c.slope_new - c.slope_old;
  SmallDense ab(2, 1);
  Eigen::PartialPivLU<SmallDense> lu(2);
  host::solve_square(system, rhs, ab, lu);
  return {ab(0), ab(1)};
}

double stationary_minimum(const Cubic& m, double slope_old) {
  // Case 1: no cubic term, m' is linear.
  if (m.a == 0) return -slope_old / m.b;
  // Case 2: take the root with positive curvature.
  const double beta = sqrt_real(m.b * m.b - 4 * m.a * slope_old);
  const double root = (-m.b + beta) / (2 * m.a);
  return 2 * m.a * root + m.b > 0 ? root : (-m.b - beta) / (2 * m.a);
}

}  // namespace

Cubici3Result cubici3(const TwoPointCubic& c) {
  const Cubic m = fit_cubic(cap_infinite(c.f_new), c);
  double t = stationary_minimum(m, c.slope_old);
  if (t < 0) t = -t;
  const double f_best = m.a * t * t * t / 3 + 0.5 * m.b * t * t + c.slope_old * t + c.f_old;
  return {t, f_best};
}

namespace {

// Inputs fNew, fOld, slopeNew, slopeOld, alpha; outputs the step length of the minimum and
// the model's value there.
Array cubici3_body(frame::Args& args) {
  const Cubici3Result r = cubici3(two_point_cubic(args.in));
  args.set_out(2, r.f_best);
  return r.alpha;
}

}  // namespace

const frame::Row cubici3_row{"cubici3", 5, 2, 1, &cubici3_body};

}  // namespace mediumscale
