// Why a fit of a batch failed where a single solve only reports: a fit the solver ends on
// crossed bounds returns exit flag -1 and no solution, which a batch lists as an error.
#pragma once

#include <span>
#include <string>

namespace entry {

// "the bounds are inconsistent: N lower bound(s) exceed(s) the corresponding upper bound(s)",
// counting the first n components (missing bounds never cross).
std::string crossed_bounds_message(std::span<const double> lb,
                                   std::span<const double> ub,
                                   std::size_t n);

}  // namespace entry
