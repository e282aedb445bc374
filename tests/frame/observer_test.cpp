// The observers of a session and its stop channel.
#include "frame/observer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "host/session.hpp"

namespace {

class Counting final : public frame::Observer {
 public:
  explicit Counting(bool go_on) : go_on_(go_on) {}
  bool on_iteration(const frame::IterationRecord& r) override {
    iterations.push_back(r.iteration);
    return go_on_;
  }
  void on_end(const frame::IterationRecord& r) override { ended = r.termination; }
  std::vector<int> iterations;
  frame::Termination ended = frame::Termination::kNone;

 private:
  bool go_on_;
};

// Each test in a session of its own, so that no observer outlives it.
class RunWatchTest : public ::testing::Test {
 protected:
  host::Session session_;
  host::SessionScope scope_{session_};
};

// Every observer hears every record, also after one of them has answered stop; the answer is
// the channel's stop request.
TEST_F(RunWatchTest, EveryObserverHearsTheRecordAndOneStopIsEnough) {
  Counting stopping(false), going_on(true);
  const frame::RunScope run;
  const frame::ObserverScope a(stopping), b(going_on);
  frame::RunWatch& watch = frame::run_watch();
  EXPECT_FALSE(watch.stop_requested());
  EXPECT_FALSE(watch.notify({.iteration = 1}));
  EXPECT_TRUE(watch.stop_requested());
  watch.end({.termination = frame::Termination::kStopRequest});
  EXPECT_EQ(stopping.iterations, std::vector<int>{1});
  EXPECT_EQ(going_on.iterations, std::vector<int>{1});
  EXPECT_EQ(going_on.ended, frame::Termination::kStopRequest);
}

// An observer's scope takes it off the list again.
TEST_F(RunWatchTest, AScopeRegistersForItsLifetime) {
  Counting observer(true);
  {
    const frame::ObserverScope scope(observer);
    EXPECT_TRUE(frame::run_watch().has_observers());
    EXPECT_TRUE(frame::run_watch().notify({.iteration = 1}));
  }
  EXPECT_FALSE(frame::run_watch().has_observers());
  frame::run_watch().notify({.iteration = 2});
  EXPECT_EQ(observer.iterations, std::vector<int>{1});
}

// A run's own poll and a request from outside both reach the channel; a run nested in another
// starts without the outer run's request and leaves it as it found it.
TEST_F(RunWatchTest, PollsAndRequestsAreOneChannelForTheLengthOfARun) {
  frame::RunWatch& watch = frame::run_watch();
  bool flag = false;
  {
    const frame::RunScope outer([&flag] { return flag; });
    EXPECT_TRUE(watch.running());
    EXPECT_FALSE(watch.stop_requested());
    flag = true;
    EXPECT_TRUE(watch.stop_requested());
    flag = false;
    watch.request_stop();
    {
      const frame::RunScope inner;
      EXPECT_FALSE(watch.stop_requested());
    }
    EXPECT_TRUE(watch.stop_requested());
  }
  EXPECT_FALSE(watch.running());
  flag = true;
  EXPECT_FALSE(watch.stop_requested());  // the poll went with its run
}

// Two sessions keep observers of their own.
TEST_F(RunWatchTest, SessionsDoNotShareObservers) {
  Counting observer(true);
  const frame::ObserverScope scope(observer);
  host::Session other;
  {
    const host::SessionScope in_other(other);
    EXPECT_FALSE(frame::run_watch().has_observers());
  }
  EXPECT_TRUE(frame::run_watch().has_observers());
}

TEST(JoinedLines, SkipsAbsentLines) {
  const std::array<const char*, 3> lines = {"first", nullptr, " second"};
  EXPECT_EQ(frame::joined_lines(lines), "first\n second");
  const std::array<const char*, 2> none = {nullptr, nullptr};
  EXPECT_EQ(frame::joined_lines(none), "");
}

}  // namespace
