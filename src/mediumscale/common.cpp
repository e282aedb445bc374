/*
 * Stateless helpers that turn host values into plain numbers and back, and keep negative radicands
 * and infinite function values out of the interpolation formulas. A NaN passes through both scalar
 * guards unchanged.
 */
#include "mediumscale/common.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace mediumscale {

TwoPointCubic two_point_cubic(std::span<const Array> args) {
  // The arguments are positional, with the new end before the old one for values and slopes alike.
  return {.f_new = args[0].scalar(),
          .f_old = args[1].scalar(),
          .slope_new = args[2].scalar(),
          .slope_old = args[3].scalar(),
          .alpha = args[4].scalar()};
}

double sqrt_real(double r) { return r < 0 ? 0.0 : std::sqrt(r); }

double cap_infinite(double f) { return std::isinf(f) ? 1 / kEps : f; }

double largest_magnitude(const Dense& v) {
  // NaN means no number seen yet, so the first one is taken without a comparison: NaN, -3, 2 gives
  // 3, and an empty matrix gives NaN.
  double largest = std::numeric_limits<double>::quiet_NaN();
  for (Index i = 0; i < v.size(); ++i) {
    const double a = std::abs(v(i));
    if (!std::isnan(a) && (std::isnan(largest) || a > largest)) largest = a;
  }
  return largest;
}

double sum_squares(const Array& r) { return host::dot(r, r); }
double sum_squares(const Dense& r) { return host::dot(r, r); }

Three three_values(const Array& a, std::string_view what) {
  if (!a.is_numeric() || a.numel() != 3) {
    host::raise(std::string(what) + " must hold 3 numbers, not a " + host::size_text(a) + " " +
                a.class_name());
  }
  // Host elements count from 1, those of the result from 0.
  return {a.at(1), a.at(2), a.at(3)};
}

Array column(const Three& v) { return Array::column({v[0], v[1], v[2]}); }

std::string text_of(const Array& a) { return a.is_char() ? a.text() : std::string(); }

}  // namespace mediumscale
