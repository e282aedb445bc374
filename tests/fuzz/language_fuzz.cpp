// Fuzz target: the host language. The input runs as command text, and is also prepared as a
// function of x (as a residual given as text would be) and called at a small point.

#include <cstdint>

#include "fuzz_case.hpp"
#include "host/maths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_case(data, size, [](const std::string& text) { host::lang::run_commands(text); });
  fuzz::run_case(data, size, [](const std::string& text) {
    const host::lang::Prepared prepared = host::lang::prepare_function(host::Array(text), 0);
    if (prepared.function.is_absent() || prepared.function.is_empty()) return;
    const host::Array x = host::Array::column({1.0, -2.0, 0.5});
    host::session().call(prepared.function, {&x, 1}, 1);
  });
  return 0;
}
