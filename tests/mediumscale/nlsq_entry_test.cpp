// The medium-scale method end to end through the plug-in entry point with LargeScale "off":
// Rosenbrock, the iteration table at display "iter" and "testing", and the globals after a
// stop request and after an error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "entry/plugin_entry.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "medium_problem.hpp"
#include "mediumscale/common.hpp"

namespace {

using host::Array;

struct Solve {
  std::vector<Array> outs = std::vector<Array>(7);
  std::string text;
};

Array line_search_options(const char* display) {
  Array o = Array::structure();
  o.set_field("LargeScale", "off");
  o.set_field("display", display);
  return o;
}

// resmin(fun, x0, [], [], options) with all seven outputs, in the current session.
Solve solve(const Array& fun, const Array& x0, const Array& opts) {
  Solve s;
  std::ostringstream text;
  host::session().set_output(&text);
  host::session().set_warning_output(&text);
  const Array ins[] = {fun, x0, Array(), Array(), opts};
  entry::pluginEntry(7, s.outs.data(), 5, ins);
  host::session().set_output(nullptr);
  host::session().set_warning_output(nullptr);
  s.text = text.str();
  return s;
}

TEST(nlsq, RosenbrockThroughTheEntryPoint) {
  mstest::Fresh fresh;
  auto p = mstest::rosenbrock();
  const Array x0 = Array::row({-1.2, 1});
  const Solve s = solve(p.function(), x0, line_search_options("off"));
  const Array& x = s.outs[0];
  EXPECT_EQ(x.rows(), 1);  // the shape of x0
  EXPECT_LT(host::norm(x - Array::row({1, 1})), 1e-5);
  // sumSquares is the sum of squares of FUN at the returned x.
  EXPECT_EQ(s.outs[1].scalar(), mediumscale::sum_squares(p.residual(x)));
  EXPECT_EQ(s.outs[3].scalar(), 1);
  EXPECT_EQ(s.outs[4].field("algorithm").text(), "medium-scale: Levenberg-Marquardt, line-search");
  EXPECT_EQ(s.text, "");
}

// The table through the entry point equals the one the method prints when run directly.
TEST(nlsq, IterationTableThroughTheEntryPoint) {
  for (const auto& [display, level] :
       {std::pair{"iter", 2.0}, std::pair{"testing", static_cast<double>(INFINITY)}}) {
    SCOPED_TRACE(display);
    mstest::Fresh fresh;
    auto p = mstest::rosenbrock();
    const Solve s = solve(p.function(), Array::column({-1.2, 1}), line_search_options(display));
    const auto direct =
        mstest::run_nlsq(p, "fun", Array::column({-1.2, 1}), mstest::options(), level);
    EXPECT_EQ(s.text, direct.text);
    EXPECT_NE(s.text.find(" Iteration  Func-count    Residual     Step-size      derivative "),
              std::string::npos);
  }
}

TEST(nlsq, GlobalsAfterStopRequestAndError) {
  mstest::Fresh fresh;
  auto p = mstest::rosenbrock();
  p.on_call = [&](int, const Array&) {
    if (mstest::step_flag_is(2)) host::session().set_global("OPT_STOP", 1.0);
  };
  const Solve s = solve(p.function(), Array::column({-1.2, 1}), line_search_options("off"));
  EXPECT_EQ(s.outs[4].field("iterations").scalar(), 1);
  EXPECT_EQ(s.outs[3].scalar(), 1);
  EXPECT_EQ(host::session().global("OPT_STEP").scalar(), 1);
  EXPECT_EQ(host::session().global("OPT_STOP").scalar(), 1);

  p.on_call = [&](int, const Array&) {
    if (mstest::step_flag_is(2)) host::raise("bad point");
  };
  EXPECT_THROW(solve(p.function(), Array::column({-1.2, 1}), line_search_options("off")),
               host::Error);
  host::session().set_output(nullptr);
  host::session().set_warning_output(nullptr);
  EXPECT_EQ(host::session().global("OPT_STEP").scalar(), 2);
  EXPECT_EQ(host::session().global("OPT_STOP").scalar(), 0);
}

}  // namespace
