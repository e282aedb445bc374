// What watches a run: each method publishes one record per iteration, built where it prints
// its table row, and hands it to the observers of the current session; any observer may answer
// stop. When the run ends the method hands them one last record: the point it returns, with the
// termination. The observers and the stop request live with the session (the core keeps them
// in a slot whose type it does not know), so two sessions on two threads never share them.
//
// An observer is how anything outside the methods follows or ends a run: the C++ and Python
// callbacks, a front's stop poll or stop token, the tool's Ctrl-C, the start's optimality, the
// best iterate kept for a run that must end at once, and the plug-in's own stop inputs. Stopping
// has one channel, which a method consults at its own stop points: the large-scale method at
// the top of each pass, the medium-scale method before every pass and before every line-search
// evaluation. The channel says stop when an observer answered stop to a record of the run, or
// when an observer asked at that point says so (`wants_stop`): that is how an input that changes
// between records is read where the method has always read it. The plug-in's inputs are of this
// kind, and every session's channel holds them from its start (frame/stop_sources.hpp): the
// progress window's stop flag, which only the large-scale method reads, and the global OPT_STOP,
// which only the medium-scale method reads. Each method ends a stopped run the way it always
// has: the large-scale one with exit flag -1 and "Exiting per request." (a stop answered to a
// record ends the run in that pass too), the medium-scale one after the current pass with the
// exit flag it then holds.
//
// Nothing ends a run in the middle of an iteration but an error: a front that must end a run at
// once (a second Ctrl-C, a residual that gives up) raises the host error at an evaluation and
// reports the best iterate an observer kept (BestIterate).
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace frame {

enum class Method { kLargeScale, kMediumScale };

// Why a run ended.
enum class Termination {
  kNone,                // the run goes on (every record but the last)
  kFunctionChange,      // the sum of squares changed by less than TolFun
  kStepSize,            // the step (or search direction) was shorter than TolX
  kOptimality,          // first-order optimality below TolFun, or exactly zero (large-scale)
  kGradient,            // the gradient is small along the direction and in every component
  kNoProgress,          // no improvement along the search direction (medium-scale)
  kIterationLimit,      // more than MaxIter iterations
  kEvaluationLimit,     // more than MaxFunEvals evaluations
  kStopRequest,         // a stop request through the channel
  kInconsistentBounds,  // the bounds leave no point (the main function, before any iteration)
  kError,               // an error ended the run (fronts that report it as a result)
};

// One iteration. `x` is valid only during the call that receives the record.
struct IterationRecord {
  Method method = Method::kLargeScale;
  int iteration = 0;
  int func_count = 0;                     // evaluations so far, as the table counts them
  std::span<const double> x = {};         // the point of the row
  std::span<const double> residual = {};  // the method's residual at x (empty when unknown)
  double sum_squares = 0;                 // f(x) = ‖F(x)‖²
  double step_norm = 0;   // large-scale: scaled length of the last step; medium: step size
  double optimality = 0;  // large-scale: first-order optimality ‖v·g‖∞; medium-scale: its
                          // stand-in, the directional derivative g'd along the direction
  int cg_iterations = 0;  // CG iterations of the last step (large-scale; 0 medium-scale)
  double radius_or_lambda = 0;  // large-scale: the trust-region radius; medium-scale: the
                                // Levenberg-Marquardt parameter (0 in Gauss-Newton mode)
  // Only in the last record of a run: what ended it, its message (the lines the method shows,
  // joined by line breaks) and the exit flag.
  Termination termination = Termination::kNone;
  std::string_view message = {};
  double exit_flag = 0;
};

class Observer {
 public:
  virtual ~Observer() = default;
  // Once per iteration; false asks the run to stop.
  virtual bool on_iteration(const IterationRecord& record) = 0;
  // Once when the run ends, with the record of the point it returns.
  virtual void on_end(const IterationRecord&) {}
  // At each stop point of a running method (see the file comment); true asks the run to stop
  // there.
  virtual bool wants_stop(Method) { return false; }
};

// The observers of a session and its stop channel.
class RunWatch {
 public:
  void add(Observer* observer) { observers_.push_back(observer); }
  void remove(Observer* observer);
  // True when an observer registered with add watches the records.
  bool has_observers() const { return !observers_.empty(); }
  // A stop source the channel keeps for every run of the session: it is asked at the stop
  // points only, and hears no records.
  void add_source(std::unique_ptr<Observer> source) { sources_.push_back(std::move(source)); }

  // Hands the record to every observer (all of them, even after one answered stop); true when
  // the run goes on.
  bool notify(const IterationRecord& record);
  void end(const IterationRecord& record);

  // The stop channel. A request stays until the run that takes it ends.
  void request_stop() { stop_ = true; }
  // Asked by the running method at its stop points: true when a stop was requested in the
  // run, or when a source or an observer asked now says stop. Outside a run, only a request.
  bool stop_requested() const;

  // True while a method runs in the session.
  bool running() const { return runs_ > 0; }

 private:
  friend class RunScope;
  std::vector<Observer*> observers_;
  std::vector<std::unique_ptr<Observer>> sources_;
  std::optional<Method> method_;  // the running method
  bool stop_ = false;
  int runs_ = 0;
};

// The current session's observers and stop channel, made with the plug-in's stop sources.
RunWatch& run_watch();

// Registers an observer with the current session for the lifetime of the scope.
class ObserverScope {
 public:
  explicit ObserverScope(Observer& observer);
  ~ObserverScope();
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

 private:
  RunWatch& watch_;
  Observer& observer_;
};

// A run of `method`, for its length: the channel asks its sources and observers for this
// method, and the stop request and the method the run found are put back when it ends (a run
// nested in a user function leaves the outer run's as they were).
class RunScope {
 public:
  explicit RunScope(Method method);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  RunWatch& watch_;
  std::optional<Method> outer_method_;
  bool outer_stop_;
};

// An observer made of a callable.
class CallbackObserver final : public Observer {
 public:
  using Callback = std::function<bool(const IterationRecord&)>;
  explicit CallbackObserver(Callback callback) : callback_(std::move(callback)) {}
  bool on_iteration(const IterationRecord& record) override { return callback_(record); }

 private:
  Callback callback_;
};

// The best iterate of a run: the record of least sum of squares, copied (a run's records
// compare by the sum of squares the method minimises). What a run that ends at once reports.
class BestIterate final : public Observer {
 public:
  bool on_iteration(const IterationRecord& record) override;
  bool found() const { return found_; }
  std::span<const double> x() const { return x_; }
  std::span<const double> residual() const { return residual_; }
  double sum_squares() const { return sum_squares_; }
  int func_count() const { return func_count_; }

 private:
  bool found_ = false;
  std::vector<double> x_, residual_;  // storage kept for the run
  double sum_squares_ = std::numeric_limits<double>::infinity();
  int func_count_ = 0;
};

// The lines of a termination message joined by line breaks (null lines skipped).
std::string joined_lines(std::span<const char* const> lines);

}  // namespace frame
