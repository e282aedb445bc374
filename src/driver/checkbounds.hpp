// checkbounds: the user's bounds as columns of n values, and the infeasibility message.
#pragma once

#include "frame/function.hpp"

namespace driver {

// Inputs point, lb, ub, n; outputs x (point as a column), lb and ub (columns of n values,
// padded with -Inf and +Inf, surplus values dropped with a warning) and msg (empty, or the
// message counting the lower bounds above their upper bounds). Raises for an upper bound of
// -Inf or a lower bound of +Inf.
extern const frame::Row checkbounds_row;

}  // namespace driver
