// quadi: the stationary point of the parabola a*t^2/2 + b*t + k through three points.
#include "mediumscale/quadi.hpp"

#include "host/maths.hpp"

namespace mediumscale {
namespace {

using host::Array;

// Inputs x (steps) and y (values), 3 elements each in any shape; output -b/a. Equal steps
// make the system singular and the result infinite or NaN.
Array quadi_body(frame::Args& args) {
  const Array x = args[0].as_column();
  const Array y = args[1].as_column();
  host::Dense system(3, 3);
  for (host::Index i = 0; i < 3; ++i) {
    const double t = x.at(i + 1);
    system.row(i) << 0.5 * t * t, t, 1;
  }
  const Array abk = host::mldivide(Array(system), y);
  return -abk.at(2) / abk.at(1);
}

}  // namespace

const frame::Row quadi_row{"quadi", 2, 1, 1, &quadi_body};

}  // namespace mediumscale
