// display1: see display1.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row display1_row;

}  // namespace display

namespace display {

// The solver's stop poll: true when a "Progress Information" window exists whose
// "GRIX frame" control holds a true "Value" (the stop button was pressed).
bool stop_requested();

}  // namespace display
