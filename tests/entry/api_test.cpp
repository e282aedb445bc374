// The C++ facade: a residual as a C++ callable, options as a map, the seven results as C++
// values, and host errors reaching the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "host/session.hpp"
#include "resmin/resmin.hpp"
#include "support/registry.hpp"

namespace {

// The host evaluates an expression with its own element functions, so the two fits agree to
// rounding carried through the iterations, well inside the tight tolerances they run with.
constexpr double kFitTol = 1e-8;

// Gives the text of a resmin::Error thrown by the callable. Another exception type is not caught
// here and fails the test, so a matching message also shows that the failure reached the caller as
// a resmin::Error. The fixed text returned when nothing is thrown turns a missing error into an
// ordinary mismatch.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const resmin::Error& e) {
    return e.what();
  }
  return "<no error>";
}

// These three globals are initialised from top to bottom, so kRosenbrock must stay above the two
// that read it.
const support::TestProblem& kRosenbrock = support::test_problem("rosenbrock");
const resmin::Residual rosenbrock(kRosenbrock.residual);
const resmin::Vector& kStart = kRosenbrock.start;

TEST(Solve, BoundsGiveMultipliers) {
  // The unconstrained minimiser (1, 1) lies outside x1 <= 0.5.
  const support::TestProblem& p = support::test_problem("rosenbrock_bounded");
  const resmin::Result r =
      resmin::solve(p.residual, p.start, p.lower, p.upper, {{"display", "off"}});
  // There is no tolerance here: the solution may sit on the bound 0.5 but not above it, not even
  // by rounding.
  EXPECT_LE(r.x(0), 0.5);
  EXPECT_EQ(r.lambda_lower.size(), 2);
  EXPECT_EQ(r.lambda_upper.size(), 2);
  // The minimiser is held back by the upper bound on the first variable, so that bound has a
  // strictly positive multiplier.
  EXPECT_GT(r.lambda_upper(0), 0);
  EXPECT_EQ(r.output.algorithm, "large-scale: trust-region reflective Newton");
}

// Two kinds of failure are kept apart: crossed bounds come back as a Result with exitflag -1,
// while a failing residual or a bad expression throws.
TEST(Solve, InconsistentBoundsAndErrors) {
  // The first lower bound, 2, exceeds its upper bound, 1; the second pair, 0 and 1, is consistent.
  // One crossed pair is enough.
  const resmin::Result r = resmin::solve(
      rosenbrock, kStart, resmin::Vector{{2, 0}}, resmin::Vector{{1, 1}}, {{"display", "off"}});
  EXPECT_EQ(r.exitflag, -1);
  // No point was evaluated and no method chosen, so resnorm is empty rather than zero and the
  // algorithm has no name.
  EXPECT_FALSE(r.resnorm.has_value());
  EXPECT_TRUE(r.output.algorithm.empty());

  // One failing solve from kStart with no bounds. The message is compared whole, so a change of
  // wording in the library has to be repeated here.
  struct Case {
    const char* name;
    resmin::Residual fun;
    resmin::Options options;
    const char* message;
  };
  // In the two expression cases, column 25 is the last character of the unclosed text, and
  // parameters are named by position: one matrix supplies P1, which leaves P2 unknown.
  const Case cases[] = {
      {"host error in the residual",
       resmin::Residual(
           [](const resmin::Vector&) -> resmin::Vector { host::raise("no residual here"); }),
       {},
       "no residual here"},
      {"library error thrown by the residual",
       resmin::Residual([](const resmin::Vector&) -> resmin::Vector {
         throw resmin::Error("the model is undefined here");
       }),
       {},
       "the model is undefined here"},
      {"standard exception thrown by the residual",
       resmin::Residual([](const resmin::Vector& x) -> resmin::Vector {
         // The start point has two variables, so x.size() + 1 gives the 3 in the expected message.
         throw std::out_of_range("x(" + std::to_string(x.size() + 1) + ") is out of range");
       }),
       {{"LargeScale", "off"}},
       "x(3) is out of range"},
      {"Jacobian asked but not given",
       resmin::Residual(rosenbrock),
       {{"Jacobian", "on"}},
       "The residual function was asked for its Jacobian but gave none; write it into the "
       "Jacobian argument, or set option \"Jacobian\" to \"off\""},
      {"residual of length 2, then 3",
       resmin::Residual([calls = 0](const resmin::Vector& x) mutable -> resmin::Vector {
         // Calls 1 to 3 return two values and call 4 returns three, so the length changes during
         // the solve, after the start point has set it to 2.
         if (++calls <= 3) return x.array() - 1;
         return resmin::Vector::Ones(3);
       }),
       {},
       "the residual function returned 3 values at this point and 2 at the start point"},
      {"Jacobian 2-by-2, then 5-by-7",
       resmin::Residual(
           [calls = 0](const resmin::Vector& x, resmin::Jacobian* j) mutable -> resmin::Vector {
             // The pointer is null when the Jacobian is not wanted, and such calls leave the count
             // alone. The first Jacobian asked for is 2-by-2 and the next 5-by-7. Both branches
             // are wrapped in resmin::Matrix because Identity and Zero are different Eigen types
             // and the conditional needs a common one.
             if (j != nullptr) {
               *j = ++calls == 1 ? resmin::Matrix(resmin::Matrix::Identity(2, 2))
                                 : resmin::Matrix(resmin::Matrix::Zero(5, 7));
             }
             return x.array() - 1;
           }),
       {{"Jacobian", "on"}},
       "the Jacobian function returned a 5-by-7 value at this point and a 2-by-2 one at the start "
       "point"},
      {"expression that does not parse",
       resmin::Residual::expression("[10*(x(2)-x(1)^2); 1-x(1)"),
       {},
       "Parse error at column 25 of '[10*(x(2)-x(1)^2); 1-x(1)': missing ']'"},
      {"expression with a parameter not given",
       resmin::Residual::expression("P2 - x", {resmin::Matrix::Ones(2, 1)}),
       {},
       "Unknown variable 'P2' in expression 'P2 - x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { resmin::solve(c.fun, kStart, {}, {}, c.options); }), c.message);
  }
  // The failed solves left nothing behind: the next one works.
  EXPECT_EQ(resmin::solve(rosenbrock, kStart, {}, {}, {{"display", "off"}}).exitflag, 1);
}

// A data fit y = b1*(1-exp(-b2*t)) with y and t as parameters of an expression gives the
// fit of the equivalent C++ residual.
TEST(Solve, ExpressionResidualFitsAsTheNativeOne) {
  const resmin::Vector t = resmin::Vector::LinSpaced(12, 1, 12);
  // The small sine term is a repeatable misfit that the model cannot absorb. It keeps the smallest
  // resnorm above zero, which the relative comparison of the two resnorms below depends on.
  const resmin::Vector y = (2.5 * (1 - (-0.3 * t.array()).exp()) + 0.01 * t.array().sin()).matrix();
  // The stated return type makes Eigen evaluate the result before returning; a deduced one would
  // return an unevaluated expression that refers to temporaries.
  const resmin::Residual native = [&](const resmin::Vector& b) -> resmin::Vector {
    return (y.array() - b(0) * (1 - (-b(1) * t.array()).exp())).matrix();
  };
  // Parameters are bound by position, y as P1 and t as P2, and x(1), x(2) are b(0), b(1) of the
  // native residual.
  const resmin::Residual expression =
      resmin::Residual::expression("P1 - x(1)*(1-exp(-x(2)*P2))", {y, t});
  // The upper bound 0.25 on the rate lies below the 0.3 used to make the data, so the bounded fit
  // is compared with a bound in play.
  const resmin::Vector b0{{1, 0.1}}, lb{{0, 0}}, ub{{10, 0.25}};
  for (const char* large_scale : {"on", "off"}) {
    SCOPED_TRACE(large_scale);
    const resmin::Options options = {
        {"display", "off"}, {"LargeScale", large_scale}, {"TolFun", 1e-14}, {"TolX", 1e-14}};
    // Bounds go with the "on" run alone; an empty vector means no bounds. The std::string makes
    // this a comparison of text, where two char pointers would compare addresses.
    const resmin::Vector lower = large_scale == std::string("on") ? lb : resmin::Vector();
    const resmin::Vector upper = large_scale == std::string("on") ? ub : resmin::Vector();
    const resmin::Result a = resmin::solve(native, b0, lower, upper, options);
    const resmin::Result b = resmin::solve(expression, b0, lower, upper, options);
    EXPECT_EQ(b.exitflag, a.exitflag);
    // Both values are dereferenced next, so the test has to stop here if either is missing.
    ASSERT_TRUE(a.resnorm && b.resnorm);
    EXPECT_NEAR(*b.resnorm, *a.resnorm, kFitTol * *a.resnorm);
    EXPECT_TRUE(b.x.isApprox(a.x, kFitTol)) << b.x.transpose() << " vs " << a.x.transpose();
    EXPECT_EQ(b.output.algorithm, a.output.algorithm);
  }
}

// A residual writing into the solver's storage gives the solve a residual returning its value
// gives, bit for bit, with and without its Jacobian, for both methods; F holds the last value
// written at each call after the first, so a callable writing in place allocates nothing.
TEST(Solve, AResidualWritingIntoStorageSolvesAsOneReturningItsValue) {
  const resmin::Vector t = resmin::Vector::LinSpaced(12, 1, 12);
  const resmin::Vector y = (2.5 * (1 - (-0.3 * t.array()).exp()) + 0.01 * t.array().sin()).matrix();
  const auto value = [&](const resmin::Vector& b) -> resmin::Vector {
    return (y.array() - b(0) * (1 - (-b(1) * t.array()).exp())).matrix();
  };
  const auto jacobian = [&](const resmin::Vector& b) -> resmin::Matrix {
    resmin::Matrix j(t.size(), 2);
    j.col(0) = -(1 - (-b(1) * t.array()).exp()).matrix();
    j.col(1) = (-b(0) * t.array() * (-b(1) * t.array()).exp()).matrix();
    return j;
  };
  int calls = 0, calls_given_storage = 0;
  const auto note_storage = [&](const resmin::Vector& f) {
    calls_given_storage += calls > 0 && f.size() == t.size() ? 1 : 0;
    ++calls;
  };
  const resmin::Residual returning = value;
  const resmin::Residual writing = [&](const resmin::Vector& b, resmin::Vector& f) {
    note_storage(f);
    f = value(b);
  };
  const resmin::Residual returning_with_jacobian = [&](const resmin::Vector& b,
                                                       resmin::Jacobian* j) -> resmin::Vector {
    if (j != nullptr) *j = jacobian(b);
    return value(b);
  };
  const resmin::Residual writing_with_jacobian =
      [&](const resmin::Vector& b, resmin::Vector& f, resmin::Jacobian* j) {
        note_storage(f);
        f = value(b);
        if (j != nullptr) *j = jacobian(b);
      };
  struct Case {
    const char* name;
    const resmin::Residual& returning;
    const resmin::Residual& writing;
    const char* jacobian;
  };
  const Case cases[] = {{"F alone", returning, writing, "off"},
                        {"F and J", returning_with_jacobian, writing_with_jacobian, "on"}};
  const resmin::Vector b0{{1, 0.1}};
  for (const Case& c : cases) {
    for (const char* large_scale : {"on", "off"}) {
      SCOPED_TRACE(std::string(c.name) + ", LargeScale " + large_scale);
      const resmin::Options options = {
          {"display", "off"}, {"LargeScale", large_scale}, {"Jacobian", c.jacobian}};
      calls = calls_given_storage = 0;
      const resmin::Result a = resmin::solve(c.returning, b0, {}, {}, options);
      const resmin::Result b = resmin::solve(c.writing, b0, {}, {}, options);
      EXPECT_EQ(b.exitflag, a.exitflag);
      EXPECT_EQ(b.x, a.x);
      EXPECT_EQ(b.resnorm, a.resnorm);
      EXPECT_EQ(b.residual, a.residual);
      EXPECT_EQ(b.output.funcCount, a.output.funcCount);
      EXPECT_EQ(b.output.iterations, a.output.iterations);
      EXPECT_GT(calls, 1);
      EXPECT_EQ(calls_given_storage, calls - 1);
    }
  }
}

// A stop poll is asked once per iteration: the iteration at which it says stop ends either
// method with that iteration's point and every output of a finished run; a poll that never
// stops it leaves the solve as it is without one.
TEST(Solve, AStopPollEndsTheRunAtTheIterationItStops) {
  constexpr std::size_t kStopAt = 3;
  for (const char* large_scale : {"on", "off"}) {
    SCOPED_TRACE(large_scale);
    const resmin::Options options = {{"display", "off"}, {"LargeScale", large_scale}};
    std::vector<resmin::Vector> points;
    const resmin::Result stopped = resmin::solve(
        rosenbrock,
        kStart,
        {},
        {},
        options,
        [&] { return points.size() >= kStopAt; },
        [&](const resmin::IterationRecord& r) {
          points.push_back(r.x);
          return true;
        });
    ASSERT_EQ(points.size(), kStopAt);
    EXPECT_TRUE(stopped.interrupted);
    EXPECT_EQ(stopped.exitflag, -1);
    EXPECT_EQ(stopped.termination, resmin::Termination::kStopRequest);
    EXPECT_EQ(stopped.x, points.back());
    EXPECT_EQ(stopped.residual, kRosenbrock.residual(stopped.x));
    EXPECT_EQ(stopped.output.iterations, double(kStopAt));
    EXPECT_FALSE(std::holds_alternative<std::monostate>(stopped.jacobian));

    const resmin::Result plain = resmin::solve(rosenbrock, kStart, {}, {}, options);
    const resmin::Result polled =
        resmin::solve(rosenbrock, kStart, {}, {}, options, [] { return false; });
    EXPECT_FALSE(polled.interrupted);
    EXPECT_EQ(polled.x, plain.x);
    EXPECT_EQ(polled.resnorm, plain.resnorm);
    EXPECT_EQ(polled.output.funcCount, plain.output.funcCount);
  }
}

// A residual that gives up on a stop by throwing ends the solve at once, at the best iterate
// the run reached: its point, residual and sum of squares, and the evaluations counted there.
TEST(Solve, AResidualGivingUpOnTheStopEndsTheSolveAtTheBestIterate) {
  constexpr int kGiveUpAt = 12;  // a few iterations into either method's run
  struct Seen {
    resmin::Vector x;
    double sum_squares;
    int func_count;
  };
  for (const char* large_scale : {"on", "off"}) {
    SCOPED_TRACE(large_scale);
    bool stop = false;
    int calls = 0;
    const resmin::Residual giving_up = [&](const resmin::Vector& x) {
      if (++calls == kGiveUpAt) {
        stop = true;
        throw std::runtime_error("given up");
      }
      return kRosenbrock.residual(x);
    };
    std::vector<Seen> seen;
    const resmin::Result r = resmin::solve(
        giving_up,
        kStart,
        {},
        {},
        {{"display", "off"}, {"LargeScale", large_scale}},
        [&] { return stop; },
        [&](const resmin::IterationRecord& record) {
          seen.push_back({record.x, record.sum_squares, record.func_count});
          return true;
        });
    ASSERT_GE(seen.size(), 2u);
    const Seen& best = *std::min_element(
        seen.begin(), seen.end(), [](auto& a, auto& b) { return a.sum_squares < b.sum_squares; });
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.exitflag, -1);
    EXPECT_EQ(r.termination, resmin::Termination::kStopRequest);
    EXPECT_EQ(r.x, best.x);
    EXPECT_EQ(r.resnorm, best.sum_squares);
    EXPECT_EQ(r.residual, kRosenbrock.residual(best.x));
    EXPECT_EQ(r.output.funcCount, best.func_count);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.jacobian));
  }
}

// Whatever the caller's code throws, or a callable that is empty, ends the solve with
// resmin::Error saying what that code did; no foreign exception escapes.
TEST(Solve, WhatTheCallersCodeThrowsEndsTheSolveWithAnErrorSayingSo) {
  const resmin::Residual throws_int = [](const resmin::Vector&) -> resmin::Vector { throw 42; };
  const resmin::Residual throws_std = [](const resmin::Vector&) -> resmin::Vector {
    throw std::runtime_error("the model is undefined here");
  };
  const resmin::Residual empty{resmin::Residual::ValueFn()};
  const auto no_stop = [] { return false; };
  const auto poll_throws_std = []() -> bool { throw std::runtime_error("the poll broke"); };
  const auto poll_throws_int = []() -> bool { throw 42; };
  struct Case {
    const char* name;
    const resmin::Residual& fun;
    std::function<bool()> poll;  // empty: the solve without a poll
    bool with_poll;
    std::string message;
  };
  const Case cases[] = {
      {"residual throws an int",
       throws_int,
       {},
       false,
       "the residual function threw an exception that is not a std::exception"},
      {"residual throws an int, polled",
       throws_int,
       no_stop,
       true,
       "the residual function threw an exception that is not a std::exception"},
      {"residual throws a std exception", throws_std, {}, false, "the model is undefined here"},
      {"empty residual",
       empty,
       {},
       false,
       "the residual function is empty (a std::function holding no callable was called)"},
      {"poll throws a std exception",
       rosenbrock,
       poll_throws_std,
       true,
       "the stop poll threw an exception: the poll broke"},
      {"poll throws an int",
       rosenbrock,
       poll_throws_int,
       true,
       "the stop poll threw an exception that is not a std::exception"},
      {"empty poll",
       rosenbrock,
       {},
       true,
       "resmin::solve: the stop poll is empty (it holds no callable)"},
  };
  for (const char* large_scale : {"on", "off"}) {
    const resmin::Options options = {{"display", "off"}, {"LargeScale", large_scale}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", LargeScale " + large_scale);
      const std::string message = message_of([&] {
        if (c.with_poll) {
          resmin::solve(c.fun, kStart, {}, {}, options, c.poll);
        } else {
          resmin::solve(c.fun, kStart, {}, {}, options);
        }
      });
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // The solve after them works.
    EXPECT_EQ(resmin::solve(rosenbrock, kStart, {}, {}, options).exitflag, 1);
  }
}

// A stop asked before the solve begins ends it where it would begin, with nothing evaluated.
TEST(Solve, AStopBeforeTheFirstEvaluationReturnsTheStart) {
  for (const char* large_scale : {"on", "off"}) {
    SCOPED_TRACE(large_scale);
    const resmin::Options options = {{"display", "off"}, {"LargeScale", large_scale}};
    int calls = 0;
    const resmin::Residual counted = [&](const resmin::Vector& x) {
      ++calls;
      return kRosenbrock.residual(x);
    };
    const resmin::Result r = resmin::solve(counted, kStart, {}, {}, options, [] { return true; });
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.exitflag, -1);
    EXPECT_EQ(r.termination, resmin::Termination::kStopRequest);
    EXPECT_EQ(r.output.funcCount, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.x, kStart);
  }
}

// Option MemoryLimit sets the budget of the solve's session: a refusal names the budget, the
// size asked and how to raise it; a larger limit lets the same solve run.
TEST(Solve, MemoryLimitSetsTheSolvesBudget) {
  // 200000 residuals (1.6 MB a value) of one variable.
  const resmin::Residual fun = resmin::Residual::expression("x(1) - ones(200000, 1)");
  const resmin::Vector x0 = resmin::Vector::Zero(1);
  const std::string refused = message_of([&] {
    resmin::solve(fun, x0, {}, {}, {{"display", "off"}, {"MemoryLimit", "1M"}});
  });
  for (const char* part : {"out of memory: ",
                           "more than the session's memory budget of 1 MB",
                           "needs ",
                           "raise the budget with",
                           "option MemoryLimit (C++)"}) {
    EXPECT_NE(refused.find(part), std::string::npos) << part << " in " << refused;
  }
  for (const resmin::OptionValue& limit : {resmin::OptionValue("Inf"), resmin::OptionValue(1e9)}) {
    const resmin::Result r = resmin::solve(fun, x0, {}, {}, {{"MemoryLimit", limit}});
    EXPECT_EQ(r.exitflag, 1);
    EXPECT_NEAR(r.x(0), 1, 1e-8);
  }
  EXPECT_EQ(message_of([&] {
              resmin::solve(fun, x0, {}, {}, {{"MemoryLimit", -5.0}});
            }),
            "option MemoryLimit must be a number of bytes above 0 (Inf for no limit), not "
            "-5.000000");
}

// An option holding a large pattern moves it without a copy (the storage changes hands), and
// a solve given its options by std::move takes the pattern over the same way.
TEST(OptionValue, MovingASparseMatrixKeepsItsStorage) {
  resmin::SparseMatrix pattern(3, 3);
  pattern.setIdentity();
  const double* values = pattern.valuePtr();
  resmin::OptionValue held(std::move(pattern));
  ASSERT_EQ(std::get<resmin::SparseMatrix>(held.value()).valuePtr(), values);
  resmin::OptionValue moved(std::move(held));
  EXPECT_EQ(std::get<resmin::SparseMatrix>(moved.value()).valuePtr(), values);
  resmin::OptionValue assigned(1.0);
  assigned = std::move(moved);
  EXPECT_EQ(std::get<resmin::SparseMatrix>(assigned.value()).valuePtr(), values);
  const resmin::OptionValue copy = assigned;
  EXPECT_NE(std::get<resmin::SparseMatrix>(copy.value()).valuePtr(), values);
  EXPECT_EQ(std::get<resmin::SparseMatrix>(copy.value()).nonZeros(), 3);
  const auto released = std::move(assigned).release();
  EXPECT_EQ(std::get<resmin::SparseMatrix>(released).valuePtr(), values);
}

// The budget counts what a method holds beside the session's values: a problem whose values fit
// a small budget but whose method's work storage does not is refused before the method starts,
// naming that storage; a budget with room for it runs the same problem.
TEST(Solve, TheBudgetCountsTheMethodsWorkStorage) {
  const resmin::Residual fun = resmin::Residual::expression("x - ones(300, 1)");
  const resmin::Vector x0 = resmin::Vector::Zero(300);
  const std::pair<const char*, const char*> methods[] = {
      {"on",
       "out of memory: the large-scale method's work storage for 300 residuals and 300 "
       "variables needs "},
      {"off",
       "out of memory: the medium-scale method's work storage for 300 residuals and 300 "
       "variables needs "},
  };
  for (const auto& [large_scale, refusal] : methods) {
    SCOPED_TRACE(large_scale);
    const std::string refused = message_of([&] {
      resmin::solve(fun,
                    x0,
                    {},
                    {},
                    {{"display", "off"}, {"LargeScale", large_scale}, {"MemoryLimit", "4M"}});
    });
    EXPECT_THAT(refused, ::testing::StartsWith(refusal));
    EXPECT_THAT(refused, ::testing::HasSubstr("more than the session's memory budget of 4 MB"));
    const resmin::Result r = resmin::solve(
        fun, x0, {}, {}, {{"display", "off"}, {"LargeScale", large_scale}, {"MemoryLimit", "64M"}});
    EXPECT_EQ(r.exitflag, 1);
    EXPECT_NEAR(r.x(0), 1, 1e-6);
  }
}

// The exact subproblem's dense factorisation is counted too: a budget with room for the
// subspace method's storage refuses it, naming the method's storage.
TEST(Solve, TheBudgetCountsTheExactSubproblemsFactorisation) {
  resmin::Residual fun = resmin::Residual::expression("x - ones(300, 1)");
  const resmin::Vector x0 = resmin::Vector::Zero(300);
  const resmin::Options options = {{"display", "off"}, {"MemoryLimit", "12M"}};
  EXPECT_EQ(resmin::solve(fun, x0, {}, {}, options).exitflag, 1);
  fun.set_trust_region({.subproblem = resmin::Residual::TrustRegion::Subproblem::kExact});
  const std::string refused = message_of([&] { resmin::solve(fun, x0, {}, {}, options); });
  EXPECT_THAT(refused,
              ::testing::StartsWith("out of memory: the large-scale method's work storage for 300 "
                                    "residuals and 300 variables needs "));
  EXPECT_THAT(refused, ::testing::HasSubstr("more than the session's memory budget of 12 MB"));
}

// The facade hands x0, the bounds and the options to the solver as typed values, and the
// pattern over by its storage: at the first evaluation the solve's session holds the point the
// residual is handed and the pattern, and no host copy of x0, of a bound or of the options.
TEST(Solve, MakesNoHostValuesOfTheStartTheBoundsOrTheOptions) {
  constexpr Eigen::Index n = 100000;
  resmin::SparseMatrix pattern(n, n);
  pattern.setIdentity();
  const double pattern_bytes =
      double(pattern.nonZeros()) * (sizeof(double) + sizeof(int)) + double(n + 1) * sizeof(int);
  const double point_bytes = double(n) * sizeof(double);
  std::optional<std::int64_t> in_use;
  const resmin::Residual fun = [&](const resmin::Vector& x) {
    if (!in_use) in_use = host::session().memory().in_use();
    return resmin::Vector(x.array() - 1);
  };
  const resmin::Vector x0 = resmin::Vector::Zero(n);
  const resmin::Vector lb = resmin::Vector::Constant(n, -10);
  const resmin::Vector ub = resmin::Vector::Constant(n, 10);
  resmin::Options options;
  options.emplace("display", "off");
  options.emplace("MaxIter", 0);
  options.emplace("JacobPattern", std::move(pattern));
  const resmin::Result r = resmin::solve(fun, x0, lb, ub, std::move(options));
  EXPECT_EQ(r.output.iterations, 0);
  ASSERT_TRUE(in_use);
  // Less than one more vector of n values: x0 and each bound would be one.
  EXPECT_LT(double(*in_use), 2 * point_bytes + pattern_bytes);
}

TEST(Defaults, HoldsTheDefaultRecord) {
  const resmin::Options d = resmin::defaults();
  EXPECT_EQ(d.size(), 18u);
  // std::get throws if the option holds another type, so this checks the type as well: the default
  // is kept as text because it depends on the number of variables, while MaxIter is a plain
  // number.
  EXPECT_EQ(std::get<std::string>(d.at("MaxFunEvals").value()), "100*numberOfVariables");
  EXPECT_EQ(std::get<double>(d.at("MaxIter").value()), 400);
}

}  // namespace
