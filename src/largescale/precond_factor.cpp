// A preconditioner factor R with R'R ≈ M(perm, perm), read from the values a preconditioner
// function returns, and its application w(perm) = R \ (R' \ v(perm)).
#include "largescale/precond_factor.hpp"

#include "host/maths.hpp"

namespace largescale {
namespace {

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
void solve_factor(const PrecondFactor& f, const Eigen::Ref<const Vec>& rhs, Eigen::Ref<Vec> w) {
  if (f.kind == PrecondFactor::Kind::kDiagonal) {
    // The two solves with a diagonal factor: one division after the other (the second leaves
    // a zero as it is, as the triangular solve does).
    const Vec& diag = f.diagonal;
    host::add_flops(4.0 * double(diag.size()));
    for (Index i = 0; i < diag.size(); ++i) {
      const double y = rhs(i) / diag(i);
      w(i) = y != 0 ? y / diag(i) : y;
    }
    return;
  }
  if (!f.r.is_sparse()) {
    const Dense& d = f.r.dense();
    host::add_flops(2.0 * double(d.size()));
    solve_normal(d, rhs, w);
    return;
  }
  const Sparse& s = f.r.sparse();
  host::add_flops(4.0 * double(s.nonZeros()));
  solve_normal(s, rhs, w);
}

}  // namespace

PrecondFactor PrecondFactor::from_host(const Array& r, const Array& perm, Index n) {
  PrecondFactor f;
  if (perm.is_empty() && r.is_empty()) return f;  // R is the identity
  if (r.rows() != n || r.cols() != n) {
    host::raise_format("preproj: the preconditioner factor is %d-by-%d; expected %d-by-%d.",
                       double(r.rows()),
                       double(r.cols()),
                       double(n),
                       double(n));
  }
  f.perm = zero_based(perm, n);
  f.r = r.is_sparse() ? r : Array(r.to_dense());
  f.kind = Kind::kTriangular;
  if (r.is_sparse() && is_diagonal(r.sparse())) {
    f.kind = Kind::kDiagonal;
    f.diagonal = Eigen::Map<const Vec>(r.sparse().valuePtr(), n);
  }
  return f;
}

void PrecondFactor::apply(const Eigen::Ref<const Vec>& v, Vec& w) const {
  const Index n = v.size();
  if (kind == Kind::kIdentity) {
    w = v;
    return;
  }
  w.resize(n);
  if (perm.empty()) {
    solve_factor(*this, v, w);
    return;
  }
  vp_.resize(n);
  wp_.resize(n);
  for (Index i = 0; i < n; ++i) vp_(i) = v(perm[i]);
  solve_factor(*this, vp_, wp_);
  for (Index i = 0; i < n; ++i) w(perm[i]) = wp_(i);
}

}  // namespace largescale
