/*
 * Moves values between host arrays and Eigen types for the kernels: arrays become vectors, dense
 * matrices or diagonals, and results become arrays again. Double arrays are read in place where a
 * view or reference is enough, while sparse and other types go through a converted copy. The
 * remaining helpers call host functions, check lengths and recycle output storage.
 */
#include "largescale/common.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "host/text.hpp"

namespace largescale {

Vec vec(const Array& a) {
  if (a.is_sparse()) {
    const Sparse& s = a.sparse();
    Vec v = Vec::Zero(s.rows() * s.cols());
    for (Index j = 0; j < s.outerSize(); ++j) {
      // Column-major position: in a 2-by-3 matrix, entry (1, 2) lands at 2 * 2 + 1 = 5.
      for (Sparse::InnerIterator it(s, j); it; ++it) v(j * s.rows() + it.row()) = it.value();
    }
    return v;
  }
  if (a.is_double()) return Eigen::Map<const Vec>(a.dense().data(), a.numel());
  if (a.is_empty()) return Vec();
  const Dense d = a.to_dense();
  return Eigen::Map<const Vec>(d.data(), d.size());
}

namespace {
const double* borrowed_data(const Array& a) { return a.is_double() ? a.dense().data() : nullptr; }
}  // namespace

// The storage base must be built before the map, which points into `converted` unless `a` is
// double; then it points into `a`, which must outlive the view.
ColumnView::ColumnView(const Array& a)
    : detail::ViewStorage{a.is_double() ? Vec() : vec(a)},
      Eigen::Map<const Vec>(a.is_double() ? borrowed_data(a) : converted.data(),
                            a.is_double() ? a.numel() : converted.size()) {}

// The result refers to either `a` or `scratch`, so both must outlive it.
const Dense& dense_of(const Array& a, Dense& scratch) {
  if (a.is_double()) return a.dense();
  scratch = a.to_dense();
  return scratch;
}

Array matrix(const Dense& m) { return Array(m); }

// For v = (3, 0, 5) the column starts become 0, 1, 1, 2: a zero leaves its column empty.
Sparse sparse_diagonal(const Vec& v) {
  // Written straight into compressed storage: one entry per non-zero of v.
  const Index n = v.size();
  Sparse s(n, n);
  s.resizeNonZeros(Index((v.array() != 0).count()));
  int k = 0;
  for (Index i = 0; i < n; ++i) {
    s.outerIndexPtr()[i] = k;
    if (v(i) != 0) {
      s.innerIndexPtr()[k] = int(i);
      s.valuePtr()[k] = v(i);
      ++k;
    }
  }
  s.outerIndexPtr()[n] = k;
  return s;
}

Array sparse_diagonal_array(const Vec& v) { return Array(sparse_diagonal(v)); }

Vec diagonal_of(const Array& a) {
  if (a.is_sparse()) {
    // One pass over the stored entries (no search per column).
    const Sparse& s = a.sparse();
    Vec d = Vec::Zero(std::min(s.rows(), s.cols()));
    for (Index j = 0; j < d.size(); ++j) {
      for (Sparse::InnerIterator it(s, j); it; ++it) {
        if (it.row() == j) d(j) = it.value();
      }
    }
    return d;
  }
  return a.to_dense().diagonal();
}

std::vector<Array> call_by_name(const Array& fn,
                                std::span<const Array> args,
                                int nout,
                                host::Table subfunctions) {
  return host::Session::current().call(fn, args, nout, subfunctions);
}

void check_length(std::string_view kernel, std::string_view input, Index size, Index n) {
  if (size == n) return;
  host::raise(std::string(kernel) + ": " + std::string(input) + " has " + std::to_string(size) +
              " elements, not " + std::to_string(n));
}

// Storage is reused only when owned and of the right shape; old values then remain, so the caller
// must overwrite every entry.
Dense& writable_dense(Array& a, Index rows, Index cols) {
  if (!(a.is_double() && a.owns_storage() && a.rows() == rows && a.cols() == cols)) {
    a = Array(host::dense_storage(rows, cols));
  }
  return a.dense_mut();
}

// Needs rows * cols to equal v.size(), since the map does not check it.
Array shaped(const Eigen::Ref<const Vec>& v, Index rows, Index cols) {
  return Array(Dense(Eigen::Map<const Dense>(v.data(), rows, cols)));
}

}  // namespace largescale
