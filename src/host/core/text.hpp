// Text services of the host: C-style formatting into text, number and text conversions,
// comparisons, and stacking rows of text into a character matrix.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/array.hpp"

namespace host {

// C-style formatting with the host's rules: the format is applied again while arguments
// remain; numeric and cell arguments contribute their elements in column order, texts are
// one %s argument (or their character codes for numeric conversions); conversions
// %s %c %d %i %u %f %e %g %E %G %x %% with flags, width and precision (also `*`); the escapes
// \n \t \\ \" \' in the format are interpreted. A %d given a non-integer value prints as %e
// (as %f when it is finite with no exponent needed), the host's usual rule.
std::string format(std::string_view fmt, std::span<const Array> args);

template <typename... T>
std::string format(std::string_view fmt, const T&... args) {
  const Array list[] = {Array(args)..., Array()};
  return format(fmt, std::span<const Array>(list, sizeof...(T)));
}

std::string num2str(double value);  // integers exact; else 4 digits after the point for numbers of
                                    // order one (3.1416), more significant digits for larger ones
std::string num2str(
    const Array& value);  // a row of numbers separated by two spaces; texts unchanged
double str2double(std::string_view text);     // NaN when the text is not one number
bool strcmp(const Array& a, const Array& b);  // both texts and equal
bool strcmpi(const Array& a, const Array& b);
bool strncmp(const Array& a, const Array& b, Index n);
std::string lower(std::string_view text);
// A number stored as a character: characters are bytes, so the number must be an integer
// code from 0 to 255; any other raises a clear error naming `op`.
char char_code(double v, std::string_view op);
// Stacks rows of text into a character matrix padded with blanks to the longest row; an
// empty entry becomes a blank row. Each entry may itself be a character matrix (its rows
// are stacked in order).
Array char_rows(std::span<const Array> rows);
Array char_rows(std::initializer_list<Array> rows);

// The host's standard display of a value: "name =\n\n" then the value laid out in right-
// aligned columns, ended by a blank line; an empty name gives "ans". Used by disp-like output.
std::string display_text(std::string_view name, const Array& value);
// Prints a named value in that display through the current session.
void display(std::string_view name, const Array& value);

}  // namespace host
