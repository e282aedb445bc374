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

// w(perm) = R \ (R' \ r(perm)): two triangular solves.
template <typename Matrix>
Vec solve_normal(const Matrix& r, const Vec& rhs) {
  const Vec y = r.transpose().template triangularView<Eigen::Lower>().solve(rhs);
  return r.template triangularView<Eigen::Upper>().solve(y);
}

Vec apply_preconditioner(const Vec& r, const Array& rfac, const Array& perm) {
  const Index n = r.size();
  const bool identity_perm = perm.is_empty();
  if (identity_perm && rfac.is_empty()) return r;  // R is the identity
  if (rfac.rows() != n || rfac.cols() != n) {
    host::raise_format("preproj: the preconditioner factor is %d-by-%d; expected %d-by-%d.",
                       double(rfac.rows()),
                       double(rfac.cols()),
                       double(n),
                       double(n));
  }
  std::vector<Index> p(n);
  for (Index i = 0; i < n; ++i) p[i] = identity_perm ? i : Index(perm.at(i + 1)) - 1;
  Vec rp(n);
  for (Index i = 0; i < n; ++i) rp(i) = r(p[i]);
  Vec wp;
  if (rfac.is_sparse()) {
    const Sparse& s = rfac.sparse();
    host::add_flops(4.0 * double(s.nonZeros()));
    wp = solve_normal(s, rp);
  } else {
    const Dense d = rfac.to_dense();
    host::add_flops(2.0 * double(d.size()));
    wp = solve_normal(d, rp);
  }
  Vec w(n);
  for (Index i = 0; i < n; ++i) w(p[i]) = wp(i);
  return w;
}

// preproj(r, R, permPc) -> w.
Array preproj_body(frame::Args& args) {
  const Array rfac = args.get(1, Array()), perm = args.get(2, Array());
  return column(apply_preconditioner(vec(args[0]), rfac, perm));
}

// --- pcgr --------------------------------------------------------------------------------

// The model matrix M = D·J'J·D + Cdiag as a product.
class ModelMatrix {
 public:
  ModelMatrix(const Array& dscale,
              const Array& cdiag,
              const Array& product_fcn,
              const Array& info,
              const Array& aux)
      : d_(diagonal_of(dscale)),
        c_(diagonal_of(cdiag)),
        fcn_(product_fcn),
        info_(info),
        aux_(aux) {}

  Vec times(const Vec& y) const {
    const Dense jtj = jacobian_product(fcn_, d_.cwiseProduct(y), info_, aux_);
    return d_.cwiseProduct(Eigen::Map<const Vec>(jtj.data(), jtj.size())) + c_.cwiseProduct(y);
  }

 private:
  Vec d_, c_;
  Array fcn_, info_, aux_;
};

Vec preproj(const Vec& r, const Array& rfac, const Array& perm) {
  return vec(frame::call(preproj_row, {}, {column(r), rfac, perm}));
}

// pcgr(Dscale, Cdiag, gScaled, cgMaxIter, tol, productFcn, auxArg, H, R, permPc) -> p, posCurv, k.
Array pcgr_body(frame::Args& args) {
  const ModelMatrix m(args[0], args[1], args[5], args[7], args[6]);
  const Array& rfac = args[8];
  const Array& perm = args[9];
  const double tol = args[4].scalar();
  const int max_iter = std::max(int(args[3].scalar()), 1);  // at least one iteration runs

  Vec r = -vec(args[2]);
  const Index n = args[1].rows();
  Vec p = Vec::Zero(n), d;
  Vec z = preproj(r, rfac, perm);
  const double stop_tol = tol * z.norm();
  double rz = r.dot(z), rz_prev = 0, pos_curv = 1;
  int k = 1;
  for (;; ++k) {
    d = k == 1 ? z : Vec(z + (rz / rz_prev) * d);
    const Vec w = m.times(d);
    const double denom = d.dot(w);
    if (denom <= 0) {  // non-positive curvature: return the direction itself
      p = d / d.norm();
      pos_curv = 0;
      break;
    }
    const double alpha = rz / denom;
    p += alpha * d;
    r -= alpha * w;
    z = preproj(r, rfac, perm);
    if (z.norm() <= stop_tol || k == max_iter) break;
    rz_prev = rz;
    rz = r.dot(z);
  }
  args.set_out(2, Array(pos_curv));
  args.set_out(3, Array(double(k)));
  return column(p);
}

}  // namespace

const frame::Row pcgr_row{"numkit/private/pcgr", 10, 3, 1, &pcgr_body};
const frame::Row preproj_row{"pcgr/preproj", 3, 1, 74, &preproj_body};

namespace {
const host::Registered* const kPcgrSubfunctions[] = {&preproj_row};
}

host::Table pcgr_subfunctions() { return kPcgrSubfunctions; }

}  // namespace largescale
