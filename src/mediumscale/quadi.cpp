// quadi: the stationary point of the parabola a*t^2/2 + b*t + k through three points.
#include "mediumscale/quadi.hpp"

namespace mediumscale {

// Rows [x^2/2, x, 1] against y, solved for [a; b; k] with the host's left division; -b/a.
double quadi(const Three& x, const Three& y) {
  SmallDense system(3, 3);
  SmallDense rhs(3, 1);
  for (Index i = 0; i < 3; ++i) {
    const double t = x[i];
    system.row(i) << 0.5 * t * t, t, 1;
    rhs(i) = y[i];
  }
  SmallDense abk(3, 1);
  Eigen::PartialPivLU<SmallDense> lu(3);
  host::solve_square(system, rhs, abk, lu);
  return -abk(1) / abk(0);
}

namespace {

// Inputs x (steps) and y (values), 3 elements each in any shape; output -b/a.
Array quadi_body(frame::Args& args) {
  return quadi(three_values(args[0], "quadi's x"), three_values(args[1], "quadi's y"));
}

}  // namespace

const frame::Row quadi_row{"quadi", 2, 1, 1, &quadi_body};

}  // namespace mediumscale
