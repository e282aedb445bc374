// Stop requests from another thread at any moment of a solve: every run ends soundly, stopped
// at an iteration (with that point and its residual) or before the start, or finished,
// whichever the request met; run under the sanitizers, no access races and nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "resmin/resmin.hpp"
#include "support/registry.hpp"

namespace {

constexpr int kRuns = 100;
constexpr unsigned kSeed = 30;

TEST(StopFromAnotherThread, EveryRunEndsStoppedOrFinished) {
  const support::TestProblem& problem = support::test_problem("rosenbrock");
  const resmin::Options plain = {{"display", "off"}};
  const int evaluations = int(
      resmin::solve(problem.residual, problem.start, {}, {}, plain).output.funcCount.value_or(0));
  std::mt19937 random(kSeed);
  // The stop comes once the solve has made a random number of evaluations, from none to a few
  // more than a whole solve makes, at whatever moment of the solve the other thread gets to it.
  std::uniform_int_distribution<int> after(0, evaluations + 5);
  int stopped = 0;
  for (int run = 0; run < kRuns; ++run) {
    const char* large_scale = run % 2 ? "on" : "off";
    SCOPED_TRACE(std::to_string(run) + ", LargeScale " + large_scale);
    const resmin::Options options = {{"display", "off"}, {"LargeScale", large_scale}};
    std::atomic<int> made{0};
    std::atomic<bool> done{false};
    const resmin::Residual fun = [&](const resmin::Vector& x) {
      made.fetch_add(1, std::memory_order_relaxed);
      return problem.residual(x);
    };
    std::stop_source stop;
    const int k = after(random);
    std::thread stopper([&stop, &made, &done, k] {
      while (made.load(std::memory_order_relaxed) < k && !done) std::this_thread::yield();
      stop.request_stop();
    });
    const resmin::Result r = resmin::solve(fun, problem.start, {}, {}, options, stop.get_token());
    done = true;
    stopper.join();
    ASSERT_EQ(r.x.size(), problem.start.size());
    EXPECT_TRUE(r.x.allFinite());
    if (r.interrupted) {
      ++stopped;
      EXPECT_EQ(r.exitflag, -1);
      EXPECT_EQ(r.termination, resmin::Termination::kStopRequest);
      // Stopped at an iteration, or before the start: the point's own residual.
      if (r.output.funcCount.value_or(0) > 0) {
        EXPECT_EQ(r.residual, problem.residual(r.x));
        EXPECT_NEAR(
            r.resnorm.value_or(-1), r.residual.squaredNorm(), 1e-14 * r.residual.squaredNorm());
      }
    } else {
      EXPECT_EQ(r.exitflag, 1);
    }
  }
  RecordProperty("stopped", stopped);
}

}  // namespace
