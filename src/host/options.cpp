// Case-insensitive lookup in an options record, with the default expressions in n.
#include "host/options.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host {
namespace {

// A default that names an expression in the number of variables.
struct DefaultExpression {
  std::string_view key;
  std::string_view text;
  Array (*value)(Index n);
};

Array max_fun_evals(Index n) { return Array(100.0 * static_cast<double>(n)); }
Array typical_x(Index n) { return ones(n, 1); }
Array max_pcg_iter(Index n) { return Array(std::max(1.0, std::floor(static_cast<double>(n) / 2))); }

constexpr DefaultExpression kDefaultExpressions[] = {
    {"MaxFunEvals", "100*numberOfVariables", &max_fun_evals},
    {"TypicalX", "ones(numberOfVariables,1)", &typical_x},
    {"MaxPCGIter", "max(1,floor(numberOfVariables/2))", &max_pcg_iter},
};

bool same_key(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// The record's first field whose name matches `key` in any case; null when there is none.
const std::string* find_key(const Array& record, std::string_view key) {
  if (!record.is_struct()) return nullptr;
  for (const std::string& name : record.field_names()) {
    if (same_key(name, key)) return &name;
  }
  return nullptr;
}

const DefaultExpression* default_expression(std::string_view key) {
  for (const DefaultExpression& d : kDefaultExpressions) {
    if (same_key(d.key, key)) return &d;
  }
  return nullptr;
}

// The key as the record spells it, for messages; as asked for when the record lacks it.
std::string spelling(const Array& record, std::string_view key) {
  const std::string* name = find_key(record, key);
  return name != nullptr ? *name : std::string(key);
}

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

}  // namespace

Array option(const Array& record, std::string_view key, const Array& fallback) {
  const std::string* name = find_key(record, key);
  if (name == nullptr) return fallback;
  const Array& value = record.field(*name);
  return value.is_empty() ? fallback : value;
}

bool option_is(const Array& record,
               std::string_view key,
               std::string_view text,
               const Array& fallback) {
  return option(record, key, fallback).is_text(text);
}

Array numeric_option(const Array& record, std::string_view key, Index n, const Array& fallback) {
  const Array value = option(record, key, fallback);
  if (!value.is_char()) return value;
  const DefaultExpression* expression = default_expression(key);
  if (expression != nullptr && value.is_text(expression->text)) return expression->value(n);
  std::string expected = "a number";
  if (expression != nullptr) expected += " or the text '" + std::string(expression->text) + "'";
  raise("Option '" + spelling(record, key) + "' must be " + expected + "; got the text '" +
        value.text() + "'");
}

double number_option(const Array& record, std::string_view key, Index n, const Array& fallback) {
  const Array value = numeric_option(record, key, n, fallback);
  if (!value.is_numeric() || !value.is_scalar()) {
    raise("Option '" + spelling(record, key) + "' must be a single number; got a " +
          describe(value));
  }
  return value.scalar();
}

}  // namespace host
