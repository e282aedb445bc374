// The option table and the case-insensitive lookup of an options record.
#include "frame/options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace frame {
namespace {

// The three functions below compute what the default texts in the table spell out. A reader
// recognises the text of a row and then calls its function, so a formula and its text must change
// together. For n = 3 this one gives 300.
double max_fun_evals(Index n) { return 100.0 * static_cast<double>(n); }
// The outer max matters for n = 1, where floor(1/2) is 0 and the limit would otherwise allow no
// iteration at all. For n = 5 the result is 2.
double max_pcg_iter(Index n) { return std::max(1.0, std::floor(static_cast<double>(n) / 2)); }
Array typical_x(Index n) { return host::ones(n, 1); }

// An expression of one number as the host value the readers of a record take.
template <double (*number_of_n)(Index)>
Array value_of_n(Index n) {
  // Wrapping the same function that the row holds in number_of_n keeps one formula behind both
  // ways of evaluating an expression, as a host value and as a plain double.
  return Array(number_of_n(n));
}

// sqrt(eps) = 2^-26: the distance within which a bound counts as active.
constexpr double kActiveConstraintTolerance = 1.4901161193847656e-08;

// The option check matches these texts in any case and passes on the spelling given here, and
// OptionRow::allowed lists them in this order in its message.
constexpr std::string_view kOnOff[] = {"on", "off"};
constexpr std::string_view kDisplayLevels[] = {"off", "none", "final", "iter", "testing"};
constexpr std::string_view kStatusLevels[] = {"off", "none", "final", "iter", "iterplusbounds"};
constexpr std::string_view kLineSearches[] = {"quadcubic", "cubicpoly"};

using K = OptionKind;
using M = OptionMethods;
// The place of a row is its identity: it indexes kOptionKeys, the positions of an OptionRecord and
// the places of a RunOptions. The listed rows come first, so that the position of a field in the
// defaults record equals its row number and row_of_field finds it without a search. An unlisted
// row put among them would shift the fields after it and lose that shortcut, though not the right
// answer.
constexpr OptionRow kOptions[] = {
    {.key = "display",
     .kind = K::kTexts,
     .text = "final",
     .texts = kDisplayLevels,
     .meaning = "what to print: nothing, the final message, a row per iteration"},
    {.key = "LargeScale",
     .kind = K::kTexts,
     .text = "on",
     .texts = kOnOff,
     .meaning = "off selects the line-search method"},
    {.key = "TolX", .kind = K::kNumber, .number = 1e-6, .meaning = "tolerance on the step"},
    {.key = "TolFun",
     .kind = K::kNumber,
     .number = 1e-6,
     .meaning = "tolerance on the function value / gradient"},
    {.key = "DerivativeCheck",
     .kind = K::kTexts,
     .text = "off",
     .texts = kOnOff,
     .methods = M::kMediumScale,
     .meaning = "on compares the user Jacobian with finite differences",
     .no_effect = "the large-scale method warns and ignores it"},
    {.key = "Diagnostics",
     .kind = K::kTexts,
     .text = "off",
     .texts = kOnOff,
     .meaning = "on prints a diagnostic report first"},
    {.key = "Jacobian",
     .kind = K::kTexts,
     .text = "off",
     .texts = kOnOff,
     .meaning = "on: FUN returns [F, J], or FUN is a cell {F, J}"},
    {.key = "MaxFunEvals",
     .kind = K::kCount,
     .text = "100*numberOfVariables",
     .of_n = &value_of_n<&max_fun_evals>,
     .number_of_n = &max_fun_evals,
     .meaning = "function-evaluation limit"},
    {.key = "DiffMaxChange",
     .kind = K::kNumber,
     .number = 0.1,
     .least_excluded = true,
     .methods = M::kMediumScale,
     .meaning = "largest finite-difference step"},
    {.key = "DiffMinChange",
     .kind = K::kNumber,
     .number = 1e-8,
     .methods = M::kMediumScale,
     .meaning = "smallest finite-difference step"},
    {.key = "PrecondBandWidth",
     .kind = K::kCount,
     .number = 0,
     .methods = M::kLargeScale,
     .meaning = "upper bandwidth of the preconditioner: 0 diagonal, Inf complete"},
    {.key = "TypicalX",
     .kind = K::kVector,
     .text = "ones(numberOfVariables,1)",
     .of_n = &typical_x,
     .methods = M::kNeither,
     .meaning = "typical size of each variable",
     .no_effect = "read, but neither method uses the value"},
    {.key = "MaxPCGIter",
     .kind = K::kCount,
     .text = "max(1,floor(numberOfVariables/2))",
     .of_n = &value_of_n<&max_pcg_iter>,
     .number_of_n = &max_pcg_iter,
     .methods = M::kLargeScale,
     .meaning = "conjugate-gradient iterations per step"},
    {.key = "TolPCG",
     .kind = K::kNumber,
     .number = 0.1,
     .methods = M::kLargeScale,
     .meaning = "conjugate-gradient tolerance"},
    {.key = "MaxIter", .kind = K::kCount, .number = 400, .meaning = "iteration limit"},
    {.key = "JacobPattern",
     .kind = K::kMatrix,
     .methods = M::kLargeScale,
     .meaning = "sparsity pattern of the Jacobian",
     .no_effect = "the line-search method differences every column"},
    {.key = "LineSearchType",
     .kind = K::kTexts,
     .text = "quadcubic",
     .texts = kLineSearches,
     .methods = M::kMediumScale,
     .meaning = "cubicpoly selects the cubic-polynomial line search"},
    {.key = "LevenbergMarq",
     .kind = K::kTexts,
     .text = "on",
     .texts = kOnOff,
     .methods = M::kMediumScale,
     .meaning = "off selects Gauss-Newton"},
    // Read by the large-scale method, not part of the defaults record.
    {.key = "ActiveConstrTol",
     .kind = K::kNumber,
     .number = kActiveConstraintTolerance,
     .listed = false,
     .methods = M::kLargeScale,
     .meaning = "distance within which a bound counts as active"},
    {.key = "JacobMult",
     .kind = K::kFunctionName,
     .text = "atamult",
     .listed = false,
     .methods = M::kLargeScale,
     .meaning = "the Jacobian-product function"},
    {.key = "Preconditioner",
     .kind = K::kFunctionName,
     .text = "aprecon",
     .listed = false,
     .methods = M::kLargeScale,
     .meaning = "the preconditioner function"},
    {.key = "DiffThreads",
     .kind = K::kCount,
     .number = 1,
     .listed = false,
     .least = 1,
     .methods = M::kBoth,
     .meaning = "threads evaluating the residual at the points of the finite differences, "
                "Inf for every core; above 1 the residual is called from several threads at "
                "once and must be safe to call so (the results are those of one thread)",
     .no_effect = "the line-search method differences on one thread"},
    {.key = "showstatus",
     .kind = K::kTexts,
     .text = "off",
     .listed = false,
     .texts = kStatusLevels,
     .methods = M::kLargeScale,
     .meaning = "a progress window"},
};

// Compares the spellings exactly, case included, because kOptionKeys stands in for the key column
// of the table wherever only the key is needed.
constexpr bool spelled_as_listed() {
  for (std::size_t k = 0; k < kOptionCount; ++k) {
    if (kOptions[k].key != kOptionKeys[k]) return false;
  }
  return true;
}
// With the sizes equal, a row number below kOptionCount is valid in both arrays, and
// spelled_as_listed can index both with one counter.
static_assert(std::size(kOptions) == kOptionCount);
static_assert(spelled_as_listed(), "kOptionKeys must list the table's keys in its order");

// The order of the key index: shorter keys first, keys of one length by their letters folded
// to lower case. Most keys differ from a given one in length, which is cheapest to compare.
constexpr bool key_before(std::string_view a, std::string_view b) {
  // For example TolX (4 letters) comes before TolFun (6) without a look at the letters, while
  // TolFun and TolPCG tie on length and are told apart at their fourth letters, f before p.
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t k = 0; k < a.size(); ++k) {
    const char x = fold_key_char(a[k]), y = fold_key_char(b[k]);
    if (x != y) return x < y;
  }
  // Keys that differ only in case compare as equal, neither before the other. std::sort needs this
  // strict order, and keys_distinct uses it to detect duplicates.
  return false;
}

// The rows of the table in the order of key_before, for a binary search by key; made while
// compiling.
constexpr std::array<std::uint8_t, kOptionCount> kRowsByKey = [] {
  std::array<std::uint8_t, kOptionCount> rows{};
  // Starts from the identity order and sorts row numbers rather than rows, so the table keeps its
  // own order. Row numbers are stored in one byte, which limits the table to 256 rows here.
  for (std::size_t k = 0; k < kOptionCount; ++k) rows[k] = static_cast<std::uint8_t>(k);
  std::sort(rows.begin(), rows.end(), [](std::uint8_t a, std::uint8_t b) {
    return key_before(kOptionKeys[a], kOptionKeys[b]);
  });
  return rows;
}();

constexpr bool keys_distinct() {
  // Sorting brings equal keys together, so comparing each key with its neighbour is enough: a pair
  // that is not strictly increasing is a duplicate. Without this rule row_index could reach only
  // one of two such rows.
  for (std::size_t k = 1; k < kOptionCount; ++k) {
    if (!key_before(kOptionKeys[kRowsByKey[k - 1]], kOptionKeys[kRowsByKey[k]])) return false;
  }
  return true;
}
static_assert(keys_distinct(), "two options of the table have one key in different cases");

// The place of `key` (any case) in the table, or kOptionCount.
std::size_t row_index(std::string_view key) {
  const auto* const end = kRowsByKey.end();
  // The search folds case through key_before, the same order that sorted kRowsByKey; a different
  // comparison here would break the binary search.
  const auto* const it =
      std::lower_bound(kRowsByKey.begin(), end, key, [](std::uint8_t row, std::string_view k) {
        return key_before(kOptionKeys[row], k);
      });
  // lower_bound returns the place where the key would stand, not proof that it is there. An
  // unknown TolY, for instance, sorts after TolX and lands on TolFun, and same_key then rejects
  // it.
  if (it == end || !same_key(kOptionKeys[*it], key)) return kOptionCount;
  return *it;
}

std::string describe(const Array& value) {
  // Gives the size and then the class name, so a value of 2 rows and 3 columns begins with
  // "2-by-3".
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

// The row of `key` in the table, or null. A record built from the defaults holds the listed
// options at their own positions, spelled as the table spells them: that is tried first.
const OptionRow* row_of_field(std::string_view key, std::size_t position) {
  // The guess counts only when the spelling agrees exactly. A record in another order or another
  // case falls through to the search, so the position affects the speed and never the result.
  if (position < kOptionCount && kOptions[position].key == key) return &kOptions[position];
  return option_row(key);
}

Array built_defaults_record() {
  Array d = Array::structure();
  // Fields are set in table order, which is what gives each listed option the position that
  // row_of_field tries first.
  for (const OptionRow& row : kOptions) {
    if (row.listed) d.set_field(row.key, row.default_value());
  }
  return d;
}

// A numeric option's value for n variables: `value` itself, or the value of the row's default
// expression when it holds exactly that text. Raises for any other text, naming the option as
// `spelling`.
Array numeric_value(const std::string& spelling,
                    const OptionRow* row,
                    Index n,
                    const Array& value) {
  // A value that is not text passes through unchecked, whatever its class or shape; number_value
  // adds those checks for readers that need one number.
  if (!value.is_char()) return value;
  const bool has_expression = row != nullptr && row->of_n != nullptr;
  // The expression is evaluated only now, when n is known: '100*numberOfVariables' with n = 3
  // becomes 300, and 'ones(numberOfVariables,1)' becomes a vector of three ones.
  if (has_expression && value.is_text(row->text)) return row->of_n(n);
  std::string expected = "a number";
  if (has_expression) expected += " or the text '" + std::string(row->text) + "'";
  // Nothing is returned after this call, so the function relies on host::raise not coming back.
  host::raise("Option '" + spelling + "' must be " + expected + "; got the text '" + value.text() +
              "'");
}

// The same, as one number: raises when the value is not a single number.
double number_value(const std::string& spelling,
                    const OptionRow* row,
                    Index n,
                    const Array& value) {
  // Expressions are resolved before the shape is tested, so a text default of one number passes,
  // while the TypicalX expression for n = 3 is refused as a 3-by-1 value.
  const Array number = numeric_value(spelling, row, n, value);
  if (!number.is_numeric() || !number.is_scalar()) {
    host::raise("Option '" + spelling + "' must be a single number; got a " + describe(number));
  }
  return number.scalar();
}

}  // namespace

std::string number_text(double value) {
  // NaN and infinities are written by hand because printf spells them differently from the host
  // language, and the messages quote values as the host language writes them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  std::array<char, 32> buffer{};
  // Fifteen significant digits keep 0.1 readable as 0.1 instead of exposing its binary rounding.
  // The longest result, with sign, point and a three-digit exponent, takes 22 characters, so the
  // buffer of 32 also has room for the terminator.
  std::snprintf(buffer.data(), buffer.size(), "%.15g", value);
  return buffer.data();
}

Array OptionRow::default_value() const {
  // JacobPattern, the one matrix option, states neither a number nor a text in its row, so the
  // empty array stands for having no default.
  if (kind == OptionKind::kMatrix) return Array();
  if (has_number_default()) return Array(number);
  // For an option with an expression this is the unevaluated text, not a number; the numeric
  // readers evaluate it once they have n.
  return Array(text);
}

bool OptionRow::is_numeric() const {
  return kind == OptionKind::kNumber || kind == OptionKind::kCount || kind == OptionKind::kVector ||
         kind == OptionKind::kMatrix;
}

std::string OptionRow::allowed(Index n) const {
  // Begins with a space and no comma, as the kCount and kVector branches that append it put the
  // comma in front themselves.
  const std::string expression = " or the text '" + std::string(text) + "'";
  switch (kind) {
    case OptionKind::kTexts: {
      std::string values;
      for (const std::string_view value : texts) {
        values += (values.empty() ? "" : ", ") + std::string(value);
      }
      return "one of " + values;
    }
    case OptionKind::kNumber:
      return std::string("a number ") + (least_excluded ? "> " : ">= ") + number_text(least);
    case OptionKind::kCount: {
      const std::string whole = "a whole number >= " + number_text(least);
      // MaxFunEvals, which has an expression, reads "a whole number >= 0, Inf, or the text
      // '100*numberOfVariables'", while MaxIter, which has none, reads "a whole number >= 0 or
      // Inf".
      return text.empty() ? whole + " or Inf" : whole + ", Inf," + expression;
    }
    case OptionKind::kVector:
      // A problem size that is not positive is written as the letter n, so the message can also be
      // made when no size is known.
      return (n > 0 ? std::to_string(n) : std::string("n")) + " numbers (one per variable)," +
             expression;
    case OptionKind::kMatrix:
      return "a numeric or logical matrix";
    case OptionKind::kFunctionName:
      return "the name of a function, or a function";
  }
  return {};
}

std::span<const OptionRow> option_table() { return kOptions; }

// Gives the first field that matches in any case, in the record's own spelling. When nothing
// matches, or the record is not a structure, the key comes back as asked, so the result alone does
// not tell whether the field exists.
std::string field_matching(const Array& record, std::string_view key) {
  if (record.is_struct()) {
    for (const std::string& name : record.field_names()) {
      if (same_key(name, key)) return name;
    }
  }
  return std::string(key);
}

const OptionRow* option_row(std::string_view key) {
  const std::size_t row = row_index(key);
  // Turns the kOptionCount that row_index returns for an unknown key into a null pointer, which
  // callers must test.
  return row < kOptionCount ? &kOptions[row] : nullptr;
}

Array defaults_record() {
  // Made once per thread and never changed: copies share its storage and copy on write. A
  // record of each thread's own keeps the reference counts of solves on different threads apart
  // (one record for all would make every thread contend for the same counts).
  thread_local const Array record = built_defaults_record();
  return record;
}

// Indexes the record once, so that later reads of table options need no search through its fields.
// A position counts fields in the record, whereas its slot in positions_ is the row in the table.
OptionRecord::OptionRecord(const Array& record) : record_(record) {
  positions_.fill(kNotHeld);
  if (!record_.is_struct()) return;
  // Taken from the member and not from the parameter, because names_ is kept after the constructor
  // returns and must point at names that record_ holds.
  names_ = &record_.field_names();
  for (std::size_t k = 0; k < names_->size(); ++k) {
    const OptionRow* row = row_of_field((*names_)[k], k);
    // A field outside the table has no slot in positions_; position_of finds it later by scanning
    // the names.
    if (row == nullptr) continue;
    int& position = positions_[static_cast<std::size_t>(row - kOptions)];
    // The first field of a name wins. In a record with the fields tolx and TolX, the value of tolx
    // is read and TolX is passed over.
    if (position == kNotHeld) position = static_cast<int>(k);
  }
}

int OptionRecord::position_of(std::string_view key, const OptionRow* row) const {
  // For a table option the slot is final: kNotHeld here means the record lacks it, and no scan
  // follows. Only keys without a row take the linear search below.
  if (row != nullptr) return positions_[static_cast<std::size_t>(row - kOptions)];
  if (names_ == nullptr) return kNotHeld;
  for (std::size_t k = 0; k < names_->size(); ++k) {
    if (same_key((*names_)[k], key)) return static_cast<int>(k);
  }
  return kNotHeld;
}

const Array* OptionRecord::value_at(int position) const {
  if (position == kNotHeld) return nullptr;
  // Points at the value inside record_ and makes no copy, so the pointer must not outlive this
  // object.
  return &record_.field((*names_)[static_cast<std::size_t>(position)]);
}

// Unlike held, this also returns an empty value, so a caller can tell a field that is present but
// empty from one that is absent.
const Array* OptionRecord::find(std::string_view key) const {
  return value_at(position_of(key, option_row(key)));
}

std::string OptionRecord::spelling(std::string_view key, const OptionRow* row) const {
  const int position = position_of(key, row);
  // Error messages thus name the option as the user's record spells it, tolx for instance, and
  // fall back to the asked key when the record lacks it.
  return position == kNotHeld ? std::string(key) : (*names_)[static_cast<std::size_t>(position)];
}

const Array* OptionRecord::held(std::string_view key, const OptionRow* row) const {
  const Array* value = value_at(position_of(key, row));
  // An empty value means that the option was not given, so absent and empty look alike to each
  // reader built on held.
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
  return numeric_value(spelling(key, row), row, n, value);
}

double OptionRecord::number_of(std::string_view key,
                               const OptionRow* row,
                               Index n,
                               const Array& value) const {
  return number_value(spelling(key, row), row, n, value);
}

Array OptionRecord::get(std::string_view key, const Array& fallback) const {
  return lookup(key, option_row(key), fallback);
}

Array OptionRecord::get_or_default(std::string_view key) const {
  const OptionRow* row = option_row(key);
  // An empty field gets the table default too. A key without a row has no default and yields an
  // empty array.
  if (const Array* value = held(key, row)) return *value;
  return row != nullptr ? row->default_value() : Array();
}

bool OptionRecord::is(std::string_view key, std::string_view text, const Array& fallback) const {
  const Array* value = held(key, option_row(key));
  // The fallback is compared with the text as well, so an absent option can still answer true.
  return (value != nullptr ? *value : fallback).is_text(text);
}

Array OptionRecord::numeric(std::string_view key, Index n, const Array& fallback) const {
  const OptionRow* row = option_row(key);
  // The fallback takes the same path as a held value, so it may itself be the text of the default
  // expression.
  return numeric_of(key, row, n, lookup(key, row, fallback));
}

double OptionRecord::number(std::string_view key, Index n, const Array& fallback) const {
  const OptionRow* row = option_row(key);
  return number_of(key, row, n, lookup(key, row, fallback));
}

double OptionRecord::number_or_default(std::string_view key, Index n) const {
  const OptionRow* row = option_row(key);
  // A held value wins even when it cannot be used: number_of raises for it and does not turn to
  // the default.
  if (const Array* value = held(key, row)) return number_of(key, row, n, *value);
  // A plain numeric default needs no value made for it.
  if (row != nullptr && row->has_number_default()) return row->number;
  // Reached by defaults that are not plain numbers. MaxPCGIter with n = 5 has its text evaluated
  // to 2, while an unknown key passes an empty array, which number_value refuses because it is not
  // a single number.
  return number_of(key, row, n, row != nullptr ? row->default_value() : Array());
}

// Only a scalar double and a non-empty text of one row become plain C++ values. Logicals, vectors,
// empty values and texts of several rows stay host values, so array_of can give them back with
// their class and shape.
OptionSetting setting_of(const Array& value) {
  if (value.is_double() && !value.is_logical() && value.is_scalar()) return value.scalar();
  if (value.is_char() && value.rows() == 1 && !value.is_empty()) return value.text();
  return value;
}

Array array_of(const OptionSetting& setting) {
  if (const auto* number = std::get_if<double>(&setting)) return Array(*number);
  if (const auto* text = std::get_if<std::string>(&setting)) return Array(*text);
  if (const auto* value = std::get_if<Array>(&setting)) return *value;
  // Reached when the setting holds nothing; the empty array carries the same meaning among host
  // values.
  return Array();
}

namespace {

bool is_empty_setting(const OptionSetting& setting) {
  // Nothing has two forms, the empty alternative of the variant and an empty host array. An empty
  // std::string is not among them; setting_of does not produce one, since it leaves an empty text
  // as an Array.
  if (std::holds_alternative<std::monostate>(setting)) return true;
  const auto* value = std::get_if<Array>(&setting);
  return value != nullptr && value->is_empty();
}

// The default of every listed option as a setting (none for the others, and for the empty
// matrix, which counts as none), made once for every run and never changed. It holds numbers
// and texts only, no host value, so threads read it without sharing a reference count.
const std::array<OptionSetting, kOptionCount>& default_settings() {
  static const std::array<OptionSetting, kOptionCount> settings = [] {
    std::array<OptionSetting, kOptionCount> s;
    for (std::size_t k = 0; k < kOptionCount; ++k) {
      // Unlisted options stay without a setting here, because RunOptions::defaults does not mark
      // them as held; default_value_of covers their defaults.
      if (!kOptions[k].listed) continue;
      OptionSetting value = setting_of(kOptions[k].default_value());
      if (!is_empty_setting(value)) s[k] = std::move(value);
    }
    return s;
  }();
  return settings;
}

// The default of every option as the host value a reader hands out: copies share its storage.
// Made once per thread and never changed, as the defaults record is, so that solves on
// different threads do not contend for the values' reference counts.
const Array& default_value_of(std::size_t row) {
  thread_local const std::array<Array, kOptionCount> values = [] {
    std::array<Array, kOptionCount> v;
    // Covers unlisted rows too, unlike default_settings, because get_or_default must answer for
    // options such as ActiveConstrTol that a run does not hold.
    for (std::size_t k = 0; k < kOptionCount; ++k) v[k] = kOptions[k].default_value();
    return v;
  }();
  return values[row];
}

const OptionSetting& no_setting() {
  // A single lasting object lets value_of return a reference even when the option is not held.
  static const OptionSetting none;
  return none;
}

}  // namespace

// A key of type OptionKey brings its row with it, so this form does no search. The forms that take
// text call row_index, and an unknown key then has the row kOptionCount, which readers must test
// before indexing.
OptionName::OptionName(OptionKey key) : row_(key.row()), asked_(key.spelling()) {}
OptionName::OptionName(std::string_view key) : row_(row_index(key)), asked_(key) {}
OptionName::OptionName(const char* key) : OptionName(std::string_view(key)) {}
OptionName::OptionName(const std::string& key) : OptionName(std::string_view(key)) {}
OptionName::OptionName(const OptionRow& row)
    : row_(static_cast<std::size_t>(&row - kOptions)), asked_(row.key) {}

// Gives the entry of a row, making one when the option is absent or still at its default. A new
// entry has no value until the caller fills it. The reference must be used before the next call,
// because adding an entry may move the others.
RunOptions::Given& RunOptions::given(std::size_t row) {
  std::uint8_t& place = places_[row];
  if (place == kNotHeld || place == kAtDefault) {
    // A run is given a few settings; room for them is made once.
    constexpr std::size_t kFewSettings = 4;
    if (given_.empty()) given_.reserve(kFewSettings);
    // The size before the insertion is the index of the new entry, so this line must come before
    // emplace_back. A row gets at most one entry, which keeps the index below kOptionCount.
    place = static_cast<std::uint8_t>(given_.size());
    given_.emplace_back();
  }
  return given_[place];
}

RunOptions::RunOptions(const Array& record) {
  if (!record.is_struct()) return;
  const std::vector<std::string>& names = record.field_names();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const OptionRow* row = row_of_field(names[k], k);
    // Unknown fields are dropped here, so unlike an OptionRecord this object cannot return them
    // later.
    if (row == nullptr) continue;
    const auto r = static_cast<std::size_t>(row - kOptions);
    // As in OptionRecord, the first field of a name wins, even when its value is empty: an empty
    // tolx followed by a filled TolX reads as not given.
    if (places_[r] != kNotHeld) continue;
    Given& g = given(r);
    g.own_spelling = names[k] != row->key;
    // The string is copied only when the user's spelling differs from the table's; otherwise
    // spelling() takes the key from the row.
    if (g.own_spelling) g.spelling = names[k];
    g.value = setting_of(record.field(names[k]));
  }
}

RunOptions RunOptions::defaults() {
  RunOptions options;
  for (std::size_t k = 0; k < kOptionCount; ++k) {
    // Only a mark is stored; value_of looks the value up in default_settings, so starting from the
    // defaults copies no settings.
    if (kOptions[k].listed) options.places_[k] = kAtDefault;
  }
  return options;
}

void RunOptions::merge(OptionName key, OptionSetting value) {
  if (key.row() == kOptionCount) return;
  const OptionRow& row = kOptions[key.row()];
  // A listed option keeps the spelling it has (the table's when it is not yet held).
  if (row.listed && is_empty_setting(value)) return;
  Given& g = given(key.row());
  if (!row.listed) {
    // An unlisted option takes the spelling of the latest merge, so a later error message names it
    // as that caller wrote it.
    g.own_spelling = key.asked() != row.key;
    if (g.own_spelling) g.spelling = std::string(key.asked());
  }
  g.value = std::move(value);
}

void RunOptions::set(OptionName key, OptionSetting value) {
  if (key.row() == kOptionCount) return;
  Given& g = given(key.row());
  // Unlike merge, this returns to the table's spelling and also stores an empty value, which makes
  // a listed option read as not given instead of leaving its default in force.
  g.own_spelling = false;
  g.value = std::move(value);
}

const OptionSetting& RunOptions::value_of(std::size_t row) const {
  const std::uint8_t place = places_[row];
  if (place == kNotHeld) return no_setting();
  if (place == kAtDefault) return default_settings()[row];
  // The reference points into given_, so a later merge or set may invalidate it.
  return given_[place].value;
}

std::string RunOptions::spelling(OptionName key) const {
  const std::uint8_t place = key.row() == kOptionCount ? kNotHeld : places_[key.row()];
  if (place == kNotHeld) return std::string(key.asked());
  // Both marks are ruled out before place is used as an index, since neither stands for an entry
  // of given_.
  if (place != kAtDefault && given_[place].own_spelling) return given_[place].spelling;
  return std::string(kOptions[key.row()].key);
}

const OptionSetting* RunOptions::held(OptionName key) const {
  if (key.row() == kOptionCount) return nullptr;
  const OptionSetting& value = value_of(key.row());
  return is_empty_setting(value) ? nullptr : &value;
}

Array RunOptions::get(OptionName key, const Array& fallback) const {
  const OptionSetting* value = held(key);
  if (value == nullptr) return fallback;
  // An untouched default is handed out from the thread's prepared values, while a given setting is
  // converted to a host value on each call.
  if (places_[key.row()] == kAtDefault) return default_value_of(key.row());
  return array_of(*value);
}

Array RunOptions::get_or_default(OptionName key) const {
  if (held(key) != nullptr) return get(key);
  return key.row() < kOptionCount ? default_value_of(key.row()) : Array();
}

bool RunOptions::is(OptionName key, std::string_view text, const Array& fallback) const {
  const OptionSetting* value = held(key);
  if (value == nullptr) return fallback.is_text(text);
  // The comparison is exact, so OFF does not equal off. Settings that went through review_settings
  // already carry the table's spelling.
  if (const auto* t = std::get_if<std::string>(value)) return *t == text;
  if (std::holds_alternative<double>(*value)) return false;
  return std::get<Array>(*value).is_text(text);
}

Array RunOptions::numeric(OptionName key, Index n, const Array& fallback) const {
  const OptionRow* row = key.row() < kOptionCount ? &kOptions[key.row()] : nullptr;
  return numeric_value(spelling(key), row, n, get(key, fallback));
}

double RunOptions::number(OptionName key, Index n, const Array& fallback) const {
  const OptionSetting* value = held(key);
  const OptionRow* row = key.row() < kOptionCount ? &kOptions[key.row()] : nullptr;
  // A number, or the text of a default expression of one number, needs no value made for it.
  if (value != nullptr) {
    if (const auto* number = std::get_if<double>(value)) return *number;
    const auto* text = std::get_if<std::string>(value);
    // The row needs no null test, because held returns a value only for a key of the table. With n
    // = 3 the text '100*numberOfVariables' gives 300 here, without making a host value.
    if (text != nullptr && row->number_of_n != nullptr && *text == row->text) {
      return row->number_of_n(n);
    }
  }
  // Handles what is left: a fallback, a host value such as a logical scalar, and texts that are no
  // expression, for which number_value raises.
  return number_value(spelling(key), row, n, value != nullptr ? get(key) : fallback);
}

double RunOptions::number_or_default(OptionName key, Index n) const {
  if (held(key) != nullptr) return number(key, n);
  // An unknown key has neither a value nor a default, so the empty array is passed on purpose to
  // raise the error under the name asked for.
  if (key.row() == kOptionCount) return number_value(spelling(key), nullptr, n, Array());
  const OptionRow& row = kOptions[key.row()];
  if (row.has_number_default()) return row.number;
  if (row.number_of_n != nullptr) return row.number_of_n(n);
  // Left for defaults that are not one number by themselves. TypicalX passes only for n = 1, where
  // its vector has a single element; a text such as "on" raises.
  return number_value(spelling(key), &row, n, default_value_of(key.row()));
}

Array option(const Array& record, std::string_view key, const Array& fallback) {
  // This and the three functions below index the whole record on each call. Code that reads
  // several options from one record does that work once by keeping an OptionRecord.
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

}  // namespace frame
