// pcgr: see pcgr.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

// The inputs of one solve of M·p = -g with M = D·J'J·D + Cdiag, D and Cdiag given by their
// diagonals; the product and preconditioner values go on to the functions called by name.
struct PcgrInput {
  Eigen::Ref<const Vec> d, c;  // the diagonals of D and Cdiag
  Eigen::Ref<const Vec> g;     // the scaled gradient
  double tol;
  int max_iter;  // at least one iteration runs
  Array product_fcn, aux, info;
  Array rfac, perm;  // the preconditioner's factor and permutation (1-based; empty: none)
};

struct PcgrResult {
  Vec p;
  double pos_curv;  // 1, or 0 when a direction of non-positive curvature was met
  int iterations;
};

PcgrResult pcgr(const PcgrInput& in);

extern const frame::Row pcgr_row;
// The preconditioner application of this file (subfunction "pcgr/preproj").
extern const frame::Row preproj_row;
// The subfunction table of this file.
host::Table pcgr_subfunctions();

}  // namespace largescale
