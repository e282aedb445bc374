// graderr: compares the user's Jacobian with a finite-difference one and prints how far they
// differ; beyond a tolerance relative to the user Jacobian's 2-norm it shows both matrices
// and their difference. Informational only: the run goes on with the user's Jacobian.
#include "mediumscale/graderr.hpp"

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace mediumscale {
namespace {

using host::Array;

// A difference above kRelativeTolerance*||analytic||_2 + kAbsoluteTolerance is a mismatch.
constexpr double kRelativeTolerance = 1e-6;
constexpr double kAbsoluteTolerance = 1e-5;

// The user's function as text: a function object shows its name or formula.
std::string function_text(const Array& fname) {
  if (fname.is_function()) return fname.callable()->text();
  if (fname.is_char()) return fname.text();
  return host::num2str(fname);
}

// Inputs finite_diff_deriv, analytic_deriv, fname; no outputs.
Array graderr_body(frame::Args& args) {
  const Array finite_diff_deriv = host::full(args[0]);
  const Array analytic_deriv = host::full(args[1]);
  const Array difference = analytic_deriv - finite_diff_deriv;
  const double err = host::max(host::abs(difference).as_column()).value.scalar();
  host::show(host::format("Maximum discrepancy between derivatives  = %g", err));
  if (err > kRelativeTolerance * host::norm(analytic_deriv) + kAbsoluteTolerance) {
    host::show("Warning: Derivatives do not match within tolerance");
    host::show("Derivative from finite difference calculation:");
    host::display("finite_diff_deriv", finite_diff_deriv);
    host::show("User-supplied derivative, " + function_text(args[2]) + " : ");
    host::display("analytic_deriv", analytic_deriv);
    host::show("Difference:");
    host::display("", difference);
  }
  return Array();
}

}  // namespace

const frame::Row graderr_row{"graderr", 3, 0, 1, &graderr_body};

}  // namespace mediumscale
