// The live page of a run (resmin --show): a small HTTP server on the loopback interface that
// serves one page showing every open figure as SVG, the lines the solver prints and, for a
// batch, how many fits are done, all pushed to the page with Server-Sent Events after each
// flush of drawing. The page's push buttons press the figures' buttons exactly as a host
// application's press does, so STOP ends the run after its current pass.
//
// Security: the server listens on 127.0.0.1 only. Every request must carry the run's token (128
// bits from the system's random source) that is in the URL printed on stderr; any request
// without it gets 403 and does nothing. Only three routes exist: the page, its event stream and
// its button route; no file is served from disk. The only thing a page can do to a run is
// press a push button of one of its open figures.
//
// Threads: the server's threads never touch the solver's session. The solver's thread hands
// over snapshots (SVG texts, button places, printed lines) under a mutex, and takes the pages'
// presses from a queue at its flushes of drawing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "host/graphics.hpp"

namespace host {
class Session;
}

namespace cli {

class Show final : public host::graphics::FlushObserver {
 public:
  // Starts serving on 127.0.0.1:`port` (0: a port the system chooses) and prints the page's URL
  // on stderr. Raises when the port cannot be had. `keep` says the server stays after the run
  // (the page tells so).
  Show(int port, bool keep);
  // Stops the server, after the pages still open have been told that the run ended (waiting a
  // little for them).
  ~Show() override;
  Show(const Show&) = delete;
  Show& operator=(const Show&) = delete;

  const std::string& url() const;
  int port() const;

  // A stream buffer that forwards to `target` and hands each complete line to the pages too;
  // it lives as long as the Show. One writer at a time per buffer.
  std::streambuf* tee(std::streambuf* target);

  // Watches the flushes of drawing of `session`'s graphics: queued page presses are pressed
  // there and the figures are pictured after them. The session must end before the Show.
  void watch(host::Session& session);

  // A batch's progress: fits done (failures among them) out of `total`.
  void batch_progress(std::size_t done, std::size_t failed, std::size_t total);

  // The run is over: the last pictures of the watched session's figures, and the text the page
  // shows. Presses are refused from now on.
  void finish(host::Session& session, const std::string& message);
  // The run is over without a session to picture (it raised an error).
  void finish(const std::string& message);

  // Keeps serving until SIGINT (Ctrl-C).
  void wait_for_interrupt();

  void before_presses(host::graphics::Root& root) override;
  void after_presses(const host::graphics::Root& root) override;

  // The parts, defined in show.cpp: what the threads share, the server, the output tee.
  struct Board;
  struct Server;
  class LineTee;

 private:
  using Clock = std::chrono::steady_clock;

  // Pictures every open figure of `root` and hands the pictures to the pages.
  void picture(const host::graphics::Root& root);

  std::unique_ptr<Board> board_;
  std::unique_ptr<Server> server_;
  std::vector<std::unique_ptr<LineTee>> tees_;
  // The solver's thread's own: when the figures were last pictured, and how long that took.
  Clock::time_point last_picture_;
  Clock::duration picture_cost_{};
};

}  // namespace cli
