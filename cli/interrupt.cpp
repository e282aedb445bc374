// Ctrl-C: a counting signal handler, a poll on the solver's thread, and a watcher thread.
#include "interrupt.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "host/graphics.hpp"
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

constexpr auto kWatchInterval = std::chrono::milliseconds(50);

constexpr std::string_view kStopButtonText = "STOP Execution";
constexpr std::string_view kStopGlobal = "OPT_STOP";
constexpr std::string_view kStepGlobal = "OPT_STEP";

extern "C" void count_interrupt(int) { g_interrupts.fetch_add(1); }

[[noreturn]] void end_interrupted() {
  std::fputs("resmin: interrupted\n", stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kInterruptedStatus);
}

// The STOP buttons of open progress windows.
Array stop_buttons(host::Session& session) {
  const Array pairs[] = {
      Array("Style"), Array("pushbutton"), Array("String"), Array(kStopButtonText)};
  return session.graphics().find_all(pairs);
}

class InterruptibleFunction final : public host::Callable {
 public:
  explicit InterruptibleFunction(std::shared_ptr<const host::Callable> inner)
      : inner_(std::move(inner)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    poll_interrupt();
    return inner_->call(args, nout);
  }
  std::string text() const override { return inner_->text(); }
  std::string name() const override { return inner_->name(); }
  bool is_inline() const override { return inner_->is_inline(); }

 private:
  std::shared_ptr<const host::Callable> inner_;
};

}  // namespace

struct InterruptGuard::Watcher {
  std::atomic<bool> done{false};
  std::thread thread;

  void watch() {
    while (!done.load()) {
      std::this_thread::sleep_for(kWatchInterval);
      const int count = g_interrupts.load();
      if (count >= 2 || (count == 1 && !g_batch.load() && !g_stop_possible.load())) {
        end_interrupted();
      }
    }
  }
};

InterruptGuard::InterruptGuard(InterruptMode mode) : watcher_(std::make_unique<Watcher>()) {
  g_batch.store(mode == InterruptMode::batch);
  std::signal(SIGINT, count_interrupt);
  watcher_->thread = std::thread([w = watcher_.get()] { w->watch(); });
}

InterruptGuard::~InterruptGuard() {
  watcher_->done.store(true);
  watcher_->thread.join();
  std::signal(SIGINT, SIG_DFL);
  g_batch.store(false);
}

namespace {

// The medium-scale method keeps OPT_STEP up to date while it runs; a finished run's window
// has no STOP button any more, so only a running one counts.
bool graceful_stop_possible(host::Session& session, const Array& buttons) {
  return !session.global(kStepGlobal).is_empty() || !buttons.is_empty();
}

void request_graceful_stop(host::Session& session, const Array& buttons) {
  for (const host::graphics::Handle button : host::graphics::handles(buttons)) {
    session.graphics().press(button);
  }
  session.set_global(kStopGlobal, Array(1.0));
}

// A fit of a batch takes the request in its own session, once; one that cannot stop runs on.
void poll_in_batch() {
  if (g_interrupts.load() == 0) return;
  host::Session& session = host::session();
  const Array asked = session.global(kStopGlobal);
  if (!asked.is_empty() && asked.scalar() != 0) return;
  const Array buttons = stop_buttons(session);
  if (graceful_stop_possible(session, buttons)) request_graceful_stop(session, buttons);
}

}  // namespace

void poll_interrupt() {
  if (g_batch.load()) return poll_in_batch();
  if (g_stop_taken.load()) return;
  host::Session& session = host::session();
  const Array buttons = stop_buttons(session);
  g_stop_possible.store(graceful_stop_possible(session, buttons));
  if (g_interrupts.load() == 0) return;
  if (!g_stop_possible.load()) end_interrupted();

  g_stop_taken.store(true);
  request_graceful_stop(session, buttons);
  std::fputs("resmin: stopping at the end of this iteration (Ctrl-C again to abort)\n", stderr);
}

bool interrupt_received() { return g_interrupts.load() > 0; }

bool stop_was_requested() { return g_stop_taken.load(); }

Array interruptible(const Array& function) {
  if (!function.is_function()) return function;
  return Array::function(std::make_shared<InterruptibleFunction>(function.callable()));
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
