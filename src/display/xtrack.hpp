// xtrack: see xtrack.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row xtrack_row;

}  // namespace display
