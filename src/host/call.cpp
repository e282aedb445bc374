// Call by name or object: the one road by which the system reaches the user's functions, the
// functions named in options and the subfunctions of a file. A name is looked up in the
// calling file's subfunction table, then the system's function table, then the session's own
// functions, then the built-ins of the host language (graphics ones included).

#include <string>
#include <vector>

#include "host/graphics.hpp"
#include "host/lang_nodes.hpp"
#include "host/language.hpp"
#include "host/session.hpp"

namespace host {
namespace {

// A subfunction row is registered under "owner/sub"; it is found by its full name and by
// its last path component.
const Registered* find_subfunction(Table subfunctions, std::string_view name) {
  for (const Registered* row : subfunctions) {
    const std::string_view full = row->registered_name();
    const std::size_t slash = full.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? full : full.substr(slash + 1);
    if (full == name || last == name) return row;
  }
  return nullptr;
}

std::vector<Array> call_registered(const Registered& row, std::span<const Array> args, int nout) {
  std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
  row.host_call(nout, outs.data(), static_cast<int>(args.size()), args.data());
  lang::check_outputs(row.registered_name(), outs, nout);
  return outs;
}

std::vector<Array> call_callable(const Callable& fn, std::span<const Array> args, int nout) {
  std::vector<Array> outs = fn.call(args, nout);
  const std::string name = fn.name();
  lang::check_outputs(name.empty() ? fn.text() : name, outs, nout);
  if (outs.empty()) outs.push_back(Array::absent());
  return outs;
}

std::string describe(const Array& v) {
  return std::to_string(v.rows()) + "-by-" + std::to_string(v.cols()) + " " + v.class_name();
}

}  // namespace

std::vector<Array> Session::call(const Array& fn,
                                 std::span<const Array> args,
                                 int nout,
                                 Table subfunctions) {
  if (fn.is_function()) return call_callable(*fn.callable(), args, nout);
  if (!fn.is_char() || fn.rows() > 1) {
    raise("Cannot call a " + describe(fn) + ": expected a function name or a function object");
  }
  const std::string name = fn.text();
  if (const Registered* row = find_subfunction(subfunctions, name)) {
    return call_registered(*row, args, nout);
  }
  if (const Registered* row = find_in_table(name)) return call_registered(*row, args, nout);
  if (const Array* defined = find_function(name)) return call(*defined, args, nout);
  if (const Callable* builtin = lang::find_builtin(name))
    return call_callable(*builtin, args, nout);
  if (const Callable* builtin = graphics::find_builtin(name)) {
    return call_callable(*builtin, args, nout);
  }
  raise("Undefined function '" + name + "'");
}

Array Session::call1(const Array& fn, std::span<const Array> args, Table subfunctions) {
  return call(fn, args, 1, subfunctions).front();
}

}  // namespace host
