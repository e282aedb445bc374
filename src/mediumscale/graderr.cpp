// graderr: compares the user's Jacobian with a finite-difference one and prints how far they
// differ; beyond a tolerance relative to the user Jacobian's 2-norm it shows both matrices
// and their difference. Informational only: the run goes on with the user's Jacobian.
#include "mediumscale/graderr.hpp"

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {
namespace {

// A difference above kRelativeTolerance*||analytic||_2 + kAbsoluteTolerance is a mismatch.
constexpr double kRelativeTolerance = 1e-6;
constexpr double kAbsoluteTolerance = 1e-5;

// The user's function as text: a function object shows its name or formula.
std::string function_text(const Array& fname) {
  if (fname.is_function()) return fname.callable()->text();
  if (fname.is_char()) return fname.text();
  return host::num2str(fname);
}

}  // namespace

void graderr(const Dense& finite_diff_deriv, const Dense& analytic_deriv, const Array& fname) {
  const Dense difference = analytic_deriv - finite_diff_deriv;
  const double err = largest_magnitude(difference);
  host::show(host::format("Maximum discrepancy between derivatives  = %g", err));
  if (err > kRelativeTolerance * host::norm(analytic_deriv) + kAbsoluteTolerance) {
    host::show("Warning: Derivatives do not match within tolerance");
    host::show("Derivative from finite difference calculation:");
    host::display("finite_diff_deriv", Array(finite_diff_deriv));
    host::show("User-supplied derivative, " + function_text(fname) + " : ");
    host::display("analytic_deriv", Array(analytic_deriv));
    host::show("Difference:");
    host::display("", Array(difference));
  }
}

namespace {

// Inputs finite_diff_deriv, analytic_deriv (dense or sparse, compared in dense form), fname; no
// outputs.
Array graderr_body(frame::Args& args) {
  const Dense finite_diff_deriv = host::full(args[0]).to_dense();
  const Dense analytic_deriv = host::full(args[1]).to_dense();
  if (finite_diff_deriv.rows() != analytic_deriv.rows() ||
      finite_diff_deriv.cols() != analytic_deriv.cols()) {
    host::raise("graderr compares two derivatives of one size, not a " + host::size_text(args[0]) +
                " and a " + host::size_text(args[1]) + " one");
  }
  graderr(finite_diff_deriv, analytic_deriv, args[2]);
  return Array();
}

}  // namespace

const frame::Row graderr_row{"graderr", 3, 0, 1, &graderr_body};

}  // namespace mediumscale
