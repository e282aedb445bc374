// checkbounds: brings the user's bounds to columns of exactly n values and reports lower
// bounds above their upper bounds. A missing bound is an infinite one; a bound that no point
// can meet (an upper bound of -Inf, a lower bound of +Inf) is an error.
#include "driver/checkbounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "host/session.hpp"
#include "host/text.hpp"

namespace driver {
namespace {

using frame::Array;
using host::Dense;
using host::Index;

constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr std::string_view kLowerSurplus =
    "Length of lower bounds is > length(x); ignoring extra bounds";
constexpr std::string_view kUpperSurplus =
    "Length of upper bounds is > length(x); ignoring extra bounds";

bool any_equal(const largescale::Bound& b, double value) {
  return b.given() && (b.values().array() == value).any();
}
bool any_nan(const largescale::Bound& b) { return b.given() && b.values().hasNaN(); }

// A fitted side as a bound: none when it was not given.
largescale::Bound side(const Dense& fitted, double infinity, Index n) {
  if (fitted.size() == 0) return largescale::Bound::none(infinity, n);
  return Eigen::Map<const largescale::Vec>(fitted.data(), fitted.size());
}

// The first n values of a bound (in column order), padded with `infinity` when it is short.
Dense fit(const Array& bound, Index n, double infinity) {
  const Dense given = bound.to_dense();
  if (given.size() == 0) return Dense();
  if (given.size() > n) host::warning(infinity < 0 ? kLowerSurplus : kUpperSurplus);
  const Index kept = std::min(given.size(), n);
  Dense column = Dense::Constant(n, 1, infinity);
  column.topRows(kept) = given.reshaped().head(kept);
  return column;
}

CheckedBounds check(largescale::Bound lb, largescale::Bound ub) {
  CheckedBounds b;
  // A side not given crosses nothing.
  if (lb.given() && ub.given()) b.crossed = (lb.values().array() > ub.values().array()).count();

  if (any_equal(ub, -kInf))
    host::raise("-Inf detected in upper bound: upper bounds must be > -Inf.");
  if (any_equal(lb, kInf)) host::raise("+Inf detected in lower bound: lower bounds must be < Inf.");
  // A NaN bound compares false with everything, so no test above or in the methods sees it.
  if (any_nan(lb)) host::raise("NaN detected in lower bound: bounds must be numbers or infinite.");
  if (any_nan(ub)) host::raise("NaN detected in upper bound: bounds must be numbers or infinite.");
  return b;
}

Array checkbounds_body(frame::Args& args) {
  const Array x = args[0].as_column();
  const Index n = static_cast<Index>(args[3].scalar());
  Dense lb = fit(args.get(1, Array()), n, -kInf);
  Dense ub = fit(args.get(2, Array()), n, kInf);
  const CheckedBounds bounds = check(side(lb, -kInf, n), side(ub, kInf, n));
  args.set_out(2, Array(bound_column(std::move(lb), n, -kInf)));
  args.set_out(3, Array(bound_column(std::move(ub), n, kInf)));
  args.set_out(4, Array(bounds.crossed > 0 ? infeasibility_message(bounds.crossed) : ""));
  return x;
}

}  // namespace

Dense bound_column(Dense bound, Index n, double infinity) {
  if (bound.size() > 0) return bound;
  return Dense::Constant(n, 1, infinity);
}

std::string infeasibility_message(Index crossed) {
  const std::string_view fmt = crossed == 1
                                   ? "\\nExiting due to infeasibility:  %i lower bound exceeds the"
                                     " corresponding upper bound.\\n"
                                   : "\\nExiting due to infeasibility:  %i lower bounds exceed the"
                                     " corresponding upper bounds.\\n";
  return host::format(fmt, Array(static_cast<double>(crossed)));
}

Dense fitted_bound(const Array& bound, Index n, double infinity) {
  // A direct call is noted as the row's body is when an exception leaves it.
  const frame::LeftByException activity(checkbounds_row);
  return fit(bound, n, infinity);
}

CheckedBounds checkbounds(largescale::Bound lb, largescale::Bound ub) {
  const frame::LeftByException activity(checkbounds_row);
  return check(lb, ub);
}

const frame::Row checkbounds_row{"numkit/private/checkbounds", 4, 4, 1, &checkbounds_body};

}  // namespace driver
