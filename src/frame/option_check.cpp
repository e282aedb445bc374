// The options check of every front: known keys, the kinds and ranges of the option table.
#include "frame/option_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "frame/options.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace frame {
namespace {

// A suggestion is made only for a likely typing slip: at most one edit per this many letters
// of the key, and at least one.
constexpr std::size_t kLettersPerSlip = 3;
// A key that begins a known key, or that a known key begins, is taken for it when the shorter
// of the two has at least this many letters.
constexpr std::size_t kLettersOfAPrefix = 5;
// Messages write vectors of numbers up to this length in full.
constexpr Index kShownValues = 6;

// Levenshtein distance of the lower-case texts: insertions, deletions and substitutions.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::string s = host::lower(a), t = host::lower(b);
  std::vector<std::size_t> previous(t.size() + 1), current(t.size() + 1);
  std::iota(previous.begin(), previous.end(), 0);
  for (std::size_t i = 1; i <= s.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= t.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (s[i - 1] == t[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[t.size()];
}

bool is_one_number(const Array& value) { return value.is_numeric() && value.is_scalar(); }

// The default expression of `row`, when `value` is its text in any case.
std::optional<Array> as_expression(const OptionRow& row, const Array& value) {
  if (row.of_n == nullptr || !value.is_char() || !same_key(value.text(), row.text)) return {};
  return Array(row.text);
}

// The value of an option of `row` as the readers take it, or nothing when it is not allowed.
std::optional<Array> accepted(const OptionRow& row, const Array& value, Index n) {
  if (value.is_empty()) return value;  // stands for the default
  if (auto expression = as_expression(row, value)) return expression;
  switch (row.kind) {
    case OptionKind::kTexts:
      if (!value.is_char()) return {};
      for (const std::string_view text : row.texts) {
        if (same_key(text, value.text())) return Array(text);
      }
      return {};
    case OptionKind::kNumber: {
      if (!is_one_number(value)) return {};
      const double v = value.scalar();
      if (std::isnan(v) || v < row.least || (row.least_excluded && v == row.least)) return {};
      return value;
    }
    case OptionKind::kCount: {
      if (!is_one_number(value)) return {};
      const double v = value.scalar();
      if (!(v >= row.least) || (std::isfinite(v) && v != std::floor(v))) return {};
      return value;
    }
    case OptionKind::kVector: {
      if (!value.is_numeric() || value.numel() != n) return {};
      const std::vector<double> values = value.values();
      if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) {
        return {};
      }
      return value;
    }
    case OptionKind::kMatrix:
      if (!value.is_numeric()) return {};
      return value;
    case OptionKind::kFunctionName:
      if (!value.is_char() && !value.is_function()) return {};
      return value;
  }
  return {};
}

bool is_empty_setting(const OptionSetting& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  const auto* array = std::get_if<Array>(&value);
  return array != nullptr && array->is_empty();
}

// The same for a setting: a number and a text are checked as they are, any other value as the
// host value it is.
std::optional<OptionSetting> accepted(const OptionRow& row, const OptionSetting& value, Index n) {
  if (is_empty_setting(value)) return value;
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (row.of_n != nullptr && same_key(*text, row.text)) return std::string(row.text);
    if (row.kind == OptionKind::kFunctionName) return value;
    if (row.kind != OptionKind::kTexts) return {};
    for (const std::string_view t : row.texts) {
      if (same_key(t, *text)) return std::string(t);
    }
    return {};
  }
  if (const auto* number = std::get_if<double>(&value)) {
    const double v = *number;
    switch (row.kind) {
      case OptionKind::kNumber:
        if (std::isnan(v) || v < row.least || (row.least_excluded && v == row.least)) return {};
        return value;
      case OptionKind::kCount:
        if (!(v >= row.least) || (std::isfinite(v) && v != std::floor(v))) return {};
        return value;
      case OptionKind::kVector:
        if (n != 1 || !std::isfinite(v)) return {};
        return value;
      case OptionKind::kMatrix:
        return value;
      case OptionKind::kTexts:
      case OptionKind::kFunctionName:
        return {};
    }
    return {};
  }
  const std::optional<Array> taken = accepted(row, std::get<Array>(value), n);
  if (!taken) return {};
  return setting_of(*taken);
}

std::string written_as(const WrittenValues& written, const std::string& key, const Array& value) {
  const auto it = written.find(key);
  return it != written.end() ? it->second : value_text(value);
}

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

}  // namespace

std::optional<std::string> closest_key(std::string_view key) {
  const OptionRow* best = nullptr;
  std::size_t best_distance = 0;
  for (const OptionRow& row : option_table()) {
    const std::size_t distance = edit_distance(key, row.key);
    if (best == nullptr || distance < best_distance) {
      best = &row;
      best_distance = distance;
    }
  }
  const std::size_t slips = std::max<std::size_t>(1, key.size() / kLettersPerSlip);
  if (best != nullptr && best_distance <= slips) return std::string(best->key);
  // A key written out longer or cut short (MaxIterations, TolFunction): the one key that begins
  // the other, when the shorter has enough letters to say which key it means.
  const OptionRow* begun = nullptr;
  int count = 0;
  for (const OptionRow& row : option_table()) {
    const std::string_view shorter = key.size() < row.key.size() ? key : row.key;
    const std::string_view longer = key.size() < row.key.size() ? row.key : key;
    if (shorter.size() >= kLettersOfAPrefix &&
        same_key(longer.substr(0, shorter.size()), shorter)) {
      begun = &row;
      ++count;
    }
  }
  if (count != 1) return {};
  return std::string(begun->key);
}

std::string unknown_key_warning(std::string_view key) {
  const std::optional<std::string> suggestion = closest_key(key);
  return "unknown option '" + std::string(key) + "'" +
         (suggestion ? " (did you mean '" + *suggestion + "'?)" : "") + "; it is ignored";
}

std::string value_text(const Array& value) {
  if (value.is_char() && value.rows() <= 1) return value.text();
  if (value.is_numeric() && !value.is_sparse() && value.is_vector() &&
      value.numel() <= kShownValues) {
    if (value.is_scalar()) return number_text(value.scalar());
    std::string text = "[";
    for (const double v : value.values()) text += (text.size() > 1 ? " " : "") + number_text(v);
    return text + "]";
  }
  if (value.is_function()) return "a function";
  return "a " + describe(value);
}

SettingsReview review_settings(GivenSettings given, Index n, const WrittenValues& written) {
  SettingsReview review;
  review.taken.reserve(given.size());
  // Where each option of the table was first given.
  constexpr std::size_t kNotGiven = std::numeric_limits<std::size_t>::max();
  std::array<std::size_t, kOptionCount> first{};
  first.fill(kNotGiven);
  for (std::size_t k = 0; k < given.size(); ++k) {
    const std::string& key = given[k].first;
    OptionSetting& value = given[k].second;
    const OptionRow* row = option_row(key);
    if (row == nullptr) {
      review.warnings.push_back(unknown_key_warning(key));
      continue;
    }
    std::size_t& first_given = first[static_cast<std::size_t>(row - option_table().data())];
    if (first_given != kNotGiven) {
      // The solver reads the first field of a name in any case; a later one is never read.
      review.warnings.push_back("option '" + key + "' repeats option '" + given[first_given].first +
                                "' in another case; it is ignored");
      continue;
    }
    first_given = k;
    std::optional<OptionSetting> taken = accepted(*row, value, n);
    if (!taken) {
      if (review.refusal.empty()) {
        review.refusal = "option '" + key + "=" + written_as(written, key, array_of(value)) +
                         "': the value must be " + row->allowed(n);
      }
      continue;
    }
    review.taken.emplace_back(row, std::move(*taken));
  }
  return review;
}

RunOptions checked_settings(GivenSettings given, Index n, std::vector<std::string>& warnings) {
  SettingsReview review = review_settings(std::move(given), n);
  if (!review.refusal.empty()) host::raise(review.refusal);
  warnings = std::move(review.warnings);
  RunOptions options = RunOptions::defaults();
  for (auto& [row, value] : review.taken) options.merge(*row, std::move(value));
  return options;
}

OptionReview review_options(const Array& record, Index n, const WrittenValues& written) {
  OptionReview review;
  review.record = Array::structure();
  if (record.is_empty() && !record.is_struct()) return review;
  if (!record.is_struct()) {
    review.refusal = "Options must be a structure of named settings; got a " + describe(record);
    return review;
  }
  GivenSettings given;
  for (const std::string& key : record.field_names()) {
    given.emplace_back(key, setting_of(record.field(key)));
  }
  SettingsReview settings = review_settings(std::move(given), n, written);
  for (const auto& [row, value] : settings.taken)
    review.record.set_field(row->key, array_of(value));
  review.warnings = std::move(settings.warnings);
  review.refusal = std::move(settings.refusal);
  return review;
}

CheckedOptions check_options(const Array& record, Index n, const WrittenValues& written) {
  OptionReview review = review_options(record, n, written);
  if (!review.refusal.empty()) host::raise(review.refusal);
  return {std::move(review.record), std::move(review.warnings)};
}

std::string bound_length_refusal(
    std::string_view bound, Index given, std::string_view start, Index n, std::string_view none) {
  if (given == 0 || given == 1 || given == n) return {};
  return std::string(bound) + " has " + std::to_string(given) + " values but " +
         std::string(start) + " has " + std::to_string(n) +
         "; give one value per variable, a single value for all, or " + std::string(none) +
         " for none";
}

}  // namespace frame
