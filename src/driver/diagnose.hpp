// diagnose: the diagnostic report printed before a run.
#pragma once

#include "frame/function.hpp"

namespace driver {

// 24 inputs (solver name, preliminary output record, gradient and Hessian flags, ..., the
// current point, the constraint counts, lb, ub, the function descriptor, ...); prints the
// report and returns an empty message.
extern const frame::Row diagnose_row;

}  // namespace driver
