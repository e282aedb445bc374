// The host's dense linear algebra on Eigen matrices, for kernels that hold their own storage:
// left division, the 2-norm and the condition number as the Array operations compute them
// (the same factorisations, so the same rounding, the same warning for a singular matrix and
// the same operation count), and the products and inner products the methods form themselves.
// A solve writes into a result the caller keeps, with the factorisation held by a solver of
// the caller's, so that repeated solves of one size allocate nothing; SmallDense, a dynamic
// matrix of inline storage up to 3-by-3, serves the interpolation formulas' tiny systems.
#pragma once

#include "host/array.hpp"

namespace host {

using SmallDense = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 3, 3>;

// x = a \ b for a square a: division when a is 1-by-1, substitution when it is triangular, else LU
// with partial pivoting (warning "Matrix is singular to working precision." for a zero pivot). `lu`
// is the caller's and is refactorised. Defined for Dense and SmallDense.
template <typename Matrix>
void solve_square(const Matrix& a, const Matrix& b, Matrix& x, Eigen::PartialPivLU<Matrix>& lu);

// x = a \ b in the least-squares sense for a rectangular a, by column-pivoted QR (zeros in the
// components beyond the numerical rank), with the factorisation and its scratch held by the
// caller.
struct LeastSquaresSolver {
  Eigen::ColPivHouseholderQR<Dense> qr;
  Dense qtb;  // Q'b
  Eigen::Matrix<double, 1, Eigen::Dynamic, Eigen::RowMajor> workspace;
};
void least_squares(const Dense& a, const Dense& b, Dense& x, LeastSquaresSolver& solver);

// x = a \ b for any dense a with as many rows as b: solve_square for a square a,
// least_squares for a rectangular one, with the solvers held by the caller; or allocating
// its own.
struct DenseSolver {
  Eigen::PartialPivLU<Dense> lu;
  LeastSquaresSolver least_squares;
};
void solve_dense(const Dense& a, const Dense& b, Dense& x, DenseSolver& solver);
Dense solve_dense(const Dense& a, const Dense& b);

// out = a * b, as mtimes forms it (a and b dense, inner sizes equal), counted.
void multiply(const Dense& a, const Dense& b, Dense& out);

// a(:)' * b(:) for two dense values of equally many elements, counted.
double dot(const Dense& a, const Dense& b);

// The 2-norm (vector: Euclidean; matrix: largest singular value) and the 2-norm condition
// number by SVD of a dense matrix (0 for an empty one).
double norm(const Dense& a);
double cond(const Dense& a);
// The same with the decomposition held by the caller, refactorised.
double cond(const Dense& a, Eigen::JacobiSVD<Dense>& svd);

// max and min of two numbers that ignore a NaN operand when the other is a number.
double nanmax(double a, double b);
double nanmin(double a, double b);
// The sign of a number: -1, 0 or 1, NaN for NaN.
double sign_of(double x);

}  // namespace host
