// resmin: the main function of the solver, and its file's subfunction fprefcnchk.
#pragma once

#include "frame/function.hpp"

namespace driver {

// Inputs FUN, x0, LB, UB, options, then further arguments passed after x to the user's
// functions; outputs x, sumSquares, residual, exitFlag, output, multipliers, jacobian. Called
// with the single input "defaults" and at most one output it returns the defaults record.
extern const frame::Row resmin_row;

// The function descriptor of FUN (calltype, solver name, residual function, Jacobian function
// or empty, empty) for a run with `extra_count` further arguments. Raises the host's
// preparation message, or the wrong-form error for a cell of another size.
host::Array fprefcnchk(const host::Array& fun,
                       const host::Array& solver_name,
                       int extra_count,
                       bool user_jacobian);

// Inputs FUN, solverName, extraCount, userJacobian; outputs the function descriptor (calltype,
// solver name, residual function, Jacobian function or empty, empty) and an empty message.
// Raises the host's preparation message, or the wrong-form error for a cell of another size.
extern const frame::Row fprefcnchk_row;

// The subfunction table of resmin's file.
host::Table resmin_subfunctions();

}  // namespace driver
