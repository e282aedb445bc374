// Options checked before the run: known keys and the fixed sets of text values.
#include "option_check.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "frame/options.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "run.hpp"

namespace cli {
namespace {

using host::Array;

// Keys the solver reads that the defaults record does not hold.
constexpr std::array<std::string_view, 4> kKeysBeyondDefaults = {
    "ActiveConstrTol", "JacobMult", "Preconditioner", "showstatus"};

// The options whose values are a fixed set of texts, and those texts as the solver compares
// them (exactly, case included).
struct TextOption {
  std::string_view key;
  std::vector<std::string_view> values;
};

const std::vector<TextOption>& text_options() {
  static const std::vector<TextOption> options = {
      {"display", {"off", "none", "final", "iter", "testing"}},
      {"LargeScale", {"on", "off"}},
      {"Jacobian", {"on", "off"}},
      {"showstatus", {"off", "none", "final", "iter", "iterplusbounds"}},
      {"DerivativeCheck", {"on", "off"}},
      {"LevenbergMarq", {"on", "off"}},
      {"LineSearchType", {"quadcubic", "cubicpoly"}},
      {"Diagnostics", {"on", "off"}},
  };
  return options;
}

// A suggestion is made only for a likely typing slip: at most one edit per this many letters
// of the key, and at least one.
constexpr std::size_t kLettersPerSlip = 3;

bool same_ignoring_case(std::string_view a, std::string_view b) { return frame::same_key(a, b); }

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

std::string joined(const std::vector<std::string_view>& values) {
  std::string text;
  for (const std::string_view value : values)
    text += (text.empty() ? "" : ", ") + std::string(value);
  return text;
}

const TextOption* text_option(std::string_view key) {
  for (const TextOption& option : text_options()) {
    if (same_ignoring_case(option.key, key)) return &option;
  }
  return nullptr;
}

// The value of a fixed-set option in the solver's case; raises when it is none of the set.
Array canonical_text(const TextOption& option,
                     std::string_view key,
                     std::string_view text,
                     const Array& value) {
  if (value.is_char()) {
    for (const std::string_view allowed : option.values) {
      if (same_ignoring_case(allowed, value.text())) return Array(allowed);
    }
  }
  throw UsageError("option '" + std::string(key) + "=" + std::string(text) +
                   "': the value must be one of " + joined(option.values));
}

}  // namespace

std::vector<std::string> known_option_names(const Array& defaults) {
  std::vector<std::string> names = defaults.field_names();
  names.insert(names.end(), kKeysBeyondDefaults.begin(), kKeysBeyondDefaults.end());
  return names;
}

std::optional<std::string> closest_name(std::string_view key,
                                        const std::vector<std::string>& known) {
  const std::string* best = nullptr;
  std::size_t best_distance = 0;
  for (const std::string& name : known) {
    const std::size_t distance = edit_distance(key, name);
    if (best == nullptr || distance < best_distance) {
      best = &name;
      best_distance = distance;
    }
  }
  const std::size_t slips = std::max<std::size_t>(1, key.size() / kLettersPerSlip);
  if (best == nullptr || best_distance > slips) return {};
  return *best;
}

std::optional<std::pair<std::string, Array>> checked_option(const std::vector<std::string>& known,
                                                            std::string_view key,
                                                            std::string_view text,
                                                            const Array& value) {
  const auto name = std::find_if(
      known.begin(), known.end(), [&](const std::string& k) { return same_ignoring_case(k, key); });
  if (name == known.end()) {
    const std::optional<std::string> suggestion = closest_name(key, known);
    host::warning("unknown option '" + std::string(key) + "'" +
                  (suggestion ? " (did you mean '" + *suggestion + "'?)" : "") + "; it is ignored");
    return {};
  }
  if (const TextOption* option = text_option(key)) {
    return std::pair{*name, canonical_text(*option, key, text, value)};
  }
  return std::pair{*name, value};
}

}  // namespace cli
