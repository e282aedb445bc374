#include "display/rows.hpp"

namespace display {

std::span<const frame::Row* const> rows() { return {}; }

}  // namespace display
