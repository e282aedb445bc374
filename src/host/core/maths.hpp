// The host's maths library on Array values: construction, elementwise arithmetic with scalar
// expansion and IEEE semantics, matrix algebra (Eigen underneath), queries, factorisations,
// sparse utilities. Every function raises the host error on arguments it cannot take
// (mismatched sizes, wrong kinds), naming the operation and the sizes.
//
// Semantics the solver relies on: NaN compares false; max/min of a number and NaN give the
// number; sign(0) = 0; signed zeros are kept; sqrt_real returns the real part (0 for a negative
// argument); find lists linear indices in column order; sort is stable and ascending; max/min
// index outputs give the first index on ties. Results of sparse-with-sparse operations stay
// sparse; elementwise sparse-with-dense gives dense except for times (sparse).
#pragma once

#include <limits>
#include <optional>

#include "host/array.hpp"

namespace host {

// Spacing of doubles at 1 (2^-52), the relative accuracy every folder's tolerances start from.
inline constexpr double kEps = std::numeric_limits<double>::epsilon();

// --- truth rule: non-empty and every element non-zero ------------------------------------
bool is_true(const Array& a);

// --- construction --------------------------------------------------------------------------
Array zeros(Index rows, Index cols);
Array ones(Index rows, Index cols);
Array eye(Index n);
Array range(double a, double b);               // a:b (row)
Array range(double a, double step, double b);  // a:step:b (row)
Array horzcat(std::span<const Array> parts);   // [a b ...]; empties are skipped; texts concatenate
Array vertcat(std::span<const Array> parts);   // [a; b; ...]
Array horzcat(std::initializer_list<Array> parts);
Array vertcat(std::initializer_list<Array> parts);

// --- elementwise ---------------------------------------------------------------------------
Array plus(const Array& a, const Array& b);
Array minus(const Array& a, const Array& b);
Array uminus(const Array& a);
Array times(const Array& a, const Array& b);    // .*
Array rdivide(const Array& a, const Array& b);  // ./
Array ldivide(const Array& a, const Array& b);  // .\ (b ./ a)
Array power(const Array& a, const Array& b);    // .^
Array abs(const Array& a);
// The same operations on a temporary operand reuse its storage for the result when the
// result has its size (dense values only); results are those of the overloads above.
Array plus(Array&& a, const Array& b);
Array plus(const Array& a, Array&& b);
Array plus(Array&& a, Array&& b);
Array minus(Array&& a, const Array& b);
Array minus(const Array& a, Array&& b);
Array minus(Array&& a, Array&& b);
Array times(Array&& a, const Array& b);
Array times(const Array& a, Array&& b);
Array times(Array&& a, Array&& b);
Array rdivide(Array&& a, const Array& b);
Array rdivide(const Array& a, Array&& b);
Array rdivide(Array&& a, Array&& b);
Array sqrt_real(const Array& a);
Array sign(const Array& a);
Array floor(const Array& a);
Array ceil(const Array& a);
Array fix(const Array& a);
Array round(const Array& a);
Array rem(const Array& a, const Array& b);
Array mod(const Array& a, const Array& b);
Array log(const Array& a);
Array exp(const Array& a);
// Applies a double function elementwise (dense result; used by the language's built-ins).
Array map(const Array& a, double (*f)(double));
Array lt(const Array& a, const Array& b);
Array le(const Array& a, const Array& b);
Array gt(const Array& a, const Array& b);
Array ge(const Array& a, const Array& b);
Array eq(const Array& a, const Array& b);
Array ne(const Array& a, const Array& b);
Array logical_and(const Array& a, const Array& b);
Array logical_or(const Array& a, const Array& b);
Array logical_not(const Array& a);
Array isinf(const Array& a);
Array isnan(const Array& a);
Array isfinite(const Array& a);

// --- matrix --------------------------------------------------------------------------------
// The error of mtimes for a product of an a_rows-by-a_cols and a b_rows-by-b_cols operand whose
// inner sizes differ; kernels that multiply user-sized matrices themselves check with it.
void check_product_sizes(Index a_rows, Index a_cols, Index b_rows, Index b_cols);
Array mtimes(const Array& a, const Array& b);    // matrix product (scalar operand: elementwise)
Array tmtimes(const Array& a, const Array& b);   // a' * b without forming a' (J'·v products)
Array transpose(const Array& a);                 // works on every kind (cells, chars too)
Array mldivide(const Array& a, const Array& b);  // a \ b: square LU / rectangular least squares;
                                                 // triangular sparse a: triangular solve
Array mrdivide(const Array& a, const Array& b);  // a / b
Array mpower(const Array& a, const Array& b);    // square matrix to an integer power

// --- queries -------------------------------------------------------------------------------
Array size(const Array& a);                    // [rows cols]
bool isequal(const Array& a, const Array& b);  // same size and values (any kinds, recursively)
Index nnz(const Array& a);
Array sum(const Array& a);  // column sums (a vector sums to a scalar)
Array sum(const Array& a, int dim);
Array prod(const Array& a);
Array cumsum(const Array& a);
Array any(const Array& a);  // per column (vector: scalar)
Array all(const Array& a);
struct MinMax {
  Array value;
  Array index;
};
MinMax max(const Array& a);  // per column (vector: scalar), first index on ties, NaN skipped
MinMax min(const Array& a);
Array max(const Array& a, const Array& b);  // elementwise, NaN ignored when the other is a number
Array min(const Array& a, const Array& b);
struct Sorted {
  Array values;
  Array permutation;  // 1-based
};
Sorted sort(const Array& a);  // stable ascending (vector; per column for matrices)
Array find(
    const Array& a);  // linear indices of non-zeros in column order (column, or row for a row)
double norm(const Array& a);      // 2-norm (vector: Euclidean; matrix: largest singular value)
double norm_inf(const Array& a);  // vector: max |a_i|; matrix: max row sum
double norm_fro(const Array& a);
double cond(const Array& a);                 // 2-norm condition number by SVD
double dot(const Array& a, const Array& b);  // a(:)'*b(:)

// --- factorisations ------------------------------------------------------------------------
struct Cholesky {
  Array r;     // upper triangular, R'R = A (same storage kind as A)
  int failed;  // 0 on success, else positive (the factor is then not usable)
};
Cholesky chol(const Array& a);
struct QR {
  Array q;
  Array r;
};
QR qr(const Array& a);  // dense: full Q and R
struct SparseQR {
  Array r;            // upper triangular factor (n-by-n leading block), sparse
  Array permutation;  // column permutation (1-based row vector), A(:, p) = Q*R
};
SparseQR sparse_qr(const Array& a);  // fill-reducing (COLAMD) ordering inside
struct SymmetricEigen {
  Array vectors;  // orthonormal eigenvectors as columns
  Array values;   // eigenvalues, ascending, as a column
};
SymmetricEigen eig_sym(const Array& a);

// --- sparse --------------------------------------------------------------------------------
// Triplets with 1-based i, j; duplicates summed; exact zeros dropped.
Array sparse(const Array& i, const Array& j, const Array& v, Index rows, Index cols);
Array sparse(const Array& a);  // dense to sparse
Array speye(Index n);
Array spones(const Array& a);  // pattern of ones of the non-zeros
Array full(const Array& a);
Array colamd(const Array& a);  // column minimum-degree ordering, 1-based row vector
Array diag(const Array& a);    // vector -> square diagonal matrix (sparse stays sparse); matrix ->
                               // main diagonal column
Array spdiag(const Array& v);  // sparse diagonal matrix with the entries of vector v
Array triu(const Array& a, Index k = 0);
Array tril(const Array& a, Index k = 0);
Array reshape(const Array& a, Index rows, Index cols);

// --- floating-point operation count ---------------------------------------------------------
// Heavy operations (products, factorisations, solves) add their counts to the session's
// running total; see Session::flops().
void add_flops(double count);

// Operators for readable bodies. Arithmetic operators follow the host language: `*` is the
// matrix product (elementwise for a scalar operand), `/` is right division, unary `-` negates.
Array operator+(const Array& a, const Array& b);
Array operator-(const Array& a, const Array& b);
Array operator-(const Array& a);
Array operator*(const Array& a, const Array& b);
Array operator/(const Array& a, const Array& b);

}  // namespace host
