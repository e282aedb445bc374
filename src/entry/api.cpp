// The C++ facade: the solver's typed input made from C++ values (x0 and the bounds read in
// place, the options checked and merged as typed settings; only the residual is a host function),
// one typed solve in a host session of its own, the library's result from the typed result, and
// the host error into the library's own at the boundary.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "entry/exact_jacobian.hpp"
#include "entry/function_table.hpp"
#include "entry/loss.hpp"
#include "entry/plugin_entry.hpp"
#include "entry/shared_residual.hpp"
#include "frame/observer.hpp"
#include "frame/option_check.hpp"
#include "frame/options.hpp"
#include "host/call.hpp"
#include "host/language.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"
#include "resmin/batch.hpp"
#include "resmin/resmin.hpp"

namespace resmin {
namespace {

using host::Array;

Vector vector_of(const Array& a) {
  if (a.is_empty()) return Vector();
  // A dense value is read in place (one copy, not a dense copy and then a vector).
  if (a.is_double()) return Eigen::Map<const Vector>(a.dense().data(), a.numel());
  return a.to_dense().reshaped();
}

// The values of `a` into `v`, whose storage is kept when it has their count (a dense value is
// read in place).
void read_into(Vector& v, const Array& a) {
  if (a.is_double()) {
    v = Eigen::Map<const Vector>(a.dense().data(), a.numel());
  } else {
    v = vector_of(a);
  }
}

Array array_of(const Jacobian& jacobian) {
  if (const auto* dense = std::get_if<Matrix>(&jacobian)) return Array::copy_of(*dense);
  if (const auto* sparse = std::get_if<SparseMatrix>(&jacobian)) return Array(*sparse);
  host::raise(
      "The residual function was asked for its Jacobian but gave none; write it into the "
      "Jacobian argument, or set option \"Jacobian\" to \"off\"");
}

Jacobian jacobian_of(const Array& a) {
  if (a.is_sparse()) return SparseMatrix(a.sparse());
  if (a.is_double() && !a.is_empty()) return Matrix(a.dense());
  return std::monostate{};
}

// Calls the user's callable. Whatever it throws ends the solve the way a host error raised
// inside a user function does, so the solver's clean-up and messages apply; the message of a
// standard exception is kept, and any other says what the callable did.
void call_user(const Residual::IntoJacobianFn& fn, const Vector& x, Vector& f, Jacobian* jacobian) {
  try {
    fn(x, f, jacobian);
  } catch (const host::Error&) {
    throw;
  } catch (const std::bad_function_call&) {
    host::raise("the residual function is empty (a std::function holding no callable was called)");
  } catch (const std::exception& e) {
    host::raise(e.what());
  } catch (...) {
    host::raise("the residual function threw an exception that is not a std::exception");
  }
}

// The user's callable as one writing into storage: a callable returning F (and writing J into
// a Jacobian of its own, empty at each call) has its values moved into the storage.
Residual::IntoJacobianFn into_storage(const Residual& fun) {
  if (fun.into_function()) return fun.into_function();
  return [fn = fun.function()](const Vector& x, Vector& f, Jacobian* jacobian) {
    // The last F goes before the callable makes the next, so that two are never held at once.
    f = Vector();
    if (jacobian == nullptr) {
      f = fn(x, nullptr);
      return;
    }
    Jacobian own;
    f = fn(x, &own);
    *jacobian = std::move(own);
  };
}

// A host value of `values`, written into `slot`'s storage when the slot alone holds it and has
// their size (nobody kept the value handed out last time), or else made anew into the slot.
Array kept(Array& slot, const Eigen::Ref<const host::Dense>& values) {
  if (slot.owns_storage() && slot.is_double() && slot.rows() == values.rows() &&
      slot.cols() == values.cols()) {
    host::Dense& storage = slot.dense_mut();
    // F and a dense J are contiguous: one straight copy, not a copy column by column.
    if (values.outerStride() == values.rows()) {
      std::copy_n(values.data(), values.size(), storage.data());
    } else {
      storage = values;
    }
  } else {
    slot = Array::copy_of(values);
  }
  return slot;
}

// The callable as a host function object: x -> F, or x -> (F, J) when two outputs are asked.
// It is made for one run, whose evaluations come one after another, and keeps x as the
// callable receives it, the F and J the callable writes, and the values it hands back, so that
// an evaluation makes no host values of its own.
class UserFunction final : public host::CallableInto {
 public:
  explicit UserFunction(Residual::IntoJacobianFn fn) : fn_(std::move(fn)) {}

  void call_into(std::span<const Array> args, int nout, std::span<Array> outs) const override {
    read_into(x_, args[0]);
    if (nout < 2) {
      call_user(fn_, x_, f_, nullptr);
      outs[0] = kept(value_, f_);
      return;
    }
    call_user(fn_, x_, f_, &j_);
    outs[0] = kept(value_, f_);
    outs[1] = jacobian_array(j_);
  }
  std::string text() const override { return std::string(kName); }
  std::string name() const override { return std::string(kName); }
  // The same callable with storage of its own: the caller has said that it may be called from
  // several threads at once.
  std::shared_ptr<const host::Callable> for_worker() const override {
    return std::make_shared<const UserFunction>(fn_);
  }

 private:
  static constexpr std::string_view kName = "fun";

  Array jacobian_array(const Jacobian& jacobian) const {
    if (const auto* dense = std::get_if<Matrix>(&jacobian)) return kept(jacobian_, *dense);
    return array_of(jacobian);
  }

  Residual::IntoJacobianFn fn_;
  mutable Vector x_, f_;
  mutable Jacobian j_;
  mutable Array value_, jacobian_;
};

// The Jacobian-product function of a residual whose Jacobian is known by its products: the
// method calls it as (Y, info, aux) for J'·(J·Y) and as (Y, info, aux, -1) for J'·Y, with the
// Jacobian information the residual gave at the point it holds.
class ProductsFunction final : public host::CallableInto {
 public:
  explicit ProductsFunction(Residual::JacobianProducts fn) : fn_(std::move(fn)) {}

  void call_into(std::span<const Array> args, int, std::span<Array> outs) const override {
    const int flag = args.size() > 3 && !args[3].is_empty() ? int(args[3].scalar()) : 0;
    Matrix product;
    try {
      product = fn_(jacobian_of(args[1]), args[0].to_dense(), flag);
    } catch (const host::Error&) {
      throw;
    } catch (const std::exception& e) {
      host::raise(e.what());
    } catch (...) {
      host::raise("the Jacobian-product function threw an exception that is not a std::exception");
    }
    outs[0] = Array(host::Dense(std::move(product)));
  }
  std::string text() const override { return "jacobian products"; }

 private:
  Residual::JacobianProducts fn_;
};

// The preconditioner of such a run: none (an empty factor, which the method applies as the
// identity).
class NoPreconditioner final : public host::CallableInto {
 public:
  void call_into(std::span<const Array>, int, std::span<Array> outs) const override {
    for (Array& out : outs) out = Array();
  }
  std::string text() const override { return "no preconditioner"; }
};

// A residual with a Jacobian known by its products runs with them and no preconditioner.
void set_products(const Residual& residual, frame::RunOptions& options) {
  if (!residual.jacobian_products()) return;
  if (!residual.loss().is_linear()) {
    host::raise(
        "a Jacobian known by its products takes no robust loss: the loss's layer needs "
        "the Jacobian's matrix");
  }
  options.set(
      "JacobMult",
      Array::function(std::make_shared<const ProductsFunction>(residual.jacobian_products())));
  options.set("Preconditioner", Array::function(std::make_shared<const NoPreconditioner>()));
}

Array function_object(const Residual& fun) {
  return Array::function(std::make_shared<const UserFunction>(into_storage(fun)));
}

// FUN as the host receives it: a function object for a callable, the text for an expression
// (prepared by the host itself).
Array fun_of(const Residual& fun) {
  return fun.is_expression() ? Array(fun.text()) : function_object(fun);
}

// The facade's own option: the memory budget of the solve's session, a number of bytes (Inf
// for none) or a size text ("4G").
constexpr std::string_view kMemoryLimitKey = "MemoryLimit";

bool is_memory_limit(std::string_view key) { return frame::same_key(key, kMemoryLimitKey); }

void set_memory_limit(const OptionValue& value) {
  const std::string what = "option " + std::string(kMemoryLimitKey);
  std::int64_t bytes = 0;
  if (const auto* number = std::get_if<double>(&value.value())) {
    bytes = host::memory_size(*number, what);
  } else if (const auto* text = std::get_if<std::string>(&value.value())) {
    bytes = host::memory_size(*text, what);
  } else {
    host::raise(what + " must be a number of bytes or a size text such as 4G");
  }
  host::session().memory().set_limit(bytes);
}

// An option's value as the solver's setting: a number or a text as it is (an empty text as the
// empty text value, which stands for the default), a matrix as the host value the method reads
// (a sparse one takes the storage over).
frame::OptionSetting setting_of(OptionValue::Value&& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (auto* text = std::get_if<std::string>(&value)) {
    if (text->empty()) return Array(*text);
    return std::move(*text);
  }
  if (auto* dense = std::get_if<Matrix>(&value)) {
    return frame::setting_of(Array(host::Dense(std::move(*dense))));
  }
  return frame::setting_of(Array(std::move(std::get<SparseMatrix>(value))));
}

// The options as settings, in the caller's order; MemoryLimit sets the budget of the solve's
// session instead. Options the call owns hand their matrices (a large JacobPattern) over, not
// copied.
OptionValue::Value value_taken(OptionValue& value) { return std::move(value).release(); }
OptionValue::Value value_taken(const OptionValue& value) { return value.value(); }

template <typename GivenOptions>
frame::GivenSettings settings_from(GivenOptions& options) {
  frame::GivenSettings settings;
  settings.reserve(options.size());
  for (auto& [key, value] : options) {
    if (is_memory_limit(key)) {
      set_memory_limit(value);
      continue;
    }
    settings.emplace_back(key, setting_of(value_taken(value)));
  }
  return settings;
}

frame::GivenSettings settings_of(Options&& options) { return settings_from(options); }
// The caller's options are read, not copied whole.
frame::GivenSettings settings_of(const Options& options) { return settings_from(options); }

// The options a solve of n variables runs with; the check's warnings are printed and kept in
// `warnings`.
frame::RunOptions checked_options(frame::GivenSettings settings,
                                  host::Index n,
                                  std::vector<std::string>& warnings) {
  frame::RunOptions options = frame::checked_settings(std::move(settings), n, warnings);
  for (const std::string& warning : warnings) host::warning(warning);
  return options;
}

// A side of the box for n variables: none, one value for every variable (made n values in
// `expanded`), or n values read in place.
largescale::Bound bound_of(const Vector& bound,
                           std::string_view name,
                           host::Index n,
                           double infinity,
                           host::Dense& expanded) {
  const std::string refusal =
      frame::bound_length_refusal(name, bound.size(), "x0", n, "an empty vector");
  if (!refusal.empty()) host::raise(refusal);
  if (bound.size() == 0) return largescale::Bound::none(infinity, n);
  if (bound.size() == 1 && n > 1) {
    expanded = host::Dense::Constant(n, 1, bound(0));
    return Eigen::Map<const largescale::Vec>(expanded.data(), n);
  }
  return Eigen::Map<const largescale::Vec>(bound.data(), n);
}

OptionValue option_value(const Array& a) {
  if (a.is_char()) return OptionValue(a.text());
  if (a.is_sparse()) return OptionValue(SparseMatrix(a.sparse()));
  if (a.is_scalar()) return OptionValue(a.scalar());
  return OptionValue(a.to_dense());
}

OptionValue option_value(const frame::OptionSetting& setting) {
  if (const auto* number = std::get_if<double>(&setting)) return OptionValue(*number);
  if (const auto* text = std::get_if<std::string>(&setting)) return OptionValue(*text);
  return option_value(frame::array_of(setting));
}

// A session made while another is current on the thread (a fit of a batch) prints to that
// one's streams; otherwise to the standard streams.
void write_where_the_caller_writes(host::Session& session) {
  if (host::Session* caller = host::Session::scoped()) {
    session.set_output(&caller->output());
    session.set_warning_output(&caller->warning_output());
  }
}

Termination public_termination(frame::Termination t) {
  switch (t) {
    case frame::Termination::kNone:
      return Termination::kNone;
    case frame::Termination::kFunctionChange:
      return Termination::kFunctionChange;
    case frame::Termination::kStepSize:
      return Termination::kStepSize;
    case frame::Termination::kOptimality:
      return Termination::kOptimality;
    case frame::Termination::kGradient:
      return Termination::kGradient;
    case frame::Termination::kNoProgress:
      return Termination::kNoProgress;
    case frame::Termination::kIterationLimit:
      return Termination::kIterationLimit;
    case frame::Termination::kEvaluationLimit:
      return Termination::kEvaluationLimit;
    case frame::Termination::kStopRequest:
      return Termination::kStopRequest;
    case frame::Termination::kInconsistentBounds:
      return Termination::kInconsistentBounds;
    case frame::Termination::kError:
      return Termination::kError;
  }
  return Termination::kNone;
}

// What the facade watches in a run: the caller's callback on every iteration (what ended the
// run is in the solver's typed result).
class RunObserver final : public frame::Observer {
 public:
  explicit RunObserver(const IterationCallback* callback = nullptr) : callback_(callback) {}

  bool on_iteration(const frame::IterationRecord& r) override {
    if (callback_ == nullptr || !*callback_) return true;
    IterationRecord record;
    record.large_scale = r.method == frame::Method::kLargeScale;
    record.iteration = r.iteration;
    record.func_count = r.func_count;
    new (&record.x) Eigen::Map<const Vector>(r.x.data(), Eigen::Index(r.x.size()));
    record.sum_squares = r.sum_squares;
    record.step_norm = r.step_norm;
    record.optimality = r.optimality;
    record.cg_iterations = r.cg_iterations;
    record.radius_or_lambda = r.radius_or_lambda;
    // A standard exception of the callback ends the solve as a host error does.
    try {
      return (*callback_)(record);
    } catch (const host::Error&) {
      throw;
    } catch (const std::exception& e) {
      host::raise(e.what());
    }
  }

 private:
  const IterationCallback* callback_;
};

// What runs on a solve's result in its session before it is converted: the further arguments
// of the user's function and the typed result.
using Finish = std::function<void(std::span<const Array> extra, driver::ResminResult& result)>;

// `body` in a session of its own; the host error leaves as Error. `observers` watch the run.
template <typename Body>
auto in_session(const Body& body, std::span<frame::Observer* const> observers = {}) {
  host::Session session;
  entry::install_host(session);
  write_where_the_caller_writes(session);
  host::SessionScope scope(session);
  std::vector<std::unique_ptr<frame::ObserverScope>> watching;
  for (frame::Observer* observer : observers) {
    watching.push_back(std::make_unique<frame::ObserverScope>(*observer));
  }
  try {
    return body();
  } catch (const host::Error& e) {
    throw Error(e.what());
  } catch (const std::bad_alloc& e) {  // storage for the inputs or the results
    throw Error(standard_error_message(e, "resmin::solve"));
  } catch (const std::length_error& e) {
    throw Error(standard_error_message(e, "resmin::solve"));
  }
}

}  // namespace

Residual::Residual(ValueFn fn)
    : fn_([fn = std::move(fn)](const Vector& x, Jacobian*) { return fn(x); }) {}

Residual::Residual(ValueJacobianFn fn) : fn_(std::move(fn)) {}

Residual::Residual(IntoFn fn)
    : Residual(IntoJacobianFn(
          [fn = std::move(fn)](const Vector& x, Vector& f, Jacobian*) { fn(x, f); })) {}

Residual::Residual(IntoJacobianFn fn)
    : fn_([fn](const Vector& x, Jacobian* jacobian) {
        Vector f;
        fn(x, f, jacobian);
        return f;
      }),
      into_(std::move(fn)) {}

Residual::Residual(std::string text, std::vector<Matrix> params, Derivatives derivatives)
    : is_expression_(true),
      text_(std::move(text)),
      params_(std::move(params)),
      derivatives_(derivatives) {}

Residual Residual::expression(std::string text,
                              std::vector<Matrix> params,
                              Derivatives derivatives) {
  return Residual(std::move(text), std::move(params), derivatives);
}

namespace {

// The output record of the method that ran; fields it does not fill stay empty.
OutputRecord output_of(const largescale::SnlsResult& m) {
  OutputRecord out;
  out.iterations = m.iterations;
  out.funcCount = m.func_count;
  out.cgiterations = m.cg_iterations;
  out.firstorderopt = m.first_order_opt;
  out.algorithm = largescale::algorithm(m);
  return out;
}
OutputRecord output_of(const mediumscale::NlsqResult& m) {
  OutputRecord out;
  out.iterations = m.iterations;
  out.funcCount = m.func_count;
  out.stepsize = m.stepsize;
  out.algorithm = mediumscale::algorithm(m);
  return out;
}
OutputRecord output_of(const std::monostate&) { return {}; }

// The library's result from the solver's, in the solve's session.
Result result_of(driver::ResminResult&& s) {
  Result r;
  r.termination = public_termination(s.termination);
  r.message = std::move(s.message);
  r.x = vector_of(s.x);
  r.resnorm = s.sum_squares;
  r.residual = vector_of(s.residual);
  r.exitflag = static_cast<int>(s.exit_flag);
  r.output = std::visit([](const auto& m) { return output_of(m); }, s.method);
  if (auto* large = std::get_if<largescale::SnlsResult>(&s.method);
      large != nullptr && large->has_multipliers) {
    r.lambda_lower = std::move(large->lambda_lower);
    r.lambda_upper = std::move(large->lambda_upper);
  }
  r.jacobian = jacobian_of(s.jacobian);
  // A stopped run ends with exit flag -1 in this library, whichever method ran (the
  // medium-scale method keeps the flag it holds when it stops, 1 unless a test had set it).
  if (r.termination == Termination::kStopRequest) r.exitflag = -1;
  return r;
}

// Asks the caller's stop poll; whatever it throws ends the solve with a message saying so.
bool stop_asked(const std::function<bool()>& poll) {
  try {
    return poll();
  } catch (const host::Error&) {
    throw;
  } catch (const std::exception& e) {
    host::raise(std::string("the stop poll threw an exception: ") + e.what());
  } catch (...) {
    host::raise("the stop poll threw an exception that is not a std::exception");
  }
}

// The caller's stop poll as an observer: asked at every iteration, a true answer stops the run
// there.
class StopPoll final : public frame::Observer {
 public:
  explicit StopPoll(const std::function<bool()>& poll) : poll_(poll) {}
  bool on_iteration(const frame::IterationRecord&) override {
    if (stop_asked(poll_)) stopped_ = true;
    return !stopped_;
  }
  bool stopped() const { return stopped_; }

 private:
  const std::function<bool()>& poll_;
  bool stopped_ = false;
};

// FUN as a host function: the prepared expression, or the callable's function object.
Array prepared_fun(const Residual& fun) {
  if (!fun.is_expression()) return fun_of(fun);
  host::lang::Prepared prepared =
      host::lang::prepare_function(Array(fun.text()), static_cast<int>(fun.params().size()));
  if (!prepared.message.empty()) host::raise(prepared.message);
  return prepared.function;
}

bool exact(const Residual& residual) { return residual.derivatives() == Derivatives::kExact; }

// What a solve reads beside the caller's start and bounds: FUN (the user's function, reached
// through the host), the parameters passed after x, the options, and a bound given as one value
// for every variable made n values.
struct SolveInput {
  Array fun;
  std::vector<Array> extra;
  frame::RunOptions options;
  host::Dense lb, ub;
  largescale::Bound lower = largescale::Bound::none(-largescale::kInf, 0);
  largescale::Bound upper = largescale::Bound::none(largescale::kInf, 0);
  largescale::TrustRegionSettings trust_region;

  driver::ResminInput input(const Vector& x0) const {
    return {.fun = fun,
            .x0 = std::span<const double>(x0.data(), std::size_t(x0.size())),
            .lb = lower,
            .ub = upper,
            .options = options,
            .extra = extra,
            .want_multipliers = true,
            .trust_region = trust_region};
  }
};

// The large-scale method's trust region as the residual asks for it.
largescale::TrustRegionSettings trust_region_of(const Residual& residual) {
  const Residual::TrustRegion& t = residual.trust_region();
  if (!(t.initial_radius >= 0 && std::isfinite(t.initial_radius))) {
    host::raise_format(
        "the trust region's initial radius must be a finite number >= 0 (0: the method's own), "
        "not %g",
        Array(t.initial_radius));
  }
  return {.subproblem = t.subproblem == Residual::TrustRegion::Subproblem::kExact
                            ? largescale::TrustSubproblem::kExact
                            : largescale::TrustSubproblem::kSubspace,
          .initial_radius = t.initial_radius};
}

// The typed input of a solve. An expression with exact derivatives becomes a function returning
// F and J, with option Jacobian "on"; a robust loss is a layer around the user's function (kept
// in `user`, when not null, for the residual of the result). FUN made once for many solves
// (`shared`, when not null) stands for what this solve would make.
SolveInput solve_input(const Residual& residual,
                       const Vector& x0,
                       const Vector& lb,
                       const Vector& ub,
                       frame::GivenSettings given,
                       std::vector<std::string>& warnings,
                       const Array* shared = nullptr,
                       Array* user = nullptr) {
  const host::Index n = x0.size();
  SolveInput in;
  in.lower = bound_of(lb, "lb", n, -largescale::kInf, in.lb);
  in.upper = bound_of(ub, "ub", n, largescale::kInf, in.ub);
  in.options = checked_options(std::move(given), n, warnings);
  set_products(residual, in.options);
  in.trust_region = trust_region_of(residual);
  const bool robust = !residual.loss().is_linear();
  if (shared != nullptr) {
    in.fun = *shared;
    if (exact(residual)) in.options.set("Jacobian", std::string("on"));
  } else {
    in.fun = exact(residual) ? entry::with_exact_jacobian(prepared_fun(residual), in.options)
                             : (robust ? prepared_fun(residual) : fun_of(residual));
  }
  if (user != nullptr) *user = in.fun;
  in.fun = entry::with_loss(in.fun, residual.loss());
  for (const Matrix& p : residual.params()) in.extra.emplace_back(p);
  return in;
}

// A stop asked before the solve begins ends it where it would begin.
Result stopped_before_start(const Vector& x0) {
  Result r;
  r.x = x0;
  r.exitflag = -1;
  r.output.funcCount = 0;
  r.interrupted = true;
  r.termination = Termination::kStopRequest;
  return r;
}

// A run that an error ended once its stop was asked for (a residual that gives up on the stop
// by throwing) ends at the best iterate it reached; the start when it reached none. Under a
// robust loss the user's residual at that point is not known (the method saw its square-root
// form), so it is left empty.
Result stopped_at_once(const frame::BestIterate& best, const Vector& x0, const Residual& fun) {
  Result r = stopped_before_start(x0);
  if (!best.found()) return r;
  r.x = Eigen::Map<const Vector>(best.x().data(), Eigen::Index(best.x().size()));
  r.resnorm = best.sum_squares();
  if (fun.loss().is_linear()) {
    r.residual =
        Eigen::Map<const Vector>(best.residual().data(), Eigen::Index(best.residual().size()));
  }
  r.output.funcCount = best.func_count();
  return r;
}

}  // namespace

// Under a robust loss the method's residual is the square-root form; the result's residual is
// the user's F at x, evaluated once more (with the extra inputs of the run).
Finish user_residual_at_solution(const Residual& residual, const Array& user) {
  if (residual.loss().is_linear()) return {};
  return [&user](std::span<const Array> extra, driver::ResminResult& r) {
    if (!r.x.is_numeric() || r.x.is_empty() || !r.residual.is_numeric()) return;
    std::vector<Array> args = {r.x};
    args.insert(args.end(), extra.begin(), extra.end());
    const Array f = host::session().call1(user, args);
    if (f.is_numeric() && f.numel() == r.residual.numel()) r.residual = f;
  };
}

// A solve of x0 through the typed entry with the facade's observer and the caller's `more`:
// the input made in the solve's session.
Result solved(const Vector& x0,
              const std::function<SolveInput()>& inputs,
              const Finish& finish,
              const IterationCallback* callback = nullptr,
              std::span<frame::Observer* const> more = {}) {
  RunObserver observer(callback);
  std::vector<frame::Observer*> observers = {&observer};
  observers.insert(observers.end(), more.begin(), more.end());
  return in_session(
      [&] {
        const SolveInput in = inputs();
        driver::ResminResult r = entry::solve(in.input(x0));
        if (finish) finish(in.extra, r);
        return result_of(std::move(r));
      },
      observers);
}

Result solve(
    const Residual& fun, const Vector& x0, const Vector& lb, const Vector& ub, Options options) {
  Array user;
  std::vector<std::string> warnings;
  Result r = solved(
      x0,
      [&] {
        return solve_input(
            fun, x0, lb, ub, settings_of(std::move(options)), warnings, nullptr, &user);
      },
      user_residual_at_solution(fun, user));
  r.warnings = std::move(warnings);
  return r;
}

Result solve(const Residual& fun,
             const Vector& x0,
             const Vector& lb,
             const Vector& ub,
             Options options,
             const IterationCallback& callback) {
  Array user;
  std::vector<std::string> warnings;
  Result r = solved(
      x0,
      [&] {
        return solve_input(
            fun, x0, lb, ub, settings_of(std::move(options)), warnings, nullptr, &user);
      },
      user_residual_at_solution(fun, user),
      &callback);
  r.warnings = std::move(warnings);
  return r;
}

Result solve(const Residual& fun,
             const Vector& x0,
             const Vector& lb,
             const Vector& ub,
             const Options& options,
             const std::function<bool()>& stop_requested,
             const IterationCallback& callback) {
  if (!stop_requested) throw Error("resmin::solve: the stop poll is empty (it holds no callable)");
  try {
    if (stop_asked(stop_requested)) return stopped_before_start(x0);
  } catch (const host::Error& e) {
    throw Error(e.what());
  }
  StopPoll poll(stop_requested);
  frame::BestIterate best;
  frame::Observer* const watching[] = {&poll, &best};
  Array user;
  std::vector<std::string> warnings;
  Result r;
  try {
    r = solved(
        x0,
        [&] {
          return solve_input(fun, x0, lb, ub, settings_of(options), warnings, nullptr, &user);
        },
        user_residual_at_solution(fun, user),
        &callback,
        watching);
    // A pass whose own test held as the stop came ends the run by that test, not the stop.
    r.interrupted = poll.stopped() && r.termination == Termination::kStopRequest;
  } catch (const Error&) {
    bool stopped = false;
    try {
      stopped = stop_asked(stop_requested);
    } catch (const host::Error&) {
      // The error that ended the run is the one to report.
    }
    if (!stopped) throw;
    r = stopped_at_once(best, x0, fun);
  }
  r.warnings = std::move(warnings);
  return r;
}

Result solve(const Residual& fun,
             const Vector& x0,
             const Vector& lb,
             const Vector& ub,
             const Options& options,
             const std::function<bool()>& stop_requested) {
  return solve(fun, x0, lb, ub, options, stop_requested, IterationCallback());
}

const char* termination_name(Termination termination) {
  switch (termination) {
    case Termination::kNone:
      return "none";
    case Termination::kFunctionChange:
      return "function change";
    case Termination::kStepSize:
      return "step size";
    case Termination::kOptimality:
      return "optimality";
    case Termination::kGradient:
      return "gradient";
    case Termination::kNoProgress:
      return "no progress";
    case Termination::kIterationLimit:
      return "iteration limit";
    case Termination::kEvaluationLimit:
      return "evaluation limit";
    case Termination::kStopRequest:
      return "stop request";
    case Termination::kInconsistentBounds:
      return "inconsistent bounds";
    case Termination::kError:
      return "error";
  }
  return "none";
}

Result solve(const Residual& fun,
             const Vector& x0,
             const Vector& lb,
             const Vector& ub,
             const Options& options,
             std::stop_token stop) {
  return solve(fun, x0, lb, ub, options, [&stop] { return stop.stop_requested(); });
}

}  // namespace resmin

namespace entry {

using host::Array;
using resmin::Options;
using resmin::Residual;
using resmin::Result;
using resmin::Vector;

Array made_fun(host::Session& session, const Residual& residual, const Options& options) {
  if (resmin::exact(residual)) {
    // The pattern as a solve reads it: the first entry of its name in any case.
    frame::RunOptions given;
    for (auto& [key, value] : resmin::settings_of(options)) {
      if (given.held(key) == nullptr) given.merge(key, std::move(value));
    }
    Array fun = with_exact_jacobian(resmin::prepared_fun(residual), given);
    session.register_table(function_table());
    return fun;
  }
  // A solve prepares a plain expression while the entry point has the table registered.
  session.register_table(function_table());
  return resmin::prepared_fun(residual);
}

host::Array shared_fun(const Residual& residual, const Options& options) {
  if (!residual.is_expression()) return Array::absent();
  // A session as a solve's own: the language and graphics installed.
  host::Session session;
  install_host(session);
  const host::SessionScope scope(session);
  try {
    return made_fun(session, residual, options);
  } catch (const host::Error&) {
    return Array::absent();
  }
}

Result solve_shared(const Array& fun,
                    const Residual& residual,
                    const Vector& x0,
                    const Vector& lb,
                    const Vector& ub,
                    const Options& options,
                    const resmin::IterationCallback* callback) {
  Array user;
  std::vector<std::string> warnings;
  Result r = resmin::solved(
      x0,
      [&] {
        return resmin::solve_input(
            residual, x0, lb, ub, resmin::settings_of(options), warnings, &fun, &user);
      },
      resmin::user_residual_at_solution(residual, user),
      callback);
  r.warnings = std::move(warnings);
  return r;
}

}  // namespace entry

namespace resmin {

std::vector<std::pair<std::string, OptionValue>> defaults_in_order() {
  std::vector<std::pair<std::string, OptionValue>> options;
  for (const frame::OptionRow& row : frame::option_table()) {
    if (!row.listed) continue;
    if (row.kind == frame::OptionKind::kMatrix) {
      options.emplace_back(row.key, Matrix());
    } else if (row.has_number_default()) {
      options.emplace_back(row.key, row.number);
    } else {
      options.emplace_back(row.key, std::string(row.text));
    }
  }
  return options;
}

void check_memory(double bytes, const std::string& what, const Options& options) {
  host::Session session;
  const host::SessionScope scope(session);
  try {
    for (const auto& [key, value] : options) {
      if (is_memory_limit(key)) set_memory_limit(value);
    }
    host::check_memory(bytes, what);
  } catch (const host::Error& e) {
    throw Error(e.what());
  }
}

CheckedOptions check_options(const Options& options, Eigen::Index n) {
  host::Session session;
  const host::SessionScope scope(session);
  frame::SettingsReview review;
  try {
    review = frame::review_settings(settings_of(options), n);
  } catch (const host::Error& e) {
    throw Error(e.what());
  }
  if (!review.refusal.empty()) throw Error(review.refusal);
  CheckedOptions out;
  for (const auto& [row, value] : review.taken) {
    out.options.emplace(std::string(row->key), option_value(value));
  }
  // The facade's own key, checked when the settings were made, stays for the solve to take.
  for (const auto& [key, value] : options) {
    if (is_memory_limit(key)) out.options.insert_or_assign(std::string(kMemoryLimitKey), value);
  }
  out.warnings = std::move(review.warnings);
  return out;
}

Options defaults() {
  Options options;
  for (auto& [key, value] : defaults_in_order()) options.emplace(key, std::move(value));
  return options;
}

// The evaluator's own session, as a solve's, kept for its calls; FUN made once in it; the
// arguments of a call, x and then P1..Pk.
struct ExpressionEvaluator::State {
  host::Session session;
  Array fun;
  std::vector<Array> args;
  bool exact = false;
};

ExpressionEvaluator::ExpressionEvaluator(const Residual& expression, const Options& options)
    : state_(std::make_unique<State>()) {
  if (!expression.is_expression()) {
    throw Error("ExpressionEvaluator: the residual is a callable, not an expression");
  }
  State& s = *state_;
  entry::install_host(s.session);
  write_where_the_caller_writes(s.session);
  const host::SessionScope scope(s.session);
  try {
    s.fun = entry::made_fun(s.session, expression, options);
  } catch (const host::Error& e) {
    throw Error(e.what());
  }
  s.exact = exact(expression);
  s.args.emplace_back();
  for (const Matrix& p : expression.params()) s.args.emplace_back(p);
}

ExpressionEvaluator::~ExpressionEvaluator() = default;
ExpressionEvaluator::ExpressionEvaluator(ExpressionEvaluator&&) noexcept = default;
ExpressionEvaluator& ExpressionEvaluator::operator=(ExpressionEvaluator&&) noexcept = default;

Vector ExpressionEvaluator::operator()(const Vector& x, Jacobian* jacobian) {
  State& s = *state_;
  if (jacobian != nullptr && !s.exact) {
    throw Error(
        "ExpressionEvaluator: the Jacobian of an expression needs exact derivatives "
        "(Derivatives::kExact)");
  }
  const host::SessionScope scope(s.session);
  try {
    kept(s.args[0], x);  // x written into the storage of the last call when nobody kept it
    const std::vector<Array> out = s.session.call(s.fun, s.args, jacobian != nullptr ? 2 : 1);
    if (jacobian != nullptr) *jacobian = jacobian_of(out[1]);
    return vector_of(out[0]);
  } catch (const host::Error& e) {
    throw Error(e.what());
  } catch (const std::bad_alloc& e) {
    throw Error(standard_error_message(e, "resmin::ExpressionEvaluator"));
  }
}

}  // namespace resmin
