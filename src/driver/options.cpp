// Options: defaults, merge and case-insensitive lookup.
#include "driver/options.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace driver {
namespace {

// A default that names an expression in the number of variables.
struct DefaultExpression {
  std::string_view key;
  std::string_view text;
  Array (*value)(host::Index n);
};

Array max_fun_evals(host::Index n) { return Array(100.0 * static_cast<double>(n)); }
Array typical_x(host::Index n) { return host::ones(n, 1); }
Array max_pcg_iter(host::Index n) {
  return Array(std::max(1.0, std::floor(static_cast<double>(n) / 2)));
}

constexpr DefaultExpression kDefaultExpressions[] = {
    {"MaxFunEvals", "100*numberOfVariables", &max_fun_evals},
    {"TypicalX", "ones(numberOfVariables,1)", &typical_x},
    {"MaxPCGIter", "max(1,floor(numberOfVariables/2))", &max_pcg_iter},
};

bool same_key(std::string_view a, std::string_view b) { return host::lower(a) == host::lower(b); }

// The record's first field whose name matches `key` in any case; null when there is none.
const Array* find_field(const Array& record, std::string_view key) {
  if (!record.is_struct()) return nullptr;
  for (const std::string& name : record.field_names()) {
    if (same_key(name, key)) return &record.field(name);
  }
  return nullptr;
}

const DefaultExpression* default_expression(std::string_view key) {
  for (const DefaultExpression& d : kDefaultExpressions) {
    if (same_key(d.key, key)) return &d;
  }
  return nullptr;
}

// The key as the defaults spell it, for messages; as given when it is not a default key.
std::string canonical_key(std::string_view key) {
  const Array defaults = default_options();
  for (const std::string& name : defaults.field_names()) {
    if (same_key(name, key)) return name;
  }
  return std::string(key);
}

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

}  // namespace

Array default_options() {
  Array d = Array::structure();
  d.set_field("display", Array("final"));
  d.set_field("LargeScale", Array("on"));
  d.set_field("TolX", Array(1e-6));
  d.set_field("TolFun", Array(1e-6));
  d.set_field("DerivativeCheck", Array("off"));
  d.set_field("Diagnostics", Array("off"));
  d.set_field("Jacobian", Array("off"));
  d.set_field("MaxFunEvals", Array(kDefaultExpressions[0].text));
  d.set_field("DiffMaxChange", Array(0.1));
  d.set_field("DiffMinChange", Array(1e-8));
  d.set_field("PrecondBandWidth", Array(0.0));
  d.set_field("TypicalX", Array(kDefaultExpressions[1].text));
  d.set_field("MaxPCGIter", Array(kDefaultExpressions[2].text));
  d.set_field("TolPCG", Array(0.1));
  d.set_field("MaxIter", Array(400.0));
  d.set_field("JacobPattern", Array());
  d.set_field("LineSearchType", Array("quadcubic"));
  d.set_field("LevenbergMarq", Array("on"));
  return d;
}

Array merge_options(const Array& defaults, const Array& user) {
  if (user.is_empty()) return defaults;
  if (!user.is_struct()) {
    host::raise("Options must be a structure of named settings; got a " + describe(user));
  }
  Array merged = Array::structure();
  for (const std::string& key : defaults.field_names()) {
    merged.set_field(key, option(user, key, defaults.field(key)));
  }
  for (const std::string& key : user.field_names()) {
    if (find_field(merged, key) == nullptr) merged.set_field(key, user.field(key));
  }
  return merged;
}

Array option(const Array& record, std::string_view key, const Array& fallback) {
  const Array* value = find_field(record, key);
  return value == nullptr || value->is_empty() ? fallback : *value;
}

bool option_is(const Array& record,
               std::string_view key,
               std::string_view text,
               const Array& fallback) {
  return option(record, key, fallback).is_text(text);
}

Array numeric_option(const Array& record,
                     std::string_view key,
                     host::Index n,
                     const Array& fallback) {
  const Array value = option(record, key, fallback);
  if (!value.is_char()) return value;
  const DefaultExpression* expression = default_expression(key);
  if (expression != nullptr && value.is_text(expression->text)) return expression->value(n);
  std::string expected = "a number";
  if (expression != nullptr) expected += " or the text '" + std::string(expression->text) + "'";
  host::raise("Option '" + canonical_key(key) + "' must be " + expected + "; got the text '" +
              value.text() + "'");
}

double number_option(const Array& record,
                     std::string_view key,
                     host::Index n,
                     const Array& fallback) {
  const Array value = numeric_option(record, key, n, fallback);
  if (!value.is_numeric() || !value.is_scalar()) {
    host::raise("Option '" + canonical_key(key) + "' must be a single number; got a " +
                describe(value));
  }
  return value.scalar();
}

}  // namespace driver
