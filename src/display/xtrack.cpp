// xtrack: the variable tracking plot of the progress window. The upper plot shows where each
// component of x stands between its bounds on a logarithmic closeness scale (0 far inside,
// towards -1 at the lower and +1 at the upper bound), with components at a bound in red; the
// lower plot shows each gradient component scaled into [-1, 1], with practically zero
// components in red. "init" draws both plots into the current figure; without it only the
// data of the four tagged lines are replaced.
#include "display/xtrack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "display/common.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace display {
namespace {

using host::kEps;
// Keeps the logarithm in closeness below zero. At a distance of 1 it would be 0, and beyond 1 it
// would turn positive and make k negative.
constexpr double kClosenessCap = 1 - 0.001;  // distances are clamped below 1
constexpr double kAtBoundTolerance = 1e-5;   // relative to max(|bound|, 1)
// Compared with the raw gradient component, not with the scaled value that is plotted.
constexpr double kSmallGradient = 1e-6;
constexpr double kMaxMarkerSize = 15;
constexpr double kPointsPerVariable = 3;
constexpr double kLegendMarkerSize = 15;

// Where every component stands, as plotted.
struct Track {
  std::vector<double> y;  // relative position between the bounds
  // Both flags can hold for one component when its bounds nearly coincide. An infinite bound never
  // sets its flag for a finite x.
  std::vector<bool> at_lower;
  std::vector<bool> at_upper;
  std::vector<double> r;  // relative gradient in [-1, 1]
  std::vector<bool> small_gradient;
};

// Magnitude floored at 1, so a bound of 0 causes no division by zero. It makes the tolerance
// relative for large bounds and absolute for small ones: 0.002 at a bound of 200, 1e-5 at a bound
// of 0.
double scaled(double v) { return std::max(std::abs(v), 1.0); }

// k = min(-1 / ln d', 1), d' the distance clamped to [eps, 1 - 0.001].
double closeness(double d) {
  return std::min(-1 / std::log(std::max(std::min(d, kClosenessCap), kEps)), 1.0);
}

// Classifies every component for both plots. The loops run over the length of x, so g, l and u
// must hold at least as many values.
Track track(const std::vector<double>& x,
            const std::vector<double>& g,
            const std::vector<double>& l,
            const std::vector<double>& u) {
  const std::size_t n = x.size();
  Track t{.y = x,
          .at_lower = std::vector<bool>(n),
          .at_upper = std::vector<bool>(n),
          .r = std::vector<double>(n),
          .small_gradient = std::vector<bool>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    const bool upper_finite = u[i] < INFINITY;
    const bool lower_finite = l[i] > -INFINITY;
    // For an infinite bound this quotient is Inf/Inf, a NaN, so the finiteness flags decide which
    // distance is used.
    const double du = (u[i] - x[i]) / scaled(u[i]);
    const double dl = (x[i] - l[i]) / scaled(l[i]);
    double d = 0;
    if (upper_finite && lower_finite) {
      d = std::min(dl, du);
    } else if (upper_finite) {
      d = du;
    } else if (lower_finite) {
      d = dl;
    }
    const double k = closeness(d);
    // The nearer bound gives the sign. When both distances are equal the upper bound wins, because
    // its assignment comes second. With l = 0, u = 10 and x = 9.9, dl is 9.9 and du is 0.01, so y
    // becomes 0.783.
    if (d == dl && lower_finite) t.y[i] = -(1 - k);
    if (d == du && upper_finite) t.y[i] = 1 - k;
    if (!upper_finite && !lower_finite) t.y[i] = 0;
    t.at_lower[i] = std::abs(x[i] - l[i]) < kAtBoundTolerance * scaled(l[i]);
    t.at_upper[i] = std::abs(u[i] - x[i]) < kAtBoundTolerance * scaled(u[i]);
  }
  // Starting at 1 keeps a uniformly small gradient small in the plot instead of stretching it to
  // full height.
  double largest = 1;
  for (const double gi : g) largest = std::max(largest, std::abs(gi));
  for (std::size_t i = 0; i < n; ++i) {
    // The added 1 moves the largest component of a moderate gradient off a ratio of 1, where the
    // logarithm is 0. For g = (3, 0.01) the ratios are 0.75 and 0.0025, which give r = 1 and about
    // 0.167. A zero component is raised to eps for the logarithm, then its sign factor makes r
    // exactly 0.
    const double r0 = g[i] / (largest + 1);
    const double s = std::min(-1 / std::log(std::max(std::abs(r0), kEps)), 1.0);
    t.r[i] = (r0 > 0 ? 1.0 : r0 < 0 ? -1.0 : 0.0) * s;
    t.small_gradient[i] = std::abs(g[i]) < kSmallGradient;
  }
  return t;
}

std::vector<bool> either(const std::vector<bool>& a, const std::vector<bool>& b) {
  std::vector<bool> result(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) result[i] = a[i] || b[i];
  return result;
}

std::vector<bool> negated(const std::vector<bool>& a) {
  std::vector<bool> result(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) result[i] = !a[i];
  return result;
}

Array row_of(const std::vector<double>& v) {
  return values_where(v, std::vector<bool>(v.size(), true));
}

// A dummy point first, then the given points: every line of a draw holds at least one point.
Array with_dummy(double dummy, const Array& points) {
  return host::horzcat({Array(dummy), points});
}

// Both plots use the same two tags, so the caller must first select the cell whose line is meant.
// XData and YData go in one call because the number of points can change between updates.
void set_line_data(std::string_view tag, const Array& xs, const Array& ys) {
  const Array line = find(Array(graphics().current_axes()), {Array("tag"), Array(tag)});
  set(line, {Array("XData"), xs, Array("YData"), ys});
}

// Needs the lines that draw tagged earlier. Unlike draw, it splits the components, so each index
// belongs to either the blue or the red line and no dummy point is kept.
void update(const Track& t) {
  const std::vector<bool> at_bound = either(t.at_lower, t.at_upper);
  select_cell(2, 1, 1);
  set_line_data("blueline", indices_where(negated(at_bound)), values_where(t.y, negated(at_bound)));
  set_line_data("redline", indices_where(at_bound), values_where(t.y, at_bound));
  select_cell(2, 1, 2);
  const std::vector<bool> large = negated(t.small_gradient);
  set_line_data("blueline", indices_where(large), values_where(t.r, large));
  set_line_data("redline", indices_where(t.small_gradient), values_where(t.r, t.small_gradient));
}

// Three points of axes width per variable, between 1 and 15.
double marker_size(double n) {
  // The axes' units are switched to points only to read the width, then restored. A width of 400
  // gives 12 for 100 variables, the cap of 15 for 60, and 1 for 2000.
  auto& g = graphics();
  const Handle axes = g.current_axes();
  const Array units = g.get(axes, "units");
  g.set(Array(axes), "units", Array("points"));
  const double width = g.get(axes, "position").at(3);
  g.set(Array(axes), "units", units);
  return std::max(1.0, std::min(kMaxMarkerSize, std::round(kPointsPerVariable * width / n)));
}

void hold(bool on) { graphics().hold(on); }

void set_ticks(Handle axes, const Array& y_ticks, double n) {
  set(Array(axes), {Array("YTick"), y_ticks});
  // Few variables get a tick at every index; from 10 on the x ticks are left alone.
  if (n < 10) set(Array(axes), {Array("XTick"), host::range(1, n)});
}

// Texts pair with lines by position. The legend's own markers are enlarged because those in the
// plot may be as small as 1.
void add_legend(const Array& lines,
                const std::vector<std::string>& texts,
                std::initializer_list<double> position) {
  auto& g = graphics();
  const Handle legend = g.legend(lines, texts);
  set(find(Array(legend), {Array("type"), Array("line")}),
      {Array("MarkerSize"), Array(kLegendMarkerSize)});
  set(Array(legend), {Array("Position"), Array::row(position)});
}

// The position is in fractions of the figure. Each caption sits just above its legend: the upper
// legend ends at 0.23 + 0.08 = 0.31 and its caption starts at 0.315.
void add_caption(std::string_view caption, std::initializer_list<double> position) {
  uicontrol(graphics().current_figure(),
            {Array("Style"),
             Array("text"),
             Array("Units"),
             Array("normalized"),
             Array("Position"),
             Array::row(position),
             Array("String"),
             Array(caption)});
}

void draw(const Track& t) {
  auto& g = graphics();
  const double n = static_cast<double>(t.y.size());
  // Measured once, before either cell is selected, and shared by all four lines.
  const Array ms = Array(marker_size(n));
  const Array indices = indices_where(std::vector<bool>(t.y.size(), true));

  // Upper plot: positions between the bounds.
  const Handle upper = select_cell(2, 1, 1);
  // Blue covers all components here; the red line is drawn over those at a bound.
  const Array blue = plot({indices,
                           row_of(t.y),
                           Array("b."),
                           Array("markersize"),
                           ms,
                           Array("tag"),
                           Array("blueline")});
  hold(true);
  // The leading point at (-1, 0) lies left of the axis range and gives the red line a point even
  // when nothing is at a bound, so update can find it by tag later. A component at both bounds
  // appears twice.
  const Array red_x =
      host::horzcat({Array(-1.0), indices_where(t.at_lower), indices_where(t.at_upper)});
  const Array red_y =
      host::horzcat({Array(0.0), values_where(t.y, t.at_lower), values_where(t.y, t.at_upper)});
  const Array red =
      plot({red_x, red_y, Array("r."), Array("markersize"), ms, Array("tag"), Array("redline")});
  set_ticks(upper, Array::row({-1, 1}), n);
  set(Array(upper), {Array("YTickLabel"), Array::cell_row({Array("lower"), Array("upper")})});
  g.axis(upper, Array::row({1, n, -1, 1}));
  title("Relative position of x(i) to upper and lower bounds (log-scale)");
  ylabel("x(i)");
  hold(false);
  add_legend(host::vertcat({blue, red}),
             {"Free Variables", "Variables at bounds"},
             {0.5, 0.23, 0.19, 0.08});
  add_caption("UPPER PLOT", {0.5, 0.315, 0.19, 0.05});

  // Lower plot: the scaled gradient.
  const Handle lower = select_cell(2, 1, 2);
  // The dummy at (0, -1) also falls outside the range, which starts at 1.
  const Array gradient_blue = plot({with_dummy(0, indices),
                                    with_dummy(-1, row_of(t.r)),
                                    Array("b."),
                                    Array("tag"),
                                    Array("blueline"),
                                    Array("markersize"),
                                    ms});
  hold(true);
  const Array gradient_red = plot({with_dummy(0, indices_where(t.small_gradient)),
                                   with_dummy(-1, values_where(t.r, t.small_gradient)),
                                   Array("r."),
                                   Array("tag"),
                                   Array("redline"),
                                   Array("markersize"),
                                   ms});
  set_ticks(lower, Array::row({-1, 0, 1}), n);
  g.axis(lower, Array::row({1, n, -1, 1}));
  xlabel("i^{th} component");
  ylabel("gradient");
  title("Relative gradient scaled to the range -1 to 1");
  hold(false);
  add_legend(host::vertcat({gradient_blue, gradient_red}),
             {"abs(gradient) > tol", "abs(gradient) <= tol"},
             {0.5, 0.05, 0.19, 0.08});
  add_caption("LOWER PLOT", {0.5, 0.135, 0.19, 0.05});
}

// Flattening to a column first reduces the test to a single value for any input shape.
bool has_nan(const Array& a) { return host::is_true(host::any(host::isnan(a.as_column()))); }

Array xtrack_body(frame::Args& args) {
  auto& g = graphics();
  g.set(Array(g.current_figure()), "doublebuffer", Array("on"));
  const Array init = args.get(4, Array(""));
  const Array& l = args[2];
  const Array& u = args[3];
  // Checked before track, where a NaN bound would fail the finiteness test and be plotted as if it
  // were missing.
  if (has_nan(l) || has_nan(u)) host::raise("NaN in lower or upper bounds");
  const Track t = track(args[0].values(), args[1].values(), l.values(), u.values());
  // Only empty text selects the update; an empty numeric array reaches the error branch.
  if (init.is_char() && init.is_empty()) {
    update(t);
  } else if (init.is_text("init")) {
    draw(t);
  } else {
    host::raise("Invalid string used for INIT argument to XTRACK");
  }
  return Array::absent();
}

}  // namespace

// The inputs are x, its gradient, the lower bounds, the upper bounds and the optional init, in
// that order.
const frame::Row xtrack_row{"numkit/private/xtrack", 5, 0, 1, &xtrack_body};

}  // namespace display
