// Property defaults of each graphics object type and the enumerated property values: what a new
// root, figure, axes, line, text or user-interface control holds before its own pairs are set,
// and the values a text property may take, kept in their canonical spelling.
#include "host/graphics_defaults.hpp"

#include <algorithm>
#include <cmath>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host::graphics {
namespace {

Array text_value(std::string_view s) { return Array(s); }

// --- enumerated property values: stored in their canonical spelling ---------------------------
struct Choices {
  // Compared letter for letter with the property name, so it must be in canonical spelling.
  const char* property;
  std::initializer_list<const char*> values;
};

// The table is keyed by property name alone, so a property shared by several object types accepts
// the same values on each of them. A property without a row here is stored unchecked. All values
// must be in lower case, because the given text is lowered before it is compared.
const Choices kChoices[] = {
    {"Units", {"pixels", "normalized", "points", "inches", "centimeters", "characters", "data"}},
    {"NextPlot", {"new", "add", "replace", "replacechildren"}},
    {"Visible", {"on", "off"}},
    {"Enable", {"on", "off", "inactive"}},
    {"NumberTitle", {"on", "off"}},
    {"DoubleBuffer", {"on", "off"}},
    {"Box", {"on", "off"}},
    {"XScale", {"linear", "log"}},
    {"YScale", {"linear", "log"}},
    {"XLimMode", {"auto", "manual"}},
    {"YLimMode", {"auto", "manual"}},
    {"XTickMode", {"auto", "manual"}},
    {"YTickMode", {"auto", "manual"}},
    {"XTickLabelMode", {"auto", "manual"}},
    {"YTickLabelMode", {"auto", "manual"}},
    {"HorizontalAlignment", {"left", "center", "right"}},
    {"Style",
     {"pushbutton",
      "togglebutton",
      "radiobutton",
      "checkbox",
      "edit",
      "text",
      "slider",
      "frame",
      "listbox",
      "popupmenu"}},
};

// One colour per row, as red, green and blue from 0 to 1, filled row by row. Root::plot picks a
// row by the number of children the axes already have and starts again after the last, so the row
// count sets the length of the cycle.
Array default_color_order() {
  Dense order(7, 3);
  order << 0, 0, 1, 0, 0.5, 0, 1, 0, 0, 0, 0.75, 0.75, 0.75, 0, 0.75, 0.75, 0.75, 0, 0.25, 0.25,
      0.25;
  return Array(order);
}

std::vector<Property> common_defaults() {
  return {{"Tag", text_value("")},
          {"UserData", Array()},
          {"Visible", text_value("on")},
          {"HandleVisibility", text_value("on")}};
}

// Puts the shared properties after the type's own. No name is checked for duplicates, so a type's
// list must not repeat one of the common names.
std::vector<Property> with_common(std::vector<Property> own) {
  for (Property& p : common_defaults()) own.push_back(std::move(p));
  return own;
}

std::vector<Property> font_defaults() {
  return {{"FontAngle", text_value("normal")},
          {"FontName", text_value("Helvetica")},
          {"FontSize", Array(10.0)},
          {"FontWeight", text_value("normal")}};
}

std::vector<Property> concat(std::vector<Property> a, std::vector<Property> b) {
  for (Property& p : b) a.push_back(std::move(p));
  return a;
}

}  // namespace

Array rgb(double r, double g, double b) { return Array::row({r, g, b}); }

// Expects the property name already in canonical spelling; a prefix or another case would miss the
// table and let the value through unchanged.
Array canonical_value(const Object& object, const std::string& property, const Array& value) {
  for (const Choices& choice : kChoices) {
    if (property != choice.property) continue;
    if (!value.is_char()) {
      raise_format("The %s property '%s' takes a text, one of its named values",
                   type_name(object.type),
                   property);
    }
    const std::string given = lower(value.text());
    const char* match = nullptr;
    for (const char* candidate : choice.values) {
      const std::string_view c(candidate);
      // A complete match ends the search at once, even after a prefix match. This is what lets
      // "replace" be chosen although it also begins "replacechildren".
      if (c == given) return Array(c);
      // An empty text would be a prefix of every value, so it is excluded and ends up raising as
      // invalid.
      if (!given.empty() && c.substr(0, std::min(c.size(), given.size())) == given &&
          given.size() <= c.size()) {
        // An empty string marks ambiguity and, not being null, keeps later candidates from being
        // taken. For "Units", "pi" gives "pixels", while "p" fits both "pixels" and "points" and
        // raises below. The loop goes on because a complete match may still follow.
        if (match != nullptr) match = "";  // ambiguous
        if (match == nullptr) match = candidate;
      }
    }
    if (match == nullptr || *match == '\0') {
      raise_format("Invalid value '%s' for the %s property '%s'",
                   value.text(),
                   type_name(object.type),
                   property);
    }
    return Array(std::string_view(match));
  }
  return value;
}

std::vector<Property> root_defaults() {
  // Laid out as left, bottom, width and height; figure_defaults reads the third and fourth entries
  // to centre a figure.
  return with_common({{"ScreenSize", Array::row({1, 1, 1920, 1080})},
                      {"CurrentFigure", Array()},
                      {"Units", text_value("pixels")}});
}

std::vector<Property> figure_defaults(const Array& screen) {
  constexpr double kWidth = 560;
  constexpr double kHeight = 420;
  // On the default 1920 by 1080 screen this gives left 680 and bottom 330. Rounding down keeps
  // whole pixels when the difference is odd. On a screen smaller than the figure the result is
  // negative.
  const double left = std::floor((screen.at(3) - kWidth) / 2);
  const double bottom = std::floor((screen.at(4) - kHeight) / 2);
  // NextPlot starts as "add" here but as "replace" on axes, so by default newplot keeps the figure
  // and its children and clears only the axes being plotted into.
  return with_common({{"Name", text_value("")},
                      {"NumberTitle", text_value("on")},
                      {"Position", Array::row({left, bottom, kWidth, kHeight})},
                      {"Units", text_value("pixels")},
                      {"Color", rgb(0.8, 0.8, 0.8)},
                      {"DefaultAxesPosition", Array::row({0.13, 0.11, 0.775, 0.815})},
                      {"DefaultAxesUnits", text_value("normalized")},
                      {"NextPlot", text_value("add")},
                      {"CurrentAxes", Array()},
                      {"DoubleBuffer", text_value("off")}});
}

// Position and units come from the caller because they differ by use: reset_axes passes the values
// the axes already have, so that clearing them does not move them. The limits stored here matter
// only once their mode is manual, as get computes them in automatic mode. Title, XLabel and YLabel
// start empty and must receive text handles before Root::label can return them.
std::vector<Property> axes_defaults(const Array& position, const Array& units) {
  return with_common(concat({{"Position", position},
                             {"Units", units},
                             {"XLim", Array::row({0, 1})},
                             {"YLim", Array::row({0, 1})},
                             {"XLimMode", text_value("auto")},
                             {"YLimMode", text_value("auto")},
                             {"XTick", Array()},
                             {"YTick", Array()},
                             {"XTickMode", text_value("auto")},
                             {"YTickMode", text_value("auto")},
                             {"XTickLabel", text_value("")},
                             {"YTickLabel", text_value("")},
                             {"XTickLabelMode", text_value("auto")},
                             {"YTickLabelMode", text_value("auto")},
                             {"XScale", text_value("linear")},
                             {"YScale", text_value("linear")},
                             {"NextPlot", text_value("replace")},
                             {"Box", text_value("on")},
                             {"Color", rgb(1, 1, 1)},
                             {"ColorOrder", default_color_order()},
                             {"Title", Array()},
                             {"XLabel", Array()},
                             {"YLabel", Array()}},
                            font_defaults()));
}

std::vector<Property> line_defaults() {
  // The marker "none" and the line style "-" agree with what plot uses for a series without a
  // style text, so a line made directly looks like a plotted one.
  return with_common({{"XData", Array()},
                      {"YData", Array()},
                      {"Color", rgb(0, 0, 1)},
                      {"LineStyle", text_value("-")},
                      {"LineWidth", Array(0.5)},
                      {"Marker", text_value("none")},
                      {"MarkerSize", Array(6.0)}});
}

std::vector<Property> text_defaults() {
  // Legend entries rely on the "data" units: they give only a Position, which is then read within
  // the legend's limits of 0 to 1. reset_axes also uses this list to blank the labels of axes, so
  // a change here reaches them too.
  return with_common(concat({{"String", text_value("")},
                             {"Position", Array::row({0, 0, 0})},
                             {"Units", text_value("data")},
                             {"Rotation", Array(0.0)},
                             {"Color", rgb(0, 0, 0)},
                             {"HorizontalAlignment", text_value("left")}},
                            font_defaults()));
}

std::vector<Property> uicontrol_defaults() {
  // The full font set is left out and only FontSize is present. Since set raises for a property an
  // object does not have, a further property for controls has to be added here first.
  return with_common({{"Style", text_value("pushbutton")},
                      {"String", text_value("")},
                      {"Value", Array(0.0)},
                      {"Min", Array(0.0)},
                      {"Max", Array(1.0)},
                      {"Position", Array::row({20, 20, 60, 20})},
                      {"Units", text_value("pixels")},
                      {"Callback", text_value("")},
                      {"BackgroundColor", rgb(0.8, 0.8, 0.8)},
                      {"ForegroundColor", rgb(0, 0, 0)},
                      {"HorizontalAlignment", text_value("center")},
                      {"Enable", text_value("on")},
                      {"FontSize", Array(8.0)}});
}

}  // namespace host::graphics
