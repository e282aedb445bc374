// The observers of a session and its stop channel.
#include "frame/observer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "frame/stop_sources.hpp"
#include "host/graphics.hpp"
#include "host/language.hpp"
#include "host/session.hpp"

namespace {

using host::Array;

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
  const frame::RunScope run(frame::Method::kLargeScale);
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

// An observer asked at the stop points, answering stop while `flag` holds, for one method.
class Asked final : public frame::Observer {
 public:
  Asked(const bool& flag, frame::Method method) : flag_(flag), method_(method) {}
  bool on_iteration(const frame::IterationRecord&) override { return true; }
  bool wants_stop(frame::Method running) override {
    asked.push_back(running);
    return running == method_ && flag_;
  }
  std::vector<frame::Method> asked;

 private:
  const bool& flag_;
  frame::Method method_;
};

// An observer's answer at a stop point and a request from outside both reach the channel; the
// observer is asked for the running method; a run nested in another starts without the outer
// run's request and leaves it as it found it; outside a run nothing is asked.
TEST_F(RunWatchTest, AnswersAndRequestsAreOneChannelForTheLengthOfARun) {
  frame::RunWatch& watch = frame::run_watch();
  bool flag = false;
  Asked observer(flag, frame::Method::kMediumScale);
  const frame::ObserverScope scope(observer);
  {
    const frame::RunScope outer(frame::Method::kMediumScale);
    EXPECT_TRUE(watch.running());
    EXPECT_FALSE(watch.stop_requested());
    flag = true;
    EXPECT_TRUE(watch.stop_requested());
    {
      const frame::RunScope inner(frame::Method::kLargeScale);
      EXPECT_FALSE(watch.stop_requested()) << "asked for the large-scale method";
    }
    flag = false;
    watch.request_stop();
    {
      const frame::RunScope inner(frame::Method::kMediumScale);
      EXPECT_FALSE(watch.stop_requested());
    }
    EXPECT_TRUE(watch.stop_requested());
  }
  EXPECT_FALSE(watch.running());
  flag = true;
  const std::size_t asked = observer.asked.size();
  EXPECT_FALSE(watch.stop_requested());  // the request went with its run
  EXPECT_EQ(observer.asked.size(), asked) << "outside a run no observer is asked";
  const std::vector<frame::Method> expected = {frame::Method::kMediumScale,
                                               frame::Method::kMediumScale,
                                               frame::Method::kLargeScale,
                                               frame::Method::kMediumScale};
  EXPECT_EQ(observer.asked, expected);
}

// The plug-in's stop inputs are sources of every session's channel, each asked only for the
// method that reads it: the progress window's stop flag for the large-scale method, OPT_STOP
// for the medium-scale one. A session's channel holds them without any observer registered.
TEST_F(RunWatchTest, ThePluginsStopInputsAnswerForTheirMethodOnly) {
  struct Case {
    const char* name;
    bool flag_set, global_set;
    bool stops_large_scale, stops_medium_scale;
  };
  const Case cases[] = {
      {"neither", false, false, false, false},
      {"stop flag", true, false, true, false},
      {"OPT_STOP", false, true, false, true},
      {"both", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Session session;
    const host::SessionScope in_session(session);
    host::lang::install(session);
    host::graphics::install(session);
    host::graphics::Root& g = session.graphics();
    const Array figure_pairs[] = {Array("Name"), Array("Progress Information")};
    const Array flag_pairs[] = {Array("Style"),
                                Array("frame"),
                                Array("Userdata"),
                                Array("GRIX frame"),
                                Array("Value"),
                                Array(c.flag_set ? 1.0 : 0.0)};
    g.new_uicontrol(g.new_figure(figure_pairs), flag_pairs);
    session.set_global("OPT_STOP", Array(c.global_set ? 1.0 : 0.0));
    EXPECT_EQ(frame::stop_flag_set(), c.flag_set);
    frame::RunWatch& watch = frame::run_watch();
    EXPECT_FALSE(watch.has_observers());
    EXPECT_FALSE(watch.stop_requested()) << "no run";
    {
      const frame::RunScope run(frame::Method::kLargeScale);
      EXPECT_EQ(watch.stop_requested(), c.stops_large_scale);
    }
    {
      const frame::RunScope run(frame::Method::kMediumScale);
      EXPECT_EQ(watch.stop_requested(), c.stops_medium_scale);
    }
  }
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
