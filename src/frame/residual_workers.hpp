// Evaluations of the residual of a run at many points at once, on worker threads: the ground of
// threaded finite differences. Each worker calls a copy of the run's residual function made
// for it (ResidualFunction::for_worker) in a session of its own that shares the run's
// functions and memory budget; what an evaluation prints or warns is shown on the solving
// thread afterwards, in the order of the evaluations, so a run prints the same on any number
// of threads. A residual that cannot be called from several threads at once (one that a
// wrapper or a host function does not offer a worker copy of) is evaluated on one thread, with
// a warning the first time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "frame/residual.hpp"
#include "host/session.hpp"

namespace frame {

// The thread count a setting asks for: `threads` when finite (at least 1), every hardware
// thread for Inf.
int thread_count(double threads);

class ResidualWorkers {
 public:
  // A task: evaluation `k` with the residual function `fun` (the run's own, or a worker's
  // copy) and storage slot `worker` (below workers(threads, count)).
  using Task = std::function<void(int k, int worker, ResidualFunction& fun)>;

  // The number of storage slots that run(threads, count, ...) uses.
  int workers(int threads, int count) const;

  // Runs task(k, ...) for k = 0 .. count-1, on up to `threads` threads; `fun` is the run's
  // residual function, whose evaluation count takes the workers' evaluations. Each task must
  // write only storage of its own k or its own slot. Once a task fails no further one starts,
  // and the error of the lowest k that failed is rethrown here (the one that one thread
  // would have met first), after every started task has finished.
  void run(ResidualFunction& fun, int threads, int count, const Task& task);

 private:
  struct Worker {
    std::unique_ptr<host::Session> session;
    std::optional<ResidualFunction> fun;
    int evaluations = 0;  // of fun, already added to the run's count
    double flops = 0;     // of the session, already added to the run's
  };

  // Makes `wanted` workers; false (and a warning, once) when the residual has no worker copy.
  bool ready(ResidualFunction& fun, int wanted);
  // Adds what the workers counted to the run's residual function and session.
  void gather_counts(ResidualFunction& fun, host::Session& session);

  std::vector<Worker> workers_;
  bool one_thread_ = false;  // the residual cannot be called from several threads at once
};

}  // namespace frame
