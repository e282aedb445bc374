// subplot: see subplot.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row subplot_row;

}  // namespace display
