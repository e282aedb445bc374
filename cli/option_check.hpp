// The tool's check of -o entries before a run: every key is one the solver reads, and an option
// whose values are a fixed set of texts holds one of them.
//
// The solver itself takes any record: unknown keys are carried along unread and a text that
// matches none of an option's values silently counts as the default's opposite (LargeScale=Off
// runs the large-scale method). The tool catches both before anything runs: an unknown key is a
// warning naming the closest known key, and the entry is dropped; a fixed-set option given
// anything else is an error listing its values; a value in another case is taken in the case
// the solver compares with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/array.hpp"

namespace cli {

// The keys the solver reads: those of `defaults` (the defaults record), then the keys read
// although the defaults do not hold them.
std::vector<std::string> known_option_names(const host::Array& defaults);

// The known name closest to `key` (edit distance, case ignored), or nothing when none is
// close enough to be a likely typing slip.
std::optional<std::string> closest_name(std::string_view key,
                                        const std::vector<std::string>& known);

// The entry KEY=TEXT whose value is `value`, checked against `known`: the key as the solver
// spells it and the value, a fixed-set text in the solver's case. Nothing for an unknown key
// (after the warning "unknown option 'KEY' (did you mean 'NAME'?); it is ignored"). Raises
// UsageError when a fixed-set option holds another value.
std::optional<std::pair<std::string, host::Array>> checked_option(
    const std::vector<std::string>& known,
    std::string_view key,
    std::string_view text,
    const host::Array& value);

}  // namespace cli
