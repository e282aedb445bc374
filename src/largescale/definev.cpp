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

void definev(const DefinevInput& in, Vec& v, Vec& dv) {
  const Index n = in.x.size();
  check_length("definev", "g", in.g.size(), n);
  check_length("definev", "l", in.l.size(), n);
  check_length("definev", "u", in.u.size(), n);
  v.resize(n);  // every entry is set below
  dv.resize(n);
  for (Index i = 0; i < n; ++i) {
    const Scaling s = scale_component(in.g(i), in.x(i), in.l(i), in.u(i));
    v(i) = s.v;
    dv(i) = s.dv;
  }
}

namespace {

// definev(g, x, l, u) -> v, dv.
Array definev_body(frame::Args& args) {
  const ColumnView g(args[0]), x(args[1]), l(args[2]), u(args[3]);
  Vec v, dv;
  definev({.g = g, .x = x, .l = l, .u = u}, v, dv);
  args.set_out(2, column(dv));
  return column(v);
}

}  // namespace

const frame::Row definev_row{"numkit/private/definev", 4, 2, 1, &definev_body};

}  // namespace largescale
