/*
 * Answers every graphics built-in lookup with null, whatever the name.
 */
#include "host/graphics.hpp"

namespace host::graphics {

const Callable* find_builtin(std::string_view) { return nullptr; }

}  // namespace host::graphics
