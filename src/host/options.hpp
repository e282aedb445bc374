// Reading an options record: a structure of named settings whose keys are matched without
// regard to case. Three numeric settings may hold a text naming an expression in the number
// of variables n ("100*numberOfVariables", "ones(numberOfVariables,1)",
// "max(1,floor(numberOfVariables/2))"); a reader that finds exactly that text uses the
// expression's value for the current problem.
#pragma once

#include <string_view>

#include "host/array.hpp"

namespace host {

// The value under `key` (matched without regard to case); `fallback` when the record is not a
// structure, has no such key, or holds an empty value there.
Array option(const Array& record, std::string_view key, const Array& fallback = Array());

// True when the option's value (or the fallback) is exactly the text `text`, case included.
bool option_is(const Array& record,
               std::string_view key,
               std::string_view text,
               const Array& fallback = Array());

// A numeric option for a problem of n variables: its value, or the value of its default
// expression when it holds exactly that text (100*n, a column of n ones, max(1, floor(n/2))).
// Raises when it holds any other text, naming the option and what was expected.
Array numeric_option(const Array& record,
                     std::string_view key,
                     Index n,
                     const Array& fallback = Array());
// The same, as one number (raises when the value is not a single number).
double number_option(const Array& record,
                     std::string_view key,
                     Index n,
                     const Array& fallback = Array());

}  // namespace host
