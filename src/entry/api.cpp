// The C++ facade: converts C++ values to host values and back around one call of the entry
// point, in a host session of its own, and the host error into the library's own at the
// boundary.
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "entry/plugin_entry.hpp"
#include "host/language.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"

namespace resmin {
namespace {

using host::Array;

constexpr int kOutputs = 7;

Vector vector_of(const Array& a) {
  if (a.is_empty()) return Vector();
  return a.to_dense().reshaped();
}

Array array_of(const Vector& v) { return Array(host::Dense(v)); }

Array array_of(const Jacobian& jacobian) {
  if (const auto* dense = std::get_if<Matrix>(&jacobian)) return Array(*dense);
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

std::optional<double> number_of(const Array& a) {
  if (!a.is_numeric() || a.is_empty()) return std::nullopt;
  return a.scalar();
}

std::optional<double> field_number(const Array& record, std::string_view name) {
  return record.is_struct() && record.has_field(name) ? number_of(record.field(name))
                                                      : std::nullopt;
}

// Calls the user's callable. A standard exception it throws ends the solve the way a host
// error raised inside a user function does, so the solver's clean-up and messages apply.
Vector call_user(const Residual::ValueJacobianFn& fn, const Vector& x, Jacobian* jacobian) {
  try {
    return fn(x, jacobian);
  } catch (const host::Error&) {
    throw;
  } catch (const std::exception& e) {
    host::raise(e.what());
  }
}

// The callable as a host function object: x -> F, or x -> (F, J) when two outputs are asked.
Array function_object(const Residual::ValueJacobianFn& fn) {
  return host::lang::native_function("fun", [fn](std::span<const Array> args, int nout) {
    const Vector x = vector_of(args[0]);
    std::vector<Array> outs;
    if (nout < 2) {
      outs.push_back(array_of(call_user(fn, x, nullptr)));
      return outs;
    }
    Jacobian jacobian;
    outs.push_back(array_of(call_user(fn, x, &jacobian)));
    outs.push_back(array_of(jacobian));
    return outs;
  });
}

// FUN as the host receives it: a function object for a callable, the text for an expression
// (prepared by the host itself).
Array fun_of(const Residual& fun) {
  return fun.is_expression() ? Array(fun.text()) : function_object(fun.function());
}

Array array_of(const OptionValue& option) {
  return std::visit([](const auto& v) { return Array(v); }, option.value());
}

Array options_record(const Options& options) {
  Array record = Array::structure();
  for (const auto& [key, value] : options) record.set_field(key, array_of(value));
  return record;
}

OptionValue option_value(const Array& a) {
  if (a.is_char()) return OptionValue(a.text());
  if (a.is_sparse()) return OptionValue(SparseMatrix(a.sparse()));
  if (a.is_scalar()) return OptionValue(a.scalar());
  return OptionValue(a.to_dense());
}

OutputRecord output_record(const Array& record) {
  OutputRecord out;
  out.iterations = field_number(record, "iterations");
  out.funcCount = field_number(record, "funcCount");
  out.stepsize = field_number(record, "stepsize");
  out.cgiterations = field_number(record, "cgiterations");
  out.firstorderopt = field_number(record, "firstorderopt");
  if (record.is_struct() && record.has_field("algorithm")) {
    out.algorithm = record.field("algorithm").text();
  }
  return out;
}

// A session made while another is current on the thread (a fit of a batch) prints to that
// one's streams; otherwise to the standard streams.
void write_where_the_caller_writes(host::Session& session) {
  if (host::Session* caller = host::Session::scoped()) {
    session.set_output(&caller->output());
    session.set_warning_output(&caller->warning_output());
  }
}

// One call of the entry point in a session of its own; the host error leaves as Error.
std::array<Array, kOutputs> run(int nout, std::span<const Array> ins) {
  host::Session session;
  write_where_the_caller_writes(session);
  host::SessionScope scope(session);
  std::array<Array, kOutputs> outs;
  outs.fill(Array::absent());
  try {
    entry::pluginEntry(nout, outs.data(), static_cast<int>(ins.size()), ins.data());
  } catch (const host::Error& e) {
    throw Error(e.what());
  }
  return outs;
}

}  // namespace

Residual::Residual(ValueFn fn)
    : fn_([fn = std::move(fn)](const Vector& x, Jacobian*) { return fn(x); }) {}

Residual::Residual(ValueJacobianFn fn) : fn_(std::move(fn)) {}

Residual::Residual(std::string text, std::vector<Matrix> params)
    : is_expression_(true), text_(std::move(text)), params_(std::move(params)) {}

Residual Residual::expression(std::string text, std::vector<Matrix> params) {
  return Residual(std::move(text), std::move(params));
}

Result solve(const Residual& fun,
             const Vector& x0,
             const Vector& lb,
             const Vector& ub,
             const Options& options) {
  std::vector<Array> ins = {
      fun_of(fun), array_of(x0), array_of(lb), array_of(ub), options_record(options)};
  for (const Matrix& p : fun.params()) ins.emplace_back(p);
  const std::array<Array, kOutputs> outs = run(kOutputs, ins);

  Result r;
  r.x = vector_of(outs[0]);
  r.resnorm = number_of(outs[1]);
  r.residual = vector_of(outs[2]);
  r.exitflag = static_cast<int>(outs[3].scalar());
  r.output = output_record(outs[4]);
  if (outs[5].is_struct()) {
    r.lambda_lower = vector_of(outs[5].field("lower"));
    r.lambda_upper = vector_of(outs[5].field("upper"));
  }
  r.jacobian = jacobian_of(outs[6]);
  return r;
}

Options defaults() {
  const Array ins[] = {Array("defaults")};
  const Array record = run(1, ins)[0];
  Options options;
  for (const std::string& key : record.field_names()) {
    options.emplace(key, option_value(record.field(key)));
  }
  return options;
}

}  // namespace resmin
