// color: see color.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row color_row;

}  // namespace largescale
