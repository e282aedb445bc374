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

// --- preproj -----------------------------------------------------------------------------

// w = R \ (R' \ rhs): two triangular solves, written into w.
template <typename Matrix>
void solve_normal(const Matrix& r, const Eigen::Ref<const Vec>& rhs, Eigen::Ref<Vec> w) {
  const Vec y = r.transpose().template triangularView<Eigen::Lower>().solve(rhs);
  w = r.template triangularView<Eigen::Upper>().solve(y);
}

// A compressed square matrix whose only stored entries are its diagonal.
bool is_diagonal(const Sparse& s) {
  if (s.nonZeros() != s.cols()) return false;
  for (Index j = 0; j < s.cols(); ++j) {
    if (s.outerIndexPtr()[j] != j || s.innerIndexPtr()[j] != j) return false;
  }
  return true;
}

// The 0-based permutation of a 1-based permutation value; empty for the natural order (an
// empty value or 1..n), which needs no reordering.
std::vector<Index> zero_based(const Array& perm, Index n) {
  if (perm.is_empty()) return {};
  const ColumnView q(perm);
  if (q.size() < n) static_cast<void>(perm.at(n));  // the host's out-of-range error
  Index i = 0;
  while (i < n && q(i) == double(i + 1)) ++i;
  if (i == n) return {};
  std::vector<Index> p(n);
  for (i = 0; i < n; ++i) p[i] = Index(q(i)) - 1;
  return p;
}

// w = (R'R) \ rhs for the factor R.
void solve_factor(const Array& rfac, const Eigen::Ref<const Vec>& rhs, Eigen::Ref<Vec> w) {
  if (!rfac.is_sparse()) {
    const Dense d = rfac.to_dense();
    host::add_flops(2.0 * double(d.size()));
    solve_normal(d, rhs, w);
    return;
  }
  const Sparse& s = rfac.sparse();
  host::add_flops(4.0 * double(s.nonZeros()));
  if (!is_diagonal(s)) {
    solve_normal(s, rhs, w);
    return;
  }
  // The two solves with a diagonal factor: one division after the other (the second leaves a
  // zero as it is, as the triangular solve does).
  const Eigen::Map<const Vec> diag(s.valuePtr(), s.cols());
  const Vec y = rhs.cwiseQuotient(diag);
  w = (y.array() != 0).select(y.cwiseQuotient(diag), y);
}

// The preconditioned residual w(perm) = R \ (R' \ r(perm)), written into w.
void apply_preconditioner(const Eigen::Ref<const Vec>& r,
                          const Array& rfac,
                          const Array& perm,
                          Vec& w) {
  const Index n = r.size();
  if (perm.is_empty() && rfac.is_empty()) {  // R is the identity
    w = r;
    return;
  }
  if (rfac.rows() != n || rfac.cols() != n) {
    host::raise_format("preproj: the preconditioner factor is %d-by-%d; expected %d-by-%d.",
                       double(rfac.rows()),
                       double(rfac.cols()),
                       double(n),
                       double(n));
  }
  const std::vector<Index> p = zero_based(perm, n);
  w.resize(n);
  if (p.empty()) {
    solve_factor(rfac, r, w);
    return;
  }
  Vec rp(n), wp(n);
  for (Index i = 0; i < n; ++i) rp(i) = r(p[i]);
  solve_factor(rfac, rp, wp);
  for (Index i = 0; i < n; ++i) w(p[i]) = wp(i);
}

// preproj(r, R, permPc) -> w.
Array preproj_body(frame::Args& args) {
  const Array rfac = args.get(1, Array()), perm = args.get(2, Array());
  Vec w;
  apply_preconditioner(ColumnView(args[0]), rfac, perm, w);
  return column(w);
}

// --- pcgr --------------------------------------------------------------------------------

// The model matrix M = D·J'J·D + Cdiag as a product.
class ModelMatrix {
 public:
  explicit ModelMatrix(const PcgrInput& in)
      : d_(in.d), c_(in.c), fcn_(in.product_fcn), info_(in.info), aux_(in.aux) {}

  // w = M·y, into storage the caller keeps across iterations.
  void times(const Vec& y, Vec& w) const {
    const Array jtj_arr = jacobian_product(fcn_, Dense(d_.cwiseProduct(y)), info_, aux_);
    const ColumnView jtj(jtj_arr);
    w = d_.cwiseProduct(jtj) + c_.cwiseProduct(y);
  }

 private:
  const Eigen::Ref<const Vec>&d_, &c_;
  const Array &fcn_, &info_, &aux_;
};

}  // namespace

PcgrResult pcgr(const PcgrInput& in) {
  const ModelMatrix m(in);
  const Array& rfac = in.rfac;
  const Array& perm = in.perm;
  const double tol = in.tol;
  const int max_iter = std::max(in.max_iter, 1);  // at least one iteration runs
  const auto preproj = [&](const Vec& r, Vec& z) { apply_preconditioner(r, rfac, perm, z); };

  Vec r = -in.g;
  const Index n = in.c.size();
  Vec p = Vec::Zero(n), d, z, w;
  preproj(r, z);
  const double stop_tol = tol * z.norm();
  double rz = r.dot(z), rz_prev = 0, pos_curv = 1;
  int k = 1;
  for (;; ++k) {
    if (k == 1) {
      d = z;
    } else {
      d = z + (rz / rz_prev) * d;
    }
    m.times(d, w);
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
  return {std::move(p), pos_curv, k};
}

namespace {

// pcgr(Dscale, Cdiag, gScaled, cgMaxIter, tol, productFcn, auxArg, H, R, permPc) -> p, posCurv, k.
Array pcgr_body(frame::Args& args) {
  const Vec d = diagonal_of(args[0]), c = diagonal_of(args[1]);
  const ColumnView g(args[2]);
  const double tol = args[4].scalar();
  PcgrResult r = pcgr({.d = d,
                       .c = c,
                       .g = g,
                       .tol = tol,
                       .max_iter = int(args[3].scalar()),
                       .product_fcn = args[5],
                       .aux = args[6],
                       .info = args[7],
                       .rfac = args[8],
                       .perm = args[9]});
  args.set_out(2, Array(r.pos_curv));
  args.set_out(3, Array(double(r.iterations)));
  return column(std::move(r.p));
}

}  // namespace

const frame::Row pcgr_row{"numkit/private/pcgr", 10, 3, 1, &pcgr_body};
const frame::Row preproj_row{"pcgr/preproj", 3, 1, 74, &preproj_body};

namespace {
const host::Registered* const kPcgrSubfunctions[] = {&preproj_row};
}

host::Table pcgr_subfunctions() { return kPcgrSubfunctions; }

}  // namespace largescale
