// color: see color.cpp.
#pragma once

#include <span>
#include <vector>

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row color_row;

struct ColorInput {
  const Array& pattern;          // m-by-n; only its non-zero structure counts
  std::span<const Index> order;  // the columns (0-based) in the order they are taken
};

// The group (1, 2, ...) of every column: columns of one group share no row of the pattern.
std::vector<int> color(const ColorInput& in);

}  // namespace largescale
