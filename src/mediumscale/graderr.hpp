// graderr: see graderr.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row graderr_row;

}  // namespace mediumscale
