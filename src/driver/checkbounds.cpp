// checkbounds: brings the user's bounds to columns of exactly n values and reports lower
// bounds above their upper bounds. A missing bound is an infinite one; a bound that no point
// can meet (an upper bound of -Inf, a lower bound of +Inf) is an error.
#include "driver/checkbounds.hpp"

#include <limits>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace driver {
namespace {

using frame::Array;
using host::Index;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The bound values as a dense column.
Array dense_column(const Array& bound) { return Array(bound.to_dense()).as_column(); }

// The first n values of a bound column, padded with `missing` (an infinity) when it is short;
// surplus values are dropped with `surplus_warning`.
Array fit_to_length(const Array& bound, Index n, double missing, std::string_view surplus_warning) {
  const Index given = bound.numel();
  if (given > n) {
    host::warning(surplus_warning);
    return bound.index(host::range(1, static_cast<double>(n)).as_column());
  }
  Array padding(host::Dense::Constant(n - given, 1, missing));
  return host::vertcat({bound, padding});
}

std::string infeasibility_message(Index count) {
  const std::string_view fmt = count == 1
                                   ? "\\nExiting due to infeasibility:  %i lower bound exceeds the"
                                     " corresponding upper bound.\\n"
                                   : "\\nExiting due to infeasibility:  %i lower bounds exceed the"
                                     " corresponding upper bounds.\\n";
  return host::format(fmt, Array(static_cast<double>(count)));
}

bool any_equal(const Array& v, double value) { return host::nnz(host::eq(v, Array(value))) > 0; }
bool any_nan(const Array& v) { return host::nnz(host::isnan(v)) > 0; }

Array checkbounds_body(frame::Args& args) {
  const Array x = args[0].as_column();
  const Index n = static_cast<Index>(args[3].scalar());
  const Array lb = fit_to_length(dense_column(args.get(1, Array())),
                                 n,
                                 -kInf,
                                 "Length of lower bounds is > length(x); ignoring extra bounds");
  const Array ub = fit_to_length(dense_column(args.get(2, Array())),
                                 n,
                                 kInf,
                                 "Length of upper bounds is > length(x); ignoring extra bounds");

  const Index crossed = host::nnz(host::gt(lb, ub));
  const Array msg = crossed > 0 ? Array(infeasibility_message(crossed)) : Array("");

  if (any_equal(ub, -kInf))
    host::raise("-Inf detected in upper bound: upper bounds must be > -Inf.");
  if (any_equal(lb, kInf)) host::raise("+Inf detected in lower bound: lower bounds must be < Inf.");
  // A NaN bound compares false with everything, so no test above or in the methods sees it.
  if (any_nan(lb)) host::raise("NaN detected in lower bound: bounds must be numbers or infinite.");
  if (any_nan(ub)) host::raise("NaN detected in upper bound: bounds must be numbers or infinite.");

  args.set_out(2, lb);
  args.set_out(3, ub);
  args.set_out(4, msg);
  return x;
}

}  // namespace

const frame::Row checkbounds_row{"numkit/private/checkbounds", 4, 4, 1, &checkbounds_body};

}  // namespace driver
