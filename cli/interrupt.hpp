// Ctrl-C during a run.
//
// The first Ctrl-C asks the run to stop gracefully: the tool's observer of the session answers
// "stop" to the run's next iteration record after the Ctrl-C was taken (at an evaluation, a
// printed line or a record), and the run ends there with the stop's exit flag and that
// iteration's point, whichever method runs. A second Ctrl-C ends the run at once: a
// run whose residual is tracked (see `tracked_residual`) ends at its next evaluation, which
// raises the host error (the one way a run ends in the middle of an iteration), and the tool
// reports the best iterate the run reached, with status 130. A Ctrl-C when no run is going (a
// script between its solves), a third one, or a tracked run that reaches no evaluation within a
// grace time ends the process with status 130. A Ctrl-C that would end the process at once
// while the tool computes the summary of a run that has ended (see SummaryScope) ends that work
// instead: the tool writes the summary of what it has and says it was interrupted.
//
// The signal handler only counts the signals in an atomic flag; everything that touches the
// session happens in `poll_interrupt` on the solver's own thread, and a watcher thread ends
// the process when the request has found no taker.
#pragma once

#include <functional>
#include <memory>
#include <streambuf>

#include "frame/observer.hpp"
#include "host/array.hpp"
#include "host/session.hpp"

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

// True once a Ctrl-C has ended a tracked run at an evaluation (the error of that run is the
// interruption, not a failure of the run).
bool run_ended_at_once();

// The observer that takes a Ctrl-C to the runs of the current session, for the lifetime of the
// object. A single run stops at its next iteration; the fits of a batch that search along a
// line (the medium-scale method) stop at theirs, the others run to their end.
class InterruptObserver final : public frame::Observer {
 public:
  explicit InterruptObserver(InterruptMode mode) : mode_(mode), scope_(*this) {}
  bool on_iteration(const frame::IterationRecord& record) override;

 private:
  InterruptMode mode_;
  frame::ObserverScope scope_;
};

// FUN (a function object, or a cell whose first element is the residual function) with its
// evaluations counted in `evaluations`, and ending the run at once (raising the host error)
// when it is called while a TrackingScope is open and a second Ctrl-C has come.
host::Array tracked_residual(const host::Array& fun, std::shared_ptr<double> evaluations);

// The run of a tracked residual, for the lifetime of the object.
class TrackingScope {
 public:
  TrackingScope();
  ~TrackingScope();
  TrackingScope(const TrackingScope&) = delete;
  TrackingScope& operator=(const TrackingScope&) = delete;
};

// From the end of a tracked run to the end of its summary (the checks at the final point, the
// statistics, the text), for the lifetime of the object, which is made before the run. A Ctrl-C
// that would end the process at once then ends that work instead: a user function called for a
// check raises the host error at its next call (the check is then dropped), and the summary is
// written with what the tool has. A work that reaches no end within the grace time still ends
// the process.
class SummaryScope {
 public:
  SummaryScope();
  ~SummaryScope();
  SummaryScope(const SummaryScope&) = delete;
  SummaryScope& operator=(const SummaryScope&) = delete;
};

// True once a Ctrl-C has come that a SummaryScope took (the summary then says so, and the tool
// ends with status 130).
bool summary_interrupted();

// Runs `work`, a part of a summary: the host error by which a Ctrl-C cuts it (see SummaryScope)
// ends it; any other error leaves as it came. False when the work was cut.
template <typename Work>
bool summary_part(Work&& work) {
  try {
    work();
    return true;
  } catch (const host::Error&) {
    if (!summary_interrupted()) throw;
    return false;
  }
}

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
