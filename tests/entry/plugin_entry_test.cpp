// The entry point: the table registered for the length of a call, the globals shared with the
// workspace, and the clean-up after an error.
#include "entry/plugin_entry.hpp"

#include <gtest/gtest.h>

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
  return host::lang::native_function("probe", [fail](std::span<const Array> args, int) {
    host::Session& s = host::session();
    s.set_global("SEEN_TABLE", Array::logical(s.table_registered()));
    if (s.global("SEEN_STOP").is_empty()) s.set_global("SEEN_STOP", s.global("OPT_STOP"));
    s.set_global("OPT_STOP", Array(5));
    // The system's own functions are reachable by name while the call runs.
    const Array start =
        s.call1(Array("numkit/private/startx"), std::vector<Array>{Array(4.0), Array(2.0)});
    if (fail) host::raise("probe failed at " + host::num2str(start));
    return std::vector<Array>{host::minus(args[0], Array(1.0))};
  });
}

Array quiet() { return support::record({{"display", Array("off")}}); }

class PluginEntry : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

TEST_F(PluginEntry, AnswersTheDefaultsQuery) {
  const std::vector<Array> outs = support::call_entry(1, {Array("defaults")});
  ASSERT_TRUE(outs[0].is_struct());
  EXPECT_EQ(outs[0].field_names().size(), 18u);
  EXPECT_FALSE(session_.session().table_registered());
}

TEST_F(PluginEntry, UserFunctionsSeeTheTableAndTheWorkspaceGlobals) {
  session_.session().set_global("OPT_STOP", Array(7));
  const std::vector<Array> outs = support::call_entry(
      2, {probing_function(false), Array::column({3, 4}), Array(), Array(), quiet()});
  EXPECT_TRUE(host::is_true(session_.session().global("SEEN_TABLE")));
  EXPECT_EQ(session_.session().global("SEEN_STOP").scalar(), 7);
  EXPECT_FALSE(session_.session().table_registered());
  EXPECT_NEAR(outs[1].scalar(), 0, 1e-10);
}

TEST_F(PluginEntry, AnErrorExportsTheGlobalsTakesTheTableDownAndTheNextCallWorks) {
  std::vector<Array> outs(7, Array::absent());
  std::vector<Array> ins = {
      probing_function(true), Array::column({3, 4}), Array(), Array(), quiet()};
  EXPECT_EQ(support::error_of([&] { entry::pluginEntry(7, outs.data(), 5, ins.data()); }),
            "probe failed at 3");
  EXPECT_FALSE(session_.session().table_registered());
  EXPECT_EQ(session_.session().global("OPT_STOP").scalar(), 5);  // as when the error was raised
  for (const Array& out : outs) EXPECT_TRUE(out.is_absent());

  session_.session().set_global("SEEN_TABLE", Array(0));
  const std::vector<Array> next = support::call_entry(
      4, {probing_function(false), Array::column({3, 4}), Array(), Array(), quiet()});
  EXPECT_TRUE(host::is_true(session_.session().global("SEEN_TABLE")));
  EXPECT_EQ(next[3].scalar(), 1);
}

TEST_F(PluginEntry, AStandardExceptionFromAResidualTakesTheTableDownAndTheNextCallWorks) {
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

TEST_F(PluginEntry, CountErrorsOfTheMainFunctionReachTheCaller) {
  EXPECT_EQ(support::error_of([] { support::call_entry(8, {Array("defaults")}); }),
            "Run-time Error: File: resmin Line: 1 Column: 0 The function \"resmin\" was called "
            "with more than the declared number of outputs (7)");
  EXPECT_FALSE(session_.session().table_registered());
}

// The typed entry gives the run of the entry point, output for output: the same values and
// records, made from its typed result.
TEST_F(PluginEntry, TheTypedCallGivesTheOutputsOfTheEntryPoint) {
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
  struct Case {
    const char* name;
    Array x0, lb, ub, options;
  };
  const Array start = Array::row({-1.2, 1});
  const Case cases[] = {
      {"large-scale, bounded", start, Array(), Array::column({0.5, 2}), quiet()},
      {"large-scale, user Jacobian",
       start,
       Array(),
       Array(),
       support::record({{"display", Array("off")}, {"Jacobian", Array("on")}})},
      {"Levenberg-Marquardt",
       start,
       Array(),
       Array(),
       support::record({{"display", Array("off")}, {"LargeScale", Array("off")}})},
      {"Gauss-Newton",
       start,
       Array(),
       Array(),
       support::record({{"display", Array("off")},
                        {"LargeScale", Array("off")},
                        {"LevenbergMarq", Array("off")}})},
      {"inconsistent bounds", start, Array::column({0, 0}), Array::column({1, -1}), quiet()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Array> outs =
        support::call_entry(7, {rosenbrock, c.x0, c.lb, c.ub, c.options});
    const driver::ResminResult r =
        entry::solve({.fun = rosenbrock, .x0 = c.x0, .lb = c.lb, .ub = c.ub, .options = c.options});
    EXPECT_FALSE(session_.session().table_registered());
    const Array typed[] = {r.x,
                           r.sum_squares ? Array(*r.sum_squares) : Array(),
                           r.residual,
                           Array(r.exit_flag),
                           driver::output_record(r),
                           driver::multipliers_record(r),
                           r.jacobian};
    for (std::size_t k = 0; k < outs.size(); ++k) {
      SCOPED_TRACE("output " + std::to_string(k + 1));
      EXPECT_TRUE(host::isequal(typed[k], outs[k]));
      EXPECT_EQ(typed[k].class_name(), outs[k].class_name());
      EXPECT_EQ(typed[k].rows(), outs[k].rows());
      EXPECT_EQ(typed[k].cols(), outs[k].cols());
    }
    EXPECT_NE(r.termination, frame::Termination::kNone);
  }
}

}  // namespace
