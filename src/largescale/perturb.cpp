// perturb: keeps trial points strictly interior. A point within `margin` of a bound is moved
// away from it by that margin (and a companion vector by margin times its factors).
#include "largescale/perturb.hpp"

#include <cmath>

#include "largescale/common.hpp"

namespace largescale {

// A side not given is never near.
bool near(const Bound& bound, const Eigen::Ref<const Vec>& x, double margin) {
  return bound.given() && (bound.values() - x).cwiseAbs().minCoeff() < margin;
}

bool near_a_bound(const PerturbInput& in, const Eigen::Ref<const Vec>& x) {
  return x.size() > 0 && (near(in.u, x, in.margin) || near(in.l, x, in.margin));
}

bool perturb(const PerturbInput& in, Eigen::Ref<Vec> x, Vec* y, const Vec* sigma) {
  const Index n = x.size();
  const double margin = in.margin;
  if (!near_a_bound(in, x)) return false;
  if (y != nullptr) {
    check_length("perturb", "y", y->size(), n);
    check_length("perturb", "sigma", sigma->size(), n);
  }
  // Each component is moved by where it was: down from a near upper bound, then up from a
  // near lower one.
  for (Index i = 0; i < n; ++i) {
    const bool near_upper = in.u(i) - x(i) < margin, near_lower = x(i) - in.l(i) < margin;
    if (near_upper) x(i) -= margin;
    if (near_lower) x(i) += margin;
    if (y == nullptr) continue;
    if (near_upper) (*y)(i) -= margin * (*sigma)(i);
    if (near_lower) (*y)(i) += margin * (*sigma)(i);
  }
  return true;
}

namespace {

// perturb(x, l, u, margin, y, sigma) -> moved, x, y.
Array perturb_body(frame::Args& args) {
  Vec x = vec(args[0]);
  const Vec l = vec(args[1]), u = vec(args[2]);
  const double margin = args.nin < 4 ? kDefaultMargin : args[3].scalar();
  const Index n = x.size();
  check_length("perturb", "l", l.size(), n);
  check_length("perturb", "u", u.size(), n);
  const PerturbInput in{.l = l, .u = u, .margin = margin};
  if (!near_a_bound(in, x)) {
    args.set_out(2, args[0]);
    args.set_out(3, args.get(4, Array()));
    return Array(0.0);
  }
  Array y_out = args.get(4, Array());
  if (args.nin > 4) {
    Vec y = vec(args[4]);
    const Vec sigma = vec(args.get(5, Array()));
    perturb(in, x, &y, &sigma);
    y_out = shaped(y, args[4].rows(), args[4].cols());
  } else {
    perturb(in, x);
  }
  args.set_out(2, shaped(x, args[0].rows(), args[0].cols()));
  args.set_out(3, y_out);
  return Array(1.0);
}

}  // namespace

const frame::Row perturb_row{"numkit/private/perturb", 6, 3, 1, &perturb_body};

}  // namespace largescale
