// startx: a starting point strictly inside the bounds.
#pragma once

#include "frame/function.hpp"

namespace driver {

// Inputs ub, lb (upper bounds first); output the start point as a column of length(ub).
extern const frame::Row startx_row;

}  // namespace driver
