// trust: see trust.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

// The solution of min g's + ½s'Hs subject to ‖s‖ ≤ delta, its model value, whether H is
// positive definite (1) or not (0), the evaluations of the secular function and the shift.
template <typename V>
struct BasicTrustResult {
  V s;
  double q_step;
  double pos_curv;
  int count;
  double shift;
};
using TrustResult = BasicTrustResult<Vec>;
TrustResult trust(const Vec& g, const Dense& h, double delta);

// The same for the subspaces of at most two dimensions of the trust-region step, whose values
// need no heap storage.
using SubspaceVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 2, 1>;
using SubspaceMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 2, 2>;
BasicTrustResult<SubspaceVec> trust(const SubspaceVec& g, const SubspaceMat& h, double delta);

extern const frame::Row trust_row;
// The secular function and the zero finder of this file ("trust/seceqn", "trust/rfzero").
extern const frame::Row seceqn_row;
extern const frame::Row rfzero_row;
// The subfunction table of this file, consulted by rfzero's call by name.
host::Table trust_subfunctions();

}  // namespace largescale
