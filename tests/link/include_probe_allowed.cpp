// Built by the include-root test: a solver folder may include the host core.
#include "host/array.hpp"

host::Array include_probe_allowed() { return host::Array(); }
