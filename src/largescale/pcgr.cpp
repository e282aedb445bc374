// pcgr: preconditioned conjugate gradients for the scaled Newton system M·p = -gScaled with
// M = D·J'J·D + Cdiag, never formed: M·d = D·(J'J·(D·d)) + Cdiag·d through the Jacobian-product
// function. Stops on a small preconditioned residual (relative to the first), on its iteration
// limit, or on a direction of non-positive curvature, which it then returns normalised.
// Its subfunction preproj applies the preconditioner R'R ≈ M(perm, perm).
#include "largescale/pcgr.hpp"

#include "host/maths.hpp"
#include "largescale/common.hpp"

namespace largescale {
namespace {

// preproj(r, R, permPc) -> w.
Array preproj_body(frame::Args& args) {
  const ColumnView r(args[0]);
  const PrecondFactor factor =
      PrecondFactor::from_host(args.get(1, Array()), args.get(2, Array()), r.size());
  Vec w;
  factor.apply(r, w);
  return column(w);
}

// w = M·y with M = D·J'J·D + Cdiag, into storage the caller keeps across iterations: the
// scaled vector D·y is replaced by its product with J'J, which is then scaled again.
void model_times(const PcgrInput& in, const Vec& y, Dense& w) {
  w = in.d.cwiseProduct(y);
  in.products.normal(in.info, in.aux, w, w);
  w = in.d.cwiseProduct(w.col(0)) + in.c.cwiseProduct(y);
}

}  // namespace

PcgrResult pcgr(const PcgrInput& in, PcgrWork& work) {
  const int max_iter = std::max(in.max_iter, 1);  // at least one iteration runs
  const auto preproj = [&](const Vec& r, Vec& z) { in.factor.apply(r, z); };
  Vec &p = work.p, &r = work.r, &d = work.d, &z = work.z;
  Dense& m_d = work.w;

  r = -in.g;
  p.setZero(in.c.size());
  preproj(r, z);
  const double stop_tol = in.tol * z.norm();
  double rz = r.dot(z), rz_prev = 0, pos_curv = 1;
  int k = 1;
  for (;; ++k) {
    if (k == 1) {
      d = z;
    } else {
      d = z + (rz / rz_prev) * d;
    }
    model_times(in, d, m_d);
    const auto w = m_d.col(0);
    const double denom = d.dot(w);
    if (denom <= 0) {  // non-positive curvature: return the direction itself
      p = d / d.norm();
      pos_curv = 0;
      break;
    }
    const double alpha = rz / denom;
    p += alpha * d;
    r -= alpha * w;
    preproj(r, z);
    if (z.norm() <= stop_tol || k == max_iter) break;
    rz_prev = rz;
    rz = r.dot(z);
  }
  return {pos_curv, k};
}

namespace {

// pcgr(Dscale, Cdiag, gScaled, cgMaxIter, tol, productFcn, auxArg, H, R, permPc) -> p, posCurv, k.
Array pcgr_body(frame::Args& args) {
  const Vec d = diagonal_of(args[0]), c = diagonal_of(args[1]);
  const ColumnView g(args[2]);
  const double tol = args[4].scalar();
  const int max_iter = iteration_limit(args[3].scalar());
  JacobianProducts products(args[5]);
  const PrecondFactor factor =
      PrecondFactor::from_host(args.get(8, Array()), args.get(9, Array()), c.size());
  PcgrWork work;
  const PcgrResult r = pcgr({.d = d,
                             .c = c,
                             .g = g,
                             .tol = tol,
                             .max_iter = max_iter,
                             .products = products,
                             .info = args[7],
                             .aux = args[6],
                             .factor = factor},
                            work);
  args.set_out(2, Array(r.pos_curv));
  args.set_out(3, Array(double(r.iterations)));
  return column(std::move(work.p));
}

}  // namespace

const frame::Row pcgr_row{"numkit/private/pcgr", 10, 3, 1, &pcgr_body};
const frame::Row preproj_row{"pcgr/preproj", 3, 1, 74, &preproj_body};

namespace {
const host::Registered* const kPcgrSubfunctions[] = {&preproj_row};
}

host::Table pcgr_subfunctions() { return kPcgrSubfunctions; }

}  // namespace largescale
