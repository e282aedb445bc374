// The compiled core of the Python module: the public C++ API with NumPy and SciPy values.
//
// The interpreter lock is released for the whole solve and taken back around each call of a
// Python residual and each line of output. A signal handler's exception while the solve runs
// (KeyboardInterrupt from Ctrl-C, SystemExit, ...) stops the solve at its next iteration; one
// raised in the residual itself ends it at that evaluation, with the best iterate reached. The
// exception is raised again in the caller, with its own type and traceback, once the solve has
// unwound, with the point the solve reached attached to it.
//
// What the solver prints goes to sys.stdout as Python sees it at that moment (a redirect or a
// notebook catches it), a line at a time; its warnings come back with the result, for the
// Python layer to issue as resmin.ResminWarning.
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "resmin/output.hpp"
#include "resmin/resmin.hpp"

namespace py = pybind11;

namespace {

using resmin::Jacobian;
using resmin::Matrix;
using resmin::SparseMatrix;
using resmin::Vector;

// An array of real numbers from `value`; complex, text and object values are refused by name.
py::array real_array(const py::handle& value, const std::string& what) {
  py::object array;
  try {
    array = py::module_::import("numpy").attr("asarray")(value);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    throw py::type_error(what + " must be an array of numbers (" + e.what() + ")");
  }
  const char kind = array.attr("dtype").attr("kind").cast<char>();
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error(what + " must be an array of numbers, not of " +
                         py::str(array.attr("dtype")).cast<std::string>());
  }
  return array.cast<py::array>();
}

// A vector from any array-like of numbers, flattened in C order (a column, a row or a vector
// all give the same vector).
Vector vector_from(const py::handle& value, const std::string& what) {
  const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
      real_array(value, what));
  if (!array) throw py::type_error(what + " must be an array of numbers");
  return Eigen::Map<const Vector>(array.data(), array.size());
}

bool is_sparse(const py::handle& value) { return py::hasattr(value, "tocsc"); }

// A sparse matrix whose structure has been checked in full first: SciPy builds matrices whose
// indices it has never looked at, and the solver must not read past their storage.
SparseMatrix sparse_from(const py::handle& value, const std::string& what) {
  const py::object checked = py::module_::import("resmin._checks").attr("sparse_csc")(value, what);
  return checked.cast<SparseMatrix>();
}

Matrix matrix_from(const py::handle& value, const std::string& what) {
  const auto array = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(
      real_array(value, what));
  if (!array || array.ndim() > 2) throw py::type_error(what + " must be a 1-D or 2-D array");
  const Eigen::Index rows = array.ndim() == 0 ? 1 : array.shape(0);
  const Eigen::Index cols = array.ndim() == 2 ? array.shape(1) : 1;
  return Eigen::Map<const Matrix>(array.data(), rows, cols);
}

Jacobian jacobian_from(const py::handle& value) {
  if (is_sparse(value)) return sparse_from(value, "the Jacobian");
  return matrix_from(value, "the Jacobian (or a scipy.sparse matrix)");
}

// What a run shares between the solving threads and the caller's: the first Python exception
// that ends it (touched with the lock held), whether it is to stop, and the warnings of a
// single solve. A batch keeps an exception only when it stops the whole batch (a
// KeyboardInterrupt, a SystemExit); any other ends its own fit, with its message as the
// fit's error.
struct RunState {
  explicit RunState(bool batch) : batch(batch) {}
  const bool batch;
  std::optional<py::error_already_set> error;
  std::atomic<bool> stop{false};
  std::function<void()> on_stop;  // a batch: stop starting fits
  std::vector<std::string> warnings;
};

// Keeps `e` as the exception that ends the run (the first one wins) and asks the run to stop.
void keep_and_stop(RunState& state, py::error_already_set&& e) {
  if (!state.error) state.error = std::move(e);
  if (!state.stop.exchange(true) && state.on_stop) state.on_stop();
}

// Whether an exception is one that ends a whole run, not just one fit: those that are not
// Exceptions (KeyboardInterrupt, SystemExit, GeneratorExit).
bool ends_the_run(const py::error_already_set& e) { return !e.matches(PyExc_Exception); }

// Handles the Python exception of a callback and ends the evaluation with a C++ exception.
[[noreturn]] void end_evaluation(RunState& state, py::error_already_set&& e) {
  const std::string message = e.what();
  if (!state.batch || ends_the_run(e)) keep_and_stop(state, std::move(e));
  throw std::runtime_error(message);
}

// The Python side of a residual: fun(x, *args) -> F, and the Jacobian from fun returning
// (F, J) or from a second callable jac(x, *args). Held through a shared pointer whose deleter
// takes the lock, so that the solver may copy and drop the residual on any thread.
struct PythonCallbacks {
  py::object fun;
  py::tuple args;
  bool jacobian_from_fun = false;
  py::object jac;  // None unless a separate callable

  Vector evaluate(const Vector& x, Jacobian* jacobian) const {
    py::array_t<double> point(x.size());
    std::copy(x.data(), x.data() + x.size(), point.mutable_data());
    const py::object value = fun(point, *args);
    if (!jacobian_from_fun) {
      if (jacobian && !jac.is_none()) *jacobian = jacobian_from(jac(point, *args));
      return vector_from(value, "the residual");
    }
    if (!py::isinstance<py::tuple>(value) || py::len(value) != 2) {
      throw py::type_error("with jac=True the residual returns a pair (F, J)");
    }
    if (jacobian) *jacobian = jacobian_from(value[py::int_(1)]);
    return vector_from(value[py::int_(0)], "the residual");
  }
};

std::shared_ptr<const PythonCallbacks> hold(PythonCallbacks callbacks) {
  return {new PythonCallbacks(std::move(callbacks)), [](const PythonCallbacks* c) {
            py::gil_scoped_acquire lock;
            delete c;
          }};
}

constexpr std::string_view kStoppedMessage = "the run was stopped";

resmin::Residual python_residual(std::shared_ptr<const PythonCallbacks> callbacks,
                                 RunState& state) {
  return resmin::Residual(
      [callbacks = std::move(callbacks), &state](const Vector& x, Jacobian* jacobian) {
        // A fit of a stopped batch ends at its next evaluation; a single solve stops at its
        // next iteration, through its poll.
        if (state.batch && state.stop) throw std::runtime_error(std::string(kStoppedMessage));
        py::gil_scoped_acquire lock;
        try {
          return callbacks->evaluate(x, jacobian);
        } catch (py::error_already_set& e) {
          end_evaluation(state, std::move(e));
        } catch (const py::builtin_exception& e) {
          e.set_error();
          end_evaluation(state, py::error_already_set());
        }
      });
}

// Output through sys.stdout: each piece of whole lines is written with the lock taken (bytes
// that are not UTF-8, from a user's text, shown as replacement characters). A failing write
// ends the run like a failing residual.
void write_to_stdout(std::string_view text, RunState* state) {
  py::gil_scoped_acquire lock;
  try {
    const py::object out = py::module_::import("sys").attr("stdout");
    if (out.is_none()) return;
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    out.attr("write")(py::reinterpret_steal<py::str>(decoded));
  } catch (py::error_already_set& e) {
    if (state != nullptr) {
      keep_and_stop(*state, std::move(e));
    } else {
      e.discard_as_unraisable("resmin output");
    }
  }
}

// A solve's output on sys.stdout and its warnings kept in `state`, for the solves that run on
// this thread while the scope lives.
resmin::OutputScope python_output(RunState& state) {
  return resmin::OutputScope(
      [&state](std::string_view text) { write_to_stdout(text, &state); },
      [&state](std::string_view message) { state.warnings.emplace_back(message); });
}

resmin::OptionValue option_from(const std::string& key, const py::handle& value) {
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? 1.0 : 0.0;
  if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) {
    return value.cast<double>();
  }
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (is_sparse(value)) return sparse_from(value, "option '" + key + "'");
  return matrix_from(value, "option '" + key + "' (a number, a text, an array or a sparse matrix)");
}

resmin::Options options_from(const py::dict& options) {
  resmin::Options out;
  for (const auto& [key, value] : options) {
    const auto name = key.cast<std::string>();
    out.insert_or_assign(name, option_from(name, value));
  }
  return out;
}

bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

py::object python_value(const resmin::OptionValue& option) {
  return std::visit([](const auto& v) -> py::object { return py::cast(v); }, option.value());
}

py::object python_jacobian(const Jacobian& jacobian) {
  if (const auto* dense = std::get_if<Matrix>(&jacobian)) return py::cast(*dense);
  if (const auto* sparse = std::get_if<SparseMatrix>(&jacobian)) return py::cast(*sparse);
  return py::none();
}

py::object optional_number(const std::optional<double>& v) {
  return v ? py::object(py::float_(*v)) : py::object(py::none());
}

py::dict output_record(const resmin::OutputRecord& out) {
  py::dict record;
  const std::pair<const char*, const std::optional<double>*> counts[] = {
      {"iterations", &out.iterations},
      {"funcCount", &out.funcCount},
      {"stepsize", &out.stepsize},
      {"cgiterations", &out.cgiterations},
      {"firstorderopt", &out.firstorderopt},
  };
  // Counts are whole numbers; the step size and optimality are not.
  for (const auto& [name, value] : counts) {
    if (!value->has_value()) continue;
    const double v = **value;
    record[name] = v == std::floor(v) && std::abs(v) < 1e15
                       ? py::object(py::int_(static_cast<long long>(v)))
                       : py::object(py::float_(v));
  }
  if (!out.algorithm.empty()) record["algorithm"] = out.algorithm;
  return record;
}

py::dict result_record(const resmin::Result& r) {
  py::dict d;
  d["x"] = r.x;
  d["resnorm"] = optional_number(r.resnorm);
  d["residual"] = r.residual;
  d["exitflag"] = r.exitflag;
  d["output"] = output_record(r.output);
  d["lambda_lower"] = r.lambda_lower;
  d["lambda_upper"] = r.lambda_upper;
  d["jacobian"] = python_jacobian(r.jacobian);
  if (r.interrupted) d["output"]["interrupted"] = true;
  d["termination"] = resmin::termination_name(r.termination);
  d["message"] = r.message;
  return d;
}

// resmin.Error: what the solver raises (bad input, a failing residual given as text, ...).
py::object solver_error() { return py::module_::import("resmin._resmin").attr("Error"); }

Vector optional_vector(const py::object& value, const char* what) {
  if (value.is_none()) return Vector();
  return vector_from(value, what);
}

// A problem as the Python layer hands it over: (fun, x0, lb, ub, args, jac, options).
struct PythonProblem {
  std::optional<std::string> text;  // a text residual, evaluated by the solver
  std::vector<Matrix> params;       // its P1..Pk
  resmin::Derivatives derivatives = resmin::Derivatives::kFiniteDifferences;
  std::shared_ptr<const PythonCallbacks> callbacks;  // otherwise the Python callable
  Vector x0, lb, ub;
  resmin::Options options;
  resmin::Loss loss;
  py::object products;  // jac_products(info, Y, flag) for a Jacobian known by its products
  resmin::Residual::TrustRegion trust_region;
};

// --- Robust losses ----------------------------------------------------------------------
// `loss` and `f_scale` among solve's keywords choose the loss the residual is minimised under
// (resmin/loss.hpp); they are not solver options and are taken out of the record.
resmin::Loss loss_from(py::dict& options) {
  std::string name = "linear";
  double f_scale = 1.0;
  if (options.contains("loss")) name = py::str(options.attr("pop")("loss")).cast<std::string>();
  if (options.contains("f_scale")) f_scale = options.attr("pop")("f_scale").cast<double>();
  try {
    return resmin::loss_named(name, f_scale);
  } catch (const resmin::Error& e) {
    throw py::value_error(e.what());
  }
}

// robust_residual(loss, f_scale, f) -> (F̃, w, cost): the square-root form of f under the loss,
// the row weights of its Jacobian and the robust cost.
py::tuple robust_residual(const std::string& name, double f_scale, const py::object& f) {
  resmin::Loss loss;
  try {
    loss = resmin::loss_named(name, f_scale);
  } catch (const resmin::Error& e) {
    throw py::value_error(e.what());
  }
  const Vector values = vector_from(f, "the residual");
  Vector f_tilde, weights;
  resmin::robust_residual(loss, values, f_tilde, weights);
  return py::make_tuple(f_tilde, weights, resmin::robust_cost(loss, values));
}
// ------------------------------------------------------------------------------------------

// `subproblem` ('subspace' or 'exact') and `initial_radius` among solve's keywords: the
// large-scale method's trust region (resmin::Residual::TrustRegion); no solver options, taken
// out of the record.
resmin::Residual::TrustRegion trust_region_from(py::dict& options) {
  using Subproblem = resmin::Residual::TrustRegion::Subproblem;
  resmin::Residual::TrustRegion t;
  if (options.contains("subproblem")) {
    const std::string name = py::str(options.attr("pop")("subproblem")).cast<std::string>();
    if (name == "exact") {
      t.subproblem = Subproblem::kExact;
    } else if (name != "subspace") {
      throw py::value_error("subproblem must be 'subspace' or 'exact', not '" + name + "'");
    }
  }
  if (options.contains("initial_radius")) {
    t.initial_radius = options.attr("pop")("initial_radius").cast<double>();
  }
  return t;
}

PythonProblem problem_from(const py::object& fun,
                           const py::object& x0,
                           const py::object& lb,
                           const py::object& ub,
                           py::tuple args,
                           const py::object& jac,
                           const py::dict& given_options) {
  PythonProblem problem;
  problem.x0 = vector_from(x0, "x0");
  problem.lb = optional_vector(lb, "lb");
  problem.ub = optional_vector(ub, "ub");
  py::dict options = given_options.attr("copy")();
  problem.loss = loss_from(options);
  if (options.contains("jac_products")) problem.products = options.attr("pop")("jac_products");
  problem.trust_region = trust_region_from(options);
  problem.options = options_from(options);
  if (py::isinstance<py::str>(fun)) {
    const bool exact = py::isinstance<py::str>(jac) && jac.cast<std::string>() == "auto";
    if (!exact && !jac.is_none()) {
      throw py::value_error(
          "a text residual takes jac=None (finite differences) or jac='auto' (exact "
          "derivatives)");
    }
    problem.derivatives =
        exact ? resmin::Derivatives::kExact : resmin::Derivatives::kFiniteDifferences;
    problem.text = fun.cast<std::string>();
    for (const py::handle arg : args) {
      problem.params.push_back(matrix_from(arg, "an extra argument of a text residual"));
    }
    return problem;
  }
  if (!PyCallable_Check(fun.ptr())) {
    throw py::type_error("fun must be a callable or a text expression in x and P1..Pk");
  }
  if (py::isinstance<py::str>(jac)) {
    throw py::value_error(
        "jac='auto' is for a text residual; give a callable its Jacobian "
        "with jac=True or jac=callable");
  }
  PythonCallbacks callbacks;
  callbacks.fun = fun;
  callbacks.args = std::move(args);
  callbacks.jacobian_from_fun = py::isinstance<py::bool_>(jac) && jac.cast<bool>();
  callbacks.jac = py::isinstance<py::function>(jac) ? jac : py::none();
  problem.callbacks = hold(std::move(callbacks));
  return problem;
}

// The Python products of a Jacobian known by its products: jac_products(info, Y, flag) with the
// Jacobian information the residual gave (a NumPy array or a scipy.sparse matrix), called as a
// residual is, with the lock taken.
resmin::Residual::JacobianProducts python_products(const py::object& products, RunState& state) {
  std::shared_ptr<const py::object> held(new py::object(products), [](const py::object* p) {
    py::gil_scoped_acquire lock;
    delete p;
  });
  return [held = std::move(held), &state](const Jacobian& info, const Matrix& y, int flag) {
    if (state.stop) throw std::runtime_error(std::string(kStoppedMessage));
    py::gil_scoped_acquire lock;
    try {
      return matrix_from((*held)(python_jacobian(info), y, flag), "the Jacobian products");
    } catch (py::error_already_set& e) {
      end_evaluation(state, std::move(e));
    } catch (const py::builtin_exception& e) {
      e.set_error();
      end_evaluation(state, py::error_already_set());
    }
  };
}

resmin::Residual residual_of(const PythonProblem& problem, RunState& state) {
  resmin::Residual residual = problem.text ? resmin::Residual::expression(
                                                 *problem.text, problem.params, problem.derivatives)
                                           : python_residual(problem.callbacks, state);
  residual.set_loss(problem.loss);
  residual.set_trust_region(problem.trust_region);
  if (problem.products && !problem.products.is_none()) {
    residual.set_jacobian_products(python_products(problem.products, state));
  }
  return residual;
}

constexpr auto kSignalPoll = std::chrono::milliseconds(20);

// Runs the signal handlers Python has pending (on its main thread, with the lock held); an
// exception one of them raises (KeyboardInterrupt for Ctrl-C) stops the run and is kept.
void check_signals(RunState& state) {
  if (PyErr_CheckSignals() != 0) keep_and_stop(state, py::error_already_set());
}

// Runs `work` on a thread of its own while this thread, which holds the interpreter, looks for
// signals every few milliseconds (Python runs signal handlers on its main thread only, and only
// when it holds the lock).
template <typename Work>
void run_interruptibly(Work work, RunState& state) {
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex);
    done = true;
    finished.notify_one();
  });
  for (bool ended = false; !ended;) {
    {
      py::gil_scoped_release unlocked;
      std::unique_lock lock(mutex);
      // Wakes at once when the work is done, and every few milliseconds to look for signals.
      ended = finished.wait_for(lock, kSignalPoll, [&] { return done; });
    }
    // Also once the work is done: a signal that came in its last moments is the run's.
    if (!state.stop) check_signals(state);
  }
  {
    py::gil_scoped_release unlocked;
    worker.join();
  }
  if (failure) std::rethrow_exception(failure);
}

// Raises the run's exception in the caller, with what the run had reached attached to it as
// `result` (unless the exception has such an attribute of its own).
[[noreturn]] void raise_pending(RunState& state, const py::object& reached) {
  py::error_already_set error = std::move(*state.error);
  state.error.reset();
  const py::object value = error.value();
  if (!reached.is_none() && !py::hasattr(value, "result")) {
    try {
      value.attr("result") = reached;
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("resmin: attaching the result to an exception");
    }
  }
  error.restore();
  throw py::error_already_set();
}

[[noreturn]] void raise_solver_error(const std::string& message) {
  PyErr_SetString(solver_error().ptr(), message.c_str());
  throw py::error_already_set();
}

// check_options(options, n) -> (options, warnings): the options as a solve of n variables takes
// them (keys spelt as the defaults spell them, fixed-set texts in the solver's case, unknown
// keys left out with one warning each), the caller's own objects kept for values that are not
// texts. Raises resmin.Error for a value a solve refuses.
py::tuple check_options(const py::dict& options, Eigen::Index n) {
  resmin::Options given;
  for (const auto& [key, value] : options) {
    const auto name = key.cast<std::string>();
    // A pattern's conversion checks its kind; the check gets a stand-in, so that a large
    // pattern is not copied for it.
    const bool pattern =
        same_key(name, "JacobPattern") && (is_sparse(value) || py::isinstance<py::array>(value));
    given.insert_or_assign(
        name, pattern ? resmin::OptionValue(Matrix(Matrix::Zero(1, 1))) : option_from(name, value));
  }
  resmin::CheckedOptions checked;
  try {
    checked = resmin::check_options(given, n);
  } catch (const resmin::Error& e) {
    raise_solver_error(e.what());
  }
  py::dict out;
  for (const auto& [key, value] : checked.options) {
    if (const auto* text = std::get_if<std::string>(&value.value())) {
      out[py::str(key)] = *text;
      continue;
    }
    // The value the check kept: the caller's first spelling of the key, in the order it reads.
    for (const auto& [name, unused] : given) {
      if (same_key(name, key)) {
        out[py::str(key)] = options[py::str(name)];
        break;
      }
    }
  }
  py::list warnings;
  for (const std::string& warning : checked.warnings) warnings.append(warning);
  return py::make_tuple(out, warnings);
}

bool on_main_thread() {
  const py::module_ threading = py::module_::import("threading");
  return threading.attr("main_thread")().is(threading.attr("current_thread")());
}

// The poll a single solve makes once per iteration, on the caller's thread: true once the
// run is to stop. On Python's main thread it also, every few milliseconds, takes the lock and
// runs pending signal handlers.
std::function<bool()> signal_poll(RunState& state) {
  if (!on_main_thread()) return [&state] { return state.stop.load(); };
  return [&state, next = std::chrono::steady_clock::now()]() mutable {
    if (state.stop) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return false;
    next = now + kSignalPoll;
    py::gil_scoped_acquire lock;
    check_signals(state);
    return state.stop.load();
  };
}

py::list string_list(const std::vector<std::string>& texts) {
  py::list out;
  for (const std::string& t : texts) out.append(t);
  return out;
}

// The Python callback of a solve as the solver calls it, with the lock taken: callback(record),
// record a dict of the iteration's values. False or StopIteration stops the run; another
// exception ends the solve and reaches the caller as it was raised.
resmin::IterationCallback python_callback(const py::object& callback, RunState& state) {
  if (callback.is_none()) return {};
  return [callback, &state](const resmin::IterationRecord& r) {
    py::gil_scoped_acquire lock;
    try {
      py::dict record;
      record["iteration"] = r.iteration;
      record["func_count"] = r.func_count;
      record["x"] = Vector(r.x);
      record["sum_squares"] = r.sum_squares;
      record["step_norm"] = r.step_norm;
      record["optimality"] = r.optimality;
      record["cg_iterations"] = r.cg_iterations;
      record["radius_or_lambda"] = r.radius_or_lambda;
      record["large_scale"] = r.large_scale;
      const py::object answer = callback(record);
      return !answer.is(py::bool_(false));
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_StopIteration)) return false;
      end_evaluation(state, std::move(e));
    }
  };
}

// solve(fun, x0, lb, ub, args, jac, options, callback) -> dict of the seven outputs and
// "warnings".
py::dict solve(const py::object& fun,
               const py::object& x0,
               const py::object& lb,
               const py::object& ub,
               py::tuple args,
               const py::object& jac,
               const py::dict& options,
               const py::object& callback) {
  const PythonProblem problem = problem_from(fun, x0, lb, ub, std::move(args), jac, options);
  RunState state(/*batch=*/false);
  const resmin::Residual residual = residual_of(problem, state);
  std::optional<resmin::Result> result;
  std::string failure;
  const std::function<bool()> poll = signal_poll(state);
  const resmin::IterationCallback on_iteration = python_callback(callback, state);
  {
    const resmin::OutputScope output = python_output(state);
    py::gil_scoped_release unlocked;
    try {
      result = resmin::solve(
          residual, problem.x0, problem.lb, problem.ub, problem.options, poll, on_iteration);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (state.error) {
    raise_pending(state, result ? py::object(result_record(*result)) : py::object(py::none()));
  }
  if (!result) raise_solver_error(failure);
  py::dict record = result_record(*result);
  record["warnings"] = string_list(state.warnings);
  if (!problem.loss.is_linear()) record["output"]["loss"] = resmin::loss_name(problem.loss.kind);
  return record;
}

py::dict outcome_record(const resmin::FitOutcome& outcome) {
  using Status = resmin::FitOutcome::Status;
  py::dict d;
  if (outcome.status == Status::solved) d = result_record(outcome.result);
  if (outcome.status != Status::solved) {
    d["error"] = outcome.status == Status::failed ? outcome.error : std::string("not started");
  }
  d["warnings"] = string_list(outcome.warnings);
  return d;
}

// What a fit printed, without its warnings (they become Python warnings).
std::string printed_text(const resmin::FitOutcome& outcome) {
  std::string text = outcome.output;
  for (const std::string& message : outcome.warnings) {
    const std::string shown = "Warning: " + message + "\n";
    if (const auto at = text.find(shown); at != std::string::npos) text.erase(at, shown.size());
  }
  return text;
}

// ---- what a batch holds --------------------------------------------------------------------
//
// Until solve_batch returns, each fit has its problem in C++ (a copy of a text residual's data),
// its outcome (record, texts, x and the multipliers, the residual, the Jacobian: a value and a
// row index an entry), and then its Python record and Result: a dict, the output dict, NumPy
// arrays of the same values and a scipy.sparse Jacobian. The fit's largest data array stands
// for its residual count m (one residual per data row), else n. The fixed part is the measured
// resident memory of 2e4 fits of two parameters to 10 and 1000 rows less the terms of m and n;
// the values count one and a half times (a C++ outcome goes once its record is made, but the
// allocator keeps part of what it held).
constexpr double kPythonFitBytes = 4600;
constexpr double kHeldCopiesOfValues = 1.5;
constexpr double kBytesPerJacobianEntry = sizeof(double) + sizeof(int);

double python_fit_bytes(const py::tuple& problem) {
  const double n = double(py::len(problem[1]));
  double m = 0, data = 0;
  const bool text = py::isinstance<py::str>(problem[0]);
  for (const py::handle arg : problem[4].cast<py::tuple>()) {
    const double size = py::hasattr(arg, "size") ? arg.attr("size").cast<double>() : 1.0;
    m = std::max(m, size);
    if (text) data += size * sizeof(double);
  }
  if (m == 0) m = n;
  const double values = (m + 3 * n) * sizeof(double) + m * n * kBytesPerJacobianEntry;
  return kPythonFitBytes + kHeldCopiesOfValues * values + data;
}

// Refuses, before any fit is converted or started, a batch whose results cannot fit the memory
// budget of its options (memory_limit=, else the default).
void check_batch_memory(const py::list& problems) {
  if (problems.empty()) return;
  double bytes = 0;
  for (const py::handle item : problems) bytes += python_fit_bytes(item.cast<py::tuple>());
  const py::dict given = problems[0].cast<py::tuple>()[6].cast<py::dict>();
  resmin::Options budget;
  if (given.contains("MemoryLimit")) {
    budget.insert_or_assign("MemoryLimit", option_from("MemoryLimit", given["MemoryLimit"]));
  }
  try {
    resmin::check_memory(
        bytes,
        "keeping the results of a batch of " + std::to_string(problems.size()) + " fits",
        budget);
  } catch (const resmin::Error& e) {
    raise_solver_error(e.what());
  }
}

// solve_batch(problems, threads) -> one dict per problem, in order; a fit that failed gives
// {"error": message}. Python callables of different fits take turns at the interpreter lock.
// What the fits print goes to sys.stdout once the batch is done, fit after fit. A signal
// handler's exception (KeyboardInterrupt) stops the batch: fits not started are not started,
// running fits with a Python residual stop at their next evaluation, those with a text residual
// at their next iteration, and the exception is raised with the list of records attached.
py::list solve_batch(const py::list& problems, int threads) {
  check_batch_memory(problems);
  RunState state(/*batch=*/true);
  std::vector<resmin::Problem> fits;
  fits.reserve(problems.size());
  for (const py::handle item : problems) {
    const auto t = item.cast<py::tuple>();
    const PythonProblem p =
        problem_from(t[0], t[1], t[2], t[3], t[4].cast<py::tuple>(), t[5], t[6].cast<py::dict>());
    fits.push_back({residual_of(p, state), p.x0, p.lb, p.ub, p.options});
  }
  std::stop_source stop;
  state.on_stop = [&stop] { stop.request_stop(); };
  resmin::BatchOptions options;
  options.threads = threads;
  options.stop = stop.get_token();
  options.stop_running = true;  // a text residual's fits stop too, at their next iteration
  std::vector<resmin::FitOutcome> outcomes;
  run_interruptibly([&] { outcomes = resmin::solve_batch(fits, options); }, state);
  // The problems' copies go before the records are made, and each outcome once it has its
  // record, so that the C++ and the Python forms of the results are not held whole together.
  {
    py::gil_scoped_release unlocked;
    std::vector<resmin::Problem>().swap(fits);
  }
  py::list out;
  for (resmin::FitOutcome& outcome : outcomes) {
    out.append(outcome_record(outcome));
    const std::string text = printed_text(outcome);
    if (!text.empty()) write_to_stdout(text, nullptr);
    outcome = resmin::FitOutcome();
  }
  if (state.error) raise_pending(state, out);
  return out;
}

// The C++ result behind a Python Result: what the statistics read.
resmin::Result result_from(const py::handle& r) {
  resmin::Result result;
  result.x = vector_from(r.attr("x"), "x");
  result.residual = vector_from(r.attr("residual"), "residual");
  const py::object resnorm = r.attr("resnorm");
  if (!resnorm.is_none()) result.resnorm = resnorm.cast<double>();
  result.lambda_lower = vector_from(r.attr("lambda_lower"), "lambda_lower");
  result.lambda_upper = vector_from(r.attr("lambda_upper"), "lambda_upper");
  const py::object jacobian = r.attr("jacobian");
  if (!jacobian.is_none()) result.jacobian = jacobian_from(jacobian);
  return result;
}

py::list zero_based(const std::vector<int>& indices) {
  py::list out;
  for (const int i : indices) out.append(i - 1);
  return out;
}

// statistics(result, large) -> dict; parameter indices 0-based, as Python counts.
py::dict statistics_record(const py::handle& r, bool large) {
  // Under a robust loss the residuals are down-weighted: least-squares statistics do not apply.
  const py::object output = r.attr("output");
  const bool robust = py::isinstance<py::dict>(output) && output.cast<py::dict>().contains("loss");
  resmin::Statistics s;
  if (robust) {
    s.note = "statistics withheld: under the robust loss " +
             output.cast<py::dict>()["loss"].cast<std::string>() +
             " the residuals are down-weighted, so the least-squares standard errors and s^2 do "
             "not describe this fit";
  } else {
    s = resmin::statistics(result_from(r), large);
  }
  py::dict d;
  d["observations"] = s.observations;
  d["dof"] = s.dof;
  d["rank"] = s.rank;
  d["sigma2"] = optional_number(s.sigma2);
  d["free"] = zero_based(s.free);
  d["undetermined"] = zero_based(s.undetermined);
  d["estimated"] = zero_based(s.estimated);
  d["stderr"] = s.standard_errors;
  py::list relative;
  for (const auto& e : s.relative_errors) relative.append(optional_number(e));
  d["relative_error"] = relative;
  d["covariance"] = s.covariance;
  d["correlation"] = s.correlation;
  d["note"] = s.note;
  return d;
}

// The text residual `text` in x and P1..Pk (`args`) prepared once by the solver's host for
// evaluations from Python; with `exact` its Jacobian too (sparse with option JacobPattern).
resmin::ExpressionEvaluator expression_evaluator(const std::string& text,
                                                 const py::tuple& args,
                                                 bool exact,
                                                 const py::dict& options) {
  std::vector<Matrix> params;
  for (const py::handle arg : args) {
    params.push_back(matrix_from(arg, "an extra argument of a text residual"));
  }
  const resmin::Derivatives derivatives =
      exact ? resmin::Derivatives::kExact : resmin::Derivatives::kFiniteDifferences;
  try {
    return resmin::ExpressionEvaluator(
        resmin::Residual::expression(text, std::move(params), derivatives), options_from(options));
  } catch (const resmin::Error& e) {
    raise_solver_error(e.what());
  }
}

Vector expression_value(resmin::ExpressionEvaluator& evaluate, const py::object& x) {
  try {
    return evaluate(vector_from(x, "x"));
  } catch (const resmin::Error& e) {
    raise_solver_error(e.what());
  }
}

py::object expression_jacobian(resmin::ExpressionEvaluator& evaluate, const py::object& x) {
  Jacobian jacobian;
  try {
    evaluate(vector_from(x, "x"), &jacobian);
  } catch (const resmin::Error& e) {
    raise_solver_error(e.what());
  }
  return python_jacobian(jacobian);
}

}  // namespace

PYBIND11_MODULE(_resmin, m) {
  m.doc() = "The compiled core of resmin: bound-constrained nonlinear least squares.";
  py::exception<std::runtime_error>(m, "Error", PyExc_ValueError);
  // Out of memory, a size too large, a fault of the library's own: resmin.Error in the
  // library's words, where pybind11 would pass the standard library's text on
  // (MemoryError("std::bad_alloc"), ValueError("vector::reserve")). Others go to the
  // translators registered before this one.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc& e) {
      PyErr_SetString(solver_error().ptr(), resmin::standard_error_message(e).c_str());
    } catch (const std::logic_error& e) {
      PyErr_SetString(solver_error().ptr(), resmin::standard_error_message(e).c_str());
    }
  });
  m.def("solve",
        &solve,
        py::arg("fun"),
        py::arg("x0"),
        py::arg("lb"),
        py::arg("ub"),
        py::arg("args"),
        py::arg("jac"),
        py::arg("options"),
        py::arg("callback") = py::none());
  m.def("solve_batch", &solve_batch, py::arg("problems"), py::arg("threads"));
  m.def("statistics", &statistics_record, py::arg("result"), py::arg("large"));
  m.def("robust_residual", &robust_residual, py::arg("loss"), py::arg("f_scale"), py::arg("f"));
  m.def("check_options", &check_options, py::arg("options"), py::arg("n"));
  // A text residual evaluated from Python, for the least_squares front's own iterations:
  // Expression(text, args, exact, options)(x) is F(x); .jacobian(x) its exact Jacobian.
  py::class_<resmin::ExpressionEvaluator>(m, "Expression")
      .def(py::init(&expression_evaluator),
           py::arg("text"),
           py::arg("args"),
           py::arg("exact"),
           py::arg("options"))
      .def("__call__", &expression_value, py::arg("x"))
      .def("jacobian", &expression_jacobian, py::arg("x"));
  m.def("defaults", [] {
    py::dict d;
    for (const auto& [key, value] : resmin::defaults_in_order())
      d[key.c_str()] = python_value(value);
    return d;
  });
}
