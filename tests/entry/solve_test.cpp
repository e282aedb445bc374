// resmin::solve over every problem of the registry, with every method and every source of
// derivatives: each run reaches the problem's known cost (and its minimiser where that is
// unique) inside its bounds, with the method asked for.
#include <gtest/gtest.h>

#include <limits>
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
  resmin::Residual::TrustRegion trust_region = {};
};

const char* const kLargeScale = "large-scale: trust-region reflective Newton";
constexpr auto kSubspace = resmin::Residual::TrustRegion::Subproblem::kSubspace;

// The line-search method takes no bounds, so bounded problems run under the large-scale one.
const std::vector<Method>& methods() {
  static const std::vector<Method> all = {
      {"TrustRegion", {}, kLargeScale},
      {"TrustRegionExactSubproblem",
       {},
       kLargeScale,
       {.subproblem = resmin::Residual::TrustRegion::Subproblem::kExact}},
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
  kProducts,        // the callable gives F and J, which the method reaches by products only
};

struct SourceCase {
  const char* name;
  Source source;
};

const SourceCase kSources[] = {{"Differences", Source::kDifferences},
                               {"DenseJacobian", Source::kDenseJacobian},
                               {"SparseJacobian", Source::kSparseJacobian},
                               {"ExpressionDifferences", Source::kExpression},
                               {"ExactDerivatives", Source::kExact},
                               {"JacobianProducts", Source::kProducts}};

// J'·(J·Y) (flag 0) or J'·Y (flag -1) of the Jacobian the residual gave as its information.
resmin::Matrix products_of(const resmin::Jacobian& info, const resmin::Matrix& y, int flag) {
  const resmin::Matrix& j = std::get<resmin::Matrix>(info);
  return flag < 0 ? resmin::Matrix(j.transpose() * y) : resmin::Matrix(j.transpose() * (j * y));
}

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
    case Source::kProducts:
      return residual_of(p, Source::kDenseJacobian).set_jacobian_products(&products_of);
  }
  return resmin::Residual(p.residual);
}

bool gives_jacobian(Source source) {
  return source == Source::kDenseJacobian || source == Source::kSparseJacobian ||
         source == Source::kProducts;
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
      for (const SourceCase& s : kSources) {
        // Products serve the large-scale method only.
        if (s.source == Source::kProducts && m.algorithm != kLargeScale) continue;
        // The exact subproblem factors the Jacobian's matrix.
        if (s.source == Source::kProducts && m.trust_region.subproblem != kSubspace) continue;
        cases.push_back({&p, &m, s});
      }
    }
  return cases;
}

class solve : public testing::TestWithParam<Case> {};

TEST_P(solve, ReachesTheKnownCostWithTheMethodAskedFor) {
  const auto& [p, method, source] = GetParam();
  resmin::Options options = method->options;
  options.insert_or_assign("display", "off");
  if (gives_jacobian(source.source)) options.insert_or_assign("Jacobian", "on");
  // Without a preconditioner the inner solve runs to convergence, as a factor would give it.
  if (source.source == Source::kProducts) {
    options.insert_or_assign("TolPCG", 1e-12);
    options.insert_or_assign("MaxPCGIter", double(p->start.size()));
  }

  const resmin::Result r =
      resmin::solve(residual_of(*p, source.source).set_trust_region(method->trust_region),
                    p->start,
                    p->lower,
                    p->upper,
                    options);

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

namespace {

// The method reaches a Jacobian known by its products through them alone (it makes no
// preconditioner of the information, so any m-by-n matrix naming the point serves: here an
// all-zero sparse one with the point's J kept beside it), and reaches Rosenbrock's minimum.
TEST(solveWithJacobianProducts, FormsOnlyProductsOfTheJacobianOfThePointItHolds) {
  const TestProblem& p = support::test_problem("rosenbrock");
  std::vector<resmin::Matrix> jacobians;  // the Jacobian of evaluation k, named k + 1
  int products = 0;
  resmin::Residual fun([&](const resmin::Vector& x, resmin::Jacobian* j) {
    if (j) {
      jacobians.push_back(p.jacobian(x));
      resmin::SparseMatrix info(2, 2);
      info.insert(0, 0) = double(jacobians.size());
      *j = info;
    }
    return p.residual(x);
  });
  fun.set_jacobian_products([&](const resmin::Jacobian& info, const resmin::Matrix& y, int flag) {
    ++products;
    const auto& named = std::get<resmin::SparseMatrix>(info);
    return products_of(jacobians.at(std::size_t(named.coeff(0, 0)) - 1), y, flag);
  });
  const resmin::Result r =
      resmin::solve(fun,
                    p.start,
                    {},
                    {},
                    {{"Jacobian", "on"}, {"display", "off"}, {"TolPCG", 1e-12}, {"MaxPCGIter", 2}});
  EXPECT_EQ(r.exitflag, 1);
  EXPECT_NEAR(*r.resnorm, p.cost, p.cost_tolerance);
  EXPECT_GT(products, 0);
}

TEST(solveWithJacobianProducts, RefusesTheExactSubproblem) {
  const TestProblem& p = support::test_problem("rosenbrock");
  resmin::Residual fun = residual_of(p, Source::kProducts);
  fun.set_trust_region({.subproblem = resmin::Residual::TrustRegion::Subproblem::kExact});
  try {
    resmin::solve(fun, p.start, {}, {}, {{"Jacobian", "on"}, {"display", "off"}});
    FAIL() << "no error";
  } catch (const resmin::Error& e) {
    EXPECT_STREQ(e.what(),
                 "The exact trust-region subproblem needs the Jacobian as an m-by-n matrix with "
                 "the built-in Jacobian products; use the two-dimensional subspace otherwise.");
  }
}

TEST(solveWithATrustRegion, RefusesAnInitialRadiusThatIsNoLength) {
  const TestProblem& p = support::test_problem("rosenbrock");
  for (const double radius : {-1.0, std::numeric_limits<double>::infinity()}) {
    resmin::Residual fun(p.residual);
    fun.set_trust_region({.initial_radius = radius});
    try {
      resmin::solve(fun, p.start, {}, {}, {{"display", "off"}});
      FAIL() << "no error for " << radius;
    } catch (const resmin::Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "the trust region's initial radius must be a finite number >= 0 (0: the "
                "method's own), not " +
                    std::string(radius < 0 ? "-1" : "Inf"));
    }
  }
}

TEST(solveWithATrustRegion, InitialRadiusIsTheFirstIterationsRadius) {
  const TestProblem& p = support::test_problem("rosenbrock");
  for (const double radius : {0.0, 0.25, 3.0}) {
    std::vector<double> radii;
    resmin::Residual fun(p.residual);
    fun.set_trust_region({.initial_radius = radius});
    resmin::solve(
        fun, p.start, {}, {}, {{"display", "off"}}, [&](const resmin::IterationRecord& r) {
          radii.push_back(r.radius_or_lambda);
          return true;
        });
    ASSERT_FALSE(radii.empty());
    EXPECT_EQ(radii.front(), radius > 0 ? radius : 10) << radius;
  }
}

TEST(solveWithJacobianProducts, RefusesARobustLoss) {
  const TestProblem& p = support::test_problem("rosenbrock");
  resmin::Residual fun = residual_of(p, Source::kProducts);
  fun.set_loss(resmin::loss_named("soft_l1", 1.0));
  try {
    resmin::solve(fun, p.start, {}, {}, {{"Jacobian", "on"}, {"display", "off"}});
    FAIL() << "no error";
  } catch (const resmin::Error& e) {
    EXPECT_STREQ(e.what(),
                 "a Jacobian known by its products takes no robust loss: the loss's layer "
                 "needs the Jacobian's matrix");
  }
}

}  // namespace
