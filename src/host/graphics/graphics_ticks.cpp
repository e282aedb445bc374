// Automatic axis limits and ticks, shared by `get` and the renderer: linear limits rounded out
// to a "nice" step (1, 2 or 5 times a power of ten), logarithmic limits to whole decades, and
// ticks at every step or every few decades.
#include <algorithm>
#include <cmath>

#include "host/graphics.hpp"

namespace host::graphics {

std::vector<double> axes_data(const Root& root, Handle axes, std::string_view which) {
  std::vector<double> data;
  for (const Handle child : root.object(axes).children) {
    if (root.type(child) != Type::kLine) continue;
    for (const double v : root.object(child).find(which)->value.values()) data.push_back(v);
  }
  return data;
}

namespace {

// The "nice" step (1, 2 or 5 times a power of ten) that splits `span` into about `parts`.
double nice_step(double span, double parts) {
  const double raw = span / parts;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * decade >= raw) return factor * decade;
  }
  return 10 * decade;
}

constexpr double kTickParts = 5;
constexpr int kMaxLogTicks = 8;

}  // namespace

AxisRange auto_limits(std::span<const double> data, bool log_scale) {
  double low = INFINITY;
  double high = -INFINITY;
  for (const double v : data) {
    if (!std::isfinite(v) || (log_scale && v <= 0)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (log_scale) {
    if (!(low <= high)) return {1, 10};
    double a = std::floor(std::log10(low));
    double b = std::ceil(std::log10(high));
    if (a == b) {
      a -= 1;
      b += 1;
    }
    return {std::pow(10.0, a), std::pow(10.0, b)};
  }
  if (!(low <= high)) return {0, 1};
  if (low == high) return {low - 1, high + 1};
  const double step = nice_step(high - low, kTickParts);
  return {std::floor(low / step) * step, std::ceil(high / step) * step};
}

std::vector<double> auto_ticks(AxisRange limits, bool log_scale) {
  std::vector<double> ticks;
  if (!(limits.low < limits.high)) return ticks;
  if (log_scale) {
    const double a = std::ceil(std::log10(limits.low) - 1e-9);
    const double b = std::floor(std::log10(limits.high) + 1e-9);
    const double stride = std::max(1.0, std::ceil((b - a + 1) / kMaxLogTicks));
    for (double e = a; e <= b; e += stride) ticks.push_back(std::pow(10.0, e));
    return ticks;
  }
  const double step = nice_step(limits.high - limits.low, kTickParts);
  const double first = std::ceil(limits.low / step - 1e-9);
  for (double k = first; k * step <= limits.high + 1e-9 * step; k += 1) {
    const double t = k * step;
    ticks.push_back(std::abs(t) < 1e-12 * step ? 0.0 : t);
  }
  return ticks;
}

}  // namespace host::graphics
