// quadi: see quadi.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row quadi_row;

}  // namespace mediumscale
