// cubici2: the minimiser of the cubic m(t) = a*t^3/3 + b*t^2/2 + g0*t + d that has slope g0
// at t = 0 and passes through three (step, value) pairs. When the cubic gives no usable
// minimiser (negative, NaN or infinite), the parabola through the three points decides, and
// failing that, half the middle step. Callers rely on getting a number back.
#include "mediumscale/cubici2.hpp"

#include <cmath>

#include "mediumscale/quadi.hpp"

namespace mediumscale {
namespace {

struct Cubic {
  double a;
  double b;
};

// Rows [x^3/3, x^2/2, 1] against f - g0*x, solved for [a; b; d].
Cubic fit_cubic(double g0, const Three& f, const Three& x) {
  SmallDense system(3, 3);
  SmallDense rhs(3, 1);
  for (Index i = 0; i < 3; ++i) {
    const double t = x[i];
    system.row(i) << t * t * t / 3, t * t / 2, 1;
    rhs(i) = f[i] - g0 * t;
  }
  SmallDense abd(3, 1);
  Eigen::PartialPivLU<SmallDense> lu(3);
  host::solve_square(system, rhs, abd, lu);
  return {abd(0), abd(1)};
}

// The stationary point with positive curvature; a negative radicand makes both candidates
// -b/(2a). There is no special case for a = 0.
double stationary_minimum(const Cubic& m, double g0) {
  const double root = sqrt_real(m.b * m.b - 4 * m.a * g0);
  const double t1 = (-m.b + root) / (2 * m.a);
  return 2 * m.a * t1 + m.b > 0 ? t1 : (-m.b - root) / (2 * m.a);
}

}  // namespace

double cubici2(double g0, const Three& f, const Three& x) {
  double t = stationary_minimum(fit_cubic(g0, f, x), g0);
  if (t < 0 || !std::isfinite(t)) t = std::abs(quadi(x, f));
  if (std::isnan(t)) t = x[1] / 2;
  return t;
}

namespace {

// Inputs g0 (slope at 0), f (three values), x (their steps); output the step of the minimum.
Array cubici2_body(frame::Args& args) {
  return cubici2(
      args[0].scalar(), three_values(args[1], "cubici2's f"), three_values(args[2], "cubici2's x"));
}

}  // namespace

const frame::Row cubici2_row{"cubici2", 3, 1, 1, &cubici2_body};

}  // namespace mediumscale
