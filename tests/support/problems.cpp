/*
 * Wraps the registry's Rosenbrock problem as host values and provides helpers for calling the
 * plug-in entry point. The native residual also updates a call counter in the current host
 * session, so a session must be current whenever it runs.
 */
#include "support/problems.hpp"

#include "entry/plugin_entry.hpp"
#include "host/language.hpp"
#include "support/registry.hpp"

namespace support {
namespace {

using host::Array;

// An empty global counts as zero, so the first call stores 1.
void count_call() {
  host::Session& s = host::session();
  const Array calls = s.global("ROSENBROCK_CALLS");
  s.set_global("ROSENBROCK_CALLS", Array((calls.is_empty() ? 0.0 : calls.scalar()) + 1));
}

const TestProblem& rosenbrock() { return test_problem("rosenbrock"); }

// reshaped() flattens `x` to one column, so a row and a column give the same residual.
Array rosenbrock_residual(const Array& x) {
  return Array(rosenbrock().residual(x.to_dense().reshaped()));
}

Array rosenbrock_jacobian(const Array& x) {
  return Array(rosenbrock().jacobian(x.to_dense().reshaped()));
}

}  // namespace

Array rosenbrock_native() {
  return host::lang::native_function("rosenbrock", [](std::span<const Array> args, int nout) {
    count_call();
    std::vector<Array> outs{rosenbrock_residual(args[0])};
    if (nout >= 2) outs.push_back(rosenbrock_jacobian(args[0]));
    return outs;
  });
}

Array rosenbrock_jacobian_native() {
  return host::lang::native_function("rosenbrock_jacobian", [](std::span<const Array> args, int) {
    return std::vector<Array>{rosenbrock_jacobian(args[0])};
  });
}

Array rosenbrock_expression() { return Array(rosenbrock().expression); }

Array rosenbrock_start() { return Array(host::Dense(rosenbrock().start)); }

// The members are initialised before this body, so `session_` is already current when install_host
// runs.
CapturedSession::CapturedSession() {
  entry::install_host(session_);
  session_.set_output(&out_);
  session_.set_warning_output(&warn_);
}

// With `nout` 0 there is still one slot for a result, but the entry point is told 0.
std::vector<Array> call_entry(int nout, std::vector<Array> inputs) {
  std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
  entry::pluginEntry(nout, outs.data(), static_cast<int>(inputs.size()), inputs.data());
  return outs;
}

Array record(std::initializer_list<std::pair<const char*, Array>> fields) {
  Array r = Array::structure();
  for (const auto& [name, value] : fields) r.set_field(name, value);
  return r;
}

}  // namespace support
