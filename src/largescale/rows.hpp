// The function-table rows of the functions in this folder.
#pragma once

#include <span>

#include "frame/function.hpp"

namespace largescale {

// The rows of the function table (callable by name).
std::span<const frame::Row* const> rows();

}  // namespace largescale
