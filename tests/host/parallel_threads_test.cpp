// run_parallel: every index once, a stop leaves a prefix started, a task's exception comes
// back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "host/parallel.hpp"

namespace {

constexpr std::size_t kTasks = 1000;

TEST(RunParallel, RunsEveryIndexOnceWhateverTheThreads) {
  // The counts include zero threads and more threads than there are tasks.
  for (const int threads : {0, 1, 3, 8, 2000}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // The counters start at zero and are atomic because several threads update the vector at once.
    std::vector<std::atomic<int>> runs(kTasks);
    const std::size_t started =
        host::run_parallel(kTasks, threads, [&](std::size_t i) { runs[i].fetch_add(1); });
    EXPECT_EQ(started, kTasks);
    for (std::size_t i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
  }
  // With no tasks the function must return 0 without calling the task.
  EXPECT_EQ(host::run_parallel(0, 4, [](std::size_t) { FAIL() << "no task to run"; }), 0u);
}

TEST(RunParallel, AfterAStopOnlyAPrefixWasStarted) {
  constexpr std::size_t kStopAt = 100;
  std::stop_source stop;
  std::vector<std::atomic<int>> runs(kTasks);
  const std::size_t started = host::run_parallel(
      kTasks,
      4,
      [&](std::size_t i) {
        runs[i].fetch_add(1);
        // Other threads may start further tasks before they see the request, so the exact number
        // started is not fixed.
        if (i == kStopAt) stop.request_stop();
      },
      stop.get_token());
  // Task 100 did run, so at least 101 tasks were started.
  EXPECT_GT(started, kStopAt);
  EXPECT_LT(started, kTasks);
  for (std::size_t i = 0; i < kTasks; ++i) {
    // Tasks already started are finished, and there are no gaps below the returned count.
    EXPECT_EQ(runs[i].load(), i < started ? 1 : 0) << "index " << i;
  }
}

TEST(RunParallel, ATaskExceptionReachesTheCaller) {
  EXPECT_THROW(
      {
        try {
          host::run_parallel(kTasks, 4, [](std::size_t i) {
            if (i == 10) throw std::runtime_error("task 10 failed");
          });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "task 10 failed");
          // Thrown again so that EXPECT_THROW sees the exception after its text was checked.
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
