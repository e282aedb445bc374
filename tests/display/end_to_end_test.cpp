// The progress and statistics windows of large-scale runs through the plug-in entry point.
#include <set>
#include <sstream>

#include "display/display1.hpp"
#include "entry/plugin_entry.hpp"
#include "fixture.hpp"
#include "frame/stop_sources.hpp"
#include "host/language.hpp"
#include "support/registry.hpp"

namespace display_test {
namespace {

// Counted from one within a run; zero, the default of run, presses nothing.
constexpr int kPressOnEvaluation = 4;

// The helper run builds the options and calls the plug-in entry point, which calls back into
// residual while the solver works. That callback can press the button mid-run; the other helpers
// look at the windows left open afterwards or at the captured output.
class ProgressWindowRun : public DisplayTest {
 protected:
  // Messages and warnings share one buffer, so printed finds a text whichever way it came out.
  void SetUp() override {
    session_.set_output(&output_);
    session_.set_warning_output(&output_);
  }

  // Rosenbrock's residuals; evaluation `press_on` presses the progress window's stop button.
  Array residual(int press_on) {
    return host::lang::native_function(
        "rosenbrock", [this, press_on](std::span<const Array> args, int) {
          ++evaluations_;
          record_report_row();
          if (evaluations_ == press_on) {
            const Array button =
                g_.find_all(std::vector<Array>{Array("Userdata"), Array("stop button")});
            // The press only waits here; it reaches the stop flag at a later flush, during the
            // run's own drawing. Before the window exists there is no button and nothing is
            // pressed.
            if (!button.is_empty()) g_.press(button.at(1));
          }
          return std::vector<Array>{Array(host::Dense(
              support::test_problem("rosenbrock").residual(args[0].to_dense().reshaped())))};
        });
  }

  struct Result {
    double exit_flag;
    double iterations;
  };
  Result run(const char* showstatus,
             bool bounded,
             int press_on = 0,
             const char* display = "testing") {
    // A test may run several times on one fixture, and press_on counts from the start of each run.
    evaluations_ = 0;
    Array options = Array::structure();
    options.set_field("display", Array(display));
    options.set_field("showstatus", Array(showstatus));
    options.set_field("LargeScale", Array("on"));
    // The start (-1.2, 1) lies inside this box, while the upper bound 0.5 on the first variable
    // shuts out the unbounded minimum at (1, 1). Without bounds both arguments are empty.
    const Array lb = bounded ? Array::column({-2, -2}) : Array();
    const Array ub = bounded ? Array::column({0.5, 2}) : Array();
    const Array ins[] = {residual(press_on), Array::column({-1.2, 1}), lb, ub, options};
    // Seven outputs are asked for, of which the fourth is the exit flag and the fifth the
    // structure holding iterations.
    std::vector<Array> outs(7);
    entry::pluginEntry(7, outs.data(), 5, ins);
    return {outs[3].scalar(), outs[4].field("iterations").scalar()};
  }

  // The iteration row of the report box as an evaluation of the user function sees it.
  void record_report_row() {
    const Array box =
        find(figures_named("Progress Information"), {Array("Userdata"), Array("Report Progress")});
    if (box.is_empty()) return;
    const std::vector<std::string> text = rows(g_.get(box.at(1), "String"));
    if (text.size() > 1) seen_rows_.insert(text[1]);
  }

  // The points of the tracking plot's two pairs of tagged lines in the progress window.
  double tracked_points() {
    // Points are summed over both colours, so the total does not depend on which line a variable
    // is drawn in. With two plots of two variables it is 2 * 2 = 4.
    double points = 0;
    for (const char* tag : {"blueline", "redline"}) {
      const Array lines = find(figures_named("Progress Information"), {Array("tag"), Array(tag)});
      for (host::Index k = 1; k <= lines.numel(); ++k) {
        points += double(g_.get(lines.at(k), "XData").numel());
      }
    }
    return points;
  }
  double axes_in(std::string_view window) {
    return static_cast<double>(find(figures_named(window), {Array("type"), Array("axes")}).numel());
  }
  std::vector<std::string> report() {
    const Array box =
        find(figures_named("Progress Information"), {Array("Userdata"), Array("Report Progress")});
    return rows(g_.get(box.at(1), "String"));
  }
  bool printed(std::string_view text) const {
    return output_.str().find(text) != std::string::npos;
  }

  std::ostringstream output_;
  int evaluations_ = 0;
  std::set<std::string> seen_rows_;
};

TEST_F(ProgressWindowRun, BoundedRunShowsTrackingAndStatistics) {
  const Result r = run("iterplusbounds", true);
  EXPECT_EQ(r.exit_flag, 1);
  ASSERT_EQ(figures_named("Progress Information").numel(), 1);
  EXPECT_EQ(axes_in("Progress Information"), 4);
  EXPECT_EQ(tracked_points(), 4) << "both plots show both variables";
  EXPECT_EQ(report()[1], " Iteration =  " + host::num2str(r.iterations))
      << "the last pass is shown";
  EXPECT_EQ(axes_in("Algorithm Performance Statistics"), 4);
  const Array label =
      find(figures_named("Progress Information"), {Array("Userdata"), Array("grixlabel")});
  EXPECT_TRUE(g_.get(label.at(1), "String").is_text("DONE"));
}

// The tool runs at display level "final" (or "off", "iter"): the status level that asks for
// the bounds still opens the large window, and its tracking plots follow the run.
TEST_F(ProgressWindowRun, BoundsStatusOpensTheLargeWindowAtEveryDisplayLevel) {
  // The three runs share one session, so the counts also show that a later run neither adds a
  // second window nor doubles the axes or points.
  for (const char* display : {"final", "off", "iter"}) {
    SCOPED_TRACE(display);
    EXPECT_EQ(run("iterplusbounds", true, 0, display).exit_flag, 1);
    ASSERT_EQ(figures_named("Progress Information").numel(), 1);
    EXPECT_EQ(axes_in("Progress Information"), 4);
    EXPECT_EQ(tracked_points(), 4);
  }
}

TEST_F(ProgressWindowRun, StopPressedDuringTheRunEndsIt) {
  const Result r = run("iterplusbounds", true, kPressOnEvaluation);
  EXPECT_EQ(r.exit_flag, -1);
  EXPECT_TRUE(printed("Exiting per request."));
}

TEST_F(ProgressWindowRun, IterOpensTheSmallWindow) {
  const Result r = run("iter", false);
  EXPECT_EQ(r.exit_flag, 1);
  ASSERT_EQ(figures_named("Progress Information").numel(), 1);
  EXPECT_EQ(axes_in("Progress Information"), 0);
}

TEST_F(ProgressWindowRun, AFlagLeftAtOneStopsTheNextRunInItsFirstPass) {
  // This run is needed only to open the window, as the flag is the Value of an object inside it.
  run("iter", false);
  const Array flag =
      find(figures_named("Progress Information"), {Array("Userdata"), Array("GRIX frame")});
  g_.set(flag, "Value", Array(1.0));
  // With status off the window is not opened anew, so the flag set above survives and ends the run
  // at iteration 1 with exit flag -1.
  const Result r = run("off", false);
  EXPECT_EQ(r.exit_flag, -1);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_TRUE(frame::stop_flag_set()) << "a run that does not open the window leaves the flag";
  EXPECT_EQ(run("iter", false).exit_flag, 1) << "a run that opens the window clears it";
}

}  // namespace
}  // namespace display_test
