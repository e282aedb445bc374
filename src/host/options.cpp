// The option table and the case-insensitive lookup of an options record.
#include "host/options.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host {
namespace {

// Reads settings from a user's record and fills gaps from a table of defaults. OptionRecord
// indexes the fields by lower-case name; number builds on numeric, numeric on get, and get on
// find, each adding one check or fallback. Defaults that depend on the problem size are stored as
// text, and numeric swaps such a text for the result of the row's function, such as this one, once
// n is known. The free functions at the end build a record for a single lookup.
Array max_fun_evals(Index n) { return Array(100.0 * static_cast<double>(n)); }
Array typical_x(Index n) { return ones(n, 1); }
// For n = 1 the half rounds down to 0 and max lifts it to 1; n = 5 gives 2.
Array max_pcg_iter(Index n) { return Array(std::max(1.0, std::floor(static_cast<double>(n) / 2))); }

// sqrt(eps) = 2^-26: the distance within which a bound counts as active.
constexpr double kActiveConstraintTolerance = 1.4901161193847656e-08;

using K = OptionKind;
// clang-format off
constexpr OptionRow kOptions[] = {
    {"display",          K::kText,   0,    "final"},
    {"LargeScale",       K::kText,   0,    "on"},
    {"TolX",             K::kNumber, 1e-6},
    {"TolFun",           K::kNumber, 1e-6},
    {"DerivativeCheck",  K::kText,   0,    "off"},
    {"Diagnostics",      K::kText,   0,    "off"},
    {"Jacobian",         K::kText,   0,    "off"},
    {"MaxFunEvals",      K::kNumber, 0,    "100*numberOfVariables", &max_fun_evals},
    {"DiffMaxChange",    K::kNumber, 0.1},
    {"DiffMinChange",    K::kNumber, 1e-8},
    {"PrecondBandWidth", K::kNumber, 0},
    {"TypicalX",         K::kNumber, 0,    "ones(numberOfVariables,1)", &typical_x},
    {"MaxPCGIter",       K::kNumber, 0,    "max(1,floor(numberOfVariables/2))", &max_pcg_iter},
    {"TolPCG",           K::kNumber, 0.1},
    {"MaxIter",          K::kNumber, 400},
    {"JacobPattern",     K::kMatrix},
    {"LineSearchType",   K::kText,   0,    "quadcubic"},
    {"LevenbergMarq",    K::kText,   0,    "on"},
    // Read by the large-scale method, not part of the defaults record.
    {"ActiveConstrTol",  K::kNumber, kActiveConstraintTolerance, {}, nullptr, false},
    {"JacobMult",        K::kFunctionName, 0, "atamult", nullptr, false},
    {"Preconditioner",   K::kFunctionName, 0, "aprecon", nullptr, false},
    {"showstatus",       K::kText,   0,    "off", nullptr, false},
};
// clang-format on

bool same_key(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

}  // namespace

// A numeric row that carries a text returns the text, not its number: MaxFunEvals yields
// "100*numberOfVariables" rather than 0, and numeric resolves it later. TolX has no text and
// yields 1e-6.
Array OptionRow::default_value() const {
  if (kind == OptionKind::kMatrix) return Array();
  if (kind == OptionKind::kNumber && text.empty()) return Array(number);
  return Array(text);
}

std::span<const OptionRow> option_table() { return kOptions; }

// The result points into the static table, so it stays valid; null means the key has no row.
const OptionRow* option_row(std::string_view key) {
  for (const OptionRow& row : kOptions) {
    if (same_key(row.key, key)) return &row;
  }
  return nullptr;
}

OptionRecord::OptionRecord(const Array& record) : record_(record) {
  // Anything but a structure leaves the index empty, and each lookup then behaves as if the option
  // were not set.
  if (!record_.is_struct()) return;
  for (const std::string& name : record_.field_names()) {
    // try_emplace keeps the first of two fields that differ only in case, so TolX followed by tolx
    // uses TolX. The entries point at names and values held by record_, which must not change
    // while the index is in use.
    fields_.try_emplace(lower(name), Field{&name, &record_.field(name)});
  }
}

// Returns an empty value as found, whereas get treats it as not set; null means there is no such
// field.
const Array* OptionRecord::find(std::string_view key) const {
  if (fields_.empty()) return nullptr;
  const auto it = fields_.find(lower(key));
  return it == fields_.end() ? nullptr : it->second.value;
}

// Gives the name as the record writes it, so that error messages show the user's own spelling.
std::string OptionRecord::spelling(std::string_view key) const {
  if (fields_.empty()) return std::string(key);
  const auto it = fields_.find(lower(key));
  return it == fields_.end() ? std::string(key) : *it->second.name;
}

Array OptionRecord::get(std::string_view key, const Array& fallback) const {
  const Array* value = find(key);
  return value == nullptr || value->is_empty() ? fallback : *value;
}

// A key without a table row falls back to an empty array.
Array OptionRecord::get_or_default(std::string_view key) const {
  const OptionRow* row = option_row(key);
  return get(key, row != nullptr ? row->default_value() : Array());
}

bool OptionRecord::is(std::string_view key, std::string_view text, const Array& fallback) const {
  return get(key, fallback).is_text(text);
}

// The fallback takes the same path as a stored value, so a default text is resolved too: with n =
// 3, "100*numberOfVariables" becomes 300. Values that are not text are returned unchecked, so a
// caller that needs a single number goes through number.
Array OptionRecord::numeric(std::string_view key, Index n, const Array& fallback) const {
  const Array value = get(key, fallback);
  if (!value.is_char()) return value;
  const OptionRow* row = option_row(key);
  const bool has_expression = row != nullptr && row->of_n != nullptr;
  // The text must match the row's exactly; it is compared, not evaluated, so "200" or
  // "50*numberOfVariables" raises below.
  if (has_expression && value.is_text(row->text)) return row->of_n(n);
  std::string expected = "a number";
  if (has_expression) expected += " or the text '" + std::string(row->text) + "'";
  // raise must not return, as no value follows it.
  raise("Option '" + spelling(key) + "' must be " + expected + "; got the text '" + value.text() +
        "'");
}

double OptionRecord::number(std::string_view key, Index n, const Array& fallback) const {
  const Array value = numeric(key, n, fallback);
  // Also catches an empty value, which is what remains when the option is unset and the fallback
  // is empty.
  if (!value.is_numeric() || !value.is_scalar()) {
    raise("Option '" + spelling(key) + "' must be a single number; got a " + describe(value));
  }
  return value.scalar();
}

// With MaxPCGIter unset and n = 7, the row's text is the fallback, numeric turns it into max(1,
// floor(3.5)), and the result is 3. A key whose default is a plain word, such as display, raises
// instead.
double OptionRecord::number_or_default(std::string_view key, Index n) const {
  const OptionRow* row = option_row(key);
  return number(key, n, row != nullptr ? row->default_value() : Array());
}

// Indexes the whole record for one lookup; code that reads several options does less work by
// keeping one OptionRecord.
Array option(const Array& record, std::string_view key, const Array& fallback) {
  return OptionRecord(record).get(key, fallback);
}

bool option_is(const Array& record,
               std::string_view key,
               std::string_view text,
               const Array& fallback) {
  return OptionRecord(record).is(key, text, fallback);
}

Array numeric_option(const Array& record, std::string_view key, Index n, const Array& fallback) {
  return OptionRecord(record).numeric(key, n, fallback);
}

double number_option(const Array& record, std::string_view key, Index n, const Array& fallback) {
  return OptionRecord(record).number(key, n, fallback);
}

}  // namespace host
