// xlabel: see xlabel.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row xlabel_row;

}  // namespace display
