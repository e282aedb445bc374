// Checks of the values the user's residual and Jacobian functions hand back, shared by the
// driver's first evaluation and by both methods at every later point. A residual is a
// nonempty array of numbers whose number of elements stays what it was at the start point;
// anything else is a clear error at the first evaluation that shows it, before any kernel
// reads the value. The user's Jacobian information likewise keeps the size it had at the start.
#pragma once

#include <string_view>

#include "host/array.hpp"

namespace frame {

// Where a residual was evaluated, as it reads in a message.
inline constexpr std::string_view kAtStart = "at the start point";
inline constexpr std::string_view kAtThisPoint = "at this point";

// Raises unless `value` is numeric and nonempty: "the residual function must return numbers;
// at the start point it returned a 1-by-3 char".
void check_residual_value(const host::Array& value, std::string_view where);

// Raises when a residual of `count` values follows `start_count` at the start point: "the
// residual function returned 4 values at this point and 1 at the start point".
void check_residual_count(host::Index count, host::Index start_count);

// Both checks of a residual evaluated after the start point.
void check_later_residual(const host::Array& value, host::Index start_count);

// Raises when the user's Jacobian at a new point has another size than `start` had at the
// start point: "the Jacobian function returned a 5-by-7 value at this point and a 2-by-2 one
// at the start point".
void check_later_jacobian(const host::Array& jacobian, const host::Array& start);

}  // namespace frame
