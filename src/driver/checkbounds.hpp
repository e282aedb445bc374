// checkbounds: the user's bounds as columns of n values, and the infeasibility message.
#pragma once

#include <string>

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace driver {

// How many lower bounds lie above their upper bounds.
struct CheckedBounds {
  host::Index crossed = 0;
};

// The user's bound `bound` (any numeric shape, empty for none) as a column of n values, padded
// with `infinity` (-Inf for the lower side, +Inf for the upper); surplus values are dropped with
// the warning of that side. A side given as an empty value stays empty: it bounds nothing,
// without n infinities.
host::Dense fitted_bound(const host::Array& bound, host::Index n, double infinity);

// The checks of bounds already fitted to n values (a side not given bounds nothing): raises for
// an upper bound of -Inf, a lower bound of +Inf, or a NaN bound, and counts the lower bounds
// above their upper bounds.
CheckedBounds checkbounds(largescale::Bound lb, largescale::Bound ub);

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
