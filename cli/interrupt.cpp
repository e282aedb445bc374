// Ctrl-C: a counting signal handler, a poll on the solver's thread, and a watcher thread.
#include "interrupt.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "frame/observer.hpp"
#include "host/call.hpp"
#include "host/session.hpp"

namespace cli {
namespace {

using host::Array;

// The signal handler's count, and what the solver's thread last found at a poll: whether a
// graceful stop could take effect, and whether it has taken the request; and whether the run
// is a batch of fits (set by the guard). A handler can reach nothing else, so these flags are
// the one place of the tool with process-wide state.
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_stop_possible{false};
std::atomic<bool> g_stop_taken{false};
std::atomic<bool> g_batch{false};
// Whether a run's residual is tracked (it then ends at its next evaluation when it must end at
// once, reporting its best iterate), whether that end has been asked for, and whether it came.
std::atomic<bool> g_tracking{false};
std::atomic<bool> g_end_now{false};
std::atomic<bool> g_ended_at_once{false};
// Whether a SummaryScope is open, whether its work has begun (the tracked run has ended), and
// whether a Ctrl-C that would have ended the process came meanwhile.
std::atomic<bool> g_summary_open{false};
std::atomic<bool> g_after_run{false};
std::atomic<bool> g_summary_cut{false};

constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// How long a tracked run may take to reach its next evaluation before the process ends
// without its best iterate (a busy machine can take seconds over one step of a large problem),
// and the count of Ctrl-Cs that ends it at once.
constexpr auto kGraceForBestPoint = std::chrono::seconds(10);
constexpr int kAbortAtOnce = 3;

constexpr std::string_view kEndedAtOnce = "the run was interrupted (Ctrl-C)";
constexpr std::string_view kSummaryCut = "the summary was interrupted (Ctrl-C)";

extern "C" void count_interrupt(int) { g_interrupts.fetch_add(1); }

// What runs before the process ends at once (see AbortScope), and the lock that keeps it alive
// while it runs.
std::mutex g_abort_mutex;
const std::function<void()>* g_on_abort = nullptr;

// The abort's work runs with the lock held, which is never given back: the process ends.
void run_abort_work() {
  g_abort_mutex.lock();
  if (const std::function<void()>* work = std::exchange(g_on_abort, nullptr)) (*work)();
}

[[noreturn]] void end_interrupted() {
  run_abort_work();
  std::fputs("resmin: interrupted\n", stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kInterruptedStatus);
}

// A run must end at once while it is tracked, or while the summary of a run is made.
bool ends_at_next_call() { return g_tracking.load() || g_after_run.load(); }

class InterruptibleFunction final : public host::Callable {
 public:
  explicit InterruptibleFunction(std::shared_ptr<const host::Callable> inner)
      : inner_(std::move(inner)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    // A Ctrl-C is acted on by the solving thread, not by the workers of its differences.
    if (!host::session().is_worker()) {
      poll_interrupt();
      // Once cut, the work of a summary calls no user function to its end.
      if (g_after_run.load() && g_summary_cut.load()) host::raise(std::string(kSummaryCut));
    }
    return inner_->call(args, nout);
  }
  std::string text() const override { return inner_->text(); }
  std::string name() const override { return inner_->name(); }
  bool is_inline() const override { return inner_->is_inline(); }
  bool shareable() const override { return inner_->shareable(); }
  const std::shared_ptr<const host::Callable>& inner() const { return inner_; }

 private:
  std::shared_ptr<const host::Callable> inner_;
};

// Ends a tracked run at this evaluation, through the host error. The Ctrl-Cs so far are
// answered by that, so the report of the best iterate is not cut short by them; a new one
// aborts as usual.
[[noreturn]] void end_tracked_run() {
  g_end_now.store(false);
  g_interrupts.store(0);
  g_ended_at_once.store(true);
  host::raise(std::string(kEndedAtOnce));
}

// The residual function of a run: every evaluation is counted, and an evaluation that comes
// when the run must end at once ends it instead.
class TrackedResidual final : public host::Callable {
 public:
  TrackedResidual(std::shared_ptr<const host::Callable> inner, std::shared_ptr<double> evaluations)
      : inner_(std::move(inner)), evaluations_(std::move(evaluations)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    // The workers of the differences leave a Ctrl-C to the solving thread and count at once
    // (the solving thread waits while they run).
    if (host::session().is_worker()) {
      std::vector<Array> outs = inner_->call(args, nout);
      std::atomic_ref<double>(*evaluations_).fetch_add(1);
      return outs;
    }
    poll_interrupt();
    if (g_tracking.load() && g_end_now.load()) end_tracked_run();
    std::vector<Array> outs = inner_->call(args, nout);
    *evaluations_ += 1;
    return outs;
  }
  std::string text() const override { return inner_->text(); }
  std::string name() const override { return inner_->name(); }
  bool is_inline() const override { return inner_->is_inline(); }
  std::shared_ptr<const host::Callable> for_worker() const override {
    const Array inner = host::worker_copy(Array::function(inner_));
    if (inner.is_absent()) return nullptr;
    return std::make_shared<const TrackedResidual>(inner.callable(), evaluations_);
  }

 private:
  std::shared_ptr<const host::Callable> inner_;
  std::shared_ptr<double> evaluations_;
};

}  // namespace

struct InterruptGuard::Watcher {
  // The guard's end wakes the watcher at once, so a short run does not wait out an interval.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread thread;

  // A run that must end at once ends here, unless its residual is tracked: then the solver's
  // thread ends it at the next evaluation, and this thread only when that takes too long.
  // A tracked run that ends resets the count before it closes its scope, so the count is read
  // again once the scope is found closed.
  void watch() {
    using Clock = std::chrono::steady_clock;
    // No deadline runs while it is the largest time point.
    Clock::time_point deadline = Clock::time_point::max();
    while (!finished_within(kWatchInterval)) {
      if (!must_end(g_interrupts.load())) {
        deadline = Clock::time_point::max();
        continue;
      }
      if (g_interrupts.load() >= kAbortAtOnce) end_interrupted();
      // The fits of a batch are not ended through their residuals: a batch ends at once.
      if (!ends_at_next_call() || g_batch.load()) {
        if (must_end(g_interrupts.load())) end_interrupted();
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (deadline == Clock::time_point::max()) deadline = now + kGraceForBestPoint;
      if (now >= deadline) end_interrupted();
    }
  }

  bool finished_within(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, interval, [this] { return done; });
  }

  // A second Ctrl-C, or a first that no graceful stop can take.
  static bool must_end(int count) {
    return count >= 2 || (count == 1 && !g_batch.load() && !g_stop_possible.load());
  }
};

InterruptGuard::InterruptGuard(InterruptMode mode) : watcher_(std::make_unique<Watcher>()) {
  g_batch.store(mode == InterruptMode::batch);
  std::signal(SIGINT, count_interrupt);
  watcher_->thread = std::thread([w = watcher_.get()] { w->watch(); });
}

InterruptGuard::~InterruptGuard() {
  {
    const std::scoped_lock lock(watcher_->mutex);
    watcher_->done = true;
  }
  watcher_->wake.notify_one();
  watcher_->thread.join();
  std::signal(SIGINT, SIG_DFL);
  g_batch.store(false);
}

namespace {

// The run must end at once: a tracked one at its next evaluation, the work of a summary at its
// next call of a user function (or at its end), any other now.
void end_now() {
  if (!ends_at_next_call()) end_interrupted();
  if (g_after_run.load()) g_summary_cut.store(true);
  g_end_now.store(true);
}

}  // namespace

// A run going in the session (the tool's own, or one a script started) takes the first Ctrl-C
// at its next iteration; with none, the Ctrl-C ends the process. A batch's fits read the count
// in their observers.
void poll_interrupt() {
  if (g_batch.load()) return;
  const int count = g_interrupts.load();
  if (g_stop_taken.load()) {
    if (count >= 2) end_now();
    return;
  }
  g_stop_possible.store(g_tracking.load() || frame::run_watch().running());
  if (count == 0) return;
  if (count >= 2 || !g_stop_possible.load()) return end_now();

  g_stop_taken.store(true);
  std::fputs("resmin: stopping at the end of this iteration (Ctrl-C again to abort)\n", stderr);
}

bool InterruptObserver::on_iteration(const frame::IterationRecord& record) {
  if (mode_ == InterruptMode::batch) {
    return !(interrupt_received() && record.method == frame::Method::kMediumScale);
  }
  // A Ctrl-C taken now, with the record already made, stops the run at its next record.
  const bool go_on = !g_stop_taken.load();
  poll_interrupt();
  return go_on;
}

bool run_ended_at_once() { return g_ended_at_once.load(); }

bool interrupt_received() { return g_interrupts.load() > 0; }

AbortScope::AbortScope(std::function<void()> on_abort) : on_abort_(std::move(on_abort)) {
  const std::scoped_lock lock(g_abort_mutex);
  g_on_abort = &on_abort_;
}

AbortScope::~AbortScope() {
  const std::scoped_lock lock(g_abort_mutex);
  if (g_on_abort == &on_abort_) g_on_abort = nullptr;
}

bool stop_was_requested() { return g_stop_taken.load(); }

TrackingScope::TrackingScope() {
  g_tracking.store(true);
  g_stop_possible.store(true);
}

// A run that ends with an end at once still to take (no evaluation came after the Ctrl-C)
// hands it to the work of its summary.
TrackingScope::~TrackingScope() {
  if (g_summary_open.load()) {
    if (g_end_now.load()) g_summary_cut.store(true);
    g_after_run.store(true);
  }
  g_tracking.store(false);
}

SummaryScope::SummaryScope() { g_summary_open.store(true); }

// The summary has answered the Ctrl-Cs that cut its work; a new one is taken as usual.
SummaryScope::~SummaryScope() {
  if (g_summary_cut.load()) {
    g_end_now.store(false);
    g_interrupts.store(0);
  }
  g_after_run.store(false);
  g_summary_open.store(false);
}

bool summary_interrupted() { return g_summary_cut.load(); }

Array tracked_residual(const Array& fun, std::shared_ptr<double> evaluations) {
  if (fun.is_function()) {
    return Array::function(
        std::make_shared<TrackedResidual>(fun.callable(), std::move(evaluations)));
  }
  if (!fun.is_cell() || fun.is_empty()) return fun;
  Array cell = fun;
  cell.set_cell(1, tracked_residual(fun.cell_at(1), std::move(evaluations)));
  return cell;
}

Array interruptible(const Array& function) {
  if (!function.is_function()) return function;
  return Array::function(std::make_shared<InterruptibleFunction>(function.callable()));
}

Array uninterrupted(const Array& function) {
  if (!function.is_function()) return function;
  const auto* wrapper = dynamic_cast<const InterruptibleFunction*>(function.callable().get());
  return wrapper != nullptr ? Array::function(wrapper->inner()) : function;
}

int PollingBuffer::overflow(int c) {
  poll_interrupt();
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  return target_->sputc(static_cast<char>(c));
}

std::streamsize PollingBuffer::xsputn(const char* s, std::streamsize n) {
  poll_interrupt();
  return target_->sputn(s, n);
}

int PollingBuffer::sync() { return target_->pubsync(); }

}  // namespace cli
