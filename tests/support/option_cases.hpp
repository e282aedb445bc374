// The shared list of option and bound inputs (option_cases.json) that the C++ library, the
// Python module and the tool must judge alike: accepted, warned or refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "resmin/resmin.hpp"

namespace support {

struct OptionCase {
  std::string name;
  // The options as the tool's -o entries: KEY and VALUE.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<double> x0, lb, ub;  // empty bounds: none
  std::string verdict;             // "accepted", "warned" or "refused"
  std::string message;             // the warning or the error, as this front writes it
  std::string algorithm;           // a prefix of the accepted run's algorithm, or ""
  std::vector<double> x;           // the accepted run's solution, or empty
};

// The cases, with the message as `front` ("cpp", "python" or "tool") writes it.
std::vector<OptionCase> option_cases(const std::string& front);

// VALUE read as the typed fronts read it, as the tool's language would: a number (NaN, Inf
// and -Inf included), [a b ...] a column of numbers, anything else a text.
resmin::OptionValue typed_value(const std::string& text);

// A vector as the tool's arguments write it: "[0 0.5]".
std::string vector_text(const std::vector<double>& values);

}  // namespace support
