/*
 * Checks the array arithmetic, construction, linear algebra and reductions of the host library on
 * small inputs whose results can be worked out by hand. Expected elements are listed column by
 * column and compared exactly, down to the sign of zero, while products, solves and factorisations
 * are compared within a tolerance. Many tests run the same data in dense and sparse form, because
 * both the values and the kind of the result matter. Operation counts and warnings go to the
 * current session, so the tests that look at them set up their own.
 */
#include "host/maths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "host/session.hpp"
#include "support/problems.hpp"

namespace host {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTol = 1e-12;

// Fills down the columns, so matrix(2, 2, {1, 2, 3, 4}) is [1 3; 2 4]. The list must have exactly
// rows * cols values: std::copy checks no bounds, and a shorter list would leave entries unset.
Dense matrix(Index rows, Index cols, std::initializer_list<double> column_major) {
  Dense d(rows, cols);
  std::copy(column_major.begin(), column_major.end(), d.data());
  return d;
}

// Equal values with NaN equal to NaN and the sign of zeros compared.
void expect_same(const Array& got, const std::vector<double>& want) {
  // The values come column by column. Only their number is checked and not the shape, so a test
  // that cares about rows or columns checks them itself.
  const std::vector<double> v = got.values();
  ASSERT_EQ(v.size(), want.size());
  for (std::size_t k = 0; k < v.size(); ++k) {
    SCOPED_TRACE(k);
    if (std::isnan(want[k])) {
      EXPECT_TRUE(std::isnan(v[k]));
    } else {
      EXPECT_EQ(v[k], want[k]);
      // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign bit is what tells them apart.
      EXPECT_EQ(std::signbit(v[k]), std::signbit(want[k]));
    }
  }
}

// On a size mismatch the ASSERT lines leave this helper, which keeps the subtraction from running
// on matrices that do not fit, but the calling test goes on.
void expect_near(const Dense& got, const Dense& want) {
  ASSERT_EQ(got.rows(), want.rows());
  ASSERT_EQ(got.cols(), want.cols());
  // The tolerance grows with the largest expected entry and does not fall below kTol: entries up
  // to 50 allow a difference of 5e-11, entries below 1 allow 1e-12. maxCoeff needs at least one
  // element, so empty matrices cannot be compared here.
  EXPECT_LE((got - want).cwiseAbs().maxCoeff(), kTol * std::max(1.0, want.cwiseAbs().maxCoeff()));
}

// The call comes in as a function so that it runs inside error_of, which gives back the message.
// Callers cast the result to void because only the error matters.
void expect_error(const std::function<void()>& f, const std::string& message) {
  EXPECT_EQ(support::error_of(f), message);
}

TEST(Elementwise, IeeeEdgeCases) {
  const Array pos_zero(0.0);
  // Each `got` is computed while the table is built, so an exception there ends the test before
  // the first case name is traced.
  struct Case {
    const char* name;
    Array got;
    std::vector<double> want;
  };
  // Negating must flip the sign bit, as 0 - 0 would give +0, and dividing 1 by the result shows
  // the sign as -Inf. sqrt_real turns a negative input into 0. max and min return NaN only when
  // both sides are NaN. For -7 and 3, rem is -1 because -7 = -2*3 - 1, and mod is 2 because -7 =
  // -3*3 + 2. round moves halves away from zero, so -2.5 becomes -3.
  const Case cases[] = {
      {"negated zero", uminus(pos_zero), {-0.0}},
      {"divide by negative zero", rdivide(Array(1), uminus(pos_zero)), {-kInf}},
      {"zero over zero", rdivide(Array(0), Array(0)), {kNaN}},
      {"sign", sign(Array::row({-2, 0, 3, kNaN})), {-1, 0, 1, kNaN}},
      {"sqrt_real", sqrt_real(Array::row({4, -4, kInf})), {2, 0, kInf}},
      {"NaN compares false", lt(Array(kNaN), Array(1)), {0}},
      {"NaN not equal itself", ne(Array(kNaN), Array(kNaN)), {1}},
      {"max skips NaN", max(Array::row({kNaN, 2}), Array::row({1, kNaN})), {1, 2}},
      {"min of NaN and NaN", min(Array(kNaN), Array(kNaN)), {kNaN}},
      {"scalar expansion left", minus(Array(10), Array::row({1, 2})), {9, 8}},
      {"scalar expansion right", power(Array::row({2, 3}), Array(2)), {4, 9}},
      {"ldivide", ldivide(Array(2), Array::row({4, 6})), {2, 3}},
      {"rem and mod", horzcat({rem(Array(-7), Array(3)), mod(Array(-7), Array(3))}), {-1, 2}},
      {"mod by zero", mod(Array(5), Array(0)), {5}},
      {"rounding",
       horzcat({round(Array(-2.5)), fix(Array(-2.5)), floor(Array(-2.5)), ceil(Array(-2.5))}),
       {-3, -2, -3, -2}},
      {"isnan isinf isfinite",
       horzcat({isnan(Array(kNaN)), isinf(Array(-kInf)), isfinite(Array(kInf))}),
       {1, 1, 0}},
      {"text codes", plus(Array("A"), Array(1)), {66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(c.got, c.want);
  }
}

TEST(Elementwise, SizesMustAgree) {
  const Array a = Array::zeros(2, 3);
  const Array b = Array::zeros(3, 2);
  expect_error([&] { (void)plus(a, b); },
               "Matrix dimensions must agree for plus: 2-by-3 and 3-by-2");
  expect_error([&] { (void)times(a, Array(speye(3))); },
               "Matrix dimensions must agree for times: 2-by-3 and 3-by-3");
  // A 1-by-1 operand would pass the size rule as a scalar, so a cell has to be refused for its
  // kind.
  expect_error([&] { (void)minus(Array::cell(1, 1), a); },
               "minus needs numeric arguments, not a 1-by-1 cell");
}

TEST(Elementwise, SparseKinds) {
  const Array s(speye(3));
  const Array d = ones(3, 3);
  struct Case {
    const char* name;
    Array got;
    bool sparse;
  };
  // A result stays sparse where the zeros that are not stored remain zero: 0 * x and abs(0) are 0,
  // but 0 + 2 and exp(0) = 1 fill the matrix. Comparing two sparse matrices is the exception,
  // since 0 == 0 gives 1 and the result is still kept sparse.
  const Case cases[] = {
      {"sparse plus sparse", plus(s, s), true},
      {"sparse times dense", times(s, d), true},
      {"sparse plus dense", plus(s, d), false},
      {"sparse times scalar", times(s, Array(2)), true},
      {"sparse plus scalar", plus(s, Array(2)), false},
      {"abs of sparse", abs(s), true},
      {"exp of sparse fills", exp(s), false},
      {"sparse compared with sparse", eq(s, s), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.is_sparse(), c.sparse);
  }
  expect_same(full(times(s, Array(2))), {2, 0, 0, 0, 2, 0, 0, 0, 2});
}

TEST(Elementwise, TemporariesGiveTheSameResults) {
  const Array x = Array::row({1, -2, 3});
  const Array y = Array::row({4, 5, -6});
  struct Case {
    const char* name;
    Array reused;
    Array plain;
  };
  // `Array(Dense(x.dense()))` is a temporary with storage of its own, which an operation may reuse
  // for its result. The plain side passes named values that have to stay as they are. Both must
  // agree in values and kind, also for the infinities from dividing by -0.0.
  const Case cases[] = {
      {"plus left", plus(Array(Dense(x.dense())), y), plus(x, y)},
      {"minus right", minus(Array(2), Array(Dense(y.dense()))), minus(Array(2), y)},
      {"times both", times(Array(Dense(x.dense())), Array(Dense(y.dense()))), times(x, y)},
      {"rdivide scalar", rdivide(Array(Dense(x.dense())), Array(-0.0)), rdivide(x, Array(-0.0))},
      {"sparse operand", plus(Array(Dense(x.dense())), sparse(y)), plus(x, sparse(y))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(c.reused, c.plain.values());
    EXPECT_EQ(c.reused.kind(), c.plain.kind());
  }
  // A temporary that shares its storage with a live value must leave that value alone.
  Array shared = x;
  // An argument that may be moved from is not enough for reuse: `shared` was made from x, so the
  // sum [5 3 -3] needs storage of its own.
  const Array sum_of = plus(std::move(shared), y);
  expect_same(x, {1, -2, 3});
  expect_same(sum_of, {5, 3, -3});
  // The logical mark does not survive arithmetic.
  EXPECT_FALSE(plus(gt(x, Array(0)), Array(1)).is_logical());
}

// An array is true when it has elements and none of them is zero. NaN is not equal to zero and so
// counts as true. speye(2) is false because its off-diagonal zeros count even though they are not
// stored.
TEST(IsTrue, TruthRule) {
  EXPECT_TRUE(is_true(Array::row({1, 2})));
  EXPECT_FALSE(is_true(Array::row({1, 0})));
  EXPECT_FALSE(is_true(Array()));
  EXPECT_TRUE(is_true(Array(kNaN)));
  EXPECT_FALSE(is_true(Array(speye(2))));
  EXPECT_TRUE(is_true(Array("a")));
}

TEST(Construction, RangesAndConcatenation) {
  expect_same(range(1, 4), {1, 2, 3, 4});
  expect_same(range(0, 0.25, 1), {0, 0.25, 0.5, 0.75, 1});
  expect_same(range(3, -1, 1), {3, 2, 1});
  EXPECT_EQ(range(2, 1).numel(), 0);
  // The empty array in the middle is skipped and not refused for having 0 rows.
  const Array h = horzcat({Array::column({1, 2}), Array(), Array::column({3, 4})});
  EXPECT_EQ(h.rows(), 2);
  expect_same(h, {1, 2, 3, 4});
  const Array v = vertcat({Array::row({1, 2}), Array::row({3, 4})});
  expect_same(v, {1, 3, 2, 4});
  EXPECT_TRUE(horzcat({Array("ab"), Array("c")}).is_text("abc"));
  // One sparse part is enough to make the whole result sparse.
  EXPECT_TRUE(vertcat({Array(speye(2)), Array::zeros(1, 2)}).is_sparse());
  // Next to a cell, a plain value becomes one more cell element, which gives two columns.
  EXPECT_EQ(horzcat({Array::cell_row({Array(1)}), Array(2)}).cols(), 2);
  expect_error(
      [] {
        (void)vertcat({Array::row({1, 2}), Array::row({1, 2, 3})});
      },
      "Matrix dimensions must agree for vertical concatenation: 1-by-2 and 1-by-3");
}

TEST(Mtimes, DenseSparseAndScalar) {
  // In rows these are a = [1 3 5; 2 4 6] and b = [1 0; 0 1; 2 1], so the product is [11 8; 14 10].
  // Each mix of dense and sparse operands has to reproduce it.
  const Dense a = matrix(2, 3, {1, 2, 3, 4, 5, 6});
  const Dense b = matrix(3, 2, {1, 0, 2, 0, 1, 1});
  const Dense want = a * b;
  const Array as = sparse(Array(a));
  const Array bs = sparse(Array(b));
  expect_near(mtimes(Array(a), Array(b)).dense(), want);
  expect_near(mtimes(as, Array(b)).dense(), want);
  expect_near(mtimes(Array(a), bs).dense(), want);
  const Array ss = mtimes(as, bs);
  EXPECT_TRUE(ss.is_sparse());
  expect_near(full(ss).dense(), want);
  // tmtimes multiplies the transpose of its first argument by the second, so the 2-by-3 operands
  // fit and give a 3-by-3 result.
  expect_near(tmtimes(as, Array(a)).dense(), a.transpose() * a);
  expect_same(mtimes(Array(2), Array::row({1, 2})), {2, 4});
  expect_error([&] { (void)mtimes(Array(a), Array(a)); },
               "Inner matrix dimensions must agree for mtimes: 2-by-3 and 2-by-3");
}

TEST(Mtimes, CountsFlops) {
  Session s;
  SessionScope scope(s);
  (void)mtimes(ones(2, 3), ones(3, 4));
  // Each of the 2 * 4 results takes 3 multiplications and 3 additions, which makes 48 operations.
  EXPECT_EQ(s.flops(), 2.0 * 2 * 3 * 4);
}

TEST(Transpose, EveryKind) {
  expect_same(transpose(Array(matrix(2, 1, {1, 2}))), {1, 2});
  EXPECT_EQ(transpose(Array(matrix(2, 1, {1, 2}))).rows(), 1);
  EXPECT_TRUE(transpose(Array::chars(2, 2, "acbd")).is_char());
  // The characters are stored by columns, so "acbd" has the rows "ab" and "cd". After transposing,
  // the first row is "ac".
  EXPECT_EQ(transpose(Array::chars(2, 2, "acbd")).row_text(1), "ac");
  EXPECT_EQ(transpose(Array::cell(2, 3)).rows(), 3);
  EXPECT_TRUE(transpose(Array(speye(2))).is_sparse());
}

TEST(Mldivide, SolvesEveryShape) {
  // Symmetric and positive definite, which the Cholesky part of this test needs.
  const Dense a = matrix(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
  const Dense x = matrix(3, 1, {1, -2, 3});
  // The right-hand side is made from a known x, so each solve has to give that x back.
  const Dense b = a * x;
  expect_near(mldivide(Array(a), Array(b)).dense(), x);
  expect_near(mldivide(sparse(Array(a)), Array(b)).dense(), x);
  // Least squares: an overdetermined consistent system recovers x.
  const Dense tall = matrix(4, 2, {1, 1, 1, 1, 0, 1, 2, 3});
  const Dense xt = matrix(2, 1, {2, -1});
  expect_near(mldivide(Array(tall), Array(Dense(tall * xt))).dense(), xt);
  expect_near(mldivide(sparse(Array(tall)), Array(Dense(tall * xt))).dense(), xt);
  // Triangular factors: R \ (R' \ r) solves with A = R'R.
  const Cholesky c = chol(sparse(Array(a)));
  ASSERT_EQ(c.failed, 0);
  expect_near(mldivide(c.r, mldivide(transpose(c.r), Array(b))).dense(), x);
  expect_error([&] { (void)mldivide(Array(a), Array::zeros(2, 1)); },
               "Matrix dimensions must agree for mldivide: 3-by-3 and 2-by-1");
}

TEST(Mldivide, SingularWarns) {
  Session s;
  SessionScope scope(s);
  std::ostringstream warn;
  // A singular matrix does not raise an error: the solve returns and the warning goes to the
  // stream of the current session.
  s.set_warning_output(&warn);
  (void)mldivide(zeros(2, 2), ones(2, 1));
  EXPECT_EQ(warn.str(), "Warning: Matrix is singular to working precision.\n");
}

// A sparse triangular matrix that stores no entry on part of its diagonal is singular: the
// solve warns and divides by zero as the dense solve does, reading nothing beyond the storage.
TEST(Mldivide, SparseTriangleWithoutStoredDiagonal) {
  Session s;
  SessionScope scope(s);
  std::ostringstream warn;
  s.set_warning_output(&warn);
  const Dense upper = matrix(2, 2, {1, 0, 1, 0});  // [1 1; 0 0]: column 2 stores no diagonal
  const Dense b = matrix(2, 1, {0.75, 1});
  // Row 2 asks for 0 * x2 = 1, so x2 is 1/0 = Inf, and row 1 then gives 0.75 - Inf = -Inf. Neither
  // is NaN, so the exact comparison with the dense solve works.
  const Dense x = mldivide(sparse(Array(upper)), Array(b)).dense();
  EXPECT_EQ(x, mldivide(Array(upper), Array(b)).dense());
  EXPECT_EQ(x(0), -std::numeric_limits<double>::infinity());
  // b'/U' is the transpose of U\b, so this solves the same system through a lower triangle and
  // must give the same values.
  const Dense y =
      mrdivide(Array(Dense(b.transpose())), sparse(Array(Dense(upper.transpose())))).dense();
  EXPECT_EQ(y, Dense(x.transpose()));
  // This matrix stores no entries at all, so no element of the solution may be finite.
  const Dense none = mldivide(sparse(zeros(3, 3)), ones(3, 1)).dense();
  EXPECT_FALSE(none.array().isFinite().any());
  // One warning for each of the four solves above, the dense one included. The 3-by-3 zero matrix
  // also warns once and not once per diagonal entry.
  std::string four_warnings;
  for (int i = 0; i < 4; ++i)
    four_warnings += "Warning: Matrix is singular to working precision.\n";
  EXPECT_EQ(warn.str(), four_warnings);
}

TEST(Chol, FactorOrFailureIndicator) {
  const Dense spd = matrix(2, 2, {4, 2, 2, 3});
  // Its eigenvalues are 3 and -1, so no Cholesky factor exists.
  const Dense indefinite = matrix(2, 2, {1, 2, 2, 1});
  for (const bool use_sparse : {false, true}) {
    SCOPED_TRACE(use_sparse ? "sparse" : "dense");
    const Array a = use_sparse ? sparse(Array(spd)) : Array(spd);
    const Cholesky c = chol(a);
    ASSERT_EQ(c.failed, 0);
    EXPECT_EQ(c.r.is_sparse(), use_sparse);
    const Dense r = c.r.to_dense();
    // Fixes the convention A = R'R with R upper triangular. Here R is [2 1; 0 sqrt(2)].
    expect_near(r.transpose() * r, spd);
    EXPECT_TRUE(r.isUpperTriangular());
    const Array bad = use_sparse ? sparse(Array(indefinite)) : Array(indefinite);
    // A matrix that is not positive definite is reported by a positive `failed` and not by an
    // exception, so callers have to check it before they use `r`. A matrix that is not square
    // raises an error.
    EXPECT_GT(chol(bad).failed, 0);
  }
  expect_error([] { (void)chol(ones(2, 3)); }, "chol needs a square matrix, not a 2-by-3 one");
}

TEST(Factorisations, QrSparseQrEig) {
  const Dense a = matrix(3, 2, {1, 2, 2, 0, 1, 1});
  // For this 3-by-2 matrix Q is the full 3-by-3 orthogonal matrix, as the comparison with the
  // 3-by-3 identity requires.
  const QR f = qr(Array(a));
  expect_near(f.q.dense() * f.r.dense(), a);
  expect_near(f.q.dense().transpose() * f.q.dense(), Dense::Identity(3, 3));
  const SparseQR s = sparse_qr(sparse(Array(a)));
  const Dense r = s.r.to_dense();
  Dense ap(3, 2);
  // The permutation holds column numbers counted from 1 and is also read from 1, while Eigen
  // counts from 0. Hence the + 1 inside and the - 1 outside.
  for (Index j = 0; j < 2; ++j) ap.col(j) = a.col(static_cast<Index>(s.permutation.at(j + 1)) - 1);
  // R'R equals (A P)'(A P) whatever Q is.
  expect_near(r.transpose() * r, ap.transpose() * ap);
  const Dense sym = matrix(2, 2, {2, 1, 1, 2});
  const SymmetricEigen e = eig_sym(Array(sym));
  expect_near(e.values.dense(), matrix(2, 1, {1, 3}));
  // Eigenvectors are fixed only up to their sign, so the test rebuilds the matrix from them and
  // does not compare the vectors. The values come in rising order, 1 and 3, which also makes the
  // condition number 3.
  const Dense v = e.vectors.dense();
  expect_near(v * e.values.dense().asDiagonal() * v.transpose(), sym);
  EXPECT_NEAR(cond(Array(sym)), 3.0, kTol);
}

TEST(Reductions, SumMaxMinFindSort) {
  // In rows this is [3 NaN 5; 1 2 5]. The maximum of column 2 skips the NaN and is found in row 2,
  // and the tie in column 3 goes to row 1.
  const Array m(matrix(2, 3, {3, 1, kNaN, 2, 5, 5}));
  expect_same(sum(Array::row({1, 2, 3})), {6});
  expect_same(sum(Array(matrix(2, 2, {1, 2, 3, 4}))), {3, 7});
  expect_same(sum(Array(matrix(2, 2, {1, 2, 3, 4})), 2), {4, 6});
  expect_same(sum(Array()), {0});
  const MinMax mx = max(m);
  expect_same(mx.value, {3, 2, 5});
  expect_same(mx.index, {1, 2, 1});
  // Sparse columns: the implicit zeros take part, the first index still wins.
  const Array s3 = sparse(Array(matrix(3, 3, {0, -1, 0, 2, 0, 2, -1, -2, -3})));
  // Column 1 stores only -1, yet its maximum is the zero of row 1, which is not stored. Column 3
  // is full, so no zero may join in and the maximum is -1. For min, the smallest value of column 2
  // is the zero in row 2.
  const MinMax smax = max(s3);
  expect_same(smax.value, {0, 2, -1});
  expect_same(smax.index, {1, 1, 1});
  expect_same(min(s3).index, {2, 2, 3});
  const MinMax mn = min(Array::row({kNaN, kNaN}));
  expect_same(mn.value, {kNaN});
  expect_same(find(Array::row({0, 3, 0, 1})), {2, 4});
  // The result follows the shape of the input: a column gives a column.
  EXPECT_EQ(find(Array::column({0, 3})).cols(), 1);
  // Positions count down the columns from 1, so the diagonal of a 2-by-2 matrix is at 1 and 4.
  expect_same(find(Array(speye(2))), {1, 4});
  // Equal values keep their order, so the two ones come from positions 2 and then 4.
  const Sorted s = sort(Array::row({3, 1, 2, 1}));
  expect_same(s.values, {1, 1, 2, 3});
  expect_same(s.permutation, {2, 4, 3, 1});
  expect_same(cumsum(Array::row({1, 2, 3})), {1, 3, 6});
  expect_same(prod(Array::row({2, 3})), {6});
  expect_same(any(Array::row({0, 0, 1})), {1});
  expect_same(all(Array::row({0, 1})), {0});
  EXPECT_EQ(nnz(Array::row({0, 2, 3})), 2);
}

TEST(Norms, VectorAndMatrix) {
  EXPECT_DOUBLE_EQ(norm(Array::row({3, 4})), 5);
  EXPECT_DOUBLE_EQ(norm_inf(Array::row({-7, 4})), 7);
  // The 2-norm of a diagonal matrix is its largest absolute entry, here 3.
  EXPECT_DOUBLE_EQ(norm(Array(matrix(2, 2, {2, 0, 0, -3}))), 3);
  // The matrix is [1 -2; 3 4], and the largest sum of absolute values along a row is 3 + 4 = 7.
  EXPECT_DOUBLE_EQ(norm_inf(Array(matrix(2, 2, {1, 3, -2, 4}))), 7);
  EXPECT_DOUBLE_EQ(norm_fro(Array(speye(4))), 2);
  EXPECT_DOUBLE_EQ(norm_inf(sparse(Array(matrix(2, 2, {1, 3, -2, 4})))), 7);
  // The matrix stores no entries, so its size alone leads to the refusal.
  expect_error([] { (void)norm(Array(Sparse(2000, 2000))); },
               "norm: the 2-norm of a 2000-by-2000 sparse matrix is not computed; use norm_inf or "
               "norm_fro");
  EXPECT_DOUBLE_EQ(dot(Array::row({1, 2}), Array::column({3, 4})), 11);
}

TEST(Mpower, IntegerPowers) {
  // The fifth power is [8 5; 5 3]. The determinant is -1, so the inverse needed for the exponent
  // -1 exists.
  const Dense a = matrix(2, 2, {1, 1, 1, 0});
  expect_near(mpower(Array(a), Array(5)).dense(), a * a * a * a * a);
  expect_near(mpower(Array(a), Array(-1)).dense(), a.inverse());
  expect_error([&] { (void)mpower(Array(a), Array(0.5)); },
               "mpower of a matrix needs an integer exponent, not 0.5");
}

TEST(SparseUtilities, BuildAndConvert) {
  // Entries for the same position are added: (1, 1) is given 1 and 3 and ends up as 4.
  const Array s = sparse(Array::row({1, 2, 1}), Array::row({1, 2, 1}), Array::row({1, 2, 3}), 2, 3);
  EXPECT_TRUE(s.is_sparse());
  expect_same(full(s), {4, 0, 0, 2, 0, 0});
  expect_same(full(spones(s)), {1, 0, 0, 1, 0, 0});
  expect_same(full(spdiag(Array::row({1, 2}))), {1, 0, 0, 2});
  expect_same(diag(Array(matrix(2, 2, {1, 2, 3, 4}))), {1, 4});
  expect_same(full(speye(2)), {1, 0, 0, 1});
  expect_same(triu(Array(matrix(2, 2, {1, 2, 3, 4}))), {1, 0, 3, 4});
  expect_same(tril(Array(matrix(2, 2, {1, 2, 3, 4}))), {1, 2, 0, 4});
  // Which order colamd picks is not fixed here. Sorting the result checks only that it holds each
  // column number from 1 to 3 once.
  const Array p = colamd(Array(speye(3)));
  std::vector<double> order = p.values();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<double>{1, 2, 3}));
  expect_error([] { (void)sparse(Array(3), Array(1), Array(1), 2, 2); },
               "sparse: row index 3 must be a positive integer no larger than 2");
}

TEST(Isequal, AcrossKinds) {
  EXPECT_TRUE(isequal(Array(speye(2)), eye(2)));
  // Comparing by subtraction would fail here, since Inf - Inf is NaN, so the entries themselves
  // have to be compared.
  const Array with_inf = sparse(Array(1), Array(2), Array(kInf), 2, 2);
  EXPECT_TRUE(isequal(with_inf, sparse(Array(1), Array(2), Array(kInf), 2, 2)));
  EXPECT_FALSE(isequal(Array(speye(2)), times(Array(speye(2)), Array(2))));
  EXPECT_FALSE(isequal(Array::row({1, 2}), Array::column({1, 2})));
  EXPECT_TRUE(isequal(Array::cell_row({Array("a")}), Array::cell_row({Array("a")})));
  EXPECT_FALSE(isequal(Array(kNaN), Array(kNaN)));
}

}  // namespace
}  // namespace host
