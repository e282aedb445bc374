// nlsq: the medium-scale Gauss-Newton / Levenberg-Marquardt method with a line search; see
// nlsq.cpp.
//
// A run is a typed call: the problem (the run's residual object, the start and the residual
// and Jacobian there), the settings read once from the options, and a typed result. The
// registered row is the host-call adapter: it unpacks its positional inputs into these and
// packs the result into its outputs.
#pragma once

#include <string>
#include <string_view>

#include "frame/function.hpp"
#include "frame/observer.hpp"
#include "frame/options.hpp"
#include "frame/residual.hpp"
#include "host/dense.hpp"

namespace mediumscale {

// The settings of a run, read once from the options record, with the display level of the
// run. The limits stay numbers as given (infinite or fractional values compare with the
// counts as they are).
struct NlsqSettings {
  double display_level = 0;
  double tol_x = 0;
  double tol_fun = 0;
  double diff_min_change = 0;
  double diff_max_change = 0;
  double max_fun_evals = 0;
  double max_iter = 0;
  bool levenberg_marquardt = false;
  bool cubic_poly = false;
  bool derivative_check = false;
  bool user_jacobian = false;
  int diff_threads = 1;  // threads evaluating the residual for the finite differences
};

// Raises when an option holds a value the method cannot read as a number.
NlsqSettings nlsq_settings(const frame::RunOptions& options, double display_level, host::Index n);

// What a run solves. The values are borrowed for the run.
struct NlsqProblem {
  // The run's residual function: every evaluation goes through it and it counts them all.
  frame::ResidualFunction& fun;
  const host::Array& x0;         // the start, in the shape the user's functions are handed x
  const host::Array& res0;       // the residual column at x0
  const host::Array& jacobian0;  // the user's Jacobian at x0, with the user's Jacobian
  std::string_view solver_name = "resmin";
};

// The start of a run, before its settings are read: the globals OPT_STEP and OPT_STOP take
// their start values, and a start residual that is not finite ends the run
// ("<solver> cannot continue: ...").
void nlsq_start(const NlsqProblem& problem);

// What a run gives back: the last accepted point with the residual and Jacobian there.
struct NlsqResult {
  host::Array x;         // in the shape of x0
  host::Array residual;  // m-by-1
  host::Array jacobian;  // as the user gave it, or as the method formed it
  double exit_flag = 1;
  frame::Termination termination = frame::Termination::kNone;
  std::string message;  // the termination message's lines, '\n'-joined
  int iterations = 0;
  int func_count = 0;   // the method's evaluation count: the start point's is not counted
  int evaluations = 0;  // the calls of the residual function in the run, the start's included
  double stepsize = 0;
  bool levenberg_marquardt = false;  // the mode at the end of the run
};

// One run of the method, after nlsq_start. Errors of the user's functions propagate
// unchanged.
NlsqResult nlsq(const NlsqProblem& problem, const NlsqSettings& settings);

// The output record of a run (iterations, funcCount, stepsize, cgiterations, firstorderopt,
// algorithm).
host::Array output_record(const NlsqResult& result);
// The record's `algorithm` text: the mode at the end of the run.
std::string_view algorithm(const NlsqResult& result);

// Inputs funDesc, x, displayLevel, options, res0, J0, targetData, solverName, then the extra
// arguments of the user's functions; outputs x (shape of x0), the residual and Jacobian at x,
// the exit flag and the output record.
extern const frame::Row nlsq_row;
// The subfunction that prints the iteration table's header ("nlsq/lsinit").
extern const frame::Row lsinit_row;
// The subfunction table of nlsq's file, consulted by calls by name from this file.
host::Table nlsq_subfunctions();

}  // namespace mediumscale
