// display1: the progress window of the large-scale method. "init" opens the window (or
// resets the one left by an earlier run), "progress" shows one iteration's figures in its
// report box, "final" marks the run as done and turns the stop button into a button that
// closes the solver's windows. The stop request travels from the button's callback to the
// solver through the "Value" of the window's "GRIX frame" control.
//
// Two layouts: the large one (bounded problems at the highest display or status level) carries
// the variable tracking plot of xtrack above the controls; the small one shows only the report.
#include "display/display1.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "display/common.hpp"
#include "display/xtrack.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace display {
namespace {

constexpr std::string_view kStopCommand = "set(findobj(gcf,'Userdata','GRIX frame'),'Value',1);";
constexpr double kLargeLevel =
    3;  // display or status level from which bounded problems get the plots
constexpr double kLegendsAndPlots = 3;  // axes count that tells the large window from the small

struct Layout {
  bool large;
  double width, height;
  std::array<double, 4> flag_holder, label, button, report;
};

const Layout kLarge{true,
                    950,
                    520,
                    {0.74, 0.04, 0.17, 0.22},
                    {0.75, 0.15, 0.15, 0.1},
                    {0.75, 0.05, 0.15, 0.1},
                    {0.1, 0.05, 0.36, 0.3}};
const Layout kSmall{false,
                    360,
                    300,
                    {0.25, 0.05, 0.5, 0.21},
                    {0.26, 0.16, 0.48, 0.1},
                    {0.26, 0.06, 0.48, 0.1},
                    {0, 0.3, 1, 0.7}};

Array rect(const std::array<double, 4>& r) { return Array::row({r[0], r[1], r[2], r[3]}); }

Array by_userdata(const Array& window, std::string_view userdata) {
  return find(window, {Array("Userdata"), Array(userdata)});
}

std::string close_command() {
  return std::string("figtr = findobj('type','figure',") +
         "'Name','Algorithm Performance Statistics') ;" + "figps = findobj('type','figure'," +
         "'Name', 'Progress Information') ;" + "close([figtr, figps])";
}

// The progress window when its layout matches; a window of the other layout is closed.
Array matching_window(const Layout& layout) {
  const Array windows = find_figures(kProgressWindow);
  if (windows.is_empty()) return windows;
  const double axes = static_cast<double>(find(windows, {Array("type"), Array("axes")}).numel());
  const bool fits = layout.large ? axes >= kLegendsAndPlots : axes < kLegendsAndPlots;
  if (fits) return windows;
  graphics().close(windows);
  return Array();
}

struct Opened {
  Handle window;
  Array report;  // the report box (an empty set when it was deleted)
};

void draw_tracking_plot(const Array* track_args) {
  frame::call(
      xtrack_row, {}, {track_args[0], track_args[1], track_args[2], track_args[3], Array("init")});
}

// The window centred on the screen; the large layout keeps its plot above the controls.
Handle open_window(const Layout& layout) {
  auto& g = graphics();
  const Array screen = g.get(host::graphics::kRootHandle, "ScreenSize");
  const double left = std::floor((screen.at(3) - layout.width) / 2);
  const double bottom = std::floor((screen.at(4) - layout.height) / 2);
  const Array pairs[] = {Array("NumberTitle"),
                         Array("off"),
                         Array("Name"),
                         Array(kProgressWindow),
                         Array("position"),
                         Array::row({left, bottom, layout.width, layout.height})};
  const Handle window = g.new_figure(pairs);
  if (layout.large)
    set(Array(window), {Array("DefaultAxesPosition"), Array::row({0.1, 0.45, 0.8, 0.5})});
  return window;
}

// The stop flag's holder (its "Value" set by the stop button's callback), the state label and
// the stop button.
void add_controls(Handle window, const Layout& layout) {
  uicontrol(window,
            {Array("Style"),
             Array("frame"),
             Array("Units"),
             Array("normalized"),
             Array("Position"),
             rect(layout.flag_holder),
             Array("Value"),
             Array(0.0),
             Array("Userdata"),
             Array(kStopFlagHolder)});
  uicontrol(window,
            {Array("Style"),
             Array("text"),
             Array("Units"),
             Array("normalized"),
             Array("Position"),
             rect(layout.label),
             Array("String"),
             Array("RUNNING"),
             Array("Userdata"),
             Array("grixlabel")});
  uicontrol(window,
            {Array("Style"),
             Array("pushbutton"),
             Array("Units"),
             Array("Normalized"),
             Array("Position"),
             rect(layout.button),
             Array("String"),
             Array("STOP Execution"),
             Array("Callback"),
             Array(kStopCommand),
             Array("Userdata"),
             Array("stop button")});
}

// The report box: left-aligned beside the plot in the large layout, white on black in the
// small one.
Array add_report_box(Handle figure, const Layout& layout) {
  std::vector<Array> pairs = {Array("Style"),
                              Array("text"),
                              Array("Max"),
                              Array(10.0),
                              Array("Units"),
                              Array("normalized"),
                              Array("Position"),
                              rect(layout.report),
                              Array("UserData"),
                              Array("Report Progress")};
  if (layout.large) {
    pairs.insert(pairs.end(), {Array("HorizontalAlignment"), Array("left")});
  } else {
    pairs.insert(
        pairs.end(),
        {Array("Background"), Array::row({0, 0, 0}), Array("Foreground"), Array::row({1, 1, 1})});
  }
  return Array(graphics().new_uicontrol(figure, pairs));
}

Opened create_window(const Layout& layout, const Array* track_args) {
  const Handle window = open_window(layout);
  add_controls(window, layout);
  if (layout.large) draw_tracking_plot(track_args);
  // The report box goes to the figure current after the plot was drawn.
  return {window, add_report_box(graphics().current_figure(), layout)};
}

// Resets a window left by an earlier run: flag 0, "RUNNING", the stop button, fresh plots.
Opened reuse_window(const Layout& layout, const Array& window, const Array* track_args) {
  auto& g = graphics();
  g.make_current_figure(window.at(1));
  set(by_userdata(window, "GRIX frame"), {Array("Value"), Array(0.0)});
  set(by_userdata(window, "grixlabel"), {Array("String"), Array("RUNNING")});
  set(by_userdata(window, "stop button"),
      {Array("String"), Array("STOP Execution"), Array("Callback"), Array(kStopCommand)});
  const Array report = by_userdata(window, "Report Progress");
  if (layout.large) {
    g.remove(find(window, {Array("type"), Array("axes")}));
    draw_tracking_plot(track_args);
  }
  return {window.at(1), report};
}

Array display_init_body(frame::Args& args) {
  const Array& max_iterations = args[0];
  const Array& tolerance = args[1];
  const Array& display_level = args[2];
  const Array& has_bounds = args[3];
  const Array track_args[] = {args[4], args[5], args[6], args[7]};
  // The status level that asks for the bounds (given by the solver as a ninth input) chooses
  // the large layout too: every progress update of such a run draws the tracking plot, which
  // in the small window would lie empty over the report box and the button.
  const double status_level = args.get(8, Array(0.0)).scalar();
  const bool large = host::is_true(has_bounds) &&
                     (display_level.scalar() >= kLargeLevel || status_level >= kLargeLevel);
  const Layout& layout = large ? kLarge : kSmall;

  const Array window = matching_window(layout);
  const Opened opened = window.is_empty() ? create_window(layout, track_args)
                                          : reuse_window(layout, window, track_args);
  const Handle window_handle = opened.window;
  const Array& report = opened.report;
  const Array text = host::char_rows(
      {Array(""),
       Array(host::format(" Effective dimension of problem = %-4.0f",
                          Array(static_cast<double>(args[4].numel())))),
       Array(host::format(" Maximum number of iterations = %-4.0f", max_iterations)),
       Array(host::format(" Termination Tolerance =  %-6.2e", tolerance)),
       Array(host::format(" Output display level =   %-4.0f", display_level))});
  set(report, {Array("String"), text});
  graphics().flush();
  return Array(window_handle);
}

// The rows that only some runs show; an empty value when there are none.
Array optional_block(const Array& degeneracy,
                     const Array& bound_feasibility,
                     const Array& curvature,
                     const Array& equality_feasibility) {
  std::vector<Array> rows;
  // An empty degeneracy fails the test like a negative one (only an absent one became -1).
  if (host::is_true(host::ge(degeneracy, Array(0.0)))) {
    rows.emplace_back(host::format(" Degeneracy measure = %-6.2e", degeneracy));
  }
  if (bound_feasibility.scalar() < INFINITY) {
    rows.emplace_back(host::format(" Feasibility wrt bounds = %-6.2e", bound_feasibility));
  }
  if (host::is_true(host::gt(curvature, Array(0.0)))) {
    rows.emplace_back(" Curvature: Positive");
  } else if (host::is_true(host::le(curvature, Array(0.0)))) {
    rows.emplace_back(" Curvature: Negative");
  }
  if (equality_feasibility.scalar() >= 0) {
    rows.emplace_back(
        host::format(" Feasibility wrt linear equalities = %-6.2e", equality_feasibility));
  }
  return rows.empty() ? Array() : host::char_rows(rows);
}

Array given_or(const frame::Args& args, std::size_t i, const Array& fallback) {
  return args.given(i) && !args[i].is_empty() ? args[i] : fallback;
}

bool is_figure(const Array& window) {
  auto& g = graphics();
  return window.is_numeric() && window.numel() == 1 && g.is_handle(window.scalar()) &&
         g.type(window.scalar()) == host::graphics::Type::kFigure;
}

Array display_progress_body(frame::Args& args) {
  auto& g = graphics();
  const Array degeneracy = args.get(5, Array(-1.0));
  const Array bound_feasibility = given_or(args, 6, Array(INFINITY));
  const Array& status_level = args[7];
  const Array& has_bounds = args[8];
  const Array& window = args[13];
  const Array curvature = args.get(14, Array());
  const Array equality_feasibility = given_or(args, 15, Array(-1.0));

  const Array block =
      optional_block(degeneracy, bound_feasibility, curvature, equality_feasibility);
  // A window the user closed during the run receives nothing.
  const bool open = is_figure(window);
  if (open) g.make_current_figure(window.scalar());
  const Array text =
      host::char_rows({Array(""),
                       Array(host::format(" Iteration =  %-4.0f", args[0])),
                       Array(host::format(" First-order optimality accuracy = %-6.2e", args[1])),
                       Array(host::format(" Objective function value =   %-12.10e", args[2])),
                       Array(host::format(" CG iterations  = %-5.0f", args[3])),
                       Array(host::format(" Total CG iterations to date = %-7.0f", args[4])),
                       block});
  if (open) {
    set(find(window,
             {Array("type"), Array("uicontrol"), Array("Userdata"), Array("Report Progress")}),
        {Array("String"), text});
  }
  g.flush();
  if (open && g.is_handle(window.scalar()) && status_level.scalar() >= kLargeLevel &&
      host::is_true(has_bounds)) {
    g.make_current_figure(window.scalar());
    frame::call(xtrack_row, {}, {args[9], args[10], args[11], args[12]});
  }
  return Array::absent();
}

Array display_final_body(frame::Args&) {
  const Array window = find_figures(kProgressWindow);
  if (window.is_empty()) return Array::absent();
  set(by_userdata(window, "grixlabel"), {Array("String"), Array("DONE")});
  set(by_userdata(window, "stop button"),
      {Array("String"),
       Array("Close optimization windows"),
       Array("Callback"),
       Array(close_command())});
  return Array::absent();
}

// Runs a subfunction through its host-call adapter with the further inputs of display1.
Array run_subfunction(const frame::Row& row, int nout, const Array& further) {
  const std::span<const Array> inputs = frame::elements(further);
  Array outs[1];
  row.host_call(nout, outs, static_cast<int>(inputs.size()), inputs.data());
  return outs[0];
}

// The outputs of an operation that returns nothing: none, or one slot left without a value
// for a caller that asks for a result anyway (direct calls always do).
Array no_outputs(const frame::Args& args) {
  return args.nout == 0 ? Array::cell_row({}) : Array::cell_row({Array::absent()});
}

Array display1_body(frame::Args& args) {
  const Array& flag = args[0];
  if (flag.is_text("progress")) {
    run_subfunction(display_progress_row, 0, args.extra);
    return no_outputs(args);
  }
  if (flag.is_text("init")) {
    return Array::cell_row({run_subfunction(display_init_row, 1, args.extra)});
  }
  if (flag.is_text("final")) {
    run_subfunction(display_final_row, 0, args.extra);
    return no_outputs(args);
  }
  host::raise("Invalid string used for FLAG argument to DISPLAY1");
}

}  // namespace

const frame::Row display1_row{kDisplay1Name, -2, -1, 1, &display1_body};
const frame::Row display_progress_row{
    "display1/displayProgress", 16, 0, 27, &display_progress_body};
const frame::Row display_init_row{"display1/displayInit", 9, 1, 98, &display_init_body};
const frame::Row display_final_row{"display1/displayFinal", 2, 0, 280, &display_final_body};

}  // namespace display
