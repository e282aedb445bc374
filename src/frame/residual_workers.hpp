// Evaluations of the residual of a run at many points at once, on worker threads: the ground of
// threaded finite differences. The workers are a pool that lives as long as the object (one
// run): each worker is a thread with a session of its own that shares the run's functions and
// memory budget, and a copy of the run's residual function made for it
// (ResidualFunction::for_worker). They are started when the differences first ask for them,
// wait between calls, and are joined when the object goes. At each call a worker's session
// takes the solving session's workspace globals, so that a residual reading one sees the value
// it has on the solving thread. What an evaluation prints or warns is shown on the solving
// thread afterwards, in the order of the evaluations, so a run prints the same on any number
// of threads. A residual that cannot be called from several threads at once (one that a
// wrapper or a host function does not offer a worker copy of) is evaluated on one thread, with
// a warning the first time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

  ResidualWorkers() = default;
  ResidualWorkers(const ResidualWorkers&) = delete;
  ResidualWorkers& operator=(const ResidualWorkers&) = delete;
  // Ends the pool: the workers leave their wait and are joined.
  ~ResidualWorkers();

  // The number of storage slots that run(threads, count, ...) uses.
  int workers(int threads, int count) const;

  // Runs task(k, ...) for k = 0 .. count-1, on up to `threads` threads of the pool; `fun` is
  // the run's residual function (the same at every call), whose evaluation count takes the
  // workers' evaluations. Each task must write only storage of its own k or its own slot. Once
  // a task fails no further one starts, and the error of the lowest k that failed is rethrown
  // here (the one that one thread would have met first), after every started task has
  // finished.
  void run(ResidualFunction& fun, int threads, int count, const Task& task);

 private:
  struct Worker {
    std::unique_ptr<host::Session> session;
    std::optional<ResidualFunction> fun;
    int evaluations = 0;  // of fun, already added to the run's count
    double flops = 0;     // of the session, already added to the run's
  };

  // What one evaluation printed and warned, kept until the solving thread shows it.
  struct Shown {
    std::string output, warnings;
  };

  // Makes `wanted` workers and starts their threads; false (and a warning, once) when the
  // residual has no worker copy.
  bool ready(ResidualFunction& fun, int wanted);
  // The life of worker w's thread: waits for a call after `served`, takes part in it, until
  // the pool ends.
  void serve(int w, Worker& worker, unsigned served);
  // Worker w's share of the current call: evaluations handed out in increasing order.
  void evaluate(int w, Worker& worker);
  // Adds what the workers counted to the run's residual function and session.
  void gather_counts(ResidualFunction& fun, host::Session& session);

  std::vector<std::unique_ptr<Worker>> workers_;
  bool one_thread_ = false;  // the residual cannot be called from several threads at once

  // The current call, set by the solving thread under mutex_ before the workers are woken;
  // next_ and failed_ are shared by the workers while it runs.
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const Task* task_ = nullptr;
  int count_ = 0;
  int active_ = 0;     // the workers that take part in the call (the first ones)
  int running_ = 0;    // of those, the ones not yet done with it
  unsigned call_ = 0;  // counts the calls, so that a worker takes part in each once
  bool closing_ = false;
  std::atomic<int> next_{0};
  std::atomic<bool> failed_{false};
  std::vector<Shown> shown_;
  std::vector<std::exception_ptr> errors_;

  std::vector<std::jthread> threads_;  // thread w serves workers_[w]
};

}  // namespace frame
