// checkbounds: the user's bounds as columns of n values, and the infeasibility message.
#pragma once

#include <string>

#include "frame/function.hpp"

namespace driver {

// The bounds as columns of n values (empty for a side not given), and how many lower bounds lie
// above their upper bounds.
struct CheckedBounds {
  host::Dense lb;
  host::Dense ub;
  host::Index crossed = 0;
};

// The user's bounds `lb` and `ub` (any numeric shape, empty for none) as columns of n values,
// padded with -Inf and +Inf; surplus values are dropped with a warning. A side given as an
// empty value stays empty: it bounds nothing, without n infinities. Raises for an upper bound
// of -Inf, a lower bound of +Inf, or a NaN bound.
CheckedBounds checkbounds(const host::Array& lb, const host::Array& ub, host::Index n);

// A side as n values: as it is, or n copies of `infinity` for a side not given.
host::Dense bound_column(host::Dense bound, host::Index n, double infinity);

// The message of `crossed` (> 0) lower bounds above their upper bounds.
std::string infeasibility_message(host::Index crossed);

// Inputs point, lb, ub, n; outputs x (point as a column), lb and ub (columns of n values,
// padded with -Inf and +Inf, surplus values dropped with a warning) and msg (empty, or the
// message counting the lower bounds above their upper bounds). Raises for an upper bound of
// -Inf or a lower bound of +Inf.
extern const frame::Row checkbounds_row;

}  // namespace driver
