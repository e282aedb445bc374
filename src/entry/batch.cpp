// Batch fitting: resmin::solve for every problem on worker threads, each fit in a host session
// of its own whose streams keep what the fit prints.
#include "resmin/batch.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "entry/fit_failure.hpp"
#include "entry/shared_residual.hpp"
#include "entry/text_streams.hpp"
#include "host/parallel.hpp"
#include "host/session.hpp"

namespace resmin {
namespace {

// The solver ends a fit on crossed bounds with no solution and no record.
bool ended_on_crossed_bounds(const Result& r) { return !r.resnorm && r.output.algorithm.empty(); }

std::span<const double> values(const Vector& v) {
  return {v.data(), static_cast<std::size_t>(v.size())};
}

// One fit on the current thread, with FUN made once for the batch when `shared` is not absent.
// The solver's session writes where the session current on the thread writes, so a session of
// the fit's own catches the output and the warnings.
FitOutcome solve_one(const Problem& p, const host::Array& shared, const BatchOptions& batch) {
  // A stop of the batch ends a running fit at its next iteration, when the caller asks for it.
  const IterationCallback until_stopped = [&batch](const IterationRecord&) {
    return !batch.stop.stop_requested();
  };
  const IterationCallback* callback = batch.stop_running ? &until_stopped : nullptr;
  FitOutcome outcome;
  std::ostringstream printed;
  // Warnings are kept by their messages too, and shown in the output where they came.
  entry::WarningSink warning_buffer([&](std::string_view message) {
    outcome.warnings.emplace_back(message);
    printed << "Warning: " << message << '\n';
  });
  std::ostream warned(&warning_buffer);
  host::Session session;
  session.set_output(&printed);
  session.set_warning_output(&warned);
  const host::SessionScope scope(session);

  try {
    if (!shared.is_absent()) {
      outcome.result = entry::solve_shared(shared, p.fun, p.x0, p.lb, p.ub, p.options, callback);
    } else if (callback) {
      outcome.result = solve(p.fun, p.x0, p.lb, p.ub, p.options, *callback);
    } else {
      outcome.result = solve(p.fun, p.x0, p.lb, p.ub, p.options);
    }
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

// The residual of one fit of a shared batch.
Residual residual_for(const Residual& fun, const FitData& fit, std::size_t index) {
  if (!fun.is_expression()) {
    if (!fit.data.empty()) {
      throw Error("solve_batch: fit " + std::to_string(index + 1) +
                  " has data, but a C++ residual takes none; capture each fit's data in a "
                  "callable of its own and pass a list of problems");
    }
    return fun;
  }
  std::vector<Matrix> params = fun.params();
  params.insert(params.end(), fit.data.begin(), fit.data.end());
  return Residual::expression(fun.text(), std::move(params), fun.derivatives());
}

// The FUN of the batch's expression residuals, made once per worker thread for each text and
// number of parameters instead of once per fit. Fits on one thread share one; threads never
// do, so they do not contend for its reference counts. An expression with exact derivatives is
// shared only when every fit has the same options (its Jacobian depends on JacobPattern).
class SharedFuns {
 public:
  explicit SharedFuns(bool same_options) : same_options_(same_options) {}

  // FUN for problem p on this thread; absent when the fit makes its own.
  host::Array for_fit(const Problem& p) {
    const bool exact = p.fun.derivatives() == Derivatives::kExact;
    if (!p.fun.is_expression() || (exact && !same_options_)) return host::Array::absent();
    Key key{std::this_thread::get_id(), p.fun.text(), p.fun.params().size(), exact};
    {
      const std::scoped_lock lock(mutex_);
      if (const auto it = made_.find(key); it != made_.end()) return it->second;
    }
    host::Array made = entry::shared_fun(p.fun, p.options);
    const std::scoped_lock lock(mutex_);
    made_.emplace(std::move(key), made);
    return made;
  }

 private:
  using Key = std::tuple<std::thread::id, std::string, std::size_t, bool>;
  const bool same_options_;
  std::mutex mutex_;
  std::map<Key, host::Array> made_;
};

// ---- what a batch holds besides its running fits ---------------------------------------------
//
// Every outcome is kept until the batch returns: its record and texts, x and the multipliers
// (n values each), the residual (m) and the Jacobian (m-by-n, sparse for the large-scale
// method: a value and a row index an entry); the shared form also holds each fit's problem
// with a copy of its data. m is known only once a fit has run: the largest matrix among the
// fit's data stands for it (one residual per data row), else n. The fixed part is the measured
// resident memory of 2e4 fits of two parameters to 10 and 1000 rows less those terms.
constexpr double kOutcomeBytes = 1400;
constexpr double kBytesPerJacobianEntry = sizeof(double) + sizeof(int);

double residuals_guess(const std::vector<Matrix>& data, Eigen::Index n) {
  Eigen::Index m = 0;
  for (const Matrix& d : data) m = std::max(m, d.size());
  return double(m > 0 ? m : n);
}

double data_bytes(const std::vector<Matrix>& data) {
  double bytes = 0;
  for (const Matrix& d : data) bytes += double(d.size()) * sizeof(double);
  return bytes;
}

double outcome_bytes(double m, double n) {
  return kOutcomeBytes + (m + 3 * n) * sizeof(double) + m * n * kBytesPerJacobianEntry;
}

std::string batch_what(std::size_t count) {
  return "keeping the outcomes of a batch of " + std::to_string(count) + " fits";
}

// Raises before any fit starts when the outcomes cannot fit the budget of `options`.
template <typename FitSize>
void check_outcomes(std::size_t count, const Options& options, FitSize bytes_of_fit) {
  double bytes = 0;
  for (std::size_t k = 0; k < count; ++k) bytes += bytes_of_fit(k);
  check_memory(bytes, batch_what(count), options);
}

// Solves every problem, with the FUN of its expression from `shared`.
std::vector<FitOutcome> run_batch(const std::vector<Problem>& problems,
                                  SharedFuns& shared,
                                  const BatchOptions& batch) {
  std::vector<FitOutcome> outcomes(problems.size());
  std::mutex report_mutex;
  host::run_parallel(
      problems.size(),
      batch.threads,
      [&](std::size_t i) {
        const Problem& p = problems[i];
        outcomes[i] = solve_one(p, shared.for_fit(p), batch);
        if (batch.on_done) {
          const std::scoped_lock lock(report_mutex);
          batch.on_done(i, outcomes[i]);
        }
      },
      batch.stop);
  return outcomes;
}

}  // namespace

std::vector<FitOutcome> solve_batch(const Residual& fun,
                                    const std::vector<FitData>& fits,
                                    const Vector& lb,
                                    const Vector& ub,
                                    const Options& options,
                                    const BatchOptions& batch) {
  check_outcomes(fits.size(), options, [&](std::size_t k) {
    const Eigen::Index n = fits[k].x0.size();
    const std::vector<Matrix>& data = fits[k].data;
    return outcome_bytes(residuals_guess(data, n), double(n)) + data_bytes(data);
  });
  std::vector<Problem> problems;
  problems.reserve(fits.size());
  for (std::size_t k = 0; k < fits.size(); ++k) {
    problems.push_back({residual_for(fun, fits[k], k), fits[k].x0, lb, ub, options});
  }
  SharedFuns shared(/*same_options=*/true);
  return run_batch(problems, shared, batch);
}

std::vector<FitOutcome> solve_batch(const std::vector<Problem>& problems,
                                    const BatchOptions& batch) {
  if (!problems.empty()) {
    check_outcomes(problems.size(), problems.front().options, [&](std::size_t k) {
      const Problem& p = problems[k];
      const Eigen::Index n = p.x0.size();
      return outcome_bytes(residuals_guess(p.fun.params(), n), double(n));
    });
  }
  SharedFuns shared(/*same_options=*/false);
  return run_batch(problems, shared, batch);
}

}  // namespace resmin
