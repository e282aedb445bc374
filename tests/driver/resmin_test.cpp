// resmin through the entry point: the defaults query, argument errors, the first evaluation,
// the choice of method with its warnings, inconsistent bounds and the shapes of the results.
#include "driver/resmin.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// Stands for the missing side of a box in the typed-input test: minus infinity below, plus
// infinity above.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Absolute tolerance on solutions and sums of squares, which the iterations approach but need not
// hit exactly.
constexpr double kTol = 1e-6;

// Error texts are compared whole, so the line break and the leading space of the second line
// count. An empty FUN and a cell of three functions must both give this text.
constexpr const char* kWrongForm =
    "FUN must be a function name, valid string expression, or inline object;\n"
    " or, FUN may be a cell array that contains these type of objects.";
// Matched by equality against all the warnings of a run, so the trailing blank line counts and a
// second warning would fail the case.
constexpr const char* kToLineSearch =
    "Warning: Large-scale method requires at least as many equations as variables; \n"
    "   switching to line-search method instead.  Upper and lower bounds will be ignored.\n\n";
constexpr const char* kToLargeScale =
    "Warning: Line-search method does not handle bound constraints; \n"
    "   switching to large-scale method instead.\n\n";

// Printing is turned off first and the given fields are set afterwards, so a caller can still pass
// its own "display", as the inconsistent-bounds test does.
Array options(std::initializer_list<std::pair<const char*, Array>> fields) {
  Array r = support::record({{"display", Array("off")}});
  for (const auto& [k, v] : fields) r.set_field(k, v);
  return r;
}

// A native residual that records the point and the output count of its first call.
Array recording(host::lang::NativeFn fn) {
  return host::lang::native_function("recorded", [fn](std::span<const Array> args, int nout) {
    host::Session& s = host::session();
    // An empty FIRST_X marks that no call has been recorded yet. Later evaluations leave both
    // globals alone, so a test that solves more than once must reset FIRST_X to an empty array
    // before each run.
    if (s.global("FIRST_X").is_empty()) {
      s.set_global("FIRST_X", args[0]);
      s.set_global("FIRST_NOUT", Array(nout));
    }
    return fn(args, nout);
  });
}

// One residual for two variables: m < n.
Array underdetermined() {
  return host::lang::native_function("under", [](std::span<const Array> args, int) {
    // Elements are numbered from 1. The single residual x1 + x2 - 1 for two variables rules out
    // the large-scale method, which needs at least as many equations as variables.
    return std::vector<Array>{Array(args[0].at(1) + args[0].at(2) - 1)};
  });
}

// GoogleTest builds a new fixture for each test, while the passes of a loop inside one test share
// its session. Such loops therefore clear the captured text or reset the recorded globals where a
// pass depends on them.
class Resmin : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

TEST_F(Resmin, DefaultsQuery) {
  // With no output requested the entry must still return the record, because outs[0] is read in
  // both passes.
  for (int nout : {0, 1}) {
    SCOPED_TRACE(nout);
    const std::vector<Array> outs = support::call_entry(nout, {Array("defaults")});
    EXPECT_TRUE(host::isequal(outs[0], driver::default_options()));
    // Comparing the name lists as vectors also pins the order of the fields.
    EXPECT_EQ(outs[0].field_names(), driver::default_options().field_names());
  }
}

TEST_F(Resmin, ArgumentErrors) {
  const Array x0 = support::rosenbrock_start();
  const Array rosen = support::rosenbrock_native();
  const Array wrong_jacobian =
      host::lang::native_function("wrongjac", [](std::span<const Array>, int nout) {
        std::vector<Array> outs{Array::column({1, 2})};
        // The Jacobian is added only when a second output is requested. Its 3-by-2 size disagrees
        // with two residuals and two variables, which call for 2-by-2.
        if (nout > 1) outs.push_back(host::zeros(3, 2));
        return outs;
      });
  struct Case {
    const char* name;
    int nout;
    // Positional inputs of the entry: FUN, x0, lower bounds, upper bounds, options. An empty array
    // leaves a place unset.
    std::vector<Array> ins;
    std::string message;
  };
  // "defaults" is a query only with at most one output; with two it counts as a lone input and
  // fails the argument check. In the line-search case neither method fits: the bounds exclude line
  // search, and one residual for two variables excludes large-scale, so the run aborts instead of
  // switching.
  const Case cases[] = {
      {"defaults with two outputs", 2, {Array("defaults")}, "RESMIN requires two input arguments"},
      {"one input", 1, {rosen}, "RESMIN requires two input arguments"},
      {"empty FUN", 1, {Array(), x0}, kWrongForm},
      {"cell of three", 1, {Array::cell_row({rosen, rosen, rosen}), x0}, kWrongForm},
      {"Jacobian of the wrong size",
       1,
       {wrong_jacobian, x0, Array(), Array(), options({{"Jacobian", Array("on")}})},
       "User-defined Jacobian is not the correct size:\n"
       "    the Jacobian matrix should be 2-by-2\n"},
      {"line search with bounds and m < n",
       1,
       {underdetermined(),
        Array::column({0, 0}),
        Array::column({-1, -1}),
        Array(),
        options({{"LargeScale", Array("off")}})},
       "Line-search method does not handle bound constraints \n"
       "   and large-scale method requires at least as many equations as variables; \n"
       "   aborting.\n"},
      {"error inside the user function", 1, {Array("error('bad residual')"), x0}, "bad residual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::error_of([&] { support::call_entry(c.nout, c.ins); }), c.message);
  }
}

// The typed input holds each side of the box as none or n values, and a start of some values;
// anything else is refused before anything is evaluated.
TEST_F(Resmin, TheTypedInputRefusesSidesOfAnotherLengthAndAnEmptyStart) {
  const Array rosen = support::rosenbrock_native();
  const frame::RunOptions quiet(options({}));
  // Named vectors, because each case keeps a reference to its start and the bounds are built from
  // a view of this storage; they must outlive the cases.
  const std::vector<double> two = {-1.2, 1}, three = {0, 0, 0}, none;
  const auto values = [](const std::vector<double>& v) {
    return largescale::Bound(Eigen::Map<const largescale::Vec>(v.data(), Eigen::Index(v.size())));
  };
  struct Case {
    const char* name;
    const std::vector<double>& x0;
    largescale::Bound lb, ub;
    const char* message;
  };
  // The last case has an empty start and two sides of three values, yet expects the complaint
  // about n, so the start must be checked before the lengths of the sides.
  const Case cases[] = {
      {"lower side of three values for two variables",
       two,
       values(three),
       largescale::Bound::none(kInf, 0),
       "lb has 3 values, not one per variable (2)"},
      {"upper side of three values for two variables",
       two,
       largescale::Bound::none(-kInf, 0),
       values(three),
       "ub has 3 values, not one per variable (2)"},
      {"no start", none, values(three), values(three), "n must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        support::error_of([&] {
          driver::resmin({.fun = rosen, .x0 = c.x0, .lb = c.lb, .ub = c.ub, .options = quiet});
        }),
        c.message);
  }
}

TEST_F(Resmin, InconsistentBoundsReturnExitFlagMinusOne) {
  // Only the first variable is infeasible, with lower bound 2 above upper bound 1; the second has
  // 0 below 1. Hence the count of one.
  const char* message =
      "\nExiting due to infeasibility:  1 lower bound exceeds the corresponding upper bound.\n\n";
  for (const char* display : {"final", "off"}) {
    SCOPED_TRACE(display);
    // Without this the "off" pass would still see the message printed by the "final" pass.
    session_.clear();
    // A row start with column bounds: x must come back unchanged and still a row, though 3 and 4
    // also lie above the upper bounds.
    const Array x0 = Array::row({3, 4});
    const std::vector<Array> outs = support::call_entry(7,
                                                        {support::rosenbrock_native(),
                                                         x0,
                                                         Array::column({2, 0}),
                                                         Array::column({1, 1}),
                                                         options({{"display", Array(display)}})});
    EXPECT_TRUE(host::isequal(outs[0], x0));
    EXPECT_EQ(outs[3].scalar(), -1);
    // k numbers the outputs from 1, hence the index k - 1. Outputs 1 and 4, the point and the exit
    // flag, are the two that hold values and are checked above.
    for (int k : {2, 3, 5, 6, 7}) {
      EXPECT_TRUE(outs[k - 1].is_empty()) << "output " << k;
    }
    EXPECT_EQ(session_.output(), std::string(display) == "off" ? "" : message);
  }
}

TEST_F(Resmin, AStartOutsideItsBoundsIsReplacedByTheStartxPoint) {
  const Array rosen = recording([](std::span<const Array> args, int) {
    return std::vector<Array>{host::minus(args[0], Array(0.25))};
  });
  support::call_entry(
      1,
      {rosen, Array::column({5, 0.5}), Array::column({0, 0}), Array::column({1, 10}), options({})});
  // The first start value, 5, lies outside [0, 1] and becomes the midpoint 0.5. The second, 0.5,
  // lies inside [0, 10] but still becomes 5, so one value out of bounds replaces the whole start.
  EXPECT_TRUE(host::isequal(session_.session().global("FIRST_X"), Array::column({0.5, 5})));
}

TEST_F(Resmin, MethodChoiceWarningsAndExactOptionTexts) {
  // Both the start (-1.2, 1) and the minimiser (1, 1) lie above this bound, so it affects the
  // choice of method and not the solution.
  const Array bounded_lb = Array::column({-5, -5});
  struct Case {
    const char* name;
    Array fun;
    Array lb;
    Array opts;
    const char* warnings;
    const char* algorithm;
  };
  // The method follows from m against n, the presence of bounds and the exact text "off". The
  // capitalised "Off" leaves large-scale selected, so that case expects no warning, unlike the
  // same bounded problem with "off".
  const Case cases[] = {
      {"defaults, m >= n",
       support::rosenbrock_native(),
       Array(),
       options({}),
       "",
       "large-scale: trust-region reflective Newton"},
      {"defaults, m < n",
       underdetermined(),
       Array(),
       options({}),
       kToLineSearch,
       "medium-scale: Levenberg-Marquardt, line-search"},
      {"line search, no bounds",
       support::rosenbrock_native(),
       Array(),
       options({{"LargeScale", Array("off")}}),
       "",
       "medium-scale: Levenberg-Marquardt, line-search"},
      {"line search, bounds, m >= n",
       support::rosenbrock_native(),
       bounded_lb,
       options({{"LargeScale", Array("off")}}),
       kToLargeScale,
       "large-scale: trust-region reflective Newton"},
      {"'Off' is not off",
       support::rosenbrock_native(),
       bounded_lb,
       options({{"LargeScale", Array("Off")}}),
       "",
       "large-scale: trust-region reflective Newton"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Warnings are compared whole, so those of the previous case must go first.
    session_.clear();
    const std::vector<Array> outs =
        support::call_entry(5, {c.fun, Array::column({-1.2, 1}), c.lb, Array(), c.opts});
    EXPECT_EQ(session_.warnings(), c.warnings);
    EXPECT_TRUE(outs[4].field("algorithm").is_text(c.algorithm));
  }
}

// x0 of another kind than double (sparse, character) reaches FUN's first call as given, and the
// run solves from its values.
TEST_F(Resmin, FunsFirstCallSeesX0OfItsOwnKind) {
  const Array rosen = recording([](std::span<const Array> args, int nout) {
    return support::rosenbrock_native().callable()->call(args, nout);
  });
  // The character start holds the codes 2 and 3, so both starts have the same numeric values in
  // different kinds of array.
  const Array starts[] = {host::sparse(Array::column({2, 3})), Array::chars(2, 1, "\x02\x03")};
  for (const Array& x0 : starts) {
    SCOPED_TRACE(x0.is_sparse() ? "sparse" : "char");
    // Empties the record so that the second start is captured too; otherwise the checks would read
    // the sparse point again.
    session_.session().set_global("FIRST_X", Array());
    const std::vector<Array> outs =
        support::call_entry(1, {rosen, x0, Array(), Array(), options({})});
    const Array first = session_.session().global("FIRST_X");
    EXPECT_EQ(first.is_sparse(), x0.is_sparse());
    EXPECT_EQ(first.is_char(), x0.is_char());
    // Converting to dense puts both kinds on the same footing, so this compares values alone; the
    // two checks above cover the kind.
    EXPECT_TRUE(host::isequal(Array(first.to_dense()), Array::column({2, 3})));
    EXPECT_NEAR(outs[0].at(1), 1, kTol);
    EXPECT_NEAR(outs[0].at(2), 1, kTol);
  }
}

TEST_F(Resmin, OptionJacobianMustBeExactlyOn) {
  for (const char* value : {"on", "On"}) {
    SCOPED_TRACE(value);
    session_.session().set_global("FIRST_X", Array());
    const Array rosen = recording([](std::span<const Array> args, int nout) {
      return support::rosenbrock_native().callable()->call(args, nout);
    });
    support::call_entry(1,
                        {rosen,
                         support::rosenbrock_start(),
                         Array(),
                         Array(),
                         options({{"Jacobian", Array(value)}})});
    // The output count of the first call shows whether a Jacobian was requested: 2 for "on", and 1
    // for "On", which does not enable the option.
    EXPECT_EQ(session_.session().global("FIRST_NOUT").scalar(), std::string(value) == "on" ? 2 : 1);
  }
}

TEST_F(Resmin, ShapesOfXAndTheResidualAndTheSumOfSquares) {
  // F(x) = [x1 - 1, x2 - 2; x1 + x2, 1]: a 2-by-2 residual of a row x. Its least-squares point
  // solves 2 x1 + x2 = 1, x1 + 2 x2 = 2, so x = (0, 1) and every element of F has size 1.
  const Array fun = host::lang::native_function("shaped", [](std::span<const Array> args, int) {
    const double x1 = args[0].at(1), x2 = args[0].at(2);
    host::Dense f(2, 2);
    // The comma initialiser fills row by row, giving the matrix written above.
    f << x1 - 1, x2 - 2, x1 + x2, 1;
    return std::vector<Array>{Array(f)};
  });
  // The tighter TolFun keeps the run from stopping early, as the sum of squares is checked to 1e-6
  // below.
  const std::vector<Array> outs = support::call_entry(
      7, {fun, Array::row({0, 0}), Array(), Array(), options({{"TolFun", Array(1e-12)}})});
  EXPECT_EQ(outs[0].rows(), 1);
  EXPECT_EQ(outs[0].cols(), 2);
  EXPECT_EQ(outs[2].rows(), 2);
  EXPECT_EQ(outs[2].cols(), 2);
  // The second output must equal the sum of squares over all elements of the matrix residual. At x
  // = (0, 1) the elements are -1, -1, 1 and 1, which gives 4.
  EXPECT_NEAR(outs[1].scalar(), host::dot(outs[2], outs[2]), 1e-12);
  EXPECT_NEAR(outs[1].scalar(), 4, kTol);
  EXPECT_TRUE(outs[5].is_struct());
}

TEST_F(Resmin, FurtherArgumentsReachTheUserFunction) {
  // Run with both methods, since each must hand the further arguments on to FUN.
  for (const char* method : {"on", "off"}) {
    SCOPED_TRACE(method);
    // Inputs after the options are known to the expression as P1 and P2, in order. Here x - (3, 4)
    // - 1 vanishes at x = (4, 5).
    const std::vector<Array> outs = support::call_entry(1,
                                                        {Array("x - P1 - P2"),
                                                         Array::column({0, 0}),
                                                         Array(),
                                                         Array(),
                                                         options({{"LargeScale", Array(method)}}),
                                                         Array::column({3, 4}),
                                                         Array(1)});
    EXPECT_NEAR(outs[0].at(1), 4, kTol);
    EXPECT_NEAR(outs[0].at(2), 5, kTol);
  }
}

TEST_F(Resmin, MediumScaleGivesEmptyMultipliers) {
  const std::vector<Array> outs = support::call_entry(6,
                                                      {support::rosenbrock_native(),
                                                       support::rosenbrock_start(),
                                                       Array(),
                                                       Array(),
                                                       options({{"LargeScale", Array("off")}})});
  // The sixth output keeps its two fields when line search runs, so callers can read them without
  // first checking which method was used.
  EXPECT_TRUE(outs[5].field("lower").is_empty());
  EXPECT_TRUE(outs[5].field("upper").is_empty());
}

TEST_F(Resmin, DiagnosticsReportTheMethodAfterASwitch) {
  support::call_entry(1,
                      {underdetermined(),
                       Array::column({0, 0}),
                       Array(),
                       Array(),
                       options({{"Diagnostics", Array("on")}})});
  // One residual for two variables forces the switch, so the report must name the method that runs
  // and not the default one. It appears even though "display" is "off".
  EXPECT_NE(session_.output().find("Algorithm selected\n   medium-scale\n"), std::string::npos);
  // "under" is the name the native function was registered with.
  EXPECT_NE(session_.output().find(" Objective:                            under\n"),
            std::string::npos);
}

}  // namespace
