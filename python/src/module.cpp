// The compiled core of the Python module: the public C++ API with NumPy and SciPy values.
//
// The interpreter lock is released for the whole solve and taken back around each call of a
// Python residual. A Python exception raised in the residual ends the solve (the solver sees
// an error whose message is the exception's text) and is raised again in the caller, with its
// own type and traceback, once the solve has unwound.
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "resmin/resmin.hpp"

namespace py = pybind11;

namespace {

using resmin::Jacobian;
using resmin::Matrix;
using resmin::SparseMatrix;
using resmin::Vector;

// A residual vector from whatever the callable returned: any array-like of numbers, flattened
// in C order (a column, a row or a vector all give the same residual).
Vector vector_from(const py::handle& value, const char* what) {
  const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
  if (!array) throw py::type_error(std::string(what) + " must be an array of numbers");
  return Eigen::Map<const Vector>(array.data(), array.size());
}

bool is_sparse(const py::handle& value) { return py::hasattr(value, "tocsc"); }

Jacobian jacobian_from(const py::handle& value) {
  if (is_sparse(value)) return value.cast<SparseMatrix>();
  const auto array = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(value);
  if (!array || array.ndim() > 2) {
    throw py::type_error("the Jacobian must be a 2-D array or a scipy.sparse matrix");
  }
  const Eigen::Index rows = array.ndim() == 0 ? 1 : array.shape(0);
  const Eigen::Index cols = array.ndim() == 2 ? array.shape(1) : 1;
  return Matrix(Eigen::Map<const Matrix>(array.data(), rows, cols));
}

// The first Python exception of a solve, kept until the solve has unwound. Only touched with
// the interpreter lock held.
struct PendingError {
  std::optional<py::error_already_set> error;
};

// How the Jacobian of a Python residual is found: by differences, from fun returning (F, J),
// or from a second callable jac(x, *args).
struct JacobianSource {
  bool from_fun = false;
  py::object jac;  // None unless a separate callable
};

// Keeps the first Python exception and turns it into a C++ exception that ends the solve.
[[noreturn]] void end_solve(PendingError& pending, py::error_already_set&& e) {
  const std::string message = e.what();
  if (!pending.error) pending.error = std::move(e);
  throw std::runtime_error(message);
}

// A Python callable fun(x, *args) -> F, with its Jacobian as `source` says.
resmin::Residual python_residual(py::function fun,
                                 py::tuple args,
                                 JacobianSource source,
                                 PendingError& pending) {
  return resmin::Residual([fun = std::move(fun),
                           args = std::move(args),
                           source = std::move(source),
                           &pending](const Vector& x, Jacobian* jacobian) -> Vector {
    py::gil_scoped_acquire lock;
    try {
      py::array_t<double> point(x.size());
      std::copy(x.data(), x.data() + x.size(), point.mutable_data());
      const py::object value = fun(point, *args);
      if (!source.from_fun) {
        if (jacobian && !source.jac.is_none()) *jacobian = jacobian_from(source.jac(point, *args));
        return vector_from(value, "the residual");
      }
      const auto pair = py::reinterpret_borrow<py::object>(value);
      if (!py::isinstance<py::tuple>(pair) || py::len(pair) != 2) {
        throw py::type_error("with jac=True the residual returns a pair (F, J)");
      }
      if (jacobian) *jacobian = jacobian_from(pair[py::int_(1)]);
      return vector_from(pair[py::int_(0)], "the residual");
    } catch (py::error_already_set& e) {
      end_solve(pending, std::move(e));
    } catch (const py::builtin_exception& e) {
      e.set_error();
      end_solve(pending, py::error_already_set());
    }
  });
}

resmin::OptionValue option_from(const std::string& key, const py::handle& value) {
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? 1.0 : 0.0;
  if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) {
    return value.cast<double>();
  }
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (is_sparse(value)) return value.cast<SparseMatrix>();
  const auto array = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(value);
  if (!array || array.ndim() > 2) {
    throw py::type_error("option '" + key +
                         "' must be a number, a text, an array or a scipy.sparse matrix");
  }
  if (array.ndim() == 0) return *array.data();
  const Eigen::Index rows = array.shape(0);
  const Eigen::Index cols = array.ndim() == 2 ? array.shape(1) : 1;
  return Matrix(Eigen::Map<const Matrix>(array.data(), rows, cols));
}

resmin::Options options_from(const py::dict& options) {
  resmin::Options out;
  for (const auto& [key, value] : options) {
    const auto name = key.cast<std::string>();
    out.insert_or_assign(name, option_from(name, value));
  }
  return out;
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
    record[name] = v == std::floor(v) && std::abs(v) < 1e15 ? py::object(py::int_(static_cast<long long>(v)))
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
  return d;
}

// resmin.Error: what the solver raises (bad input, a failing residual given as text, ...).
py::object solver_error() { return py::module_::import("resmin._resmin").attr("Error"); }

Vector optional_vector(const py::object& value) {
  if (value.is_none()) return Vector();
  return vector_from(value, "a bound");
}

// solve(fun, x0, lb, ub, args, jac, options) -> dict of the seven outputs.
py::dict solve(const py::object& fun,
               const py::object& x0,
               const py::object& lb,
               const py::object& ub,
               py::tuple args,
               const py::object& jac,
               const py::dict& options) {
  const Vector start = vector_from(x0, "x0");
  const Vector lower = optional_vector(lb);
  const Vector upper = optional_vector(ub);
  const resmin::Options opts = options_from(options);
  PendingError pending;
  JacobianSource source;
  source.from_fun = py::isinstance<py::bool_>(jac) && jac.cast<bool>();
  source.jac = py::isinstance<py::function>(jac) ? jac : py::none();
  const resmin::Residual residual =
      python_residual(fun.cast<py::function>(), std::move(args), std::move(source), pending);
  std::optional<resmin::Result> result;
  std::string failure;
  {
    py::gil_scoped_release unlocked;
    try {
      result = resmin::solve(residual, start, lower, upper, opts);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (pending.error) {
    py::error_already_set error = std::move(*pending.error);
    pending.error.reset();
    error.restore();
    throw py::error_already_set();
  }
  if (!result) {
    PyErr_SetString(solver_error().ptr(), failure.c_str());
    throw py::error_already_set();
  }
  return result_record(*result);
}

}  // namespace

PYBIND11_MODULE(_resmin, m) {
  m.doc() = "The compiled core of resmin: bound-constrained nonlinear least squares.";
  py::exception<std::runtime_error>(m, "Error", PyExc_ValueError);
  m.def("solve",
        &solve,
        py::arg("fun"),
        py::arg("x0"),
        py::arg("lb"),
        py::arg("ub"),
        py::arg("args"),
        py::arg("jac"),
        py::arg("options"));
  m.def("defaults", [] {
    py::dict d;
    for (const auto& [key, value] : resmin::defaults()) d[key.c_str()] = python_value(value);
    return d;
  });
}
