// The headless graphics object model: objects and their handles, creating them, setting and
// getting their properties (units converted, limits and ticks computed in automatic mode),
// finding them, the current figure and axes, removal and the queue of button presses. The
// session's graphics root is made here on first use.
#include "host/graphics.hpp"

#include <algorithm>
#include <cmath>

#include "host/graphics_defaults.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host {

// The root is stored before install runs, so a call back into this method during installation
// returns that same root instead of making a second one.
graphics::Root& Session::graphics() {
  if (!graphics_) {
    graphics_ = std::make_shared<graphics::Root>();
    graphics::install(*this);
  }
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

bool same_name(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// The size test comes first because a name shorter than the prefix can't match; the comparison
// itself ignores case.
bool has_prefix(std::string_view name, std::string_view prefix) {
  return prefix.size() <= name.size() && same_name(name.substr(0, prefix.size()), prefix);
}

// Pixels per unit along a dimension (0 horizontal, 1 vertical) of a container `size` pixels
// long in that dimension.
double pixels_per_unit(const std::string& units, double size, int dimension) {
  // Only this unit depends on the container: 0.5 normalized in a 600-pixel-wide figure is 300
  // pixels. The others are fixed ratios, such as 96 / 72 for points, which makes 72 points 96
  // pixels.
  if (units == "normalized") return size;
  if (units == "points") return kPixelsPerInch / kPointsPerInch;
  if (units == "inches") return kPixelsPerInch;
  if (units == "centimeters") return kPixelsPerInch / kCentimetresPerInch;
  if (units == "characters") {
    return dimension == 0 ? kPixelsPerCharacterWidth : kPixelsPerCharacterHeight;
  }
  return 1;  // pixels
}

}  // namespace

// Only the Tag sets a legend apart from other axes, so changing that property changes how
// remove_one and data_children treat the object.
bool is_legend(const Object& object) {
  const Property* tag = object.find("Tag");
  return object.type == Type::kAxes && tag != nullptr && tag->value.is_text("legend");
}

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

// Shares the search of the other overload, which only reads the object; the result is
// pointer-to-const again on return.
const Property* Object::find(std::string_view name) const {
  return const_cast<Object*>(this)->find(name);
}

// An exact match, ignoring case, wins at once, so "XLim" is found although "XLimMode" starts with
// it too. Otherwise a prefix counts only if exactly one property has it: "XTickL" fits both
// XTickLabel and XTickLabelMode and gives null. The pointer refers into the object's property
// list.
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

// Absent and empty values give an empty list, so loops over the result simply do nothing. Whether
// the numbers belong to existing objects is left to the callers.
std::vector<Handle> handles(const Array& value) {
  if (value.is_absent() || value.is_empty()) return {};
  if (!value.is_numeric())
    raise("Expected graphics handles (numbers), got a " + value.class_name());
  return value.values();
}

Array handle_column(std::span<const Handle> hs) {
  // Keeps an empty result a column, 0 by 1, like the non-empty ones.
  if (hs.empty()) return Array::zeros(0, 1);
  return Array::column(hs);
}

// The root is put in the map directly because add_object needs an existing parent to link the new
// object to.
Root::Root() {
  Object root;
  root.handle = kRootHandle;
  root.type = Type::kRoot;
  root.properties = root_defaults();
  objects_.emplace(kRootHandle, std::move(root));
}

bool Root::is_handle(Handle h) const { return objects_.contains(h); }

const Object& Root::object(Handle h) const {
  const auto it = objects_.find(h);
  if (it == objects_.end()) raise_format("Invalid graphics handle %g", h);
  return it->second;
}

// Goes through object() so that an unknown handle raises the same error; the cast is valid because
// this method is not const and the stored objects aren't either.
Object& Root::mutable_object(Handle h) { return const_cast<Object&>(object(h)); }

Type Root::type(Handle h) const { return object(h).type; }

// The root's children run from front to back, so the reversed copy ends with the frontmost figure.
// Being a copy, it stays usable while close_all removes figures.
std::vector<Handle> Root::figures() const {
  std::vector<Handle> result = object(kRootHandle).children;
  std::reverse(result.begin(), result.end());
  return result;
}

// The fraction keeps these handles apart from the whole numbers used for figures: a counter going
// from 4 to 5 gives 5.0001220703125.
Handle Root::next_other_handle() {
  next_other_ += 1;
  return next_other_ + kHandleFraction;
}

Handle Root::add_object(Type type, Handle parent, std::vector<Property> defaults) {
  // Figures take the lowest free whole number from 1: with figures 1 and 3 present, the new one is
  // 2. A removed figure's number can therefore come back.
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
  // New objects go to the front, which keeps children newest first until a figure is raised.
  siblings.insert(siblings.begin(), h);
  return h;
}

Handle Root::new_figure(std::span<const Array> pairs) {
  const Handle h =
      add_object(Type::kFigure, kRootHandle, figure_defaults(get(kRootHandle, "ScreenSize")));
  // add_object has already put the figure at the front of the root's children, so recording it
  // here is all that is left to make it current.
  mutable_object(kRootHandle).find("CurrentFigure")->value = Array(h);
  set(Array(h), pairs);
  return h;
}

Handle Root::new_axes(Handle figure, std::span<const Array> pairs) {
  if (type(figure) != Type::kFigure)
    raise_format("The parent of axes must be a figure, not %g", figure);
  // The starting position and units are read from the figure, so changing its DefaultAxes
  // properties affects axes made afterwards.
  const Handle h = add_object(
      Type::kAxes,
      figure,
      axes_defaults(get(figure, "DefaultAxesPosition"), get(figure, "DefaultAxesUnits")));
  // The three labels have the axes as parent but are not added to their children. A search through
  // children therefore doesn't reach them, and remove_one has to erase them separately.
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
  const Array pair[] = {Array(name), value};
  set(hs, pair);
}

void Root::set(const Array& hs, std::span<const Array> pairs) {
  // Checked before any object is touched. Pairs are then applied in the order given, which
  // matters: Units before Position means the new numbers are in the new units, while Position
  // before Units means they are read in the old units and then converted.
  if (pairs.size() % 2 != 0) raise("Property names and values must come in pairs");
  for (const Handle h : handles(hs)) {
    Object& object = mutable_object(h);
    for (std::size_t k = 0; k < pairs.size(); k += 2) apply(object, pairs[k], pairs[k + 1]);
  }
}

void Root::apply(Object& object, const Array& name_value, const Array& value) {
  if (!name_value.is_char()) raise("Property names must be texts");
  const std::string name = name_value.text();
  // These three are kept as fields of the object, where get reads them, and are changed only by
  // creation, removal and raising.
  for (const char* read_only : {"Type", "Parent", "Children"}) {
    if (same_name(name, read_only)) {
      raise_format("The %s property '%s' is read-only", type_name(object.type), read_only);
    }
  }
  Property* property = object.find(name);
  if (property == nullptr) {
    raise_format("There is no '%s' property of a %s object", name, type_name(object.type));
  }
  // The given name may be an abbreviation or differ in case; the comparisons below need the full
  // stored spelling.
  const std::string canonical = property->name;
  const Array v = canonical_value(object, canonical, value);
  // This has to run before the value is stored below, because the conversion reads the old units
  // from the property.
  if (canonical == "Units") {
    convert_units(object, v.text());
  } else if (canonical == "CurrentAxes") {
    // An empty value passes through the loop unchecked and clears the property. The handle test
    // comes first because type() and object() raise their own error for an unknown handle.
    for (const Handle a : handles(v)) {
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
  // Giving a value explicitly turns off automatic mode: after setting XLim, XLimMode is "manual"
  // and computed returns the stored limits instead of those derived from the data.
  for (const char* limited : {"XLim", "YLim", "XTick", "YTick", "XTickLabel", "YTickLabel"}) {
    if (canonical == limited) object.find(canonical + "Mode")->value = Array("manual");
  }
}

// Positions are left, bottom, width, height and at() counts from 1, so 3 + dimension picks the
// width or the height. The container's Position is taken as pixels, which convert_units upholds
// for figures by refusing other units.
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
    // Elements 0 and 2 (left, width) scale with the container's width, 1 and 3 (bottom, height)
    // with its height. In a 600 by 400 figure, normalized [0.1 0.2 0.5 0.5] becomes [60 80 300
    // 200].
    const int dimension = k % 2;
    p[k] = position.at(k + 1) * pixels_per_unit(units, pixel_size(o.parent, dimension), dimension);
  }
  return p;
}

void Root::convert_units(Object& object, const std::string& units) {
  Property* units_property = object.find("Units");
  Property* position = object.find("Position");
  // Texts, the root and objects with no Position only take the new unit name; no numbers are
  // converted.
  if (position == nullptr || object.type == Type::kText || object.type == Type::kRoot) {
    units_property->value = Array(units);
    return;
  }
  if (object.type == Type::kFigure && units != "pixels") {
    raise("Figures are kept in pixels; other figure units are not supported");
  }
  const std::string from = units_property->value.text();
  // Nothing to convert when the units stay the same, and a Position without exactly four elements
  // is left as it is.
  if (from == units || position->value.numel() != 4) return;
  std::vector<double> p = position->value.values();
  for (int k = 0; k < 4; ++k) {
    const int dimension = k % 2;
    const double size = pixel_size(object.parent, dimension);
    // Goes through pixels: 300 pixels in a 600-pixel-wide container is 300 * 1 / 600 = 0.5
    // normalized. The new unit name is not written here; apply stores it afterwards.
    p[k] = p[k] * pixels_per_unit(from, size, dimension) / pixels_per_unit(units, size, dimension);
  }
  position->value = Array::row({p[0], p[1], p[2], p[3]});
}

// Derives limits, ticks and tick labels on each request, so they follow the current data without
// being stored. An absent result tells get to use the stored value.
Array Root::computed(const Object& object, std::string_view canonical) const {
  if (object.type != Type::kAxes) return Array::absent();
  for (const char* dim : {"X", "Y"}) {
    const std::string d(dim);
    const bool log_scale = object.find(d + "Scale")->value.is_text("log");
    const auto limits = [&] {
      if (object.find(d + "LimMode")->value.is_text("manual")) {
        const Array lim = object.find(d + "Lim")->value;
        return AxisRange{lim.at(1), lim.at(2)};
      }
      return auto_limits(axes_data(*this, object.handle, d + "Data"), log_scale);
    };
    // Automatic ticks are built from the limits in force, manual or automatic, so fixing XLim also
    // moves the ticks while XTickMode is automatic.
    const auto ticks = [&] {
      if (object.find(d + "TickMode")->value.is_text("manual"))
        return object.find(d + "Tick")->value;
      const std::vector<double> t = auto_ticks(limits(), log_scale);
      return t.empty() ? Array::zeros(1, 0) : reshape(Array::column(t), 1, t.size());
    };
    if (canonical == d + "Lim") {
      const AxisRange r = limits();
      return Array::row({r.low, r.high});
    }
    if (canonical == d + "Tick") return ticks();
    // Automatic labels are made from the ticks in force, so they also follow ticks set by hand.
    // With manual labels the test fails and the stored text is used.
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
  if (same_name(name, "Type")) return Array(type_name(o.type));
  // The root has no parent and answers with an empty array rather than a handle.
  if (same_name(name, "Parent")) return o.type == Type::kRoot ? Array() : Array(o.parent);
  if (same_name(name, "Children")) return handle_column(o.children);
  const Property* property = o.find(name);
  if (property == nullptr) {
    raise_format("There is no '%s' property of a %s object", std::string(name), type_name(o.type));
  }
  // The full property name is passed on, since computed compares exactly and `name` may be an
  // abbreviation.
  const Array value = computed(o, property->name);
  return value.is_absent() ? property->value : value;
}

// Walks the tree depth first and lists an object before its descendants. Children are searched
// even when their parent doesn't match.
void Root::collect(Handle h, std::span<const Array> pairs, std::vector<Handle>& found) const {
  const Object& o = object(h);
  bool match = true;
  for (std::size_t k = 0; k + 1 < pairs.size() && match; k += 2) {
    const std::string name = pairs[k].text();
    // get raises for an unknown property, so this test comes first; an object lacking the property
    // just doesn't match, which lets one search cover objects of different types.
    const bool known = same_name(name, "Type") || same_name(name, "Parent") ||
                       same_name(name, "Children") || o.find(name) != nullptr;
    match = known && isequal(get(h, name), pairs[k + 1]);
  }
  if (match) found.push_back(h);
  for (const Handle child : o.children) collect(child, pairs, found);
}

// Names are checked up front because collect reads them as text for every object. With no pairs,
// each start and its descendants match; an object reached from two starts is listed twice.
Array Root::find(const Array& starts, std::span<const Array> pairs) const {
  if (pairs.size() % 2 != 0) raise("findobj: property names and values must come in pairs");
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

// Never fails for want of a figure: one is created with default properties when none is current.
Handle Root::current_figure() {
  if (!has_current_figure()) return new_figure();
  return get(kRootHandle, "CurrentFigure").scalar();
}

// May create up to two objects, a figure and then axes in it, so plotting can start from an empty
// session.
Handle Root::current_axes() {
  const Handle figure = current_figure();
  const Array axes = get(figure, "CurrentAxes");
  if (axes.is_empty()) return new_axes(figure);
  return axes.scalar();
}

void Root::make_current_figure(Handle figure) {
  // An unused positive whole number creates a figure with exactly that handle: asking for 7 gives
  // figure 7 even if no others exist. add_object can't be used here because it picks the lowest
  // free number itself.
  if (!is_handle(figure)) {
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
  if (type(figure) != Type::kFigure) raise_format("Invalid figure handle %g", figure);
  // The current figure moves to the front of the root's children, as a raised window does.
  auto& siblings = mutable_object(kRootHandle).children;
  // Taking the handle out before putting it back in front keeps it from appearing twice among the
  // children.
  std::erase(siblings, figure);
  siblings.insert(siblings.begin(), figure);
  mutable_object(kRootHandle).find("CurrentFigure")->value = Array(figure);
}

void Root::make_current_axes(Handle axes) {
  if (!is_handle(axes) || type(axes) != Type::kAxes) raise_format("Invalid axes handle %g", axes);
  const Handle figure = object(axes).parent;
  // Making axes current also raises their figure, so a later current_axes call, which starts from
  // the current figure, returns these axes.
  make_current_figure(figure);
  mutable_object(figure).find("CurrentAxes")->value = Array(axes);
}

// --- removal ---------------------------------------------------------------------------------

void Root::remove_one(Handle h) {
  // A handle may already be gone when a list names both a figure and its axes: removing the figure
  // takes the axes along, and their own turn then does nothing.
  if (!is_handle(h)) return;
  if (h == kRootHandle) raise("The root object cannot be deleted");
  Object& o = mutable_object(h);
  // Iterates over a copy because each recursive call erases the child from o.children.
  for (const Handle child : std::vector<Handle>(o.children)) remove_one(child);
  if (o.type == Type::kAxes) {
    for (const char* which : {"Title", "XLabel", "YLabel"}) {
      for (const Handle label : handles(o.find(which)->value)) objects_.erase(label);
    }
  }
  // Copied first because `o` refers to the object that the next erase destroys.
  const Handle parent = o.parent;
  const Type type = o.type;
  objects_.erase(h);
  Object& p = mutable_object(parent);
  std::erase(p.children, h);
  // If the removed figure was current, the frontmost remaining one takes over; removing any other
  // figure leaves the current one alone.
  if (type == Type::kFigure && isequal(p.find("CurrentFigure")->value, Array(h))) {
    p.find("CurrentFigure")->value = p.children.empty() ? Array() : Array(p.children.front());
  }
  // The newest remaining axes that aren't a legend take over, so later plotting doesn't land in a
  // legend. With none left, a default Array is stored.
  if (type == Type::kAxes && isequal(p.find("CurrentAxes")->value, Array(h))) {
    Array next;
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
  // The whole list is checked before anything is removed, so one unknown handle leaves every
  // object in place.
  for (const Handle h : handles(hs)) {
    if (!is_handle(h)) raise_format("delete: invalid handle %g", h);
  }
  for (const Handle h : handles(hs)) remove_one(h);
}

void Root::close(const Array& figures) {
  // As in remove, all handles are checked first, and here each must also be a figure.
  for (const Handle h : handles(figures)) {
    if (!is_handle(h) || type(h) != Type::kFigure) raise_format("close: %g is not a figure", h);
  }
  for (const Handle h : handles(figures)) remove_one(h);
}

void Root::close_all() {
  for (const Handle h : figures()) remove_one(h);
}

// Keeps every child except legends, so controls are included along with the axes, in child order.
Array Root::data_children(Handle figure) const {
  std::vector<Handle> result;
  for (const Handle child : object(figure).children) {
    if (!is_legend(object(child))) result.push_back(child);
  }
  return handle_column(result);
}

// --- events ----------------------------------------------------------------------------------

void Root::press(Handle button) {
  // A press is only queued here; its callback runs at the next flush.
  if (!is_handle(button) || type(button) != Type::kUicontrol) {
    raise_format("press: %g is not a user-interface control", button);
  }
  pending_presses_.push_back(button);
}

void Root::flush() {
  // Called before the queue is taken, so presses the observer adds at this point still run in this
  // flush.
  if (flush_observer_ != nullptr) flush_observer_->before_presses(*this);
  // The queue is emptied before any callback runs, so a press made inside a callback waits for a
  // later flush, and a nested flush doesn't repeat these. The clear is needed because a moved-from
  // vector has no guaranteed contents.
  const std::vector<Handle> presses = std::move(pending_presses_);
  pending_presses_.clear();
  for (const Handle button : presses) {
    // A button deleted or disabled since its press does nothing.
    if (!is_handle(button) || !get(button, "Enable").is_text("on")) continue;
    const Array callback = get(button, "Callback");
    // The button's figure becomes current first, so a callback that works on the current figure
    // acts on the one holding the button.
    make_current_figure(object(button).parent);
    // Text runs as commands; a function is called with no arguments and no outputs requested. Any
    // other value, including empty text, does nothing.
    if (callback.is_char() && !callback.is_empty()) {
      lang::run_commands(callback.text());
    } else if (callback.is_function()) {
      session().call(callback, {}, 0);
    }
  }
  if (flush_observer_ != nullptr) flush_observer_->after_presses(*this);
}

}  // namespace host::graphics
