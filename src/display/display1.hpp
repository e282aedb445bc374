// display1: see display1.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row display1_row;
// Its three subfunctions, reached through their host-call adapters.
extern const frame::Row display_init_row;
extern const frame::Row display_progress_row;
extern const frame::Row display_final_row;

}  // namespace display
