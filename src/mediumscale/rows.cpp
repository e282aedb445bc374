#include "mediumscale/rows.hpp"

namespace mediumscale {

std::span<const frame::Row* const> rows() { return {}; }

}  // namespace mediumscale
