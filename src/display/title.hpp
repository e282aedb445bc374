// title: see title.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row title_row;

}  // namespace display
