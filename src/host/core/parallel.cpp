// Independent tasks on worker threads: a shared counter hands out the indices in order.
#include "host/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

int hardware_threads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::size_t run_parallel(std::size_t count,
                         int threads,
                         const std::function<void(std::size_t index)>& task,
                         std::stop_token stop) {
  const std::size_t workers =
      std::min(count, static_cast<std::size_t>(threads > 0 ? threads : hardware_threads()));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;

  // Taking an index and checking the stop request happen under one lock, so the started
  // tasks are always the first ones.
  std::mutex start_mutex;
  const auto take = [&](std::size_t& index) {
    const std::scoped_lock lock(start_mutex);
    if (stop.stop_requested() || failed.load() || next.load() >= count) return false;
    index = next.fetch_add(1);
    return true;
  };
  const auto work = [&] {
    std::size_t index = 0;
    while (take(index)) {
      try {
        task(index);
      } catch (...) {
        const std::scoped_lock lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed.store(true);
      }
    }
  };

  if (workers <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  }
  if (first_error) std::rethrow_exception(first_error);
  return next.load();
}

}  // namespace host
