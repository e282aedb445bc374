// resmin on problems a user gets wrong or that are hard: values that are no residual,
// residuals and Jacobians that change size, sparsity patterns of the wrong size, and residuals
// that are not finite. Each gives a clear error or a sound result, and the next solve in the
// same session works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Array options(std::initializer_list<std::pair<const char*, Array>> fields) {
  Array r = support::record({{"display", Array("off")}});
  for (const auto& [k, v] : fields) r.set_field(k, v);
  return r;
}

// A native residual whose value depends on how often it has been called: `f(x, call)` with
// call = 1 for the first call.
Array counted(const char* name, std::function<std::vector<Array>(const Array&, int, int)> f) {
  return host::lang::native_function(name, [f, name](std::span<const Array> args, int nout) {
    host::Session& s = host::session();
    const std::string key = std::string("CALLS_") + name;
    const Array before = s.global(key);
    const int call = int(before.is_empty() ? 0.0 : before.scalar()) + 1;
    s.set_global(key, Array(double(call)));
    return f(args[0], call, nout);
  });
}

// x - 1 for the first `k` calls, then `later(x)`.
Array changes_after(const char* name, int k, std::function<Array(const Array&)> later) {
  return counted(name, [k, later](const Array& x, int call, int) {
    return std::vector<Array>{call <= k ? host::minus(x, Array(1.0)) : later(x)};
  });
}

// After a failed solve, a good one in the same session still converges.
void expect_next_solve_works() {
  const std::vector<Array> outs = support::call_entry(
      4,
      {support::rosenbrock_native(), support::rosenbrock_start(), Array(), Array(), options({})});
  EXPECT_EQ(outs[3].scalar(), 1);
  EXPECT_NEAR(outs[0].at(1), 1, 1e-4);
}

struct ErrorCase {
  const char* name;
  Array fun;
  Array x0;
  Array opts;
  std::string message;
};

class ResminBadProblems : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

TEST_F(ResminBadProblems, ClearErrorsNameWhatIsWrong) {
  const Array x0 = Array::column({0, 0});
  const Array large = options({});
  const Array medium = options({{"LargeScale", Array("off")}});
  const Array user_jacobian = options({{"Jacobian", Array("on")}});
  const auto longer = [](const Array&) { return Array::column({1, 2, 3, 4}); };
  // x - 1, with the Jacobian I for two variables at the start; later the Jacobian is 5-by-7.
  const Array growing_jacobian = counted("growjac", [](const Array& x, int call, int nout) {
    std::vector<Array> outs{host::minus(x, Array(1.0))};
    if (nout > 1) outs.push_back(call == 1 ? host::eye(2) : host::zeros(5, 7));
    return outs;
  });
  const std::string nonfinite =
      "resmin cannot continue: user function is returning Inf or NaN values.";
  const ErrorCase cases[] = {
      {"an empty start point", Array("x"), Array(), large, "n must be positive"},
      {"a start point of 1-by-0", Array("x"), host::zeros(1, 0), large, "n must be positive"},
      {"text as residual",
       Array("'abc'"),
       x0,
       large,
       "the residual function must return numbers; at the start point it returned a 1-by-3 char"},
      {"an empty residual",
       Array("[]"),
       x0,
       large,
       "the residual function returned no values (a 0-by-0 double) at the start point"},
      {"a cell as residual",
       Array("{x}"),
       x0,
       large,
       "the residual function must return numbers; at the start point it returned a 1-by-1 cell"},
      {"large-scale: the residual grows at a trial point",
       changes_after("grow_ls", 1, longer),
       x0,
       large,
       "the residual function returned 4 values at this point and 2 at the start point"},
      {"large-scale: the residual grows in the differences",
       changes_after("grow_fd", 2, longer),
       x0,
       large,
       "the residual function returned 4 values at this point and 2 at the start point"},
      {"large-scale: the residual shrinks at a trial point",
       Array("(-6*x:1)'"),
       Array(2.0),
       large,
       "the residual function returned 8 values at this point and 14 at the start point"},
      {"medium-scale: the residual grows",
       changes_after("grow_ms", 1, longer),
       x0,
       medium,
       "the residual function returned 4 values at this point and 2 at the start point"},
      {"medium-scale: the residual empties at a perturbed point",
       Array("x(1):1"),
       Array::row({1, 2}),
       medium,
       "the residual function returned no values (a 1-by-0 double) at this point"},
      {"large-scale: the user's Jacobian changes size",
       growing_jacobian,
       x0,
       user_jacobian,
       "the Jacobian function returned a 5-by-7 value at this point and a 2-by-2 one at the start "
       "point"},
      {"a pattern of the wrong size",
       Array("x-1"),
       x0,
       options({{"JacobPattern", Array(1.0)}}),
       "JacobPattern must be 2-by-2 (a row for each residual, a column for each variable), not "
       "1-by-1"},
      {"a pattern with too few rows",
       Array("x-1"),
       x0,
       options({{"JacobPattern", host::ones(1, 2)}}),
       "JacobPattern must be 2-by-2 (a row for each residual, a column for each variable), not "
       "1-by-2"},
      {"a pattern smaller than the problem",
       Array("sin(x)-0.5"),
       host::zeros(5, 1),
       options({{"JacobPattern", host::sparse(host::eye(2))}}),
       "JacobPattern must be 5-by-5 (a row for each residual, a column for each variable), not "
       "2-by-2"},
      {"a default pattern too large to store",
       Array("x"),
       host::zeros(100000, 1),
       large,
       "the default Jacobian pattern of 100000 residuals by 100000 variables would store 1e+10 "
       "entries (120 GB); when residual i depends on only some variables j, give option "
       "JacobPattern, a sparse 100000-by-100000 matrix with a nonzero where it does; when every "
       "residual depends on every variable, the Jacobian is dense: option LargeScale=off stores "
       "it as it is (74.5 GB)"},
      {"medium-scale: NaN at the start point", Array("[x; NaN]"), x0, medium, nonfinite},
      {"medium-scale: Inf at the start point", Array("x/0"), Array(1.0), medium, nonfinite},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::error_of([&] {
                support::call_entry(1, {c.fun, c.x0, Array(), Array(), c.opts});
              }),
              c.message);
    expect_next_solve_works();
  }
}

// Solves with a known minimiser and the exit flag a sound run must give.
struct SolveCase {
  const char* name;
  Array fun;
  Array x0;
  Array opts;
  std::vector<double> x;
};

void expect_solves(const SolveCase& c) {
  SCOPED_TRACE(c.name);
  const std::vector<Array> outs = support::call_entry(4, {c.fun, c.x0, Array(), Array(), c.opts});
  EXPECT_EQ(outs[3].scalar(), 1);
  for (std::size_t i = 0; i < c.x.size(); ++i) {
    EXPECT_NEAR(outs[0].at(i + 1), c.x[i], 1e-6 * std::max(1.0, std::abs(c.x[i])));
  }
}

TEST_F(ResminBadProblems, TrialPointsWhereTheResidualIsUndefinedAreStepsTooLong) {
  // The full steps from (1, 3) leave the domain x1 > 0 of both residuals.
  const Array sqrt_fun("[sqrt(x(1)) - 0.01; x(2)-1]");
  const Array log_fun("[log(x(1))+5; x(2)-1]");
  const Array start = Array::row({1, 3});
  const double log_root = std::exp(-5.0);
  for (const char* method : {"on", "off"}) {
    const Array opts = options({{"LargeScale", Array(method)}, {"TolFun", Array(1e-10)}});
    expect_solves({method, sqrt_fun, start, opts, {1e-4, 1}});
    expect_solves({method, log_fun, start, opts, {log_root, 1}});
  }
}

TEST_F(ResminBadProblems, AZeroFirstOrderOptimalityConvergesWhateverTheTolerance) {
  for (const char* method : {"on", "off"}) {
    expect_solves({method,
                   Array("x-1"),
                   Array::row({0, 0}),
                   options({{"LargeScale", Array(method)}, {"TolFun", Array(0.0)}}),
                   {1, 1}});
  }
}

TEST_F(ResminBadProblems, AResidualThatTurnsInfiniteIsNoConvergence) {
  // x - 1 for four calls (the start, its two differences and the first trial point), -Inf
  // ever after: the first trial's Jacobian is not finite, and no later trial point has a value,
  // so the steps shrink to nothing; the run must end at a limit, not as converged.
  const Array x0 = Array::column({0.5, 0.5});
  const Array f =
      changes_after("minf", 4, [](const Array& x) { return host::times(x, Array(-kInf)); });
  const std::vector<Array> outs = support::call_entry(4, {f, x0, Array(), Array(), options({})});
  EXPECT_EQ(outs[3].scalar(), 0);
  EXPECT_TRUE(host::isequal(outs[0], x0));
}

// The step norms of an iteration table (its fourth column).
std::vector<double> step_norms(const std::string& table) {
  std::vector<double> norms;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    double it, count, f, step, optimality, cg;
    if (row >> it >> count >> f >> step >> optimality >> cg) norms.push_back(step);
  }
  return norms;
}

TEST_F(ResminBadProblems, AnInfiniteTrialShrinksTheRadiusByBothFactors) {
  // Beyond x = 1 the residual is infinite. A rejected infinite trial shrinks the radius by 4
  // for its ratio and by 20 for its infinite value, so the next step is at most 1/80 of it; the
  // run ends inside the domain, at its edge.
  const std::vector<Array> outs = support::call_entry(4,
                                                      {Array("x(1) - 3 + (1/(x(1)<=1) - 1)"),
                                                       Array(0.9999999),
                                                       Array(),
                                                       Array(),
                                                       options({{"display", Array("iter")}})});
  EXPECT_EQ(outs[3].scalar(), 1);
  EXPECT_LE(outs[0].scalar(), 1);
  EXPECT_NEAR(outs[0].scalar(), 1, 1e-6);
  const std::vector<double> steps = step_norms(session_.output());
  const auto shrunk =
      std::adjacent_find(steps.begin(), steps.end(), [](double a, double b) { return b < a; });
  ASSERT_NE(shrunk, steps.end()) << session_.output();
  EXPECT_LE(*(shrunk + 1), *shrunk / 80 * (1 + 1e-12)) << session_.output();
}

TEST_F(ResminBadProblems, ALowerTrialWithANaNJacobianIsTakenAndTheNextStepSaysSo) {
  // The user's Jacobian is NaN from x = 0.5 on, where the residuals are lower: the trial point
  // is taken, and the step from it fails clearly; the run does not stop short of the NaN at
  // x = 0.5 and call that converged.
  const Array fun =
      host::lang::evaluate("{@(x) [x(1) - 3; x(1) - 3], @(x) [1; 1] + 0/(x(1) < 0.5)}");
  const Array opts = options({{"Jacobian", Array("on")}});
  EXPECT_EQ(support::error_of([&] {
              support::call_entry(4, {fun, Array(0.0), Array(), Array(), opts});
            }),
            "Trust region step contains NaN's.");
  expect_next_solve_works();
}

TEST_F(ResminBadProblems, AFailedAllocationSaysOutOfMemoryAndWhere) {
  // The third evaluation is the first of the differences at the start point.
  const Array f = counted("oom", [](const Array& x, int call, int) {
    if (call == 3) throw std::bad_alloc();
    return std::vector<Array>{host::minus(x, Array(1.0))};
  });
  EXPECT_EQ(support::error_of([&] {
              support::call_entry(1, {f, Array::column({0, 0}), Array(), Array(), options({})});
            }),
            "out of memory in sfdnls, called by snls, called by resmin");
  expect_next_solve_works();
}

}  // namespace
