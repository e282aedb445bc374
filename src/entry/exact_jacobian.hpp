// Residual functions with exact Jacobians: a function written in the host language becomes a
// function object that returns F and, asked for two outputs, J by forward-mode automatic
// differentiation, so that the solver can run with option Jacobian "on".
#pragma once

#include "frame/options.hpp"
#include "host/array.hpp"

namespace entry {

// `fun` (an expression in x and P1..Pk, an anonymous function, or the name of one defined in
// the session) as a function object [F, J] = f(x, P1, ..., Pk). J is dense when `pattern` is
// empty; otherwise it is sparse with the entries of `pattern` (numel(F)-by-numel(x)), computed
// from one derivative direction per group of columns that share no row. Raises a host error
// when exact derivatives are not available (naming the built-in at fault) and, at a call, when
// the pattern does not fit F and x.
host::Array exact_jacobian_function(const host::Array& fun, const host::Array& pattern);

// The same for a solve with the options record `options`: the pattern is its JacobPattern
// (none when empty), and option Jacobian is set to "on" (an entry of any case replaced).
host::Array with_exact_jacobian(const host::Array& fun, host::Array& options);

// The same with the options of a run.
host::Array with_exact_jacobian(const host::Array& fun, frame::RunOptions& options);

}  // namespace entry
