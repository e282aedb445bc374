#include "largescale/rows.hpp"

namespace largescale {

std::span<const frame::Row* const> rows() { return {}; }

}  // namespace largescale
