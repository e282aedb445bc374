// cubici2: the minimiser of the cubic m(t) = a*t^3/3 + b*t^2/2 + g0*t + d that has slope g0
// at t = 0 and passes through three (step, value) pairs. When the cubic gives no usable
// minimiser (negative, NaN or infinite), the parabola through the three points decides, and
// failing that, half the middle step. Callers rely on getting a number back.
#include "mediumscale/cubici2.hpp"

#include <cmath>

#include "host/maths.hpp"
#include "mediumscale/common.hpp"
#include "mediumscale/quadi.hpp"

namespace mediumscale {
namespace {

struct Cubic {
  double a;
  double b;
};

// Rows [x^3/3, x^2/2, 1] against f - g0*x, solved for [a; b; d].
Cubic fit_cubic(double g0, const Array& f, const Array& x) {
  host::Dense system(3, 3);
  for (host::Index i = 0; i < 3; ++i) {
    const double t = x.at(i + 1);
    system.row(i) << t * t * t / 3, t * t / 2, 1;
  }
  const Array abd = host::mldivide(Array(system), f - g0 * x);
  return {abd.at(1), abd.at(2)};
}

// The stationary point with positive curvature; a negative radicand makes both candidates
// -b/(2a). There is no special case for a = 0.
double stationary_minimum(const Cubic& m, double g0) {
  const double root = sqrt_real(m.b * m.b - 4 * m.a * g0);
  const double t1 = (-m.b + root) / (2 * m.a);
  return 2 * m.a * t1 + m.b > 0 ? t1 : (-m.b - root) / (2 * m.a);
}

// Inputs g0 (slope at 0), f (three values), x (their steps); output the step of the minimum.
Array cubici2_body(frame::Args& args) {
  const double g0 = args[0].scalar();
  const Array f = args[1].as_column();
  const Array x = args[2].as_column();

  double t = stationary_minimum(fit_cubic(g0, f, x), g0);
  if (t < 0 || !std::isfinite(t)) t = std::abs(frame::call(quadi_row, {}, {x, f}).scalar());
  if (std::isnan(t)) t = x.at(2) / 2;
  return t;
}

}  // namespace

const frame::Row cubici2_row{"cubici2", 3, 1, 1, &cubici2_body};

}  // namespace mediumscale
