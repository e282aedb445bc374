// snls: the large-scale trust-region reflective method; see snls.cpp.
//
// A run is a typed call: the problem (the run's residual object, the start, the box, the
// start's residual and Jacobian, the pattern of the differences, the product functions), the
// settings read once from the options, and a typed result. The registered row is the
// host-call adapter: it unpacks its positional inputs into these and packs the result into
// its outputs.
#pragma once

#include <string>
#include <string_view>

#include "frame/function.hpp"
#include "frame/observer.hpp"
#include "frame/options.hpp"
#include "frame/residual.hpp"
#include "largescale/common.hpp"
#include "largescale/trdog.hpp"

namespace largescale {

// The box l <= x <= u of a run: each side n values read in place (the caller's, which must
// outlive the box, when no entry needs changing) or a copy with the entries changed, or none: a
// side not given bounds nothing and is not made into n infinities. Bounds of 1e10 or more in
// size count as absent (infinite).
struct SnlsBox {
  Index n = 0;             // the number of variables
  bool has_bounds = true;  // some bound is finite

  Bound l() const { return changed_l.size() > 0 ? Bound(changed_l) : given_l; }
  Bound u() const { return changed_u.size() > 0 ? Bound(changed_u) : given_u; }

  Bound given_l = Bound::none(-kInf, 0), given_u = Bound::none(kInf, 0);  // as given
  Vec changed_l, changed_u;  // a side with entries made infinite (empty: the side as given)
};

// The box of n variables from its sides (none: no bound on that side). Raises "n must be
// positive", "Equal upper and lower bounds not permitted." or "Inconsistent bounds." for
// bounds no point lies strictly inside, and for NaN bounds.
SnlsBox snls_box(Bound lower, Bound upper);
// The same from the bounds as host values (empty: none on that side); the values must outlive
// the box.
SnlsBox snls_box(const Array& lower, const Array& upper, Index n);

// How a front wants the trust region handled where the options record says nothing (the
// defaults are the method's own): the subproblem of each step, and the first radius.
struct TrustRegionSettings {
  TrustSubproblem subproblem = TrustSubproblem::kSubspace;
  double initial_radius = 0;  // above 0: the first iteration's radius, in place of the method's
};

// The settings of a run, read once from the options record (keys the record lacks take the
// option table's defaults) with the display level of the run.
struct SnlsSettings {
  double display_level = 0;
  double active_tol = 0, tolx = 0, tolfun = 0, maxiter = 0, maxfunevals = 0, tol_pcg = 0,
         cg_max_iter = 0;
  int diff_threads = 1;  // threads evaluating the residual for the finite differences
  bool user_jacobian = false, derivative_check = false;
  Array band;  // option PrecondBandWidth, as the preconditioner is handed it
  int status_level = 0;
  TrustRegionSettings trust_region = {};  // no option of the record: set by a front
};

// Raises when an option holds a value the method cannot read as a number.
SnlsSettings snls_settings(const frame::RunOptions& options, double display_level, Index n);

// The Jacobian-product and preconditioner functions of a run (names or function objects):
// options JacobMult and Preconditioner, by default atamult and aprecon.
struct SnlsProducts {
  Array jacob_mult, preconditioner;
};
SnlsProducts snls_products(const frame::RunOptions& options);

// What a run solves. The values are borrowed for the run.
struct SnlsProblem {
  // The run's residual function: every evaluation goes through it and it counts them all
  // (the start residual's included).
  frame::ResidualFunction& fun;
  const Array& x0;  // the start, in the shape every point is handed to the user's functions
  const SnlsBox& box;
  const Array& res0;       // the residual column at x0
  const Array& jacobian0;  // the Jacobian information at x0, with the user's Jacobian
  const Array& pattern;    // the m-by-n sparsity pattern, for finite differences
  const SnlsProducts& products;
  std::string_view solver_name = "resmin";
  bool want_multipliers = false;
};

// What a run gives back.
struct SnlsResult {
  Array x;         // the solution, in the shape of x0
  Array residual;  // the residual column at x
  Array jacobian;  // the Jacobian information at x, sparse when it is a matrix
  bool has_multipliers = false;
  Vec lambda_lower, lambda_upper;  // the gradient on the active bounds (when asked for)
  double exit_flag = 0;
  frame::Termination termination = frame::Termination::kNone;
  std::string message;  // the termination message's lines, '\n'-joined
  double first_order_opt = 0;
  int iterations = 0;
  int func_count = 0;   // the method's evaluation count: the start point counts twice
  int evaluations = 0;  // the calls of the residual function in the run, the start's included
  int cg_iterations = 0;
};

// One run of the method. Raises for the failures of the method (the start residual's count,
// a residual that stops being finite, a calltype that does not match the Jacobian mode, ...);
// errors of the user's functions propagate unchanged.
SnlsResult snls(const SnlsProblem& problem, const SnlsSettings& settings);

// The output record of a run (firstorderopt, iterations, funcCount, cgiterations, algorithm)
// and its multiplier record (lower, upper; the empty value when not asked for).
Array output_record(const SnlsResult& result);
// The record's `algorithm` text.
std::string_view algorithm(const SnlsResult& result);
Array multipliers_record(const SnlsResult& result);

// Inputs funDesc, x0, l, u, displayLevel, options, res0, J0, targetData, solverName,
// jacPattern, wantMultipliers, then the extra arguments of the user's functions; outputs x,
// resVec, multipliers, Jacobian, exitFlag, output.
extern const frame::Row snls_row;

}  // namespace largescale
