// quad1d: see quad1d.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row quad1d_row;

// The step tau·dir from s0 to the trust-region boundary of radius delta (tau at most 1).
// Raises when no positive tau exists.
struct Quad1dResult {
  Vec step;
  double tau;
};
Quad1dResult quad1d(const Vec& dir, const Vec& s0, double delta);
// tau alone.
double quad1d_fraction(const Eigen::Ref<const Vec>& dir,
                       const Eigen::Ref<const Vec>& s0,
                       double delta);

}  // namespace largescale
