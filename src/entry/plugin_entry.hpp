// The plug-in's single entry point.
#pragma once

#include <span>

#include "driver/resmin.hpp"
#include "host/array.hpp"
#include "host/session.hpp"

namespace entry {

// Registers the host parts above the core with `session`: the language and graphics, their
// built-ins and the preparation of functions given as text. The tool, the C++ facade and the
// Python module run with both; registering again changes nothing.
void install_host(host::Session& session);

// Runs one call of the main function `resmin` in the current session: installs the host
// parts (install_host), registers the function table, imports the globals OPT_STEP and OPT_STOP,
// calls resmin's host-call adapter, exports the globals and takes the table down, also when an
// error unwinds (the host error is then rethrown to the host application). `outs` has at least
// max(nout, 1) slots.
void pluginEntry(int nout, host::Array* outs, int nin, const host::Array* ins);

// The same call made with typed values: the typed body of `resmin` runs in place of its
// host-call adapter, with the same setup and clean-up. A failed allocation raises the host
// error "out of memory in ...".
driver::ResminResult solve(const driver::ResminInput& input);

// The same for a caller that holds host values (the tool: FUN, x0, LB, UB and the options
// record as its host language made them, then the further arguments): inside the call they
// become the typed input as the main function's host-call adapter makes it (driver::HostInput),
// with its messages and warnings, and the typed body runs. The multipliers are asked for.
driver::ResminResult solve(const host::Array& fun,
                           const host::Array& x0,
                           const host::Array& lb,
                           const host::Array& ub,
                           const host::Array& options,
                           std::span<const host::Array> extra);

}  // namespace entry
