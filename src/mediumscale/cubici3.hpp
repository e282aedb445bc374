// cubici3: see cubici3.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row cubici3_row;

}  // namespace mediumscale
