// trdog: see trdog.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row trdog_row;

}  // namespace largescale
