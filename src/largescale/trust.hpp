// trust: see trust.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

// The solution of min g's + ½s'Hs subject to ‖s‖ ≤ delta, its model value, whether H is
// positive definite (1) or not (0), the evaluations of the secular function and the shift.
struct TrustResult {
  Vec s;
  double q_step;
  double pos_curv;
  int count;
  double shift;
};
TrustResult trust(const Vec& g, const Dense& h, double delta);

extern const frame::Row trust_row;
// The secular function and the zero finder of this file ("trust/seceqn", "trust/rfzero").
extern const frame::Row seceqn_row;
extern const frame::Row rfzero_row;
// The subfunction table of this file, consulted by rfzero's call by name.
host::Table trust_subfunctions();

}  // namespace largescale
