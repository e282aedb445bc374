// The plug-in's entry point: one call of the main function with the system's functions
// registered by name, and the two workspace globals brought in and handed back.
//
// The globals OPT_STEP and OPT_STOP. The system's copy of each global is the session's global
// itself: the medium-scale method reads and writes it during the run, and a user function
// that reads or writes it meanwhile sees the same value. Importing is therefore the moment the
// run takes the workspace values (it starts from whatever the workspace holds, empty when the
// global was never set), and exporting is the moment the system's values are left in the
// workspace for the caller, on success and after an error alike; neither copies anything, so
// exporting needs no code.
//
// This is the only place of the system that catches the host error: it does so to export the
// globals and take the table down, then passes the error on to the host application. A failed
// allocation becomes a host error too, "out of memory in ...", naming the functions it left.
#include "entry/plugin_entry.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "driver/resmin.hpp"
#include "entry/function_table.hpp"
#include "host/graphics.hpp"
#include "host/language.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"

namespace entry {
namespace {

// GlobalTable: the workspace globals the system shares with its caller.
constexpr std::string_view kGlobals[] = {"OPT_STEP", "OPT_STOP"};

// The run's copies of the globals start from the workspace values (see the file comment).
void import_globals(host::Session& session) {
  for (const std::string_view name : kGlobals) session.set_global(name, session.global(name));
}

// Registers the function table for the length of one call and takes it down whatever ends
// the call: a return, a host error or any other exception. A call made from inside a running
// call (a user function that solves a problem of its own) finds the table already registered
// and leaves it to the outer call.
class TableRegistration {
 public:
  explicit TableRegistration(host::Session& session)
      : session_(session), owner_(!session.table_registered()) {
    if (owner_) session_.register_table(function_table());
  }
  ~TableRegistration() {
    if (owner_) session_.unregister_table();
  }
  TableRegistration(const TableRegistration&) = delete;
  TableRegistration& operator=(const TableRegistration&) = delete;

 private:
  host::Session& session_;
  bool owner_;
};

// "out of memory in sfdnls, called by snls, called by resmin": what went wrong (in this
// library's words, see resmin::standard_error_message) and the functions the failure left,
// innermost first, by the last part of their registered names.
std::string failure_message(const std::exception& e, const host::Session& session) {
  std::string message = resmin::standard_error_message(e) + " in ";
  const auto left = session.left_by_exception();
  if (left.empty()) return message + "resmin";
  for (std::size_t k = 0; k < left.size(); ++k) {
    const std::string_view name = left[k].substr(left[k].rfind('/') + 1);
    message += (k == 0 ? "" : ", called by ") + std::string(name);
  }
  return message;
}

// Runs `body`, one call of the main function, with the host installed, the table registered
// and the globals imported for its length.
template <typename Body>
decltype(auto) in_call(host::Session& session, Body&& body) {
  install_host(session);
  const TableRegistration table(session);
  import_globals(session);
  session.clear_left_by_exception();
  return body();
}

}  // namespace

void install_host(host::Session& session) {
  host::lang::install(session);
  host::graphics::install(session);
}

void pluginEntry(int nout, host::Array* outs, int nin, const host::Array* ins) {
  host::Session& session = host::session();
  in_call(session, [&] {
    try {
      driver::resmin_row.host_call(nout, outs, nin, ins);
    } catch (const host::Error&) {
      // No outputs are delivered after an error; the workspace keeps the run's globals.
      std::fill_n(outs, std::max(nout, 1), host::Array::absent());
      throw;
    } catch (const std::exception& e) {
      // Out of memory, a size too large, or a fault of the solver's own: a host error that
      // says which, never the standard library's text.
      std::fill_n(outs, std::max(nout, 1), host::Array::absent());
      host::raise(failure_message(e, session));
    }
  });
}

namespace {

// Runs `body` (one typed solve) as a call of the main function: a failed allocation or another
// standard exception becomes the host error that says so.
template <typename Body>
driver::ResminResult typed_call(Body&& body) {
  host::Session& session = host::session();
  return in_call(session, [&]() -> driver::ResminResult {
    try {
      return body();
    } catch (const host::Error&) {
      throw;
    } catch (const std::exception& e) {
      host::raise(failure_message(e, session));
    }
  });
}

}  // namespace

driver::ResminResult solve(const driver::ResminInput& input) {
  return typed_call([&] { return driver::resmin(input); });
}

driver::ResminResult solve(const host::Array& fun,
                           const host::Array& x0,
                           const host::Array& lb,
                           const host::Array& ub,
                           const host::Array& options,
                           std::span<const host::Array> extra) {
  return typed_call([&] {
    const driver::HostInput given(fun, x0, lb, ub, options, extra, true);
    return driver::resmin(given.input());
  });
}

}  // namespace entry
