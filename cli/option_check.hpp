// The tool's -o KEY=VALUE entries as an options record, checked by the option table as every
// front checks options (frame/option_check.hpp): an unknown key is a warning naming the
// closest known key and the entry is dropped; keys, fixed-set texts and default expressions
// count in any case; a value outside its kind or range is a usage error quoting the entry as
// written. The help's list of options is made from the same table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace cli {

// The record of `entries` for a problem of `n` variables: later entries replace earlier ones
// of the same key in any case; each VALUE is read by `read_value`. Warnings go through the host
// warning service; a refused value raises UsageError.
host::Array checked_options(const std::vector<std::string>& entries,
                            host::Index n,
                            host::Array (*read_value)(std::string_view text));

// True when the solver reads `key` (any case).
bool is_known_option(std::string_view key);

// The help's list of options: one line per key with its default and what it does, the values
// allowed, and the methods it has no effect in.
std::string options_help();

}  // namespace cli
