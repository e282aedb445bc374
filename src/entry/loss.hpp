// The robust-loss layer between the user's residual and a method: a host function that calls
// the user's FUN and hands the method the residual in square-root form and the Jacobian scaled
// row by row (see resmin/loss.hpp), so that the method's sum of squares is twice the robust
// cost. The tool and the C++ facade (and through it Python) wrap FUN with it.
#pragma once

#include "host/array.hpp"
#include "resmin/loss.hpp"

namespace entry {

// FUN under `loss`: F̃ for one output; F̃ and diag(w)·J, dense or sparse as J, for two. A linear
// loss gives `fun` itself. Jacobian information that is not an m-by-n matrix (for a
// Jacobian-product function) is refused with a message.
host::Array with_loss(host::Array fun, const resmin::Loss& loss);

}  // namespace entry
