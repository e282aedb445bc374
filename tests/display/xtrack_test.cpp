/*
 * Checks the two tracking plots: the upper shows where the variables lie relative to their bounds,
 * the lower shows their gradients. A call with "init" creates the plots, legends and tagged lines
 * in the current figure; a call without it replaces the data of those lines, so it must come
 * second. The tests read the points back by plot and line tag.
 */
#include "display/xtrack.hpp"

#include <cmath>

#include "fixture.hpp"

namespace display_test {
namespace {

constexpr double kTol = 5e-5;

class Xtrack : public DisplayTest {
 protected:
  Handle window_ = 0;
  void SetUp() override {
    window_ = g_.new_figure();
    g_.set(Array(window_), "DefaultAxesPosition", Array::row({0.1, 0.45, 0.8, 0.5}));
  }
  // An absent `init` selects the four-argument call, which is the update; any other value is
  // passed on, valid or not.
  void track(const Array& x, const Array& g, const Array& l, const Array& u, const Array& init) {
    if (init.is_absent()) {
      frame::call(display::xtrack_row, {}, {x, g, l, u});
    } else {
      frame::call(display::xtrack_row, {}, {x, g, l, u, init});
    }
  }
  // The data of the line tagged `tag` in the upper (1) or lower (2) plot.
  std::pair<std::vector<double>, std::vector<double>> line(int plot, std::string_view tag) {
    // The legends are axes as well; the Tag pair narrows the list to the two plots, and the index
    // below relies on that.
    const Array axes =
        find(Array(window_), {Array("type"), Array("axes"), Array("Tag"), Array("")});
    // Axes are listed newest first: the lower plot, then the upper.
    const Handle plot_axes = axes.at(plot == 1 ? 2 : 1);
    const Array found = find(Array(plot_axes), {Array("tag"), Array(tag)});
    EXPECT_EQ(found.numel(), 1);
    return {g_.get(found.at(1), "XData").values(), g_.get(found.at(1), "YData").values()};
  }
  static void expect_points(const std::pair<std::vector<double>, std::vector<double>>& data,
                            const std::vector<double>& xs,
                            const std::vector<double>& ys) {
    // A size mismatch leaves this helper at once, so the loop cannot read past the end of either
    // vector.
    ASSERT_EQ(data.first.size(), xs.size());
    ASSERT_EQ(data.second.size(), ys.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
      EXPECT_NEAR(data.first[k], xs[k], kTol);
      EXPECT_NEAR(data.second[k], ys[k], kTol);
    }
  }
};

// Variable 1 sits on its lower bound 0 with gradient 2; variable 2 has no bounds and gradient 0.
// The two therefore fall on different coloured lines in both plots.
const Array kX = Array::column({0, 5});
const Array kG = Array::column({2, 0});
const Array kL = Array::column({0, -INFINITY});
const Array kU = Array::column({10, INFINITY});
// Closeness at the clamp eps: 1 - 1/ln(1/eps).
const double kAtLower = -(1 - 1 / std::log(1 / std::ldexp(1.0, -52)));

TEST_F(Xtrack, DrawPlotsEveryPointWithDummies) {
  track(kX, kG, kL, kU, Array("init"));
  // With eps = 2^-52, ln(1/eps) is about 36.04, and 1 - 1/36.04 = 0.97226; the minus sign marks
  // the side of the lower bound.
  EXPECT_NEAR(kAtLower, -0.97226, kTol);
  // On the first drawing the blue lines hold both variables and the red lines repeat their own.
  // The dummies lie at -1 or 0, to the left of variable 1.
  expect_points(line(1, "blueline"), {1, 2}, {kAtLower, 0});
  expect_points(line(1, "redline"), {-1, 1}, {0, kAtLower});
  expect_points(line(2, "blueline"), {0, 1, 2}, {-1, 1, 0});
  expect_points(line(2, "redline"), {0, 2}, {-1, 0});
  EXPECT_EQ(find(Array(window_), {Array("type"), Array("axes")}).numel(), 4)
      << "two plots, two legends";
  EXPECT_TRUE(g_.get(window_, "DoubleBuffer").is_text("on"));
}

TEST_F(Xtrack, UpdateReplacesOnlyTheLineData) {
  track(kX, kG, kL, kU, Array("init"));
  const auto objects = find(Array(window_), {}).numel();
  track(kX, kG, kL, kU, Array::absent());
  // After the update the dummies are gone, and a variable appears on one of the two lines in a
  // plot: 2 on blue and 1 on red above, the reverse below.
  expect_points(line(1, "blueline"), {2}, {0});
  expect_points(line(1, "redline"), {1}, {kAtLower});
  expect_points(line(2, "blueline"), {1}, {1});
  expect_points(line(2, "redline"), {2}, {0});
  EXPECT_EQ(find(Array(window_), {}).numel(), objects) << "an update creates no objects";
}

TEST_F(Xtrack, RelativePositionFollowsTheDistance) {
  struct Case {
    double x;
    double y;
  };
  // Lower bound 0 only: d = x, so d = 0.1 gives -(1 + 1/ln 0.1) and d = 0.5 is far inside.
  const Case cases[] = {{0.1, -(1 + 1 / std::log(0.1))}, {0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    track(Array(c.x), Array(1.0), Array(0.0), Array(INFINITY), Array("init"));
    // The first drawing puts the variables on the blue line without a dummy in the upper plot, so
    // item 0 is variable 1.
    EXPECT_NEAR(line(1, "blueline").second[0], c.y, kTol);
  }
  EXPECT_NEAR(-(1 + 1 / std::log(0.1)), -0.5657, kTol);
}

TEST_F(Xtrack, FewVariablesGetATickEach) {
  for (const int n : {9, 10}) {
    SCOPED_TRACE(n);
    const Array zeros = host::zeros(n, 1);
    track(zeros, zeros, host::uminus(host::ones(n, 1)), host::ones(n, 1), Array("init"));
    const Array axes =
        find(Array(window_), {Array("type"), Array("axes"), Array("Tag"), Array("")});
    // Nine variables still get fixed ticks and ten do not; item 1 of the list is the lower plot.
    EXPECT_EQ(g_.get(axes.at(1), "XTickMode").is_text("manual"), n < 10);
  }
}

TEST_F(Xtrack, Messages) {
  struct Case {
    const char* name;
    Array l;
    Array init;
    const char* message;
  };
  // The first case is wrong in both bound and flag, which pins the order of the checks: bounds
  // come first. The second shows that the flag's case matters.
  const Case cases[] = {
      {"NaN bound before a bad flag",
       Array::column({0, NAN}),
       Array("bad"),
       "NaN in lower or upper bounds"},
      {"flag in other case", kL, Array("Init"), "Invalid string used for INIT argument to XTRACK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { track(kX, kG, c.l, kU, c.init); }), c.message);
  }
}

}  // namespace
}  // namespace display_test
