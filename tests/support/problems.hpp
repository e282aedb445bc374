// Small problems shared by the test suites, and a session that captures what a call prints.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "host/array.hpp"
#include "host/session.hpp"

namespace support {

// Rosenbrock's function of the problem registry (support/registry.hpp) as host values.
//
// As a host-language expression in x.
host::Array rosenbrock_expression();
// As a native function object "rosenbrock": F, and with two outputs also the 2-by-2 Jacobian
// J = [-20 x1, 10; -1, 0]. It counts its calls in the session global "ROSENBROCK_CALLS".
host::Array rosenbrock_native();
// The Jacobian alone, as a native function object "rosenbrock_jacobian".
host::Array rosenbrock_jacobian_native();
host::Array rosenbrock_start();  // the column (-1.2, 1)

// A session made current for the scope, set up as the tool runs one (the language and graphics
// installed), with its output and warnings captured.
class CapturedSession {
 public:
  CapturedSession();
  std::string output() const { return out_.str(); }
  std::string warnings() const { return warn_.str(); }
  void clear() {
    out_.str("");
    warn_.str("");
  }
  host::Session& session() { return session_; }

 private:
  host::Session session_;
  host::SessionScope scope_{session_};
  std::ostringstream out_;
  std::ostringstream warn_;
};

// One call of the plug-in entry point asking for `nout` outputs; returns max(nout, 1) slots.
std::vector<host::Array> call_entry(int nout, std::vector<host::Array> inputs);

// The message of the host error `f` raises; "<no error>" when it raises none.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const host::Error& e) {
    return e.message();
  }
  return "<no error>";
}

// A 1-by-1 structure from name/value pairs.
host::Array record(std::initializer_list<std::pair<const char*, host::Array>> fields);

}  // namespace support
