// The check every front makes of a user's options before a run (the C++ library, the Python
// module and the tool alike), from the option table of frame/options.hpp.
//
// The solver itself takes any record: unknown keys are carried along unread, a text that
// matches none of an option's values silently counts as the default's opposite (LargeScale=Off
// runs the large-scale method), and a number out of range is used as it is. The fronts catch
// all three before anything runs:
//   - an unknown key is a warning naming the closest known key, and the entry is left out;
//   - a fixed-set text in another case, a key in another case and a default expression in
//     another case are taken as the solver spells them;
//   - a value outside its kind or range (a text for a number, a negative or NaN tolerance, a
//     limit that is not a whole number >= 0, a TypicalX of the wrong length, ...) is refused
//     with a message naming the key, the value and what is allowed.
// The host language's own resmin(...) does not make this check: it keeps the solver's rules.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/options.hpp"
#include "host/array.hpp"

namespace frame {

using host::Array;
using host::Index;

// How the user wrote values, by the key as the record spells it (the tool's VALUE texts, which
// its messages quote); a value not listed is written from the value itself.
using WrittenValues = std::map<std::string, std::string, std::less<>>;

// The options after the check.
struct OptionReview {
  // The options left: keys spelt as the table spells them, in the order given; fixed-set texts
  // and default expressions as the readers compare them; empty values kept (they stand for the
  // default). An empty record when none were given.
  Array record;
  // One per entry left out: "unknown option 'TolFunn' (did you mean 'TolFun'?); it is ignored".
  std::vector<std::string> warnings;
  // Empty, or why the first refused value is refused: "option 'MaxIter=-5': the value must be a
  // whole number >= 0 or Inf".
  std::string refusal;
};

// Checks `record` (a structure of options, or an empty value) for a problem of `n` variables.
// Raises nothing.
OptionReview review_options(const Array& record, Index n, const WrittenValues& written = {});

// The same, with a refusal raised through the host error service. Returns the record and the
// warnings; the caller shows the warnings as its front shows them.
struct CheckedOptions {
  Array record;
  std::vector<std::string> warnings;
};
CheckedOptions check_options(const Array& record, Index n, const WrittenValues& written = {});

// Options given as settings, key by key in order (a C++ or Python caller's own values).
using GivenSettings = std::vector<std::pair<std::string, OptionSetting>>;

// The check of review_options for settings: the settings left (each with its option's row, as
// the readers take it), the warnings, and the first refusal.
struct SettingsReview {
  std::vector<std::pair<const OptionRow*, OptionSetting>> taken;
  std::vector<std::string> warnings;
  std::string refusal;
};
SettingsReview review_settings(GivenSettings given, Index n, const WrittenValues& written = {});

// The options a run of n variables reads: the defaults with the settings left by the check
// merged over them. Raises the refusal; returns the warnings in `warnings` for the caller to
// show as its front shows them.
RunOptions checked_settings(GivenSettings given, Index n, std::vector<std::string>& warnings);

// The key of the table closest to `key` (edit distance, case ignored), or nothing when none is
// close enough to be a likely typing slip.
std::optional<std::string> closest_key(std::string_view key);

// The warning for an unknown key.
std::string unknown_key_warning(std::string_view key);

// A value as messages quote it: a text as it is, a number or a short vector of numbers as the
// host language writes them ("-5", "[1 1]"), anything else by its size and class.
std::string value_text(const Array& value);

// Bounds for `n` variables: `given` values, where none, one (it bounds every variable) and n
// are allowed. Empty when `given` is allowed; otherwise the message "lb has 2 values but x0 has
// 3; give one value per variable, a single value for all, or <none> for none", with the names
// and the way of writing none of the front that asks.
std::string bound_length_refusal(
    std::string_view bound, Index given, std::string_view start, Index n, std::string_view none);

}  // namespace frame
