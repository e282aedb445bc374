// The large-scale method end to end through the plug-in entry point, with the residual given
// as a text expression of the host language.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "entry/plugin_entry.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "support/registry.hpp"

namespace {

using host::Array;

const char* const kRosenbrock = support::test_problem("rosenbrock").expression.c_str();

// The entry point fills its outputs through a raw pointer, so all seven slots must exist before
// the call. The tests read slot 0 as the solution, 3 as the exit flag, 4 as the output structure
// and 5 as the multipliers.
struct Solve {
  std::vector<Array> outs = std::vector<Array>(7);
};

Solve solve(
    const Array& fun, const Array& x0, const Array& lb, const Array& ub, const Array& options) {
  host::Session session;
  // The scope is declared after the session it refers to, so it is destroyed first and never
  // outlives it.
  host::SessionScope scope(session);
  std::ostringstream sink;
  // Output and warnings both go to a local stream that no test reads, which keeps the test log
  // quiet.
  session.set_output(&sink);
  session.set_warning_output(&sink);
  Solve s;
  const Array ins[] = {fun, x0, lb, ub, options};
  entry::pluginEntry(7, s.outs.data(), 5, ins);
  return s;
}

// Builds an options structure with the display off and one further field, the one the calling test
// is about.
Array opts(const char* key, const Array& value) {
  Array o = Array::structure();
  o.set_field("display", "off");
  o.set_field(key, value);
  return o;
}

TEST(snlsEntry, UnboundedRosenbrockReachesTheMinimum) {
  const Solve s =
      solve(Array(kRosenbrock), Array::row({-1.2, 1}), Array(), Array(), opts("LargeScale", "on"));
  EXPECT_EQ(s.outs[3].scalar(), 1);
  // The start point was given as a row, and the solution must come back in that shape.
  EXPECT_EQ(s.outs[0].rows(), 1);
  EXPECT_LT(host::norm(s.outs[0] - Array::row({1, 1})), 1e-4);
  EXPECT_EQ(s.outs[4].field("algorithm").text(), "large-scale: trust-region reflective Newton");
}

TEST(snlsEntry, BoundOnFirstVariableHoldsWithMultiplier) {
  const double inf = INFINITY;
  const Solve s = solve(Array(kRosenbrock),
                        Array::column({-1.2, 1}),
                        Array(),
                        Array::column({0.5, inf}),
                        opts("LargeScale", "on"));
  EXPECT_EQ(s.outs[3].scalar(), 1);
  // Elements of a host array are counted from 1, while the slots of outs are counted from 0.
  EXPECT_NEAR(s.outs[0].at(1), 0.5, 1e-8);
  const Array& lambda = s.outs[5];
  EXPECT_GT(lambda.field("upper").at(1), 0);  // the bound is active
  EXPECT_EQ(lambda.field("upper").at(2), 0);
  EXPECT_EQ(lambda.field("lower").at(1), 0);
  EXPECT_EQ(lambda.field("lower").at(2), 0);
}

TEST(snlsEntry, UserJacobianConvergingInFirstPass) {
  // F = x - 1 with J = I from a cell of residual and Jacobian expressions, started at x = 1.
  const Array fun = Array::cell_row({Array("x - 1"), Array("eye(2)")});
  const Solve s = solve(fun, Array::column({1, 1}), Array(), Array(), opts("Jacobian", "on"));
  // The residual is already zero at the start, yet one full pass is expected before the run
  // reports success.
  EXPECT_EQ(s.outs[3].scalar(), 1);
  EXPECT_EQ(s.outs[4].field("funcCount").scalar(), 2);
  EXPECT_EQ(s.outs[4].field("iterations").scalar(), 1);
}

TEST(snlsEntry, MaxIterZero) {
  const Solve s =
      solve(Array(kRosenbrock), Array::column({-1.2, 1}), Array(), Array(), opts("MaxIter", 0.0));
  // A limit of zero must end the run with flag 0, which reports a limit and not convergence, and
  // with no iteration counted.
  EXPECT_EQ(s.outs[3].scalar(), 0);
  EXPECT_EQ(s.outs[4].field("iterations").scalar(), 0);
}

}  // namespace
