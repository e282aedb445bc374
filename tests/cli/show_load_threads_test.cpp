// The live page's server under hostile and careless clients: malformed, partial and oversized
// requests get a clear refusal at once; hundreds of idle or trickling connections, event
// streams that never read and wrong tokens keep neither the page nor its STOP from answering
// while the run goes on; and the end of the run closes every connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/session.hpp"
#include "show.hpp"
#include "show_http.hpp"

namespace {

using host::Array;
using host::graphics::Handle;

// How long a test waits for an answer the server owes (far above what it takes).
constexpr int kPatienceMs = 10000;

// A client socket of its own, closed with it.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What the server sends until it closes the connection (or `until` appears in it).
  std::string read_all(std::string_view until = {}) {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) return text + "<no answer in time>";
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      if (!until.empty() && text.find(until) != std::string::npos) return text;
    }
  }
  // True when the server has closed the connection (after any bytes it sent first).
  bool closed_by_server() {
    const std::string rest = read_all();
    return rest.find("<no answer in time>") == std::string::npos;
  }

 private:
  int fd_;
  bool connected_ = false;
};

int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(answer.substr(9, 3));
}

class ShowUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    const Array figure_pairs[] = {Array("Name"), Array("Progress Information")};
    const Handle figure = g_.new_figure(figure_pairs);
    const Array flag_pairs[] = {
        Array("Style"), Array("frame"), Array("Userdata"), Array("GRIX frame")};
    flag_ = g_.new_uicontrol(figure, flag_pairs);
    const Array button_pairs[] = {Array("Style"),
                                  Array("pushbutton"),
                                  Array("String"),
                                  Array("STOP Execution"),
                                  Array("Callback"),
                                  Array("set(findobj(gcf,'Userdata','GRIX frame'),'Value',1);")};
    button_ = g_.new_uicontrol(figure, button_pairs);
    show_->watch(session_);
    g_.flush();
  }
  void TearDown() override {
    session_.graphics().set_flush_observer(nullptr);
    show_.reset();
  }

  std::string token() const { return show_->url().substr(show_->url().find("token=") + 6); }
  std::string ask(std::string_view request) {
    Socket s(show_->port());
    EXPECT_TRUE(s.connected());
    s.send(request);
    return s.read_all();
  }
  std::string page_request() { return "GET /?token=" + token() + " HTTP/1.1\r\nHost: x\r\n\r\n"; }
  std::string stop_request() {
    char id[32];
    std::snprintf(id, sizeof id, "%.17g", button_);
    return "POST /press?token=" + token() + "&button=" + id + " HTTP/1.1\r\n\r\n";
  }

  std::unique_ptr<cli::Show> show_ = std::make_unique<cli::Show>(0, false);
  host::Session session_;
  host::SessionScope scope_{session_};
  host::graphics::Root& g_ = session_.graphics();
  Handle flag_ = 0;
  Handle button_ = 0;
};

TEST_F(ShowUnderLoad, BadRequestsAreRefusedClearlyAndAtOnce) {
  const std::string t = token();
  struct Case {
    std::string request;  // sent as is, the connection left open
    int status;
  };
  const std::string many_headers = [] {
    std::string h;
    for (std::size_t k = 0; k <= cli::http::kMaxHeaders; ++k) h += "X-Header: 1\r\n";
    return h;
  }();
  const Case cases[] = {
      // No token, or a wrong one: refused on the request line alone, headers never read.
      {"GET /events HTTP/1.1\r\n", 403},
      {"GET /?token=" + std::string(t.size(), '0') + " HTTP/1.1\r\n", 403},
      {"POST /press?token=" + t.substr(1) + "&button=1 HTTP/1.1\r\n", 403},
      {"GET /../etc/passwd HTTP/1.1\r\n\r\n", 403},
      {"GARBAGE\r\n", 400},
      {"GET /?token=" + t + "&b=%zz HTTP/1.1\r\n\r\n", 400},
      {"GET index.html?token=" + t + " HTTP/1.1\r\n\r\n", 400},
      {"GET /?token=" + t + "&q=" + std::string(cli::http::kMaxRequestLine, 'q'), 414},
      {"GET /?token=" + t + " HTTP/1.1\r\nX: " + std::string(cli::http::kMaxHeaderBytes, 'x'), 431},
      {"GET /?token=" + t + " HTTP/1.1\r\n" + many_headers, 431},
      {"GET /?token=" + t + " HTTP/1.1\r\nno colon here\r\n", 400},
      {"POST /press?token=" + t + " HTTP/1.1\r\nContent-Length: 999999\r\n", 413},
      {"POST /press?token=" + t + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 501},
      {"GET /index.html?token=" + t + " HTTP/1.1\r\n\r\n", 404},
      {"GET /press?token=" + t + " HTTP/1.1\r\n\r\n", 405},
      {"DELETE /?token=" + t + " HTTP/1.1\r\n\r\n", 405},
      {"POST /press?token=" + t + "&button=7 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 404},
  };
  for (const Case& c : cases) {
    const std::string answer = ask(c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.request.substr(0, 120) << "\n" << answer;
  }
  g_.flush();
  EXPECT_EQ(g_.get(flag_, "Value").scalar(), 0) << "no refused request pressed anything";
}

TEST_F(ShowUnderLoad, APartialRequestIsClosedAfterItsTime) {
  Socket s(show_->port());
  s.send("GET /?token=" + token() + " HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(status_of(s.read_all()), 408);
}

TEST_F(ShowUnderLoad, PageAndStopAnswerUnderManyIdleTricklingAndUnreadClients) {
  const int port = show_->port();
  // The run goes on: lines and pictures keep coming while the clients below pile up.
  std::atomic<bool> running{true};
  std::thread run([&] {
    const host::SessionScope scope(session_);
    std::ostringstream terminal;
    std::ostream output(show_->tee(terminal.rdbuf()));
    for (int k = 0; running; ++k) {
      output << "iteration " << k << "\n" << std::flush;
      g_.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_.flush();  // the last pass takes a press that came during the one before
  });

  constexpr int kIdle = 200;
  std::vector<std::unique_ptr<Socket>> idle;
  for (int k = 0; k < kIdle; ++k) {
    idle.push_back(std::make_unique<Socket>(port));
    // Half say nothing, half trickle the start of a request.
    if (k % 2) idle.back()->send("GET /?token=" + token() + " HTTP/1.1\r\nX-Slow: ");
  }
  // Event streams with the token that never read what they are sent, more than are allowed.
  constexpr std::size_t kUnread = cli::http::kMaxStreams + 8;
  std::vector<std::unique_ptr<Socket>> unread;
  for (std::size_t k = 0; k < kUnread; ++k) {
    unread.push_back(std::make_unique<Socket>(port));
    unread.back()->send("GET /events?token=" + token() + " HTTP/1.1\r\n\r\n");
  }
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(status_of(ask("GET /?token=" + std::string(32, 'f') + " HTTP/1.1\r\n\r\n")), 403);
  }

  const std::string page = ask(page_request());
  EXPECT_EQ(status_of(page), 200) << page.substr(0, 200);
  EXPECT_NE(page.find("<html"), std::string::npos);
  // A page's own event stream still opens once the unread ones beyond the cap are refused.
  std::size_t refused = 0;
  for (auto& s : unread) {
    const std::string head = s->read_all("\r\n");
    if (status_of(head) == 503) ++refused;
  }
  EXPECT_EQ(refused, kUnread - cli::http::kMaxStreams);
  EXPECT_EQ(status_of(ask(stop_request())), 202) << "STOP reaches the run";

  running = false;
  run.join();
  EXPECT_EQ(g_.get(flag_, "Value").scalar(), 1) << "the press was pressed at a flush";
  show_->finish(session_, "The run has ended.");
  show_.reset();
  for (auto& s : idle) EXPECT_TRUE(s->closed_by_server());
  for (auto& s : unread) EXPECT_TRUE(s->closed_by_server());
}

TEST_F(ShowUnderLoad, AStreamThatReadsGetsTheEndAndHeadersWithoutEndStopAtTheLimit) {
  Socket endless(show_->port());
  endless.send("GET /?token=" + token() + " HTTP/1.1\r\n");
  // Far more header bytes than allowed: the server answers and stops reading at its limit.
  const std::string line = "X-Endless: " + std::string(100, 'e') + "\r\n";
  for (std::size_t sent = 0; sent < 4 * cli::http::kMaxHeaderBytes; sent += line.size()) {
    if (!endless.send(line)) break;
  }
  EXPECT_EQ(status_of(endless.read_all()), 431);

  Socket page(show_->port());
  page.send("GET /events?token=" + token() + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_of(page.read_all("event: figures")), 200);
  show_->finish(session_, "The run has ended.");
  const std::string rest = page.read_all();
  EXPECT_NE(rest.find("event: end"), std::string::npos) << rest.substr(0, 300);
  EXPECT_EQ(rest.find("<no answer in time>"), std::string::npos);
}

}  // namespace
