// Fuzz target: the data-table reader of the tool, on the input as the text of a file.

#include <cstdint>

#include "data_table.hpp"
#include "fuzz_case.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_case(data, size, [](const std::string& text) { cli::parse_table(text, "fuzz.dat"); });
  return 0;
}
