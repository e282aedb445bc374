// The live page of a run: the board the solver's thread writes and the server's threads read,
// the server's three routes, and the snapshots of the figures.
#include "show.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "host/render.hpp"
#include "host/session.hpp"
#include "show_http.hpp"
#include "show_page.hpp"

namespace cli {
namespace {

using host::Array;
using host::graphics::Handle;
using host::graphics::Root;
using host::graphics::Type;
using nlohmann::json;

constexpr std::size_t kTokenBytes = 16;  // 128 bits
// How long the end of a run waits for the open pages to be told.
constexpr auto kEndDelivery = std::chrono::seconds(2);
// The printed lines a page opened late still gets.
constexpr std::size_t kKeptLines = 20000;
// Drawing the pictures takes at most about this share of a run's time (the figures of a large
// problem hold many points and take long to draw).
constexpr double kPictureShare = 0.2;

// 128 bits from the system's random source, as 32 hexadecimal digits.
std::string random_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      host::raise("--show: the system's random source failed: " +
                  std::string(std::strerror(errno)));
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (const unsigned char b : bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xf];
  }
  return hex;
}

// JSON text of a value; bytes that are not UTF-8 (user texts may hold any) become U+FFFD.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string joined(const std::vector<std::string>& rows, std::string_view separator) {
  std::string text;
  for (const std::string& row : rows) {
    if (!text.empty()) text += separator;
    text += row;
  }
  return text;
}

std::string text_of(const Root& root, Handle h) {
  return joined(host::render::text_rows(root.get(h, "String")), "\n");
}

// A push button the page may press: its name on the page and its handle.
struct Pressable {
  std::string id;
  Handle handle;
};

// The exact text of a handle, which names a button on the page.
std::string handle_id(Handle h) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.17g", h);
  return text.data();
}

// The controls of a figure in the order they were made (the object tree keeps the newest first).
std::vector<Handle> controls_of(const Root& root, Handle figure) {
  const Array pairs[] = {Array("type"), Array("uicontrol")};
  std::vector<Handle> controls = host::graphics::handles(root.find(Array(figure), pairs));
  std::reverse(controls.begin(), controls.end());
  return controls;
}

// A push button as the page draws it over the picture: its place in pixels from the top left.
json button_json(const Root& root, Handle button, double figure_height) {
  const auto r = root.pixel_rectangle(button);
  return {{"id", handle_id(button)},
          {"text", text_of(root, button)},
          {"enabled", root.get(button, "Enable").is_text("on")},
          {"x", r[0]},
          {"y", figure_height - r[1] - r[3]},
          {"w", r[2]},
          {"h", r[3]}};
}

// One figure for the page: picture, the titles of its plots, the texts of its text controls and
// its push buttons (the enabled ones are added to `pressable`).
json figure_json(const Root& root, Handle figure, std::vector<Pressable>& pressable) {
  const auto rect = root.pixel_rectangle(figure);
  json plots = json::array();
  std::vector<Handle> children = host::graphics::handles(root.data_children(figure));
  std::reverse(children.begin(), children.end());  // in the order they were made
  for (const Handle child : children) {
    if (root.type(child) == Type::kAxes) plots.push_back(text_of(root, root.label(child, "Title")));
  }
  json texts = json::array();
  json buttons = json::array();
  for (const Handle control : controls_of(root, figure)) {
    if (root.get(control, "Visible").is_text("off")) continue;
    const Array style = root.get(control, "Style");
    if (style.is_text("text")) texts.push_back(text_of(root, control));
    if (!style.is_text("pushbutton")) continue;
    json button = button_json(root, control, rect[3]);
    if (button["enabled"]) pressable.push_back({button["id"], control});
    buttons.push_back(std::move(button));
  }
  const Array name = root.get(figure, "Name");
  return {{"id", handle_id(figure)},
          {"name", name.is_char() ? name.text() : ""},
          {"width", std::lround(rect[2])},
          {"height", std::lround(rect[3])},
          {"svg", host::render::svg_text(root, figure)},
          {"plots", std::move(plots)},
          {"texts", std::move(texts)},
          {"buttons", std::move(buttons)}};
}

std::string event(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

http::Answer text_answer(int status, const std::string& text) {
  return {http::response({status, text}), nullptr, nullptr};
}

// What one event stream has sent so far.
struct Cursor {
  std::uint64_t figures = 0;
  std::size_t next_line = 0;
  std::uint64_t batch = 0;
};

}  // namespace

// What the solver's thread hands to the server's threads, and the presses handed back.
struct Show::Board {
  std::mutex mutex;
  std::condition_variable changed;

  std::shared_ptr<const std::string> figures;  // the data of the "figures" event
  std::uint64_t figures_version = 0;
  std::vector<Pressable> pressable;
  std::deque<std::string> lines;
  std::size_t dropped_lines = 0;  // the oldest lines, no longer kept
  std::string batch;              // the data of the "batch" event
  std::uint64_t batch_version = 0;
  std::optional<std::string> end;  // the data of the "end" event once the run is over
  std::vector<Handle> presses;
  int open_streams = 0;
  bool stopping = false;
  bool keep = false;
  http::Server* server = nullptr;  // woken on every change, for its event streams

  // Under the lock: the event streams and whoever waits for them learn of a change.
  void notify() {
    changed.notify_all();
    if (server) server->wake();
  }

  // Under the lock:
  bool has_news(const Cursor& c) const {
    return c.figures != figures_version || c.next_line < dropped_lines + lines.size() ||
           c.batch != batch_version || end.has_value() || stopping;
  }
  // The events a stream at `c` has not sent yet; `c` moves past them.
  std::string news(Cursor& c) {
    std::string out;
    if (c.figures != figures_version && figures) out += event("figures", *figures);
    c.figures = figures_version;
    if (c.next_line < dropped_lines + lines.size()) {
      json fresh = json::array();
      for (std::size_t i = std::max(c.next_line, dropped_lines) - dropped_lines; i < lines.size();
           ++i) {
        fresh.push_back(lines[i]);
      }
      out += event("lines", json_text(fresh));
      c.next_line = dropped_lines + lines.size();
    }
    if (c.batch != batch_version) out += event("batch", batch);
    c.batch = batch_version;
    if (end) out += event("end", *end);
    return out;
  }

  void add_line(std::string line) {
    const std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    if (lines.size() > kKeptLines) {
      lines.pop_front();
      ++dropped_lines;
    }
    notify();
  }
};

// Forwards output and cuts it into lines for the page.
class Show::LineTee final : public std::streambuf {
 public:
  LineTee(std::streambuf* target, Board& board) : target_(target), board_(board) {}

  // Hands on a last line that has no end of line yet.
  void flush_partial() {
    if (!partial_.empty()) board_.add_line(std::exchange(partial_, {}));
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    take({&ch, 1});
    return target_->sputc(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    take({s, static_cast<std::size_t>(n)});
    return target_->sputn(s, n);
  }
  int sync() override { return target_->pubsync(); }

 private:
  void take(std::string_view text) {
    for (const char c : text) {
      if (c == '\n') {
        board_.add_line(std::exchange(partial_, {}));
      } else {
        partial_ += c;
      }
    }
  }

  std::streambuf* target_;
  Board& board_;
  std::string partial_;
};

namespace {
http::Answer answer(Show::Board& board, const http::Request& request);
}  // namespace

struct Show::Server {
  Server(int port, const std::string& page_token, Board& board)
      : token(page_token),
        http(port, page_token, [&board](const http::Request& r) { return answer(board, r); }),
        url("http://127.0.0.1:" + std::to_string(http.port()) + "/?token=" + token) {}

  std::string token;
  http::Server http;
  std::string url;
};

Show::Show(int port, bool keep) : board_(std::make_unique<Board>()) {
  board_->keep = keep;
  server_ = std::make_unique<Server>(port, random_token(), *board_);
  {
    const std::lock_guard lock(board_->mutex);
    board_->server = &server_->http;
  }
  std::cerr << "resmin: the run is shown at " << server_->url << std::endl;
}

Show::~Show() {
  if (!board_->end) finish("The run was cut short.");
  {
    const std::lock_guard lock(board_->mutex);
    board_->stopping = true;
    board_->notify();
    board_->server = nullptr;
  }
  server_.reset();  // every connection closes at once
}

const std::string& Show::url() const { return server_->url; }
int Show::port() const { return server_->http.port(); }

std::streambuf* Show::tee(std::streambuf* target) {
  tees_.push_back(std::make_unique<LineTee>(target, *board_));
  return tees_.back().get();
}

void Show::watch(host::Session& session) { session.graphics().set_flush_observer(this); }

void Show::batch_progress(std::size_t done, std::size_t failed, std::size_t total) {
  const std::lock_guard lock(board_->mutex);
  board_->batch = json_text({{"done", done}, {"failed", failed}, {"total", total}});
  ++board_->batch_version;
  board_->notify();
}

void Show::finish(host::Session& session, const std::string& message) {
  session.graphics().set_flush_observer(nullptr);
  picture(session.graphics());
  finish(message);
}

void Show::finish(const std::string& message) {
  for (const std::unique_ptr<LineTee>& tee : tees_) tee->flush_partial();
  std::unique_lock lock(board_->mutex);
  board_->end = json_text({{"message", message}, {"keep", board_->keep}});
  board_->pressable.clear();
  board_->presses.clear();
  board_->notify();
  if (!board_->keep) {
    board_->changed.wait_for(lock, kEndDelivery, [&] { return board_->open_streams == 0; });
  }
}

void Show::wait_for_interrupt() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  std::cerr << "resmin: the page stays at " << url() << " until Ctrl-C" << std::endl;
  int signal = 0;
  sigwait(&interrupt, &signal);
}

void Show::before_presses(Root& root) {
  std::vector<Handle> presses;
  {
    const std::lock_guard lock(board_->mutex);
    presses.swap(board_->presses);
  }
  // A button deleted since the page showed it is not pressed.
  for (const Handle button : presses) {
    if (root.is_handle(button) && root.type(button) == Type::kUicontrol) root.press(button);
  }
}

void Show::after_presses(const Root& root) {
  // A flush that comes sooner after the last picture than its drawing allows is not pictured;
  // the next flush, or the end of the run, pictures the figures.
  const Clock::time_point now = Clock::now();
  if (now < last_picture_ + picture_cost_ * (1 / kPictureShare - 1)) return;
  picture(root);
  picture_cost_ = Clock::now() - now;
  last_picture_ = Clock::now();
}

void Show::picture(const Root& root) {
  std::vector<Handle> figures = root.figures();
  std::sort(figures.begin(), figures.end());
  std::vector<Pressable> pressable;
  json list = json::array();
  for (const Handle figure : figures) list.push_back(figure_json(root, figure, pressable));
  auto data = std::make_shared<const std::string>(json_text({{"figures", std::move(list)}}));
  const std::lock_guard lock(board_->mutex);
  board_->figures = std::move(data);
  ++board_->figures_version;
  board_->pressable = std::move(pressable);
  board_->notify();
}

namespace {

// An event stream: the events a page has not had yet, each time the board changes.
http::Answer serve_events(Show::Board& board) {
  {
    const std::lock_guard lock(board.mutex);
    ++board.open_streams;
  }
  auto cursor = std::make_shared<Cursor>();
  auto news = [&board, cursor](bool& last) {
    const std::lock_guard lock(board.mutex);
    if (!board.has_news(*cursor)) return std::string();
    last = board.end.has_value() || board.stopping;
    return board.news(*cursor);
  };
  auto closed = [&board] {
    const std::lock_guard lock(board.mutex);
    --board.open_streams;
    board.changed.notify_all();
  };
  return {http::head(200, "text/event-stream") + "\r\n", news, closed};
}

http::Answer serve_press(Show::Board& board, const http::Request& req) {
  const std::string id = req.param("button");
  const std::lock_guard lock(board.mutex);
  if (board.end) return text_answer(409, "The run has ended");
  const auto found = std::find_if(board.pressable.begin(),
                                  board.pressable.end(),
                                  [&](const Pressable& p) { return p.id == id; });
  if (found == board.pressable.end()) return text_answer(404, "No such button");
  board.presses.push_back(found->handle);
  return text_answer(202, "Pressed");
}

// The three routes (the token has been checked already).
http::Answer answer(Show::Board& board, const http::Request& request) {
  const std::string& path = request.path;
  const bool get = request.method == "GET";
  if (path == "/" && get) {
    return {http::response(200, "text/html; charset=utf-8", kShowPage), nullptr, nullptr};
  }
  if (path == "/events" && get) return serve_events(board);
  if (path == "/press" && request.method == "POST") return serve_press(board, request);
  if (path == "/" || path == "/events" || path == "/press") {
    return text_answer(405, "Method Not Allowed");
  }
  return text_answer(404, "Not Found");
}

}  // namespace

}  // namespace cli
