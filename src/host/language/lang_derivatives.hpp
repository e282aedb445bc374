// Exact first derivatives of functions written in the host language, by forward-mode automatic
// differentiation: the compiled tree of the function is mirrored once by a tree of derivative
// rules, and evaluating that tree on dual values gives F and its derivatives together. Parts
// of the tree that do not depend on the differentiated argument are evaluated by the ordinary
// nodes, and the ordinary evaluation of the function is not touched.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "host/array.hpp"

namespace host::lang {

class DerivativeTree;

class Derivatives {
 public:
  struct Value {
    Array value;       // F(args)
    Dense directions;  // numel(F)-by-k: the derivatives of F's elements along the seeds
  };

  explicit Derivatives(std::shared_ptr<const DerivativeTree> tree);

  // F at `args` and its derivatives with respect to the differentiated argument along the
  // columns of `seed` (numel(argument)-by-k). Raises the function's own errors, and a clear
  // error for a seed of the wrong size.
  Value evaluate(std::span<const Array> args, const Dense& seed) const;

  // F's Jacobian with respect to the argument: numel(F)-by-numel(argument), dense. The
  // tangents it holds are reserved from the session's budget while it runs, less `reserved`
  // bytes the caller holds for them already. Raises "out of memory" before evaluating when
  // they do not fit.
  Value jacobian(std::span<const Array> args, double reserved = 0) const;

 private:
  std::shared_ptr<const DerivativeTree> tree_;
};

// Exact derivatives of a function object with respect to its argument `argument` (0 is x): an
// expression in x and P1..Pk, an anonymous function, or the name of one defined in the session.
// `message` is empty when they are available; otherwise it says why not, as in "exact
// derivatives are not available for 'floor' in 'P1 - floor(x(1))'".
struct PreparedDerivatives {
  std::shared_ptr<const Derivatives> derivatives;
  std::string message;
};
PreparedDerivatives prepare_derivatives(const Array& function, int argument = 0);

}  // namespace host::lang
