#include "driver/rows.hpp"

namespace driver {

std::span<const frame::Row* const> rows() { return {}; }

}  // namespace driver
