// An expression residual evaluated outside a solve: resmin::ExpressionEvaluator.
#pragma once

#include <memory>

#include "resmin/resmin.hpp"

namespace resmin {

// For a caller that runs iterations of its own over an expression residual (the Python
// front's least_squares, which applies SciPy's tests): the text is prepared once, as a solve
// prepares it, and each call is one evaluation as a solve's would be: F(x) and, for an
// expression made with Derivatives::kExact, J(x) (sparse with the entries of option
// "JacobPattern" when `options` holds one). One object is for one thread at a time. Throws
// Error: for a residual that is not an expression, a text the host cannot prepare, or an
// evaluation that fails.
class RESMIN_API ExpressionEvaluator {
 public:
  explicit ExpressionEvaluator(const Residual& expression, const Options& options = {});
  ~ExpressionEvaluator();
  ExpressionEvaluator(ExpressionEvaluator&&) noexcept;
  ExpressionEvaluator& operator=(ExpressionEvaluator&&) noexcept;

  // F(x), and J(x) into *jacobian when it is not null (an expression with exact derivatives
  // only).
  Vector operator()(const Vector& x, Jacobian* jacobian = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace resmin
