// startx: a point strictly inside the bounds, chosen component by component from which
// bounds the component has. Upper bounds beyond kHugeBound count as absent, so a huge
// placeholder bound does not drag the start far out.
#include "driver/startx.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/session.hpp"

namespace driver {
namespace {

using frame::Array;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHugeBound = 1e12;

// Only an upper bound: start below it by half its size, or by half a unit near zero.
double inside_upper_bound(double u) { return u - 0.5 * std::max(std::abs(u), 1.0); }
// Only a lower bound: start above it likewise.
double inside_lower_bound(double l) { return l + 0.5 * std::max(std::abs(l), 1.0); }

double start_component(double l, double u) {
  if (u > kHugeBound) u = kInf;
  const bool upper_only = std::isfinite(u) && l == -kInf;
  const bool lower_only = u == kInf && std::isfinite(l);
  const bool both = std::isfinite(u) && std::isfinite(l);
  const bool neither = u == kInf && l == -kInf;
  if (upper_only) return inside_upper_bound(u);
  if (lower_only) return inside_lower_bound(l);
  if (both) return (u + l) / 2;
  if (neither) return 1;
  return 0;  // bounds that are not numbers
}

host::Dense start_point(const host::Dense& ub, const host::Dense& lb) {
  host::Dense x(ub.size(), 1);
  for (host::Index i = 0; i < ub.size(); ++i) x(i) = start_component(lb(i), ub(i));
  return x;
}

Array startx_body(frame::Args& args) {
  const host::Dense ub = args[0].to_dense().reshaped();
  const host::Dense lb = args[1].to_dense().reshaped();
  if (lb.size() != ub.size()) {
    host::raise_format("startx needs as many lower bounds as upper bounds; got %d and %d",
                       Array(static_cast<double>(lb.size())),
                       Array(static_cast<double>(ub.size())));
  }
  return Array(start_point(ub, lb));
}

}  // namespace

host::Dense startx(const host::Dense& ub, const host::Dense& lb) {
  const frame::LeftByException activity(startx_row);
  return start_point(ub, lb);
}

const frame::Row startx_row{"numkit/private/startx", 2, 1, 1, &startx_body};

}  // namespace driver
