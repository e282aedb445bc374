// Batch fitting: resmin::solve for every problem on worker threads, each fit in a host session
// of its own whose streams keep what the fit prints.
#include "resmin/batch.hpp"

#include <mutex>
#include <sstream>

#include "entry/fit_failure.hpp"
#include "host/parallel.hpp"
#include "host/session.hpp"

namespace resmin {
namespace {

// The solver ends a fit on crossed bounds with no solution and no record.
bool ended_on_crossed_bounds(const Result& r) { return !r.resnorm && r.output.algorithm.empty(); }

std::span<const double> values(const Vector& v) {
  return {v.data(), static_cast<std::size_t>(v.size())};
}

// One fit on the current thread. The solver's session writes where the session current on
// the thread writes, so a session of the fit's own catches the output and the warnings.
FitOutcome solve_one(const Problem& p) {
  std::ostringstream printed;
  host::Session session;
  session.set_output(&printed);
  session.set_warning_output(&printed);
  const host::SessionScope scope(session);

  FitOutcome outcome;
  try {
    outcome.result = solve(p.fun, p.x0, p.lb, p.ub, p.options);
    outcome.status = FitOutcome::Status::solved;
    if (ended_on_crossed_bounds(outcome.result)) {
      outcome.error = entry::crossed_bounds_message(
          values(p.lb), values(p.ub), static_cast<std::size_t>(p.x0.size()));
      outcome.status = FitOutcome::Status::failed;
    }
  } catch (const Error& e) {
    outcome.error = e.what();
    outcome.status = FitOutcome::Status::failed;
  }
  outcome.output = printed.str();
  return outcome;
}

}  // namespace

std::vector<FitOutcome> solve_batch(const std::vector<Problem>& problems,
                                    const BatchOptions& batch) {
  std::vector<FitOutcome> outcomes(problems.size());
  std::mutex report_mutex;
  host::run_parallel(
      problems.size(),
      batch.threads,
      [&](std::size_t i) {
        outcomes[i] = solve_one(problems[i]);
        if (batch.on_done) {
          const std::scoped_lock lock(report_mutex);
          batch.on_done(i, outcomes[i]);
        }
      },
      batch.stop);
  return outcomes;
}

}  // namespace resmin
