// Built by the include-root test, which expects this file not to compile: a solver folder does
// not see the host language.
#include "host/language.hpp"

int include_probe_forbidden() { return 0; }
