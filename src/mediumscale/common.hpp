// Helpers shared by the medium-scale line-search method: the dense types of its typed kernels,
// the inputs of the two-point cubics, and a few scalar helpers of the interpolation formulas.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "host/array.hpp"
#include "host/dense.hpp"
#include "host/maths.hpp"

namespace mediumscale {

using host::Array;
using host::Dense;
using host::Index;
using host::SmallDense;

using host::kEps;

// Three numbers of the line search and the interpolation formulas (values, or their steps).
using Three = std::array<double, 3>;

// The values and slopes of a function of the step length at both ends of a step: fOld and
// slopeOld at 0, fNew and slopeNew at alpha (cubici1, cubici3).
struct TwoPointCubic {
  double f_new;
  double f_old;
  double slope_new;
  double slope_old;
  double alpha;
};

// The inputs of cubici1 and cubici3 from their host-call arguments.
TwoPointCubic two_point_cubic(std::span<const Array> args);

// The real part of a square root: 0 for a negative radicand.
double sqrt_real(double r);

// An infinite function value, either sign, is replaced by 1/eps before interpolating.
double cap_infinite(double f);

// The largest |v(i)|, NaN elements skipped (NaN when all are).
double largest_magnitude(const Dense& v);

// r'r of a residual column.
double sum_squares(const Array& r);
double sum_squares(const Dense& r);

// The three numbers of a host value; raises "<what> must hold 3 numbers, not a 1-by-2 double"
// for any other value. And three numbers back as a column.
Three three_values(const Array& a, std::string_view what);
Array column(const Three& v);

// The text of a host value, empty when it is not text.
std::string text_of(const Array& a);

}  // namespace mediumscale
