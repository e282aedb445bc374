// Independent tasks on worker threads: the ground of batch fitting. Each task is handed its
// index and runs on one of the workers; the tasks share nothing, so whatever mutable state a
// task needs (a host session above all) it makes for itself on its thread.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace host {

// The machine's hardware threads (at least 1).
int hardware_threads();

// Runs task(0) ... task(count - 1) on `threads` workers (0: hardware_threads(); never more
// workers than tasks), each index taken once, in increasing order of start. Once `stop` is
// requested, no further task is started; tasks already running finish. Returns the number of
// tasks started, which are exactly the indices below it. An exception a task throws stops the
// start of further tasks and is rethrown here once every worker has finished.
std::size_t run_parallel(std::size_t count,
                         int threads,
                         const std::function<void(std::size_t index)>& task,
                         std::stop_token stop = {});

}  // namespace host
