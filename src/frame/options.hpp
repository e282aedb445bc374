// Reading an options record: a structure of named settings whose keys are matched without
// regard to case. One table names every option the solver reads, the kind of value it takes
// (with the values or the range it allows), its default and what it does; the defaults record,
// the fallbacks of the methods, the default expressions, the checks of every front
// (frame/option_check.hpp) and the tool's help list come from it. Three numeric settings may
// hold a text naming an expression in the number of variables n ("100*numberOfVariables",
// "ones(numberOfVariables,1)", "max(1,floor(numberOfVariables/2))"); a reader that finds
// exactly that text uses the expression's value for the current problem.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/array.hpp"

namespace frame {

using host::Array;
using host::Index;

// What an option holds.
enum class OptionKind {
  kTexts,         // one of a fixed set of texts, which the readers compare exactly
  kNumber,        // a number no smaller than the row's `least` (never NaN)
  kCount,         // a limit: a whole number no smaller than the row's `least`, or Inf for none
  kVector,        // n numbers, one per variable
  kMatrix,        // a numeric or logical matrix (a sparsity pattern)
  kFunctionName,  // the name of a function the user may replace, or a function object
};

// The methods whose runs an option changes.
enum class OptionMethods {
  kBoth,
  kLargeScale,   // the trust-region reflective method (and its choice)
  kMediumScale,  // the line-search method
  kNeither,      // read, but no part of the solver uses the value
};

// One option: its key as the defaults record spells it, its kind and its default: a number, a
// text (a fixed-set text, a function name, or for a number the text of its default expression
// in n, whose value `of_n` gives), or the empty matrix. Options that are not `listed` are read
// by a method but left out of the defaults record.
struct OptionRow {
  std::string_view key;
  OptionKind kind;
  double number = 0;
  std::string_view text = {};
  Array (*of_n)(Index n) = nullptr;
  // For an expression of one number: its value for n, as a plain number.
  double (*number_of_n)(Index n) = nullptr;
  bool listed = true;
  // kTexts: the values allowed, as the readers compare them.
  std::span<const std::string_view> texts = {};
  // kNumber, kCount: the smallest value allowed; when `least_excluded` (kNumber), values must
  // lie above it.
  double least = 0;
  bool least_excluded = false;
  OptionMethods methods = OptionMethods::kBoth;
  // What the option does, for help texts, and a note where it has no effect.
  std::string_view meaning = {};
  std::string_view no_effect = {};

  // The default as the defaults record holds it.
  Array default_value() const;
  // True for the kinds that hold numbers.
  bool is_numeric() const;
  // True when the default is a plain number (no expression in n).
  bool has_number_default() const {
    return is_numeric() && text.empty() && kind != OptionKind::kMatrix;
  }
  // The values allowed, in words: "one of on, off", "a number >= 0", ... (n: the number of
  // variables, for the vector kind; 0 when unknown).
  std::string allowed(Index n = 0) const;
};

// Every option, those of the defaults record first in its fixed order.
inline constexpr std::size_t kOptionCount = 23;
std::span<const OptionRow> option_table();

// The keys of the table, in its order (the table's rows spell them so).
inline constexpr std::array<std::string_view, kOptionCount> kOptionKeys = {
    "display",          "LargeScale",     "TolX",          "TolFun",          "DerivativeCheck",
    "Diagnostics",      "Jacobian",       "MaxFunEvals",   "DiffMaxChange",   "DiffMinChange",
    "PrecondBandWidth", "TypicalX",       "MaxPCGIter",    "TolPCG",          "MaxIter",
    "JacobPattern",     "LineSearchType", "LevenbergMarq", "ActiveConstrTol", "JacobMult",
    "Preconditioner",   "DiffThreads",    "showstatus"};

// Keys are identifiers: ASCII letters fold to lower case, every other byte stands for itself.
constexpr char fold_key_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// True when two keys are the same without regard to case.
constexpr bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (fold_key_char(a[k]) != fold_key_char(b[k])) return false;
  }
  return true;
}

// Not constexpr: a key that names no option of the table stops the compilation where an
// OptionKey is made of it.
void key_outside_the_option_table();

// An option of the table named in the code: its row, found while compiling, and the key as the
// code spells it (messages about an option the run does not hold quote it so). Readers given
// one go straight to the row.
class OptionKey {
 public:
  // `key` in any case; a key the table does not hold does not compile.
  consteval explicit OptionKey(std::string_view key) : row_(row_of(key)), spelling_(key) {}

  std::size_t row() const { return row_; }
  std::string_view spelling() const { return spelling_; }

 private:
  static consteval std::size_t row_of(std::string_view key) {
    for (std::size_t k = 0; k < kOptionCount; ++k) {
      if (same_key(kOptionKeys[k], key)) return k;
    }
    key_outside_the_option_table();
    return kOptionCount;
  }

  std::size_t row_;
  std::string_view spelling_;
};
// The name under which `record` holds `key`: its first field of that name in any case, or
// `key` itself when it holds none (a value set under the name replaces the record's own).
std::string field_matching(const Array& record, std::string_view key);
// The row of `key` (any case); null for a key the table does not hold.
const OptionRow* option_row(std::string_view key);

// A number as messages write it: up to 15 significant digits, NaN, Inf, -Inf.
std::string number_text(double value);

// The defaults record: every listed option with its default, in the table's order, as a copy of
// one record made on the thread's first use.
Array defaults_record();

// An options record indexed once for case-blind lookup: a key matches the record's first field
// of that name in any case. Reading several keys of one record goes through one of these; it
// allocates nothing and keeps the record alive while it is read.
class OptionRecord {
 public:
  explicit OptionRecord(const Array& record);

  // The value under `key`; `fallback` when there is no such key or its value is empty.
  Array get(std::string_view key, const Array& fallback = Array()) const;
  // The value, or the table's default for `key` when the record has none.
  Array get_or_default(std::string_view key) const;
  // True when the value (or the fallback) is exactly the text `text`, case included.
  bool is(std::string_view key, std::string_view text, const Array& fallback = Array()) const;
  // A numeric option for n variables: its value, or the value of its default expression when
  // it holds exactly that text. Raises when it holds any other text.
  Array numeric(std::string_view key, Index n, const Array& fallback = Array()) const;
  // The same, as one number (raises when the value is not a single number).
  double number(std::string_view key, Index n, const Array& fallback = Array()) const;
  // The same, with the table's default when the record has no value.
  double number_or_default(std::string_view key, Index n) const;
  // The field whose name matches `key`; null when there is none.
  const Array* find(std::string_view key) const;

 private:
  static constexpr int kNotHeld = -1;

  // The position in the record of the field that `key` names, or kNotHeld.
  int position_of(std::string_view key, const OptionRow* row) const;
  const Array* value_at(int position) const;
  // The readers of the public interface, with the key's row looked up once: the non-empty
  // value the record holds (or null), that value or a fallback, and a numeric reading of the
  // value found.
  const Array* held(std::string_view key, const OptionRow* row) const;
  Array lookup(std::string_view key, const OptionRow* row, const Array& fallback) const;
  Array numeric_of(std::string_view key, const OptionRow* row, Index n, const Array& value) const;
  double number_of(std::string_view key, const OptionRow* row, Index n, const Array& value) const;
  // The key as the record spells it, for messages; as asked for when the record lacks it.
  std::string spelling(std::string_view key, const OptionRow* row) const;

  const Array record_;
  const std::vector<std::string>* names_ = nullptr;  // the record's field names, if a structure
  // Where the record holds each option of the table (kNotHeld when it does not).
  std::array<int, kOptionCount> positions_;
};

// The value of one option as a run holds it: a number, a text, or any other value (a matrix, a
// function, a logical, an empty value of any class) as it is; none where it is not set.
using OptionSetting = std::variant<std::monostate, double, std::string, Array>;

// A host value as a setting: a double scalar as its number, a character row as its text, any
// other value as it is.
OptionSetting setting_of(const Array& value);
// A setting as a host value: the value it was made from (none: the empty value).
Array array_of(const OptionSetting& setting);

// How a reader of RunOptions names an option: by a key found while compiling, or by a key's
// text looked up in the table (any case; a key outside the table names none). The text must
// outlive the reading.
class OptionName {
 public:
  OptionName(OptionKey key);           // NOLINT: each form of a key names an option
  OptionName(std::string_view key);    // NOLINT
  OptionName(const char* key);         // NOLINT
  OptionName(const std::string& key);  // NOLINT
  OptionName(const OptionRow& row);    // NOLINT: a row of option_table()

  // The option's place in the table; kOptionCount for a key outside it.
  std::size_t row() const { return row_; }
  // The key as the reader spells it.
  std::string_view asked() const { return asked_; }

 private:
  std::size_t row_;
  std::string_view asked_;
};

// The options of a run, typed: the setting of each option of the table and the key as the user
// spelled it, for messages. Options outside the table are read by no part of the solver and are
// not held. The readers are those of OptionRecord, with the same fallbacks and messages: a
// setting that is empty counts as none. An option at its default holds the table's default,
// made once for every run, and costs nothing to hold or to read.
class RunOptions {
 public:
  // Nothing set: every reader gives its fallback.
  RunOptions() = default;
  // The table's options that `record` holds (a structure; any other value holds none): each
  // takes the record's first field of its name in any case.
  explicit RunOptions(const Array& record);
  // The settings of the defaults record.
  static RunOptions defaults();

  // A user's setting over these, as a user's record merges over the defaults: an option of the
  // defaults record takes a value that is not empty and keeps its own spelling; any other option
  // of the table takes the value as `key` spells it. A key outside the table changes nothing.
  void merge(OptionName key, OptionSetting value);
  // Sets an option of the table (`key` in any case), spelled as the table spells it.
  void set(OptionName key, OptionSetting value);

  Array get(OptionName key, const Array& fallback = Array()) const;
  Array get_or_default(OptionName key) const;
  bool is(OptionName key, std::string_view text, const Array& fallback = Array()) const;
  Array numeric(OptionName key, Index n, const Array& fallback = Array()) const;
  double number(OptionName key, Index n, const Array& fallback = Array()) const;
  double number_or_default(OptionName key, Index n) const;
  // The setting of `key` when one is held and not empty; null otherwise.
  const OptionSetting* held(OptionName key) const;

 private:
  // Where an option's setting is: not held, the table's default, or given_[place].
  static constexpr std::uint8_t kNotHeld = 0xff;
  static constexpr std::uint8_t kAtDefault = 0xfe;
  static constexpr std::array<std::uint8_t, kOptionCount> nothing_held() {
    std::array<std::uint8_t, kOptionCount> places{};
    places.fill(kNotHeld);
    return places;
  }
  // A setting given over the defaults, with the key as the table or as `spelling` spells it.
  struct Given {
    bool own_spelling = false;
    std::string spelling;
    OptionSetting value;
  };
  // The given setting of the option in `row`, made (spelled as the table) when there is none.
  Given& given(std::size_t row);
  // The setting an option holds (none while it is not held).
  const OptionSetting& value_of(std::size_t row) const;
  std::string spelling(OptionName key) const;

  std::array<std::uint8_t, kOptionCount> places_ = nothing_held();
  std::vector<Given> given_;
};

// The same readings of a record read once.
Array option(const Array& record, std::string_view key, const Array& fallback = Array());
bool option_is(const Array& record,
               std::string_view key,
               std::string_view text,
               const Array& fallback = Array());
Array numeric_option(const Array& record,
                     std::string_view key,
                     Index n,
                     const Array& fallback = Array());
double number_option(const Array& record,
                     std::string_view key,
                     Index n,
                     const Array& fallback = Array());

}  // namespace frame
