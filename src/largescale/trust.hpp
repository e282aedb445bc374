// trust: see trust.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row trust_row;
// The secular function and the zero finder of this file ("trust/seceqn", "trust/rfzero").
extern const frame::Row seceqn_row;
extern const frame::Row rfzero_row;
// The subfunction table of this file, consulted by rfzero's call by name.
host::Table trust_subfunctions();

}  // namespace largescale
