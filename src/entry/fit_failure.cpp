/*
 * Counts the components whose lower bound lies above the upper one and words the count as an error
 * message.
 */
#include "entry/fit_failure.hpp"

#include <algorithm>

namespace entry {

std::string crossed_bounds_message(std::span<const double> lb,
                                   std::span<const double> ub,
                                   std::size_t n) {
  // With n = 3, three lower and two upper bounds, only two pairs are compared.
  const std::size_t both = std::min({n, lb.size(), ub.size()});
  std::size_t crossed = 0;
  // Equal bounds and NaN do not count as crossed.
  for (std::size_t i = 0; i < both; ++i) crossed += lb[i] > ub[i] ? 1 : 0;
  const std::string count = std::to_string(crossed);
  return crossed == 1 ? "the bounds are inconsistent: 1 lower bound exceeds the corresponding "
                        "upper bound"
                      : "the bounds are inconsistent: " + count +
                            " lower bounds exceed the corresponding upper bounds";
}

}  // namespace entry
