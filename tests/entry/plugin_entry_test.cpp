// The entry point: the table registered for the length of a call, the globals shared with the
// workspace, and the clean-up after an error.
#include "entry/plugin_entry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// A residual function that looks at the run from inside: it notes whether the function table
// is registered and what OPT_STOP holds at the first call, sets OPT_STOP, and optionally raises.
Array probing_function(bool fail) {
  // Each evaluation records what it sees in globals, which the tests read after the call. The
  // order matters: OPT_STOP is copied to SEEN_STOP before it is overwritten with 5.
  return host::lang::native_function("probe", [fail](std::span<const Array> args, int) {
    host::Session& s = host::session();
    s.set_global("SEEN_TABLE", Array::logical(s.table_registered()));
    // Filled only while empty, so later evaluations keep the first value: a workspace OPT_STOP of
    // 7 stays recorded as 7 although the function sets 5 straight after.
    if (s.global("SEEN_STOP").is_empty()) s.set_global("SEEN_STOP", s.global("OPT_STOP"));
    s.set_global("OPT_STOP", Array(5));
    // The system's own functions are reachable by name while the call runs.
    const Array start =
        s.call1(Array("numkit/private/startx"), std::vector<Array>{Array(4.0), Array(2.0)});
    // Raised after the globals are set, so the error test can look for the 5. The start of 4 and 2
    // comes back as 3, which gives the message "probe failed at 3".
    if (fail) host::raise("probe failed at " + host::num2str(start));
    // The residual x - 1 vanishes at ones: from (3, 4) the sum of squares falls from 4 + 9 = 13 to
    // 0.
    return std::vector<Array>{host::minus(args[0], Array(1.0))};
  });
}

Array quiet() { return support::record({{"display", Array("off")}}); }

// GoogleTest builds a new fixture for each test, so every test begins with its own captured
// session and no globals from another test.
class PluginEntry : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

// The query passes no function or start and asks for one output, the options record. The table
// must be down after this short path as well.
TEST_F(PluginEntry, AnswersTheDefaultsQuery) {
  const std::vector<Array> outs = support::call_entry(1, {Array("defaults")});
  ASSERT_TRUE(outs[0].is_struct());
  EXPECT_EQ(outs[0].field_names().size(), 18u);
  EXPECT_FALSE(session_.session().table_registered());
}

TEST_F(PluginEntry, UserFunctionsSeeTheTableAndTheWorkspaceGlobals) {
  session_.session().set_global("OPT_STOP", Array(7));
  // The inputs are the function, the start, the lower and upper bounds (both empty) and the
  // options. The probe reports the table as registered during the run, while the check after the
  // call finds it gone.
  const std::vector<Array> outs = support::call_entry(
      2, {probing_function(false), Array::column({3, 4}), Array(), Array(), quiet()});
  EXPECT_TRUE(host::is_true(session_.session().global("SEEN_TABLE")));
  EXPECT_EQ(session_.session().global("SEEN_STOP").scalar(), 7);
  EXPECT_FALSE(session_.session().table_registered());
  EXPECT_NEAR(outs[1].scalar(), 0, 1e-10);
}

TEST_F(PluginEntry, AnErrorExportsTheGlobalsTakesTheTableDownAndTheNextCallWorks) {
  // The entry is called directly with its output slots prefilled as absent, so that any slot
  // written before the error would show in the loop below.
  std::vector<Array> outs(7, Array::absent());
  std::vector<Array> ins = {
      probing_function(true), Array::column({3, 4}), Array(), Array(), quiet()};
  EXPECT_EQ(support::error_of([&] { entry::pluginEntry(7, outs.data(), 5, ins.data()); }),
            "probe failed at 3");
  EXPECT_FALSE(session_.session().table_registered());
  EXPECT_EQ(session_.session().global("OPT_STOP").scalar(), 5);  // as when the error was raised
  for (const Array& out : outs) EXPECT_TRUE(out.is_absent());

  // Cleared so that the true value checked below must come from the second call and not from the
  // failed one. OPT_STOP still holds the failed run's 5 when that call starts.
  session_.session().set_global("SEEN_TABLE", Array(0));
  const std::vector<Array> next = support::call_entry(
      4, {probing_function(false), Array::column({3, 4}), Array(), Array(), quiet()});
  EXPECT_TRUE(host::is_true(session_.session().global("SEEN_TABLE")));
  EXPECT_EQ(next[3].scalar(), 1);
}

// Here the residual throws a plain standard exception instead of raising a host error. It must
// leave the entry point as std::runtime_error, and the table must still come down on the way.
TEST_F(PluginEntry, AStandardExceptionFromAResidualTakesTheTableDownAndTheNextCallWorks) {
  // The return type is spelled out because the body has no return statement, and the lambda would
  // otherwise be deduced to return void.
  const Array throwing =
      host::lang::native_function("throws", [](std::span<const Array>, int) -> std::vector<Array> {
        throw std::runtime_error("residual gave up");
      });
  std::vector<Array> outs(2, Array::absent());
  std::vector<Array> ins = {throwing, Array::column({3, 4}), Array(), Array(), quiet()};
  EXPECT_THROW(entry::pluginEntry(2, outs.data(), 5, ins.data()), std::runtime_error);
  EXPECT_FALSE(session_.session().table_registered());

  const std::vector<Array> next = support::call_entry(
      4, {probing_function(false), Array::column({3, 4}), Array(), Array(), quiet()});
  EXPECT_EQ(next[3].scalar(), 1);
  EXPECT_FALSE(session_.session().table_registered());
}

// Eight outputs are one more than the seven declared, and the count is refused even for the
// defaults query, which needs only one.
TEST_F(PluginEntry, CountErrorsOfTheMainFunctionReachTheCaller) {
  EXPECT_EQ(support::error_of([] { support::call_entry(8, {Array("defaults")}); }),
            "Run-time Error: File: resmin Line: 1 Column: 0 The function \"resmin\" was called "
            "with more than the declared number of outputs (7)");
  EXPECT_FALSE(session_.session().table_registered());
}

// The typed entry gives the run of the entry point, output for output: the same values and
// records, made from its typed result. The typed input is made from typed values (the start's
// numbers and shape, each side of the box none or n values, the options set one by one over the
// defaults), never from the host values the entry point is given.
TEST_F(PluginEntry, TheTypedCallGivesTheOutputsOfTheEntryPoint) {
  // The Jacobian is added only when a second output is asked for. Its rows are (-20 x1, 10) and
  // (-1, 0); at the start (-1.2, 1) the residuals are -4.4 and 2.2 and the first row is (24, 10).
  const Array rosenbrock =
      host::lang::native_function("rosenbrock", [](std::span<const Array> args, int nout) {
        const host::Dense x = args[0].to_dense();
        host::Dense f(2, 1);
        f << 10 * (x(1) - x(0) * x(0)), 1 - x(0);
        std::vector<Array> out = {Array(f)};
        if (nout > 1) {
          host::Dense j(2, 2);
          j << -20 * x(0), 10, -1, 0;
          out.push_back(Array(j));
        }
        return out;
      });
  const double inf = std::numeric_limits<double>::infinity();
  // A side of the box: as the entry point is given it, and as the typed input holds it (none,
  // or n values).
  struct Side {
    // The two members must describe the same bound, though not in the same form: a single Inf is
    // typed as {inf, inf}, and a column of -Inf as the empty list.
    Array given;
    std::vector<double> typed;  // empty: none
  };
  const Side none{Array(), {}};
  using Setting = std::pair<const char*, Array>;
  struct Case {
    const char* name;
    Array x0;
    Side lb, ub;
    std::vector<Setting> options;
  };
  // A row on purpose: the shape checks below would catch a typed run that returned its outputs in
  // another orientation than the entry point. The case with both sides bounded starts from a
  // column instead.
  const Array start = Array::row({-1.2, 1});
  const Array pattern = host::sparse(host::ones(2, 2));
  // The cases vary the bounds, the method and the options. The start outside its bounds has -1.2
  // below a lower bound of 0, and the inconsistent pair sets the second variable's upper bound of
  // -1 under its lower bound of 0.
  const Case cases[] = {
      {"large-scale, no bounds", start, none, none, {}},
      {"large-scale, upper bounds", start, none, {Array::column({0.5, 2}), {0.5, 2}}, {}},
      {"large-scale, lower bounds", start, {Array::column({-2, 0}), {-2, 0}}, none, {}},
      {"large-scale, both sides",
       Array::column({0.5, 0.5}),
       {Array::column({-2, 0}), {-2, 0}},
       {Array::column({0.5, 2}), {0.5, 2}},
       {}},
      {"large-scale, one infinity for every upper bound",
       start,
       none,
       {Array(inf), {inf, inf}},
       {}},
      {"large-scale, infinite lower bounds", start, {Array::column({-inf, -inf}), {}}, none, {}},
      {"large-scale, a start outside its bounds",
       start,
       {Array::column({0, 0}), {0, 0}},
       {Array::column({2, 2}), {2, 2}},
       {}},
      {"large-scale, user Jacobian", start, none, none, {{"Jacobian", Array("on")}}},
      {"large-scale, numbers, a key in another case and a default expression",
       start,
       none,
       {Array::column({0.5, 2}), {0.5, 2}},
       {{"maxiter", Array(3.0)},
        {"TolFun", Array(1e-3)},
        {"MaxFunEvals", Array("100*numberOfVariables")},
        {"ActiveConstrTol", Array(1e-6)}}},
      {"large-scale, pattern and product functions by name",
       start,
       none,
       none,
       {{"JacobPattern", pattern},
        {"JacobMult", Array("atamult")},
        {"Preconditioner", Array("aprecon")},
        {"PrecondBandWidth", Array(1.0)}}},
      {"Levenberg-Marquardt", start, none, none, {{"LargeScale", Array("off")}}},
      {"Gauss-Newton, cubic line search",
       start,
       none,
       none,
       {{"LargeScale", Array("off")},
        {"LevenbergMarq", Array("off")},
        {"LineSearchType", Array("cubicpoly")}}},
      {"inconsistent bounds",
       start,
       {Array::column({0, 0}), {0, 0}},
       {Array::column({1, -1}), {1, -1}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array record = quiet();
    // Both option sets grow in step: display is off in each, then every setting of the case goes
    // into the record as a host value and into the typed options through setting_of. The key is
    // passed as spelled, so "maxiter" tests the matching on both sides.
    frame::RunOptions typed_options = frame::RunOptions::defaults();
    typed_options.merge("display", std::string("off"));
    for (const auto& [key, value] : c.options) {
      record.set_field(key, value);
      typed_options.merge(key, frame::setting_of(value));
    }
    const std::vector<Array> outs =
        support::call_entry(7, {rosenbrock, c.x0, c.lb.given, c.ub.given, record});

    const std::vector<double> x0 = c.x0.values();
    // An empty list becomes the absent bound, with -inf for the lower side and inf for the upper.
    // Otherwise the n values are used as they are.
    const auto side = [](const std::vector<double>& values, double infinity) {
      if (values.empty()) return largescale::Bound::none(infinity, 0);
      return largescale::Bound(
          Eigen::Map<const largescale::Vec>(values.data(), Eigen::Index(values.size())));
    };
    // The start travels as a flat list of numbers, so its rows and columns are given separately to
    // keep a row distinct from a column.
    const driver::ResminResult r = entry::solve({.fun = rosenbrock,
                                                 .x0 = x0,
                                                 .rows = c.x0.rows(),
                                                 .cols = c.x0.cols(),
                                                 .lb = side(c.lb.typed, -inf),
                                                 .ub = side(c.ub.typed, inf),
                                                 .options = typed_options});
    EXPECT_FALSE(session_.session().table_registered());
    const std::vector<Array> typed = driver::host_outputs(r);
    // Class and shape have their own checks beside the values, so a failure shows which of them
    // differs; the traces name the case and the output, counted from 1.
    for (std::size_t k = 0; k < outs.size(); ++k) {
      SCOPED_TRACE("output " + std::to_string(k + 1));
      EXPECT_TRUE(host::isequal(typed[k], outs[k]));
      EXPECT_EQ(typed[k].class_name(), outs[k].class_name());
      EXPECT_EQ(typed[k].rows(), outs[k].rows());
      EXPECT_EQ(typed[k].cols(), outs[k].cols());
    }
    // Holds for each case, including the inconsistent bounds and the run limited to 3 iterations:
    // the typed result must name a reason for ending.
    EXPECT_NE(r.termination, frame::Termination::kNone);
  }
}

}  // namespace
