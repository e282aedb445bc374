// The entry points of the host language: running command text in a workspace, evaluating one
// expression, and preparing a function given as a name, an expression text or a function
// object into a callable function object.

#include "host/language.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "host/lang_parser.hpp"
#include "host/session.hpp"

namespace host::lang {
namespace {

// Turns text into something runnable in two stages: a Scope assigns slots to names during
// compilation, then a Frame holding those slots' values executes the result. Each entry point
// calls install before compiling, so the session can already find the built-ins. Commands get a
// frame tied to a workspace, while evaluate uses one without, so nothing is written back.
// prepare_function reports unusable input through a message, which prepare_or_raise converts into
// an error for callers that come through the session.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Accepts "a1" and "_b" but not "1a" or "a+1"; the casts matter because the character tests are
// undefined for negative char values.
bool is_identifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

Array prepare_or_raise(const Array& object, int extra_count) {
  Prepared prepared = prepare_function(object, extra_count);
  if (!prepared.message.empty()) raise(prepared.message);
  return prepared.function;
}

std::string describe_value(const Array& v) {
  if (v.is_absent()) return "nothing";
  return "a " + std::to_string(v.rows()) + "-by-" + std::to_string(v.cols()) + " " + v.class_name();
}

}  // namespace

void run_commands(std::string_view code, Variables* vars) {
  install(session());
  Variables& workspace = vars != nullptr ? *vars : session().variables();
  Scope scope;
  scope.known = &workspace;
  // The whole text is compiled before its first statement runs. Compilation adds the slots and
  // seeds them from the workspace, so scope.known must be set before and scope.initial read after.
  const std::vector<StatementPtr> statements = compile_commands(code, scope);
  Frame frame;
  frame.slots = scope.initial;
  frame.workspace = &workspace;
  // The frame only points at the names, so the scope must outlive the loop and keep its slot
  // order.
  frame.slot_names = &scope.names;
  for (const StatementPtr& s : statements) s->run(frame);
}

Array evaluate(std::string_view expression, const Variables* vars) {
  install(session());
  Scope scope;
  // With null `vars`, the scope has no outside values to draw on, and a free name is not found as
  // a variable.
  scope.known = vars;
  CompiledExpression compiled = compile_expression(expression, scope);
  if (!compiled.message.empty()) raise(compiled.message);
  Frame frame;
  frame.slots = std::move(compiled.initial);
  return compiled.body->eval(frame);
}

Prepared prepare_function(const Array& object, int extra_count, std::span<const Alias> aliases) {
  install(session());
  if (object.is_function()) return {object, {}};
  if (!object.is_char() || object.rows() > 1) {
    return {Array(),
            "FUN must be a function name, an expression or a function object; got " +
                describe_value(object)};
  }
  // `source` is a view into this string, which therefore has to be a named local that lives to the
  // end of the function.
  const std::string text = object.text();
  const std::string_view source = trimmed(text);
  if (source.empty()) {
    return {Array(),
            "FUN must be a function name, an expression or a function object; got an "
            "empty text"};
  }
  // An identifier that leads to no function falls through to the expression case, so "x" can
  // compile as the identity.
  if (is_identifier(source) && resolve_function(source)) {
    return {make_named_function(std::string(source)), {}};
  }
  Scope scope;
  // The order of these calls fixes the argument slots: x takes 0 and Pk takes k. With extra_count
  // = 2 the slots are x, P1, P2, and params is 3.
  scope.add("x", Array::absent());
  for (int k = 1; k <= extra_count; ++k) scope.add("P" + std::to_string(k), Array::absent());
  scope.params = extra_count + 1;
  scope.aliases = aliases;
  CompiledExpression compiled = compile_expression(source, scope);
  if (!compiled.message.empty()) return {Array(), compiled.message};
  return {make_expression_function(
              SharedNode(std::move(compiled.body)), scope.params, std::string(source)),
          {}};
}

// Runs at each entry point, hence repeatedly on one session, so both registrations must tolerate
// repetition.
void install(Session& session) {
  session.add_builtins(&find_builtin);
  session.set_function_preparation(&prepare_or_raise);
}

}  // namespace host::lang
