// Exact derivatives for the tool's FUN (see derivatives.hpp).
#include "derivatives.hpp"

#include <string>

#include "entry/exact_jacobian.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "interrupt.hpp"
#include "run.hpp"

namespace cli {
namespace {

using host::Array;

// The name of the field of `record` that is `key` in any case; `key` when there is none.
std::string field_named(const Array& record, std::string_view key) {
  for (const std::string& name : record.field_names()) {
    if (host::lower(name) == host::lower(std::string(key))) return name;
  }
  return std::string(key);
}

}  // namespace

Array exact_fun_value(std::string_view text, int extra_count, Array& options) {
  const Array fun = fun_object(text, extra_count);
  if (fun.is_cell()) {
    host::raise(
        "--jacobian auto needs FUN as an expression or a function; a cell of a residual and a "
        "Jacobian function brings its own Jacobian");
  }
  const std::string pattern_key = field_named(options, "JacobPattern");
  const Array pattern = options.has_field(pattern_key) ? options.field(pattern_key) : Array();
  if (!pattern.is_numeric()) host::raise("JacobPattern must be a numeric or sparse matrix");
  options.set_field(field_named(options, "Jacobian"), Array("on"));
  return interruptible(entry::exact_jacobian_function(fun, pattern));
}

}  // namespace cli
