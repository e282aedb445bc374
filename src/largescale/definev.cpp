// definev: the affine scaling vector of the trust-region reflective method. For a point
// inside the box, |v_i| is the distance to the bound that the negative gradient points
// towards (1 when that bound is absent); dv_i is its derivative with respect to x_i.
#include "largescale/definev.hpp"

#include <cmath>

#include "largescale/common.hpp"

namespace largescale {
namespace {

struct Scaling {
  double v = 0;
  double dv = 0;
};

// The scaling of one component; a NaN gradient fits no case and keeps zeros.
Scaling scale_component(double g, double x, double l, double u) {
  if (g < 0 && u < kInf) return {x - u, 1};    // Case 1: descent towards a finite upper bound
  if (g >= 0 && l > -kInf) return {x - l, 1};  // Case 2: descent towards a finite lower bound
  if (g < 0) return {-1, 0};                   // Case 3: no upper bound ahead
  if (g >= 0) return {1, 0};                   // Case 4: no lower bound ahead
  return {};
}

}  // namespace

AffineScaling definev(const Eigen::Ref<const Vec>& g,
                      const Eigen::Ref<const Vec>& x,
                      const Eigen::Ref<const Vec>& l,
                      const Eigen::Ref<const Vec>& u) {
  const Index n = x.size();
  check_length("definev", "g", g.size(), n);
  check_length("definev", "l", l.size(), n);
  check_length("definev", "u", u.size(), n);
  AffineScaling a{Vec(n), Vec(n)};  // every entry is set below
  for (Index i = 0; i < n; ++i) {
    const Scaling s = scale_component(g(i), x(i), l(i), u(i));
    a.v(i) = s.v;
    a.dv(i) = s.dv;
  }
  return a;
}

namespace {

// definev(g, x, l, u) -> v, dv.
Array definev_body(frame::Args& args) {
  AffineScaling a =
      definev(ColumnView(args[0]), ColumnView(args[1]), ColumnView(args[2]), ColumnView(args[3]));
  args.set_out(2, column(a.dv));
  return column(a.v);
}

}  // namespace

const frame::Row definev_row{"numkit/private/definev", 4, 2, 1, &definev_body};

}  // namespace largescale
