// searchq: see searchq.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row searchq_row;

}  // namespace mediumscale
