// Resolution of function names while compiling: table rows first (a body a run registered),
// then the session's functions, then the language's own built-ins, then those other host
// parts (graphics) registered with the session.

#include "host/lang_scope.hpp"

#include <algorithm>
#include <iterator>

#include "host/language.hpp"
#include "host/session.hpp"

namespace host::lang {

std::optional<Target> resolve_function(std::string_view name) {
  Session& s = session();
  if (const Registered* row = s.find_in_table(name)) return Target(row);
  if (const Array* fn = s.find_function(name)) return Target(*fn);
  if (const Callable* b = find_builtin(name)) return Target(b);
  if (const Callable* other = s.find_builtin(name)) return Target(other);
  return std::nullopt;
}

bool is_logical_builtin(std::string_view name) {
  static constexpr std::string_view kLogical[] = {"true",
                                                  "false",
                                                  "any",
                                                  "all",
                                                  "isempty",
                                                  "isfield",
                                                  "isnan",
                                                  "isinf",
                                                  "isfinite",
                                                  "strcmp",
                                                  "ischar",
                                                  "isnumeric",
                                                  "iscell",
                                                  "isstruct",
                                                  "isequal",
                                                  "logical"};
  return std::find(std::begin(kLogical), std::end(kLogical), name) != std::end(kLogical);
}

}  // namespace host::lang
