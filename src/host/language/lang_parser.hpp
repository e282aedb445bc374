// Parser and compiler of the host language. A recursive-descent parser over the tokens of the
// lexer builds evaluation nodes directly: names are resolved while parsing (a variable to a
// slot of the frame, a function to a built-in pointer, a table row or a function object), so
// that running the result never looks a name up. Syntax and resolution errors are collected
// as values, so that function preparation can return them as its message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/lang_nodes.hpp"
#include "host/lang_scope.hpp"
#include "host/lang_statements.hpp"

namespace host::lang {

struct CompiledExpression {
  NodePtr body;
  std::vector<Array> initial;
  std::string message;
};

// One expression filling the whole of `source`, its free names looked up in `scope`; on a
// syntax or resolution error `body` is null and `message` says what is wrong.
CompiledExpression compile_expression(std::string_view source, Scope& scope);

// The statements of command text; assignments add variables to `scope`. Raises syntax errors.
std::vector<StatementPtr> compile_commands(std::string_view code, Scope& scope);

}  // namespace host::lang
