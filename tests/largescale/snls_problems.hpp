// Residual functions of the large-scale tests as native host functions, with their Jacobians,
// and a direct call of snls with a function descriptor built here.
#pragma once

#include <functional>

#include "fixture.hpp"
#include "largescale/snls.hpp"
#include "support/registry.hpp"

namespace largescale::testing {

// Rosenbrock's function of the problem registry, with its Jacobian.
inline Vec rosenbrock(const Vec& x) { return support::test_problem("rosenbrock").residual(x); }
inline Dense rosenbrock_jacobian(const Vec& x) {
  return support::test_problem("rosenbrock").jacobian(x);
}

// A native residual function; with a Jacobian it returns it as second output ("fungrad").
inline Array residual_function(std::function<Vec(const Vec&)> f,
                               std::function<Array(const Vec&)> jac = nullptr) {
  return host::lang::native_function("residual", [f, jac](std::span<const Array> args, int nout) {
    const Vec x = vec(args[0]);
    std::vector<Array> out = {column(f(x))};
    if (nout > 1) out.push_back(jac(x));
    return out;
  });
}

struct SnlsRun {
  Array x, res, multipliers, jac, exit_flag, output;
  double iterations() const { return output.field("iterations").scalar(); }
  double func_count() const { return output.field("funcCount").scalar(); }
};

struct SnlsSetup {
  Array fun;
  const char* calltype = "fun";
  Array x0, l = Array(), u = Array();
  Array options = Array::structure();
  double display = 0;
  Array pattern = Array();  // all ones when empty
  double want_multipliers = 1;
};

inline SnlsRun run_snls(const SnlsSetup& s) {
  const Vec x0 = vec(s.x0);
  const Array res0 = s.fun.callable()->call(std::span<const Array>(&s.x0, 1), 1)[0].as_column();
  const Index m = res0.rows(), n = x0.size();
  const bool user_jacobian = option(s.options, "Jacobian").is_text("on");
  const Array j0 = user_jacobian ? s.fun.callable()->call(std::span<const Array>(&s.x0, 1), 2)[1]
                                 : Array::zeros(m, n);
  const Array pattern = user_jacobian          ? Array()
                        : s.pattern.is_empty() ? host::sparse(host::ones(m, n))
                                               : s.pattern;
  const Array desc = Array::cell_row({Array(s.calltype), Array("resmin"), s.fun, Array(), Array()});
  SnlsRun r;
  r.x = frame::call(snls_row,
                    {&r.res, &r.multipliers, &r.jac, &r.exit_flag, &r.output},
                    {desc,
                     s.x0,
                     s.l,
                     s.u,
                     Array(s.display),
                     s.options,
                     res0,
                     j0,
                     Array(),
                     Array("resmin"),
                     pattern,
                     Array(s.want_multipliers)});
  return r;
}

inline Array options(std::initializer_list<std::pair<const char*, Array>> fields) {
  Array o = Array::structure();
  for (const auto& [k, v] : fields) o.set_field(k, v);
  return o;
}

}  // namespace largescale::testing
