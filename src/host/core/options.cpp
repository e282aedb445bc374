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

// These three functions work out the defaults that depend on the number of variables; the table
// pairs each with the text that stands for it until n is known. For n = 3 this one gives 300.
Array max_fun_evals(Index n) { return Array(100.0 * static_cast<double>(n)); }
Array typical_x(Index n) { return ones(n, 1); }
// Half of n rounded down, but at least 1: n = 7 gives 3 and n = 1 gives 1 rather than 0.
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

// Keys are identifiers: ASCII letters fold to lower case, every other byte stands for itself.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

// The row of `key` in the table, or null. A record built from the defaults holds the listed
// options at their own positions, spelled as the table spells them: that is tried first.
const OptionRow* row_of_field(std::string_view key, std::size_t position) {
  // Works for a defaults record because the unlisted rows stand at the end of the table, so field
  // k is row k. A listed row placed after an unlisted one would miss this shortcut and take the
  // full scan. The comparison is exact; other spellings are left to option_row.
  if (position < kOptionCount && kOptions[position].key == key) return &kOptions[position];
  return option_row(key);
}

Array built_defaults_record() {
  Array d = Array::structure();
  for (const OptionRow& row : kOptions) {
    // Fields are added in table order, which row_of_field counts on for its quick match.
    if (row.listed) d.set_field(row.key, row.default_value());
  }
  return d;
}

}  // namespace

// The array takes its size from its initialiser, while row_of_field checks positions against
// kOptionCount; a row added without changing the constant stops the build here.
static_assert(std::size(kOptions) == kOptionCount);

// Whole keys only: "tolx" matches "TolX" but "Tol" does not. The sizes are compared first because
// this form of std::equal would otherwise read past the end of a shorter `b`.
bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return fold(x) == fold(y);
         });
}

// A numeric row with text gives back that text, not a number: MaxFunEvals yields
// "100*numberOfVariables", which numeric_of turns into a value once n is known. TolX, which has no
// text, yields 1e-6.
Array OptionRow::default_value() const {
  if (kind == OptionKind::kMatrix) return Array();
  if (kind == OptionKind::kNumber && text.empty()) return Array(number);
  return Array(text);
}

std::span<const OptionRow> option_table() { return kOptions; }

// Gives the spelling the record already uses, so a caller can address the existing field instead
// of adding a second one that differs only in case. The first match wins; with no match, or a
// record that is not a struct, the key comes back as given.
std::string field_matching(const Array& record, std::string_view key) {
  if (record.is_struct()) {
    for (const std::string& name : record.field_names()) {
      if (same_key(name, key)) return name;
    }
  }
  return std::string(key);
}

// The pointer is into kOptions itself, and OptionRecord relies on this when it subtracts the
// table's start to get a row's index.
const OptionRow* option_row(std::string_view key) {
  for (const OptionRow& row : kOptions) {
    if (same_key(row.key, key)) return &row;
  }
  return nullptr;
}

Array defaults_record() {
  // Made once per thread and never changed: copies share its storage and copy on write. A
  // record of each thread's own keeps the reference counts of solves on different threads apart
  // (one record for all would make every thread contend for the same counts).
  thread_local const Array record = built_defaults_record();
  return record;
}

// Indexes the record once, so that later lookups of table options need no search through the field
// names. A record that is not a struct holds nothing, and every lookup then ends in a fallback or
// default.
OptionRecord::OptionRecord(const Array& record) : record_(record) {
  positions_.fill(kNotHeld);
  if (!record_.is_struct()) return;
  // Taken from the member copy, not from the argument, so the names last as long as this object
  // holds its record.
  names_ = &record_.field_names();
  for (std::size_t k = 0; k < names_->size(); ++k) {
    const OptionRow* row = row_of_field((*names_)[k], k);
    // Fields the table does not know are not refused; position_of finds them by name.
    if (row == nullptr) continue;
    int& position = positions_[static_cast<std::size_t>(row - kOptions)];
    // When two fields differ only in case, the first one counts, as in field_matching and in the
    // scan of position_of.
    if (position == kNotHeld) position = static_cast<int>(k);
  }
}

// `row` must be the result of option_row(key): when it is set, the key is not looked at again and
// the stored position answers, even if that is kNotHeld. Only keys outside the table are searched
// by name.
int OptionRecord::position_of(std::string_view key, const OptionRow* row) const {
  if (row != nullptr) return positions_[static_cast<std::size_t>(row - kOptions)];
  if (names_ == nullptr) return kNotHeld;
  for (std::size_t k = 0; k < names_->size(); ++k) {
    if (same_key((*names_)[k], key)) return static_cast<int>(k);
  }
  return kNotHeld;
}

const Array* OptionRecord::value_at(int position) const {
  // This test must come first, since names_ may be null when nothing is held.
  if (position == kNotHeld) return nullptr;
  return &record_.field((*names_)[static_cast<std::size_t>(position)]);
}

// Unlike held, this also returns a field whose value is empty, so a caller can tell a field that
// is present from one that is missing.
const Array* OptionRecord::find(std::string_view key) const {
  return value_at(position_of(key, option_row(key)));
}

// Error messages use this to name the option as the user's record spells it, or as the caller
// asked for it when the record lacks it.
std::string OptionRecord::spelling(std::string_view key, const OptionRow* row) const {
  const int position = position_of(key, row);
  return position == kNotHeld ? std::string(key) : (*names_)[static_cast<std::size_t>(position)];
}

// An empty value counts as not set, so a field left empty gets the fallback or default.
const Array* OptionRecord::held(std::string_view key, const OptionRow* row) const {
  const Array* value = value_at(position_of(key, row));
  return value == nullptr || value->is_empty() ? nullptr : value;
}

Array OptionRecord::lookup(std::string_view key,
                           const OptionRow* row,
                           const Array& fallback) const {
  const Array* value = held(key, row);
  return value != nullptr ? *value : fallback;
}

Array OptionRecord::numeric_of(std::string_view key,
                               const OptionRow* row,
                               Index n,
                               const Array& value) const {
  // Anything but text passes unchanged, with no check of its class or size; number_of adds that
  // check where a single number is needed.
  if (!value.is_char()) return value;
  const bool has_expression = row != nullptr && row->of_n != nullptr;
  // The only text accepted is the row's own expression, which is matched and never evaluated: with
  // n = 4, "100*numberOfVariables" becomes 400. Other text is refused, and the message offers the
  // expression only where the row has one.
  if (has_expression && value.is_text(row->text)) return row->of_n(n);
  std::string expected = "a number";
  if (has_expression) expected += " or the text '" + std::string(row->text) + "'";
  raise("Option '" + spelling(key, row) + "' must be " + expected + "; got the text '" +
        value.text() + "'");
}

double OptionRecord::number_of(std::string_view key,
                               const OptionRow* row,
                               Index n,
                               const Array& value) const {
  const Array number = numeric_of(key, row, n, value);
  // Tested after the text is resolved, so an expression can fail here too: TypicalX with n = 3
  // becomes a 3-by-1 array and is refused.
  if (!number.is_numeric() || !number.is_scalar()) {
    raise("Option '" + spelling(key, row) + "' must be a single number; got a " + describe(number));
  }
  return number.scalar();
}

Array OptionRecord::get(std::string_view key, const Array& fallback) const {
  return lookup(key, option_row(key), fallback);
}

// The default is returned as the table holds it, so an expression comes back as text; the numeric
// lookups are the ones that resolve it.
Array OptionRecord::get_or_default(std::string_view key) const {
  const OptionRow* row = option_row(key);
  if (const Array* value = held(key, row)) return *value;
  return row != nullptr ? row->default_value() : Array();
}

bool OptionRecord::is(std::string_view key, std::string_view text, const Array& fallback) const {
  const Array* value = held(key, option_row(key));
  return (value != nullptr ? *value : fallback).is_text(text);
}

Array OptionRecord::numeric(std::string_view key, Index n, const Array& fallback) const {
  const OptionRow* row = option_row(key);
  // The fallback takes the same path as a held value, so it may also be the option's expression
  // text.
  return numeric_of(key, row, n, lookup(key, row, fallback));
}

double OptionRecord::number(std::string_view key, Index n, const Array& fallback) const {
  const OptionRow* row = option_row(key);
  return number_of(key, row, n, lookup(key, row, fallback));
}

double OptionRecord::number_or_default(std::string_view key, Index n) const {
  const OptionRow* row = option_row(key);
  // The order matters: a held value wins, then a plain number comes straight from the row. What
  // remains goes through number_of, where the expression defaults are resolved: MaxPCGIter with n
  // = 7 gives 3.
  if (const Array* value = held(key, row)) return number_of(key, row, n, *value);
  // A plain numeric default needs no value made for it.
  if (row != nullptr && row->kind == OptionKind::kNumber && row->text.empty()) return row->number;
  return number_of(key, row, n, row != nullptr ? row->default_value() : Array());
}

// This and the functions below index the whole record on each call; code that reads several
// options does less work by keeping one OptionRecord. The result is returned by value because the
// temporary record ends with the call.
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
