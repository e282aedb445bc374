// graderr: see graderr.cpp.
#pragma once

#include "frame/function.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {

extern const frame::Row graderr_row;

// Prints how far the user's Jacobian (analytic_deriv) is from the finite-difference one, and
// beyond the tolerance both matrices and their difference; fname is the user's function as
// the descriptor holds it. The two matrices have one size.
void graderr(const Dense& finite_diff_deriv, const Dense& analytic_deriv, const Array& fname);

}  // namespace mediumscale
