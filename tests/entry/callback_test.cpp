// The iteration callback of the C++ facade and what ended a run: the records a callback sees
// are the rows of the iteration table, a callback that answers stop ends either method at that
// iteration's point, and every result names its termination.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/session.hpp"
#include "resmin/resmin.hpp"
#include "support/registry.hpp"

namespace {

const support::TestProblem& kRosenbrock = support::test_problem("rosenbrock");

struct Seen {
  int iteration, func_count;
  resmin::Vector x;
  double sum_squares, step_norm, optimality, radius_or_lambda;
  bool large_scale;
};

resmin::IterationCallback noting(std::vector<Seen>& seen, int stop_at = 0) {
  return [&seen, stop_at](const resmin::IterationRecord& r) {
    seen.push_back({r.iteration,
                    r.func_count,
                    r.x,
                    r.sum_squares,
                    r.step_norm,
                    r.optimality,
                    r.radius_or_lambda,
                    r.large_scale});
    return r.iteration != stop_at;
  };
}

constexpr const char* kMethods[] = {"on", "off"};

// Stopped at iteration 3, each method returns the point of the third record with its own
// residual, the stop's exit flag and termination, and no fourth record is made.
TEST(SolveCallback, AStopAtIterationThreeEndsEitherMethodThere) {
  for (const char* large_scale : kMethods) {
    SCOPED_TRACE(large_scale);
    std::vector<Seen> seen;
    const resmin::Result r = resmin::solve(kRosenbrock.residual,
                                           kRosenbrock.start,
                                           {},
                                           {},
                                           {{"display", "off"}, {"LargeScale", large_scale}},
                                           noting(seen, 3));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back().large_scale, std::string(large_scale) == "on");
    EXPECT_EQ(r.exitflag, -1);
    EXPECT_EQ(r.termination, resmin::Termination::kStopRequest);
    EXPECT_FALSE(r.interrupted);
    EXPECT_EQ(r.x, seen.back().x);
    EXPECT_EQ(*r.resnorm, seen.back().sum_squares);
    EXPECT_EQ(r.residual, kRosenbrock.residual(r.x));
    EXPECT_EQ(*r.output.iterations, 3);
  }
}

// A callback that always goes on leaves the run as it is without one.
TEST(SolveCallback, GoingOnChangesNothing) {
  for (const char* large_scale : kMethods) {
    SCOPED_TRACE(large_scale);
    const resmin::Options options = {{"display", "off"}, {"LargeScale", large_scale}};
    std::vector<Seen> seen;
    const resmin::Result with =
        resmin::solve(kRosenbrock.residual, kRosenbrock.start, {}, {}, options, noting(seen));
    const resmin::Result without =
        resmin::solve(kRosenbrock.residual, kRosenbrock.start, {}, {}, options);
    EXPECT_EQ(with.x, without.x);
    EXPECT_EQ(with.exitflag, without.exitflag);
    EXPECT_EQ(with.output.funcCount, without.output.funcCount);
    EXPECT_EQ(with.termination, without.termination);
    EXPECT_EQ(with.message, without.message);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].iteration, int(i) + 1);
    EXPECT_EQ(seen.front().x, kRosenbrock.start);
  }
}

// The rows of the iteration table and the records are the same numbers: iteration, evaluations,
// f(x), step and optimality (the medium-scale table's directional derivative).
TEST(SolveCallback, TheRecordsAreTheRowsOfTheTable) {
  for (const char* large_scale : kMethods) {
    SCOPED_TRACE(large_scale);
    std::ostringstream out;
    host::Session caller;
    caller.set_output(&out);
    std::vector<Seen> seen;
    {
      const host::SessionScope scope(caller);
      resmin::solve(kRosenbrock.residual,
                    kRosenbrock.start,
                    {},
                    {},
                    {{"display", "iter"}, {"LargeScale", large_scale}},
                    noting(seen));
    }
    std::istringstream lines(out.str());
    std::size_t row = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      double iteration = 0, evaluations = 0, f = 0, step = 0, optimality = 0;
      if (!(fields >> iteration >> evaluations >> f >> step >> optimality)) continue;
      ASSERT_LT(row, seen.size()) << line;
      const Seen& s = seen[row++];
      EXPECT_EQ(iteration, s.iteration) << line;
      EXPECT_EQ(evaluations, s.func_count) << line;
      EXPECT_NEAR(f, s.sum_squares, 1e-5 * std::abs(s.sum_squares)) << line;
      EXPECT_NEAR(step, s.step_norm, 1e-2 * std::abs(s.step_norm)) << line;
      EXPECT_NEAR(optimality, s.optimality, 1e-2 * std::abs(s.optimality)) << line;
    }
    EXPECT_GE(row, 3u);
    EXPECT_EQ(row, seen.size());
  }
}

// What ended a run, with the method's own message.
TEST(SolveTermination, EachResultNamesItsEnd) {
  struct Case {
    const char* name;
    resmin::Options options;
    resmin::Vector lb, ub;
    resmin::Termination termination;
    int exitflag;
    std::string message;
  };
  const Case cases[] = {
      {"large-scale iteration limit",
       {{"MaxIter", 2}},
       {},
       {},
       resmin::Termination::kIterationLimit,
       0,
       "Maximum number of iterations exceeded;\n   increase options.MaxIter"},
      {"medium-scale iteration limit",
       {{"LargeScale", "off"}, {"MaxIter", 2}},
       {},
       {},
       resmin::Termination::kIterationLimit,
       0,
       "maximum number of iterations has been exceeded\nIncrease OPTIONS.iterations"},
      {"large-scale evaluation limit",
       {{"MaxFunEvals", 5}},
       {},
       {},
       resmin::Termination::kEvaluationLimit,
       0,
       "Maximum number of function evaluations exceeded;\n   increase options.MaxFunEvals"},
      {"inconsistent bounds",
       {},
       resmin::Vector{{2, 0}},
       resmin::Vector{{1, 1}},
       resmin::Termination::kInconsistentBounds,
       -1,
       "\nExiting due to infeasibility:  1 lower bound exceeds the corresponding upper "
       "bound.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resmin::Options options = c.options;
    options.emplace("display", "off");
    const resmin::Result r =
        resmin::solve(kRosenbrock.residual, kRosenbrock.start, c.lb, c.ub, options);
    EXPECT_EQ(r.termination, c.termination) << resmin::termination_name(r.termination);
    EXPECT_EQ(r.exitflag, c.exitflag);
    EXPECT_EQ(r.message, c.message);
  }
  // A converged run names the test that was met, whichever it is, with exit flag 1.
  for (const char* large_scale : kMethods) {
    const resmin::Result r = resmin::solve(kRosenbrock.residual,
                                           kRosenbrock.start,
                                           {},
                                           {},
                                           {{"display", "off"}, {"LargeScale", large_scale}});
    EXPECT_EQ(r.exitflag, 1) << large_scale;
    EXPECT_NE(r.termination, resmin::Termination::kNone) << large_scale;
    EXPECT_TRUE(r.message.starts_with("Optimization terminated successfully:")) << r.message;
  }
}

// An exception the callback throws ends the solve as Error with its message.
TEST(SolveCallback, AThrowingCallbackEndsTheSolveWithItsMessage) {
  const resmin::IterationCallback throwing = [](const resmin::IterationRecord& r) -> bool {
    if (r.iteration == 2) throw std::runtime_error("callback gave up at 2");
    return true;
  };
  for (const char* large_scale : kMethods) {
    try {
      resmin::solve(kRosenbrock.residual,
                    kRosenbrock.start,
                    {},
                    {},
                    {{"display", "off"}, {"LargeScale", large_scale}},
                    throwing);
      ADD_FAILURE() << "no error";
    } catch (const resmin::Error& e) {
      EXPECT_EQ(std::string(e.what()), "callback gave up at 2") << large_scale;
    }
  }
}

}  // namespace
