// Plotting in the object model: the NextPlot rules that prepare the axes (newplot), plot with
// its line style texts and colour order, hold and axis, legends (an axes object holding one
// sample line and one text per entry) and the label objects of axes.
#include <algorithm>
#include <cmath>
#include <optional>

#include "host/graphics.hpp"
#include "host/graphics_defaults.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace host::graphics {
namespace {

// --- line style texts: colour, marker and line style ---------------------------------------
struct LineSpec {
  // Left unset when the text names no colour, so that plot can fall back to the colour order.
  std::optional<Array> color;
  std::string marker = "none";
  std::string style;  // empty: not given
};

// Letters may come in any order, but each kind at most once; a repeat or an unknown character
// rejects the whole text. The caller depends on that refusal to tell a style from a property name:
// "LineWidth" fails at its first letter and so starts the pairs.
std::optional<LineSpec> parse_line_spec(std::string_view s) {
  static constexpr std::string_view kColors = "rgbcmykw";
  static constexpr std::string_view kMarkers = ".ox+*sdv^<>ph";
  // Runs parallel to kColors, letter by letter; the two must be changed together.
  const Array colors[] = {rgb(1, 0, 0),
                          rgb(0, 1, 0),
                          rgb(0, 0, 1),
                          rgb(0, 1, 1),
                          rgb(1, 0, 1),
                          rgb(1, 1, 0),
                          rgb(0, 0, 0),
                          rgb(1, 1, 1)};
  LineSpec spec;
  bool any = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '-' || c == ':') {
      if (!spec.style.empty()) return std::nullopt;
      // Looks one character ahead so that "--" and "-." are taken whole. In "r--o" the second dash
      // is consumed here and "o" becomes the marker; without this the "." of "-." would be read as
      // a marker.
      const bool two = i + 1 < s.size() && (s[i + 1] == '-' || s[i + 1] == '.') && c == '-';
      spec.style = std::string(s.substr(i, two ? 2 : 1));
      if (two) ++i;
    } else if (kColors.find(c) != std::string_view::npos) {
      if (spec.color) return std::nullopt;
      spec.color = colors[kColors.find(c)];
    } else if (kMarkers.find(c) != std::string_view::npos) {
      if (spec.marker != "none") return std::nullopt;
      spec.marker = std::string(1, c);
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  // A marker alone means unconnected points, so "ro" gets the style "none", while a colour alone,
  // as in "r", gets a solid line.
  if (spec.style.empty()) spec.style = spec.marker == "none" ? "-" : "none";
  return spec;
}

// Row and column data are both stored as one row, so the lines' data has one orientation whatever
// the caller passed.
Array as_row(const Array& a) { return reshape(full(a), 1, a.numel()); }

// A legend starts in the top right corner of its axes, one band of its height per entry.
constexpr double kLegendEntryHeight = 0.05;
constexpr double kLegendFontSize = 8;
constexpr double kLegendWidth = 0.25;
constexpr double kLegendMargin = 0.01;

// The legend axes of `axes` whose "Position" (in normalized units) is `axes_position`.
std::vector<Array> legend_properties(Handle axes, const Array& axes_position, std::size_t entries) {
  // For axes at [0.13 0.11 0.775 0.815] and two entries the height is 0.1, the left edge 0.13 +
  // 0.775 - 0.25 - 0.01 = 0.645 and the bottom 0.11 + 0.815 - 0.1 - 0.01 = 0.815. The UserData
  // entry stores the owning axes' handle, by which Root::legend finds the legend to replace.
  // Limits of 0 to 1 let entries be placed as fractions of the box.
  const double height = kLegendEntryHeight * static_cast<double>(entries);
  const Array position =
      Array::row({axes_position.at(1) + axes_position.at(3) - kLegendWidth - kLegendMargin,
                  axes_position.at(2) + axes_position.at(4) - height - kLegendMargin,
                  kLegendWidth,
                  height});
  return {Array("Tag"),
          Array("legend"),
          Array("UserData"),
          Array(axes),
          Array("Units"),
          Array("normalized"),
          Array("Position"),
          position,
          Array("XLim"),
          Array::row({0, 1}),
          Array("YLim"),
          Array::row({0, 1})};
}

// Entry k of `entries`, from the top, at the middle of its band: a sample of `line` in its
// colour, style and marker (a lone marker for a line drawn without style), then `text`.
void add_legend_entry(Root& root,
                      Handle legend,
                      const Object& line,
                      const std::string& text,
                      std::size_t k,
                      std::size_t entries) {
  // With two entries the first sits at 0.75 and the second at 0.25; k counts from zero.
  const double y = 1 - (static_cast<double>(k) + 0.5) / static_cast<double>(entries);
  // The lookups are used without a null check, so `line` must really be a line object, which has
  // all these properties from its defaults.
  const bool has_style = !line.find("LineStyle")->value.is_text("none");
  const Array sample_x = has_style ? Array::row({0.05, 0.25}) : Array(0.15);
  const Array sample_y = has_style ? Array::row({y, y}) : Array(y);
  // Both the sample and its text carry this one-based number, which ties the two objects of an
  // entry together.
  const Array entry_number(static_cast<double>(k + 1));
  const Array line_props[] = {Array("XData"),
                              sample_x,
                              Array("YData"),
                              sample_y,
                              Array("Color"),
                              line.find("Color")->value,
                              Array("LineStyle"),
                              line.find("LineStyle")->value,
                              Array("Marker"),
                              line.find("Marker")->value,
                              Array("MarkerSize"),
                              line.find("MarkerSize")->value,
                              Array("UserData"),
                              entry_number};
  root.new_line(legend, line_props);
  const Array text_props[] = {Array("String"),
                              Array(text),
                              Array("Position"),
                              Array::row({0.3, y, 0}),
                              Array("FontSize"),
                              Array(kLegendFontSize),
                              Array("UserData"),
                              entry_number};
  root.new_text(legend, text_props);
}

}  // namespace

// Empties the axes and returns their properties to the defaults, except position, units and the
// label handles. The labels keep their handles and only their contents are reset, so a handle
// obtained earlier from Root::label still works.
void Root::reset_axes(Object& axes) {
  // Walks a copy of the list, because removing a child changes the original.
  for (const Handle child : std::vector<Handle>(axes.children)) remove_one(child);
  Object& a = mutable_object(axes.handle);
  const Array position = a.find("Position")->value;
  const Array units = a.find("Units")->value;
  std::vector<Property> fresh = axes_defaults(position, units);
  for (Property& p : fresh) {
    if (p.name == "Title" || p.name == "XLabel" || p.name == "YLabel") {
      p.value = a.find(p.name)->value;
      for (const Handle label : handles(p.value))
        mutable_object(label).properties = text_defaults();
    }
  }
  // Must come last: the label handles above are still read from the old properties.
  a.properties = std::move(fresh);
}

// Settles the figure first and the axes second, since clearing the figure may remove the axes that
// were current; current_axes() then makes new ones. Axes set to "add" are returned untouched.
Handle Root::newplot() {
  Handle figure = current_figure();
  const std::string figure_next = get(figure, "NextPlot").text();
  if (figure_next == "new") {
    figure = new_figure();
  } else if (figure_next == "replace" || figure_next == "replacechildren") {
    for (const Handle child : std::vector<Handle>(object(figure).children)) remove_one(child);
    // "replace" clears the figure once and then falls back to "add", whereas "replacechildren"
    // stays in force for the next plot.
    if (figure_next == "replace") set(Array(figure), "NextPlot", Array("add"));
  }
  const Handle axes = current_axes();
  const std::string axes_next = get(axes, "NextPlot").text();
  if (axes_next == "replace") {
    reset_axes(mutable_object(axes));
  } else if (axes_next == "replacechildren") {
    for (const Handle child : std::vector<Handle>(object(axes).children)) remove_one(child);
  }
  return axes;
}

Array Root::plot(std::span<const Array> args, Scale scale) {
  struct Series {
    Array x, y;
    std::optional<LineSpec> spec;
  };
  std::vector<Series> series;
  std::size_t i = 0;
  // Reads series until a text that is no line style. In plot(x, y, 'r--', 'LineWidth', 2) the
  // style is taken with the first series, the loop stops at 'LineWidth', and two entries remain as
  // pairs.
  while (i < args.size() && !args[i].is_char()) {
    Series s;
    if (i + 1 < args.size() && !args[i + 1].is_char()) {
      s.x = args[i];
      s.y = args[i + 1];
      i += 2;
    } else {
      s.y = args[i];
      // A lone argument holds the y values and is plotted against 1, 2, ..., n.
      s.x = range(1, static_cast<double>(s.y.numel()));
      i += 1;
    }
    if (i < args.size() && args[i].is_char()) {
      s.spec = parse_line_spec(args[i].text());
      if (s.spec) ++i;
    }
    if (s.x.numel() != s.y.numel()) raise("Vectors must be the same lengths.");
    series.push_back(std::move(s));
  }
  const std::span<const Array> pairs = args.subspan(i);
  if (pairs.size() % 2 != 0) raise("plot: property names and values must come in pairs");
  // Lengths and pair count are checked before this point because newplot may clear the axes; a
  // call rejected for either reason leaves the earlier plot in place.
  const Handle axes = newplot();
  // Has to follow newplot, whose reset puts YScale back to "linear". A linear plot sets nothing,
  // so lines added to held logarithmic axes keep that scale.
  if (scale == Scale::kLogY) set(Array(axes), "YScale", Array("log"));
  const Array color_order = get(axes, "ColorOrder");
  std::vector<Handle> lines;
  for (const Series& s : series) {
    // Counted afresh for each series, so colours carry on across held plots: with two children
    // present the next line takes row 3, and with seven rows the eighth child takes row 1 again. A
    // series with its own colour still uses up a turn.
    const Index used = static_cast<Index>(object(axes).children.size());
    const Array auto_color = color_order.index(
        Array(static_cast<double>(used % color_order.rows() + 1)), Array::colon());
    const LineSpec spec =
        s.spec.value_or(LineSpec{.color = std::nullopt, .marker = "none", .style = "-"});
    const Array props[] = {Array("XData"),
                           as_row(s.x),
                           Array("YData"),
                           as_row(s.y),
                           Array("Color"),
                           spec.color.value_or(auto_color),
                           Array("LineStyle"),
                           Array(spec.style),
                           Array("Marker"),
                           Array(spec.marker)};
    lines.push_back(new_line(axes, props));
  }
  set(handle_column(lines), pairs);
  return handle_column(lines);
}

void Root::hold(bool on) {
  const Handle figure = current_figure();
  const Handle axes = current_axes();
  set(Array(axes), "NextPlot", Array(on ? "add" : "replace"));
  // Holding needs both settings, because a figure set to replace its children would remove the
  // held axes. Releasing changes only the axes.
  if (on) set(Array(figure), "NextPlot", Array("add"));
}

void Root::axis(Handle axes, const Array& limits) {
  if (!limits.is_numeric() || limits.numel() != 4)
    raise("axis: limits must be [xmin xmax ymin ymax]");
  std::vector<double> v = limits.values();
  // Written as a negated comparison so that NaN limits are refused as well.
  if (!(v[0] <= v[1]) || !(v[2] <= v[3])) {
    raise("axis: each upper limit must not be below its lower limit");
  }
  // A range of one value (the x range of a one-variable plot) is widened around it.
  for (const std::size_t k : {0u, 2u}) {
    // Limits of [3 3 0 10] become 2 to 4 in x and stay 0 to 10 in y.
    if (v[k] == v[k + 1]) {
      v[k] -= 1;
      v[k + 1] += 1;
    }
  }
  set(Array(axes), "XLim", Array::row({v[0], v[1]}));
  set(Array(axes), "YLim", Array::row({v[2], v[3]}));
}

Handle Root::legend(const Array& lines, const std::vector<std::string>& texts) {
  const std::vector<Handle> ls = handles(lines);
  if (ls.empty()) raise("legend: no lines to label");
  if (texts.size() != ls.size()) raise("legend: one text is needed for each line");
  // The first line decides which axes the legend belongs to; the others are not compared with it.
  const Handle axes = object(ls.front()).parent;
  const Handle figure = object(axes).parent;
  for (const Handle child : std::vector<Handle>(object(figure).children)) {
    const Object& c = object(child);
    // Matches on the stored axes handle, so legends of other axes in the same figure remain.
    if (is_legend(c) && isequal(c.find("UserData")->value, Array(axes))) remove_one(child);
  }
  // Making the legend's axes leaves the figure's current axes as they were.
  const Array saved_current = get(figure, "CurrentAxes");
  const Handle legend = new_axes(figure, legend_properties(axes, get(axes, "Position"), ls.size()));
  for (std::size_t k = 0; k < ls.size(); ++k)
    add_legend_entry(*this, legend, object(ls[k]), texts[k], k, ls.size());
  // Written straight into the property once the entries are made, undoing the change of current
  // axes that came with new_axes.
  mutable_object(figure).find("CurrentAxes")->value = saved_current;
  return legend;
}

Handle Root::label(Handle axes, std::string_view which) const {
  // The type is checked first so that a handle of another kind is reported as an invalid axes
  // handle and not as a missing property.
  if (type(axes) != Type::kAxes) raise_format("Invalid axes handle %g", axes);
  return get(axes, which).scalar();
}

}  // namespace host::graphics
