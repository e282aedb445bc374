// The C++ facade: a residual as a C++ callable, options as a map, the seven results as C++
// values, and host errors reaching the caller.
#include <gtest/gtest.h>

#include <string>

#include "host/session.hpp"
#include "resmin/resmin.hpp"

namespace {

constexpr double kTol = 1e-6;

resmin::Vector rosenbrock(const resmin::Vector& x) {
  return resmin::Vector{{10 * (x(1) - x(0) * x(0)), 1 - x(0)}};
}

resmin::Matrix rosenbrock_jacobian(const resmin::Vector& x) {
  return resmin::Matrix{{-20 * x(0), 10}, {-1, 0}};
}

const resmin::Vector kStart{{-1.2, 1}};

TEST(Solve, RosenbrockWithEveryDerivativeSource) {
  struct Case {
    const char* name;
    resmin::Residual fun;
    resmin::Options options;
  };
  const Case cases[] = {
      {"differences, large-scale", resmin::Residual(rosenbrock), {{"display", "off"}}},
      {"differences, medium-scale",
       resmin::Residual(rosenbrock),
       {{"display", "off"}, {"LargeScale", "off"}}},
      {"dense Jacobian",
       resmin::Residual([](const resmin::Vector& x, resmin::Jacobian* j) {
         if (j) *j = rosenbrock_jacobian(x);
         return rosenbrock(x);
       }),
       {{"display", "off"}, {"Jacobian", "on"}}},
      {"sparse Jacobian",
       resmin::Residual([](const resmin::Vector& x, resmin::Jacobian* j) {
         if (j) *j = resmin::SparseMatrix(rosenbrock_jacobian(x).sparseView());
         return rosenbrock(x);
       }),
       {{"display", "off"}, {"Jacobian", "on"}, {"MaxIter", 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const resmin::Result r = resmin::solve(c.fun, kStart, {}, {}, c.options);
    ASSERT_TRUE(r.resnorm.has_value());
    EXPECT_NEAR(*r.resnorm, 0, kTol);
    EXPECT_NEAR(*r.resnorm, r.residual.squaredNorm(), 1e-15);
    EXPECT_EQ(r.x.size(), 2);
    EXPECT_EQ(r.exitflag, 1);
    EXPECT_GT(*r.output.funcCount, 0);
    EXPECT_FALSE(r.output.algorithm.empty());
    EXPECT_FALSE(std::holds_alternative<std::monostate>(r.jacobian));
  }
}

TEST(Solve, BoundsGiveMultipliers) {
  // The unconstrained minimiser (1, 1) lies outside x1 <= 0.5.
  const resmin::Result r = resmin::solve(rosenbrock,
                                         resmin::Vector{{0, 0}},
                                         resmin::Vector{{-2, -2}},
                                         resmin::Vector{{0.5, 2}},
                                         {{"display", "off"}});
  EXPECT_LE(r.x(0), 0.5);
  EXPECT_EQ(r.lambda_lower.size(), 2);
  EXPECT_EQ(r.lambda_upper.size(), 2);
  EXPECT_GT(r.lambda_upper(0), 0);
  EXPECT_EQ(r.output.algorithm, "large-scale: trust-region reflective Newton");
}

TEST(Solve, InconsistentBoundsAndErrors) {
  const resmin::Result r = resmin::solve(
      rosenbrock, kStart, resmin::Vector{{2, 0}}, resmin::Vector{{1, 1}}, {{"display", "off"}});
  EXPECT_EQ(r.exitflag, -1);
  EXPECT_FALSE(r.resnorm.has_value());
  EXPECT_TRUE(r.output.algorithm.empty());

  struct Case {
    const char* name;
    resmin::Residual fun;
    resmin::Options options;
    const char* message;
  };
  const Case cases[] = {
      {"error in the residual",
       resmin::Residual(
           [](const resmin::Vector&) -> resmin::Vector { host::raise("no residual here"); }),
       {},
       "no residual here"},
      {"Jacobian asked but not given",
       resmin::Residual(rosenbrock),
       {{"Jacobian", "on"}},
       "The residual function was asked for its Jacobian but gave none; write it into the "
       "Jacobian argument, or set option \"Jacobian\" to \"off\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = "<no error>";
    try {
      resmin::solve(c.fun, kStart, {}, {}, c.options);
    } catch (const resmin::Error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(Defaults, HoldsTheDefaultRecord) {
  const resmin::Options d = resmin::defaults();
  EXPECT_EQ(d.size(), 18u);
  EXPECT_EQ(std::get<std::string>(d.at("MaxFunEvals").value()), "100*numberOfVariables");
  EXPECT_EQ(std::get<double>(d.at("MaxIter").value()), 400);
}

}  // namespace
