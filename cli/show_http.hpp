// The live page's HTTP: a reader that takes one request as its bytes arrive and refuses it as
// soon as they show it cannot be served, and a server of one thread that waits on every
// connection at once (poll), so that slow, idle or many clients, and open event streams, hold
// no thread and cannot keep the page or its STOP button from answering.
//
// Each connection carries one request; the answer closes it. A request must come whole within
// kRequestTime of the connection, carry the page's token in its request line (checked before
// any header is read), and stay within the limits below. Beyond kMaxConnections the oldest
// connection still sending its request makes room; beyond kMaxStreams an event stream is
// refused. The server serves what the site answers and nothing from disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli::http {

inline constexpr std::size_t kMaxRequestLine = 2048;
inline constexpr std::size_t kMaxHeaderBytes = 8192;  // all header lines together
inline constexpr std::size_t kMaxHeaders = 50;
inline constexpr std::size_t kMaxBody = 4096;
inline constexpr std::size_t kMaxConnections = 128;
inline constexpr std::size_t kMaxStreams = 32;
inline constexpr auto kRequestTime = std::chrono::seconds(2);
// A response not taken by its client within this long is given up.
inline constexpr auto kWriteTime = std::chrono::seconds(5);

struct Refusal {
  int status = 0;
  std::string text;
};

struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::string body;

  // The first value of the query's parameter `name`, or "".
  std::string param(std::string_view name) const;
};

// True when `given` equals `token`, compared in a time that does not tell where they differ.
bool same_token(std::string_view given, std::string_view token);

// Reads one request as its bytes arrive.
class RequestReader {
 public:
  enum class State { kReading, kComplete, kRefused };

  explicit RequestReader(std::string token) : token_(std::move(token)) {}

  // Takes the next bytes of the connection; bytes after a complete request are ignored.
  State take(std::string_view bytes);
  State state() const { return state_; }
  const Request& request() const { return request_; }
  const Refusal& refusal() const { return refusal_; }

 private:
  enum class Part { kRequestLine, kHeaders, kBody };

  State refuse(int status, std::string text);
  void request_line(std::string_view line);
  void header(std::string_view line);

  std::string token_;
  State state_ = State::kReading;
  Part part_ = Part::kRequestLine;
  std::string pending_;  // an unfinished line, or the body so far
  std::size_t header_bytes_ = 0;
  std::size_t headers_ = 0;
  std::size_t body_length_ = 0;
  bool has_length_ = false;
  Request request_;
  Refusal refusal_;
};

// The headers every answer carries: nothing may be loaded from elsewhere, framed, cached, or
// told the page's URL (which holds the token); the connection closes after the answer.
std::string head(int status, std::string_view content_type);
// A whole answer.
std::string response(int status, std::string_view content_type, std::string_view body);
// The answer to a refused request: its text as plain text.
std::string response(const Refusal& refusal);

// The answer the site gives to a complete request: a whole response, or an event stream.
struct Answer {
  std::string response;
  // For an event stream (the stream's head is in `response`): gives the events the stream has
  // not sent yet, and sets `last` when the stream ends after them. Called on the server's thread
  // whenever the site wakes the server and the stream has sent all it was given.
  std::function<std::string(bool& last)> news;
  // Called once when the stream's connection closes, whatever closes it.
  std::function<void()> closed;
};

// The server on 127.0.0.1. `answer` is called on the server's thread.
class Server {
 public:
  using Site = std::function<Answer(const Request&)>;

  // Listens on 127.0.0.1:`port` (0: a port the system chooses). Raises a host error when the
  // port cannot be had.
  Server(int port, std::string token, Site site);
  // Closes every connection at once.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // Tells the server that the site has news for its event streams (any thread).
  void wake();

  struct Loop;

 private:
  int port_ = 0;
  std::unique_ptr<Loop> loop_;
};

}  // namespace cli::http
