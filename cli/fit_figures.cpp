// Figures of a data fit (see fit_figures.hpp).
#include "fit_figures.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "data_table.hpp"
#include "host/graphics.hpp"
#include "host/lang_derivatives.hpp"
#include "host/session.hpp"

namespace cli {
namespace {

using host::Array;
using host::Dense;
using host::graphics::Handle;
using host::graphics::Root;

// Newton's method for the fitted response stops after this many steps or at this relative
// step.
constexpr int kMaxNewtonSteps = 30;
constexpr double kNewtonTolerance = 1e-13;
// Two derivatives agree when they differ by less than this, relative.
constexpr double kSameDerivative = 1e-9;
// Observations that share the values of the other columns get a fitted line of their own
// when there are at most this many such groups; with more, the fitted values are points.
constexpr std::size_t kMaxLineGroups = 6;
// Titles longer than this are cut.
constexpr std::size_t kMaxTitle = 64;
// Points of the model's curve for a fit against one column.
constexpr int kCurvePoints = 200;
// The legend: its font's character width and its entries' height as fractions of the figure,
// and the part of its width the samples take.
constexpr double kLegendCharacter = 0.0075;
constexpr double kLegendEntry = 0.05;
constexpr double kLegendSample = 0.3;
// The fit figure is wider than the default, its axes on the left and the legend beside them.
constexpr double kFitFigureWidth = 800;
constexpr double kFigureHeight = 420;
constexpr double kAxesLeft = 0.08, kAxesBottom = 0.11, kAxesWidth = 0.56, kAxesHeight = 0.815;
constexpr double kGap = 0.02;
// The fitted lines are drawn thicker than the default so that they show through the data,
// the error bars of the data thinner.
constexpr double kModelLineWidth = 1.5;
constexpr double kErrorBarWidth = 0.75;
constexpr double kLegendWidth = 1 - kAxesLeft - kAxesWidth - 2 * kGap;
// The axes reach this fraction of the data's range beyond it on each side, so that no marker
// sits on the frame.
constexpr double kPadding = 0.05;

using Column = std::vector<double>;

// The data columns as the residual receives them: P1, P2, ... then the --extra values.
struct Fit {
  Array fun;
  std::vector<Array> args;  // x, then the extra arguments
  std::size_t columns = 0;  // the data file's columns among the extra arguments
};

Column values_of(const Array& a) { return a.values(); }

std::vector<Array> with_argument(std::vector<Array> args, std::size_t slot, Array value) {
  args[slot] = std::move(value);
  return args;
}

// The derivative of every residual with respect to its own element of argument `slot`.
std::optional<Column> own_derivatives(const host::lang::Derivatives& d,
                                      const std::vector<Array>& args,
                                      std::size_t slot) {
  const Dense seed = Dense::Ones(args[slot].numel(), 1);
  const Dense directions = d.evaluate(args, seed).directions;
  Column values(directions.data(), directions.data() + directions.size());
  if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  return values;
}

bool same(const Column& a, const Column& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(std::abs(a[i] - b[i]) <= kSameDerivative * std::max(std::abs(a[i]), std::abs(b[i])))) {
      return false;
    }
  }
  return true;
}

// A point away from x (every component moved by half its size, or by half a unit near 0).
Array moved_point(const Array& x) {
  Dense v = x.to_dense();
  for (Eigen::Index i = 0; i < v.size(); ++i) v(i) += 0.5 * std::max(std::abs(v(i)), 1.0);
  return Array(std::move(v));
}

// The response: the first column the residual depends on with the same non-zero derivative at
// two points x (so through a function of the column alone); the first column otherwise.
std::size_t response_column(const Fit& fit) {
  const Array elsewhere = moved_point(fit.args[0]);
  for (std::size_t j = 0; j < fit.columns; ++j) {
    const std::size_t slot = j + 1;
    const host::lang::PreparedDerivatives d = host::lang::prepare_derivatives(fit.fun, int(slot));
    if (!d.derivatives) continue;
    const std::optional<Column> here = own_derivatives(*d.derivatives, fit.args, slot);
    const std::optional<Column> there =
        own_derivatives(*d.derivatives, with_argument(fit.args, 0, elsewhere), slot);
    const bool nonzero =
        here && std::all_of(here->begin(), here->end(), [](double v) { return v != 0; });
    if (nonzero && there && same(*here, *there)) return j;
  }
  return 0;
}

Column residual_at(const Fit& fit, const std::vector<Array>& args) {
  return fit.fun.callable()->call(args, 1)[0].values();
}

bool same_values(const Column& a, const Column& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

// Whether the residual depends on data column j: it changes when the column's values are moved.
// A column FUN does not read (the --sigma column, one kept for reference) neither groups the
// observations nor keeps the model from being drawn as a curve.
bool depends_on(const Fit& fit, std::size_t j) {
  try {
    return !same_values(
        residual_at(fit, fit.args),
        residual_at(fit, with_argument(fit.args, j + 1, moved_point(fit.args[j + 1]))));
  } catch (const host::Error&) {
    return true;
  }
}

// The response values that make the residual zero at `args`, by Newton's method from the
// response values given there (one step for y - f); none when the residual has no derivatives
// with respect to the response.
std::optional<Column> solved_response(const Fit& fit,
                                      std::size_t response,
                                      std::vector<Array> args) {
  const std::size_t slot = response + 1;
  const host::lang::PreparedDerivatives d = host::lang::prepare_derivatives(fit.fun, int(slot));
  if (!d.derivatives) return std::nullopt;
  Column y = values_of(args[slot]);
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    args[slot] = Array::column(y);
    const host::lang::Derivatives::Value v =
        d.derivatives->evaluate(args, Dense::Ones(Eigen::Index(y.size()), 1));
    const Column r = v.value.values();
    if (r.size() != y.size()) return std::nullopt;
    double largest = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double delta = r[i] / v.directions(Eigen::Index(i), 0);
      if (std::isfinite(delta)) y[i] -= delta;
      largest = std::max(largest, std::abs(delta) / std::max(1.0, std::abs(y[i])));
    }
    if (!(largest > kNewtonTolerance)) break;
  }
  return y;
}

// The fitted response at the observations; y - residual when it cannot be solved for.
Column fitted_response(const Fit& fit, std::size_t response) {
  if (std::optional<Column> y = solved_response(fit, response, fit.args)) return *y;
  Column y = values_of(fit.args[response + 1]);
  const Column r = residual_at(fit, fit.args);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] -= r[i];
  return y;
}

struct Curve {
  Column t, y;
};

// For a fit of the response against one column: the model on a fine grid of that column,
// solved from the data interpolated there. None for other fits, or when the residual does not
// take the grid in place of the data (it may not treat observations one by one).
std::optional<Curve> model_curve(
    const Fit& fit, std::size_t response, std::size_t across, const Column& t, const Column& y) {
  if (fit.args.size() != fit.columns + 1 || response == across || t.size() < 2 ||
      t.front() == t.back()) {
    return std::nullopt;
  }
  for (std::size_t j = 0; j < fit.columns; ++j) {
    if (j != response && j != across && depends_on(fit, j)) return std::nullopt;
  }
  Curve c;
  Column start;
  for (int k = 0; k < kCurvePoints; ++k) {
    const double u = t.front() + (t.back() - t.front()) * k / (kCurvePoints - 1);
    const std::size_t j = std::size_t(std::min<std::ptrdiff_t>(
        std::upper_bound(t.begin(), t.end(), u) - t.begin(), std::ptrdiff_t(t.size()) - 1));
    const std::size_t i = j - 1;
    const double w = t[j] == t[i] ? 0 : (u - t[i]) / (t[j] - t[i]);
    c.t.push_back(u);
    start.push_back(y[i] + w * (y[j] - y[i]));
  }
  std::vector<Array> args = fit.args;
  args[across + 1] = Array::column(c.t);
  args[response + 1] = Array::column(start);
  try {
    std::optional<Column> solved = solved_response(fit, response, args);
    if (!solved) return std::nullopt;
    c.y = std::move(*solved);
  } catch (const host::Error&) {
    return std::nullopt;  // the data's own abscissae are used instead
  }
  return c;
}

// The column `plot_x` names: "P2" or "2" (1-based); the first one that is not the response
// when empty.
std::size_t plot_column(const std::string& plot_x,
                        std::size_t response,
                        std::size_t columns,
                        const std::vector<std::string>& names) {
  if (plot_x.empty()) return response == 0 && columns > 1 ? 1 : 0;
  const auto named = std::find(names.begin(), names.end(), plot_x);
  if (named != names.end()) return std::size_t(named - names.begin());
  const std::string digits =
      plot_x.front() == 'P' || plot_x.front() == 'p' ? plot_x.substr(1) : plot_x;
  const bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  const std::size_t k = number ? std::stoul(digits) : 0;
  if (k < 1 || k > columns) {
    host::raise("--plot-x '" + plot_x + "': the data have columns P1 to P" +
                std::to_string(columns) + "; give one of them as P<k> or <k>");
  }
  return k - 1;
}

std::string formatted(const char* format, double value) {
  std::array<char, 48> buffer{};
  std::snprintf(buffer.data(), buffer.size(), format, value);
  return buffer.data();
}

// "b1 = 238.94 ± 2.707" for each parameter (its --params name, or x(i)); values alone where
// there is no error.
std::vector<std::string> parameter_texts(const Results& results, const resmin::Statistics& s) {
  std::vector<std::string> texts;
  for (int i = 1; i <= int(results.x.numel()); ++i) {
    std::string text = results.parameter_name(i) + " = " + formatted("%.6g", results.x.at(i));
    const bool fixed = std::any_of(results.fixed.begin(),
                                   results.fixed.end(),
                                   [&](const std::pair<int, double>& f) { return f.first == i; });
    if (fixed) text += " (fixed)";
    const auto k = std::find(s.estimated.begin(), s.estimated.end(), i);
    if (k != s.estimated.end()) {
      text += " ± " + formatted("%.3g", s.standard_errors(k - s.estimated.begin()));
    }
    texts.push_back(text);
  }
  return texts;
}

// The order that sorts `t`.
std::vector<std::size_t> sorting(const Column& t) {
  std::vector<std::size_t> order(t.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(
      order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
  return order;
}

Array row(const Column& values) {
  return Array(Dense(Eigen::Map<const Dense>(values.data(), 1, Eigen::Index(values.size()))));
}

Array row_of(const Column& values, const std::vector<std::size_t>& order) {
  Dense row(1, Eigen::Index(order.size()));
  for (std::size_t k = 0; k < order.size(); ++k) row(0, Eigen::Index(k)) = values[order[k]];
  return Array(std::move(row));
}

Handle new_line(Root& root,
                Handle axes,
                const Array& x,
                const Array& y,
                const char* style,
                const char* marker,
                Array color) {
  const Array pairs[] = {Array("XData"),
                         x,
                         Array("YData"),
                         y,
                         Array("LineStyle"),
                         Array(style),
                         Array("Marker"),
                         Array(marker),
                         Array("Color"),
                         std::move(color),
                         Array("LineWidth"),
                         Array(std::string_view(style) == "none" ? 0.5 : kModelLineWidth)};
  return root.new_line(axes, pairs);
}

void set_labels(
    Root& root, Handle axes, const std::string& title, const std::string& x, const std::string& y) {
  root.set(Array(root.label(axes, "Title")), "String", Array(title));
  root.set(Array(root.label(axes, "XLabel")), "String", Array(x));
  root.set(Array(root.label(axes, "YLabel")), "String", Array(y));
}

std::pair<Handle, Handle> new_figure(Root& root, const char* name, bool with_legend) {
  const Array pairs[] = {Array("Name"),
                         Array(name),
                         Array("NumberTitle"),
                         Array("off"),
                         Array("Color"),
                         Array::row({1, 1, 1})};
  const Handle figure = root.new_figure(pairs);
  if (!with_legend) return {figure, root.new_axes(figure)};
  const Array position = root.get(figure, "Position");
  root.set(Array(figure),
           "Position",
           Array::row({position.at(1), position.at(2), kFitFigureWidth, kFigureHeight}));
  const Array axes_pairs[] = {Array("Position"),
                              Array::row({kAxesLeft, kAxesBottom, kAxesWidth, kAxesHeight})};
  return {figure, root.new_axes(figure, axes_pairs)};
}

const Array kDataColor = Array::row({0, 0, 1});
const Array kZeroColor = Array::row({0, 0, 0});
const std::array<Array, kMaxLineGroups> kModelColors = {Array::row({0.85, 0.1, 0.1}),
                                                        Array::row({0, 0.6, 0}),
                                                        Array::row({0.9, 0.5, 0}),
                                                        Array::row({0.6, 0, 0.7}),
                                                        Array::row({0, 0.6, 0.7}),
                                                        Array::row({0.4, 0.4, 0.4})};

std::string title_of(const std::string& text) {
  if (text.size() <= kMaxTitle) return text;
  return text.substr(0, kMaxTitle - 3) + "...";
}

std::string_view trimmed_text(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The terms of `s` at its top level (outside brackets) with their signs: "a*exp(-b*t) - c"
// gives {+, "a*exp(-b*t)"}, {-, "c"}. A sign after an operator or an exponent's e is no split.
std::vector<std::pair<char, std::string>> top_level_terms(std::string_view s) {
  std::vector<std::pair<char, std::string>> terms;
  int depth = 0;
  char sign = '+';
  std::string term;
  char previous = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    const bool after_operand =
        previous != 0 && std::string_view("*/^\\+-(,").find(previous) == std::string_view::npos;
    const bool exponent = (previous == 'e' || previous == 'E') && k >= 2 &&
                          std::isdigit(static_cast<unsigned char>(s[k - 2])) != 0;
    if (depth == 0 && (c == '+' || c == '-') && after_operand && !exponent) {
      terms.push_back({sign, std::string(trimmed_text(term))});
      sign = c;
      term.clear();
    } else {
      term += c;
    }
    if (c != ' ') previous = c;
  }
  terms.push_back({sign, std::string(trimmed_text(term))});
  return terms;
}

// The model a residual "y - model" fits, as "y = model" with the model's terms in their own
// signs ("y - a*exp(-b*t) - c" gives "y = a*exp(-b*t) + c"); FUN itself otherwise.
std::string model_title(const std::string& fun, const std::string& response) {
  std::string_view text = trimmed_text(fun);
  if (!text.starts_with(response)) return title_of(fun);
  std::string_view rest = trimmed_text(text.substr(response.size()));
  if (!rest.starts_with('-')) return title_of(fun);
  rest = trimmed_text(rest.substr(1));
  if (rest.empty()) return title_of(fun);
  const auto terms = top_level_terms(rest);
  std::string model;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    // The first term is subtracted as a whole up to the next top-level sign.
    const bool minus = k == 0 ? false : terms[k].first == '+';
    if (k == 0) {
      model = terms[k].second;
    } else {
      model += (minus ? " - " : " + ") + terms[k].second;
    }
  }
  return title_of(response + " = " + model);
}

// Manual limits a little beyond the data of both axes.
void pad_limits(Root& root, Handle axes, const Column& x, const Column& y) {
  const auto limits = [](const Column& v) {
    double low = INFINITY, high = -INFINITY;
    for (const double e : v) {
      if (!std::isfinite(e)) continue;
      low = std::min(low, e);
      high = std::max(high, e);
    }
    if (low > high) return Array::row({0, 1});
    const double span = high > low ? high - low : std::max(std::abs(high), 1.0);
    return Array::row({low - kPadding * span, high + kPadding * span});
  };
  root.set(Array(axes), "XLim", limits(x));
  root.set(Array(axes), "YLim", limits(y));
}

// The observations grouped by the values of the columns other than the response and the
// plotted one (one group when there are none), each group in the order of the plotted column.
std::vector<std::vector<std::size_t>> groups_of(const Fit& fit,
                                                std::size_t response,
                                                std::size_t across,
                                                const std::vector<std::size_t>& order,
                                                std::vector<std::string>& names) {
  std::vector<Column> others;
  std::vector<std::size_t> other_index;
  for (std::size_t j = 0; j < fit.columns; ++j) {
    if (j == response || j == across || !depends_on(fit, j)) continue;
    others.push_back(values_of(fit.args[j + 1]));
    other_index.push_back(j);
  }
  std::vector<Column> keys;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i : order) {
    Column key;
    for (const Column& c : others) key.push_back(c[i]);
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      keys.push_back(key);
      groups.push_back({i});
    } else {
      groups[std::size_t(it - keys.begin())].push_back(i);
    }
  }
  for (const Column& key : keys) {
    std::string name;
    for (std::size_t k = 0; k < key.size(); ++k) {
      name +=
          (k ? ", P" : "P") + std::to_string(other_index[k] + 1) + " = " + formatted("%g", key[k]);
    }
    names.push_back(name);
  }
  return groups;
}

// The error bars of the data: a vertical segment y ± σ at each t, the segments of one line
// parted by NaN (a line breaks where a value is not finite).
void add_error_bars(Root& root,
                    Handle axes,
                    const Column& t,
                    const Column& y,
                    const Column& sigma,
                    const std::vector<std::size_t>& order,
                    Column& reach) {
  Column bar_t, bar_y;
  for (const std::size_t i : order) {
    bar_t.insert(bar_t.end(), {t[i], t[i], NAN});
    bar_y.insert(bar_y.end(), {y[i] - sigma[i], y[i] + sigma[i], NAN});
    reach.insert(reach.end(), {y[i] - sigma[i], y[i] + sigma[i]});
  }
  const Array pairs[] = {Array("XData"),
                         row(bar_t),
                         Array("YData"),
                         row(bar_y),
                         Array("LineStyle"),
                         Array("-"),
                         Array("Marker"),
                         Array("none"),
                         Array("Color"),
                         kDataColor,
                         Array("LineWidth"),
                         Array(kErrorBarWidth)};
  root.new_line(axes, pairs);
}

Array values_at(const Column& values, const std::vector<std::size_t>& rows) {
  return row_of(values, rows);
}

// Puts the legend beside the axes, at the top, as wide as its longest text needs: with one
// entry for each parameter it would hide the data inside them.
void place_legend(Root& root, Handle legend, const std::vector<std::string>& texts) {
  std::size_t longest = 0;
  for (const std::string& text : texts) longest = std::max(longest, text.size());
  const double width =
      std::min(kLegendWidth, double(longest) * kLegendCharacter / (1 - kLegendSample));
  const double height = std::min(kAxesHeight, kLegendEntry * double(texts.size()));
  const double top = kAxesBottom + kAxesHeight;
  root.set(Array(legend),
           "Position",
           Array::row({kAxesLeft + kAxesWidth + kGap, top - height, width, height}));
}

}  // namespace

void add_fit_figures(const Problem& problem,
                     const Results& results,
                     const resmin::Statistics& statistics,
                     const std::string& plot_x) {
  Fit fit;
  const Table table = read_named_table(problem.data_file);
  std::vector<Array> extras = table.columns;
  Problem extras_only;
  extras_only.extras = problem.extras;
  for (const Array& extra : extra_arguments(extras_only)) {
    extras.push_back(extra);
  }
  fit.columns = table.columns.size();
  fit.fun = fun_object(problem.fun, int(extras.size()), fun_aliases(problem, table.names));
  fit.args = {results.x};
  fit.args.insert(fit.args.end(), extras.begin(), extras.end());
  if (!fit.fun.is_function() || !results.x.is_numeric()) return;

  const std::size_t response = response_column(fit);
  const std::size_t across = plot_column(plot_x, response, fit.columns, table.names);
  const Column t = values_of(fit.args[across + 1]);
  const Column y = values_of(fit.args[response + 1]);
  const Column model = fitted_response(fit, response);
  const Column residual = results.residual.values();
  const std::vector<std::size_t> order = sorting(t);
  const auto column_name = [&](std::size_t j) {
    return j < table.names.size() ? table.names[j] : "P" + std::to_string(j + 1);
  };
  const std::string x_name = column_name(across);
  const std::string y_name = column_name(response);

  Root& root = host::session().graphics();
  const auto [fit_figure, fit_axes] = new_figure(root, "fit", true);
  std::vector<Handle> lines = {
      new_line(root, fit_axes, row_of(t, order), row_of(y, order), "none", "o", kDataColor)};
  std::vector<std::string> texts = {"data"};
  std::vector<std::string> group_names;
  const auto groups = groups_of(fit, response, across, order, group_names);
  // With --sigma the data carry their error bars (not in the legend: the markers stand for
  // both).
  Column all_y = y;
  if (!problem.sigma.empty()) {
    const Column sigma = sigma_values(problem, table);
    if (sigma.size() == y.size()) add_error_bars(root, fit_axes, t, y, sigma, order, all_y);
  }
  const Column t_sorted = row_of(t, order).values();
  const Column y_sorted = row_of(y, order).values();
  if (const std::optional<Curve> curve = model_curve(fit, response, across, t_sorted, y_sorted)) {
    lines.push_back(
        new_line(root, fit_axes, row(curve->t), row(curve->y), "-", "none", kModelColors[0]));
    texts.push_back("fit");
  } else if (groups.size() <= kMaxLineGroups) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      lines.push_back(new_line(root,
                               fit_axes,
                               values_at(t, groups[g]),
                               values_at(model, groups[g]),
                               "-",
                               "none",
                               kModelColors[g]));
      texts.push_back(groups.size() == 1 ? "fit" : "fit, " + group_names[g]);
    }
  } else {
    lines.push_back(new_line(
        root, fit_axes, row_of(t, order), row_of(model, order), "none", "x", kModelColors[0]));
    texts.push_back("fit");
  }
  for (const std::string& text : parameter_texts(results, statistics)) {
    lines.push_back(new_line(root, fit_axes, Array(), Array(), "none", "none", kDataColor));
    texts.push_back(text);
  }
  const Handle legend = root.legend(host::graphics::handle_column(lines), texts);
  place_legend(root, legend, texts);
  const std::string response_name =
      trimmed_text(problem.fun).starts_with(y_name) ? y_name : "P" + std::to_string(response + 1);
  set_labels(root, fit_axes, model_title(problem.fun, response_name), x_name, y_name);
  all_y.insert(all_y.end(), model.begin(), model.end());
  pad_limits(root, fit_axes, t, all_y);

  const auto [residual_figure, residual_axes] = new_figure(root, "residuals", false);
  const double low = t[order.front()], high = t[order.back()];
  const Handle zero_line = new_line(
      root, residual_axes, Array::row({low, high}), Array::row({0, 0}), "-", "none", kZeroColor);
  new_line(root, residual_axes, row_of(t, order), row_of(residual, order), "none", "o", kDataColor);
  set_labels(root,
             residual_axes,
             title_of("residuals of " + problem.fun),
             x_name,
             results.weighted ? "residual / σ" : "residual");
  Column residual_y = residual;
  residual_y.push_back(0);
  pad_limits(root, residual_axes, t, residual_y);
  // The zero line runs from frame to frame.
  root.set(Array(zero_line), "XData", root.get(residual_axes, "XLim"));
}

}  // namespace cli
