// definev: see definev.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row definev_row;

}  // namespace largescale
