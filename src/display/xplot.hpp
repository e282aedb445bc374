// xplot: see xplot.cpp.
#pragma once

#include "frame/function.hpp"

namespace display {

extern const frame::Row xplot_row;

}  // namespace display
