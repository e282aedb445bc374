// nlsq: see nlsq.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row nlsq_row;

}  // namespace mediumscale
