// trdog: the step of one iteration of the trust-region reflective method; see trdog.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row trdog_row;

// Which matrix the preconditioner function is handed: D·H·D + Cdiag ("hessprecon"), or the
// scaling, Cdiag and the Jacobian information ("jacobprecon").
enum class PrecondKind { kHessian, kJacobian, kInvalid };
PrecondKind precond_kind_of(const Array& text);

// The inputs of one step. The vectors are views the caller keeps alive; the host values go on
// to the functions called by name (products, preconditioner, pcgr).
struct TrdogInput {
  Eigen::Ref<const Vec> x, g;  // the iterate and the gradient J'F
  Array info, aux;             // Jacobian information and the product function's extra input
  Array d;                     // the scaling D as a sparse diagonal matrix
  double delta;                // the trust-region radius
  Eigen::Ref<const Vec> dv;    // derivative of the scaling
  Array product_fcn, precond_fcn, band;
  double cg_tol;
  int cg_max_iter;
  double theta;  // fraction of the distance to a bound a step may go
  Eigen::Ref<const Vec> l, u;
  const Dense* z = nullptr;        // the subspace of a rejected step, reused when not empty
  const Vec* given_dir = nullptr;  // a Newton-like direction given in place of the CG solve
  PrecondKind precond = PrecondKind::kJacobian;
};

struct TrdogResult {
  Vec s;       // the step in x
  Vec scaled;  // the step in scaled coordinates
  double q;    // the model value of the step
  double pos_curv;
  int cg_iters;
  Dense z;  // the subspace basis, for a retry with a smaller radius
};

TrdogResult trdog(const TrdogInput& in);

}  // namespace largescale
