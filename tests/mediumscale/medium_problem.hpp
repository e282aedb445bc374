// Helpers for running the medium-scale method directly: the merged options record, function
// descriptors, small problems with known answers, and a run that captures the text output.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/array.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "mediumscale/nlsq.hpp"
#include "support/registry.hpp"

namespace mstest {

using host::Array;

// The defaults record of the solver with some keys replaced, as the main function merges it.
inline Array options(std::vector<std::pair<const char*, Array>> overrides = {}) {
  Array o = Array::structure();
  o.set_field("display", "final");
  o.set_field("LargeScale", "on");
  o.set_field("TolX", 1e-6);
  o.set_field("TolFun", 1e-6);
  o.set_field("DerivativeCheck", "off");
  o.set_field("Diagnostics", "off");
  o.set_field("Jacobian", "off");
  o.set_field("MaxFunEvals", "100*numberOfVariables");
  o.set_field("DiffMaxChange", 0.1);
  o.set_field("DiffMinChange", 1e-8);
  o.set_field("PrecondBandWidth", 0.0);
  o.set_field("TypicalX", "ones(numberOfVariables,1)");
  o.set_field("MaxPCGIter", "max(1,floor(numberOfVariables/2))");
  o.set_field("TolPCG", 0.1);
  o.set_field("MaxIter", 400.0);
  o.set_field("JacobPattern", Array());
  o.set_field("LineSearchType", "quadcubic");
  o.set_field("LevenbergMarq", "on");
  for (auto& [key, value] : overrides) o.set_field(key, value);
  return o;
}

inline Array fun_desc(const char* calltype, const Array& residual, const Array& jacobian = {}) {
  return Array::cell_row({Array(calltype), Array("resmin"), residual, jacobian, Array()});
}

// A residual function r(x) (and optionally its Jacobian) as a native host function that
// counts its calls and lets a test watch each call.
struct CountedResidual {
  std::function<Array(const Array& x)> residual;
  std::function<Array(const Array& x)> jacobian;
  std::function<void(int call, const Array& x)> on_call;  // runs before each evaluation; may raise
  int calls = 0;

  Array function(const char* name = "fun") {
    return host::lang::native_function(name, [this](std::span<const Array> args, int nout) {
      ++calls;
      if (on_call) on_call(calls, args[0]);
      std::vector<Array> out{residual(args[0])};
      if (nout > 1) out.push_back(jacobian(args[0]));
      return out;
    });
  }
};

// Rosenbrock's function of the problem registry: minimum 0 at (1, 1).
inline CountedResidual rosenbrock() {
  const support::TestProblem& rosenbrock = support::test_problem("rosenbrock");
  CountedResidual p;
  p.residual = [&rosenbrock](const Array& x) {
    return Array(host::Dense(rosenbrock.residual(x.to_dense().reshaped())));
  };
  p.jacobian = [&rosenbrock](const Array& x) {
    return Array(rosenbrock.jacobian(x.to_dense().reshaped()));
  };
  return p;
}

// True when the global OPT_STEP holds `value` (it is empty before the method first sets it).
inline bool step_flag_is(double value) {
  const Array flag = host::session().global("OPT_STEP");
  return !flag.is_empty() && flag.scalar() == value;
}

// A fresh session, current for the scope.
struct Fresh {
  host::Session session;
  host::SessionScope scope{session};
};

struct Result {
  Array x, r, J, output;
  double exit_flag = 0;
  std::string text;
  double func_count() const { return output.field("funcCount").scalar(); }
  double iterations() const { return output.field("iterations").scalar(); }
};

// Runs nlsq in the current session the way the main function does: the first evaluation (not
// counted in funcCount), then the method with the residual and Jacobian found there. The
// session's output is captured into the result.
inline Result run_nlsq(CountedResidual& p,
                       const char* calltype,
                       const Array& x0,
                       const Array& opts,
                       double display_level = 0) {
  std::ostringstream text;
  host::session().set_output(&text);
  host::session().set_warning_output(&text);
  const Array fn = p.function();
  const Array desc = fun_desc(calltype, fn, std::string(calltype) == "fun" ? Array() : fn);
  const Array res0 = p.residual(x0).as_column();
  const Array J0 =
      std::string(calltype) == "fun" ? host::zeros(res0.numel(), x0.numel()) : p.jacobian(x0);
  Result out;
  Array flag;
  out.x = frame::call(mediumscale::nlsq_row,
                      {&out.r, &out.J, &flag, &out.output},
                      {desc, x0, display_level, opts, res0, J0, Array(), Array("resmin")});
  out.exit_flag = flag.scalar();
  out.text = text.str();
  host::session().set_output(nullptr);
  host::session().set_warning_output(nullptr);
  return out;
}

}  // namespace mstest
