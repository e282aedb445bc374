// snls: see snls.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row snls_row;

// The method's stop poll, asked once a pass: true when a "Progress Information" window exists
// whose stop flag control ("GRIX frame") holds a true "Value" (its stop button was pressed).
bool stop_requested();

}  // namespace largescale
