// The Jacobian-product and preconditioner functions of a run, and the application of a
// preconditioner factor.
#include "largescale/products.hpp"

#include <string>

#include "frame/function.hpp"
#include "host/maths.hpp"
#include "largescale/aprecon.hpp"
#include "largescale/atamult.hpp"

namespace largescale {
namespace {

// True when `fn` names the built-in row itself: a name the host would find in the function
// table there (a calling file's subfunctions do not apply to these calls).
bool names_row(const Array& fn, const frame::Row& row) {
  return fn.is_char() && fn.rows() <= 1 && host::session().find_in_table(fn.text()) == &row;
}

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

// A built-in is called directly, so only a replacement is looked up.
JacobianProducts::JacobianProducts(const Array& fn)
    : builtin_(names_row(fn, atamult_row)), fn_(builtin_ ? Array() : host::session().resolve(fn)) {}

void JacobianProducts::normal(const Array& info,
                              const Array& aux,
                              const Eigen::Ref<const Dense>& y,
                              Dense& w) {
  if (builtin_) {
    const frame::LeftByException activity(atamult_row);
    Dense& ay = forward_[y.cols() == 1 ? 0 : 1];
    atamult({.a = info, .y = y, .product = Product::kNormal}, w, ay);
    return;
  }
  const Index rows = y.rows(), cols = y.cols();
  const Array args[] = {Array(Dense(y)), info, aux};
  const Array product = call_by_name(fn_, args, 1)[0];
  // J'·(J·Y) has the size of Y; a user's product function may return anything.
  if (product.rows() != rows || product.cols() != cols) {
    host::raise("the Jacobian-product function returned a " + host::size_text(product) +
                " value for J'*(J*Y) with Y of " + std::to_string(rows) + "-by-" +
                std::to_string(cols));
  }
  w = product.to_dense();
}

void JacobianProducts::transpose(const Array& info, const Eigen::Ref<const Vec>& r, Vec& g) {
  if (builtin_) {
    const frame::LeftByException activity(atamult_row);
    atamult({.a = info, .y = r, .product = Product::kTranspose}, g, forward_[0]);
    return;
  }
  const Array args[] = {column(r), info, Array(), Array(-1.0)};
  g = vec(call_by_name(fn_, args, 1)[0]);
}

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

Preconditioner::Preconditioner(const Array& fn)
    : builtin_(names_row(fn, aprecon_row)), fn_(builtin_ ? Array() : host::session().resolve(fn)) {}

const PrecondFactor& Preconditioner::jacobian(const PrecondInput& in) {
  if (builtin_) {
    const frame::LeftByException activity(aprecon_row);
    const Array& d = in.d_matrix != nullptr ? *in.d_matrix : Array();
    aprecon({.d = in.d,
             .c = in.c,
             .a = in.info,
             .band = in.band,
             .d_rows = in.d_matrix != nullptr ? d.rows() : -1,
             .d_cols = in.d_matrix != nullptr ? d.cols() : -1},
            factor_,
            work_);
    if (in.d.size() > kKeptStepStorage) work_ = ApreconWork();
    return factor_;
  }
  const Array args[] = {in.d_matrix != nullptr ? *in.d_matrix : sparse_diagonal_array(in.d),
                        sparse_diagonal_array(in.c),
                        in.info,
                        in.band};
  const auto out = call_by_name(fn_, args, 2);
  factor_ = PrecondFactor::from_host(out[0], out[1], in.d.size());
  return factor_;
}

const PrecondFactor& Preconditioner::matrix(const Array& m, const Array& band, Index n) {
  const Array args[] = {m, band};
  const auto out = call_by_name(fn_, args, 2);
  factor_ = PrecondFactor::from_host(out[0], out[1], n);
  return factor_;
}

}  // namespace largescale
