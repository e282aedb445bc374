// Helpers shared by the medium-scale line-search method: a few scalar helpers of the
// interpolation formulas.
#pragma once

#include <string_view>

#include "host/array.hpp"
#include "host/maths.hpp"
#include "host/options.hpp"

namespace mediumscale {

using host::Array;

using host::kEps;

// Options are read with the host's case-insensitive lookup.
using host::number_option;
using host::option;
using host::option_is;

// The real part of a square root: 0 for a negative radicand.
double sqrt_real(double r);

// An infinite function value, either sign, is replaced by 1/eps before interpolating.
double cap_infinite(double f);

// r'r of a residual column.
double sum_squares(const Array& r);

}  // namespace mediumscale
