// quad1d: how far one may move from s0 along reflDir before leaving the trust region of
// radius delta. The crossing solves a·t² + b·t + c = 0 with the cancellation-free form of the
// quadratic formula; signed zeros follow IEEE arithmetic (b = +0 gives r2 = c/(-0) = +Inf).
#include "largescale/quad1d.hpp"

#include <cmath>

#include "largescale/common.hpp"

namespace largescale {
namespace {

// The larger root of a·t² + b·t + c, capped at 1 (NaN roots are ignored by the max).
double crossing_fraction(double a, double b, double c) {
  const double numer = -(b + host::sign_of(b) * std::sqrt(b * b - 4 * a * c));
  double r1;
  if (a == 0 && (numer == 0 || std::isnan(numer))) {
    r1 = kNaN;
  } else if (a == 0) {
    r1 = kInf;
  } else {
    r1 = numer / (2 * a);
  }
  const double r2 = c / (a * r1);  // the product of the roots is c/a
  return nanmin(1.0, nanmax(r1, r2));
}

}  // namespace

double quad1d_fraction(const Eigen::Ref<const Vec>& dir,
                       const Eigen::Ref<const Vec>& s0,
                       double delta) {
  const double tau = crossing_fraction(dir.dot(dir), 2 * s0.dot(dir), s0.dot(s0) - delta * delta);
  if (!(tau > 0)) host::raise("square root error in function deljust");
  return tau;
}

Quad1dResult quad1d(const Vec& dir, const Vec& s0, double delta) {
  const double tau = quad1d_fraction(dir, s0, delta);
  return {tau * dir, tau};
}

namespace {

// quad1d(reflDir, s0, delta) -> reflStep, tau.
Array quad1d_body(frame::Args& args) {
  const Vec dir = vec(args[0]), s0 = vec(args[1]);
  const Quad1dResult r = quad1d(dir, s0, args[2].scalar());
  args.set_out(2, Array(r.tau));
  return column(r.step);
}

}  // namespace

const frame::Row quad1d_row{"numkit/private/quad1d", 3, 2, 1, &quad1d_body};

}  // namespace largescale
