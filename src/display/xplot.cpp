// xplot: the statistics window of a large-scale run. Four panels of a 2-by-2 grid show per
// iteration the first-order optimality (log scale), the conjugate-gradient iterations, the
// sign of the curvature met along the search direction, and the degeneracy measure (log
// scale). Every call redraws all four panels in the same axes.
#include "display/xplot.hpp"

#include <cmath>

#include "display/common.hpp"
#include "host/maths.hpp"

namespace display {
namespace {

using host::graphics::Scale;

constexpr double kWidth = 560;
constexpr double kHeight = 550;
constexpr double kFewIterations = 6;  // below this the PCG panel ticks every count
constexpr std::string_view kCloseButton = "Close optimization windows";

Handle statistics_window() {
  const Array found = find_figures(kStatisticsWindow);
  if (!found.is_empty()) return found.at(1);
  auto& g = graphics();
  const double screen_height = g.get(host::graphics::kRootHandle, "ScreenSize").at(4);
  const Array pairs[] = {
      Array("Name"),
      Array(kStatisticsWindow),
      Array("Position"),
      Array::row({1, std::floor((screen_height - kHeight) / 2), kWidth, kHeight})};
  return g.new_figure(pairs);
}

// A history drawn as a solid line and as green circles against 1..n.
void line_and_circles(const Array& history, Scale scale) {
  const Array xs = counting(static_cast<double>(history.numel()));
  plot({xs, history, Array("-"), xs, history, Array("go")}, scale);
}

// The curvature marks: the seed entry takes the first real entry's value, and negative
// curvature (0) becomes -1, so positive steps plot at +1 and negative ones at -1.
std::vector<double> curvature_marks(const Array& history) {
  std::vector<double> marks = history.values();
  if (marks.size() > 1) marks[0] = marks[1];
  for (double& mark : marks) {
    if (mark == 0) mark = -1;
  }
  return marks;
}

void curvature_panel(const Array& history, double iterations) {
  const std::vector<double> marks = curvature_marks(history);
  std::vector<bool> positive(marks.size()), negative(marks.size());
  for (std::size_t k = 0; k < marks.size(); ++k) {
    positive[k] = marks[k] == 1;
    negative[k] = marks[k] == -1;
  }
  auto& g = graphics();
  const Handle first = select_cell(2, 2, 3);
  plot({indices_where(positive), values_where(marks, positive), Array("xr")});
  g.axis(first, Array::row({0, iterations, -2, 2}));
  g.hold(true);
  const Handle axes = select_cell(2, 2, 3);
  plot({indices_where(negative), values_where(marks, negative), Array("ob")});
  set(Array(axes),
      {Array("YTick"),
       Array::row({-1, 1}),
       Array("YTickLabel"),
       Array::cell_row({Array("negative"), Array("positive")})});
  title("Curvature of current direction");
  xlabel("iteration");
  g.hold(false);
}

Array xplot_body(frame::Args& args) {
  auto& g = graphics();
  const double iterations = args[0].scalar();
  const Array& first_order = args[2];
  const Array& curvature = args[4];
  const Array degeneracy =
      args[5].is_empty() ? host::ones(static_cast<host::Index>(iterations), 1) : args[5];
  const Array& cg = args[6];

  const Array progress = find_figures(kProgressWindow);
  const Array close_buttons =
      progress.is_empty() ? Array() : find(progress, {Array("name"), Array(kCloseButton)});
  set(close_buttons, {Array("enable"), Array("off")});
  if (iterations <= 0) return Array::absent();

  const Handle window = statistics_window();
  g.make_current_figure(window);

  select_cell(2, 2, 1);
  const Array xs = counting(iterations);
  plot({xs, first_order, Array("-"), xs, first_order, Array("go")}, Scale::kLogY);
  title("Optimality progress per iteration");
  xlabel("iteration");
  ylabel("first-order optimality");

  const Handle cg_axes = select_cell(2, 2, 2);
  line_and_circles(cg, Scale::kLinear);
  if (iterations < kFewIterations)
    set(Array(cg_axes), {Array("Ytick"), host::range(0, iterations)});
  title("PCG iterations per iteration");
  xlabel("iteration");

  curvature_panel(curvature, iterations);

  select_cell(2, 2, 4);
  line_and_circles(degeneracy, Scale::kLogY);
  title("Constraint degeneracy");
  xlabel("iteration");

  set(close_buttons, {Array("Enable"), Array("on")});
  return Array(window);
}

}  // namespace

const frame::Row xplot_row{kXplotName, 7, 1, 1, &xplot_body};

}  // namespace display
