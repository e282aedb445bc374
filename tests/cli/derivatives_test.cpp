// --jacobian auto: a text FUN solved with its exact Jacobian.
#include "derivatives.hpp"

#include <gtest/gtest.h>

#include "run.hpp"
#include "support/nist.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// Checks the exact Jacobian that --jacobian auto derives from a FUN given as an expression or by
// name. exact_fun_value is called directly on small functions whose derivatives are easy to work
// out by hand, and it must turn the jacobian option on in the options passed to it. solve then
// runs one NIST problem, built by misra1a, once with the exact Jacobian and once with differences.
cli::Problem misra1a(const std::string& jacobian) {
  cli::Problem p;
  p.fun = "P1 - x(1)*(1-exp(-x(2)*P2))";
  p.x0 = "[500 1e-4]";
  p.data_file = support::nist_dir() + "/Misra1a.txt";
  p.options = {"display=off", "TolFun=1e-10", "TolX=1e-10"};
  p.jacobian = jacobian;
  return p;
}

TEST(exact_fun_value, SetsJacobianOnAndReturnsFAndJ) {
  support::CapturedSession session;
  Array options = Array::structure();
  options.set_field("jacobian", Array("off"));
  const Array fun = cli::exact_fun_value("[x(1)^2; x(1)*x(2)]", 0, options);
  // The entry is replaced whatever its case.
  EXPECT_EQ(options.field_names(), std::vector<std::string>{"jacobian"});
  EXPECT_EQ(options.field("jacobian").text(), "on");
  const Array x[] = {Array::column({2, 3})};
  const std::vector<Array> outs = fun.callable()->call(x, 2);
  // The rows of J are [2*x(1), 0] and [x(2), x(1)], which at (2, 3) give 4, 0 and 3, 2; << fills
  // the matrix row by row.
  EXPECT_EQ(outs[1].to_dense(), (host::Dense(2, 2) << 4, 0, 3, 2).finished());
}

TEST(exact_fun_value, NameOfADefinedFunction) {
  support::CapturedSession session;
  // The constants -2 and -1 drop out of the derivatives, so J is the same as for the expression
  // above.
  cli::define_function("f=@(x) [x(1)^2 - 2; x(1)*x(2) - 1]");
  Array options = Array::structure();
  const Array fun = cli::exact_fun_value("f", 0, options);
  const Array x[] = {Array::column({2, 3})};
  EXPECT_EQ(fun.callable()->call(x, 2)[1].to_dense(), (host::Dense(2, 2) << 4, 0, 3, 2).finished());
}

TEST(exact_fun_value, RefusesACellOfFunctions) {
  support::CapturedSession session;
  Array options = Array::structure();
  EXPECT_EQ(support::error_of([&] { cli::exact_fun_value("{@(x) x, @(x) 1}", 0, options); }),
            "--jacobian auto needs FUN as an expression or a function; a cell of a residual and "
            "a Jacobian function brings its own Jacobian");
}

// The exact Jacobian reaches the certified answer with fewer evaluations than differences.
TEST(solve, ExactJacobianOnMisra1a) {
  const std::vector<support::NistProblem> problems = support::load_nist();
  const auto misra = std::find_if(
      problems.begin(), problems.end(), [](const auto& p) { return p.name == "Misra1a"; });
  support::CapturedSession session;
  const cli::Results exact = cli::solve(misra1a("auto"));
  const cli::Results differences = cli::solve(misra1a("fd"));
  EXPECT_GE(support::min_lre(exact.x.values(), misra->certified), 6);
  // Differences cost at least one more evaluation of FUN for each of the two parameters whenever
  // the Jacobian is formed.
  EXPECT_LT(exact.output.field("funcCount").scalar(),
            differences.output.field("funcCount").scalar());
}

}  // namespace
