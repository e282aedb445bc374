// pcgr: see pcgr.cpp.
#pragma once

#include "frame/function.hpp"

namespace largescale {

extern const frame::Row pcgr_row;
// The preconditioner application of this file (subfunction "pcgr/preproj").
extern const frame::Row preproj_row;
// The subfunction table of this file.
host::Table pcgr_subfunctions();

}  // namespace largescale
