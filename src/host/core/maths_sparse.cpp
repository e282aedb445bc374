// Sparse utilities and shape operations: triplet assembly, identity and diagonal matrices,
// patterns, conversions, the column minimum-degree ordering, triangular parts and reshape.
// An all-zero sparse matrix holds no storage for its zeros, so large zero blocks stay cheap.

#include <Eigen/OrderingMethods>
#include <cmath>
#include <limits>

#include "host/maths.hpp"
#include "host/maths_common.hpp"

namespace host {

using detail::check_numeric;
using detail::DenseView;
using detail::describe;

namespace {

using Triplets = std::vector<Eigen::Triplet<double, int>>;

// Storage of one stored element of a sparse matrix: its value and its row.
constexpr double kBytesPerElement = sizeof(double) + sizeof(int);

Sparse assemble(Index rows, Index cols, const Triplets& t) {
  Sparse s(rows, cols);
  s.setFromTriplets(t.begin(), t.end());
  // Pruning follows the summing of duplicates, so entries that cancel vanish as well: 2 and -2 at
  // one position leave nothing stored. The zero tolerance keeps every other value, however small.
  s.prune(0.0, 0.0);
  s.makeCompressed();
  return s;
}

// A triplet index: a positive integer no larger than the dimension.
int triplet_index(double v, Index extent, const char* what) {
  // The negated comparison also catches NaN. With extent 5, an index of 3 becomes 2, while 0, 2.5
  // and 6 raise.
  if (!(v >= 1) || v != std::floor(v) || v > static_cast<double>(extent)) {
    raise(std::string("sparse: ") + what + " index " + format("%g", v) +
          " must be a positive integer no larger than " + std::to_string(extent));
  }
  return static_cast<int>(v) - 1;
}

}  // namespace

Array sparse(const Array& i, const Array& j, const Array& v, Index rows, Index cols) {
  check_numeric("sparse", i);
  check_numeric("sparse", j);
  check_numeric("sparse", v);
  check_sparse_size("sparse", rows, cols);
  // The longest input sets the number of triplets, and an input of one element is repeated for
  // each. Three rows with a single column and value give three entries; three empty inputs give an
  // all-zero matrix.
  const Index n = std::max({i.numel(), j.numel(), v.numel()});
  // Counts both the triplet list and the finished matrix, as the two exist together during
  // assembly. The check precedes the copies made below.
  check_memory(static_cast<double>(n) * (sizeof(Triplets::value_type) + kBytesPerElement),
               "a sparse matrix of " + std::to_string(n) + " elements");
  for (const Array* part : {&i, &j, &v}) {
    if (part->numel() != n && part->numel() != 1) {
      raise("sparse: row indices, column indices and values need equal lengths, not " +
            std::to_string(i.numel()) + ", " + std::to_string(j.numel()) + " and " +
            std::to_string(v.numel()));
    }
  }
  const std::vector<double> iv = i.values();
  const std::vector<double> jv = j.values();
  const std::vector<double> vv = v.values();
  Triplets t;
  t.reserve(static_cast<std::size_t>(n));
  auto pick = [](const std::vector<double>& x, Index k) {
    return x.size() == 1 ? x[0] : x[static_cast<std::size_t>(k)];
  };
  for (Index k = 0; k < n; ++k) {
    t.emplace_back(triplet_index(pick(iv, k), rows, "row"),
                   triplet_index(pick(jv, k), cols, "column"),
                   pick(vv, k));
  }
  return Array(assemble(rows, cols, t));
}

Array sparse(const Array& a) {
  check_numeric("sparse", a);
  if (a.is_sparse()) return a;
  // Only exact zeros are dropped; tiny values stay stored.
  return Array(Sparse(DenseView(a)->sparseView(0.0, 0.0)));
}

Array speye(Index n) {
  check_sparse_size("speye", n, n);
  check_memory(static_cast<double>(n) * kBytesPerElement,
               "a " + std::to_string(n) + "-by-" + std::to_string(n) + " sparse identity");
  Sparse s(n, n);
  s.setIdentity();
  return Array(std::move(s));
}

Array spones(const Array& a) {
  check_numeric("spones", a);
  Sparse s = a.to_sparse();
  // Stored zeros must go first, or the loop would turn them into ones. The loop also relies on the
  // values lying in storage without gaps.
  s.prune(0.0, 0.0);
  for (Index k = 0; k < s.nonZeros(); ++k) s.valuePtr()[k] = 1.0;
  return Array(std::move(s));
}

Array full(const Array& a) {
  if (a.is_sparse()) return Array(a.to_dense());
  check_numeric("full", a);
  // Text passes the numeric check and is returned as text, not as character codes.
  return a;
}

Array colamd(const Array& a) {
  check_numeric("colamd", a);
  Sparse s = a.to_sparse();
  // Eigen's ordering needs compressed storage. It looks only at the pattern, so the values of a
  // have no influence.
  s.makeCompressed();
  Eigen::COLAMDOrdering<int> ordering;
  Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> perm;
  ordering(s, perm);
  Dense p(1, s.cols());
  for (Index j = 0; j < s.cols(); ++j) p(0, j) = static_cast<double>(perm.indices()(j) + 1);
  return Array(std::move(p));
}

namespace {

// A 1-by-1 value counts as a vector, an empty one does not.
bool is_vector_shape(const Array& a) { return (a.rows() == 1 || a.cols() == 1) && a.numel() > 0; }

Sparse diagonal_sparse(const std::vector<double>& v) {
  const Index n = static_cast<Index>(v.size());
  Triplets t;
  t.reserve(v.size());
  for (Index k = 0; k < n; ++k)
    t.emplace_back(static_cast<int>(k), static_cast<int>(k), v[static_cast<std::size_t>(k)]);
  // assemble drops zeros, so [1 0 2] gives a 3-by-3 matrix with two stored elements.
  return assemble(n, n, t);
}

}  // namespace

Array diag(const Array& a) {
  check_numeric("diag", a);
  // The shape alone decides the direction: a vector is spread along the diagonal of a square
  // matrix, while anything else has its main diagonal extracted. A 3-by-2 matrix gives a 2-by-1
  // column.
  if (is_vector_shape(a)) {
    const std::vector<double> v = a.values();
    if (a.is_sparse()) return Array(diagonal_sparse(v));
    Dense d = Dense::Zero(static_cast<Index>(v.size()), static_cast<Index>(v.size()));
    for (std::size_t k = 0; k < v.size(); ++k)
      d(static_cast<Index>(k), static_cast<Index>(k)) = v[k];
    return Array(std::move(d));
  }
  if (a.is_sparse()) {
    Sparse d = a.sparse().diagonal().sparseView(0.0, 0.0);
    return Array(std::move(d));
  }
  return Array(Dense(DenseView(a)->diagonal()));
}

Array spdiag(const Array& v) {
  check_numeric("spdiag", v);
  // An empty argument is accepted and gives a 0-by-0 matrix.
  if (!is_vector_shape(v) && v.numel() != 0) raise("spdiag needs a vector, not a " + describe(v));
  return Array(diagonal_sparse(v.values()));
}

namespace {

// The part of a on or above (upper) / on or below (lower) diagonal k.
Array triangle(const char* op, const Array& a, Index k, bool upper) {
  check_numeric(op, a);
  // j - i numbers the diagonals: 0 is the main one, positive values lie above it. Upper with k = 1
  // keeps (0, 1) but drops (0, 0); lower with k = -1 keeps (1, 0) and drops (0, 0).
  auto keep = [&](Index i, Index j) { return upper ? j - i >= k : j - i <= k; };
  if (a.is_sparse()) {
    Sparse s = a.sparse();
    // The predicate returns true for elements to keep. Removing the others from storage avoids
    // going through a dense copy.
    s.prune([&](Index i, Index j, double) { return keep(i, j); });
    return Array(std::move(s));
  }
  // A copy is taken because the view may refer to the storage of a itself, which must stay
  // unchanged.
  Dense d = *DenseView(a);
  for (Index j = 0; j < d.cols(); ++j) {
    for (Index i = 0; i < d.rows(); ++i) {
      if (!keep(i, j)) d(i, j) = 0.0;
    }
  }
  return Array(std::move(d));
}

}  // namespace

Array triu(const Array& a, Index k) { return triangle("triu", a, k, true); }
Array tril(const Array& a, Index k) { return triangle("tril", a, k, false); }

Array reshape(const Array& a, Index rows, Index cols) { return a.reshaped(rows, cols); }

}  // namespace host
