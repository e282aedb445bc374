/*
 * Drives display1_row with its flags init, progress and final, and reads the outcome back from the
 * session's graphics objects. Init returns the handle of the progress window, which the later
 * calls and the lookups by Userdata take, so a test of a window starts there. The arguments are
 * positional, and the helpers of the fixture keep their order in one place. A button press takes
 * effect at a flush of drawing, which is why the stop flag is read both before and after one.
 */
#include "display/display1.hpp"

#include "fixture.hpp"
#include "frame/stop_sources.hpp"

namespace display_test {
namespace {

constexpr double kTesting = INFINITY;  // the display level of display "testing"

class Display1 : public DisplayTest {
 protected:
  const Array x_ = Array::column({0.5, 2});
  const Array g_vec_ = Array::column({1, -1});
  const Array l_ = Array::column({0, 0});
  const Array u_ = Array::column({1, INFINITY});

  // The 400, the 1e-6 and the display level come back as rows of the initial report, and the two
  // variables as its dimension. The window handle is the call's first output.
  Handle init(double display_level, bool bounded) {
    const Array further[] = {Array(400.0),
                             Array(1e-6),
                             Array(display_level),
                             Array(bounded ? 1.0 : 0.0),
                             x_,
                             g_vec_,
                             l_,
                             u_};
    return frame::call(display::display1_row, {}, {Array("init")}, further).scalar();
  }
  // The first two entries of optional are degeneracy and bound feasibility, replaced by -1 and
  // INFINITY when left out, which print no rows. Entries from the third on are appended behind the
  // window handle, so a shorter list makes a shorter call.
  void progress(Handle window,
                std::vector<Array> optional,
                double status_level = 2,
                bool bounded = false) {
    // Recognisable in the report: iteration 3, optimality 1.25e-01, objective 2.5, 1 CG iteration
    // and 7 in total.
    std::vector<Array> further = {Array(3.0), Array(0.125), Array(2.5), Array(1.0), Array(7.0)};
    further.push_back(optional.size() > 0 ? optional[0] : Array(-1.0));
    further.push_back(optional.size() > 1 ? optional[1] : Array(INFINITY));
    for (const Array& a :
         {Array(status_level), Array(bounded ? 1.0 : 0.0), x_, g_vec_, l_, u_, Array(window)}) {
      further.push_back(a);
    }
    for (std::size_t k = 2; k < optional.size(); ++k) further.push_back(optional[k]);
    frame::call(display::display1_row, {}, {Array("progress")}, further);
  }
  void final(Handle window) {
    const Array further[] = {Array(window)};
    frame::call(display::display1_row, {}, {Array("final")}, further);
  }
  Array by_userdata(Handle window, std::string_view userdata) {
    return find(Array(window), {Array("Userdata"), Array(userdata)});
  }
  // The first row is blank, so index 1 holds the iteration once progress has run, and index 4 the
  // display level after init.
  std::vector<std::string> report(Handle window) {
    return rows(g_.get(by_userdata(window, "Report Progress").at(1), "String"));
  }
  double axes_count(Handle window) {
    return static_cast<double>(find(Array(window), {Array("type"), Array("axes")}).numel());
  }
  // The flush runs the waiting callback, so its effect can be checked on return. A test that needs
  // the state in between calls g_.press itself.
  void press(Handle window, std::string_view userdata) {
    g_.press(by_userdata(window, userdata).at(1));
    g_.flush();
  }
};

TEST_F(Display1, FlagIsComparedExactly) {
  EXPECT_EQ(error_of([] { frame::call(display::display1_row, {}, {Array("Init")}); }),
            "Invalid string used for FLAG argument to DISPLAY1");
}

TEST_F(Display1, InitReportAndSmallLayout) {
  const Handle window = init(2, false);
  EXPECT_EQ(report(window),
            (std::vector<std::string>{"",
                                      " Effective dimension of problem = 2",
                                      " Maximum number of iterations = 400",
                                      " Termination Tolerance =  1.00e-06",
                                      " Output display level =   2"}));
  EXPECT_TRUE(host::isequal(g_.get(window, "Position"), Array::row({780, 390, 360, 300})));
  EXPECT_TRUE(g_.get(window, "NumberTitle").is_text("off"));
  EXPECT_EQ(axes_count(window), 0);
  EXPECT_TRUE(host::isequal(g_.get(by_userdata(window, "Report Progress").at(1), "BackgroundColor"),
                            Array::row({0, 0, 0})));
}

TEST_F(Display1, ProgressReportRows) {
  const std::vector<std::string> fixed = {"",
                                          " Iteration =  3",
                                          " First-order optimality accuracy = 1.25e-01",
                                          " Objective function value =   2.5000000000e+00",
                                          " CG iterations  = 1",
                                          " Total CG iterations to date = 7"};
  struct Case {
    const char* name;
    std::vector<Array> optional;  // degeneracy, bound feasibility, then curvature, equalities
    std::vector<std::string> block;
  };
  // The cases share one window, so each report must also replace the optional rows of the case
  // before. Without such rows a single blank row closes the report.
  const Case cases[] = {
      {"no bounds", {Array(-1.0), Array(INFINITY)}, {""}},
      {"empty feasibility is none", {Array(-1.0), Array()}, {""}},
      {"empty degeneracy is none", {Array(), Array(INFINITY)}, {""}},
      {"bounds",
       {Array(0.5), Array(0.25)},
       {" Degeneracy measure = 5.00e-01", " Feasibility wrt bounds = 2.50e-01"}},
      {"zero curvature is negative",
       {Array(-1.0), Array(INFINITY), Array(0.0)},
       {" Curvature: Negative"}},
      {"positive curvature", {Array(-1.0), Array(INFINITY), Array(2.0)}, {" Curvature: Positive"}},
      {"empty curvature shows nothing", {Array(-1.0), Array(INFINITY), Array()}, {""}},
      {"equalities",
       {Array(-1.0), Array(INFINITY), Array(), Array(0.0)},
       {" Feasibility wrt linear equalities = 0.00e+00"}},
  };
  const Handle window = init(2, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress(window, c.optional);
    std::vector<std::string> expected = fixed;
    expected.insert(expected.end(), c.block.begin(), c.block.end());
    EXPECT_EQ(report(window), expected);
  }
}

TEST_F(Display1, LargeLayoutCarriesTheTrackingPlot) {
  const Handle window = init(kTesting, true);
  EXPECT_TRUE(host::isequal(g_.get(window, "Position"), Array::row({485, 280, 950, 520})));
  EXPECT_EQ(axes_count(window), 4);
  EXPECT_EQ(report(window)[4], " Output display level =   Inf");
  EXPECT_TRUE(
      g_.get(by_userdata(window, "Report Progress").at(1), "HorizontalAlignment").is_text("left"));
}

TEST_F(Display1, LayoutSwitchesReplaceTheWindow) {
  const Handle small = init(2, false);
  EXPECT_EQ(init(2, false), small) << "the same layout reuses the window";
  const Handle large = init(kTesting, true);
  // Still 1 after the change of layout: the small window must be gone, not merely joined by the
  // large one.
  EXPECT_EQ(figures_named("Progress Information").numel(), 1);
  EXPECT_EQ(axes_count(large), 4);
  EXPECT_EQ(init(kTesting, true), large);
  EXPECT_EQ(axes_count(large), 4) << "a reused large window gets its plots afresh";
  const Handle small_again = init(2, false);
  EXPECT_EQ(figures_named("Progress Information").numel(), 1);
  EXPECT_EQ(axes_count(small_again), 0);
  EXPECT_TRUE(host::isequal(g_.get(small_again, "Position"), Array::row({780, 390, 360, 300})));
}

TEST_F(Display1, StatusLevelThreeInTheSmallLayoutStillAsksForTracking) {
  const Handle window = init(2, true);
  EXPECT_EQ(axes_count(window), 0);
  // The window was opened at level 2 without axes; status level 3 with bounds comes only now, in
  // the update.
  progress(window, {}, 3, true);
  EXPECT_GT(axes_count(window), 0) << "the update selects grid cells in the small window";
  EXPECT_EQ(report(window)[1], " Iteration =  3");
}

TEST_F(Display1, StopFlagIsSetByThePressAndClearedByTheNextInit) {
  const Handle window = init(2, false);
  EXPECT_FALSE(frame::stop_flag_set());
  // Pressed directly, as the fixture's press would flush at once and hide the waiting state.
  g_.press(by_userdata(window, "stop button").at(1));
  EXPECT_FALSE(frame::stop_flag_set()) << "the press waits for a flush";
  // No flush is called here: the progress update itself must let the waiting press through.
  progress(window, {});
  EXPECT_TRUE(frame::stop_flag_set());
  // The same window is reused, so the flag has to be reset by init rather than vanish with an old
  // window.
  EXPECT_EQ(init(2, false), window);
  EXPECT_FALSE(frame::stop_flag_set());
}

TEST_F(Display1, FinalTurnsTheButtonIntoCloseWindows) {
  struct Case {
    const char* name;
    bool with_statistics;
  };
  for (const Case c : {Case{"both windows", true}, Case{"progress window only", false}}) {
    SCOPED_TRACE(c.name);
    // An unrelated figure without a name, which must survive: closing goes for the two
    // optimization windows, not for every figure.
    const Handle other = g_.new_figure();
    const Handle statistics = c.with_statistics
                                  ? g_.new_figure(std::vector<Array>{
                                        Array("Name"), Array("Algorithm Performance Statistics")})
                                  : 0;
    const Handle window = init(2, false);
    final(window);
    EXPECT_TRUE(g_.get(by_userdata(window, "grixlabel").at(1), "String").is_text("DONE"));
    EXPECT_TRUE(g_.get(by_userdata(window, "stop button").at(1), "String")
                    .is_text("Close optimization windows"));
    // The lookup still goes by the Userdata "stop button", since final changes the label and the
    // effect of the button but not this key.
    press(window, "stop button");
    EXPECT_FALSE(g_.is_handle(window));
    if (c.with_statistics) {
      EXPECT_FALSE(g_.is_handle(statistics));
    }
    EXPECT_TRUE(g_.is_handle(other));
  }
  final(0);  // without a window: nothing to do
}

}  // namespace
}  // namespace display_test
