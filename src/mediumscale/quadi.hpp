// quadi: see quadi.cpp.
#pragma once

#include "frame/function.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {

extern const frame::Row quadi_row;

// The stationary point of the parabola through (x(i), y(i)), i = 1..3 (infinite or NaN when
// two steps are equal).
double quadi(const Three& x, const Three& y);

}  // namespace mediumscale
