// Matrix algebra on Array values: products, transposes, left and right division, integer
// powers and the factorisations (Cholesky with a failure indicator, QR dense and sparse,
// symmetric eigen-decomposition), each adding its operation count to the session.

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/OrderingMethods>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <Eigen/SparseQR>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "host/dense.hpp"
#include "host/maths.hpp"
#include "host/maths_common.hpp"
#include "host/memory.hpp"

namespace host {

using detail::check_numeric;
using detail::check_square;
using detail::DenseView;
using detail::describe;

namespace {

// Sizes are turned into doubles before they are multiplied, since a count such as n * n * n could
// exceed the range of an integer index.
double as_double(Index n) { return static_cast<double>(n); }

// Operation count of a product of an m-by-k by a k-by-n operand.
double product_flops(const Array& a, const Array& b) {
  // Each stored element of a costs a multiply and an add per column of b. When both operands are
  // sparse this branch decides, and b's columns are counted as if they were full.
  if (a.is_sparse()) return 2.0 * as_double(a.sparse().nonZeros()) * as_double(b.cols());
  if (b.is_sparse()) return 2.0 * as_double(b.sparse().nonZeros()) * as_double(a.rows());
  // A 2-by-3 times a 3-by-4 operand counts 2 * 2 * 3 * 4 = 48.
  return 2.0 * as_double(a.rows()) * as_double(a.cols()) * as_double(b.cols());
}

}  // namespace

void check_product_sizes(Index a_rows, Index a_cols, Index b_rows, Index b_cols) {
  // Matching sizes leave before any message text is built, so the check stays cheap for kernels
  // that call it on every product.
  if (a_cols == b_rows) return;
  const auto size = [](Index r, Index c) { return std::to_string(r) + "-by-" + std::to_string(c); };
  raise("Inner matrix dimensions must agree for mtimes: " + size(a_rows, a_cols) + " and " +
        size(b_rows, b_cols));
}

// A product that is not sparse is a dense rows-by-cols matrix: it must fit the memory budget.
void check_dense_product(const Array& a, const Array& b, Index rows, Index cols) {
  if (a.is_sparse() && b.is_sparse()) return;
  // The sizes become doubles before the multiplication, so a huge result cannot wrap round to a
  // small byte count. A 10000-by-10000 product asks for 8e8 bytes.
  check_memory(static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double),
               "a " + std::to_string(rows) + "-by-" + std::to_string(cols) + " product");
}

// All checks come before the product is formed, so the memory check precedes the allocation. The
// storage kinds then choose the Eigen product, and only sparse times sparse gives a sparse result.
Array mtimes(const Array& a, const Array& b) {
  check_numeric("mtimes", a);
  check_numeric("mtimes", b);
  // This has to come before the size check: a scalar goes with an operand of any size, yet a
  // 1-by-1 times a 3-by-4 would fail there on 1 against 3.
  if (a.is_scalar() || b.is_scalar()) return times(a, b);
  check_product_sizes(a.rows(), a.cols(), b.rows(), b.cols());
  check_dense_product(a, b, a.rows(), b.cols());
  add_flops(product_flops(a, b));
  if (a.is_sparse() && b.is_sparse()) return Array(Sparse(a.sparse() * b.sparse()));
  // Dense(...) evaluates the product within the full expression. That matters because the
  // temporary DenseView may own the converted copy, which is gone once the expression ends.
  if (a.is_sparse()) return Array(Dense(a.sparse() * *DenseView(b)));
  if (b.is_sparse()) return Array(Dense(*DenseView(a) * b.sparse()));
  if (a.is_double() && b.is_double()) return Array(Dense(a.dense() * b.dense()));
  // Reached when an operand is neither double nor sparse, such as text, which DenseView converts
  // to character codes.
  return Array(Dense(*DenseView(a) * *DenseView(b)));
}

// noalias lets Eigen write straight into out without a temporary, so out must not share storage
// with a or b. Sizes are not checked here; callers with user-sized operands use
// check_product_sizes first.
void multiply(const Dense& a, const Dense& b, Dense& out) {
  add_flops(2.0 * as_double(a.rows()) * as_double(a.cols()) * as_double(b.cols()));
  out.noalias() = a * b;
}

Array tmtimes(const Array& a, const Array& b) {
  check_numeric("tmtimes", a);
  check_numeric("tmtimes", b);
  if (a.is_scalar() || b.is_scalar()) return times(transpose(a), b);
  // The row counts must match because a enters as its transpose: a 5-by-3 a and a 5-by-2 b give a
  // 3-by-2 result.
  if (a.rows() != b.rows()) {
    raise("Inner matrix dimensions must agree for tmtimes: " + size_text(a) + " (transposed) and " +
          size_text(b));
  }
  check_dense_product(a, b, a.cols(), b.cols());
  add_flops(product_flops(a, b));
  if (a.is_sparse() && b.is_sparse()) return Array(Sparse(a.sparse().transpose() * b.sparse()));
  if (a.is_sparse()) return Array(Dense(a.sparse().transpose() * *DenseView(b)));
  if (b.is_sparse()) return Array(Dense(DenseView(a)->transpose() * b.sparse()));
  return Array(Dense(DenseView(a)->transpose() * *DenseView(b)));
}

Array transpose(const Array& a) {
  switch (a.kind()) {
    case Kind::kAbsent:
      return Array();
    case Kind::kDouble:
      return Array(Dense(a.dense().transpose()));
    case Kind::kSparse:
      return Array(Sparse(a.sparse().transpose()));
    case Kind::kChar: {
      const std::string t = a.text();
      std::string out(t.size(), ' ');
      for (Index i = 0; i < a.rows(); ++i) {
        for (Index j = 0; j < a.cols(); ++j) {
          // Text is held column by column, so element (i, j) moves from i + j * rows to j + i *
          // cols. In a 2-by-3 text, element (0, 1) moves from position 2 to position 1.
          out[static_cast<std::size_t>(j + i * a.cols())] =
              t[static_cast<std::size_t>(i + j * a.rows())];
        }
      }
      return Array::chars(a.cols(), a.rows(), std::move(out));
    }
    case Kind::kCell: {
      Array out = Array::cell(a.cols(), a.rows());
      for (Index i = 1; i <= a.rows(); ++i) {
        // The target is a 1-based linear index into a result with a.cols() rows. For a 2-by-3
        // cell, (2, 1) goes to 1 + 1 * 3 = 4, which is (1, 2) of the 3-by-2 result.
        for (Index j = 1; j <= a.cols(); ++j) out.set_cell(j + (i - 1) * a.cols(), a.cell_at(i, j));
      }
      return out;
    }
    default:
      return a;
  }
}

// --- left division ----------------------------------------------------------------------------

namespace {

enum class Triangle { kNone, kUpper, kLower };

// One pass over the stored elements rules out each shape as soon as an element contradicts it, and
// stops when both are gone. A diagonal or all-zero matrix satisfies both and is reported as upper.
Triangle sparse_triangle(const Sparse& s) {
  bool upper = true;
  bool lower = true;
  for (Index c = 0; c < s.outerSize() && (upper || lower); ++c) {
    for (Sparse::InnerIterator it(s, c); it; ++it) {
      // An explicitly stored zero does not spoil a triangular shape.
      if (it.value() == 0) continue;
      if (it.row() > c) upper = false;
      if (it.row() < c) lower = false;
    }
  }
  if (upper) return Triangle::kUpper;
  if (lower) return Triangle::kLower;
  return Triangle::kNone;
}

template <typename Matrix>
Triangle dense_triangle(const Matrix& d) {
  // For finite entries, a tolerance of 0 means that even a tiny non-zero on the wrong side sends
  // the matrix to LU rather than being ignored.
  const bool upper = d.isUpperTriangular(0.0);
  if (upper) return Triangle::kUpper;
  if (d.isLowerTriangular(0.0)) return Triangle::kLower;
  return Triangle::kNone;
}

void warn_singular() { warning("Matrix is singular to working precision."); }

// The triangular view reads only the chosen half of a. x holds the right-hand side on entry and
// the solution on return.
template <typename Matrix, typename Rhs>
void solve_triangle_in_place(const Matrix& a, Rhs& x, Triangle t) {
  if (t == Triangle::kUpper) {
    a.template triangularView<Eigen::Upper>().solveInPlace(x);
  } else {
    a.template triangularView<Eigen::Lower>().solveInPlace(x);
  }
}

// A sparse triangular solve reads each column's diagonal entry from storage, so a column that
// stores none gets an explicit zero there: it then divides by zero as the dense solve does.
Sparse with_stored_diagonal(const Sparse& a) {
  Sparse zero_diagonal(a.rows(), a.cols());
  zero_diagonal.setIdentity();
  zero_diagonal.coeffs().setZero();
  // The sum has the union of both patterns and is not pruned, so the added zeros stay stored and
  // existing values are unchanged.
  return a + zero_diagonal;
}

// Tests what is stored, not its value: a diagonal zero that is stored counts as found.
bool stores_whole_diagonal(const Sparse& a) {
  for (Index c = 0; c < a.outerSize(); ++c) {
    bool found = false;
    for (Sparse::InnerIterator it(a, c); it && !found; ++it) found = it.row() == c;
    if (!found) return false;
  }
  return true;
}

// A triangular solve of x in place; a zero on the diagonal makes the matrix singular.
template <typename Matrix, typename Rhs>
void triangular_solve(const Matrix& a, Rhs& x, Triangle t) {
  // Only a warning: the solve still runs and divides by the zero, so the result may hold Inf or
  // NaN.
  if ((a.diagonal().array() == 0).any()) warn_singular();
  if constexpr (std::is_same_v<Matrix, Sparse>) {
    if (!stores_whole_diagonal(a)) {
      solve_triangle_in_place(with_stored_diagonal(a), x, t);
      return;
    }
  }
  solve_triangle_in_place(a, x, t);
}

}  // namespace

// Picks the cheapest method that fits: a division, a triangular solve, or LU with partial
// pivoting. lu is touched only in the last case, so the caller must not read a factor from it
// after the call without knowing which path ran.
template <typename Matrix>
void solve_square(const Matrix& a, const Matrix& b, Matrix& x, Eigen::PartialPivLU<Matrix>& lu) {
  // A 1-by-1 system divides, as left division by a scalar does.
  if (a.rows() == 1) {
    x = b / a(0, 0);
    return;
  }
  const Triangle t = dense_triangle(a);
  const double n = as_double(a.rows());
  if (t != Triangle::kNone) {
    add_flops(n * n * as_double(b.cols()));
    x = b;
    triangular_solve(a, x, t);
    return;
  }
  add_flops(2.0 / 3.0 * n * n * n + 2.0 * n * n * as_double(b.cols()));
  lu.compute(a);
  // Partial pivoting does not report rank, so an exactly zero pivot in U is the sign of
  // singularity looked for here. A nearly singular matrix passes without a warning.
  if ((lu.matrixLU().diagonal().array() == 0).any()) warn_singular();
  x = lu.solve(b);
}

// The template body lives in this source file, so each matrix type that other files use must be
// instantiated here. A further type needs its own line.
template void solve_square(const Dense&, const Dense&, Dense&, Eigen::PartialPivLU<Dense>&);
template void solve_square(const SmallDense&,
                           const SmallDense&,
                           SmallDense&,
                           Eigen::PartialPivLU<SmallDense>&);

// The steps of ColPivHouseholderQR::solve, on storage the solver holds: Q'b, the triangular
// solve with the leading nonzero pivots, and the column permutation (zeros beyond the rank).
void least_squares(const Dense& a, const Dense& b, Dense& x, LeastSquaresSolver& solver) {
  const double m = as_double(a.rows());
  const double n = as_double(a.cols());
  add_flops(2.0 * m * n * n + 4.0 * m * n * as_double(b.cols()));
  solver.qr.compute(a);
  x.resize(a.cols(), b.cols());
  const Index rank = solver.qr.nonzeroPivots();
  // No non-zero pivot means there is nothing to solve with, so every unknown is set to zero.
  if (rank == 0) {
    x.setZero();
    return;
  }
  // The work is done in qtb rather than in x because it has a row per equation, while x has a row
  // per unknown.
  Dense& c = solver.qtb;
  c = b;
  // Only the first rank reflectors are applied; the solve below uses just the first rank rows of
  // Q'b.
  solver.qr.householderQ().setLength(rank).adjoint().applyThisOnTheLeft(c, solver.workspace);
  solver.qr.matrixQR()
      .topLeftCorner(rank, rank)
      .triangularView<Eigen::Upper>()
      .solveInPlace(c.topRows(rank));
  const auto& permutation = solver.qr.colsPermutation().indices();
  // Row i of the solved block belongs to the column that pivoting moved to place i, so it is
  // written back to that column's row. With 2 equations, 3 unknowns and rank 2, one row of x is
  // left and set to zero.
  for (Index i = 0; i < rank; ++i) x.row(permutation(i)) = c.row(i);
  for (Index i = rank; i < a.cols(); ++i) x.row(permutation(i)).setZero();
}

// The factor storage lives in solver, so a caller that keeps one across calls can reuse it. The
// overload below builds a new one each time.
void solve_dense(const Dense& a, const Dense& b, Dense& x, DenseSolver& solver) {
  if (a.rows() == a.cols()) {
    solve_square(a, b, x, solver.lu);
  } else {
    least_squares(a, b, x, solver.least_squares);
  }
}

Dense solve_dense(const Dense& a, const Dense& b) {
  Dense x;
  DenseSolver solver;
  solve_dense(a, b, x, solver);
  return x;
}

namespace {

Dense sparse_solve(const Sparse& a, const Dense& b) {
  if (a.rows() == a.cols()) {
    const Triangle t = sparse_triangle(a);
    if (t != Triangle::kNone) {
      add_flops(2.0 * as_double(a.nonZeros()) * as_double(b.cols()));
      // The right-hand side is copied because the solve overwrites it.
      Dense x = b;
      triangular_solve(a, x, t);
      return x;
    }
    add_flops(4.0 * as_double(a.nonZeros()) * as_double(b.cols()));
    Eigen::SparseLU<Sparse, Eigen::COLAMDOrdering<int>> lu;
    lu.compute(a);
    if (lu.info() != Eigen::Success) {
      warn_singular();
      // With no usable factor, the result is filled with Inf in the shape of the solution, so
      // callers can detect the failure by testing for finite values.
      return Dense::Constant(a.cols(), b.cols(), std::numeric_limits<double>::infinity());
    }
    return lu.solve(b);
  }
  add_flops(4.0 * as_double(a.nonZeros()) * as_double(b.cols()));
  Eigen::SparseQR<Sparse, Eigen::COLAMDOrdering<int>> qr;
  qr.compute(a);
  return qr.solve(b);
}

}  // namespace

Array mldivide(const Array& a, const Array& b) {
  check_numeric("mldivide", a);
  check_numeric("mldivide", b);
  if (a.is_scalar()) return ldivide(a, b);
  if (a.rows() != b.rows()) {
    raise("Matrix dimensions must agree for mldivide: " + size_text(a) + " and " + size_text(b));
  }
  // A system with no equations, no unknowns or no right-hand sides: the minimum-norm solution
  // is all zeros.
  if (a.rows() == 0 || a.cols() == 0 || b.cols() == 0) return zeros(a.cols(), b.cols());
  if (a.is_sparse()) {
    Dense x = sparse_solve(a.sparse(), *DenseView(b));
    // The solve itself is dense; the result is made sparse only when both operands are, dropping
    // exact zeros.
    if (b.is_sparse()) return Array(Sparse(x.sparseView(0.0, 0.0)));
    return Array(std::move(x));
  }
  return Array(solve_dense(*DenseView(a), *DenseView(b)));
}

Array mrdivide(const Array& a, const Array& b) {
  check_numeric("mrdivide", a);
  check_numeric("mrdivide", b);
  if (b.is_scalar()) return rdivide(a, b);
  if (a.cols() != b.cols()) {
    raise("Matrix dimensions must agree for mrdivide: " + size_text(a) + " and " + size_text(b));
  }
  // x * b = a is the same system as b' * x' = a', so left division does the work. For a 2-by-3 a
  // and a 4-by-3 b, the inner solve gives a 4-by-2 x' and the result is 2-by-4.
  return transpose(mldivide(transpose(b), transpose(a)));
}

Array mpower(const Array& a, const Array& b) {
  check_numeric("mpower", a);
  check_numeric("mpower", b);
  if (a.is_scalar() && b.is_scalar()) return power(a, b);
  if (!b.is_scalar()) raise("mpower needs a scalar exponent, not a " + describe(b));
  check_square("mpower", a);
  const double p = b.scalar();
  // NaN fails the first test because it differs from itself. Infinity equals its own floor, so it
  // needs the second.
  if (p != std::floor(p) || !std::isfinite(p)) {
    raise("mpower of a matrix needs an integer exponent, not " + format("%g", p));
  }
  // Repeated squaring over the binary digits of |p|, held as a double so that any finite
  // exponent takes at most about a thousand squarings; a negative power inverts first.
  // The product starts at the first factor rather than the identity, so that overflowing
  // factors give Inf, not the NaN of 0 * Inf.
  Array base = p < 0 ? mldivide(a, eye(a.rows())) : a;
  double k = std::fabs(p);
  std::optional<Array> result;
  while (k > 0) {
    // For p = 5, k runs 5, 2, 1: the result starts as a, skips a^2, then is multiplied by a^4.
    if (std::fmod(k, 2.0) == 1.0) result = result ? mtimes(*result, base) : base;
    k = std::floor(k / 2.0);
    // No squaring after the last digit, as its product would go unused and could overflow.
    if (k > 0) base = mtimes(base, base);
  }
  if (result) return *result;
  // Reached only for exponent 0: the identity, in the storage kind of a.
  return a.is_sparse() ? Array(Sparse(Dense(Dense::Identity(a.rows(), a.rows())).sparseView()))
                       : eye(a.rows());
}

double cond(const Array& a) {
  check_numeric("cond", a);
  return cond(*DenseView(a));
}

double cond(const Dense& a) {
  Eigen::JacobiSVD<Dense> svd;
  return cond(a, svd);
}

double cond(const Dense& a, Eigen::JacobiSVD<Dense>& svd) {
  if (a.size() == 0) return 0.0;
  svd.compute(a);
  const auto& s = svd.singularValues();
  const double n = as_double(std::min(a.rows(), a.cols()));
  add_flops(4.0 * as_double(a.rows()) * as_double(a.cols()) * n);
  // Eigen sorts singular values in decreasing order, so the last is the smallest. The test below
  // also keeps a zero matrix from giving 0 / 0.
  const double smallest = s(s.size() - 1);
  if (smallest == 0) return std::numeric_limits<double>::infinity();
  return s(0) / smallest;
}

// --- factorisations ---------------------------------------------------------------------------

namespace {

// Dense Cholesky of the upper triangle, column by column; the first column whose pivot is not
// positive is the failure indicator.
Cholesky dense_chol(const Dense& a) {
  const Index n = a.rows();
  Dense r = Dense::Zero(n, n);
  for (Index j = 0; j < n; ++j) {
    double pivot = a(j, j);
    for (Index k = 0; k < j; ++k) pivot -= r(k, j) * r(k, j);
    // Written as a negated comparison so that a NaN pivot fails too. For [1 2; 2 1] the second
    // pivot is 1 - 2 * 2 = -3, so the 1-by-1 leading factor is returned with failed = 2.
    if (!(pivot > 0)) return {Array(Dense(r.topLeftCorner(j, j))), static_cast<int>(j + 1)};
    const double rjj = std::sqrt(pivot);
    r(j, j) = rjj;
    for (Index i = j + 1; i < n; ++i) {
      double v = a(j, i);
      for (Index k = 0; k < j; ++k) v -= r(k, j) * r(k, i);
      r(j, i) = v / rjj;
    }
  }
  add_flops(as_double(n) * as_double(n) * as_double(n) / 3.0);
  return {Array(std::move(r)), 0};
}

// Sparse Cholesky in the natural order (the caller chose the ordering): A = L L', R = L'.
Cholesky sparse_chol(const Sparse& a) {
  Eigen::SimplicialLLT<Sparse, Eigen::Upper, Eigen::NaturalOrdering<int>> llt;
  llt.compute(a);
  // Here failed is only a flag, not a column number as in dense_chol, and the factor is empty.
  if (llt.info() != Eigen::Success) return {Array(Sparse(0, 0)), 1};
  Sparse r = llt.matrixU();
  // An estimate from the fill of the factor: 300 non-zeros in 100 columns count 2 * 300 * 300 /
  // 100 = 1800. The lower bound of 1 avoids dividing by zero for an empty matrix.
  add_flops(2.0 * as_double(r.nonZeros()) * as_double(r.nonZeros()) /
            as_double(std::max<Index>(a.cols(), 1)));
  return {Array(std::move(r)), 0};
}

}  // namespace

Cholesky chol(const Array& a) {
  check_numeric("chol", a);
  check_square("chol", a);
  if (a.is_sparse()) return sparse_chol(a.sparse());
  return dense_chol(*DenseView(a));
}

QR qr(const Array& a) {
  check_numeric("qr", a);
  const Eigen::HouseholderQR<Dense> h(*DenseView(a));
  const Index m = a.rows();
  const Index n = a.cols();
  add_flops(2.0 * as_double(m) * as_double(n) * as_double(n));
  Dense q = h.householderQ() * Dense::Identity(m, m);
  // matrixQR keeps the Householder vectors below the diagonal; the upper view replaces them with
  // zeros. R is m-by-n, Q is m-by-m.
  Dense r = h.matrixQR().triangularView<Eigen::Upper>();
  return {Array(std::move(q)), Array(std::move(r))};
}

SparseQR sparse_qr(const Array& a) {
  check_numeric("sparse_qr", a);
  const Sparse s = a.to_sparse();
  Eigen::SparseQR<Sparse, Eigen::COLAMDOrdering<int>> qr;
  qr.compute(s);
  if (qr.info() != Eigen::Success) raise("sparse_qr could not factor a " + describe(a));
  const Index n = a.cols();
  const Index k = std::min(a.rows(), n);
  // Rows below the first min(m, n) hold nothing of the triangular factor, so they are cut off.
  Sparse r = qr.matrixR().topLeftCorner(k, n);
  r.makeCompressed();
  Dense perm(1, n);
  const auto& p = qr.colsPermutation().indices();
  for (Index j = 0; j < n; ++j) perm(0, j) = static_cast<double>(p(j) + 1);
  add_flops(4.0 * as_double(r.nonZeros()) * as_double(std::max<Index>(a.rows(), 1)));
  return {Array(std::move(r)), Array(std::move(perm))};
}

SymmetricEigen eig_sym(const Array& a) {
  check_numeric("eig_sym", a);
  check_square("eig_sym", a);
  // The solver reads only the lower triangle, so a must be symmetric for the result to describe
  // all of it. Its eigenvalues come out in ascending order.
  const Eigen::SelfAdjointEigenSolver<Dense> es(*DenseView(a));
  const double n = as_double(a.rows());
  add_flops(9.0 * n * n * n);
  return {Array(Dense(es.eigenvectors())), Array(Dense(es.eigenvalues()))};
}

}  // namespace host
