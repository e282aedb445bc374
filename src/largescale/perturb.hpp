// perturb: see perturb.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row perturb_row;

// The distance from the bounds a point is moved to when it is closer.
inline constexpr double kDefaultMargin = 100 * kEps;

struct PerturbInput {
  Bound l, u;
  double margin = kDefaultMargin;
};

// True when some component of x is within the margin of a bound, in absolute value.
bool near_a_bound(const PerturbInput& in, const Eigen::Ref<const Vec>& x);

// Moves, in place, every component of x within `margin` of a bound away from it by that margin
// (down from an upper bound, then up from a lower one), and y by margin times sigma where x
// moved. Nothing moves unless some component is within the margin in absolute value. Returns
// whether it moved. l and u have the length of x; raises when y or sigma do not.
bool perturb(const PerturbInput& in,
             Eigen::Ref<Vec> x,
             Vec* y = nullptr,
             const Vec* sigma = nullptr);

}  // namespace largescale
