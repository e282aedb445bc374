// aprecon: see aprecon.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row aprecon_row;

}  // namespace largescale
