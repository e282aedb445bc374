// perturb: keeps trial points strictly interior. A point within `margin` of a bound is moved
// away from it by that margin (and a companion vector by margin times its factors).
#include "largescale/perturb.hpp"

#include <cmath>

#include "largescale/common.hpp"

namespace largescale {
namespace {

constexpr double kDefaultMargin = 100 * kEps;

// Shifts the entries of `z` near a bound: down by step_i near the upper bound, then up by
// step_i near the lower bound (the two sets are taken before either shift).
void move_inside(Vec& z,
                 const std::vector<Index>& near_upper,
                 const std::vector<Index>& near_lower,
                 const Vec& step) {
  for (Index i : near_upper) z(i) -= step(i);
  for (Index i : near_lower) z(i) += step(i);
}

// perturb(x, l, u, margin, y, sigma) -> moved, x, y.
Array perturb_body(frame::Args& args) {
  Vec x = vec(args[0]);
  const Vec l = vec(args[1]), u = vec(args[2]);
  const double margin = args.nin < 4 ? kDefaultMargin : args[3].scalar();
  const Index n = x.size();
  check_length("perturb", "l", l.size(), n);
  check_length("perturb", "u", u.size(), n);
  const bool near_any =
      n > 0 && ((u - x).cwiseAbs().minCoeff() < margin || (x - l).cwiseAbs().minCoeff() < margin);
  Array y_out = args.get(4, Array());
  if (!near_any) {
    args.set_out(2, args[0]);
    args.set_out(3, y_out);
    return Array(0.0);
  }
  std::vector<Index> near_upper, near_lower;
  for (Index i = 0; i < n; ++i) {
    if (u(i) - x(i) < margin) near_upper.push_back(i);
    if (x(i) - l(i) < margin) near_lower.push_back(i);
  }
  move_inside(x, near_upper, near_lower, Vec::Constant(n, margin));
  if (args.nin > 4) {
    Vec y = vec(args[4]);
    const Vec sigma = vec(args.get(5, Array()));
    check_length("perturb", "y", y.size(), n);
    check_length("perturb", "sigma", sigma.size(), n);
    move_inside(y, near_upper, near_lower, margin * sigma);
    y_out = shaped(y, args[4].rows(), args[4].cols());
  }
  args.set_out(2, shaped(x, args[0].rows(), args[0].cols()));
  args.set_out(3, y_out);
  return Array(1.0);
}

}  // namespace

const frame::Row perturb_row{"numkit/private/perturb", 6, 3, 1, &perturb_body};

}  // namespace largescale
