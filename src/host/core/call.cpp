// Call by name or object: the one road by which the system reaches the user's functions, the
// functions named in options and the subfunctions of a file. A name is looked up in the
// calling file's subfunction table, then the system's function table, then the session's own
// functions, then the built-ins the host parts registered (the language's, graphics').
#include "host/call.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "host/session.hpp"

namespace host {
namespace {

std::string count_text(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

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
  check_outputs(row.registered_name(), outs, nout);
  return outs;
}

// The number of leading outputs that hold a value (absent ones were not returned).
std::size_t given_count(std::span<const Array> outs) {
  std::size_t given = 0;
  while (given < outs.size() && !outs[given].is_absent()) ++given;
  return given;
}

void check_callable_outputs(const Callable& fn, std::span<const Array> outs, int nout) {
  const std::size_t given = given_count(outs);
  if (given < static_cast<std::size_t>(nout)) {
    // The function's name is made only for the message.
    const std::string name = fn.name();
    check_output_count(name.empty() ? fn.text() : name, given, nout);
  }
}

std::vector<Array> call_callable(const Callable& fn, std::span<const Array> args, int nout) {
  std::vector<Array> outs = fn.call(args, nout);
  check_callable_outputs(fn, outs, nout);
  if (outs.empty()) outs.push_back(Array::absent());
  return outs;
}

// Where a name leads, in the order of the search.
struct Target {
  const Registered* row = nullptr;
  const Array* defined = nullptr;
  const Callable* builtin = nullptr;
};

Target find_target(const Session& session, std::string_view name, Table subfunctions) {
  if (const Registered* row = find_subfunction(subfunctions, name)) return {.row = row};
  if (const Registered* row = session.find_in_table(name)) return {.row = row};
  if (const Array* defined = session.find_function(name)) return {.defined = defined};
  if (const Callable* builtin = session.find_builtin(name)) return {.builtin = builtin};
  return {};
}

// A row of a function table as a function object: called through its host-call adapter,
// known by its registered name.
class RegisteredFunction final : public Callable {
 public:
  explicit RegisteredFunction(const Registered& row) : row_(row) {}
  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
    row_.host_call(nout, outs.data(), static_cast<int>(args.size()), args.data());
    return outs;
  }
  std::string text() const override { return std::string(row_.registered_name()); }
  std::string name() const override { return std::string(row_.registered_name()); }

 private:
  const Registered& row_;
};

std::string describe(const Array& v) {
  return std::to_string(v.rows()) + "-by-" + std::to_string(v.cols()) + " " + v.class_name();
}

}  // namespace

void check_output_count(std::string_view name, std::size_t got, int nout) {
  if (got >= static_cast<std::size_t>(nout)) return;
  raise("Function '" + std::string(name) + "' returned " + count_text(got, "output", "outputs") +
        "; " + count_text(nout, "was", "were") + " requested");
}

void check_outputs(std::string_view name, std::span<const Array> outs, int nout) {
  check_output_count(name, given_count(outs), nout);
}

Array worker_copy(const Array& fn) {
  if (!fn.is_function()) return Array::absent();
  if (fn.callable()->shareable()) return fn;
  std::shared_ptr<const Callable> copy = fn.callable()->for_worker();
  return copy ? Array::function(std::move(copy)) : Array::absent();
}

bool every_function(const Array& value, const std::function<bool(const Callable&)>& accepts) {
  if (value.is_function()) return accepts(*value.callable());
  if (value.is_cell()) {
    for (const Array& e : value.cell_elements()) {
      if (!every_function(e, accepts)) return false;
    }
  } else if (value.is_struct()) {
    for (const std::string& name : value.field_names()) {
      if (!every_function(value.field(name), accepts)) return false;
    }
  }
  return true;
}

bool shareable_value(const Array& value) {
  return every_function(value, [](const Callable& f) { return f.shareable(); });
}

std::vector<Array> CallableInto::call(std::span<const Array> args, int nout) const {
  std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
  call_into(args, nout, outs);
  return outs;
}

std::vector<Array> Session::call(const Array& fn,
                                 std::span<const Array> args,
                                 int nout,
                                 Table subfunctions) {
  const CallLevels nested(*this, kCallLevels);
  if (fn.is_function()) return call_callable(*fn.callable(), args, nout);
  if (!fn.is_char() || fn.rows() > 1) {
    raise("Cannot call a " + describe(fn) + ": expected a function name or a function object");
  }
  const std::string name = fn.text();
  const Target target = find_target(*this, name, subfunctions);
  if (target.row != nullptr) return call_registered(*target.row, args, nout);
  if (target.defined != nullptr) return call_callable(*target.defined->callable(), args, nout);
  if (target.builtin != nullptr) return call_callable(*target.builtin, args, nout);
  raise("Undefined function '" + name + "'");
}

void Session::call_into(const Array& fn,
                        std::span<const Array> args,
                        int nout,
                        std::span<Array> outs) {
  const CallableInto* into = fn.is_function() ? fn.callable()->as_into() : nullptr;
  if (into == nullptr) {
    std::vector<Array> values = call(fn, args, nout);
    std::move(values.begin(), values.end(), outs.begin());
    return;
  }
  const CallLevels nested(*this, kCallLevels);
  const std::span<Array> wanted = outs.first(static_cast<std::size_t>(std::max(nout, 1)));
  std::fill(wanted.begin(), wanted.end(), Array::absent());
  into->call_into(args, nout, wanted);
  check_callable_outputs(*into, wanted, nout);
}

Array Session::resolve(const Array& fn, Table subfunctions) const {
  if (!fn.is_char() || fn.rows() > 1) return fn;
  const Target target = find_target(*this, fn.text(), subfunctions);
  if (target.row != nullptr)
    return Array::function(std::make_shared<RegisteredFunction>(*target.row));
  if (target.defined != nullptr) return *target.defined;
  if (target.builtin != nullptr) {
    // Built-ins live as long as the program: the object only refers to one.
    return Array::function(
        std::shared_ptr<const Callable>(std::shared_ptr<void>(), target.builtin));
  }
  return fn;  // an unknown name fails when it is called, as it would by name
}

Array Session::call1(const Array& fn, std::span<const Array> args, Table subfunctions) {
  return call(fn, args, 1, subfunctions).front();
}

}  // namespace host
