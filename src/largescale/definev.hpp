// definev: see definev.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row definev_row;

// The scaling vector v and its derivative dv at x for the gradient g and the bounds l, u.
// Raises when g, l or u differ in length from x.
struct AffineScaling {
  Vec v, dv;
};
AffineScaling definev(const Eigen::Ref<const Vec>& g,
                      const Eigen::Ref<const Vec>& x,
                      const Eigen::Ref<const Vec>& l,
                      const Eigen::Ref<const Vec>& u);

}  // namespace largescale
