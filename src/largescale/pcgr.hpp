// pcgr: see pcgr.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"
#include "largescale/products.hpp"

namespace largescale {

// The inputs of one solve of M·p = -g with M = D·J'J·D + Cdiag, D and Cdiag given by their
// diagonals.
struct PcgrInput {
  Eigen::Ref<const Vec> d, c;  // the diagonals of D and Cdiag
  Eigen::Ref<const Vec> g;     // the scaled gradient
  double tol;
  int max_iter;  // at least one iteration runs
  JacobianProducts& products;
  const Array& info;            // the Jacobian information
  const Array& aux;             // the product function's extra input
  const PrecondFactor& factor;  // the preconditioner R'R ≈ M(perm, perm)
};

// The vectors of a solve, kept by the caller across solves; the solution is `p`. The product
// M·d is formed in `w` itself (D·d, then J'J·D·d, then M·d).
struct PcgrWork {
  Vec p, r, d, z;
  Dense w;
};

struct PcgrResult {
  double pos_curv;  // 1, or 0 when a direction of non-positive curvature was met
  int iterations;
};

// The solution is left in work.p.
PcgrResult pcgr(const PcgrInput& in, PcgrWork& work);

extern const frame::Row pcgr_row;
// The preconditioner application of this file (subfunction "pcgr/preproj").
extern const frame::Row preproj_row;
// The subfunction table of this file.
host::Table pcgr_subfunctions();

}  // namespace largescale
