// The live page's request reader and its server of one thread.
#include "show_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <list>
#include <thread>

#include "host/session.hpp"

namespace cli::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
constexpr int kListenBacklog = 64;
// An idle event stream gets a comment line this often, so that a closed page is noticed.
constexpr auto kHeartbeat = std::chrono::seconds(10);
// A stream that has taken none of its pending events for this long is closed (the page
// reconnects and is sent the whole state again).
constexpr auto kStreamStall = std::chrono::seconds(10);
// Once a stream has been given its last events, it closes after this long at most.
constexpr auto kLastEvents = std::chrono::milliseconds(250);
constexpr std::size_t kReadChunk = 4096;
// What one turn of a connection reads at most, so that a client sending without pause cannot
// hold the server's thread.
constexpr int kChunksPerTurn = 16;
// After its answer a connection reads (and drops) what its client still sends, for at most this
// long, before it closes: a close with unread bytes would reset the connection and could lose
// the answer before the client reads it.
constexpr auto kLinger = std::chrono::milliseconds(500);

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query's name or value with its %XX escapes and '+' decoded; false for a broken escape.
bool decoded(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return true;
}

bool parse_query(std::string_view query, Request& request) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name, value;
    if (!decoded(pair.substr(0, eq), name)) return false;
    if (eq != std::string_view::npos && !decoded(pair.substr(eq + 1), value)) return false;
    request.query.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view without_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

}  // namespace

std::string Request::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

RequestReader::State RequestReader::refuse(int status, std::string text) {
  refusal_ = {status, std::move(text)};
  pending_.clear();
  state_ = State::kRefused;
  return state_;
}

RequestReader::State RequestReader::take(std::string_view bytes) {
  while (state_ == State::kReading && !bytes.empty()) {
    if (part_ == Part::kBody) {
      const std::size_t n = std::min(bytes.size(), body_length_ - request_.body.size());
      request_.body.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (request_.body.size() == body_length_) state_ = State::kComplete;
      continue;
    }
    const std::size_t newline = bytes.find('\n');
    const std::size_t limit =
        part_ == Part::kRequestLine ? kMaxRequestLine : kMaxHeaderBytes - header_bytes_;
    const std::size_t taken = newline == std::string_view::npos ? bytes.size() : newline;
    if (pending_.size() + taken > limit) {
      return part_ == Part::kRequestLine ? refuse(414,
                                                  "The request line is longer than " +
                                                      std::to_string(kMaxRequestLine) + " bytes")
                                         : refuse(431,
                                                  "The request's headers are longer than " +
                                                      std::to_string(kMaxHeaderBytes) + " bytes");
    }
    pending_.append(bytes.substr(0, taken));
    if (newline == std::string_view::npos) return state_;
    bytes.remove_prefix(newline + 1);
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (part_ == Part::kRequestLine) {
      request_line(line);
    } else {
      header_bytes_ += line.size() + 2;
      header(line);
    }
  }
  return state_;
}

void RequestReader::request_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos ||
      !line.substr(second + 1).starts_with("HTTP/1.")) {
    refuse(400, "A request line is METHOD /path?query HTTP/1.1");
    return;
  }
  request_.method = std::string(line.substr(0, first));
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::size_t question = target.find('?');
  request_.path = std::string(target.substr(0, question));
  if (request_.path.empty() || request_.path.front() != '/' ||
      (question != std::string_view::npos && !parse_query(target.substr(question + 1), request_))) {
    refuse(400, "A request line is METHOD /path?query HTTP/1.1");
    return;
  }
  // The token comes first: a request without it is refused before its headers are read.
  if (!same_token(request_.param("token"), token_)) {
    refuse(403, "Forbidden: a request must carry the token of the page's URL");
    return;
  }
  part_ = Part::kHeaders;
}

void RequestReader::header(std::string_view line) {
  if (line.empty()) {
    part_ = Part::kBody;
    if (body_length_ == 0) state_ = State::kComplete;
    return;
  }
  if (++headers_ > kMaxHeaders) {
    refuse(431, "A request has at most " + std::to_string(kMaxHeaders) + " headers");
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
      line.front() == '\t') {
    refuse(400, "A header line is Name: value");
    return;
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = without_blanks(line.substr(colon + 1));
  if (same_name(name, "Transfer-Encoding")) {
    refuse(501, "A request body must come with its Content-Length");
    return;
  }
  if (!same_name(name, "Content-Length")) return;
  std::size_t length = 0;
  const bool digits =
      !value.empty() && value.size() <= 9 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) length = std::stoul(std::string(value));
  if (!digits || (has_length_ && length != body_length_)) {
    refuse(400, "A request's Content-Length is one number");
    return;
  }
  if (length > kMaxBody) {
    refuse(413, "A request body is at most " + std::to_string(kMaxBody) + " bytes");
    return;
  }
  has_length_ = true;
  body_length_ = length;
}

std::string head(int status, std::string_view content_type) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  h += "Content-Type: " + std::string(content_type) + "\r\n";
  h += "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src "
       "'unsafe-inline'; img-src blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
       "frame-ancestors 'none'\r\n"
       "Referrer-Policy: no-referrer\r\n"
       "Cache-Control: no-store\r\n"
       "X-Content-Type-Options: nosniff\r\n"
       "Connection: close\r\n";
  return h;
}

std::string response(int status, std::string_view content_type, std::string_view body) {
  std::string r = head(status, content_type);
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

std::string response(const Refusal& refusal) {
  return response(refusal.status, "text/plain; charset=utf-8", refusal.text + "\n");
}

// ---------------------------------------------------------------------------------------------
// The server.

namespace {

struct Connection {
  enum class Phase { kReading, kWriting, kStreaming, kLingering };

  Connection(int socket, const std::string& token, Clock::time_point now)
      : fd(socket), reader(token), deadline(now + kRequestTime), last_progress(now) {}

  int fd;
  RequestReader reader;
  Phase phase = Phase::kReading;
  std::string out;
  std::size_t sent = 0;
  // reading: the whole request; writing: the whole answer; lingering: the close
  Clock::time_point deadline;
  Clock::time_point last_progress;  // a stream's last write
  bool last = false;                // a stream has been given its last events
  std::function<std::string(bool&)> news;
  std::function<void()> closed;

  bool pending() const { return sent < out.size(); }
};

void close_quietly(int fd) {
  while (::close(fd) != 0 && errno == EINTR) {
  }
}

// Sends what the socket takes now; false when the connection is broken.
bool send_some(Connection& c) {
  while (c.pending()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  c.out.clear();
  c.sent = 0;
  return true;
}

// Runs `body` on a new thread that takes no signals: Ctrl-C must reach the tool's own handler.
std::thread thread_without_signals(std::function<void()> body) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace

struct Server::Loop {
  int listener = -1;
  int waker = -1;
  std::string token;
  Site site;
  std::atomic<bool> stopping{false};
  std::list<Connection> connections;  // oldest first
  std::size_t streams = 0;
  std::thread thread;

  ~Loop() {
    for (Connection& c : connections) drop(c);
    connections.clear();
    if (listener >= 0) close_quietly(listener);
    if (waker >= 0) close_quietly(waker);
  }

  void drop(Connection& c) {
    if (c.fd < 0) return;
    close_quietly(c.fd);
    c.fd = -1;
    if (c.phase == Connection::Phase::kStreaming) {
      --streams;
      if (c.closed) c.closed();
    }
  }

  // A short answer sent at once as far as the socket takes it, before the connection closes.
  static void tell_and_close(int fd, const Refusal& refusal) {
    const std::string text = response(refusal);
    [[maybe_unused]] const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    close_quietly(fd);
  }

  void accept_all(Clock::time_point now) {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // none left (or out of descriptors: the next round tries again)
      }
      if (connections.size() >= kMaxConnections && !make_room()) {
        tell_and_close(fd, {503, "The page's server has too many connections open"});
        continue;
      }
      connections.emplace_back(fd, token, now);
    }
  }

  // Closes the oldest connection still sending its request; false when there is none.
  bool make_room() {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->phase == Connection::Phase::kReading) {
        tell_and_close(it->fd, {408, "The request did not come in time"});
        connections.erase(it);
        return true;
      }
    }
    return false;
  }

  void answer(Connection& c, Clock::time_point now) {
    c.phase = Connection::Phase::kWriting;
    c.deadline = now + kWriteTime;
    if (c.reader.state() == RequestReader::State::kRefused) {
      c.out = response(c.reader.refusal());
      return;
    }
    Answer a = site(c.reader.request());
    if (!a.news) {
      c.out = std::move(a.response);
      return;
    }
    if (streams >= kMaxStreams) {
      c.out = response({503,
                        "The run already has " + std::to_string(kMaxStreams) +
                            " pages open; close one and reload"});
      if (a.closed) a.closed();
      return;
    }
    ++streams;
    c.phase = Connection::Phase::kStreaming;
    c.out = std::move(a.response);
    c.news = std::move(a.news);
    c.closed = std::move(a.closed);
    c.last_progress = now;
    pull(c, now);
  }

  // A stream that has sent all it was given takes the site's news.
  void pull(Connection& c, Clock::time_point now) {
    if (c.last || c.pending()) return;
    std::string events = c.news(c.last);
    if (events.empty() && now - c.last_progress >= kHeartbeat) events = ": the run goes on\n\n";
    c.out += events;
    if (c.last) c.deadline = now + kLastEvents;
  }

  // Reads what the client sent; false when the connection is to close.
  bool read_some(Connection& c, Clock::time_point now) {
    char buffer[kReadChunk];
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0) return false;  // the client closed
      if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
      // What a client sends once its request is whole is dropped.
      if (c.phase != Connection::Phase::kReading) continue;
      if (c.reader.take({buffer, static_cast<std::size_t>(n)}) != RequestReader::State::kReading) {
        answer(c, now);
      }
    }
    return true;
  }

  // One connection's turn after poll; false when it is to close.
  bool serve(Connection& c, short events, Clock::time_point now) {
    if (events & (POLLIN | POLLHUP | POLLERR)) {
      if (!read_some(c, now)) return false;
    }
    if (c.phase == Connection::Phase::kReading) {
      if (now < c.deadline) return true;
      c.out = response({408, "The request did not come in time"});
      c.phase = Connection::Phase::kWriting;
      c.deadline = now + kWriteTime;
    }
    if (c.phase == Connection::Phase::kLingering) return now < c.deadline;
    // A stream takes news whenever it has sent what it had (its head, at first).
    for (int round = 0; round < 2; ++round) {
      if (c.phase == Connection::Phase::kStreaming) pull(c, now);
      const std::size_t before = c.sent;
      if (!send_some(c)) return false;
      if (c.sent != before || !c.pending()) c.last_progress = now;
      if (c.pending()) break;
    }
    if (c.phase == Connection::Phase::kWriting || c.last) {
      if (c.pending()) return now < c.deadline;
      linger(c, now);
      return true;
    }
    return !c.pending() || now - c.last_progress < kStreamStall;
  }

  // The answer is out: the client is told the end, and what it still sends is dropped for a
  // while before the close.
  void linger(Connection& c, Clock::time_point now) {
    ::shutdown(c.fd, SHUT_WR);
    if (c.phase == Connection::Phase::kStreaming) {
      --streams;
      if (c.closed) c.closed();
    }
    c.phase = Connection::Phase::kLingering;
    c.deadline = now + kLinger;
  }

  int poll_timeout(Clock::time_point now) const {
    Clock::time_point next = now + kHeartbeat;
    for (const Connection& c : connections) {
      if (c.phase != Connection::Phase::kStreaming || c.last) next = std::min(next, c.deadline);
      if (c.phase == Connection::Phase::kStreaming)
        next = std::min(next, c.last_progress + std::min(kHeartbeat, kStreamStall));
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60000));
  }

  void run() {
    std::vector<pollfd> fds;
    while (!stopping) {
      fds.clear();
      fds.push_back({listener, POLLIN, 0});
      fds.push_back({waker, POLLIN, 0});
      for (const Connection& c : connections) {
        const short want = c.pending() ? POLLIN | POLLOUT : POLLIN;
        fds.push_back({c.fd, want, 0});
      }
      const int ready = ::poll(fds.data(), fds.size(), poll_timeout(Clock::now()));
      if (ready < 0 && errno != EINTR) return;
      const Clock::time_point now = Clock::now();
      if (fds[1].revents & POLLIN) {
        eventfd_t count = 0;
        eventfd_read(waker, &count);
      }
      // Every connection has its turn: news for the streams, and the deadlines.
      std::size_t k = 2;
      for (auto it = connections.begin(); it != connections.end(); ++k) {
        if (!serve(*it, ready > 0 ? fds[k].revents : short{0}, now)) {
          drop(*it);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      if (fds[0].revents & POLLIN) accept_all(now);
    }
  }
};

Server::Server(int port, std::string token, Site site) : loop_(std::make_unique<Loop>()) {
  loop_->token = std::move(token);
  loop_->site = std::move(site);
  const auto fail = [&](const std::string& what) {
    host::raise("--show: " + what + " on " + kLoopback + ":" + std::to_string(port) +
                " (the port is in use or not allowed)");
  };
  loop_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (loop_->listener < 0) fail("cannot listen");
  // Only the address is reused (a restart after TIME_WAIT); SO_REUSEPORT would let another
  // process listen on the same port and take the page's requests.
  const int yes = 1;
  setsockopt(loop_->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, kLoopback, &address.sin_addr);
  if (port < 0 || port > 65535 ||
      ::bind(loop_->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(loop_->listener, kListenBacklog) != 0) {
    fail("cannot listen");
  }
  socklen_t length = sizeof address;
  getsockname(loop_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  loop_->waker = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop_->waker < 0) host::raise("--show: cannot start the page's server");
  Loop& loop = *loop_;
  loop_->thread = thread_without_signals([&loop] { loop.run(); });
}

Server::~Server() {
  loop_->stopping = true;
  wake();
  loop_->thread.join();
}

void Server::wake() { eventfd_write(loop_->waker, 1); }

}  // namespace cli::http
