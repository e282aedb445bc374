// solve_batch: many fits on worker threads give, bit for bit, what one thread gives; failures
// stay in their own outcomes; a stop request leaves later fits unstarted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "host/session.hpp"
#include "resmin/resmin.hpp"
#include "support/problems.hpp"
#include "support/registry.hpp"

namespace {

using resmin::FitOutcome;
using resmin::Problem;
using resmin::Vector;

// Divisible by 40, the longest period among the choices in mixed_problem, so the batch holds five
// full rounds of the variants.
constexpr int kMixedFits = 200;
constexpr int kThreads = 8;
// Sets both the length of the data and the row count of the Jacobian in decay_residual, so the two
// must stay equal.
constexpr int kPoints = 20;
constexpr unsigned kSeed = 14;
constexpr double kNoise = 0.01;

// y = a exp(-b t) with fixed-seed noise, fitted by F(x) = y - x1 exp(-x2 t).
struct Decay {
  Vector t, y;
};

// The noise distribution is built anew here, so the result depends on the generator's state alone.
// Calls that share a generator must keep their order to give the same data.
Decay decay_data(std::mt19937& random, double a, double b) {
  std::normal_distribution<double> noise(0, kNoise);
  // The grid runs from 0 to 4 with both ends included, which makes the step 4/19.
  Decay d{Vector::LinSpaced(kPoints, 0, 4), Vector(kPoints)};
  for (int i = 0; i < kPoints; ++i) d.y(i) = a * std::exp(-b * d.t(i)) + noise(random);
  return d;
}

// Both callables capture the data by value, because callers pass a local Decay that is gone by the
// time the fit runs. The form with two arguments is paired with the option Jacobian "on" in
// mixed_problem.
resmin::Residual decay_residual(const Decay& d, bool with_jacobian) {
  if (!with_jacobian) {
    return [d](const Vector& x) -> Vector {
      return d.y - x(0) * (-x(1) * d.t).array().exp().matrix();
    };
  }
  return [d](const Vector& x, resmin::Jacobian* jacobian) -> Vector {
    const Vector e = (-x(1) * d.t).array().exp();
    // A null pointer means that just the residual is wanted, so the derivatives are skipped.
    if (jacobian != nullptr) {
      resmin::Matrix j(kPoints, 2);
      // Derivatives of y - x1 e with e = exp(-x2 t): -e by x1 and x1 t e by x2. At x = (1, 1) and
      // t = 0, e is 1 and the row is (-1, 0).
      j.col(0) = -e;
      j.col(1) = x(0) * d.t.cwiseProduct(e);
      *jacobian = j;
    }
    // The declared return type Vector evaluates this while e still exists; a deduced type would be
    // an Eigen expression that refers to a dead local.
    return d.y - x(0) * e;
  };
}

// The same model as decay_residual with indices from 1. It relies on the parameters being passed
// as {y, t}, so that P1 is y and P2 is t.
constexpr const char* kDecayExpression = "P1 - x(1)*exp(-x(2)*P2)";

const auto& rosenbrock = support::test_problem("rosenbrock").residual;

// Thrown both as a library error and as a std::runtime_error; FailuresStayInTheirOwnOutcomes
// expects the same text unchanged from either.
constexpr const char* kResidualError = "the model is undefined for this sample";
constexpr const char* kNotFinite =
    "resmin cannot continue: user function is returning Inf or NaN values.";
// The count is 1 because the crossed bounds in mixed_problem, (0, 3) and (5, 2), conflict in the
// second component alone.
constexpr const char* kCrossed =
    "the bounds are inconsistent: 1 lower bound exceeds the corresponding upper bound";

// Fit k of a mixed batch: decay fits (C++ and expression residuals) with and without bounds
// and Jacobians by both methods, Rosenbrock from several starts, and every tenth fit one that
// fails: its residual throws (the library's error or a standard one), is not finite at the
// start (either method), or its bounds cross.
Problem mixed_problem(int k, std::mt19937& random) {
  // Drawn for each k, even for kinds that do not use it, so changing one kind leaves the data of
  // the later fits as it was. For k = 12, a is 2 + 5 = 7 and b is 0.3 + 0.2 = 0.5.
  const Decay d = decay_data(random, 2 + k % 7, 0.3 + 0.1 * (k % 5));
  const Vector x0{{1, 1}};
  // Tests rely on these numbers: FailuresStayInTheirOwnOutcomes expects failures at remainders 8
  // and 9, and WhatAFitPrintsStaysInItsOutcome reads fits 0, 5 and 6. Moving a kind means changing
  // those too.
  switch (k % 10) {
    case 0:
      return {decay_residual(d, false), x0, {}, {}, {{"display", "off"}}};
    case 1:
      return {decay_residual(d, true), x0, {}, {}, {{"display", "off"}, {"Jacobian", "on"}}};
    case 2:
      // For this kind k % 5 is 2, so the data decay at rate 0.5. The upper bound of 0.4 keeps that
      // rate outside the box.
      return {decay_residual(d, false), x0, Vector{{0, 0}}, Vector{{4, 0.4}}, {{"display", "off"}}};
    case 3:
      return {decay_residual(d, false), x0, {}, {}, {{"display", "off"}, {"LargeScale", "off"}}};
    case 4:
      return {decay_residual(d, true),
              x0,
              {},
              {},
              {{"display", "off"},
               {"LargeScale", "off"},
               {"Jacobian", "on"},
               {"LevenbergMarq", "off"}}};
    case 5:
      // The start moves left with k, from -1.25 at k = 5 to -3.15 at k = 195, so these fits differ
      // although they share one residual.
      return {rosenbrock, Vector{{-1.2 - 0.01 * k, 1}}, {}, {}, {{"display", "iter"}}};
    case 6:
      // The first upper bound, 0.5, shuts out the Rosenbrock minimum at (1, 1), and the iterations
      // are capped at 5. Such a fit still counts as solved. No display option is given, because
      // the printing test needs the default here.
      return {rosenbrock, Vector{{-1.2, 1}}, Vector{{-2, -2}}, Vector{{0.5, 2}}, {{"MaxIter", 5}}};
    case 7:
      return {resmin::Residual::expression(kDecayExpression, {d.y, d.t}),
              x0,
              {},
              {},
              {{"display", "off"}, {"TolFun", 1e-10}, {"TolX", 1e-10}}};
    case 8:
      // Fits 8, 28, 48 and so on throw the library's error; fits 18, 38, 58 and so on throw a
      // standard one, with LargeScale off.
      if (k % 20 == 8) {
        return {
            [](const Vector&) -> Vector { throw resmin::Error(kResidualError); }, x0, {}, {}, {}};
      }
      return {[](const Vector&) -> Vector { throw std::runtime_error(kResidualError); },
              x0,
              {},
              {},
              {{"LargeScale", "off"}}};
    default:
      // Remainder 9 splits in two: k = 9, 29, 49 give NaN, while k = 19, 39, 59 get crossed
      // bounds. Among the NaN fits LargeScale alternates, "on" for k = 9 and "off" for k = 29.
      if (k % 20 == 9) {
        // Not finite at the start, for either method.
        return {[](const Vector& x) -> Vector { return Vector::Constant(3, std::nan("") * x(0)); },
                x0,
                {},
                {},
                {{"display", "off"}, {"LargeScale", k % 40 == 9 ? "on" : "off"}}};
      }
      // The second lower bound, 3, lies above its upper bound, 2. The residual itself is sound, so
      // the bounds are the reason for the failure.
      return {decay_residual(d, false), x0, Vector{{0, 3}}, Vector{{5, 2}}, {{"display", "off"}}};
  }
}

// Members other than the thread count keep their defaults, so no stop token or callback is set
// here.
resmin::BatchOptions on_threads(int threads) {
  resmin::BatchOptions batch;
  batch.threads = threads;
  return batch;
}

// The generator is seeded afresh on each call, so separate calls give the same problems and the
// tests may refer to a fit by its number.
std::vector<Problem> mixed_batch() {
  std::mt19937 random(kSeed);
  std::vector<Problem> problems;
  for (int k = 0; k < kMixedFits; ++k) problems.push_back(mixed_problem(k, random));
  return problems;
}

// Equality of bits, so NaN equals NaN and 0 differs from -0.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The shapes are asserted first because the loop indexes both buffers by the size of a. A failed
// ASSERT leaves just this function; the caller goes on to its next comparison.
void expect_same_bits(const resmin::Matrix& a, const resmin::Matrix& b, const char* what) {
  ASSERT_EQ(a.rows(), b.rows()) << what;
  ASSERT_EQ(a.cols(), b.cols()) << what;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(same_bits(a.data()[i], b.data()[i])) << what << " element " << i;
  }
}

// Two empty values count as equal. If just one is empty, the assertion returns before the other is
// dereferenced.
void expect_same_bits(const std::optional<double>& a,
                      const std::optional<double>& b,
                      const char* what) {
  ASSERT_EQ(a.has_value(), b.has_value()) << what;
  if (a) {
    EXPECT_TRUE(same_bits(*a, *b)) << what << ": " << *a << " against " << *b;
  }
}

// Comparing the variant index first guarantees that b holds the same alternative as a, so the
// std::get calls below cannot throw.
void expect_same_jacobian(const resmin::Jacobian& a, const resmin::Jacobian& b) {
  ASSERT_EQ(a.index(), b.index());
  if (const auto* dense = std::get_if<resmin::Matrix>(&a)) {
    expect_same_bits(*dense, std::get<resmin::Matrix>(b), "jacobian");
  }
  if (const auto* sparse = std::get_if<resmin::SparseMatrix>(&a)) {
    // Both are expanded to dense form, so a stored zero and an entry left out of the pattern
    // compare equal.
    expect_same_bits(resmin::Matrix(*sparse),
                     resmin::Matrix(std::get<resmin::SparseMatrix>(b)),
                     "sparse jacobian");
  }
}

// A differing status ends the comparison at once. For two failed fits the result fields are
// compared as well, so both sides must leave them in the same state.
void expect_same_outcome(const FitOutcome& a, const FitOutcome& b) {
  ASSERT_EQ(a.status, b.status);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.output, b.output);
  const resmin::Result& r = a.result;
  const resmin::Result& s = b.result;
  expect_same_bits(r.x, s.x, "x");
  expect_same_bits(r.resnorm, s.resnorm, "resnorm");
  expect_same_bits(r.residual, s.residual, "residual");
  EXPECT_EQ(r.exitflag, s.exitflag);
  expect_same_bits(r.output.iterations, s.output.iterations, "iterations");
  expect_same_bits(r.output.funcCount, s.output.funcCount, "funcCount");
  expect_same_bits(r.output.stepsize, s.output.stepsize, "stepsize");
  expect_same_bits(r.output.cgiterations, s.output.cgiterations, "cgiterations");
  expect_same_bits(r.output.firstorderopt, s.output.firstorderopt, "firstorderopt");
  EXPECT_EQ(r.output.algorithm, s.output.algorithm);
  expect_same_bits(r.lambda_lower, s.lambda_lower, "lambda lower");
  expect_same_bits(r.lambda_upper, s.lambda_upper, "lambda upper");
  expect_same_jacobian(r.jacobian, s.jacobian);
}

TEST(SolveBatch, EightThreadsGiveTheSerialOutcomesBitForBit) {
  const std::vector<Problem> problems = mixed_batch();
  const std::vector<FitOutcome> serial = resmin::solve_batch(problems, on_threads(1));
  const std::vector<FitOutcome> threaded = resmin::solve_batch(problems, on_threads(kThreads));
  // The sizes are asserted before the loop indexes both vectors by the number of problems.
  ASSERT_EQ(serial.size(), problems.size());
  ASSERT_EQ(threaded.size(), problems.size());
  for (std::size_t k = 0; k < problems.size(); ++k) {
    SCOPED_TRACE("fit " + std::to_string(k));
    expect_same_outcome(threaded[k], serial[k]);
  }
}

TEST(SolveBatch, OneThreadGivesWhatSolveGives) {
  const std::vector<Problem> problems = mixed_batch();
  const std::vector<FitOutcome> batch = resmin::solve_batch(problems, on_threads(1));
  // A session of the test's own keeps the solves' printing.
  const support::CapturedSession quiet;
  for (std::size_t k = 0; k < problems.size(); ++k) {
    // A failing problem would make solve throw rather than return an outcome, so those fits are
    // left out here.
    if (batch[k].status != FitOutcome::Status::solved) continue;
    SCOPED_TRACE("fit " + std::to_string(k));
    const Problem& p = problems[k];
    FitOutcome alone;
    alone.status = FitOutcome::Status::solved;
    alone.result = resmin::solve(p.fun, p.x0, p.lb, p.ub, p.options);
    // Copied so that the output check in expect_same_outcome passes: the printing of these solves
    // goes to the captured session and is not what this test compares.
    alone.output = batch[k].output;
    expect_same_outcome(batch[k], alone);
  }
}

TEST(SolveBatch, FailuresStayInTheirOwnOutcomes) {
  // No options are passed, so this also runs the batch with its default thread count.
  const std::vector<FitOutcome> outcomes = resmin::solve_batch(mixed_batch());
  for (int k = 0; k < kMixedFits; ++k) {
    SCOPED_TRACE("fit " + std::to_string(k));
    const FitOutcome& o = outcomes[k];
    // The order of the branches matters: k = 9 satisfies both k % 20 == 9 and k % 10 == 9, so the
    // NaN case must be tested before the crossed bounds.
    if (k % 10 == 8) {
      EXPECT_EQ(o.status, FitOutcome::Status::failed);
      EXPECT_EQ(o.error, kResidualError);
    } else if (k % 20 == 9) {
      EXPECT_EQ(o.status, FitOutcome::Status::failed);
      EXPECT_EQ(o.error, kNotFinite);
    } else if (k % 10 == 9) {
      EXPECT_EQ(o.status, FitOutcome::Status::failed);
      EXPECT_EQ(o.error, kCrossed);
    } else {
      EXPECT_EQ(o.status, FitOutcome::Status::solved);
      EXPECT_EQ(o.error, "");
      // The kinds with remainders 0 to 7, decay and Rosenbrock alike, have two unknowns.
      EXPECT_EQ(o.result.x.size(), 2);
    }
  }
}

// A fit whose residual throws what is no std::exception fails on its own; every other fit of
// the batch keeps its outcome.
TEST(SolveBatch, AFitThrowingAnIntFailsAloneAndTheOthersKeepTheirOutcomes) {
  constexpr int kFits = 64, kThrowing = 17;
  std::vector<Problem> problems;
  for (int k = 0; k < kFits; ++k) {
    problems.push_back({rosenbrock, Vector{{-1.2, 1}}, {}, {}, {{"display", "off"}}});
  }
  // Replaces the residual of one fit and leaves its start and options, so the thrown int is all
  // that sets it apart from its neighbours.
  problems[kThrowing].fun = [](const Vector&) -> Vector { throw 42; };
  const std::vector<FitOutcome> outcomes = resmin::solve_batch(problems, on_threads(kThreads));
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kFits));
  for (int k = 0; k < kFits; ++k) {
    SCOPED_TRACE(k);
    if (k == kThrowing) {
      EXPECT_EQ(outcomes[k].status, FitOutcome::Status::failed);
      EXPECT_NE(outcomes[k].error.find("threw an exception that is not a std::exception"),
                std::string::npos)
          << outcomes[k].error;
    } else {
      EXPECT_EQ(outcomes[k].status, FitOutcome::Status::solved);
      EXPECT_EQ(outcomes[k].result.exitflag, 1);
    }
  }
}

TEST(SolveBatch, WhatAFitPrintsStaysInItsOutcome) {
  // Captures the standard output of the process while four threads solve, so text that slips past
  // a fit's own outcome shows up here.
  testing::internal::CaptureStdout();
  const std::vector<FitOutcome> outcomes = resmin::solve_batch(mixed_batch(), on_threads(4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // display "iter": the iteration table; default display: the final message only.
  EXPECT_NE(outcomes[5].output.find(" Iteration  Func-count"), std::string::npos);
  EXPECT_EQ(outcomes[6].output.find(" Iteration  Func-count"), std::string::npos);
  EXPECT_NE(outcomes[6].output, "");
  EXPECT_EQ(outcomes[0].output, "");
}

TEST(SolveBatch, AStopRequestLeavesTheLaterFitsUnstarted) {
  const std::vector<Problem> problems = mixed_batch();
  constexpr std::size_t kStopAfter = 7;
  for (const int threads : {1, kThreads}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Made anew in each pass, because a stop request on a std::stop_source cannot be taken back.
    std::stop_source stop;
    std::atomic<std::size_t> reported{0};
    const std::vector<FitOutcome> outcomes =
        resmin::solve_batch(problems,
                            {.threads = threads,
                             .stop = stop.get_token(),
                             .on_done = [&](std::size_t, const FitOutcome&) {
                               // The increment is atomic and yields the new total, so exactly one
                               // callback sees 7 and requests the stop, whichever thread it runs
                               // on.
                               if (++reported == kStopAfter) stop.request_stop();
                             }});
    // The fits started are the first ones, each reported once; at most one per thread was
    // running when the stop came.
    std::size_t started = 0;
    // Counts the unbroken run of started fits at the front; the loop after it then shows that none
    // was started beyond the first gap.
    while (started < outcomes.size() &&
           outcomes[started].status != FitOutcome::Status::not_started) {
      ++started;
    }
    for (std::size_t k = started; k < outcomes.size(); ++k) {
      EXPECT_EQ(outcomes[k].status, FitOutcome::Status::not_started) << "fit " << k;
    }
    // Failed fits are reported too: with eight threads the started ones can reach numbers 8 and 9,
    // which fail.
    EXPECT_EQ(reported.load(), started);
    EXPECT_GE(started, kStopAfter);
    // With one thread the two limits meet at exactly 7; with eight the count may lie between 7 and
    // 14.
    EXPECT_LE(started, kStopAfter + threads - 1);
  }
}

// A stop with stop_running ends the running fit at its next iteration; without it the fit
// finishes. The residual asks for the stop at its fifth evaluation, for either method.
TEST(SolveBatch, StopRunningEndsTheRunningFitAtItsNextIteration) {
  constexpr int kStopAt = 5;
  for (const char* large_scale : {"on", "off"}) {
    for (const bool stop_running : {false, true}) {
      SCOPED_TRACE(std::string("LargeScale ") + large_scale +
                   (stop_running ? ", stop_running" : ""));
      std::stop_source stop;
      int evaluations = 0;
      // The counter and the stop source are captured by reference and outlive the batch. A plain
      // int is enough, since a single fit runs on one thread.
      const resmin::Residual fun = [&](const Vector& x) -> Vector {
        // Tested for equality, so the request is made once, during the fifth evaluation, and that
        // evaluation still returns its value.
        if (++evaluations == kStopAt) stop.request_stop();
        return Vector{{10 * (x(1) - x(0) * x(0)), 1 - x(0)}};
      };
      const std::vector<FitOutcome> outcomes = resmin::solve_batch(
          {{fun, Vector{{-1.2, 1}}, {}, {}, {{"display", "off"}, {"LargeScale", large_scale}}}},
          {.threads = 1, .stop = stop.get_token(), .stop_running = stop_running, .on_done = {}});
      // A fit ended by the stop still has status solved; the early end shows in its exit flag and
      // termination.
      ASSERT_EQ(outcomes[0].status, FitOutcome::Status::solved) << outcomes[0].error;
      const resmin::Result& r = outcomes[0].result;
      if (stop_running) {
        EXPECT_EQ(r.exitflag, -1);
        EXPECT_EQ(r.termination, resmin::Termination::kStopRequest);
        EXPECT_LT(evaluations, 4 * kStopAt);  // a finished run takes many more
      } else {
        EXPECT_EQ(r.exitflag, 1);
        // Both branches measure against 20 evaluations. The gap above 5 leaves room for those made
        // between the request and the next iteration.
        EXPECT_GT(evaluations, 4 * kStopAt);
      }
    }
  }
}

TEST(SolveBatch, OneSharedExpressionTakesEachFitsDataAsItsParameters) {
  std::mt19937 random(kSeed);
  const Vector lb{{0, 0}}, ub{{10, 5}};
  const resmin::Options options = {{"display", "off"}};
  std::vector<resmin::FitData> fits;
  std::vector<Problem> problems;
  for (int k = 0; k < 30; ++k) {
    // The amplitudes run from 1 to 4 and the rates from 0.2 to 1.65. The starts run from 0.5 to
    // 3.4, so they and the true parameters lie inside the bounds.
    const Decay d = decay_data(random, 1 + k % 4, 0.2 + 0.05 * k);
    const Vector x0 = Vector::Constant(2, 0.5 + 0.1 * k);
    // The order {y, t} is what binds P1 and P2 in the shared expression. The listed problem
    // receives the same two vectors as the expression's own parameters.
    fits.push_back({x0, {d.y, d.t}});
    problems.push_back(
        {resmin::Residual::expression(kDecayExpression, {d.y, d.t}), x0, lb, ub, options});
  }
  const std::vector<FitOutcome> shared = resmin::solve_batch(
      resmin::Residual::expression(kDecayExpression), fits, lb, ub, options, on_threads(kThreads));
  const std::vector<FitOutcome> listed = resmin::solve_batch(problems, on_threads(1));
  for (std::size_t k = 0; k < fits.size(); ++k) {
    SCOPED_TRACE("fit " + std::to_string(k));
    EXPECT_EQ(shared[k].status, FitOutcome::Status::solved);
    expect_same_outcome(shared[k], listed[k]);
  }

  // The expression's own parameters come first: here the common grid as P1, a fit's data as P2.
  const Vector t = fits[0].data[1];
  const std::vector<FitOutcome> grid_first =
      resmin::solve_batch(resmin::Residual::expression("P2 - x(1)*exp(-x(2)*P1)", {t}),
                          {{fits[0].x0, {fits[0].data[0]}}},
                          lb,
                          ub,
                          options);
  // P1 and P2 have swapped roles in both the text and the data, so the arithmetic is unchanged and
  // the bits must agree with the first listed fit.
  expect_same_outcome(grid_first[0], listed[0]);
}

// What resmin::solve gives for one problem alone, with what it prints kept as a batch keeps it.
FitOutcome solved_alone(const Problem& p) {
  // Declared before the session, which holds a pointer to it, so that it is destroyed after the
  // session.
  std::ostringstream printed;
  host::Session session;
  // Ordinary output and warnings go to one stream, which keeps them in the order they were
  // printed.
  session.set_output(&printed);
  session.set_warning_output(&printed);
  const host::SessionScope scope(session);
  FitOutcome outcome;
  try {
    outcome.result = resmin::solve(p.fun, p.x0, p.lb, p.ub, p.options);
    outcome.status = FitOutcome::Status::solved;
  } catch (const resmin::Error& e) {
    outcome.error = e.what();
    outcome.status = FitOutcome::Status::failed;
  }
  // Read after the try block, so text printed before a failure is kept as well.
  outcome.output = printed.str();
  return outcome;
}

// A batch makes an expression callable once per thread, not once per fit; every outcome is
// still what a solve of the fit alone gives, for one expression with each fit's data and for a
// list of problems alike: printed reports that name the function, exact derivatives, and an
// expression that cannot be made callable (each fit fails with the message).
TEST(SolveBatch, ASharedExpressionGivesWhatEachFitAloneGives) {
  struct Case {
    const char* name;
    const char* expression;
    resmin::Options options;
    resmin::Derivatives derivatives;
    FitOutcome::Status status;
    const char* printed;  // a line each fit prints
  };
  constexpr auto kSolved = FitOutcome::Status::solved;
  constexpr auto kFailed = FitOutcome::Status::failed;
  const Case cases[] = {
      {"report",
       kDecayExpression,
       {{"display", "iter"}, {"Diagnostics", "on"}},
       {},
       kSolved,
       " Objective:                            P1 - x(1)*exp(-x(2)*P2)\n"},
      {"exact derivatives",
       kDecayExpression,
       {{"display", "final"}, {"LargeScale", "off"}},
       resmin::Derivatives::kExact,
       kSolved,
       "Optimization terminated"},
      {"not an expression", "P1 - x(1)*exp(", {{"display", "off"}}, {}, kFailed, ""},
      {"unknown function", "P1 - nosuchfunction(x)", {{"display", "off"}}, {}, kFailed, ""},
  };
  std::mt19937 random(kSeed);
  std::vector<Decay> data;
  // Six fits are fewer than the eight threads asked for, so the batches below also cover having
  // more threads than work. The data are drawn once and reused by each case.
  for (int k = 0; k < 6; ++k) data.push_back(decay_data(random, 1 + k % 3, 0.3 + 0.1 * k));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<resmin::FitData> fits;
    std::vector<Problem> problems;
    for (const Decay& d : data) {
      const Vector x0 = Vector::Constant(2, 0.8);
      fits.push_back({x0, {d.y, d.t}});
      problems.push_back({resmin::Residual::expression(c.expression, {d.y, d.t}, c.derivatives),
                          x0,
                          {},
                          {},
                          c.options});
    }
    const std::vector<FitOutcome> shared =
        resmin::solve_batch(resmin::Residual::expression(c.expression, {}, c.derivatives),
                            fits,
                            {},
                            {},
                            c.options,
                            on_threads(kThreads));
    const std::vector<FitOutcome> listed = resmin::solve_batch(problems, on_threads(kThreads));
    for (std::size_t k = 0; k < fits.size(); ++k) {
      SCOPED_TRACE("fit " + std::to_string(k));
      // The lone solve is the reference for both batches, so a mismatch shows which way of calling
      // differs.
      const FitOutcome alone = solved_alone(problems[k]);
      EXPECT_EQ(alone.status, c.status);
      EXPECT_NE(alone.output.find(c.printed), std::string::npos) << alone.output;
      expect_same_outcome(shared[k], alone);
      expect_same_outcome(listed[k], alone);
    }
  }
}

TEST(SolveBatch, ACppResidualSharedByFitsWithDataIsRefused) {
  // The first fit has no data and is acceptable; the second brings one vector. The message counts
  // from 1 and so names fit 2.
  const std::vector<resmin::FitData> fits = {{Vector{{1, 1}}, {}}, {Vector{{1, 1}}, {Vector{{1}}}}};
  try {
    resmin::solve_batch(rosenbrock, fits);
    FAIL() << "no error";
  } catch (const resmin::Error& e) {
    EXPECT_STREQ(e.what(),
                 "solve_batch: fit 2 has data, but a C++ residual takes none; capture each "
                 "fit's data in a callable of its own and pass a list of problems");
  }
}

// The outcomes a batch keeps are measured against the budget of its options before any fit
// starts: too many for the budget, and nothing runs; within it, every fit runs.
TEST(SolveBatch, OutcomesBeyondTheBudgetAreRefusedBeforeAnyFitStarts) {
  constexpr int kFits = 1000;
  // Atomic because the residual is shared by fits running on eight threads.
  std::atomic<int> calls = 0;
  // Both components vanish at x = (1, 2), which is why the solved fits are checked for a second
  // unknown near 2.
  const resmin::Residual counted = [&calls](const Vector& x) -> Vector {
    ++calls;
    return Vector{{x(0) - 1, x(1) - 2}};
  };
  const Vector x0{{0, 0}};
  const auto listed = [&](const char* limit) {
    return resmin::solve_batch(
        std::vector<Problem>(kFits, Problem{counted, x0, {}, {}, {{"MemoryLimit", limit}}}),
        on_threads(kThreads));
  };
  const auto shared = [&](const char* limit) {
    return resmin::solve_batch(counted,
                               std::vector<resmin::FitData>(kFits, {x0, {}}),
                               {},
                               {},
                               {{"MemoryLimit", limit}},
                               on_threads(kThreads));
  };
  // Wrapping the lambdas in std::function gives both pairs one type, which a braced list in a
  // range-based for needs.
  for (const auto& [name, batch] :
       {std::pair{"listed", std::function(listed)}, std::pair{"shared", std::function(shared)}}) {
    SCOPED_TRACE(name);
    // Reset for each form of the call, since the 64M run of the previous form has already counted
    // evaluations.
    calls = 0;
    try {
      batch("1M");
      FAIL() << "no error";
    } catch (const resmin::Error& e) {
      // The checks skip the number of bytes needed, so the test does not depend on the exact size
      // of an outcome.
      EXPECT_THAT(e.what(),
                  ::testing::StartsWith("out of memory: keeping the outcomes of a batch of 1000 "
                                        "fits needs "));
      EXPECT_THAT(e.what(),
                  ::testing::HasSubstr("more than the session's memory budget of 1 MB allows"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("option MemoryLimit (C++)"));
    }
    // A count of zero shows that the refusal came before the first evaluation of any of the 1000
    // fits.
    EXPECT_EQ(calls, 0);
    const std::vector<FitOutcome> outcomes = batch("64M");
    ASSERT_EQ(outcomes.size(), std::size_t(kFits));
    for (const FitOutcome& o : outcomes) {
      ASSERT_EQ(o.status, FitOutcome::Status::solved) << o.error;
      EXPECT_NEAR(o.result.x(1), 2, 1e-6);
    }
  }
}

}  // namespace
