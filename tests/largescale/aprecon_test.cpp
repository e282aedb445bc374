#include "largescale/aprecon.hpp"

#include <cmath>
#include <string>

#include "fixture.hpp"

namespace largescale::testing {
namespace {

// The factor is held as a dense copy for easy comparison; perm holds column numbers counted from
// 1.
struct Factor {
  Dense r;
  std::vector<double> perm;
};

// An empty `band` leaves the fourth argument out, whereas a vector holding an empty Array passes
// it as an empty value; the tests need both forms. R is the return value and the permutation
// arrives through the output list.
Factor run_aprecon(const Array& d, const Array& c, const Array& a, std::vector<Array> band) {
  std::vector<Array> in = {d, c, a};
  in.insert(in.end(), band.begin(), band.end());
  Array perm;
  Array* outs[] = {&perm};
  const Array r = frame::call(aprecon_row, outs, in);
  EXPECT_TRUE(r.is_sparse());
  return {r.to_dense(), perm.values()};
}

// M = D·J'J·D + Cdiag, the matrix the factor approximates.
Dense normal(const Array& d, const Array& c, const Array& a) {
  const Dense jd = a.to_dense() * d.to_dense();
  return jd.transpose() * jd + c.to_dense();
}

// Applies the same order to rows and columns, turning the 1-based numbers into 0-based indices:
// with p = {3, 1, 2}, out(0, 1) is m(2, 0).
Dense permuted(const Dense& m, const std::vector<double>& p) {
  Dense out(m.rows(), m.cols());
  for (Index i = 0; i < m.rows(); ++i)
    for (Index j = 0; j < m.cols(); ++j) out(i, j) = m(Index(p[i]) - 1, Index(p[j]) - 1);
  return out;
}

std::vector<double> natural(Index n) {
  return Array(Dense(Vec::LinSpaced(n, 1, n).transpose())).values();
}

class aprecon : public LargeScaleTest {
 protected:
  // A 5-by-3 Jacobian of full rank with a small diagonal shift.
  Array a_ = dense(5, 3, {1, 2, 0, 0, 1, 3, 4, 0, 1, 1, 1, 1, 0, 2, -1});
  Array d_ = host::spdiag(col({1, 0.5, 2}));
  Array c_ = host::spdiag(col({0.1, 0, 0.3}));
};

TEST_F(aprecon, DiagonalFactorForZeroEmptyOrMissingBandwidth) {
  const Dense m = normal(d_, c_, a_);
  // The first two forms both print size 1 in the trace: a bandwidth of zero and an empty value.
  // The last omits the argument.
  for (const auto& band : {std::vector<Array>{Array(0.0)}, {Array()}, {}}) {
    SCOPED_TRACE(band.size());
    const Factor f = run_aprecon(d_, c_, a_, band);
    EXPECT_EQ(f.perm, natural(3));
    // The squared diagonal entry equals the norm of the matching column of M, not M's own diagonal
    // entry.
    for (Index j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(f.r(j, j), std::sqrt(m.col(j).norm()));
    EXPECT_EQ(Dense(f.r.triangularView<Eigen::StrictlyUpper>()).norm(), 0);
  }
}

// A dense Jacobian is read in place, a sparse one by its stored entries: the same sums in the
// same order, so the same factor to the last bit (NaN where one is NaN), with zeros in J, a
// zero scaling, an infinite entry in a column scaled by zero, and one that counts.
TEST_F(aprecon, DenseAndSparseJacobiansGiveTheSameFactor) {
  const Array d_with_zero = host::spdiag(col({1, 0, 2}));
  // The infinity sits in column 2, whose scaling is 0, so the product 0 · Inf is NaN. The next
  // matrix has it in column 1, scaled by 1, where it stays infinite.
  const Array inf_in_scaled_out = dense(5, 3, {1, kInf, 0, 0, 1, 3, 4, 0, 1, 1, 1, 1, 0, 2, -1});
  const Array inf_in_scaled_in = dense(5, 3, {1, 2, 0, 0, 1, 3, kInf, 0, 1, 1, 1, 1, 0, 2, -1});
  struct Case {
    const char* name;
    Array d, a;
  };
  const Case cases[] = {{"zeros in J", d_, a_},
                        {"a zero scaling", d_with_zero, a_},
                        {"an infinite entry scaled by zero", d_with_zero, inf_in_scaled_out},
                        {"an infinite entry", d_, inf_in_scaled_in}};
  // Plain equality would reject matching NaN entries, so they are accepted as a pair.
  const auto same = [](const Dense& x, const Dense& y) {
    return (x.array() == y.array() || (x.array().isNaN() && y.array().isNaN())).all();
  };
  for (const Case& c : cases) {
    for (const double band : {0.0, 1.0, 2.0}) {
      SCOPED_TRACE(std::string(c.name) + ", bandwidth " + std::to_string(band));
      if (band > 0 && !c.a.to_dense().allFinite()) continue;  // Cholesky and QR need numbers
      const Factor from_dense = run_aprecon(c.d, c_, c.a, {Array(band)});
      const Factor from_sparse = run_aprecon(c.d, c_, host::sparse(c.a), {Array(band)});
      EXPECT_EQ(from_dense.perm, from_sparse.perm);
      EXPECT_TRUE(same(from_dense.r, from_sparse.r));
    }
  }
}

// The same at every width from one variable to beyond those whose sums are unrolled: every
// entry set, one zero in J, and entries whose squares overflow (their sums are infinite or NaN,
// the entries finite).
TEST_F(aprecon, DenseAndSparseJacobiansGiveTheSameDiagonalAtEveryWidth) {
  for (Index n = 1; n <= 13; ++n) {
    const Index m = n + 3;
    Dense j(m, n);
    for (Index k = 0; k < m; ++k) {
      for (Index i = 0; i < n; ++i) j(k, i) = std::sin(double(1 + k * n + i)) + 0.1 * double(i);
    }
    Dense with_zero = j;
    with_zero(m / 2, n / 2) = 0;
    const Dense huge = 1e200 * j;
    const Array d = host::spdiag(Array(Dense(Vec::LinSpaced(n, 0.5, 2.0))));
    const Array c = host::spdiag(Array(Dense(Vec::LinSpaced(n, 0.0, 0.3))));
    for (const auto& [name, a] : {std::pair{"every entry", j},
                                  std::pair{"one zero", with_zero},
                                  std::pair{"overflowing squares", huge}}) {
      SCOPED_TRACE(std::string(name) + ", n = " + std::to_string(n));
      const Factor from_dense = run_aprecon(d, c, Array(a), {Array(0.0)});
      const Factor from_sparse = run_aprecon(d, c, host::sparse(Array(a)), {Array(0.0)});
      EXPECT_EQ(from_dense.perm, from_sparse.perm);
      const auto& x = from_dense.r.array();
      const auto& y = from_sparse.r.array();
      EXPECT_TRUE((x == y || (x.isNaN() && y.isNaN())).all());
    }
  }
}

TEST_F(aprecon, CompleteFactorFromQR) {
  const Dense m = normal(d_, c_, a_);
  // With three columns, bandwidth 2 already covers the full matrix, and 7 goes beyond it; both
  // must give a complete factor.
  for (double band : {2.0, 7.0}) {
    SCOPED_TRACE(band);
    const Factor f = run_aprecon(d_, host::sparse(c_), host::sparse(a_), {Array(band)});
    // The factor belongs to the reordered matrix, so M has to be permuted before the comparison.
    EXPECT_TRUE((f.r.transpose() * f.r).isApprox(permuted(m, f.perm), 1e-12));
    EXPECT_EQ(Dense(f.r.triangularView<Eigen::StrictlyLower>()).norm(), 0);
  }
}

TEST_F(aprecon, BandedCholeskyOfTheBand) {
  const Dense m = normal(d_, c_, a_);
  Dense band = m;
  // This entry is 1 · 5 · 2 = 10 in M, so clearing it really separates the band from the full
  // matrix.
  band(0, 2) = band(2, 0) = 0;
  const Factor f = run_aprecon(d_, c_, a_, {Array(1.0)});
  EXPECT_EQ(f.perm, natural(3));
  EXPECT_TRUE((f.r.transpose() * f.r).isApprox(band, 1e-12));
}

TEST_F(aprecon, SingularBandIsShiftedByIdentity) {
  // A zero column and Cdiag = 0: the band is singular, the band plus I is not.
  const Array a = dense(4, 3, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  const Array d = host::speye(3), c = host::spdiag(col({0, 0, 0}));
  const Factor f = run_aprecon(d, c, a, {Array(1.0)});
  // J'J is diag(1, 0, 1), which makes the shifted matrix diag(2, 1, 2). It has no entries outside
  // the band, so the full M can serve as the reference.
  const Dense expected = normal(d, c, a) + Dense::Identity(3, 3);
  EXPECT_TRUE((f.r.transpose() * f.r).isApprox(expected, 1e-12));
}

TEST_F(aprecon, SingleVariable) {
  const Array a = col({1, 2}), d = host::speye(1), c = host::spdiag(col({0}));
  EXPECT_DOUBLE_EQ(run_aprecon(d, c, a, {Array(0.0)}).r(0, 0), std::sqrt(5.0));
  // M is 1 + 4 = 5. The absolute value admits either sign of the factor, as R'R is the same for
  // both.
  EXPECT_NEAR(std::abs(run_aprecon(d, c, a, {Array(1.0)}).r(0, 0)), std::sqrt(5.0), 1e-12);
}

TEST_F(aprecon, EmptyJacobianGivesEmptyFactor) {
  Array perm;
  // D and C keep size 3 here, yet an empty Jacobian yields empty outputs instead of a size error.
  const Array r = frame::call(aprecon_row, {&perm}, {d_, c_, Array(), Array(0.0)});
  EXPECT_TRUE(r.is_empty());
  EXPECT_TRUE(perm.is_empty());
}

TEST_F(aprecon, Errors) {
  expect_error(
      [&] {
        frame::call(aprecon_row, {}, {d_, c_});
      },
      "aprecon requires at least 3 input parameters.");
  expect_error(
      [&] {
        frame::call(aprecon_row, {}, {d_, c_, dense(2, 3, {1, 0, 0, 0, 1, 0})});
      },
      "A matrix must have at least as many rows as columns.");
  // NaN is listed because it is not below zero either; a check written as "less than 0" would let
  // it through.
  for (double band : {-1.0, kNaN}) {
    expect_error(
        [&] {
          frame::call(aprecon_row, {}, {d_, c_, a_, Array(band)});
        },
        "upperbandw must be >= 0.");
  }
}

}  // namespace
}  // namespace largescale::testing
