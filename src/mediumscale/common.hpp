// Helpers shared by the medium-scale line-search method: option lookup in the merged options
// record, the machine epsilon, and a few scalar helpers of the interpolation formulas.
#pragma once

#include <string_view>

#include "host/array.hpp"

namespace mediumscale {

using host::Array;

// Spacing of doubles at 1 (2^-52).
inline constexpr double kEps = 2.220446049250313e-16;

// The value stored under `key` in the options record, matching the key without regard to
// case; `fallback` when the record is not a structure, has no such key, or holds an empty value.
Array option(const Array& options, std::string_view key, const Array& fallback = Array());

// True when the option's value is exactly the text `text` (case included).
bool option_is(const Array& options, std::string_view key, std::string_view text);

// A numeric option read as one number. `default_text` (when not empty) is the default
// expression in the number of variables that the option may hold instead; it then stands for
// `default_value`. Raises when the value is neither a number nor that text.
double number_option(const Array& options,
                     std::string_view key,
                     std::string_view default_text = {},
                     double default_value = 0);

// The real part of a square root: 0 for a negative radicand.
double sqrt_real(double r);

// An infinite function value, either sign, is replaced by 1/eps before interpolating.
double cap_infinite(double f);

// r'r of a residual column.
double sum_squares(const Array& r);

}  // namespace mediumscale
