// resmin::solve over every problem of the registry, with every method and every source of
// derivatives: each run reaches the problem's known cost (and its minimiser where that is
// unique) inside its bounds, with the method asked for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "resmin/resmin.hpp"
#include "support/registry.hpp"

namespace {

using support::TestProblem;

struct Method {
  const char* name;
  resmin::Options options;
  const char* algorithm;  // as the output record names it
};

const char* const kLargeScale = "large-scale: trust-region reflective Newton";

// The line-search method takes no bounds, so bounded problems run under the large-scale one.
const std::vector<Method>& methods() {
  static const std::vector<Method> all = {
      {"TrustRegion", {}, kLargeScale},
      {"LevenbergMarquardt",
       {{"LargeScale", "off"}},
       "medium-scale: Levenberg-Marquardt, line-search"},
      {"GaussNewton",
       {{"LargeScale", "off"}, {"LevenbergMarq", "off"}},
       "medium-scale: Gauss-Newton, line-search"},
  };
  return all;
}

enum class Source {
  kDifferences,     // the callable gives F; the Jacobian comes from finite differences
  kDenseJacobian,   // the callable gives F and a dense J
  kSparseJacobian,  // the callable gives F and a sparse J
  kExpression,      // the expression gives F; finite differences
  kExact,           // the expression gives F and its exact J
};

struct SourceCase {
  const char* name;
  Source source;
};

const SourceCase kSources[] = {{"Differences", Source::kDifferences},
                               {"DenseJacobian", Source::kDenseJacobian},
                               {"SparseJacobian", Source::kSparseJacobian},
                               {"ExpressionDifferences", Source::kExpression},
                               {"ExactDerivatives", Source::kExact}};

resmin::Residual residual_of(const TestProblem& p, Source source) {
  switch (source) {
    case Source::kDifferences:
      return resmin::Residual(p.residual);
    case Source::kDenseJacobian:
      return resmin::Residual([&p](const resmin::Vector& x, resmin::Jacobian* j) {
        if (j) *j = p.jacobian(x);
        return p.residual(x);
      });
    case Source::kSparseJacobian:
      return resmin::Residual([&p](const resmin::Vector& x, resmin::Jacobian* j) {
        if (j) *j = resmin::SparseMatrix(p.jacobian(x).sparseView());
        return p.residual(x);
      });
    case Source::kExpression:
      return resmin::Residual::expression(p.expression);
    case Source::kExact:
      return resmin::Residual::expression(p.expression, {}, resmin::Derivatives::kExact);
  }
  return resmin::Residual(p.residual);
}

bool gives_jacobian(Source source) {
  return source == Source::kDenseJacobian || source == Source::kSparseJacobian;
}

struct Case {
  const TestProblem* problem;
  const Method* method;
  SourceCase source;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.problem->name << " " << c.method->name << " " << c.source.name;
}

std::vector<Case> every_case() {
  std::vector<Case> cases;
  for (const TestProblem& p : support::test_problems())
    for (const Method& m : methods()) {
      if (p.bounded() && m.algorithm != kLargeScale) continue;
      for (const SourceCase& s : kSources) cases.push_back({&p, &m, s});
    }
  return cases;
}

class solve : public testing::TestWithParam<Case> {};

TEST_P(solve, ReachesTheKnownCostWithTheMethodAskedFor) {
  const auto& [p, method, source] = GetParam();
  resmin::Options options = method->options;
  options.insert_or_assign("display", "off");
  if (gives_jacobian(source.source)) options.insert_or_assign("Jacobian", "on");

  const resmin::Result r =
      resmin::solve(residual_of(*p, source.source), p->start, p->lower, p->upper, options);

  EXPECT_EQ(r.output.algorithm, method->algorithm);
  EXPECT_EQ(r.exitflag, 1);
  ASSERT_TRUE(r.resnorm.has_value());
  EXPECT_NEAR(*r.resnorm, p->cost, p->cost_tolerance);
  EXPECT_DOUBLE_EQ(*r.resnorm, r.residual.squaredNorm());
  EXPECT_GT(r.output.funcCount.value_or(0), 0);
  EXPECT_FALSE(std::holds_alternative<std::monostate>(r.jacobian));
  ASSERT_EQ(r.x.size(), p->start.size());
  if (p->solution) {
    for (Eigen::Index i = 0; i < r.x.size(); ++i)
      EXPECT_NEAR(r.x(i), (*p->solution)(i), p->x_tolerance) << "x(" << i + 1 << ")";
  }
  if (p->bounded()) {
    EXPECT_TRUE((r.x.array() >= p->lower.array()).all());
    EXPECT_TRUE((r.x.array() <= p->upper.array()).all());
  }
}

INSTANTIATE_TEST_SUITE_P(Registry,
                         solve,
                         testing::ValuesIn(every_case()),
                         [](const testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           return c.problem->name + "_" + c.method->name + "_" + c.source.name;
                         });

}  // namespace
