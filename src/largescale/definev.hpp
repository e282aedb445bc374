// definev: see definev.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row definev_row;

struct DefinevInput {
  Eigen::Ref<const Vec> g, x;  // the gradient and the point
  Bound l, u;                  // the bounds
};

// The scaling vector v and its derivative dv at x, written into v and dv. Raises when g, l or
// u differ in length from x.
void definev(const DefinevInput& in, Vec& v, Vec& dv);

}  // namespace largescale
