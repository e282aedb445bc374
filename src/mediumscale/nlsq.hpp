// nlsq: the medium-scale Gauss-Newton / Levenberg-Marquardt method with a line search; see
// nlsq.cpp.
#pragma once

#include "frame/function.hpp"

namespace mediumscale {

extern const frame::Row nlsq_row;
// The subfunction that prints the iteration table's header ("nlsq/lsinit").
extern const frame::Row lsinit_row;
// The subfunction table of nlsq's file, consulted by calls by name from this file.
host::Table nlsq_subfunctions();

}  // namespace mediumscale
