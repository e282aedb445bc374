// sfdnls: see sfdnls.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row sfdnls_row;

}  // namespace largescale
