// display1: see display1.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row display1_row;
// Its three subfunctions, reached through their host-call adapters.
extern const frame::Row display_init_row;
extern const frame::Row display_progress_row;
extern const frame::Row display_final_row;

// The solver's stop poll: true when a "Progress Information" window exists whose
// "GRIX frame" control holds a true "Value" (the stop button was pressed).
bool stop_requested();

}  // namespace display
