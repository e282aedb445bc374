// The function-table rows of the functions in this folder.
#pragma once

#include <span>

#include "frame/function.hpp"

namespace driver {

std::span<const frame::Row* const> rows();

}  // namespace driver
