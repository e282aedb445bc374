#include "largescale/common.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host/text.hpp"

namespace largescale {

Vec vec(const Array& a) {
  if (a.is_sparse()) {
    const Sparse& s = a.sparse();
    Vec v = Vec::Zero(s.rows() * s.cols());
    for (Index j = 0; j < s.outerSize(); ++j) {
      for (Sparse::InnerIterator it(s, j); it; ++it) v(j * s.rows() + it.row()) = it.value();
    }
    return v;
  }
  if (a.is_double()) return Eigen::Map<const Vec>(a.dense().data(), a.numel());
  if (a.is_empty()) return Vec();
  const Dense d = a.to_dense();
  return Eigen::Map<const Vec>(d.data(), d.size());
}

Array column(const Vec& v) { return Array(Dense(v)); }

Array matrix(const Dense& m) { return Array(m); }

Sparse sparse_diagonal(const Vec& v) {
  const Index n = v.size();
  Sparse s(n, n);
  s.reserve(Eigen::VectorXi::Constant(n, 1));
  for (Index i = 0; i < n; ++i) {
    if (v(i) != 0) s.insert(i, i) = v(i);
  }
  s.makeCompressed();
  return s;
}

Array sparse_diagonal_array(const Vec& v) { return Array(sparse_diagonal(v)); }

Vec diagonal_of(const Array& a) {
  if (a.is_sparse()) return a.sparse().diagonal();
  return a.to_dense().diagonal();
}

double nanmax(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

double nanmin(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

std::vector<Array> call_by_name(const Array& fn,
                                std::span<const Array> args,
                                int nout,
                                host::Table subfunctions) {
  return host::Session::current().call(fn, args, nout, subfunctions);
}

std::vector<Array> call_user(const Array& fn,
                             const Array& x,
                             std::span<const Array> extra,
                             int nout) {
  std::vector<Array> args;
  args.reserve(extra.size() + 1);
  args.push_back(x);
  args.insert(args.end(), extra.begin(), extra.end());
  return call_by_name(fn, args, nout);
}

Dense jacobian_product(const Array& product_fcn,
                       const Dense& y,
                       const Array& info,
                       const Array& aux) {
  const Array args[] = {Array(y), info, aux};
  return call_by_name(product_fcn, args, 1)[0].to_dense();
}

Vec jacobian_transpose_product(const Array& product_fcn, const Vec& r, const Array& info) {
  const Array args[] = {column(r), info, Array(), Array(-1.0)};
  return vec(call_by_name(product_fcn, args, 1)[0]);
}

Array shaped(const Vec& v, Index rows, Index cols) {
  return Array(Dense(Eigen::Map<const Dense>(v.data(), rows, cols)));
}

}  // namespace largescale
