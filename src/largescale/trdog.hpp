// trdog: the step of one iteration of the trust-region reflective method; see trdog.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"
#include "largescale/exact_subproblem.hpp"
#include "largescale/pcgr.hpp"
#include "largescale/products.hpp"

namespace largescale {

extern const frame::Row trdog_row;

// Which matrix the preconditioner function is handed: D·H·D + Cdiag ("hessprecon"), or the
// scaling, Cdiag and the Jacobian information ("jacobprecon").
enum class PrecondKind { kHessian, kJacobian, kInvalid };
PrecondKind precond_kind_of(const Array& text);

// Where the candidate that minimises the model itself is sought: in the two-dimensional
// subspace of the CG direction and the scaled gradient, or over the whole trust region, solved
// exactly from a singular value decomposition of the scaled Jacobian (a dense m-by-n
// factorisation per iteration: for a Jacobian held as a matrix, with the built-in products and
// the "jacobprecon" model).
enum class TrustSubproblem { kSubspace, kExact };

// The inputs of one step. The vectors are views the caller keeps alive; the Jacobian
// information goes on to the product and preconditioner functions.
struct TrdogInput {
  Eigen::Ref<const Vec> x, g;  // the iterate and the gradient J'F
  const Array& info;           // Jacobian information
  const Array& aux;            // the product function's extra input
  Eigen::Ref<const Vec> d;     // the diagonal of the scaling D
  const Array* d_matrix;       // D as a host value, when the caller holds one
  double delta;                // the trust-region radius
  Eigen::Ref<const Vec> dv;    // derivative of the scaling
  JacobianProducts& products;
  Preconditioner& precond;
  const Array& band;  // the preconditioner's bandwidth
  double cg_tol;
  int cg_max_iter;
  double theta;  // fraction of the distance to a bound a step may go
  Bound l, u;
  const Dense* z = nullptr;        // the subspace of a rejected step, reused when not empty
  const Vec* given_dir = nullptr;  // a Newton-like direction given in place of the CG solve
  PrecondKind precond_kind = PrecondKind::kJacobian;
  TrustSubproblem subproblem = TrustSubproblem::kSubspace;
};

// The products of one reduced problem: M·Z (formed in place: D·Z, then J'J·D·Z, then M·Z),
// Z'·M·Z and Z'·g.
struct ReducedWork {
  Dense mz, mred;
  Vec gred;
};

// The vectors of a step, kept by the caller across steps so that a step of the same size
// allocates nothing. The reduced problems of a plane and of a line keep their own storage.
// A candidate step is kept as the vectors it is made of, and formed only once it has won.
struct TrdogWork {
  Vec c, gr;
  // The directions of a new basis and the CG solve that gives the first; for a large problem
  // given back once the basis is made.
  struct Basis {
    Vec dir_cg, dir_grad;
    PcgrWork cg;
  } basis;
  Vec step_s;               // the subspace step, scaled, before shortening
  Vec hit_point, r, g_hit;  // where the subspace step meets its bound, and its gradient
  Vec refl_step;            // the reflected direction, then the reflected step
  Vec grad_scaled;          // the gradient step, scaled, before shortening
  Dense zone;
  ReducedWork plane, line;
  // The exact subproblem: the scaled augmented Jacobian [J·D; diag(sqrt(Cdiag))], the spectral
  // form of the model matrix made from it (kept for a retry of the same model with a smaller
  // radius) and the step.
  struct Exact {
    Dense a;
    SpectralForm form;
    ExactStep step;
  } exact;
};

struct TrdogResult {
  Vec s;       // the step in x
  Vec scaled;  // the step in scaled coordinates
  double q;    // the model value of the step
  double pos_curv;
  int cg_iters;
  Dense z;  // the subspace basis, for a retry with a smaller radius
};

// The step, written into `result` (whose storage is reused).
void trdog(const TrdogInput& in, TrdogWork& work, TrdogResult& result);

// The choice among the three candidates: the lowest model value wins, ties going to the
// gradient step, then to the subspace step. A model value that is NaN loses to any number,
// and a missing candidate (present false) never wins over one that is there.
enum class CandidateKind { kGradient, kSubspace, kReflected };
struct CandidateValue {
  double q;
  bool present;
};
CandidateKind best_candidate(CandidateValue gradient,
                             CandidateValue subspace,
                             CandidateValue reflected);

}  // namespace largescale
