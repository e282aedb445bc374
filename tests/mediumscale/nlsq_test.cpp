// The medium-scale method run directly: convergence over its modes, the residual and
// Jacobian returned with x, the stop request and globals, the first trial point, the
// derivative check and the error of an unknown calltype.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "medium_problem.hpp"
#include "mediumscale/common.hpp"

namespace {

using host::Array;
using mstest::Fresh;
using mstest::options;
using mstest::run_nlsq;

constexpr double kSolvedSumSquares = 1e-10;
constexpr double kDifferenceTol = 1e-5;  // forward differences against the exact Jacobian

double ssq(const Array& r) { return mediumscale::sum_squares(r); }
Array start() { return Array::column({-1.2, 1}); }

std::string count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return std::to_string(count);
}

struct Mode {
  const char* name;
  const char* levenberg_marq;
  const char* line_search;
  const char* calltype;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const Mode& c, std::ostream* os) { *os << c.name; }

class nlsqModes : public testing::TestWithParam<Mode> {};

TEST_P(nlsqModes, SolvesRosenbrockAndReturnsResidualAndJacobianOfX) {
  const Mode& mode = GetParam();
  Fresh fresh;
  auto p = mstest::rosenbrock();
  const auto res =
      run_nlsq(p,
               mode.calltype,
               start(),
               options({{"LevenbergMarq", mode.levenberg_marq},
                        {"LineSearchType", mode.line_search},
                        {"Jacobian", std::string(mode.calltype) == "fun" ? "off" : "on"}}));
  EXPECT_EQ(res.exit_flag, 1);
  EXPECT_LT(ssq(res.r), kSolvedSumSquares);
  // The residual and Jacobian belong to the returned x.
  EXPECT_TRUE(host::isequal(res.r, p.residual(res.x)));
  if (std::string(mode.calltype) == "fun") {
    EXPECT_LT(host::norm(res.J - p.jacobian(res.x)), kDifferenceTol);
  } else {
    EXPECT_TRUE(host::isequal(res.J, p.jacobian(res.x)));
  }
  EXPECT_EQ(
      res.output.field_names(),
      (std::vector<std::string>{
          "iterations", "funcCount", "stepsize", "cgiterations", "firstorderopt", "algorithm"}));
  if (std::string(mode.levenberg_marq) == "on") {
    EXPECT_EQ(res.output.field("algorithm").text(),
              "medium-scale: Levenberg-Marquardt, line-search");
  }
}

INSTANTIATE_TEST_SUITE_P(All,
                         nlsqModes,
                         testing::Values(Mode{"LM_quadcubic_fd", "on", "quadcubic", "fun"},
                                         Mode{"LM_cubicpoly_fd", "on", "cubicpoly", "fun"},
                                         Mode{"GN_quadcubic_fd", "off", "quadcubic", "fun"},
                                         Mode{"GN_cubicpoly_fd", "off", "cubicpoly", "fun"},
                                         Mode{"LM_quadcubic_user", "on", "quadcubic", "fungrad"},
                                         Mode{"GN_cubicpoly_user", "off", "cubicpoly", "fungrad"}),
                         [](const testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

// The typed call gives the run of the row. Its result counts every call of F in the run, the
// start residual's included; funcCount leaves the start's out.
TEST_P(nlsqModes, TypedRunCountsEveryCallOfTheResidual) {
  const Mode& mode = GetParam();
  Fresh fresh;
  auto p = mstest::rosenbrock();
  const bool user_jacobian = std::string(mode.calltype) != "fun";
  const Array opts = options({{"LevenbergMarq", mode.levenberg_marq},
                              {"LineSearchType", mode.line_search},
                              {"Jacobian", user_jacobian ? "on" : "off"}});
  const auto by_row = run_nlsq(p, mode.calltype, start(), opts);

  p.calls = 0;
  const Array fn = p.function();
  frame::ResidualFunction f = frame::ResidualFunction::from_descriptor(
      mstest::fun_desc(mode.calltype, fn, user_jacobian ? fn : Array()), Array(), {});
  const frame::ResidualFunction::ValueAndJacobian e = f.value_and_jacobian(start(), "resmin");
  const Array j0 = user_jacobian ? e.jacobian : host::zeros(e.residual.numel(), 2);
  const mediumscale::NlsqProblem problem{
      .fun = f, .x0 = start(), .res0 = e.residual, .jacobian0 = j0};
  mediumscale::nlsq_start(problem);
  const mediumscale::NlsqResult r =
      mediumscale::nlsq(problem, mediumscale::nlsq_settings(frame::RunOptions(opts), 0, 2));
  EXPECT_TRUE(host::isequal(r.x, by_row.x));
  EXPECT_EQ(r.exit_flag, by_row.exit_flag);
  EXPECT_EQ(r.iterations, by_row.iterations());
  EXPECT_EQ(r.func_count, by_row.func_count());
  EXPECT_EQ(r.evaluations, p.calls);
  EXPECT_EQ(r.func_count, p.calls - 1);
}

// A run that stops in its first pass returns the start point with its own residual and the
// finite-difference Jacobian taken there, not those of the trial point it evaluated.
TEST(nlsq, StopInFirstPassReturnsStartWithItsResidualAndJacobian) {
  Fresh fresh;
  auto p = mstest::rosenbrock();
  const auto res = run_nlsq(p, "fun", start(), options({{"MaxIter", 0.0}}), 1);
  EXPECT_EQ(res.exit_flag, 0);
  EXPECT_EQ(res.iterations(), 1);
  EXPECT_TRUE(host::isequal(res.x, start()));
  EXPECT_TRUE(host::isequal(res.r, p.residual(start())));
  EXPECT_LT(host::norm(res.J - p.jacobian(start())), kDifferenceTol);
  EXPECT_EQ(res.text,
            "maximum number of iterations has been exceeded\nIncrease OPTIONS.iterations\n");
}

// In Gauss-Newton mode with the cubic-polynomial rules the first trial is start + 2 d. For a
// linear residual A x - b, d is the full Gauss-Newton step to the least-squares solution.
TEST(nlsq, FirstTrialPointIsTwoGaussNewtonStepsAway) {
  Fresh fresh;
  const Array A = Array(host::Dense{{1, 2}, {3, 4}, {5, 7}});
  const Array b = Array::column({1, 2, 4});
  mstest::CountedResidual p;
  p.residual = [&](const Array& x) { return A * x - b; };
  Array first_trial;
  p.on_call = [&](int call, const Array& x) {
    if (call == 3) first_trial = x;  // calls 1 and 2 are the differences
  };
  const Array x0 = Array::column({0.5, -0.5});
  run_nlsq(p, "fun", x0, options({{"LevenbergMarq", "off"}, {"LineSearchType", "cubicpoly"}}));
  const Array solution = host::mldivide(A, b);
  EXPECT_LT(host::norm(first_trial - (2 * solution - x0)), 1e-6);
}

// A Jacobian with condition number above 1e8 makes the first direction use the parameter
// ||J||_2 + 1; in Levenberg-Marquardt mode the second half-step then uses mu = p'p.
TEST(nlsq, IllConditionedStartUsesTheNormOfJ) {
  Fresh fresh;
  const Array J = Array(host::Dense{{1, 1}, {0, 1e-9}});
  const Array b = Array::column({2, 0});
  mstest::CountedResidual p;
  p.residual = [&](const Array& x) { return J * x - b; };
  p.jacobian = [&](const Array&) { return J; };
  Array first_trial;
  p.on_call = [&](int call, const Array& x) {
    if (call == 1) first_trial = x;
  };
  const Array x0 = Array::column({0, 0});
  run_nlsq(p, "fungrad", x0, options({{"Jacobian", "on"}}));

  const Array r0 = p.residual(x0);
  const auto direction = [&](double lambda) {
    return -host::mldivide(host::transpose(J) * J + lambda * host::eye(2), host::transpose(J) * r0);
  };
  const Array d_cond = direction(host::norm(J) + 1);
  const Array d_lm = direction(ssq(J * d_cond + r0));
  EXPECT_LT(host::norm(first_trial - (x0 + d_cond + d_lm)), 1e-12);
}

// OPT_STOP set by the user function during the line search of the first pass ends the
// search at once and the run after that pass (with its evaluation of the new point).
TEST(nlsq, StopRequestEndsTheRunAfterThePass) {
  Fresh fresh;
  auto p = mstest::rosenbrock();
  int stop_call = 0;
  p.on_call = [&](int call, const Array&) {
    if (stop_call == 0 && mstest::step_flag_is(2)) {
      stop_call = call;
      host::session().set_global("OPT_STOP", 1.0);
    }
  };
  const auto res = run_nlsq(p, "fun", start(), options());
  ASSERT_GT(stop_call, 0);
  EXPECT_EQ(res.exit_flag, 1);
  EXPECT_EQ(res.iterations(), 1);
  EXPECT_EQ(res.func_count(), stop_call + 1);
  EXPECT_TRUE(host::isequal(res.x, start()));
  EXPECT_EQ(host::session().global("OPT_STEP").scalar(), 1);
  EXPECT_EQ(host::session().global("OPT_STOP").scalar(), 1);
}

// An error of the user function propagates unchanged and leaves the globals as they were.
TEST(nlsq, UserErrorLeavesTheGlobalsAsTheyWere) {
  Fresh fresh;
  auto p = mstest::rosenbrock();
  p.on_call = [&](int, const Array&) {
    if (mstest::step_flag_is(2)) host::raise("bad point");
  };
  try {
    run_nlsq(p, "fun", start(), options());
    ADD_FAILURE() << "no error";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(), "bad point");
  }
  EXPECT_EQ(host::session().global("OPT_STEP").scalar(), 2);
  EXPECT_EQ(host::session().global("OPT_STOP").scalar(), 0);
}

TEST(nlsq, UnknownCalltypeIsAnError) {
  Fresh fresh;
  auto p = mstest::rosenbrock();
  EXPECT_THROW(
      {
        try {
          run_nlsq(p, "fungradient", start(), options());
        } catch (const host::Error& e) {
          EXPECT_EQ(e.message(), "Undefined calltype in RESMIN");
          throw;
        }
      },
      host::Error);
}

// The user's Jacobian is read as an m-by-n matrix of numbers, at the start and at every new
// point.
TEST(nlsq, UserJacobianOfTheWrongKindOrSizeIsAnError) {
  struct Case {
    const char* name;
    Array start_jacobian;
    Array later_jacobian;
    const char* message;
  };
  const Case cases[] = {
      {"start: 3-by-3",
       host::zeros(3, 3),
       Array(),
       "nlsq: the Jacobian at the start point is a 3-by-3 double; expected 2-by-2 (residuals by "
       "variables)"},
      {"start: text",
       Array("ab"),
       Array(),
       "nlsq: the Jacobian at the start point is a 1-by-2 char; expected 2-by-2 (residuals by "
       "variables)"},
      {"later: a cell",
       host::eye(2),
       Array::cell(2, 2),
       "the Jacobian function must return numbers; at this point it returned a 2-by-2 cell"},
      {"later: 2-by-3",
       host::eye(2),
       host::zeros(2, 3),
       "the Jacobian function returned a 2-by-3 value at this point and a 2-by-2 one at the "
       "start point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh fresh;
    auto p = mstest::rosenbrock();
    const Array later = c.later_jacobian;
    p.jacobian = [later](const Array&) { return later; };
    const Array fn = p.function();
    try {
      frame::call(mediumscale::nlsq_row,
                  {},
                  {mstest::fun_desc("fungrad", fn, fn),
                   start(),
                   0.0,
                   options({{"Jacobian", "on"}}),
                   p.residual(start()).as_column(),
                   c.start_jacobian,
                   Array(),
                   Array("resmin")});
      ADD_FAILURE() << "no error";
    } catch (const host::Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// The derivative check costs n evaluations in the first pass, prints the comparison once and
// leaves the run as it was; a wrong Jacobian gets the full comparison.
TEST(nlsq, DerivativeCheck) {
  Fresh fresh;
  auto p = mstest::rosenbrock();
  const auto user = [](const char* check) {
    return options({{"Jacobian", "on"}, {"DerivativeCheck", check}});
  };
  const auto plain = run_nlsq(p, "fungrad", start(), user("off"));
  const auto checked = run_nlsq(p, "fungrad", start(), user("on"));
  EXPECT_EQ(checked.func_count(), plain.func_count() + 2);
  EXPECT_EQ(checked.iterations(), plain.iterations());
  EXPECT_TRUE(host::isequal(checked.x, plain.x));
  EXPECT_EQ(count_of(checked.text, "Maximum discrepancy between derivatives  = "), "1");
  EXPECT_EQ(count_of(checked.text, "Warning: Derivatives do not match within tolerance"), "0");

  auto wrong = mstest::rosenbrock();
  wrong.jacobian = [](const Array& x) { return 2 * mstest::rosenbrock().jacobian(x); };
  const auto mismatch = run_nlsq(wrong, "fungrad", start(), user("on"));
  EXPECT_EQ(count_of(mismatch.text,
                     "Warning: Derivatives do not match within tolerance\n"
                     "Derivative from finite difference calculation:\n"
                     "finite_diff_deriv =\n"),
            "1");
  EXPECT_EQ(count_of(mismatch.text, "User-supplied derivative, fun : \n"), "1");
  EXPECT_EQ(count_of(mismatch.text, "Difference:\n"), "1");
}

}  // namespace
