// Numeric tables read from text files: one observation a line, numbers separated by white
// space or commas, '#' starting a comment that runs to the end of the line, blank lines
// skipped. Every row must hold the same count of numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace cli {

// The table's columns, each as an m-by-1 column. Raises a host error naming the file (and
// the line) when the file cannot be read, a field is not a number, a row has another count
// of numbers than the first, or the file holds no numbers.
std::vector<host::Array> read_table(const std::string& path);

// The same for text already read (`source` names it in messages).
std::vector<host::Array> parse_table(std::string_view text, std::string_view source);

}  // namespace cli
