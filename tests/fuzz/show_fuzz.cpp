// Fuzz target: the live page's requests. The first byte gives the size of the pieces the rest
// arrives in (a client may send a request in any pieces); the rest is read as one connection's
// bytes against the token below. The reader must end in one clear state, keep to its limits,
// and a refusal must be a whole answer with a status of the refusing kind.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_case.hpp"
#include "show_http.hpp"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

void check(bool holds, std::string_view what) {
  if (!holds) fuzz::fault(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  using cli::http::RequestReader;
  RequestReader reader{std::string(kToken)};
  for (std::size_t at = 0; at < bytes.size() && reader.state() == RequestReader::State::kReading;
       at += piece) {
    reader.take(bytes.substr(at, piece));
  }
  switch (reader.state()) {
    case RequestReader::State::kReading:
      break;
    case RequestReader::State::kComplete: {
      const cli::http::Request& r = reader.request();
      check(cli::http::same_token(r.param("token"), kToken), "a request without the token");
      check(!r.path.empty() && r.path.front() == '/', "a path not from the root");
      check(r.body.size() <= cli::http::kMaxBody, "a body above the limit");
      break;
    }
    case RequestReader::State::kRefused: {
      const cli::http::Refusal& refusal = reader.refusal();
      check(refusal.status >= 400 && refusal.status < 600, "a refusal without an error status");
      check(!refusal.text.empty(), "a refusal without a text");
      const std::string answer = cli::http::response(refusal);
      check(answer.starts_with("HTTP/1.1 " + std::to_string(refusal.status) + " "),
            "a refusal's answer without its status line");
      break;
    }
  }
  return 0;
}
