// cubici1: see cubici1.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row cubici1_row;

}  // namespace mediumscale
