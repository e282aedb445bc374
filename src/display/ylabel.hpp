// ylabel: see ylabel.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row ylabel_row;

}  // namespace display
