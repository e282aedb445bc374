// The headless graphics object model: objects, their properties, current figure and axes,
// plotting, legends, removal and the queue of button presses.
#include "host/graphics.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host {

// The object model is created on the first request and kept in the session, so later calls return
// the same root with its figures and handles. Callers can take the reference without checking
// whether graphics have been used before.
graphics::Root& Session::graphics() {
  if (!graphics_) graphics_ = std::make_shared<graphics::Root>();
  return *graphics_;
}

}  // namespace host

namespace host::graphics {
namespace {

// Non-integer handles: a counter plus a fraction that is exact in binary.
constexpr double kHandleFraction = 1.0 / 8192.0;
constexpr double kPixelsPerInch = 96;
constexpr double kPointsPerInch = 72;
constexpr double kCentimetresPerInch = 2.54;
constexpr double kPixelsPerCharacterWidth = 5;
constexpr double kPixelsPerCharacterHeight = 13;

const Array kNone;

bool same_name(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Compares without regard to case. An empty prefix matches every name, so a caller for whom that
// would be wrong must exclude it first, as Object::find does.
bool has_prefix(std::string_view name, std::string_view prefix) {
  return prefix.size() <= name.size() && same_name(name.substr(0, prefix.size()), prefix);
}

Array text_value(std::string_view s) { return Array(s); }
Array rgb(double r, double g, double b) { return Array::row({r, g, b}); }

// --- enumerated property values: stored in their canonical spelling ---------------------------
struct Choices {
  const char* property;
  std::initializer_list<const char*> values;
};

// The table is searched by property name alone, so one list of values serves all object types that
// have the property. A property with no entry here accepts a value of any kind. Names must be
// spelled exactly as in the defaults below, since the lookup is case-sensitive.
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

// Returns the value to store: for a listed property the full spelling of the named value,
// otherwise the value untouched. Case is ignored and a unique abbreviation is enough, so "IN" for
// Enable gives "inactive". Later code can therefore compare stored values with plain equality.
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
      // A complete match wins at once, even if the text also begins a longer value: "replace" is
      // accepted for NextPlot although "replacechildren" starts the same way.
      if (c == given) return Array(c);
      if (!given.empty() && c.substr(0, std::min(c.size(), given.size())) == given &&
          given.size() <= c.size()) {
        // The empty string marks a second match and, not being null, stops further candidates from
        // being taken. For Enable, "o" fits both "on" and "off", ends up with this mark and is
        // rejected below like an unknown value.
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

// --- defaults of each object type --------------------------------------------------------------
Array default_color_order() {
  // One colour per row as red, green and blue, filled row by row: the first row is 0, 0, 1. The
  // plot method walks down these rows and starts again at the top after the seventh.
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

// The object's own properties come first and the common ones after them. A name must not occur in
// both lists, because Object::find stops at the first full match and the second entry could never
// be reached.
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

std::vector<Property> root_defaults() {
  return with_common({{"ScreenSize", Array::row({1, 1, 1920, 1080})},
                      {"CurrentFigure", Array()},
                      {"Units", text_value("pixels")}});
}

std::vector<Property> figure_defaults(const Array& screen) {
  constexpr double kWidth = 560;
  constexpr double kHeight = 420;
  // Elements 3 and 4 of the screen rectangle are its width and height. The figure is centred on
  // whole pixels: a 1920 by 1080 screen gives left (1920 - 560) / 2 = 680 and bottom (1080 - 420)
  // / 2 = 330.
  const double left = std::floor((screen.at(3) - kWidth) / 2);
  const double bottom = std::floor((screen.at(4) - kHeight) / 2);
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

// Position and units are arguments because their source differs: new axes take them from the
// figure's default properties, while reset axes keep the ones they have. Title, XLabel and YLabel
// start empty and must be given the handles of text objects before the axes are used.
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
  return with_common({{"XData", Array()},
                      {"YData", Array()},
                      {"Color", rgb(0, 0, 1)},
                      {"LineStyle", text_value("-")},
                      {"LineWidth", Array(0.5)},
                      {"Marker", text_value("none")},
                      {"MarkerSize", Array(6.0)}});
}

std::vector<Property> text_defaults() {
  return with_common(concat({{"String", text_value("")},
                             {"Position", Array::row({0, 0, 0})},
                             {"Units", text_value("data")},
                             {"Rotation", Array(0.0)},
                             {"Color", rgb(0, 0, 0)},
                             {"HorizontalAlignment", text_value("left")}},
                            font_defaults()));
}

std::vector<Property> uicontrol_defaults() {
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

// Pixels per unit along a dimension (0 horizontal, 1 vertical) of a container `size` pixels
// long in that dimension.
double pixels_per_unit(const std::string& units, double size, int dimension) {
  // A normalized unit is the whole container, so this is the one unit whose factor depends on
  // `size`: 0.5 in a container of 560 pixels is 280 pixels.
  if (units == "normalized") return size;
  if (units == "points") return kPixelsPerInch / kPointsPerInch;
  if (units == "inches") return kPixelsPerInch;
  if (units == "centimeters") return kPixelsPerInch / kCentimetresPerInch;
  if (units == "characters") {
    return dimension == 0 ? kPixelsPerCharacterWidth : kPixelsPerCharacterHeight;
  }
  // Any other unit text also ends here with a factor of one, including "data", which has no fixed
  // size in pixels.
  return 1;  // pixels
}

// A legend is ordinary axes recognised by its tag alone. Changing that tag makes the axes count as
// a plot again in the choice of current axes, in data_children and in the search for an old
// legend.
bool is_legend(const Object& object) {
  const Property* tag = object.find("Tag");
  return object.type == Type::kAxes && tag != nullptr && tag->value.is_text("legend");
}

// --- line style texts: colour, marker and line style ---------------------------------------
struct LineSpec {
  // Left unset when the text names no colour, which tells the plot method to take the next one
  // from the colour order.
  std::optional<Array> color;
  std::string marker = "none";
  std::string style;  // empty: not given
};

// Reads colour, marker and line style in any order, each at most once. An unknown character or a
// repeated part yields no result instead of an error, because the plot method uses that answer to
// tell a style text from a property name. "r--o" gives red, style "--" and marker "o"; "LineWidth"
// fails at its first letter.
std::optional<LineSpec> parse_line_spec(std::string_view s) {
  static constexpr std::string_view kColors = "rgbcmykw";
  static constexpr std::string_view kMarkers = ".ox+*sdv^<>ph";
  // The order must follow the letters of kColors, since the position of a letter there is the
  // index here.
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
      // Only a dash can begin a two-character style. The dot in "-." therefore belongs to the
      // style, whereas ".-" is read as a point marker followed by a solid line.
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
  // An empty text is not a style, so the caller leaves it in place among the arguments.
  if (!any) return std::nullopt;
  // A marker without a style means unconnected points, and neither of them means a solid line. So
  // "ro" draws only markers, while "r" draws a solid red line.
  if (spec.style.empty()) spec.style = spec.marker == "none" ? "-" : "none";
  return spec;
}

Array as_row(const Array& a) { return reshape(full(a), 1, a.numel()); }

}  // namespace

std::string_view type_name(Type type) {
  switch (type) {
    case Type::kRoot:
      return "root";
    case Type::kFigure:
      return "figure";
    case Type::kAxes:
      return "axes";
    case Type::kUicontrol:
      return "uicontrol";
    case Type::kLine:
      return "line";
    case Type::kText:
      return "text";
  }
  return "root";
}

const Property* Object::find(std::string_view name) const {
  // The cast only shares the search with the other overload, which changes nothing itself; the
  // result is handed back as const.
  return const_cast<Object*>(this)->find(name);
}

// Finds a property by full name or by an abbreviation that fits exactly one name, ignoring case. A
// full match wins wherever it stands in the list, so "Color" works on axes although "ColorOrder"
// begins with it, while "Col" fits both and gives null. The pointer refers into the property list
// and is lost when that list is replaced.
Property* Object::find(std::string_view name) {
  Property* prefix_match = nullptr;
  int prefix_matches = 0;
  for (Property& p : properties) {
    if (same_name(p.name, name)) return &p;
    if (!name.empty() && has_prefix(p.name, name)) {
      prefix_match = &p;
      ++prefix_matches;
    }
  }
  return prefix_matches == 1 ? prefix_match : nullptr;
}

// An absent or empty value means no handles, so callers loop over nothing instead of failing.
// Whether the numbers belong to existing objects is not checked here.
std::vector<Handle> handles(const Array& value) {
  if (value.is_absent() || value.is_empty()) return {};
  if (!value.is_numeric())
    raise("Expected graphics handles (numbers), got a " + value.class_name());
  return value.values();
}

Array handle_column(std::span<const Handle> hs) {
  // An empty result still has the shape of a column, with no rows and one column.
  if (hs.empty()) return Array::zeros(0, 1);
  return Array::column(hs);
}

Root::Root() {
  Object root;
  root.handle = kRootHandle;
  root.type = Type::kRoot;
  root.properties = root_defaults();
  objects_.emplace(kRootHandle, std::move(root));
}

bool Root::is_handle(Handle h) const { return objects_.contains(h); }

// The central lookup: an unknown handle raises an error here, so methods that go through it need
// no check of their own unless they want a more specific message.
const Object& Root::object(Handle h) const {
  const auto it = objects_.find(h);
  if (it == objects_.end()) raise_format("Invalid graphics handle %g", h);
  return it->second;
}

Object& Root::mutable_object(Handle h) { return const_cast<Object&>(object(h)); }

Type Root::type(Handle h) const { return object(h).type; }

std::vector<Handle> Root::figures() const {
  // Children are kept front first, and a figure moves to the front when made current. Reversed,
  // the list begins with the figure at the back and ends with the one at the front. It is a copy,
  // so the caller may delete figures while going through it.
  std::vector<Handle> result = object(kRootHandle).children;
  std::reverse(result.begin(), result.end());
  return result;
}

// The fraction keeps these handles apart from figures, whose handles are whole numbers. The
// counter only grows, so the handle of a deleted object is not given out again. A counter at 4
// gives 5 + 1/8192 = 5.0001220703125.
Handle Root::next_other_handle() {
  next_other_ += 1;
  return next_other_ + kHandleFraction;
}

// Stores a new object and puts it at the front of its parent's children, so the newest comes
// first. A figure gets the smallest free whole number from 1: with figures 1 and 3 open the next
// is 2, and numbers of closed figures are used again. Callers check the parent's type beforehand.
Handle Root::add_object(Type type, Handle parent, std::vector<Property> defaults) {
  Handle h = 1;
  if (type == Type::kFigure) {
    while (is_handle(h)) h += 1;
  } else {
    h = next_other_handle();
  }
  Object object;
  object.handle = h;
  object.type = type;
  object.parent = parent;
  object.properties = std::move(defaults);
  objects_.emplace(h, std::move(object));
  auto& siblings = mutable_object(parent).children;
  siblings.insert(siblings.begin(), h);
  return h;
}

Handle Root::new_figure(std::span<const Array> pairs) {
  const Handle h =
      add_object(Type::kFigure, kRootHandle, figure_defaults(get(kRootHandle, "ScreenSize")));
  // The figure becomes current before the caller's property pairs are applied. The property is
  // written directly, as the handle is known to be a figure.
  mutable_object(kRootHandle).find("CurrentFigure")->value = Array(h);
  set(Array(h), pairs);
  return h;
}

Handle Root::new_axes(Handle figure, std::span<const Array> pairs) {
  if (type(figure) != Type::kFigure)
    raise_format("The parent of axes must be a figure, not %g", figure);
  const Handle h = add_object(
      Type::kAxes,
      figure,
      axes_defaults(get(figure, "DefaultAxesPosition"), get(figure, "DefaultAxesUnits")));
  // The three labels are text objects that point to the axes as their parent but are left out of
  // its children. They are reached only through these properties, so clearing the children spares
  // them, searches do not visit them and they do not shift the plot colours. Whoever deletes the
  // axes must delete them separately.
  for (const char* which : {"Title", "XLabel", "YLabel"}) {
    const Handle label = next_other_handle();
    Object text;
    text.handle = label;
    text.type = Type::kText;
    text.parent = h;
    text.properties = text_defaults();
    objects_.emplace(label, std::move(text));
    mutable_object(h).find(which)->value = Array(label);
  }
  // New axes become current at once. A caller that wants the previous axes to stay current, as
  // legend does, has to save and restore this property.
  mutable_object(figure).find("CurrentAxes")->value = Array(h);
  set(Array(h), pairs);
  return h;
}

Handle Root::new_uicontrol(Handle figure, std::span<const Array> pairs) {
  if (type(figure) != Type::kFigure) {
    raise_format("The parent of a uicontrol must be a figure, not %g", figure);
  }
  const Handle h = add_object(Type::kUicontrol, figure, uicontrol_defaults());
  set(Array(h), pairs);
  return h;
}

Handle Root::new_line(Handle axes, std::span<const Array> pairs) {
  if (type(axes) != Type::kAxes) raise_format("The parent of a line must be axes, not %g", axes);
  const Handle h = add_object(Type::kLine, axes, line_defaults());
  set(Array(h), pairs);
  return h;
}

Handle Root::new_text(Handle axes, std::span<const Array> pairs) {
  if (type(axes) != Type::kAxes) raise_format("The parent of a text must be axes, not %g", axes);
  const Handle h = add_object(Type::kText, axes, text_defaults());
  set(Array(h), pairs);
  return h;
}

// --- properties ------------------------------------------------------------------------------

void Root::set(const Array& hs, std::string_view name, const Array& value) {
  // Passes the single pair to the general form, so both follow the same checks.
  const Array pair[] = {Array(name), value};
  set(hs, pair);
}

void Root::set(const Array& hs, std::span<const Array> pairs) {
  // The count is checked before any object is touched, and even when there are no handles.
  if (pairs.size() % 2 != 0) raise("Property names and values must come in pairs");
  for (const Handle h : handles(hs)) {
    Object& object = mutable_object(h);
    // Pairs take effect in the order given, and that order can matter. Units followed by Position
    // stores the position as written in the new units; Position followed by Units converts the
    // position just stored.
    for (std::size_t k = 0; k < pairs.size(); k += 2) apply(object, pairs[k], pairs[k + 1]);
  }
}

// Every change that comes through set passes here: the name is resolved, the value checked,
// dependent properties adjusted and the value stored. Code that writes to a property's value
// directly skips all of this and must keep the rules itself.
void Root::apply(Object& object, const Array& name_value, const Array& value) {
  if (!name_value.is_char()) raise("Property names must be texts");
  const std::string name = name_value.text();
  // These three are not in the property list; get answers them from the object's own fields. They
  // are tested first so that the caller hears that they are read-only and not that they do not
  // exist.
  for (const char* read_only : {"Type", "Parent", "Children"}) {
    if (same_name(name, read_only)) {
      raise_format("The %s property '%s' is read-only", type_name(object.type), read_only);
    }
  }
  Property* property = object.find(name);
  if (property == nullptr) {
    raise_format("There is no '%s' property of a %s object", name, type_name(object.type));
  }
  // The comparisons below need the full name as stored, since the caller may have written "units"
  // or an abbreviation.
  const std::string canonical = property->name;
  const Array v = canonical_value(object, canonical, value);
  // The conversion reads the old units from the property, so it must run before the new value is
  // stored below. Afterwards the position could no longer be interpreted.
  if (canonical == "Units") {
    convert_units(object, v.text());
  } else if (canonical == "CurrentAxes") {
    // An empty value passes through the loop without a check and clears the property.
    for (const Handle a : handles(v)) {
      // The existence test comes first because the lookups after it raise a general error for an
      // unknown handle.
      if (!is_handle(a) || type(a) != Type::kAxes || object.type != Type::kFigure ||
          this->object(a).parent != object.handle) {
        raise("CurrentAxes must be axes of this figure");
      }
    }
  } else if (canonical == "CurrentFigure") {
    for (const Handle f : handles(v)) {
      if (!is_handle(f) || type(f) != Type::kFigure) raise("CurrentFigure must be a figure");
    }
  }
  property->value = v;
  // Giving limits, ticks or tick labels explicitly switches their mode to manual. Without this,
  // get would go on returning the computed value and the stored one would stay hidden. Setting the
  // mode back to "auto" brings the computed value back.
  for (const char* limited : {"XLim", "YLim", "XTick", "YTick", "XTickLabel", "YTickLabel"}) {
    if (canonical == limited) object.find(canonical + "Mode")->value = Array("manual");
  }
}

// Width for dimension 0 and height for dimension 1, hence elements 3 and 4. The container's
// position is taken as pixels without conversion, which holds for figures because convert_units
// refuses other units for them.
double Root::pixel_size(Handle container, int dimension) const {
  const Object& c = object(container);
  if (c.type == Type::kRoot) return get(kRootHandle, "ScreenSize").at(3 + dimension);
  return get(container, "Position").at(3 + dimension);
}

std::array<double, 4> Root::pixel_rectangle(Handle h) const {
  const Object& o = object(h);
  const Array position = get(h, "Position");
  const std::string units = get(h, "Units").text();
  std::array<double, 4> p{};
  for (int k = 0; k < 4; ++k) {
    // Left and width (k = 0 and 2) are horizontal, bottom and height (k = 1 and 3) vertical.
    // Default axes in a 560 by 420 figure get 0.13 * 560 = 72.8 for left and 0.815 * 420 = 342.3
    // for height.
    const int dimension = k % 2;
    p[k] = position.at(k + 1) * pixels_per_unit(units, pixel_size(o.parent, dimension), dimension);
  }
  return p;
}

void Root::convert_units(Object& object, const std::string& units) {
  Property* units_property = object.find("Units");
  Property* position = object.find("Position");
  // For these objects the unit is only recorded. A text's position is a point of three coordinates
  // and not a rectangle, and the root has no position at all.
  if (position == nullptr || object.type == Type::kText || object.type == Type::kRoot) {
    units_property->value = Array(units);
    return;
  }
  if (object.type == Type::kFigure && units != "pixels") {
    raise("Figures are kept in pixels; other figure units are not supported");
  }
  const std::string from = units_property->value.text();
  // With equal units, or a position that is not a rectangle of four numbers, nothing is converted;
  // the caller still stores the unit name.
  if (from == units || position->value.numel() != 4) return;
  std::vector<double> p = position->value.values();
  for (int k = 0; k < 4; ++k) {
    const int dimension = k % 2;
    const double size = pixel_size(object.parent, dimension);
    // Goes through pixels, so the object keeps its place and size on the screen. A control 60
    // pixels wide becomes 60 / (96 / 72) = 45 points, or 60 / 560 = 0.107 normalized in a figure
    // 560 pixels wide.
    p[k] = p[k] * pixels_per_unit(from, size, dimension) / pixels_per_unit(units, size, dimension);
  }
  position->value = Array::row({p[0], p[1], p[2], p[3]});
}

// Works out the axes properties that follow from the data, and returns an absent value when the
// stored one applies. Nothing is kept between calls, so adding or removing a line shows in the
// next get without any notification. `canonical` must be the full property name.
Array Root::computed(const Object& object, std::string_view canonical) const {
  if (object.type != Type::kAxes) return Array::absent();
  for (const char* dim : {"X", "Y"}) {
    const std::string d(dim);
    const bool log_scale = object.find(d + "Scale")->value.is_text("log");
    const auto limits = [&] {
      // Manual limits are used as stored. Ticks are built on this same result, so automatic ticks
      // follow limits set by hand.
      if (object.find(d + "LimMode")->value.is_text("manual")) {
        const Array lim = object.find(d + "Lim")->value;
        return AxisRange{lim.at(1), lim.at(2)};
      }
      return auto_limits(axes_data(*this, object.handle, d + "Data"), log_scale);
    };
    const auto ticks = [&] {
      if (object.find(d + "TickMode")->value.is_text("manual"))
        return object.find(d + "Tick")->value;
      const std::vector<double> t = auto_ticks(limits(), log_scale);
      // The ticks are returned as a row, and as an empty row when the limits leave no room for
      // any.
      return t.empty() ? Array::zeros(1, 0) : reshape(Array::column(t), 1, t.size());
    };
    if (canonical == d + "Lim") {
      const AxisRange r = limits();
      return Array::row({r.low, r.high});
    }
    if (canonical == d + "Tick") return ticks();
    // Labels are made from the ticks in force, including ticks set by hand. Manual labels match
    // nothing here and so come from the stored property.
    if (canonical == d + "TickLabel" && object.find(d + "TickLabelMode")->value.is_text("auto")) {
      std::vector<Array> rows;
      for (const double t : ticks().values()) rows.emplace_back(num2str(t));
      return char_rows(rows);
    }
  }
  return Array::absent();
}

Array Root::get(Handle h, std::string_view name) const {
  const Object& o = object(h);
  // These answers come from the object's fields and must precede the search in the property list,
  // which does not contain them.
  if (same_name(name, "Type")) return Array(type_name(o.type));
  if (same_name(name, "Parent")) return o.type == Type::kRoot ? Array() : Array(o.parent);
  if (same_name(name, "Children")) return handle_column(o.children);
  const Property* property = o.find(name);
  if (property == nullptr) {
    raise_format("There is no '%s' property of a %s object", std::string(name), type_name(o.type));
  }
  // A computed value takes precedence over the stored one. Code that reads a property through
  // Object::find sees what was stored, while this method gives what is in effect; for automatic
  // limits the two differ.
  const Array value = computed(o, property->name);
  return value.is_absent() ? property->value : value;
}

// Visits an object before its children and descends even when the object itself does not match.
// With no pairs every visited object is found.
void Root::collect(Handle h, std::span<const Array> pairs, std::vector<Handle>& found) const {
  const Object& o = object(h);
  bool match = true;
  for (std::size_t k = 0; k + 1 < pairs.size() && match; k += 2) {
    const std::string name = pairs[k].text();
    // Object types have different properties, so a missing one means no match. The test also
    // protects the call of get, which would raise an error for an unknown name and end the whole
    // search.
    const bool known = same_name(name, "Type") || same_name(name, "Parent") ||
                       same_name(name, "Children") || o.find(name) != nullptr;
    match = known && isequal(get(h, name), pairs[k + 1]);
  }
  if (match) found.push_back(h);
  for (const Handle child : o.children) collect(child, pairs, found);
}

Array Root::find(const Array& starts, std::span<const Array> pairs) const {
  if (pairs.size() % 2 != 0) raise("findobj: property names and values must come in pairs");
  // The names are checked before the walk starts because collect reads each one as text without
  // looking at its type.
  for (std::size_t k = 0; k < pairs.size(); k += 2) {
    if (!pairs[k].is_char()) raise("findobj: property names must be texts");
  }
  std::vector<Handle> found;
  for (const Handle h : handles(starts)) {
    if (!is_handle(h)) raise_format("findobj: invalid handle %g", h);
    collect(h, pairs, found);
  }
  return handle_column(found);
}

Array Root::find_all(std::span<const Array> pairs) const { return find(Array(kRootHandle), pairs); }

// --- current objects -------------------------------------------------------------------------

bool Root::has_current_figure() const {
  return !object(kRootHandle).find("CurrentFigure")->value.is_empty();
}

Handle Root::current_figure() {
  // Asking for the current figure creates one when there is none, and current_axes does the same
  // for axes. Code that only wants to know whether a figure exists must use has_current_figure.
  if (!has_current_figure()) return new_figure();
  return get(kRootHandle, "CurrentFigure").scalar();
}

Handle Root::current_axes() {
  const Handle figure = current_figure();
  const Array axes = get(figure, "CurrentAxes");
  if (axes.is_empty()) return new_axes(figure);
  return axes.scalar();
}

void Root::make_current_figure(Handle figure) {
  if (!is_handle(figure)) {
    // An unused number creates a figure with exactly that number, so it must be whole and at least
    // 1. The creation is spelled out here because add_object would choose the smallest free number
    // instead.
    if (figure < 1 || figure != std::floor(figure))
      raise_format("Invalid figure handle %g", figure);
    Object f;
    f.handle = figure;
    f.type = Type::kFigure;
    f.parent = kRootHandle;
    f.properties = figure_defaults(get(kRootHandle, "ScreenSize"));
    objects_.emplace(figure, std::move(f));
    auto& siblings = mutable_object(kRootHandle).children;
    siblings.insert(siblings.begin(), figure);
  }
  // Catches handles that exist but belong to another type of object, such as axes or a line.
  if (type(figure) != Type::kFigure) raise_format("Invalid figure handle %g", figure);
  // The current figure moves to the front of the root's children, as a raised window does.
  auto& siblings = mutable_object(kRootHandle).children;
  std::erase(siblings, figure);
  siblings.insert(siblings.begin(), figure);
  mutable_object(kRootHandle).find("CurrentFigure")->value = Array(figure);
}

void Root::make_current_axes(Handle axes) {
  if (!is_handle(axes) || type(axes) != Type::kAxes) raise_format("Invalid axes handle %g", axes);
  const Handle figure = object(axes).parent;
  // Making axes current also brings their figure to the front, so that current_axes, which starts
  // from the current figure, returns these axes.
  make_current_figure(figure);
  mutable_object(figure).find("CurrentAxes")->value = Array(axes);
}

// --- plotting --------------------------------------------------------------------------------

void Root::reset_axes(Object& axes) {
  // The loop runs over a copy because remove_one takes each child out of the original list.
  for (const Handle child : std::vector<Handle>(axes.children)) remove_one(child);
  Object& a = mutable_object(axes.handle);
  // Position and units survive a reset, so axes placed by hand stay where they are. All other
  // properties, including Tag, UserData and the scales, return to their defaults.
  const Array position = a.find("Position")->value;
  const Array units = a.find("Units")->value;
  std::vector<Property> fresh = axes_defaults(position, units);
  for (Property& p : fresh) {
    if (p.name == "Title" || p.name == "XLabel" || p.name == "YLabel") {
      // The label objects keep their handles, so a handle to the title stays valid after a new
      // plot; only their properties are reset. The handles must be carried over before the old
      // property list is replaced below.
      p.value = a.find(p.name)->value;
      for (const Handle label : handles(p.value))
        mutable_object(label).properties = text_defaults();
    }
  }
  a.properties = std::move(fresh);
}

Handle Root::newplot() {
  Handle figure = current_figure();
  const std::string figure_next = get(figure, "NextPlot").text();
  if (figure_next == "new") {
    // The new figure is now current and has no axes, so current_axes below creates them in it.
    figure = new_figure();
  } else if (figure_next == "replace" || figure_next == "replacechildren") {
    // Controls and legends go as well. Deleting the last axes clears CurrentAxes, which makes
    // current_axes below create fresh ones.
    for (const Handle child : std::vector<Handle>(object(figure).children)) remove_one(child);
    // Clearing the figure is done once: the property falls back to "add", so the next plot does
    // not clear it again. With "replacechildren" it is cleared every time.
    if (figure_next == "replace") set(Array(figure), "NextPlot", Array("add"));
  }
  const Handle axes = current_axes();
  const std::string axes_next = get(axes, "NextPlot").text();
  // "replace" empties the axes and resets their properties, "replacechildren" empties them but
  // keeps limits, scales and labels, and "add" leaves everything, which is how hold keeps earlier
  // lines.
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
  // Each round takes one series, either x and y or y alone, with an optional style text. The first
  // text that is not a style ends the loop and begins the property pairs. So x, y, "r--", x, z,
  // "LineWidth", 2 gives two series and one pair.
  while (i < args.size() && !args[i].is_char()) {
    Series s;
    // Two numeric arguments in a row are read as x and y, so two sets of y values need their x
    // values written out.
    if (i + 1 < args.size() && !args[i + 1].is_char()) {
      s.x = args[i];
      s.y = args[i + 1];
      i += 2;
    } else {
      s.y = args[i];
      // Without x the values are plotted against their position, 1 to n.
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
  // The lengths and the number of pairs are checked before this call because it may delete the
  // existing lines; a call rejected by those checks leaves the old plot intact.
  const Handle axes = newplot();
  // Must follow newplot, which may have reset the scale to linear.
  if (scale == Scale::kLogY) set(Array(axes), "YScale", Array("log"));
  const Array color_order = get(axes, "ColorOrder");
  std::vector<Handle> lines;
  for (const Series& s : series) {
    // The number of children decides the colour and is counted anew for each series, as every line
    // adds one. With seven colours, the first line in empty axes gets row 1, and a line added to
    // eight children gets row 8 % 7 + 1 = 2. A line with a colour of its own also uses up its
    // turn.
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
  // Turning hold on or off creates a figure and axes when there are none yet.
  const Handle axes = current_axes();
  set(Array(axes), "NextPlot", Array(on ? "add" : "replace"));
  // The figure must be set to "add" too, or newplot would delete the held axes along with the
  // other children. Turning hold off leaves the figure's setting alone.
  if (on) set(Array(figure), "NextPlot", Array("add"));
}

void Root::axis(Handle axes, const Array& limits) {
  if (!limits.is_numeric() || limits.numel() != 4)
    raise("axis: limits must be [xmin xmax ymin ymax]");
  std::vector<double> v = limits.values();
  // Written as negated comparisons so that NaN, for which every comparison is false, is rejected
  // too.
  if (!(v[0] <= v[1]) || !(v[2] <= v[3])) {
    raise("axis: each upper limit must not be below its lower limit");
  }
  // A range of one value (the x range of a one-variable plot) is widened around it.
  for (const std::size_t k : {0u, 2u}) {
    // Equal limits would leave the axes without extent, and auto_ticks returns nothing for them.
    // Limits of 3 and 3 become 2 and 4.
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
  // The legend belongs to the axes of the first line in the list.
  const Handle axes = object(ls.front()).parent;
  const Handle figure = object(axes).parent;
  for (const Handle child : std::vector<Handle>(object(figure).children)) {
    const Object& c = object(child);
    // UserData holds the handle of the axes a legend describes. An earlier legend of the same axes
    // is replaced, and those of other axes in the figure stay.
    if (is_legend(c) && isequal(c.find("UserData")->value, Array(axes))) remove_one(child);
  }
  // Read after the old legend is gone, so it cannot name axes that were just deleted, and before
  // new_axes makes the legend current.
  const Array saved_current = get(figure, "CurrentAxes");
  // The legend starts in the top right corner of its axes.
  constexpr double kEntryHeight = 0.05;
  constexpr double kLegendFontSize = 8;
  constexpr double kWidth = 0.25;
  const Array unit_position = get(axes, "Position");
  const double height = kEntryHeight * static_cast<double>(ls.size());
  // With default axes and two lines the height is 0.1, the left edge 0.13 + 0.775 - 0.25 - 0.01 =
  // 0.645 and the bottom 0.11 + 0.815 - 0.1 - 0.01 = 0.815.
  const Array position = Array::row({unit_position.at(1) + unit_position.at(3) - kWidth - 0.01,
                                     unit_position.at(2) + unit_position.at(4) - height - 0.01,
                                     kWidth,
                                     height});
  // Units come before Position, or the position would be rescaled when the units change. Setting
  // the limits also makes them manual, so the sample lines added below cannot alter the 0 to 1
  // range in which the entries are placed.
  const Array props[] = {Array("Tag"),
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
  const Handle legend = new_axes(figure, props);
  const double n = static_cast<double>(ls.size());
  for (std::size_t k = 0; k < ls.size(); ++k) {
    // Entries run from the top: entry k sits at the middle of its band.
    const double y = 1 - (static_cast<double>(k) + 0.5) / n;
    const Object& line = object(ls[k]);
    const bool has_style = !line.find("LineStyle")->value.is_text("none");
    // A line with a style is shown as a short stroke, one with markers only as a single point in
    // the middle of it. For two lines the entries lie at y = 0.75 and y = 0.25.
    const Array sample_x = has_style ? Array::row({0.05, 0.25}) : Array(0.15);
    const Array sample_y = has_style ? Array::row({y, y}) : Array(y);
    // The appearance is copied as it is now; later changes to the plotted line do not reach the
    // legend. The entry number in UserData, counted from 1, is shared by the sample and its text
    // and ties them together.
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
                                Array(static_cast<double>(k + 1))};
    new_line(legend, line_props);
    const Array text_props[] = {Array("String"),
                                Array(texts[k]),
                                Array("Position"),
                                Array::row({0.3, y, 0}),
                                Array("FontSize"),
                                Array(kLegendFontSize),
                                Array("UserData"),
                                Array(static_cast<double>(k + 1))};
    new_text(legend, text_props);
  }
  // Gives the current axes back, so that further plotting goes to the data and not into the
  // legend.
  mutable_object(figure).find("CurrentAxes")->value = saved_current;
  return legend;
}

Handle Root::label(Handle axes, std::string_view which) const {
  if (type(axes) != Type::kAxes) raise_format("Invalid axes handle %g", axes);
  return get(axes, which).scalar();
}

// --- removal ---------------------------------------------------------------------------------

void Root::remove_one(Handle h) {
  // A handle that is already gone is ignored. This is needed when a list names both a figure and
  // something in it, since deleting the figure has already removed the other.
  if (!is_handle(h)) return;
  if (h == kRootHandle) raise("The root object cannot be deleted");
  Object& o = mutable_object(h);
  for (const Handle child : std::vector<Handle>(o.children)) remove_one(child);
  if (o.type == Type::kAxes) {
    // The labels are not among the children, so the loop above misses them and they would
    // otherwise stay behind with no axes.
    for (const char* which : {"Title", "XLabel", "YLabel"}) {
      for (const Handle label : handles(o.find(which)->value)) objects_.erase(label);
    }
  }
  // Parent and type are copied first because the reference to the object dies with the erase.
  const Handle parent = o.parent;
  const Type type = o.type;
  objects_.erase(h);
  Object& p = mutable_object(parent);
  std::erase(p.children, h);
  if (type == Type::kFigure && isequal(p.find("CurrentFigure")->value, Array(h))) {
    // The figure now at the front of the list becomes current, or none when the last one was
    // deleted.
    p.find("CurrentFigure")->value = p.children.empty() ? Array() : Array(p.children.front());
  }
  if (type == Type::kAxes && isequal(p.find("CurrentAxes")->value, Array(h))) {
    Array next;
    // Picks the frontmost remaining axes that are not a legend. If there are none, CurrentAxes
    // becomes empty and the next plot creates new axes.
    for (const Handle child : p.children) {
      const Object& c = object(child);
      if (c.type == Type::kAxes && !is_legend(c)) {
        next = Array(child);
        break;
      }
    }
    p.find("CurrentAxes")->value = next;
  }
}

void Root::remove(const Array& hs) {
  // All handles are checked before the first deletion, so one wrong handle leaves every object in
  // place. The second loop does not check again, as objects may disappear along with their
  // parents.
  for (const Handle h : handles(hs)) {
    if (!is_handle(h)) raise_format("delete: invalid handle %g", h);
  }
  for (const Handle h : handles(hs)) remove_one(h);
}

void Root::close(const Array& figures) {
  for (const Handle h : handles(figures)) {
    if (!is_handle(h) || type(h) != Type::kFigure) raise_format("close: %g is not a figure", h);
  }
  for (const Handle h : handles(figures)) remove_one(h);
}

void Root::close_all() {
  // The list is a copy and therefore unaffected by the deletions.
  for (const Handle h : figures()) remove_one(h);
}

Array Root::data_children(Handle figure) const {
  std::vector<Handle> result;
  for (const Handle child : object(figure).children) {
    // Leaves out legends only; controls are returned along with the axes, the newest child first.
    if (!is_legend(object(child))) result.push_back(child);
  }
  return handle_column(result);
}

// --- events ----------------------------------------------------------------------------------

void Root::press(Handle button) {
  // A press is only queued here and its callback runs in flush. Whether the button is enabled is
  // decided then, not at the time of the press.
  if (!is_handle(button) || type(button) != Type::kUicontrol) {
    raise_format("press: %g is not a user-interface control", button);
  }
  pending_presses_.push_back(button);
}

void Root::flush() {
  // The observer runs before the queue is taken, so presses it adds are handled in this same
  // flush.
  if (flush_observer_ != nullptr) flush_observer_->before_presses(*this);
  // The queue is emptied before any callback runs. Presses made by a callback wait for the next
  // flush, and a flush called from within a callback does not repeat these.
  const std::vector<Handle> presses = std::move(pending_presses_);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  pending_presses_.clear();
  for (const Handle button : presses) {
    // A button deleted or disabled since its press does nothing.
    if (!is_handle(button) || !get(button, "Enable").is_text("on")) continue;
    const Array callback = get(button, "Callback");
    // The button's figure becomes current first, so a callback that uses the current figure or
    // axes works on the window holding the button.
    make_current_figure(object(button).parent);
    // A text runs as commands and a function is called without arguments or results. Any other
    // value, including the empty default, does nothing.
    if (callback.is_char() && !callback.is_empty()) {
      lang::run_commands(callback.text());
    } else if (callback.is_function()) {
      session().call(callback, {}, 0);
    }
  }
  if (flush_observer_ != nullptr) flush_observer_->after_presses(*this);
}

// --- automatic limits and ticks ---------------------------------------------------------------

std::vector<double> axes_data(const Root& root, Handle axes, std::string_view which) {
  std::vector<double> data;
  for (const Handle child : root.object(axes).children) {
    // Only lines count towards the automatic limits; a text placed outside them does not widen the
    // axes.
    if (root.type(child) != Type::kLine) continue;
    for (const double v : root.object(child).find(which)->value.values()) data.push_back(v);
  }
  return data;
}

namespace {

// The "nice" step (1, 2 or 5 times a power of ten) that splits `span` into about `parts`.
double nice_step(double span, double parts) {
  // The span must be positive, as its logarithm is taken. The step is the first nice number not
  // below span / parts: a span of 7 in 5 parts gives 1.4 and so a step of 2, and a span of 40
  // gives 8 and so 10.
  const double raw = span / parts;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * decade >= raw) return factor * decade;
  }
  return 10 * decade;
}

// Shared by the automatic limits and ticks, so both normally choose matching steps and the ticks
// fall on the ends of the axes.
constexpr double kTickParts = 5;
constexpr int kMaxLogTicks = 8;

}  // namespace

AxisRange auto_limits(std::span<const double> data, bool log_scale) {
  // The reversed start values stay in place when no value is usable, and the tests for low <= high
  // below then give the default range.
  double low = INFINITY;
  double high = -INFINITY;
  for (const double v : data) {
    // Gaps stored as NaN and infinite values are skipped, and on a logarithmic scale zero and
    // negative values too, since they have no logarithm.
    if (!std::isfinite(v) || (log_scale && v <= 0)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (log_scale) {
    if (!(low <= high)) return {1, 10};
    // Limits widen to whole powers of ten: data from 3 to 250 give 1 to 1000. When all data equal
    // one power, such as 10, both exponents agree and one decade is added on each side, giving 1
    // to 100.
    double a = std::floor(std::log10(low));
    double b = std::ceil(std::log10(high));
    if (a == b) {
      a -= 1;
      b += 1;
    }
    return {std::pow(10.0, a), std::pow(10.0, b)};
  }
  if (!(low <= high)) return {0, 1};
  // Handled separately because a span of zero has no nice step. Data all equal to 5 give 4 to 6.
  if (low == high) return {low - 1, high + 1};
  const double step = nice_step(high - low, kTickParts);
  // Both ends move outwards to a multiple of the step. Data from 0.3 to 7.2 have a step of 2 and
  // give 0 to 8.
  return {std::floor(low / step) * step, std::ceil(high / step) * step};
}

std::vector<double> auto_ticks(AxisRange limits, bool log_scale) {
  std::vector<double> ticks;
  // Equal, reversed or NaN limits give no ticks, and nice_step below is sure of a positive span.
  if (!(limits.low < limits.high)) return ticks;
  if (log_scale) {
    // The small tolerance keeps a tick at a limit whose logarithm comes out slightly off a whole
    // number.
    const double a = std::ceil(std::log10(limits.low) - 1e-9);
    const double b = std::floor(std::log10(limits.high) + 1e-9);
    // Ticks stand at whole powers of ten, thinned out so that at most eight remain. Exponents 0 to
    // 15 are 16 decades, so the stride is 2 and the ticks use 0, 2, 4 up to 14.
    const double stride = std::max(1.0, std::ceil((b - a + 1) / kMaxLogTicks));
    for (double e = a; e <= b; e += stride) ticks.push_back(std::pow(10.0, e));
    return ticks;
  }
  const double step = nice_step(limits.high - limits.low, kTickParts);
  // The first multiple of the step inside the limits. For 0.5 to 7 the step is 2 and the count
  // starts at 1, which gives ticks at 2, 4 and 6.
  const double first = std::ceil(limits.low / step - 1e-9);
  for (double k = first; k * step <= limits.high + 1e-9 * step; k += 1) {
    // Multiplying anew each time avoids the error that repeated addition would build up.
    const double t = k * step;
    // Makes zero exact. With a lower limit of 0 the count starts as ceil(-1e-9), which is negative
    // zero, and the sign would otherwise be carried into the tick.
    ticks.push_back(std::abs(t) < 1e-12 * step ? 0.0 : t);
  }
  return ticks;
}

}  // namespace host::graphics
