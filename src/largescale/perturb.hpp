// perturb: see perturb.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row perturb_row;

}  // namespace largescale
