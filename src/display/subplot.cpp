// subplot: places axes in cell p of an m-by-n grid of the current figure and makes them
// current. The grid divides the figure's default axes rectangle, leaving margins for tick
// labels and titles; axes already at exactly the cell's position are found again and
// reused, any other axes that overlap the cell are deleted. Further forms: a three-digit
// code mnp, 111 (the next plot clears the figure), an axes handle, and an explicit
// 'position' rectangle.
#include "display/subplot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "display/common.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace display {
namespace {

using Rect = std::array<double, 4>;  // [left bottom width height], normalised

// Margins as fractions of a grid cell, and their reduction for grids of more than 2.
constexpr double kLeftMargin = 2 * 0.09;
constexpr double kRightMargin = 2 * 0.045;
constexpr double kCrowdedFactor = 0.9;
constexpr double kShrunkShare = 0.7;
constexpr int kSingleCell = 111;

const double kTolerance = std::sqrt(std::numeric_limits<double>::epsilon());

struct Request {
  double m = 1, n = 1;
  std::vector<double> cells{1};
  std::optional<Rect> position;
  std::optional<Handle> axes;
  bool replace_overlapping = false;
  bool create_new_axes = true;
  bool deferred_clear = false;
};

Rect to_rect(const Array& a) { return {a.at(1), a.at(2), a.at(3), a.at(4)}; }
Array to_array(const Rect& r) { return Array::row({r[0], r[1], r[2], r[3]}); }

// One input: a code mnp (number or text of three digits) or an axes handle.
void read_code(const Array& input, Request& request) {
  const double code = input.is_char() ? host::str2double(input.text()) : input.scalar();
  if (std::fmod(code, 1.0) > 0) {
    auto& g = graphics();
    if (!g.is_handle(code) || g.type(code) != host::graphics::Type::kAxes) {
      host::raise("Requires valid axes handle for input.");
    }
    request.axes = code;
    request.create_new_axes = false;
    return;
  }
  const double p = std::fmod(code, 10.0);
  request.n = std::fmod(std::trunc(code - p) / 10, 10.0);
  request.m = std::trunc(code / 100);
  request.cells = {p};
  if (request.m * request.n < p) host::raise("Index exceeds number of subplots.");
  request.replace_overlapping = true;
  if (code == kSingleCell) {
    request.create_new_axes = false;
    request.deferred_clear = true;
  }
}

void read_position(const Array& option, const Array& rect, Request& request) {
  if (!option.is_char() || host::lower(option.text()) != "position") {
    host::raise("Unknown command option");
  }
  if (rect.rows() * rect.cols() != 4) {
    host::raise(std::string("subplot('position',") + " [left bottom width height]) is what works");
  }
  request.position = to_rect(rect);
  request.replace_overlapping = true;
}

Request read_request(const frame::Args& args) {
  Request request;
  switch (args.nin) {
    case 0:
      read_code(Array(static_cast<double>(kSingleCell)), request);
      break;
    case 1:
      read_code(args[0], request);
      break;
    case 2:
      read_position(args[0], args[1], request);
      break;
    default:
      request.m = args[0].scalar();
      request.n = args[1].scalar();
      request.cells = args[2].values();
      request.replace_overlapping = true;
  }
  return request;
}

// The figure's default axes rectangle, read through a temporary axes when the figure's
// default units are not normalised.
Rect default_rectangle(Handle figure) {
  auto& g = graphics();
  if (!g.get(figure, "defaultaxesunits").is_text("normalized")) {
    host::warning("DefaultAxesUnits not normalized.");
    const Handle probe = g.new_axes(figure);
    g.set(Array(probe), "units", Array("normalized"));
    const Rect def = to_rect(g.get(probe, "position"));
    g.remove(Array(probe));
    return def;
  }
  return to_rect(g.get(figure, "DefaultAxesPosition"));
}

// The rectangle covering the cells of an m-by-n grid of `def`, numbered row by row from the
// top left.
Rect cell_rectangle(double m, double n, const std::vector<double>& cells, const Rect& def) {
  const auto [low, high] = std::minmax_element(cells.begin(), cells.end());
  if (*low < 1) host::raise("Illegal plot number.");
  if (*high > n * m) host::raise("Index exceeds number of subplots.");
  double left = kLeftMargin, right = kRightMargin;
  double bottom = kLeftMargin, top = kRightMargin;
  if (m > 2) {
    bottom *= kCrowdedFactor;
    top *= kCrowdedFactor;
  }
  if (n > 2) {
    left *= kCrowdedFactor;
    right *= kCrowdedFactor;
  }
  // Row 0 is the bottom row, column 0 the left column.
  double min_row = INFINITY, max_row = -INFINITY, min_col = INFINITY, max_col = -INFINITY;
  for (const double p : cells) {
    const double row = (m - 1) - std::trunc((p - 1) / n);
    const double col = std::fmod(p - 1, n);
    min_row = std::min(min_row, row);
    max_row = std::max(max_row, row);
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, col);
  }
  const double col_offset = def[2] * (left + right) / (n - left - right);
  const double row_offset = def[3] * (bottom + top) / (m - bottom - top);
  const double total_width = def[2] + col_offset;
  const double total_height = def[3] + row_offset;
  const double col_span = max_col - min_col + 1;
  const double row_span = max_row - min_row + 1;
  Rect position = {def[0] + min_col * total_width / n,
                   def[1] + min_row * total_height / m,
                   total_width / n * col_span - col_offset,
                   total_height / m * row_span - row_offset};
  // Cells too small for their margins keep a fixed share of the cell instead.
  if (position[2] <= 0.5 * total_width / n) {
    position[0] = def[0] + min_col * (def[2] / n);
    position[2] = kShrunkShare * (def[2] / n) * col_span;
  }
  if (position[3] <= 0.5 * total_height / m) {
    position[1] = def[1] + min_row * (def[3] / m);
    position[3] = kShrunkShare * (def[3] / m) * row_span;
  }
  return position;
}

bool disjoint(const Rect& a, const Rect& b) {
  return a[0] >= b[0] + b[2] - kTolerance || b[0] >= a[0] + a[2] - kTolerance ||
         a[1] >= b[1] + b[3] - kTolerance || b[1] >= a[1] + a[3] - kTolerance;
}

bool same_place(const Rect& a, const Rect& b) {
  for (int k = 0; k < 4; ++k) {
    if (std::abs(a[k] - b[k]) > kTolerance) return false;
  }
  return true;
}

Rect normalised_position(Handle axes) {
  auto& g = graphics();
  const Array units = g.get(axes, "Units");
  g.set(Array(axes), "Units", Array("normalized"));
  const Rect sib = to_rect(g.get(axes, "Position"));
  g.set(Array(axes), "Units", units);
  return sib;
}

// Keeps the first axes found exactly at `position` (making it current) and deletes every
// other axes that overlaps it. Returns whether new axes are still to be created.
bool reuse_or_clear(Handle figure, const Rect& position, const std::string& next) {
  auto& g = graphics();
  bool create = true;
  bool found_one = false;
  for (const Handle child : host::graphics::handles(g.data_children(figure))) {
    if (!g.is_handle(child) || g.type(child) != host::graphics::Type::kAxes) continue;
    const Rect sib = normalised_position(child);
    if (disjoint(position, sib)) continue;
    if (found_one || !same_place(sib, position)) {
      g.remove(Array(child));
    } else {
      found_one = true;
      g.set(Array(figure), "CurrentAxes", Array(child));
      create = next == "new";
    }
  }
  return create;
}

Array subplot_body(frame::Args& args) {
  auto& g = graphics();
  Request request = read_request(args);
  Handle figure = g.current_figure();
  Rect position{};
  if (request.axes) {
    g.set(Array(figure), "CurrentAxes", Array(*request.axes));
  } else {
    position = request.position.value_or(
        cell_rectangle(request.m, request.n, request.cells, default_rectangle(figure)));
  }
  std::string next = g.get(figure, "nextplot").text();
  if (next.starts_with("replace")) next = "add";
  if (request.replace_overlapping) {
    if (request.deferred_clear) {
      if (args.nout > 0) host::raise("Function called with too many output arguments");
      g.set(Array(figure), "NextPlot", Array("replace"));
      return Array::absent();
    }
    request.create_new_axes = reuse_or_clear(figure, position, next) && request.create_new_axes;
    g.set(Array(figure), "NextPlot", Array(next));
  }
  if (!request.create_new_axes) return handle_if_asked(args, g.current_axes());
  if (next == "new") figure = g.new_figure();
  const Array pairs[] = {Array("units"), Array("normal"), Array("Position"), to_array(position)};
  const Handle axes = g.new_axes(figure, pairs);
  g.set(Array(axes), "units", g.get(figure, "defaultaxesunits"));
  return handle_if_asked(args, axes);
}

}  // namespace

const frame::Row subplot_row{"subplot", 3, 1, 1, &subplot_body};

}  // namespace display
