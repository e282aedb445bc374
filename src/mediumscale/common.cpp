#include "mediumscale/common.hpp"

#include <cmath>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace mediumscale {

double sqrt_real(double r) { return r < 0 ? 0.0 : std::sqrt(r); }

double cap_infinite(double f) { return std::isinf(f) ? 1 / kEps : f; }

double sum_squares(const Array& r) { return host::dot(r, r); }

}  // namespace mediumscale
