// diagnose: the report text, exactly, for the forms of the function descriptor.
#include "driver/diagnose.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/resmin.hpp"
#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

constexpr double kInf = std::numeric_limits<double>::infinity();
// The parentheses matter: braces would pick the initializer-list constructor and give a text of
// two characters, with codes 59 and '%'.
const std::string kRule(59, '%');

// Builds the whole expected report around the function lines. The functions text ends in its own
// newline, so the " \n" added after it makes a line holding a single space. An empty algorithm
// leaves out the whole algorithm section, heading included.
std::string report(
    const std::string& functions, int n, int lower, int upper, const std::string& algorithm) {
  std::string text = "\n" + kRule + "\n   Diagnostic Information \n\n";
  text += "Number of variables: " + std::to_string(n) + "\n\n";
  text += "Functions \n" + functions + " \n";
  text += " Number of lower bound constraints:          " + std::to_string(lower) + "\n";
  text += " Number of upper bound constraints:          " + std::to_string(upper) + "\n";
  if (!algorithm.empty()) text += "\nAlgorithm selected\n   " + algorithm + "\n\n";
  return text + "\n" + kRule + "\n End diagnostic information \n\n";
}

// The run of spaces is part of the exact comparison. It lines up the names after labels of
// different lengths, so a new label needs its own padding.
const std::string kObjective = " Objective:                            rosen\n";
const std::string kDifferences = " Gradient:                             finite-differencing\n";

class Diagnose : public ::testing::Test {
 protected:
  // Both names must be defined before a descriptor is made from them. The member session_ is
  // already constructed when this body runs.
  Diagnose() {
    session_.session().define_function("rosen", support::rosenbrock_native());
    session_.session().define_function("rosenjac", support::rosenbrock_jacobian_native());
  }
  support::CapturedSession session_;
};

// Gets the descriptor from fprefcnchk itself instead of building the cell by hand, so the report
// is tested on what the driver really makes. The text "rosen" is looked up in the session, so this
// has to run inside a test of the fixture. The second output, msg, is dropped.
Array descriptor(const Array& fun, bool user_jacobian) {
  Array msg;
  return frame::call(driver::fprefcnchk_row,
                     {&msg},
                     {fun, Array("resmin"), Array(0), Array::logical(user_jacobian)});
}

// A record with the one field that the report's algorithm section shows. The last case passes an
// empty Array instead, and that section is then missing.
Array algorithm_record(const char* algorithm) {
  return support::record({{"algorithm", Array(algorithm)}});
}

// Only finite bounds are counted: (0, -Inf, -Inf) counts as 1 and a column of Inf as 0. That case
// has three bounds but still reports 2 variables, so the number comes from the two-element points
// and not from the bounds.
TEST_F(Diagnose, ReportText) {
  const Array none;
  const Array pair = Array::cell_row({Array("rosen"), Array("rosenjac")});
  struct Case {
    const char* name;
    Array fun_desc;
    bool gradient;
    bool hessian;
    Array record;
    Array lb;
    Array ub;
    std::string expected;
  };
  const Array unbounded = Array::column({-kInf, -kInf});
  const Array no_upper = Array::column({kInf, kInf});
  // The function lines depend on the descriptor together with the two flags. A pair names both
  // functions. A single function that gives both outputs gets one joint line if the gradient flag
  // is on; with the flag off it is listed as an objective with finite differencing and a hint
  // about the option. The Hessian flag without a Hessian function adds a line saying that it is
  // ignored.
  const Case cases[] = {
      {"residual only, large-scale",
       descriptor(Array("rosen"), false),
       false,
       false,
       algorithm_record("large-scale"),
       unbounded,
       no_upper,
       report(kObjective + kDifferences, 2, 0, 0, "large-scale")},
      {"residual and Jacobian function",
       descriptor(pair, true),
       true,
       false,
       algorithm_record("medium-scale"),
       unbounded,
       no_upper,
       report(kObjective + " Gradient:                             rosenjac\n",
              2,
              0,
              0,
              "medium-scale")},
      {"... with a Hessian flag",
       descriptor(pair, true),
       true,
       true,
       algorithm_record("medium-scale"),
       unbounded,
       no_upper,
       report(kObjective + " Gradient:                             rosenjac\n" +
                  "-->Ignoring OPTIONS.Hessian --no user Hessian function provided\n",
              2,
              0,
              0,
              "medium-scale")},
      {"one function giving both",
       descriptor(Array("rosen"), true),
       true,
       false,
       algorithm_record("large-scale"),
       Array::column({0, -kInf, -kInf}),
       Array::column({kInf, kInf, kInf}),
       report(" Objective and gradient:               rosen\n", 2, 1, 0, "large-scale")},
      {"fungrad with the gradient flag off, no record",
       descriptor(Array("rosen"), true),
       false,
       false,
       Array(),
       Array::column({0, 1}),
       Array::column({2, 3}),
       report(kObjective +
                  "   (set OPTIONS.GradObj='on' to use user provided gradient function)\n" +
                  kDifferences,
              2,
              2,
              2,
              "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.clear();
    const Array zero(0.0);
    // Arguments are matched by position, so an insertion or removal here shifts the later ones.
    // The case sets the record and the two flags in places 2 to 4, and the bounds and the
    // descriptor in places 14 to 16. The other places hold the same values for every case.
    const std::vector<Array> ins = {Array("resmin"),
                                    c.record,
                                    Array::logical(c.gradient),
                                    Array::logical(c.hessian),
                                    zero,
                                    zero,
                                    zero,
                                    Array(),
                                    Array::column({1, 2}),
                                    zero,
                                    zero,
                                    zero,
                                    zero,
                                    c.lb,
                                    c.ub,
                                    c.fun_desc,
                                    Array::cell_row({none}),
                                    Array::column({1, 2}),
                                    Array(),
                                    none,
                                    none,
                                    none,
                                    none,
                                    none};
    const Array msg = frame::call(driver::diagnose_row, {}, ins);
    // The returned message stays empty, because the report goes to the session's output, which is
    // compared whole, blank lines and trailing spaces included.
    EXPECT_TRUE(msg.is_empty());
    EXPECT_EQ(session_.output(), c.expected);
  }
}

}  // namespace
