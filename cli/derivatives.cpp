// Exact derivatives for the tool's FUN (see derivatives.hpp).
#include "derivatives.hpp"

#include "entry/exact_jacobian.hpp"
#include "host/session.hpp"
#include "interrupt.hpp"
#include "run.hpp"

namespace cli {

host::Array exact_fun_value(std::string_view text, int extra_count, host::Array& options) {
  const host::Array fun = fun_object(text, extra_count);
  if (fun.is_cell()) {
    host::raise(
        "--jacobian auto needs FUN as an expression or a function; a cell of a residual and a "
        "Jacobian function brings its own Jacobian");
  }
  return interruptible(entry::with_exact_jacobian(fun, options));
}

}  // namespace cli
