// cubici1: see cubici1.cpp.
#pragma once

#include "frame/function.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {

extern const frame::Row cubici1_row;

// The step length of the two-point cubic's minimum (infinite or NaN for a zero denominator).
double cubici1(const TwoPointCubic& c);

}  // namespace mediumscale
