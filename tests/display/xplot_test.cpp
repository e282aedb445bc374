/*
 * Draws made-up iteration histories with xplot and checks the window it leaves behind. Each test
 * calls draw first; panel then finds the window by its name and picks one of its four axes, and
 * data reads a line in that axes by its marker.
 */
#include "display/xplot.hpp"

#include "fixture.hpp"

namespace display_test {
namespace {

class Xplot : public DisplayTest {
 protected:
  // Runs xplot through its adapter without asking for the result.
  void draw(double iterations, const Array& curvature, const Array& degeneracy = Array()) {
    const Array first_order = host::ones(static_cast<host::Index>(iterations), 1);
    const Array cg = host::zeros(static_cast<host::Index>(iterations), 1);
    const Array ins[] = {
        Array(iterations), Array(), first_order, Array(), curvature, degeneracy, cg};
    Array out[1];
    // Although no output is requested, the slot receives the figure handle after a drawing and is
    // absent when nothing was drawn; the tests rely on both through result_.
    display::xplot_row.host_call(0, out, 7, ins);
    result_ = out[0];
  }
  Handle panel(int k) {
    const Array window = figures_named("Algorithm Performance Statistics");
    const Array axes = find(window, {Array("type"), Array("axes")});
    EXPECT_EQ(axes.numel(), 4);
    // With four axes, panel 1 is entry 4 and panel 4 is entry 1.
    return axes.at(5 - k);  // newest first: panel 4 is listed first
  }
  std::vector<double> data(Handle axes, std::string_view marker, std::string_view which) {
    const Array line =
        find(Array(axes), {Array("type"), Array("line"), Array("Marker"), Array(marker)});
    // The marker must single out one line, since only the first match is read.
    EXPECT_EQ(line.numel(), 1);
    return g_.get(line.at(1), which).values();
  }
  Array result_;
};

TEST_F(Xplot, CurvatureMarksTakeTheSecondEntryForTheSeed) {
  // The second entry, 0, replaces the leading 1, so the marks follow 0, 0, 1, 0: circles at -1 for
  // iterations 1, 2 and 4, a cross at 1 for iteration 3.
  draw(4, Array::column({1, 0, 1, 0}));
  const Handle curvature = panel(3);
  EXPECT_EQ(data(curvature, "o", "XData"), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(data(curvature, "o", "YData"), (std::vector<double>{-1, -1, -1}));
  EXPECT_EQ(data(curvature, "x", "XData"), (std::vector<double>{3}));
  EXPECT_EQ(data(curvature, "x", "YData"), (std::vector<double>{1}));
  EXPECT_TRUE(host::isequal(g_.get(curvature, "XLim"), Array::row({0, 4})));
  EXPECT_TRUE(host::isequal(g_.get(curvature, "YTick"), Array::row({-1, 1})));
}

TEST_F(Xplot, ASingleCurvatureEntryIsKept) {
  // With one entry there is no second to take, so the 1 itself is drawn as a cross.
  draw(1, Array(1.0));
  EXPECT_EQ(data(panel(3), "x", "XData"), (std::vector<double>{1}));
}

TEST_F(Xplot, FewIterationsTickEveryCount) {
  // These are the two sides of the limit: 5 iterations set the ticks 0 to 5 by hand, 6 leave them
  // automatic.
  for (const double it : {5.0, 6.0}) {
    SCOPED_TRACE(it);
    draw(it, host::ones(static_cast<host::Index>(it), 1));
    const Handle cg = panel(2);
    EXPECT_EQ(g_.get(cg, "YTickMode").is_text("manual"), it < 6);
    if (it < 6) {
      EXPECT_TRUE(host::isequal(g_.get(cg, "YTick"), host::range(0, it)));
    }
  }
}

TEST_F(Xplot, EmptyDegeneracyIsAFlatLineAtOne) {
  draw(3, host::ones(3, 1), Array());
  EXPECT_EQ(data(panel(4), "o", "YData"), (std::vector<double>{1, 1, 1}));
  EXPECT_TRUE(g_.get(panel(4), "YScale").is_text("log"));
  EXPECT_TRUE(g_.get(panel(1), "YScale").is_text("log"));
}

TEST_F(Xplot, ARedrawReusesTheWindowAndItsAxes) {
  draw(3, host::ones(3, 1));
  const Handle first = result_.scalar();
  // The handles are kept from the first drawing, so equality after the second shows that the axes
  // were reused in the same order and not made anew.
  const std::vector<Handle> axes = {panel(1), panel(2), panel(3), panel(4)};
  draw(3, host::ones(3, 1));
  EXPECT_EQ(result_.scalar(), first);
  EXPECT_EQ((std::vector<Handle>{panel(1), panel(2), panel(3), panel(4)}), axes);
  const Array position = g_.get(first, "Position");
  EXPECT_TRUE(host::isequal(position, Array::row({1, 265, 560, 550})));
}

TEST_F(Xplot, NoIterationsDrawNothing) {
  draw(0, Array());
  EXPECT_TRUE(figures_named("Algorithm Performance Statistics").is_empty());
  EXPECT_TRUE(result_.is_absent());
}

}  // namespace
}  // namespace display_test
