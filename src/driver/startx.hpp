// startx: a starting point strictly inside the bounds.
#pragma once

#include "frame/function.hpp"

namespace driver {

// A point strictly inside the bound columns `ub` and `lb` (of equal length), component by
// component.
host::Dense startx(const host::Dense& ub, const host::Dense& lb);

// Inputs ub, lb (upper bounds first); output the start point as a column of length(ub).
extern const frame::Row startx_row;

}  // namespace driver
