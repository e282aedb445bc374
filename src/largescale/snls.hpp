// snls: see snls.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row snls_row;

}  // namespace largescale
