// Exact derivatives for the tool's FUN (see derivatives.hpp).
#include "derivatives.hpp"

#include <string>

#include "entry/exact_jacobian.hpp"
#include "host/session.hpp"
#include "interrupt.hpp"
#include "run.hpp"

namespace cli {

host::Array exact_fun_value(std::string_view text, int extra_count, host::Array& options) {
  host::Array fun = fun_object(text, extra_count);
  // A name given to --define leads to its definition, whose tree the derivatives need.
  const std::string name = fun.is_function() ? fun.callable()->name() : std::string();
  if (const host::Array* defined = name.empty() ? nullptr : host::session().find_function(name)) {
    fun = uninterrupted(*defined);
  }
  if (fun.is_cell()) {
    host::raise(
        "--jacobian auto needs FUN as an expression or a function; a cell of a residual and a "
        "Jacobian function brings its own Jacobian");
  }
  return interruptible(entry::with_exact_jacobian(fun, options));
}

}  // namespace cli
