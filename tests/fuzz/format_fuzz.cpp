// Fuzz target: text formatting. The first line of the input is a C-style format; the rest, when
// it reads as the elements of a cell, gives the arguments (otherwise a fixed mix of numbers,
// texts and non-finite values does). Every argument is also shown and turned into text.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "fuzz_case.hpp"
#include "host/text.hpp"

namespace {

constexpr host::Index kLargestNum2str = 10000;

std::vector<host::Array> fixed_arguments() {
  const double inf = std::numeric_limits<double>::infinity();
  return {host::Array(1.0),
          host::Array(-2.5),
          host::Array("abc"),
          host::Array::row({1e10, std::numeric_limits<double>::quiet_NaN(), -inf, 255, 3e18})};
}

std::vector<host::Array> arguments(const std::string& text) {
  try {
    const host::Array c = host::lang::evaluate("{" + text + "}");
    if (c.is_cell()) return {c.cell_elements().begin(), c.cell_elements().end()};
  } catch (const host::Error&) {
    // Not a list of values: format the fixed mix.
  }
  return fixed_arguments();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_case(data, size, [](const std::string& text) {
    const std::size_t line_end = text.find('\n');
    const std::string format = text.substr(0, line_end);
    const std::vector<host::Array> args =
        line_end == std::string::npos ? fixed_arguments() : arguments(text.substr(line_end + 1));
    host::format(format, std::span<const host::Array>(args));
    for (const host::Array& a : args) {
      host::display_text("a", a);
      // num2str of a large value is slow by nature, not by fault: small values only.
      if ((a.is_numeric() || a.is_char()) && a.numel() <= kLargestNum2str) host::num2str(a);
    }
    host::str2double(format);
  });
  return 0;
}
