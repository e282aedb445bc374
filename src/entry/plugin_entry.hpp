// The plug-in's single entry point.
#pragma once

#include "host/array.hpp"

namespace entry {

// Runs one call of the main function `resmin` in the current session: registers the function
// table, imports the globals OPT_STEP and OPT_STOP, calls resmin's host-call adapter, exports
// the globals and takes the table down, also when an error unwinds (the host error is then
// rethrown to the host application). `outs` has at least max(nout, 1) slots.
void pluginEntry(int nout, host::Array* outs, int nin, const host::Array* ins);

}  // namespace entry
