// resmin for C++ callers: minimise the sum of squares of a residual vector F(x) over the box
// lb <= x <= ub, with the residual given as a C++ callable or as a text expression.
//
//   resmin::Result r = resmin::solve(
//       [](const Eigen::VectorXd& x) { return Eigen::VectorXd(...); }, x0, lb, ub,
//       {{"display", "iter"}, {"MaxIter", 50}});
//
//   // The same fit with the residual as an expression in x and the parameters P1, P2.
//   resmin::Result r = resmin::solve(
//       resmin::Residual::expression("P1 - x(1)*(1-exp(-x(2)*P2))", {y, t}), x0, lb, ub);
//
// The facade runs the same road as the host: the residual becomes a host function object (or,
// for an expression, the text is handed to the host's function preparation), and the solver
// runs in a host session of its own made current for the call, given x0, the bounds and the
// options as typed values. Output (iteration
// tables, messages) goes to standard output and warnings to standard error, as the host prints
// them; option "display" "off" silences the output. Independent solves may run on different
// threads at the same time.
//
// Errors: every failure (bad arguments, an option of the wrong kind, an error in an
// expression) reaches the caller as resmin::Error; its what() is the message. A C++ residual
// that throws resmin::Error or any other std::exception ends the solve the same way, with the
// exception's what() as the message.
//
// This header includes only standard and Eigen headers.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "resmin/export.hpp"  // IWYU pragma: export
#include "resmin/loss.hpp"    // IWYU pragma: export

namespace resmin {

// The one exception type of the library: what() is the message.
class RESMIN_API Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a standard exception that left the library's or the caller's own code means, in this
// library's words: "out of memory", "a size too large for this machine's memory" or
// "internal error (please report it)", after `doing` when it is given ("reading the data:
// out of memory"). The standard library's own texts ("std::bad_alloc", "vector::reserve")
// say nothing to a user and are not repeated.
RESMIN_API std::string standard_error_message(const std::exception& e, std::string_view doing = {});

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;
using SparseMatrix = Eigen::SparseMatrix<double>;

// A Jacobian, dense or sparse; std::monostate where there is none.
using Jacobian = std::variant<std::monostate, Matrix, SparseMatrix>;

// The user's residual: F(x) only (the Jacobian then comes from finite differences), or F(x)
// and, when `jacobian` is not null, J(x) written into it. The Jacobian is used when option
// "Jacobian" is "on"; without it the callable is asked for F only.
//
// Or an expression: a text in the host language in x (a column of n values) and the
// parameters P1..Pk, evaluated by the host with no call back into C++; the parameters are
// passed to it as the solver's extra arguments. An expression gives F only, or, with
// Derivatives::kExact, F and its exact Jacobian by automatic differentiation (option
// "Jacobian" is then set "on"; with option "JacobPattern" the Jacobian is sparse).
enum class Derivatives { kFiniteDifferences, kExact };

//
// Or a callable that writes F into storage the solver owns, `void(const Vector& x, Vector& F)`,
// and `void(const Vector& x, Vector& F, Jacobian* jacobian)` with the Jacobian: F (and *jacobian)
// hold what the last call wrote, so a callable that writes in place (F(i) = ..., resizing only
// when the size is wrong) makes an iteration of the solver allocate nothing at all.
class RESMIN_API Residual {
 public:
  using ValueFn = std::function<Vector(const Vector& x)>;
  using ValueJacobianFn = std::function<Vector(const Vector& x, Jacobian* jacobian)>;
  using IntoFn = std::function<void(const Vector& x, Vector& f)>;
  using IntoJacobianFn = std::function<void(const Vector& x, Vector& f, Jacobian* jacobian)>;

  Residual(ValueFn fn);          // NOLINT: a callable converts implicitly
  Residual(ValueJacobianFn fn);  // NOLINT
  Residual(IntoFn fn);           // NOLINT
  Residual(IntoJacobianFn fn);   // NOLINT
  template <typename F>
  requires std::is_invocable_r_v<Vector, F, const Vector&> Residual(F fn)
      : Residual(ValueFn(std::move(fn))) {}  // NOLINT
  template <typename F>
  requires std::is_invocable_r_v<Vector, F, const Vector&, Jacobian*> Residual(F fn)
      : Residual(ValueJacobianFn(std::move(fn))) {}  // NOLINT
  template <typename F>
  requires std::is_invocable_r_v<void, F, const Vector&, Vector&> Residual(F fn)
      : Residual(IntoFn(std::move(fn))) {}  // NOLINT
  template <typename F>
  requires std::is_invocable_r_v<void, F, const Vector&, Vector&, Jacobian*> Residual(F fn)
      : Residual(IntoJacobianFn(std::move(fn))) {}  // NOLINT

  // F(x) as an expression in x and P1..Pk, with params[i] as P(i+1).
  static Residual expression(std::string text,
                             std::vector<Matrix> params = {},
                             Derivatives derivatives = Derivatives::kFiniteDifferences);

  bool is_expression() const { return is_expression_; }
  // The callable (empty for an expression); for a callable writing into storage, a callable
  // returning what it writes.
  const ValueJacobianFn& function() const { return fn_; }
  // The callable writing into storage; empty unless the residual was made from one.
  const IntoJacobianFn& into_function() const { return into_; }
  // The expression and its parameters (empty for a callable).
  const std::string& text() const { return text_; }
  const std::vector<Matrix>& params() const { return params_; }
  Derivatives derivatives() const { return derivatives_; }

  // The residual under a robust loss (resmin/loss.hpp): the method minimises the robust cost,
  // the result's resnorm is twice that cost, its residual is F(x) (evaluated once more after
  // the run) and its Jacobian is diag(w)·J. The default, linear, is the sum of squares.
  Residual& set_loss(Loss loss) {
    loss_ = loss;
    return *this;
  }
  const Loss& loss() const { return loss_; }

  // A Jacobian known by its products only, such as a matrix-free operator, for the large-scale
  // method: the residual still gives a Jacobian at each evaluation, any m-by-n matrix that
  // names the point (an all-zero sparse matrix costs no m-by-n storage), and
  // `products(info, Y, flag)` forms J'·(J·Y) (flag 0, Y of n rows and one or two columns) and
  // J'·Y (flag -1, Y of m rows) for the Jacobian named by `info`, the one of the point the
  // method holds. The method then runs without a preconditioner (its factor needs the
  // matrix), and the result's Jacobian is the last `info`. Not with a robust loss (Error).
  using JacobianProducts = std::function<Matrix(const Jacobian& info, const Matrix& y, int flag)>;
  Residual& set_jacobian_products(JacobianProducts products) {
    products_ = std::move(products);
    return *this;
  }
  const JacobianProducts& jacobian_products() const { return products_; }

  // The large-scale method's trust region where the options record says nothing, for a caller
  // that follows another solver's conventions (the defaults are the method's own).
  // `subproblem`: each step's trust-region subproblem solved in the two-dimensional subspace of
  // a conjugate-gradient direction and the scaled gradient (the default), or exactly over the
  // whole region, from a singular value decomposition of the scaled m-by-n Jacobian at each
  // iteration (a dense factorisation: for a Jacobian of moderate size given as a matrix; with
  // Jacobian products the solve throws Error). `initial_radius`: the first iteration's radius
  // in the scaled variables; 0 keeps the method's own (10); a negative or non-finite value
  // throws Error when the solve starts.
  struct TrustRegion {
    enum class Subproblem { kSubspace, kExact };
    Subproblem subproblem = Subproblem::kSubspace;
    double initial_radius = 0;
  };
  Residual& set_trust_region(TrustRegion trust_region) {
    trust_region_ = trust_region;
    return *this;
  }
  const TrustRegion& trust_region() const { return trust_region_; }

 private:
  Residual(std::string text, std::vector<Matrix> params, Derivatives derivatives);

  ValueJacobianFn fn_;
  IntoJacobianFn into_;
  bool is_expression_ = false;
  std::string text_;
  std::vector<Matrix> params_;
  Derivatives derivatives_ = Derivatives::kFiniteDifferences;
  Loss loss_;
  JacobianProducts products_;
  TrustRegion trust_region_;
};

// An option value: a number, a text, or a matrix (dense or sparse, e.g. "JacobPattern").
// Eigen's sparse matrix has no move constructor (a std::move of one copies it), so an option
// value moves a sparse matrix by swapping its storage: a large JacobPattern handed over is
// never copied.
class OptionValue {
 public:
  using Value = std::variant<double, std::string, Matrix, SparseMatrix>;

  OptionValue(double v) : value_(v) {}                          // NOLINT: values convert implicitly
  OptionValue(int v) : value_(static_cast<double>(v)) {}        // NOLINT
  OptionValue(const char* text) : value_(std::string(text)) {}  // NOLINT
  OptionValue(std::string text) : value_(std::move(text)) {}    // NOLINT
  OptionValue(Matrix m) : value_(std::move(m)) {}               // NOLINT
  OptionValue(const SparseMatrix& m) : value_(m) {}             // NOLINT
  OptionValue(SparseMatrix&& m) : value_(std::in_place_type<SparseMatrix>) {  // NOLINT
    std::get<SparseMatrix>(value_).swap(m);
  }
  OptionValue(const OptionValue&) = default;
  OptionValue& operator=(const OptionValue&) = default;
  OptionValue(OptionValue&& other) : value_(taken(other.value_)) {}
  OptionValue& operator=(OptionValue&& other) {
    if (this != &other) take(value_, other.value_);
    return *this;
  }

  const Value& value() const { return value_; }
  // The value moved out, from an option that is given up.
  Value release() && { return taken(value_); }

 private:
  // `to` takes the value of `from` and its storage (`from` is left valid but unspecified).
  static void take(Value& to, Value& from) {
    if (auto* sparse = std::get_if<SparseMatrix>(&from)) {
      to.emplace<SparseMatrix>().swap(*sparse);
    } else {
      to = std::move(from);
    }
  }
  static Value taken(Value& from) {
    Value out;
    take(out, from);
    return out;
  }

  Value value_;
};

// Option key -> value; keys are matched without regard to case. Before a solve the options are
// checked: an unknown key is left out with a warning naming the closest known key; a text of
// an option's fixed set ("on", "iter", ...), a key and a default expression count in any case;
// a value outside its kind or range (a negative or NaN tolerance, a limit that is not a whole
// number >= 0 or Inf, a TypicalX without one value per variable, ...) throws Error naming
// the key, the value and what is allowed.
// "DiffThreads" (default 1; a whole number >= 1, or Inf for every core): threads evaluating
// the residual at the points of either method's finite differences. Above 1 a C++ residual
// is called from several threads at once and must be safe to call so (no shared state written
// without a lock); the results are bit for bit those of one thread. A residual
// given as an expression is safe so, unless it calls functions by name as it runs (feval): that
// one is evaluated on one thread, with a warning.
// "MemoryLimit" is the library's own, not the solver's: the memory budget of the solve's
// session (what its values may hold), a number of bytes, a size text such as "4G", or Inf for
// none; by default half of the machine's physical memory.
using Options = std::map<std::string, OptionValue>;

// The output record. Fields a method does not fill (stepsize for the large-scale method,
// cgiterations and firstorderopt for the medium-scale method) are empty; all are empty when
// the run ended on inconsistent bounds.
struct OutputRecord {
  std::optional<double> iterations;
  std::optional<double> funcCount;
  std::optional<double> stepsize;
  std::optional<double> cgiterations;
  std::optional<double> firstorderopt;
  std::string algorithm;
};

// Why a run ended: the test that was met, the limit that was reached, a stop request, or an
// error (a fit of a batch that failed). kNone: no run ended (a result made by the caller).
enum class Termination {
  kNone,
  kFunctionChange,      // the sum of squares changed by less than TolFun
  kStepSize,            // the step (medium-scale: the search direction) was shorter than TolX
  kOptimality,          // first-order optimality below TolFun, or zero (large-scale)
  kGradient,            // the gradient is small along the direction and in every component
  kNoProgress,          // no improvement along the search direction (medium-scale)
  kIterationLimit,      // more than MaxIter iterations
  kEvaluationLimit,     // more than MaxFunEvals evaluations
  kStopRequest,         // a callback, a stop poll or a stop token stopped the run
  kInconsistentBounds,  // the bounds leave no point; nothing was solved
  kError,               // the run failed (see FitOutcome)
};

// The name of a termination kind, for messages and logs ("function change", "step size", ...).
RESMIN_API const char* termination_name(Termination termination);

struct Result {
  Vector x;                       // the solution
  std::optional<double> resnorm;  // sum of squares at x (empty on inconsistent bounds)
  Vector residual;                // F(x)
  int exitflag = 0;  // 1 converged, 0 limit reached, -1 stopped / no progress / infeasible
  OutputRecord output;
  Vector lambda_lower;  // multipliers of the lower and upper bounds (large-scale)
  Vector lambda_upper;
  Jacobian jacobian;         // J at x as the method returned it
  bool interrupted = false;  // ended by a stop poll or token (see the solve taking a stop token)
  Termination termination = Termination::kNone;  // what ended the run
  std::string message;  // the termination message the method shows ("" when it shows none)
  // What the check of the options warned about (also printed as warnings), in order.
  std::vector<std::string> warnings;
};

// One iteration of either method, as its iteration table shows it. `x` is valid only during the
// callback that receives the record (copy it to keep it).
struct IterationRecord {
  bool large_scale = true;  // the large-scale method (trust-region), or the medium-scale one
  int iteration = 0;
  int func_count = 0;                      // evaluations so far, as the table counts them
  Eigen::Map<const Vector> x{nullptr, 0};  // the point of the row
  double sum_squares = 0;                  // f(x) = |F(x)|^2
  double step_norm = 0;  // large-scale: scaled length of the last step; medium-scale: step size
  // Large-scale: first-order optimality |v.*g|_inf; medium-scale: the directional derivative
  // g'd, which its table shows in that place.
  double optimality = 0;
  int cg_iterations = 0;        // CG iterations of the last step (large-scale; 0 otherwise)
  double radius_or_lambda = 0;  // trust-region radius, or the Levenberg-Marquardt parameter
                                // (0 in Gauss-Newton mode)
};

// Called on the solving thread once per iteration, after the row of the iteration table; return
// true to go on, false to stop.
using IterationCallback = std::function<bool(const IterationRecord& record)>;

// Solves the problem from x0 within lb <= x <= ub. A bound holds n values, or one for every
// variable, or none (an empty vector); any other length throws Error naming both lengths.
// The options are taken by value: a map the caller gives up (a temporary, or std::move) hands
// its matrices, such as a large JacobPattern, to the solver without a copy. A large pattern is
// handed over by moving it into the map and the map into the call:
//   resmin::Options options = {{"display", "off"}};
//   options.emplace("JacobPattern", std::move(pattern));  // swapped in, not copied
//   resmin::solve(fun, x0, lb, ub, std::move(options));
// (the elements of a braced list are copies: {{"JacobPattern", std::move(pattern)}} copies the
// pattern once more). Throws Error.
RESMIN_API Result solve(const Residual& fun,
                        const Vector& x0,
                        const Vector& lb = Vector(),
                        const Vector& ub = Vector(),
                        Options options = {});

// The same, stoppable from another thread. The request is taken at the next iteration, as a
// callback's stop is (below): the run ends there with that iteration's point and every output of
// a finished run, exit flag -1, termination kStopRequest and `interrupted` set. A stop requested
// before the solve begins returns x0 with output.funcCount 0 and nothing evaluated. A solve
// that finishes first returns as usual.
RESMIN_API Result solve(const Residual& fun,
                        const Vector& x0,
                        const Vector& lb,
                        const Vector& ub,
                        const Options& options,
                        std::stop_token stop);

// The same with the caller's own poll, called on the solving thread before the solve and once
// per iteration; the solve stops as above when it returns true. When an evaluation fails while
// the poll says stop (a residual that gives up on the stop by throwing), the solve ends at once
// with the best iterate it reached (the start when none): its x, residual (empty under a robust
// loss) and sum of squares, exit flag -1, `interrupted` set, output.funcCount the evaluations
// counted at that iterate, and no multipliers or Jacobian.
RESMIN_API Result solve(const Residual& fun,
                        const Vector& x0,
                        const Vector& lb,
                        const Vector& ub,
                        const Options& options,
                        const std::function<bool()>& stop_requested);

// The same with a callback on every iteration (the options taken by value as above). A callback
// that returns false stops the run at that iteration: it ends with the point of the record (the
// large-scale method at that iterate; the medium-scale method at its accepted point, the
// record's point when it was an improvement), termination kStopRequest and exit flag -1, with
// every output of a finished run. An exception the callback throws ends the solve as Error with
// its message.
RESMIN_API Result solve(const Residual& fun,
                        const Vector& x0,
                        const Vector& lb,
                        const Vector& ub,
                        Options options,
                        const IterationCallback& callback);

// The same with both: the stop poll of the solve above and the callback on every iteration.
RESMIN_API Result solve(const Residual& fun,
                        const Vector& x0,
                        const Vector& lb,
                        const Vector& ub,
                        const Options& options,
                        const std::function<bool()>& stop_requested,
                        const IterationCallback& callback);

// The options as a solve of n variables takes them: keys spelt as the defaults record spells
// them, fixed-set texts and default expressions in the solver's case, unknown keys left out
// (one warning each), MemoryLimit checked and kept. Throws Error for a value that a solve
// refuses.
struct CheckedOptions {
  Options options;
  std::vector<std::string> warnings;
};
RESMIN_API CheckedOptions check_options(const Options& options, Eigen::Index n);

// The defaults record, key -> value (the texts of the three default expressions in the number
// of variables are kept as texts); defaults_in_order() gives them in the solver's order.
RESMIN_API Options defaults();
RESMIN_API std::vector<std::pair<std::string, OptionValue>> defaults_in_order();

}  // namespace resmin

// Many independent fits at once on every core: resmin::solve_batch.
#include "resmin/batch.hpp"  // IWYU pragma: export

// Standard errors, covariance and correlations of a result: resmin::statistics.
#include "resmin/statistics.hpp"  // IWYU pragma: export

// An expression residual evaluated outside a solve: resmin::ExpressionEvaluator.
#include "resmin/expression.hpp"  // IWYU pragma: export
