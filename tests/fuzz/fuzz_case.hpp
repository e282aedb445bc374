// What every fuzz target checks of one input: it runs in a session of its own with a small
// memory budget; a host error is an accepted outcome, any other exception is a fault; and the
// session must still evaluate afterwards. A fault aborts, so libFuzzer and the replay program
// both report it with the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "host/language.hpp"
#include "host/session.hpp"

namespace fuzz {

// Values a fuzzed input may build: well below the 4 GB a fuzzing run allows a process, and
// small enough that touching them all stays far within the 5 s a fuzzing run allows an input.
// The work of a product grows as the size to the power 3/2 (eye(k)^p for k near 2000 takes
// half a minute under the sanitizers): at 8 MB no matrix product of what fits takes a second.
inline constexpr std::int64_t kFuzzMemoryBudget = std::int64_t{8} << 20;

[[noreturn]] inline void fault(std::string_view what) {
  std::fprintf(stderr, "fuzz fault: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Runs `body` on the input text in a fresh session; output is discarded. Texts that ask the
// host to wait ('pause') are skipped: waiting as asked is no fault.
template <typename Body>
void run_case(const std::uint8_t* data, std::size_t size, Body body) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("pause") != std::string::npos) return;
  host::Session session;
  session.memory().set_limit(kFuzzMemoryBudget);
  std::ostringstream sink;
  session.set_output(&sink);
  session.set_warning_output(&sink);
  const host::SessionScope scope(session);
  try {
    body(text);
  } catch (const host::Error&) {
    // A clear error is an accepted outcome.
  } catch (const std::exception& e) {
    fault(std::string("an exception other than a host error: ") + e.what());
  } catch (...) {
    fault("an exception of unknown type");
  }
  try {
    if (host::lang::evaluate("1 + 1").scalar() != 2) fault("the session evaluates wrongly");
  } catch (const host::Error& e) {
    fault(std::string("the session no longer evaluates: ") + e.what());
  }
}

}  // namespace fuzz
