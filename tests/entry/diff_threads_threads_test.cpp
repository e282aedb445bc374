// The finite differences on several threads (option DiffThreads): each group's column is made
// as one thread makes it, so a run gives bit for bit the same point, sum of squares, counts and
// Jacobian on any number of threads; a residual failing on a worker ends the solve with its
// message; a residual that cannot be called from several threads at once runs on one, with a
// warning. Run under ThreadSanitizer by make sanitize-thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/session.hpp"
#include "resmin/resmin.hpp"
#include "support/registry.hpp"

namespace {

using resmin::Matrix;
using resmin::Options;
using resmin::Residual;
using resmin::Result;
using resmin::SparseMatrix;
using resmin::Vector;

// The bounded Broyden problem: large enough for several groups of a tridiagonal pattern (three
// groups) to run at once, small enough for a quick test.
constexpr Eigen::Index kVariables = 400;
constexpr double kLower = -0.5;

SparseMatrix tridiagonal_pattern(Eigen::Index n) {
  std::vector<Eigen::Triplet<double>> entries;
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = std::max<Eigen::Index>(0, i - 1); j <= std::min(n - 1, i + 1); ++j) {
      entries.emplace_back(i, j, 1.0);
    }
  }
  SparseMatrix p(n, n);
  p.setFromTriplets(entries.begin(), entries.end());
  return p;
}

// The Broyden residual written into the solver's storage.
void broyden_into(const Vector& x, Vector& f) {
  f = support::test_problem("broyden_tridiagonal").residual(x);
}

enum class Road { kPlain, kStoppable, kLoss, kLineSearch };

struct Case {
  const char* name;
  bool sparse;  // with the tridiagonal pattern (grouped), or dense (a column per group)
  Road road;    // kLineSearch: the medium-scale method, which differences a column at a time
};

// A run of the case, noting in `off_thread` whether the residual was called on another thread
// than the solving one.
Result solved(const Case& c, double threads, std::atomic<bool>& off_thread) {
  const Eigen::Index n = c.sparse ? kVariables : 12;
  const std::thread::id solving = std::this_thread::get_id();
  Residual fun = Residual::IntoFn([&off_thread, solving](const Vector& x, Vector& f) {
    if (std::this_thread::get_id() != solving) off_thread = true;
    broyden_into(x, f);
  });
  if (c.road == Road::kLoss) fun.set_loss({.kind = resmin::LossKind::kSoftL1, .f_scale = 0.5});
  Options options = {{"display", "off"}, {"DiffThreads", threads}, {"TolFun", 1e-12}};
  if (c.sparse) options.emplace("JacobPattern", tridiagonal_pattern(n));
  if (c.road == Road::kLineSearch) options.emplace("LargeScale", "off");
  const Vector x0 = Vector::Constant(n, -1);
  const Vector lb = c.road == Road::kLineSearch ? Vector() : Vector::Constant(n, kLower);
  if (c.road == Road::kStoppable) {
    return resmin::solve(fun, x0, lb, {}, options, [] { return false; });
  }
  return resmin::solve(fun, x0, lb, {}, std::move(options));
}

void expect_same_run(const Result& one, const Result& many) {
  ASSERT_EQ(one.x.size(), many.x.size());
  EXPECT_TRUE(one.x == many.x);  // bit for bit
  EXPECT_TRUE(one.residual == many.residual);
  EXPECT_EQ(one.resnorm, many.resnorm);
  EXPECT_EQ(one.output.iterations, many.output.iterations);
  EXPECT_EQ(one.output.funcCount, many.output.funcCount);
  EXPECT_EQ(one.output.cgiterations, many.output.cgiterations);
  EXPECT_EQ(one.output.firstorderopt, many.output.firstorderopt);
  EXPECT_EQ(one.exitflag, many.exitflag);
  const auto* a = std::get_if<SparseMatrix>(&one.jacobian);
  const auto* b = std::get_if<SparseMatrix>(&many.jacobian);
  if (a != nullptr && b != nullptr) {
    EXPECT_TRUE(Matrix(*a) == Matrix(*b));
  } else {
    EXPECT_TRUE(std::get<Matrix>(one.jacobian) == std::get<Matrix>(many.jacobian));
  }
}

class DiffThreads : public testing::TestWithParam<Case> {};

TEST_P(DiffThreads, EveryThreadCountGivesTheRunOfOne) {
  const Case& c = GetParam();
  std::atomic<bool> off_thread{false};
  const Result one = solved(c, 1, off_thread);
  ASSERT_GT(one.output.iterations.value_or(0), 2);
  EXPECT_FALSE(off_thread);
  for (const double threads : {2.0, 3.0, 8.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    off_thread = false;
    expect_same_run(one, solved(c, threads, off_thread));
    EXPECT_TRUE(off_thread);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads,
                         DiffThreads,
                         testing::Values(Case{"grouped", true, Road::kPlain},
                                         Case{"dense", false, Road::kPlain},
                                         Case{"grouped_stoppable", true, Road::kStoppable},
                                         Case{"grouped_loss", true, Road::kLoss},
                                         Case{"line_search", false, Road::kLineSearch}),
                         [](const auto& info) { return std::string(info.param.name); });

// The evaluations of the differences do run at once: several threads are inside the residual
// together at some moment of the run.
TEST(DiffThreadsWorkers, EvaluateTheGroupsAtOnce) {
  const std::thread::id solving = std::this_thread::get_id();
  std::atomic<int> inside{0}, most{0};
  const Residual fun = [&](const Vector& x, Vector& f) {
    const int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // A worker waits (a while at most) for another to come in while it is inside.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::this_thread::get_id() != solving && most.load() < 2 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    broyden_into(x, f);
    inside.fetch_sub(1);
  };
  const Vector x0 = Vector::Constant(kVariables, -1);
  resmin::solve(fun,
                x0,
                Vector::Constant(kVariables, kLower),
                {},
                {{"display", "off"},
                 {"DiffThreads", 3},
                 {"MaxIter", 3},
                 {"JacobPattern", tridiagonal_pattern(kVariables)}});
  EXPECT_GE(most.load(), 2);
}

// The workers are a pool kept for the run: the same threads evaluate the groups at every
// Jacobian (each thread's first call is counted through a value of its own thread), and they
// have all ended when the solve returns, whether it finishes or fails.
struct ThreadLife {
  std::atomic<int>* alive = nullptr;
  ~ThreadLife() {
    if (alive != nullptr) alive->fetch_sub(1);
  }
};

TEST(DiffThreadsWorkers, ThePoolLivesForTheRunAndEndsWithIt) {
  constexpr int kThreads = 3, kGroups = 3;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the run fails" : "the run finishes");
    const std::thread::id solving = std::this_thread::get_id();
    std::atomic<int> started{0}, alive{0}, worker_calls{0};
    const Residual fun = [&](const Vector& x, Vector& f) {
      if (std::this_thread::get_id() != solving) {
        thread_local ThreadLife life;
        if (life.alive == nullptr) {
          life.alive = &alive;
          alive.fetch_add(1);
          started.fetch_add(1);
        }
        if (fails && worker_calls.load() >= 4 * kGroups) throw std::runtime_error("no value");
        worker_calls.fetch_add(1);
      }
      broyden_into(x, f);
    };
    const Vector x0 = Vector::Constant(kVariables, -1);
    try {
      const Result r = resmin::solve(fun,
                                     x0,
                                     Vector::Constant(kVariables, kLower),
                                     {},
                                     {{"display", "off"},
                                      {"DiffThreads", kThreads},
                                      {"TolFun", 1e-12},
                                      {"JacobPattern", tridiagonal_pattern(kVariables)}});
      EXPECT_FALSE(fails);
      EXPECT_GT(r.output.iterations.value_or(0), 2);
    } catch (const resmin::Error& e) {
      EXPECT_TRUE(fails);
      EXPECT_STREQ(e.what(), "no value");
    }
    EXPECT_GE(worker_calls.load(), 4 * kGroups);  // more Jacobians than threads
    EXPECT_LE(started.load(), kThreads);
    EXPECT_EQ(alive.load(), 0);
  }
}

// The line-search method marks its evaluations in the global OPT_STEP (1 a new point, 0 the
// differences after their first evaluation, 2 the line search): a residual reading it on a
// worker sees at each point the value it sees there on one thread.
TEST(DiffThreadsWorkers, AResidualReadingOptStepSeesItsSerialValue) {
  using Seen = std::pair<std::vector<double>, double>;  // the point, OPT_STEP there
  const auto seen_in_run = [](double threads) {
    std::mutex mutex;
    std::vector<Seen> seen;
    const Residual fun = [&](const Vector& x, Vector& f) {
      const host::Array step = host::session().global("OPT_STEP");
      const std::scoped_lock lock(mutex);
      seen.emplace_back(std::vector<double>(x.begin(), x.end()),
                        step.is_empty() ? -1 : step.scalar());
      broyden_into(x, f);
    };
    resmin::solve(fun,
                  Vector::Constant(12, -1),
                  {},
                  {},
                  {{"display", "off"}, {"LargeScale", "off"}, {"DiffThreads", threads}});
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  const std::vector<Seen> one = seen_in_run(1);
  std::set<double> values;
  for (const Seen& s : one) values.insert(s.second);
  EXPECT_EQ(values, (std::set<double>{-1, 0, 1, 2}));  // -1: before the method sets it
  for (const double threads : {3.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_TRUE(seen_in_run(threads) == one);
  }
}

TEST(DiffThreadsWorkers, AResidualFailingOnAWorkerEndsTheSolveWithItsMessage) {
  const std::thread::id solving = std::this_thread::get_id();
  const Residual fun = [&](const Vector& x, Vector& f) {
    if (std::this_thread::get_id() != solving) throw std::runtime_error("no value at this point");
    broyden_into(x, f);
  };
  const Vector x0 = Vector::Constant(kVariables, -1);
  const Options large_scale = {
      {"display", "off"}, {"DiffThreads", 4}, {"JacobPattern", tridiagonal_pattern(kVariables)}};
  const Options line_search = {{"display", "off"}, {"DiffThreads", 4}, {"LargeScale", "off"}};
  for (const Options& options : {large_scale, line_search}) {
    SCOPED_TRACE(options.count("LargeScale") ? "line-search method" : "large-scale method");
    try {
      const bool bounded = options.count("LargeScale") == 0;  // the line-search method has none
      resmin::solve(
          fun, x0, bounded ? Vector::Constant(kVariables, kLower) : Vector(), {}, options);
      FAIL() << "the solve did not fail";
    } catch (const resmin::Error& e) {
      EXPECT_STREQ(e.what(), "no value at this point");
    }
  }
}

// A host-language expression runs on the workers as it is: the same run as on one thread.
// One that calls functions by name at run time (feval) cannot be called from several threads
// at once: the run takes one thread and says so.
TEST(DiffThreadsWorkers, ExpressionsRunOnWorkersUnlessTheyCallByName) {
  const support::TestProblem& p = support::test_problem("broyden_tridiagonal");
  const std::string by_name = "feval('full', " + p.expression + ")";
  const struct {
    std::string text;
    std::string warned;
  } cases[] = {
      {p.expression, ""},
      {by_name,
       "Warning: the residual function cannot be called from several threads at once (a "
       "host function or a wrapper of it offers no copy for a worker), so the finite "
       "differences run on one thread\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Residual fun = Residual::expression(c.text);
    const Options plain = {{"display", "off"},
                           {"JacobPattern", tridiagonal_pattern(p.start.size())}};
    Options threaded = plain;
    threaded.emplace("DiffThreads", 4);
    testing::internal::CaptureStderr();
    const Result many = resmin::solve(fun, p.start, {}, {}, threaded);
    const std::string warned = testing::internal::GetCapturedStderr();
    expect_same_run(resmin::solve(fun, p.start, {}, {}, plain), many);
    EXPECT_EQ(warned, c.warned);
  }
}

TEST(DiffThreadsOption, RefusesCountsBelowOneAndFractions) {
  const std::pair<double, const char*> refused[] = {{0, "0"}, {-1, "-1"}, {2.5, "2.5"}};
  for (const auto& [threads, text] : refused) {
    SCOPED_TRACE(text);
    try {
      resmin::check_options({{"DiffThreads", threads}}, 3);
      FAIL() << "accepted";
    } catch (const resmin::Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("option 'DiffThreads=") + text +
                    "': the value must be a whole number >= 1 or Inf");
    }
  }
}

}  // namespace
