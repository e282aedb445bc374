// cubici2: see cubici2.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row cubici2_row;

}  // namespace mediumscale
