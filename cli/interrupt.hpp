// Ctrl-C during a run.
//
// The first Ctrl-C asks the run to stop gracefully: at the next evaluation of a user
// function, or the next line the solver prints, the request presses the STOP button of the
// progress window when one is open and sets the workspace global OPT_STOP to 1, which the
// medium-scale method polls. When neither can take effect (no progress window and no
// medium-scale run), or at a second Ctrl-C, the run must end at once: a run whose residual is
// tracked (see `tracked_residual`) ends at its next evaluation, and the tool reports the best
// point evaluated so far with status 130; otherwise, or at a third Ctrl-C, or when the tracked
// run reaches no evaluation within a grace time, the process ends with status 130.
//
// The signal handler only counts the signals in an atomic flag; everything that touches the
// session happens in `poll_interrupt` on the solver's own thread, and a watcher thread ends
// the process when the request has found no taker.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <streambuf>

#include "host/array.hpp"

namespace cli {

inline constexpr int kInterruptedStatus = 130;

// A single run ends the process when a Ctrl-C finds no graceful stop to take; a batch of fits
// never does at the first Ctrl-C: it starts no further fit, each running fit that can stop
// gracefully is asked to in its own session, the others run to their end.
enum class InterruptMode { single_run, batch };

// Installs the SIGINT handler and the watcher for the lifetime of the object.
class InterruptGuard {
 public:
  explicit InterruptGuard(InterruptMode mode = InterruptMode::single_run);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

// While the object lives, `on_abort` runs once on the thread that ends the process just
// before a Ctrl-C ends it at once (a batch writes every row it holds there). It must not wait
// on the thread that made the scope; the destructor waits for a call under way.
class AbortScope {
 public:
  explicit AbortScope(std::function<void()> on_abort);
  ~AbortScope();
  AbortScope(const AbortScope&) = delete;
  AbortScope& operator=(const AbortScope&) = delete;

 private:
  std::function<void()> on_abort_;
};

// Acts on a pending Ctrl-C in the current session (see the file comment). Cheap otherwise.
void poll_interrupt();

// True once a Ctrl-C has been passed on to the run as a stop request.
bool stop_was_requested();

// True once a Ctrl-C has come.
bool interrupt_received();

// The best point a run's residual function was evaluated at: the lowest finite sum of
// squares, its x and residual; and the number of evaluations.
struct BestPoint {
  host::Array x, residual;
  double evaluations = 0;
  double sum_of_squares() const { return sum_of_squares_; }
  bool found() const { return !x.is_absent() && !x.is_empty(); }
  void offer(const host::Array& at, const host::Array& value);

 private:
  double sum_of_squares_ = std::numeric_limits<double>::infinity();
};

// What an evaluation of a tracked residual throws when the run must end at once; the tool
// catches it around the run and reports the best point. It is no error of the run.
struct Interrupted {};

// FUN (a function object, or a cell whose first element is the residual function) with each
// evaluation of the residual offered to `best`, and ending the run (throwing Interrupted)
// when it comes while a TrackingScope is open and the run must end at once.
host::Array tracked_residual(const host::Array& fun, std::shared_ptr<BestPoint> best);

// The run of a tracked residual, for the lifetime of the object.
class TrackingScope {
 public:
  TrackingScope();
  ~TrackingScope();
  TrackingScope(const TrackingScope&) = delete;
  TrackingScope& operator=(const TrackingScope&) = delete;
};

// The function object `function` with a poll before every call; its text, name and
// inline kind are those of `function`. Other values are returned unchanged.
host::Array interruptible(const host::Array& function);
// The function `interruptible` wrapped; any other value unchanged.
host::Array uninterrupted(const host::Array& function);

// Forwards output to `target`, polling before every write: the solver's printed lines are a
// point where a stop request takes effect.
class PollingBuffer final : public std::streambuf {
 public:
  explicit PollingBuffer(std::streambuf* target) : target_(target) {}

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* target_;
};

}  // namespace cli
