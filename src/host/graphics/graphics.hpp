// Headless graphics objects of the host: root, figures, axes, user-interface controls, lines
// and texts, with handles and named properties.
//
// Nothing draws while a solver runs: the objects only hold their properties, and the
// renderer (render.hpp) turns a figure into a picture on request. Handles are doubles: the
// root is 0, figures are small positive integers, every other object has a non-integer
// handle. Property names are matched without regard to case, and an unambiguous prefix of a
// name stands for the name ("Background" for "BackgroundColor"). A legend is an axes object
// (tag "legend") holding one sample line and one text per entry.
//
// Button presses are queued (`press`) and their callback texts run through the host
// language at the next flush of drawing (`flush`), the only place user-interface events are
// processed.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace host {
class Session;
}

namespace host::graphics {

using Handle = double;
inline constexpr Handle kRootHandle = 0;

enum class Type { kRoot, kFigure, kAxes, kUicontrol, kLine, kText };
std::string_view type_name(Type type);  // "root", "figure", "axes", "uicontrol", "line", "text"

struct Property {
  std::string name;  // canonical spelling, e.g. "DefaultAxesPosition"
  Array value;
};

struct Object {
  Handle handle = 0;
  Type type = Type::kRoot;
  Handle parent = kRootHandle;
  std::vector<Handle> children;  // newest first
  std::vector<Property> properties;

  // The property called `name` (case-insensitive, unique prefixes accepted); null when the
  // object has no such property.
  const Property* find(std::string_view name) const;
  Property* find(std::string_view name);
};

class Root;

// Told of every flush of drawing, on the thread that flushes: first before the queued presses
// run, so that a host application can queue the presses of its own user interface there, and
// again after their callbacks, when the figures are as the run shows them.
class FlushObserver {
 public:
  virtual ~FlushObserver() = default;
  virtual void before_presses(Root& root) = 0;
  virtual void after_presses(const Root& root) = 0;
};

// The plot scales of `plot`, `semilogy` and friends.
enum class Scale { kLinear, kLogY };

class Root {
 public:
  Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // --- objects ---------------------------------------------------------------------------
  bool is_handle(Handle h) const;
  const Object& object(Handle h) const;  // raises for an invalid handle
  Type type(Handle h) const;
  // The object's "Position" in pixels of its figure (of the screen for a figure).
  std::array<double, 4> pixel_rectangle(Handle h) const;
  // Every open figure, the least recently made current first.
  std::vector<Handle> figures() const;

  // New objects take the name/value pairs in order after their defaults.
  Handle new_figure(std::span<const Array> pairs = {});
  Handle new_axes(Handle figure, std::span<const Array> pairs = {});
  Handle new_uicontrol(Handle figure, std::span<const Array> pairs = {});
  Handle new_line(Handle axes, std::span<const Array> pairs = {});
  Handle new_text(Handle axes, std::span<const Array> pairs = {});

  // --- properties --------------------------------------------------------------------------
  // Sets the pairs on every handle of `handles` (an empty set does nothing). Raises for an
  // invalid handle, an unknown or read-only property, or an odd number of pair entries.
  void set(const Array& handles, std::span<const Array> pairs);
  void set(const Array& handles, std::string_view name, const Array& value);
  // The value of one property of one object (limits and ticks in automatic mode are computed).
  Array get(Handle h, std::string_view name) const;
  // Objects among `starts` and their descendants (depth first, each object before its
  // children) whose properties equal the given values; objects lacking a property do not
  // match. A column of handles (empty when none).
  Array find(const Array& starts, std::span<const Array> pairs) const;
  Array find_all(std::span<const Array> pairs) const;  // starting from the root

  // --- current objects -----------------------------------------------------------------
  Handle current_figure();  // gcf: creates a figure when there is none
  Handle current_axes();    // gca: creates axes in the current figure when it has none
  bool has_current_figure() const;
  void make_current_figure(Handle figure);  // figure(h): creates figure h when it is free
  void make_current_axes(Handle axes);      // axes(h): also makes its figure current

  // --- plotting ----------------------------------------------------------------------------
  // plot(x, y, spec, ..., name, value, ...) in the current axes, prepared by newplot (the
  // NextPlot rules of figure and axes). Returns the new lines' handles as a column.
  Array plot(std::span<const Array> args, Scale scale = Scale::kLinear);
  void hold(bool on);                           // hold on / hold off on the current axes
  void axis(Handle axes, const Array& limits);  // [xmin xmax ymin ymax]
  // legend(lines, texts): replaces an earlier legend of the same axes; the current axes stay.
  Handle legend(const Array& lines, const std::vector<std::string>& texts);
  // The axes' title, x-label or y-label text object ("Title", "XLabel", "YLabel").
  Handle label(Handle axes, std::string_view which) const;

  // --- removal -----------------------------------------------------------------------------
  void remove(const Array& handles);  // delete: the objects and their descendants
  void close(const Array& figures);   // close: figures only (other handles raise)
  void close_all();
  // The figure's children that hold data (every child but legends), newest first.
  Array data_children(Handle figure) const;

  // --- events ------------------------------------------------------------------------------
  void press(Handle button);  // queues a press of a push button
  // drawnow: runs the callbacks of queued presses, in order, with the button's figure made
  // current; presses of buttons deleted meanwhile are dropped.
  void flush();
  // The observer of flushes (null for none); it must outlive its registration.
  void set_flush_observer(FlushObserver* observer) { flush_observer_ = observer; }

 private:
  Object& mutable_object(Handle h);
  Handle add_object(Type type, Handle parent, std::vector<Property> defaults);
  void apply(Object& object, const Array& name, const Array& value);
  void convert_units(Object& object, const std::string& units);
  void reset_axes(Object& axes);
  Handle newplot();
  void collect(Handle h, std::span<const Array> pairs, std::vector<Handle>& found) const;
  void remove_one(Handle h);
  Handle next_other_handle();
  Array computed(const Object& object, std::string_view canonical) const;
  double pixel_size(Handle container, int dimension) const;

  std::map<Handle, Object> objects_;
  std::vector<Handle> pending_presses_;
  FlushObserver* flush_observer_ = nullptr;
  double next_other_ = 100;
};

// The graphics built-ins of the host language (set, get, findobj, gcf, figure, plot, ...);
// null when `name` is none of them.
const Callable* find_builtin(std::string_view name);
// Registers those built-ins with `session` (done too when its graphics objects are made).
void install(Session& session);

// Automatic limits and ticks, shared by `get` and the renderer.
struct AxisRange {
  double low = 0;
  double high = 1;
};
AxisRange auto_limits(std::span<const double> data, bool log_scale);
std::vector<double> auto_ticks(AxisRange limits, bool log_scale);
// The data of an axes' lines along one dimension ("XData" or "YData").
std::vector<double> axes_data(const Root& root, Handle axes, std::string_view which);

// The handles of a numeric Array as a list (an empty value gives none).
std::vector<Handle> handles(const Array& value);
Array handle_column(std::span<const Handle> hs);

}  // namespace host::graphics
