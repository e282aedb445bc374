// Worker threads for evaluations of the residual: a shared counter hands out the evaluations in
// increasing order; each worker keeps what its evaluations print for the solving thread.
#include "frame/residual_workers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include "host/parallel.hpp"

namespace frame {
namespace {

constexpr std::string_view kOneThread =
    "the residual function cannot be called from several threads at once (a host function or "
    "a wrapper of it offers no copy for a worker), so the finite differences run on one thread";

// What one evaluation printed and warned, kept until the solving thread shows it.
struct Shown {
  std::string output, warnings;
};

}  // namespace

int thread_count(double threads) {
  if (!std::isfinite(threads)) return host::hardware_threads();
  return std::max(1, static_cast<int>(threads));
}

int ResidualWorkers::workers(int threads, int count) const {
  if (one_thread_) return 1;
  return std::max(1, std::min(threads, count));
}

bool ResidualWorkers::ready(ResidualFunction& fun, int wanted) {
  host::Session& session = host::session();
  while (static_cast<int>(workers_.size()) < wanted) {
    std::optional<ResidualFunction> copy = fun.for_worker();
    if (!copy) {
      one_thread_ = true;
      workers_.clear();
      host::warning(kOneThread);
      return false;
    }
    workers_.push_back({.session = host::Session::worker_of(session), .fun = std::move(copy)});
  }
  return true;
}

void ResidualWorkers::gather_counts(ResidualFunction& fun, host::Session& session) {
  for (Worker& w : workers_) {
    fun.count_evaluations(w.fun->evaluations() - w.evaluations);
    w.evaluations = w.fun->evaluations();
    session.add_flops(w.session->flops() - w.flops);
    w.flops = w.session->flops();
  }
}

void ResidualWorkers::run(ResidualFunction& fun, int threads, int count, const Task& task) {
  const int wanted = workers(threads, count);
  if (wanted <= 1 || !ready(fun, wanted)) {
    for (int k = 0; k < count; ++k) task(k, 0, fun);
    return;
  }
  std::vector<Shown> shown(static_cast<std::size_t>(count));
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&](int w) {
    Worker& worker = workers_[static_cast<std::size_t>(w)];
    const host::SessionScope scope(*worker.session);
    // Every evaluation below one that failed has been handed out before it, and runs.
    while (!failed.load()) {
      const int k = next.fetch_add(1);
      if (k >= count) break;
      try {
        task(k, w, *worker.fun);
      } catch (...) {
        errors[static_cast<std::size_t>(k)] = std::current_exception();
        failed.store(true);
      }
      shown[static_cast<std::size_t>(k)] = {worker.session->take_output(),
                                            worker.session->take_warnings()};
    }
  };
  {
    // The solving thread waits: every evaluation runs on a worker, in a worker's session.
    std::vector<std::jthread> started;
    started.reserve(static_cast<std::size_t>(wanted));
    for (int w = 0; w < wanted; ++w) started.emplace_back(work, w);
  }
  host::Session& session = host::session();
  gather_counts(fun, session);
  for (int k = 0; k < count; ++k) {
    const Shown& s = shown[static_cast<std::size_t>(k)];
    if (!s.output.empty()) session.output() << s.output << std::flush;
    if (!s.warnings.empty()) session.warning_output() << s.warnings << std::flush;
    if (errors[static_cast<std::size_t>(k)])
      std::rethrow_exception(errors[static_cast<std::size_t>(k)]);
  }
}

}  // namespace frame
