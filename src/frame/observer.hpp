// What watches a run: each method publishes one record per iteration, built where it prints
// its table row, and hands it to the observers of the current session; any observer may answer
// stop. When the run ends the method hands them one last record: the point it returns, with the
// termination. The observers and the stop request live with the session (the core keeps them
// in a slot whose type it does not know), so two sessions on two threads never share them.
//
// Stopping has one channel: an observer's answer, a request from outside the run (the tool's
// Ctrl-C, a front's stop poll) and the method's own poll (the progress window's stop flag for
// the large-scale method, OPT_STOP for the medium-scale one) all end up as the channel's stop
// request, which the method reads at its stop points: the large-scale method at the top of
// each pass and after the record of the pass; the medium-scale method before every pass and
// before every line-search evaluation. Each method ends a stopped run the way it always has:
// the large-scale one with exit flag -1 and "Exiting per request.", the medium-scale one after
// the current pass with the exit flag it then holds.
#pragma once

#include <functional>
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
  int func_count = 0;              // evaluations so far, as the table counts them
  std::span<const double> x = {};  // the point of the row
  double sum_squares = 0;          // f(x) = ‖F(x)‖²
  double step_norm = 0;            // large-scale: scaled length of the last step; medium: step size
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
};

// The observers of a session and its stop channel.
class RunWatch {
 public:
  void add(Observer* observer) { observers_.push_back(observer); }
  void remove(Observer* observer);
  bool has_observers() const { return !observers_.empty(); }

  // Hands the record to every observer (all of them, even after one answered stop); true when
  // the run goes on.
  bool notify(const IterationRecord& record);
  void end(const IterationRecord& record);

  // The stop channel. A request stays until the run that takes it ends.
  void request_stop() { stop_ = true; }
  bool stop_requested() const;
  // The running method's own poll (asked by stop_requested), for the length of its run.
  void set_poll(std::function<bool()> poll) { poll_ = std::move(poll); }

  // True while a method runs in the session.
  bool running() const { return runs_ > 0; }

 private:
  friend class RunScope;
  std::vector<Observer*> observers_;
  std::function<bool()> poll_;
  bool stop_ = false;
  int runs_ = 0;
};

// The current session's observers and stop channel.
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

// A method's run, for its length: the method's own stop poll is installed, and the stop request
// and the poll the run found are put back when it ends (a run nested in a user function
// leaves the outer run's as they were).
class RunScope {
 public:
  explicit RunScope(std::function<bool()> poll = {});
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  RunWatch& watch_;
  std::function<bool()> outer_poll_;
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

// The lines of a termination message joined by line breaks (null lines skipped).
std::string joined_lines(std::span<const char* const> lines);

}  // namespace frame
