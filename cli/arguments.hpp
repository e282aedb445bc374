// Checks of the raw command line made before the argument parser sees it.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace cli {

// The first argument before "--" that the parser would take for an option although it reads
// as a value starting with '-' ("-ones(5,1)" would be -o with "nes(5,1)"; "-[1 2]" an unknown
// option), or nothing. Negative numbers such as -1 need no "--": the parser takes a '-'
// followed by a digit as a value.
std::optional<std::string> value_read_as_option(std::span<const std::string> args);

// The message for such an argument.
std::string value_read_as_option_message(const std::string& arg);

}  // namespace cli
