// cubici3: see cubici3.cpp.
#pragma once

#include "frame/function.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {

extern const frame::Row cubici3_row;

// The step length of the fitted cubic's minimum (made non-negative) and the model's value
// there.
struct Cubici3Result {
  double alpha;
  double f_best;
};
Cubici3Result cubici3(const TwoPointCubic& c);

}  // namespace mediumscale
