// atamult: see atamult.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row atamult_row;

}  // namespace largescale
