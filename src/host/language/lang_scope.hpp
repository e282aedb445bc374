// What names mean while a text is compiled. A scope holds the variables of one frame, each a
// slot; an anonymous function opens its own scope, and a name of the enclosing scope it uses
// becomes a captured slot. A name that is no variable is resolved to a function: a registered
// table row, a function of the session, or a built-in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/lang_nodes.hpp"

namespace host::lang {

enum class Mode {
  kExpression,  // free names must be known variables or functions (preparation, evaluate)
  kCommands,    // assignments create variables; unknown names fail when they run
};

// The variables visible while compiling: slots of one frame. An anonymous function has its
// own scope; a name of the enclosing scope it uses becomes a captured slot.
struct Scope {
  Scope* outer = nullptr;
  const Variables* known = nullptr;  // values that seed new slots (workspace, evaluate)
  std::vector<std::string> names;
  std::vector<bool> logical;
  std::vector<Array> initial;
  std::vector<int> captured_from;  // for each captured slot, the slot in `outer`
  int params = 0;
  // Other names for variables or their elements (a data column's name for P2, a parameter's
  // name for x(1)); seen from the scopes inside this one too.
  std::span<const Alias> aliases;

  int add(std::string name, Array initial_value, bool is_logical = false) {
    names.push_back(std::move(name));
    initial.push_back(std::move(initial_value));
    logical.push_back(is_logical);
    return static_cast<int>(names.size()) - 1;
  }

  // The alias `name` (null when it is none). A variable of that name in an inner scope hides it.
  const Alias* alias(std::string_view name) const {
    for (const Alias& a : aliases)
      if (a.name == name) return &a;
    return outer != nullptr ? outer->alias(name) : nullptr;
  }

  int find(std::string_view name) {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return static_cast<int>(k);
    if (outer != nullptr) {
      const int s = outer->find(name);
      if (s < 0) return -1;
      const int mine = add(std::string(name), Array::absent(), outer->logical[s]);
      captured_from.push_back(s);
      return mine;
    }
    if (known != nullptr) {
      if (auto it = known->find(name); it != known->end())
        return add(std::string(name), it->second);
    }
    return -1;
  }
};

// Where the function `name` leads (nullopt when nothing of that name is known).
std::optional<Target> resolve_function(std::string_view name);

// True for the built-ins whose value is a logical mask.
bool is_logical_builtin(std::string_view name);

}  // namespace host::lang
