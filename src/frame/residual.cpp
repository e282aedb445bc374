// The counted evaluation path of the user's residual function.
#include "frame/residual.hpp"

#include <string>

#include "frame/residual_checks.hpp"
#include "host/call.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace frame {

// Any kind of value may be passed, since is_text is false for a value that is not text; such a
// value falls through to kUndefined and nothing is raised here.
CallType calltype_of(const Array& text) {
  if (text.is_text("fun")) return CallType::kFun;
  if (text.is_text("fungrad")) return CallType::kFunGrad;
  if (text.is_text("fun_then_grad")) return CallType::kFunThenGrad;
  return CallType::kUndefined;
}

void raise_undefined_calltype(std::string_view solver) {
  host::raise("Undefined calltype in " + std::string(solver));
}

ResidualFunction::ResidualFunction(const Array& residual_fn,
                                   const Array& target,
                                   std::span<const Array> extra)
    : residual_fn_(residual_fn), target_(target) {
  // Slot 0 is kept for x, so the extra arguments start at index 1, where extra() looks for them.
  args_.reserve(extra.size() + 1);
  args_.emplace_back();
  args_.insert(args_.end(), extra.begin(), extra.end());
}

ResidualFunction ResidualFunction::from_descriptor(const Array& fun_desc,
                                                   const Array& target,
                                                   std::span<const Array> extra) {
  ResidualFunction f(fun_desc.cell_at(3), target, extra);
  f.calltype_ = calltype_of(fun_desc.cell_at(1));
  // The Jacobian function is read only when the descriptor has a fourth element; otherwise
  // jacobian_fn_ stays the empty value.
  if (fun_desc.numel() >= 4) f.jacobian_fn_ = fun_desc.cell_at(4);
  return f;
}

namespace {

// `fn` as a worker thread calls it: the worker copy of a function object (of the function a
// name stands for), the empty value as it is; nothing when there is no such copy.
std::optional<Array> worker_function(const Array& fn) {
  if (fn.is_empty() && !fn.is_function()) return fn;
  Array copy = host::worker_copy(host::session().resolve(fn));
  if (copy.is_absent()) return std::nullopt;
  return copy;
}

}  // namespace

std::optional<ResidualFunction> ResidualFunction::for_worker() const {
  std::optional<Array> residual = worker_function(residual_fn_);
  std::optional<Array> jacobian = worker_function(jacobian_fn_);
  if (!residual || !jacobian) return std::nullopt;
  // The extra arguments are shared by the workers as they are.
  for (const Array& e : extra()) {
    if (!host::shareable_value(e)) return std::nullopt;
  }
  ResidualFunction copy(*residual, target_, extra());
  copy.calltype_ = calltype_;
  copy.jacobian_fn_ = std::move(*jacobian);
  copy.start_count_ = start_count_;
  return copy;
}

void ResidualFunction::call(const Array& fn, const Array& x, int nout) {
  args_[0] = x;
  host::session().call_into(fn, args_, nout, outs_);
  // Lets go of x after the call: a payload still shared with this slot would be copied at the
  // caller's next write to it.
  args_[0] = Array();
}

void ResidualFunction::check(const Array& value) const {
  if (start_count_ < 0) {
    check_residual_value(value, kAtStart);
  } else {
    check_later_residual(value, start_count_);
  }
}

namespace {

// True when the value is its own column of elements (as_column would give it back as it is).
bool is_column(const Array& a) { return a.is_numeric() && !a.is_logical() && a.cols() == 1; }

}  // namespace

Array ResidualFunction::residual_of(Array value) const {
  check(value);
  if (!target_.is_empty()) value = host::minus(value, target_);
  if (is_column(value)) return value;
  return value.as_column();
}

ResidualFunction::Value ResidualFunction::value(const Array& x) {
  call(residual_fn_, x, 1);
  Array v = take(0);
  // Counted before the check in residual_of, so a call whose value is then rejected still counts.
  ++evaluations_;
  Array r = residual_of(v);
  return {std::move(v), std::move(r)};
}

Array ResidualFunction::residual(const Array& x) {
  call(residual_fn_, x, 1);
  ++evaluations_;
  return residual_of(take(0));
}

ResidualFunction::ValueAndJacobian ResidualFunction::value_and_jacobian(const Array& x,
                                                                        std::string_view solver) {
  ValueAndJacobian e;
  switch (calltype_) {
    case CallType::kFun:
      call(residual_fn_, x, 1);
      e.value = take(0);
      break;
    case CallType::kFunGrad:
      call(residual_fn_, x, 2);
      e.value = take(0);
      e.jacobian = take(1);
      break;
    case CallType::kFunThenGrad:
      call(residual_fn_, x, 1);
      // The value must be moved out before the Jacobian call, because both calls leave their
      // outputs in outs_.
      e.value = take(0);
      call(jacobian_fn_, x, 1);
      e.jacobian = take(0);
      break;
    default:
      raise_undefined_calltype(solver);
  }
  // A separate Jacobian call is not counted: "fun_then_grad" adds one here, as "fun" does.
  ++evaluations_;
  e.residual = residual_of(e.value);
  return e;
}

}  // namespace frame
