// Fit statistics: NIST's certified standard deviations at the certified parameters, and the
// notes for what cannot be computed.
#include "resmin/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "entry/exact_jacobian.hpp"
#include "host/language.hpp"
#include "host/session.hpp"
#include "support/nist.hpp"

namespace support {
void PrintTo(const NistProblem& p, std::ostream* os) { *os << p.name; }
}  // namespace support

namespace {

using host::Array;

resmin::Vector vector_of(const std::vector<double>& v) {
  return Eigen::Map<const resmin::Vector>(v.data(), Eigen::Index(v.size()));
}

std::vector<resmin::Matrix> data_of(const support::NistProblem& p) {
  std::vector<resmin::Matrix> data;
  for (const std::vector<double>& column : p.columns) data.emplace_back(vector_of(column));
  return data;
}

// The result of a fit that ended at the certified parameters, with the exact Jacobian there.
resmin::Result exact_result(const support::NistProblem& p) {
  host::Session session;
  host::SessionScope scope(session);
  const Array fun = host::lang::prepare_function(Array(p.fun), int(p.columns.size())).function;
  std::vector<Array> args = {Array::column(p.certified)};
  for (const std::vector<double>& column : p.columns) args.push_back(Array::column(column));
  const std::vector<Array> outs =
      entry::exact_jacobian_function(fun, Array()).callable()->call(args, 2);
  resmin::Result r;
  r.x = vector_of(p.certified);
  r.residual = outs[0].to_dense().reshaped();
  r.resnorm = r.residual.squaredNorm();
  r.jacobian = resmin::Matrix(outs[1].to_dense());
  return r;
}

// The same with the solver's finite-difference Jacobian: a run from the certified parameters
// that takes no step returns it.
resmin::Result differences_result(const support::NistProblem& p, const char* large_scale) {
  return resmin::solve(resmin::Residual::expression(p.fun, data_of(p)),
                       vector_of(p.certified),
                       {},
                       {},
                       {{"display", "off"}, {"MaxIter", 0}, {"LargeScale", large_scale}});
}

// The smallest LRE of the standard errors against the certified ones. s^2 is NIST's certified
// residual sum of squares over m - p: Lanczos1's (1.4e-25) lies below the rounding error of
// evaluating its residuals in double precision, so the sum the result carries cannot be used.
double error_digits(const support::NistProblem& p, resmin::Result r) {
  r.resnorm = p.certified_rss;
  const resmin::Statistics s = resmin::statistics(r);
  EXPECT_EQ(s.note, "");
  EXPECT_EQ(s.dof, p.m - p.n);
  if (s.standard_errors.size() != p.n) return 0;
  double digits = 11;
  for (int j = 0; j < p.n; ++j) {
    digits = std::min(digits, support::lre(s.standard_errors(j), p.certified_stddev[j]));
  }
  return digits;
}

std::vector<support::NistProblem> all_problems() { return support::load_nist(); }

class CertifiedErrors : public testing::TestWithParam<support::NistProblem> {};

TEST_P(CertifiedErrors, FourDigitsWithExactDerivatives) {
  EXPECT_GE(error_digits(GetParam(), exact_result(GetParam())), 4);
}

// Forward differences with the solver's steps lose the digits that an ill-conditioned J'J
// amplifies on some models; those cases are named with what they reach.
struct KnownShortfall {
  const char* problem;
  const char* large_scale;
};
constexpr KnownShortfall kDifferenceShortfalls[] = {
    {"Bennett5", "on"},  // 1.2 digits: a fixed step of sqrt(eps) against (b2 + t)^(-1/b3)
    {"MGH10", "on"},     // 2.7 digits
    {"Hahn1", "on"},     // no digit: a cubic rational in t up to 800
    {"Hahn1", "off"},
    {"Kirby2", "off"},  // 2.2 digits
};

void differences_case(const support::NistProblem& p, const char* large_scale) {
  for (const KnownShortfall& k : kDifferenceShortfalls) {
    if (p.name == k.problem && std::string(large_scale) == k.large_scale) {
      GTEST_SKIP() << "finite differences reach fewer than 3 digits of the certified errors on "
                   << p.name;
    }
  }
  EXPECT_GE(error_digits(p, differences_result(p, large_scale)), 3);
}

TEST_P(CertifiedErrors, ThreeDigitsWithLargeScaleDifferences) {
  differences_case(GetParam(), "on");
}
TEST_P(CertifiedErrors, ThreeDigitsWithMediumScaleDifferences) {
  differences_case(GetParam(), "off");
}

INSTANTIATE_TEST_SUITE_P(Nist,
                         CertifiedErrors,
                         testing::ValuesIn(all_problems()),
                         [](const testing::TestParamInfo<support::NistProblem>& info) {
                           return info.param.name;
                         });

// A small fit known by construction: y = a + b t exactly plus a residual pattern orthogonal
// to both columns, so that s^2 and (J'J)^-1 are simple.
resmin::Result line_fit() {
  resmin::Result r;
  r.x = resmin::Vector{{2.0, 0.5}};
  resmin::Matrix J(4, 2);
  J << -1, -1, -1, 1, -1, -1, -1, 1;  // J'J = 4 I
  r.jacobian = J;
  r.residual = resmin::Vector{{1, 1, -1, -1}};
  r.resnorm = 4;
  return r;
}

TEST(statistics, StraightLineByConstruction) {
  const resmin::Statistics s = resmin::statistics(line_fit());
  EXPECT_EQ(s.dof, 2);
  EXPECT_DOUBLE_EQ(*s.sigma2, 2);
  EXPECT_EQ(s.rank, 2);
  EXPECT_EQ(s.free, (std::vector<int>{1, 2}));
  // covariance = 2 * I / 4.
  EXPECT_TRUE(s.covariance.isApprox(0.5 * resmin::Matrix::Identity(2, 2)));
  EXPECT_NEAR(s.standard_errors(1), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(*s.relative_errors[1], std::sqrt(0.5) / 0.5, 1e-15);
  EXPECT_TRUE(s.correlation.isApprox(resmin::Matrix::Identity(2, 2)));
}

// Quantiles kept for later fits give the intervals found without them, bit for bit, and each
// level, kind of errors and count of degrees of freedom is found once.
TEST(statistics, KeptQuantilesGiveTheSameIntervals) {
  resmin::Result held = line_fit();
  held.lambda_lower = resmin::Vector{{0.0, 3.0}};
  held.lambda_upper = resmin::Vector::Zero(2);
  resmin::IntervalQuantiles quantiles;
  const struct {
    resmin::Result result;
    double level;
    bool absolute;
    std::size_t known;  // quantiles kept after this fit
  } fits[] = {
      {line_fit(), 0.95, false, 1},
      {held, 0.95, false, 2},  // 3 degrees of freedom, not 2
      {line_fit(), 0.95, false, 2},
      {line_fit(), 0.9, false, 3},
      {line_fit(), 0.95, true, 4},
      {held, 0.95, true, 4},  // the normal quantile, whatever the degrees of freedom
  };
  for (const auto& fit : fits) {
    SCOPED_TRACE(testing::Message() << fit.level << (fit.absolute ? " absolute" : ""));
    resmin::StatisticsSettings settings;
    settings.confidence_level = fit.level;
    settings.absolute_errors = fit.absolute;
    const resmin::Statistics alone = resmin::statistics(fit.result, settings);
    settings.quantiles = &quantiles;
    const resmin::Statistics kept = resmin::statistics(fit.result, settings);
    EXPECT_EQ(kept.lower, alone.lower);
    EXPECT_EQ(kept.upper, alone.upper);
    EXPECT_EQ(quantiles.known.size(), fit.known);
  }
}

TEST(statistics, ParametersHeldAtABoundAreLeftOut) {
  resmin::Result r = line_fit();
  r.lambda_lower = resmin::Vector{{0.0, 3.0}};
  r.lambda_upper = resmin::Vector::Zero(2);
  const resmin::Statistics s = resmin::statistics(r);
  EXPECT_EQ(s.free, std::vector<int>{1});
  EXPECT_EQ(s.estimated, std::vector<int>{1});
  EXPECT_EQ(s.dof, 3);
  EXPECT_EQ(s.standard_errors.size(), 1);
}

TEST(statistics, NotesSayWhatIsMissing) {
  struct Case {
    const char* name;
    resmin::Result result;
    const char* note;
  };
  resmin::Result collinear = line_fit();
  collinear.x = resmin::Vector{{2.0, 0.5, 1.0}};
  resmin::Matrix J(4, 3);
  J << -1, -1, -2, -1, 1, 2, -1, -1, -2, -1, 1, 2;  // x(3)'s column is twice x(2)'s
  collinear.jacobian = J;
  resmin::Result square = line_fit();
  square.residual = resmin::Vector{{1, 1}};
  square.jacobian = resmin::Matrix::Identity(2, 2);
  resmin::Result single = line_fit();
  single.x = resmin::Vector{{2.0}};
  single.residual = resmin::Vector{{1}};
  single.jacobian = resmin::Matrix::Identity(1, 1);
  resmin::Result none = line_fit();
  none.jacobian = std::monostate{};
  resmin::Result infinite = line_fit();
  std::get<resmin::Matrix>(infinite.jacobian)(2, 1) = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"collinear columns",
       collinear,
       "x(2) and x(3) are not determined by the data: the Jacobian has rank 2 of 3"},
      {"no degrees of freedom",
       square,
       "no statistics: 2 residuals for 2 free parameters leave no degrees of freedom"},
      {"no degrees of freedom for one parameter",
       single,
       "no statistics: 1 residual for 1 free parameter leaves no degrees of freedom"},
      {"no Jacobian", none, "no statistics: the result has no Jacobian"},
      {"infinite derivative",
       infinite,
       "no statistics: the Jacobian or the sum of squares at x is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const resmin::Statistics s = resmin::statistics(c.result);
    EXPECT_EQ(s.note, c.note);
    EXPECT_TRUE(s.standard_errors.allFinite());
    EXPECT_TRUE(s.correlation.allFinite());
  }
  // x(1) stays estimated beside the collinear pair, with the error of a fit without them.
  const resmin::Statistics s = resmin::statistics(collinear);
  EXPECT_EQ(s.estimated, std::vector<int>{1});
  EXPECT_NEAR(s.standard_errors(0), std::sqrt(*s.sigma2 / 4), 1e-14);
}

TEST(statistics, LargeSparseOnlyOnRequest) {
  const int n = resmin::kDenseStatisticsLimit + 1;
  resmin::Result r;
  r.x = resmin::Vector::Ones(n);
  r.residual = resmin::Vector::Ones(2 * n);
  r.resnorm = 2.0 * n;
  resmin::SparseMatrix J(2 * n, n);
  for (int j = 0; j < n; ++j) {
    J.insert(j, j) = 1;
    J.insert(n + j, j) = 1;
  }
  r.jacobian = J;
  EXPECT_EQ(resmin::statistics(r).note,
            "no statistics: for 1001 free parameters they need a dense 1001-by-1001 matrix and "
            "are computed only on request");
  const resmin::Statistics s = resmin::statistics(r, true);
  EXPECT_EQ(s.note, "");
  EXPECT_NEAR(s.standard_errors(0), std::sqrt(2.0 * n / n / 2), 1e-12);
}

}  // namespace
