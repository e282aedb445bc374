/*
 * Runs the subplot, title, xlabel and ylabel commands through their row adapters and reads the
 * resulting graphics state back through g_. The calls name no figure, so a test that needs a given
 * layout first makes a figure, which the commands then act on. Cells are laid out inside that
 * figure's default axes rectangle, which is why the expected numbers follow from the defaults set
 * beforehand. Most calls go through frame::call; host_call is used where the number of requested
 * outputs is itself under test.
 */
#include "display/subplot.hpp"

#include <sstream>
#include <vector>

#include "display/title.hpp"
#include "display/xlabel.hpp"
#include "display/ylabel.hpp"
#include "fixture.hpp"

namespace display_test {
namespace {

// Expected positions are rounded, so they match to half a unit in the third decimal: 0.739 accepts
// 0.7385 to 0.7395.
constexpr double kThreeDigits = 5e-4;

class Subplot : public DisplayTest {
 protected:
  // Only a default is set and no axes are made. The rectangle spans 0.1 to 0.9 across and 0.45 to
  // 0.95 up, and the cells have to fit inside it.
  Handle progress_like_figure() {
    const Handle fig = g_.new_figure();
    g_.set(Array(fig), "DefaultAxesPosition", Array::row({0.1, 0.45, 0.8, 0.5}));
    return fig;
  }
  Handle cell(double m, double n, double p) {
    return frame::call(display::subplot_row, {}, {Array(m), Array(n), Array(p)}).scalar();
  }
};

TEST_F(Subplot, CellPositionsInTheLargeProgressWindow) {
  struct Case {
    double m, n, p;
    std::vector<double> position;
  };
  // Cells count along a row first, starting at the top left, so in a 2-by-2 grid cell 2 is top
  // right and cell 3 bottom left. The outer edges meet the default rectangle: 0.739 + 0.211 = 0.95
  // and 0.5624 + 0.3376 = 0.9. Between the rows a gap of 0.739 - 0.661 = 0.078 remains.
  const Case cases[] = {
      {2, 1, 1, {0.1, 0.739, 0.8, 0.211}},
      {2, 1, 2, {0.1, 0.45, 0.8, 0.211}},
      {2, 2, 1, {0.1, 0.739, 0.3376, 0.211}},
      {2, 2, 2, {0.5624, 0.739, 0.3376, 0.211}},
      {2, 2, 3, {0.1, 0.45, 0.3376, 0.211}},
      {2, 2, 4, {0.5624, 0.45, 0.3376, 0.211}},
      {1, 1, 1, {0.1, 0.45, 0.8, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "," << c.n << "," << c.p);
    // A new figure for each case keeps the axes of the previous grid out of this one.
    progress_like_figure();
    const Array position = g_.get(cell(c.m, c.n, c.p), "Position");
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(position.at(k + 1), c.position[k], kThreeDigits);
  }
}

TEST_F(Subplot, ACellIsFoundAgainAndOverlappingAxesGo) {
  const Handle fig = progress_like_figure();
  const Handle stray = g_.current_axes();  // at the default rectangle, overlapping both cells
  const Handle upper = cell(2, 1, 1);
  EXPECT_FALSE(g_.is_handle(stray));
  const Handle lower = cell(2, 1, 2);
  // Asking for an existing cell returns the same handle and makes it current. The lower cell ends
  // at 0.661, below the upper one's 0.739, so it does not overlap and survives.
  EXPECT_EQ(cell(2, 1, 1), upper);
  EXPECT_EQ(g_.current_axes(), upper);
  EXPECT_TRUE(g_.is_handle(lower));
  // A second axes exactly at the cell is deleted: only the first match survives.
  const Array twin_pairs[] = {Array("Position"), g_.get(upper, "Position")};
  // The position is read back from the upper cell, so the twin matches it exactly and not just
  // within rounding.
  const Handle twin = g_.new_axes(fig, twin_pairs);
  const Handle kept = cell(2, 1, 1);
  // The two truth values add up to 1 when exactly one axes is left; which of the two it is stays
  // open.
  EXPECT_EQ(g_.is_handle(twin) + g_.is_handle(upper), 1);
  EXPECT_TRUE(kept == twin || kept == upper);
}

TEST_F(Subplot, FormsAndMessages) {
  struct Case {
    const char* name;
    std::vector<Array> inputs;
    const char* message;
  };
  const Case cases[] = {
      {"cell beyond the grid",
       {Array(2.0), Array(2.0), Array(5.0)},
       "Index exceeds number of subplots."},
      {"cell zero", {Array(2.0), Array(2.0), Array(0.0)}, "Illegal plot number."},
      {"code beyond the grid", {Array(225.0)}, "Index exceeds number of subplots."},
      {"111 with a result", {Array(111.0)}, "Function called with too many output arguments"},
      {"not an axes handle", {Array(0.5)}, "Requires valid axes handle for input."},
      {"short rectangle",
       {Array("Position"), Array::row({0, 0, 1})},
       "subplot('position', [left bottom width height]) is what works"},
      {"unknown option", {Array("place"), Array::row({0, 0, 1, 1})}, "Unknown command option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress_like_figure();
    EXPECT_EQ(
        error_of([&] { frame::call(display::subplot_row, std::span<Array* const>(), c.inputs); }),
        c.message);
  }
}

TEST_F(Subplot, CodeAndHandleFormsSelectAxes) {
  progress_like_figure();
  // The code may also be text: 211 means two rows, one column, cell 1, whose bottom edge is 0.739.
  const Handle upper = frame::call(display::subplot_row, {}, {Array("211")}).scalar();
  EXPECT_NEAR(g_.get(upper, "Position").at(2), 0.739, kThreeDigits);
  const Handle lower = cell(2, 1, 2);
  // The lower cell is current at this point, so the handle form has to switch the axes, and it
  // must do so without deleting any.
  frame::call(display::subplot_row, {}, {Array(upper)});
  EXPECT_EQ(g_.current_axes(), upper);
  EXPECT_TRUE(g_.is_handle(lower));
  const Handle placed =
      frame::call(display::subplot_row, {}, {Array("position"), Array::row({0.1, 0.1, 0.2, 0.2})})
          .scalar();
  EXPECT_TRUE(host::isequal(g_.get(placed, "Position"), Array::row({0.1, 0.1, 0.2, 0.2})));
}

TEST_F(Subplot, SingleCellWithoutResultDefersTheClear) {
  const Handle fig = progress_like_figure();
  const Array code[] = {Array(111.0)};
  Array out[1];
  // Code 111 raises an error when a result is requested, so this call asks for zero outputs.
  display::subplot_row.host_call(0, out, 1, code);
  EXPECT_TRUE(g_.get(fig, "NextPlot").is_text("replace"));
  // Reading the property shows that no axes exists yet; g_.current_axes() would supply one and
  // hide that.
  EXPECT_TRUE(g_.get(fig, "CurrentAxes").is_empty());
}

// The handle is a result only when the caller asks for one; asked, it is the axes or label.
TEST_F(Subplot, HandlesAreReturnedOnlyWhenAnOutputIsRequested) {
  progress_like_figure();
  struct Case {
    const char* name;
    const frame::Row& row;
    std::vector<Array> inputs;
  };
  const Case cases[] = {
      {"subplot", display::subplot_row, {Array(2.0), Array(1.0), Array(1.0)}},
      {"title", display::title_row, {Array("t")}},
      {"xlabel", display::xlabel_row, {Array("x")}},
      {"ylabel", display::ylabel_row, {Array("y")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int nout : {0, 1}) {
      // The slot starts out absent, so anything written to it without a request shows up.
      Array out[1] = {Array::absent()};
      c.row.host_call(nout, out, int(c.inputs.size()), c.inputs.data());
      EXPECT_EQ(out[0].is_absent(), nout == 0) << nout << " outputs";
      if (nout == 1) {
        EXPECT_TRUE(g_.is_handle(out[0].scalar()));
      }
    }
  }
}

TEST_F(Subplot, TitleAppliesPairsAfterTheAxesFont) {
  const Handle axes = g_.current_axes();
  g_.set(Array(axes), "FontSize", Array(14.0));
  frame::call(display::title_row, {}, {Array("Plain")});
  const Handle text = g_.label(axes, "Title");
  EXPECT_TRUE(g_.get(text, "String").is_text("Plain"));
  EXPECT_EQ(g_.get(text, "FontSize").scalar(), 14);
  const Array further[] = {Array("FontSize"), Array(20.0)};
  frame::call(display::title_row, {}, {Array("Big")}, further);
  // The title has 14 from the axes and 20 from the pair; 20 wins only because the pairs are
  // applied last.
  EXPECT_EQ(g_.get(text, "FontSize").scalar(), 20);
  const Array odd[] = {Array("FontSize")};
  EXPECT_EQ(error_of([&] { frame::call(display::title_row, {}, {Array("Odd")}, odd); }),
            "Incorrect number of input arguments");
}

}  // namespace
}  // namespace display_test

namespace display_test {
namespace {

TEST_F(Subplot, WarnsWhenDefaultAxesUnitsAreNotNormalized) {
  std::ostringstream warnings;
  session_.set_warning_output(&warnings);
  const Handle fig =
      g_.new_figure(std::vector<Array>{Array("Position"), Array::row({0, 0, 400, 200})});
  g_.set(Array(fig), "DefaultAxesUnits", Array("pixels"));
  // In a 400-by-200 pixel figure this rectangle is 40/400, 20/200, 320/400 and 160/200, the 0.1,
  // 0.1, 0.8, 0.8 expected below once the units are normalized.
  g_.set(Array(fig), "DefaultAxesPosition", Array::row({40, 20, 320, 160}));
  const Handle axes =
      frame::call(display::subplot_row, {}, {Array(1.0), Array(1.0), Array(1.0)}).scalar();
  EXPECT_EQ(warnings.str(), "Warning: DefaultAxesUnits not normalized.\n");
  EXPECT_TRUE(g_.get(axes, "Units").is_text("pixels"))
      << "new axes take the figure's default units";
  g_.set(Array(axes), "Units", Array("normalized"));
  const Array position = g_.get(axes, "Position");
  const double expected[] = {0.1, 0.1, 0.8, 0.8};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(position.at(k + 1), expected[k], 1e-12);
  // The stream is local, so the session must let go of it before the test returns. The checks
  // above are EXPECT and not ASSERT, so a failed one still reaches this line.
  session_.set_warning_output(nullptr);
}

}  // namespace
}  // namespace display_test
