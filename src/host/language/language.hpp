// The host language: a small, exact subset of the usual numeric-array language, used for
// residual expressions, start points, bounds and option values given as text, and for the
// command texts stored in button callbacks. See docs/host-language.md for the grammar.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace host {
class Session;
}

namespace host::lang {

using Variables = std::map<std::string, Array, std::less<>>;

// Another name for a variable (`element` 0) or for its element `element` (1-based).
struct Alias {
  std::string name;
  std::string variable;
  Index element = 0;
};

// Runs command text (statements separated by ';', ',' or newlines) with `vars` as its
// workspace (the session's command workspace when null). A statement not ended by ';'
// displays its value through the session output. Raises host errors.
void run_commands(std::string_view code, Variables* vars = nullptr);

// Evaluates one expression; its free variables are looked up in `vars` (none when null).
Array evaluate(std::string_view expression, const Variables* vars = nullptr);

// Function preparation: a function name known to the session, any other text (an expression
// in x and P1..Pk, k = extra_count), or a function object, becomes a callable function
// object. `message` is empty when usable; otherwise it says what is wrong and `function` is empty.
// In an expression, `aliases` give further names: a data column's name for Pj, a parameter's
// name for x(i); a name that is already a variable or a function is not an alias.
struct Prepared {
  Array function;
  std::string message;
};
Prepared prepare_function(const Array& object,
                          int extra_count,
                          std::span<const Alias> aliases = {});

// A native C++ function as a function object.
using NativeFn = std::function<std::vector<Array>(std::span<const Array> args, int nout)>;
Array native_function(std::string name, NativeFn fn);

// Looks up a built-in of the language by name (null when there is none).
const Callable* find_builtin(std::string_view name);

// Registers the language with `session`: its built-ins for calls by name, and the
// preparation of functions given as names or expressions (prepare_function, raising its
// message), which the solvers reach through the session without linking the language. The
// entry points above register it with the current session themselves, since the functions
// they make may call built-ins by name later.
void install(Session& session);

}  // namespace host::lang
