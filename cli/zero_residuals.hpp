// Zero residuals appended when a bounded problem has fewer residuals than variables.
//
// The large-scale method needs at least as many residuals as variables; with fewer, the
// plug-in warns and runs the line-search method, which ignores the bounds. The tool instead
// appends zero residuals (and zero rows of the Jacobian) up to n: the sum of squares and its
// gradient are unchanged, the bounded method runs and the bounds hold. The run's residual and
// Jacobian are given back without the appended rows.
#pragma once

#include <memory>

#include "host/array.hpp"

namespace cli {

// What the wrapper saw: the shape of FUN's own residual and the zeros it appended (0 when FUN
// gives at least n residuals).
struct AppendedZeros {
  host::Index rows = 0, cols = 0;
  host::Index count = 0;
  // The rows of a JacobPattern given for FUN's own residuals, padded with the zeros (-1 when
  // none was): FUN must give as many residuals.
  host::Index pattern_rows = -1;
};

// FUN (a function) with zeros appended to its residual up to n values, and zero rows to its
// Jacobian when it returns one; `seen` records what was appended.
host::Array with_zero_residuals(const host::Array& fun,
                                host::Index n,
                                std::shared_ptr<AppendedZeros> seen);

// `matrix` (dense or sparse) with `count` zero rows below it.
host::Array with_zero_rows(const host::Array& matrix, host::Index count);

// The residual and Jacobian of a run without the appended rows: the residual in FUN's own
// shape, the Jacobian's first rows.
host::Array without_appended_residuals(const host::Array& residual, const AppendedZeros& seen);
host::Array without_appended_rows(const host::Array& jacobian, const AppendedZeros& seen);

}  // namespace cli
