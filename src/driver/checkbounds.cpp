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

// The first n values of a bound (in column order), padded with `missing` (an infinity) when it
// is short; surplus values are dropped with `surplus_warning`. A bound not given stays empty.
Dense fit_to_length(const Array& bound, Index n, double missing, std::string_view surplus_warning) {
  const Dense given = bound.to_dense();
  if (given.size() == 0) return Dense();
  if (given.size() > n) host::warning(surplus_warning);
  const Index kept = std::min(given.size(), n);
  Dense column = Dense::Constant(n, 1, missing);
  column.topRows(kept) = given.reshaped().head(kept);
  return column;
}

bool any_equal(const Dense& v, double value) { return (v.array() == value).any(); }
bool any_nan(const Dense& v) { return v.array().isNaN().any(); }

CheckedBounds bounds_of(const Array& lb, const Array& ub, Index n) {
  CheckedBounds b;
  b.lb =
      fit_to_length(lb, n, -kInf, "Length of lower bounds is > length(x); ignoring extra bounds");
  b.ub = fit_to_length(ub, n, kInf, "Length of upper bounds is > length(x); ignoring extra bounds");
  // A side not given crosses nothing.
  if (b.lb.size() > 0 && b.ub.size() > 0) b.crossed = (b.lb.array() > b.ub.array()).count();

  if (any_equal(b.ub, -kInf))
    host::raise("-Inf detected in upper bound: upper bounds must be > -Inf.");
  if (any_equal(b.lb, kInf))
    host::raise("+Inf detected in lower bound: lower bounds must be < Inf.");
  // A NaN bound compares false with everything, so no test above or in the methods sees it.
  if (any_nan(b.lb))
    host::raise("NaN detected in lower bound: bounds must be numbers or infinite.");
  if (any_nan(b.ub))
    host::raise("NaN detected in upper bound: bounds must be numbers or infinite.");
  return b;
}

Array checkbounds_body(frame::Args& args) {
  const Array x = args[0].as_column();
  const Index n = static_cast<Index>(args[3].scalar());
  CheckedBounds bounds = bounds_of(args.get(1, Array()), args.get(2, Array()), n);
  args.set_out(2, Array(bound_column(std::move(bounds.lb), n, -kInf)));
  args.set_out(3, Array(bound_column(std::move(bounds.ub), n, kInf)));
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

CheckedBounds checkbounds(const Array& lb, const Array& ub, Index n) {
  // A direct call is noted as the row's body is when an exception leaves it.
  const frame::LeftByException activity(checkbounds_row);
  return bounds_of(lb, ub, n);
}

const frame::Row checkbounds_row{"numkit/private/checkbounds", 4, 4, 1, &checkbounds_body};

}  // namespace driver
