// The user's residual function F of one run, and the one path by which it is evaluated.
//
// A function descriptor (made by the driver from FUN) is the cell row {calltype, solver name,
// residual function, Jacobian function, ...}. The calltype says where the Jacobian comes from:
// "fun" the residual alone (the Jacobian is differenced), "fungrad" the residual function with
// a second output, "fun_then_grad" a separate Jacobian function. The driver, both methods and
// the grouped differences evaluate F through this type: x goes first (in the caller's shape),
// then the extra arguments; target data, when given, are subtracted; every evaluation counts.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace frame {

using host::Array;

enum class CallType { kFun, kFunGrad, kFunThenGrad, kUndefined };

// The calltype a descriptor's text names (kUndefined for any other value).
CallType calltype_of(const Array& text);

class ResidualFunction {
 public:
  // The residual function alone (calltype "fun"), as the grouped differences are handed it.
  ResidualFunction(const Array& residual_fn, const Array& target, std::span<const Array> extra);
  // From a function descriptor.
  static ResidualFunction from_descriptor(const Array& fun_desc,
                                          const Array& target,
                                          std::span<const Array> extra);

  // F at x as the function returned it, and as the residual column F(x) - target.
  struct Value {
    Array value;
    Array residual;
  };
  struct ValueAndJacobian {
    Array value;
    Array residual;
    Array jacobian;
  };

  // One evaluation of F alone, whatever the calltype.
  Value value(const Array& x);
  // The same, the residual column alone: the value itself when it is a column and no target
  // is subtracted (no copy is made).
  Array residual(const Array& x);
  // One evaluation of F with the Jacobian the calltype provides: the second output of the
  // residual function ("fungrad"), the Jacobian function ("fun_then_grad"), or none ("fun":
  // the Jacobian is left empty for differences to fill). Raises "Undefined calltype in
  // <solver>" for any other calltype, before any call.
  ValueAndJacobian value_and_jacobian(const Array& x, std::string_view solver);

  // Every value is checked to be a residual (frame/residual_checks.hpp): numbers, nonempty,
  // and, once the count at the start point is given here, of that count.
  void expect_count(host::Index start_count) { start_count_ = start_count; }

  // A copy for a worker thread to evaluate beside this one: the same functions as their worker
  // copies (host::Callable::for_worker; a function named by text is looked up now), the same
  // target and extra arguments, storage and an evaluation count of its own. Nothing when a
  // function cannot be called from several threads at once.
  std::optional<ResidualFunction> for_worker() const;

  CallType calltype() const { return calltype_; }
  const Array& residual_fn() const { return residual_fn_; }
  const Array& target() const { return target_; }
  std::span<const Array> extra() const { return {args_.data() + 1, args_.size() - 1}; }
  // The evaluations of the run: those made through this object, and those counted in.
  int evaluations() const { return evaluations_; }
  // Counts k evaluations of F made for this run elsewhere (the start residual a caller
  // evaluated and handed in, the evaluations of worker copies).
  void count_evaluations(int k) { evaluations_ += k; }

 private:
  // Calls `fn` at x for `nout` outputs, which it leaves in outs_.
  void call(const Array& fn, const Array& x, int nout);
  Array take(std::size_t k) { return std::move(outs_[k]); }
  Array residual_of(Array value) const;
  void check(const Array& value) const;

  CallType calltype_ = CallType::kFun;
  Array residual_fn_, jacobian_fn_, target_;
  std::vector<Array> args_;  // x, then the extra arguments
  // The outputs of the last call, kept for the run so that a call makes no list of them.
  std::array<Array, 2> outs_;
  int evaluations_ = 0;
  host::Index start_count_ = -1;  // unknown: the next value is the start point's
};

// Raises "Undefined calltype in <solver>".
[[noreturn]] void raise_undefined_calltype(std::string_view solver);

}  // namespace frame
