// Many independent fits at once, on every core.
//
//   std::vector<resmin::Problem> problems = ...;   // a residual, x0, bounds, options each
//   std::vector<resmin::FitOutcome> outcomes = resmin::solve_batch(problems);
//
//   // One model for many data sets: each fit's data are its P1, P2 (here y and t).
//   std::vector<resmin::FitData> fits = {{x0, {y1, t1}}, {x0, {y2, t2}}, ...};
//   outcomes = resmin::solve_batch(
//       resmin::Residual::expression("P1 - x(1)*exp(-x(2)*P2)"), fits, lb, ub, options);
//
// Each fit runs in a host session of its own on one of the worker threads, exactly as
// resmin::solve runs it on the caller's thread; the fits share nothing, so every outcome is
// bit for bit the one a serial loop of resmin::solve gives, whatever the number of threads and
// the order in which the fits finish. Outcomes come back in the order of the problems.
//
// Failures stay local: a fit whose residual throws, or that the solver refuses (a residual
// that is not finite at the start, bounds that cross), gets its message in its own outcome and
// the other fits go on. What a fit prints (iteration tables, messages, warnings) is kept in
// its outcome instead of going to the standard streams, so fits running at the same time do
// not mix their lines.
//
// A C++ residual of a batch is called from the worker threads, several at a time: it must not
// change state it shares with other fits.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "resmin/resmin.hpp"

namespace resmin {

// One fit: what resmin::solve takes.
struct Problem {
  Residual fun;
  Vector x0;
  Vector lb;  // empty: no lower bounds
  Vector ub;  // empty: no upper bounds
  Options options;
};

struct FitOutcome {
  enum class Status {
    not_started,  // the batch was stopped before this fit began
    solved,       // `result` holds the solution (whatever its exit flag)
    failed,       // `error` holds the message
  };
  Status status = Status::not_started;
  Result result;
  std::string error;
  std::string output;                 // what the fit printed, its warnings included
  std::vector<std::string> warnings;  // the message of each of its warnings, in order
};

struct BatchOptions {
  int threads = 0;  // worker threads; 0: one per hardware thread of the machine
  // Once requested, fits not yet started are not started (their status stays not_started);
  // running fits finish, or with `stop_running` stop at their next iteration (solved, with the
  // point of that iteration, termination kStopRequest and exit flag -1).
  std::stop_token stop;
  bool stop_running = false;
  // Called after each fit with its index and outcome, on the thread that ran it, one call at a
  // time (for progress reports).
  std::function<void(std::size_t index, const FitOutcome& outcome)> on_done;
};

// The part of a fit that differs when one residual serves the whole batch.
struct FitData {
  Vector x0;
  std::vector<Matrix> data;  // the fit's parameters, after the expression's own
};

// Raises Error ("out of memory: <what> needs <bytes>, more than the session's memory budget of
// ... allows ...; raise the budget with ...") unless `bytes` fit the memory budget a solve with
// `options` gets: its option MemoryLimit, else the default. A front checks with it what it will
// hold beside the fits (the results of a whole batch) before it holds any of it.
RESMIN_API void check_memory(double bytes, const std::string& what, const Options& options);

// Solves every problem. A failing fit never throws; an exception that is not the library's
// error (std::bad_alloc) stops the batch and is rethrown once the running fits have finished.
// Before any fit starts, the outcomes the batch will hold are measured against the memory
// budget of the first problem's options (check_memory): a batch whose outcomes cannot fit
// throws Error at once.
RESMIN_API std::vector<FitOutcome> solve_batch(const std::vector<Problem>& problems,
                                               const BatchOptions& batch = {});

// Solves one residual from each fit's start with its data, all with the same bounds and
// options. An expression takes a fit's data as the parameters after its own (with no
// parameters of its own, the data are P1..Pk); a C++ callable takes no data, so a fit with
// data throws Error naming it before any fit starts (give such fits a callable each, in a list
// of problems), and so does a batch whose outcomes do not fit the budget of `options`.
RESMIN_API std::vector<FitOutcome> solve_batch(const Residual& fun,
                                               const std::vector<FitData>& fits,
                                               const Vector& lb = Vector(),
                                               const Vector& ub = Vector(),
                                               const Options& options = {},
                                               const BatchOptions& batch = {});

}  // namespace resmin
