// quad1d: see quad1d.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row quad1d_row;

}  // namespace largescale
