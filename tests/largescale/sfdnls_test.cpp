#include "largescale/sfdnls.hpp"

#include <cmath>

#include "fixture.hpp"
#include "largescale/color.hpp"

namespace largescale::testing {
namespace {

// Broyden tridiagonal residual F_i = (3 - 2x_i)x_i - x_{i-1} - 2x_{i+1} + 1, as a row-vector
// point to check that the caller's shape reaches the function.
std::vector<Array> broyden(std::span<const Array> args, int) {
  const Vec x = vec(args[0]);
  const Index n = x.size();
  Vec f(n);
  for (Index i = 0; i < n; ++i) {
    f(i) = (3 - 2 * x(i)) * x(i) + 1 - (i > 0 ? x(i - 1) : 0) - 2 * (i + 1 < n ? x(i + 1) : 0);
  }
  return {column(f)};
}

Array tridiagonal_pattern(Index n) {
  std::vector<Eigen::Triplet<double>> t;
  for (Index i = 0; i < n; ++i)
    for (Index j = std::max<Index>(0, i - 1); j <= std::min(n - 1, i + 1); ++j)
      t.emplace_back(i, j, 1);
  Sparse s(n, n);
  s.setFromTriplets(t.begin(), t.end());
  return Array(s);
}

class sfdnls : public LargeScaleTest {
 protected:
  static constexpr Index kN = 7;
  Array fn_ = host::lang::native_function("broyden", &broyden);
  Array x_ = Array(Dense(Dense::Constant(1, kN, -1.0)));
  Array res_ = broyden(std::span<const Array>(&x_, 1), 1)[0];

  struct Result {
    Array jac;
    double ncol;
  };
  Result run(const Array& pattern, const Array& group, const Array& alpha = Array()) {
    Array ncol;
    const Array jac = frame::call(sfdnls_row, {&ncol}, {x_, res_, pattern, group, alpha, fn_});
    return {jac, ncol.scalar()};
  }
  Array dense_group() { return Array(Dense(Vec::LinSpaced(kN, 1, kN))); }
};

// The estimate is written into the storage of the last one when nothing else holds it; a
// value that still holds the last estimate keeps it.
TEST_F(sfdnls, ReusedStorageGivesAFreshEstimateAndSparesAHeldOne) {
  const Array pattern = tridiagonal_pattern(kN);
  const std::vector<double> group = frame::call(color_row, {}, {pattern, Array()}).values();
  const ColumnGroups groups(group);
  frame::ResidualFunction fun(fn_, Array(), {});
  const auto estimate = [&](const Array& at, Array& jac) {
    const Vec x = vec(at), res = vec(broyden(std::span<const Array>(&at, 1), 1)[0]);
    SfdnlsWork work;
    largescale::sfdnls({.x = x,
                        .rows = at.rows(),
                        .cols = at.cols(),
                        .res = res,
                        .pattern = pattern,
                        .groups = groups,
                        .alpha = Vec(),
                        .fun = fun},
                       jac,
                       work);
  };
  const Array other_x = Array(Dense(Dense::Constant(1, kN, 0.5)));
  Array reused, fresh_first, fresh_other;
  estimate(x_, reused);
  estimate(x_, fresh_first);
  const Array held = reused;  // shares the first estimate
  estimate(other_x, reused);
  estimate(other_x, fresh_other);
  EXPECT_TRUE(host::isequal(held, fresh_first));
  EXPECT_TRUE(host::isequal(reused, fresh_other));
  // Nothing else holds the second estimate: the next one goes into its storage.
  const double* storage = reused.sparse().valuePtr();
  estimate(x_, reused);
  EXPECT_EQ(reused.sparse().valuePtr(), storage);
  EXPECT_TRUE(host::isequal(reused, fresh_first));
}

TEST_F(sfdnls, GroupedEqualsDenseDifferences) {
  const Array pattern = tridiagonal_pattern(kN);
  const Array group = frame::call(color_row, {}, {pattern, Array()});
  const Result grouped = run(pattern, group);
  const Result full = run(pattern, dense_group());
  EXPECT_EQ(grouped.ncol, 3);
  EXPECT_TRUE(grouped.jac.is_sparse());
  EXPECT_EQ(host::nnz(grouped.jac), host::nnz(pattern));
  EXPECT_EQ(full.ncol, kN);
  EXPECT_TRUE(full.jac.is_double());
  // Same differences, one evaluation per group instead of per column.
  EXPECT_LT((grouped.jac.to_dense() - full.jac.dense()).cwiseAbs().maxCoeff(), 1e-6);
}

TEST_F(sfdnls, DiagonalPatternIsOneEvaluation) {
  const Array pattern = host::speye(kN);
  const Result r = run(pattern, Array(Dense(Dense::Ones(kN, 1))));
  EXPECT_EQ(r.ncol, 1);
  const double h = std::sqrt(kEps);
  Array shifted = Array(Dense(Dense::Constant(1, kN, -1.0 + h)));
  const Vec f1 = vec(broyden(std::span<const Array>(&shifted, 1), 1)[0]);
  const Vec expected = (f1 - vec(res_)) / h;
  EXPECT_EQ(host::nnz(r.jac), kN);
  for (Index i = 0; i < kN; ++i) EXPECT_DOUBLE_EQ(r.jac.at(i + 1, i + 1), expected(i));
}

TEST_F(sfdnls, ZeroQuotientLeavesNoEntryAndGivenStepsAreUsed) {
  // Pattern claims a dependence on x_1 in the last row, where the residual has none.
  Sparse p = tridiagonal_pattern(kN).sparse();
  p.coeffRef(kN - 1, 0) = 1;
  const Array pattern(p);
  const Array group = frame::call(color_row, {}, {pattern, Array()});
  const double ncol = vec(group).maxCoeff();
  const Result r = run(pattern, group, Array(Dense(Dense::Constant(Index(ncol), 1, 1e-7))));
  EXPECT_EQ(host::nnz(r.jac), host::nnz(pattern) - 1);
  EXPECT_EQ(r.jac.at(kN, 1), 0);
  // F is quadratic in x_i: a step of 1e-7 gives the forward quotient 3 - 4x_i - 2·1e-7.
  EXPECT_NEAR(r.jac.at(1, 1), 3 - 4 * -1.0 - 2e-7, 1e-7);
}

TEST_F(sfdnls, FewerThanSixArgumentsRaise) {
  expect_error(
      [&] {
        frame::call(sfdnls_row, {}, {x_, res_, host::speye(kN), dense_group(), Array()});
      },
      "SFDNLS requires six arguments");
}

}  // namespace
}  // namespace largescale::testing
