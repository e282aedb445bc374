// Headless graphics objects of the host: root, figures, axes, controls, lines, texts.
#pragma once

#include <string_view>

#include "host/array.hpp"

namespace host::graphics {

class Root;

// The graphics built-ins of the host language (set, get, findobj, gcf, figure, plot, ...);
// null when `name` is none of them.
const Callable* find_builtin(std::string_view name);

}  // namespace host::graphics
