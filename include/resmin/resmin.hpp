// resmin for C++ callers: minimise the sum of squares of a residual vector F(x) over the box
// lb <= x <= ub, with the residual given as a C++ callable.
//
//   resmin::Result r = resmin::solve(
//       [](const Eigen::VectorXd& x) { return Eigen::VectorXd(...); }, x0, lb, ub,
//       {{"display", "iter"}, {"MaxIter", 50}});
//
// The facade runs the same road as the host: the callable becomes a host function object, and
// the solver's entry point runs in a host session of its own made current for the call. Output
// (iteration tables, messages) goes to standard output and warnings to standard error, as the
// host prints them; option "display" "off" silences the output.
//
// Errors: every failure (bad arguments, an error raised inside the callable through
// host::raise, an option of the wrong kind) reaches the caller as resmin::Error, which is the
// host's error type; its what() is the message.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "host/session.hpp"

namespace resmin {

using Error = host::Error;

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;
using SparseMatrix = Eigen::SparseMatrix<double>;

// A Jacobian, dense or sparse; std::monostate where there is none.
using Jacobian = std::variant<std::monostate, Matrix, SparseMatrix>;

// The user's residual: F(x) only (the Jacobian then comes from finite differences), or F(x)
// and, when `jacobian` is not null, J(x) written into it. The Jacobian is used when option
// "Jacobian" is "on"; without it the callable is asked for F only.
class Residual {
 public:
  using ValueFn = std::function<Vector(const Vector& x)>;
  using ValueJacobianFn = std::function<Vector(const Vector& x, Jacobian* jacobian)>;

  Residual(ValueFn fn);          // NOLINT: a callable converts implicitly
  Residual(ValueJacobianFn fn);  // NOLINT
  template <typename F>
  requires std::is_invocable_r_v<Vector, F, const Vector&> Residual(F fn)
      : Residual(ValueFn(std::move(fn))) {}  // NOLINT
  template <typename F>
  requires std::is_invocable_r_v<Vector, F, const Vector&, Jacobian*> Residual(F fn)
      : Residual(ValueJacobianFn(std::move(fn))) {}  // NOLINT

  const ValueJacobianFn& function() const { return fn_; }

 private:
  ValueJacobianFn fn_;
};

// An option value: a number, a text, or a matrix (dense or sparse, e.g. "JacobPattern").
class OptionValue {
 public:
  OptionValue(double v) : value_(v) {}                          // NOLINT: values convert implicitly
  OptionValue(int v) : value_(static_cast<double>(v)) {}        // NOLINT
  OptionValue(const char* text) : value_(std::string(text)) {}  // NOLINT
  OptionValue(std::string text) : value_(std::move(text)) {}    // NOLINT
  OptionValue(Matrix m) : value_(std::move(m)) {}               // NOLINT
  OptionValue(SparseMatrix m) : value_(std::move(m)) {}         // NOLINT

  const std::variant<double, std::string, Matrix, SparseMatrix>& value() const { return value_; }

 private:
  std::variant<double, std::string, Matrix, SparseMatrix> value_;
};

// Option key -> value; keys are matched without regard to case, unknown keys are ignored.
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

struct Result {
  Vector x;                       // the solution
  std::optional<double> resnorm;  // sum of squares at x (empty on inconsistent bounds)
  Vector residual;                // F(x)
  int exitflag = 0;  // 1 converged, 0 limit reached, -1 stopped / no progress / infeasible
  OutputRecord output;
  Vector lambda_lower;  // multipliers of the lower and upper bounds (large-scale)
  Vector lambda_upper;
  Jacobian jacobian;  // J at x as the method returned it
};

// Solves the problem from x0 within lb <= x <= ub (empty vectors: no bounds). Raises Error.
Result solve(const Residual& fun,
             const Vector& x0,
             const Vector& lb = Vector(),
             const Vector& ub = Vector(),
             const Options& options = {});

// The defaults record, key -> value, in no particular order (the texts of the three default
// expressions in the number of variables are kept as texts).
Options defaults();

}  // namespace resmin
