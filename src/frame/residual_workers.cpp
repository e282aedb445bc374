// Worker threads for evaluations of the residual: a pool kept for the run. At each call the
// solving thread hands the pool a task and a count and waits; a shared counter hands out the
// evaluations in increasing order; each worker keeps what its evaluations print for the
// solving thread.
#include "frame/residual_workers.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/parallel.hpp"

namespace frame {
namespace {

constexpr std::string_view kOneThread =
    "the residual function cannot be called from several threads at once (a host function or "
    "a wrapper of it offers no copy for a worker), so the finite differences run on one thread";

}  // namespace

int thread_count(double threads) {
  if (!std::isfinite(threads)) return host::hardware_threads();
  return std::max(1, static_cast<int>(threads));
}

ResidualWorkers::~ResidualWorkers() {
  {
    const std::scoped_lock lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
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
      host::warning(kOneThread);
      return false;
    }
    workers_.push_back(std::make_unique<Worker>(
        Worker{.session = host::Session::worker_of(session), .fun = std::move(copy)}));
    // The thread is handed its worker, not the vector that a later worker may grow.
    Worker* worker = workers_.back().get();
    const int w = static_cast<int>(workers_.size()) - 1;
    // It takes part from the next call on.
    threads_.emplace_back([this, w, worker, served = call_] { serve(w, *worker, served); });
  }
  return true;
}

void ResidualWorkers::serve(int w, Worker& worker, unsigned served) {
  const host::SessionScope scope(*worker.session);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || call_ != served; });
      if (closing_) return;
      served = call_;
      if (w >= active_) continue;
    }
    evaluate(w, worker);
    bool last = false;
    {
      const std::scoped_lock lock(mutex_);
      last = --running_ == 0;
    }
    if (last) finished_.notify_one();
  }
}

void ResidualWorkers::evaluate(int w, Worker& worker) {
  // Every evaluation below one that failed has been handed out before it, and runs.
  while (!failed_.load()) {
    const int k = next_.fetch_add(1);
    if (k >= count_) break;
    try {
      (*task_)(k, w, *worker.fun);
    } catch (...) {
      errors_[static_cast<std::size_t>(k)] = std::current_exception();
      failed_.store(true);
    }
    shown_[static_cast<std::size_t>(k)] = {worker.session->take_output(),
                                           worker.session->take_warnings()};
  }
}

void ResidualWorkers::gather_counts(ResidualFunction& fun, host::Session& session) {
  for (const std::unique_ptr<Worker>& w : workers_) {
    fun.count_evaluations(w->fun->evaluations() - w->evaluations);
    w->evaluations = w->fun->evaluations();
    session.add_flops(w->session->flops() - w->flops);
    w->flops = w->session->flops();
  }
}

void ResidualWorkers::run(ResidualFunction& fun, int threads, int count, const Task& task) {
  const int wanted = workers(threads, count);
  if (wanted <= 1 || !ready(fun, wanted)) {
    for (int k = 0; k < count; ++k) task(k, 0, fun);
    return;
  }
  host::Session& session = host::session();
  for (int w = 0; w < wanted; ++w)
    workers_[static_cast<std::size_t>(w)]->session->take_globals(session);
  shown_.assign(static_cast<std::size_t>(count), {});
  errors_.assign(static_cast<std::size_t>(count), nullptr);
  next_.store(0);
  failed_.store(false);
  {
    // The solving thread waits: every evaluation runs on a worker, in a worker's session.
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    active_ = wanted;
    running_ = wanted;
    ++call_;
    wake_.notify_all();
    finished_.wait(lock, [&] { return running_ == 0; });
    task_ = nullptr;
  }
  gather_counts(fun, session);
  for (int k = 0; k < count; ++k) {
    const Shown& s = shown_[static_cast<std::size_t>(k)];
    if (!s.output.empty()) session.output() << s.output << std::flush;
    if (!s.warnings.empty()) session.warning_output() << s.warnings << std::flush;
    if (errors_[static_cast<std::size_t>(k)])
      std::rethrow_exception(errors_[static_cast<std::size_t>(k)]);
  }
}

}  // namespace frame
