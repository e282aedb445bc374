// cubici2: see cubici2.cpp.
#pragma once

#include "frame/function.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {

extern const frame::Row cubici2_row;

// The step of the minimum of the cubic with slope g0 at 0 through (x(i), f(i)), i = 1..3;
// always a number.
double cubici2(double g0, const Three& f, const Three& x);

}  // namespace mediumscale
