// resmin: the main function of the solver, and its file's subfunction fprefcnchk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "frame/function.hpp"
#include "frame/observer.hpp"
#include "frame/options.hpp"
#include "largescale/snls.hpp"
#include "mediumscale/nlsq.hpp"

namespace driver {

// What a solve is given, typed: FUN (any form fprefcnchk takes: the user's function is reached
// through the host), the start's n values in column order and the shape in which every point is
// handed to the user's functions and x is returned (a column when not given), the bounds (each
// side none or n values), the options the run reads (the defaults with the user's settings
// merged over them, RunOptions::defaults() for none) and the further arguments passed after x
// to the user's functions. The values are borrowed for the call.
struct ResminInput {
  const host::Array& fun;
  std::span<const double> x0;
  host::Index rows = 0, cols = 0;  // x0's shape; 0-by-0: a column
  largescale::Bound lb = largescale::Bound::none(-largescale::kInf, 0);
  largescale::Bound ub = largescale::Bound::none(largescale::kInf, 0);
  const frame::RunOptions& options;
  std::span<const host::Array> extra = {};
  bool want_multipliers = true;  // the large-scale method's multipliers of the bounds
  // The large-scale method's trust region where the options record says nothing (the plug-in
  // keeps the method's own: the two-dimensional subspace, the first radius 10).
  largescale::TrustRegionSettings trust_region = {};
  // The host call's x0 when its numbers are of another kind (logical, character, sparse): FUN's
  // first call and the start returned for inconsistent bounds keep that kind, as the host
  // call gave it. Null: x0's numbers as doubles.
  const host::Array* x0_as_given = nullptr;
};

// The typed input of a call made with host values, as the main function's host-call adapter
// receives them: FUN, x0 (any numeric shape), LB and UB (as checkbounds takes them: surplus
// values dropped with a warning, short ones padded with infinities, empty for none), the user's
// options record (empty or absent: the defaults) and the further arguments. Holds what the
// input reads for as long as it lives. Raises "n must be positive" for an empty x0, the merge's
// error for options that are not a structure, and the surplus warnings of the bounds, in that
// order.
class HostInput {
 public:
  HostInput(const host::Array& fun,
            const host::Array& x0,
            const host::Array& lb,
            const host::Array& ub,
            const host::Array& options,
            std::span<const host::Array> extra,
            bool want_multipliers);
  HostInput(const HostInput&) = delete;
  HostInput& operator=(const HostInput&) = delete;

  ResminInput input() const;

 private:
  const host::Array& fun_;
  host::Array x0_;     // a dense value holding x0's numbers
  host::Array given_;  // x0 as the call gave it
  host::Index rows_ = 0, cols_ = 0;
  host::Dense lb_, ub_;  // fitted to n values; empty: none
  frame::RunOptions options_;
  std::span<const host::Array> extra_;
  bool want_multipliers_;
};

// What a solve gives back. On inconsistent bounds nothing is solved: x holds the start
// values, the exit flag is -1, `method` is empty and so are the other values.
struct ResminResult {
  host::Array x;                      // in the shape of x0
  std::optional<double> sum_squares;  // at x
  host::Array residual;               // at x, in the shape FUN gave it at the start
  host::Array jacobian;               // the Jacobian information at x, as the method gives it
  double exit_flag = 0;
  frame::Termination termination = frame::Termination::kNone;
  std::string message;  // the termination message the method shows, '\n'-joined
  // The method that ran and everything it reports (counts, multipliers, ...).
  std::variant<std::monostate, largescale::SnlsResult, mediumscale::NlsqResult> method;
};

// One solve, with the warnings and messages the display level asks for. Raises the errors of
// the solver; errors of the user's functions propagate unchanged.
ResminResult resmin(const ResminInput& input);

// The output record of the method that ran (the empty value when none ran), and the multiplier
// record (the large-scale method's when asked for; empty fields for the medium-scale method;
// the empty value when no method ran).
host::Array output_record(const ResminResult& result);
host::Array multipliers_record(const ResminResult& result);

// The host call's seven outputs of a solve, in order: x, sumSquares, residual, exitFlag,
// output, multipliers, jacobian.
std::vector<host::Array> host_outputs(const ResminResult& result);

// Inputs FUN, x0, LB, UB, options, then further arguments passed after x to the user's
// functions; outputs x, sumSquares, residual, exitFlag, output, multipliers, jacobian. Called
// with the single input "defaults" and at most one output it returns the defaults record.
extern const frame::Row resmin_row;

// The function descriptor of FUN (calltype, solver name, residual function, Jacobian function
// or empty, empty) for a run with `extra_count` further arguments. Raises the host's
// preparation message, or the wrong-form error for a cell of another size.
host::Array fprefcnchk(const host::Array& fun,
                       const host::Array& solver_name,
                       int extra_count,
                       bool user_jacobian);

// Inputs FUN, solverName, extraCount, userJacobian; outputs the function descriptor (calltype,
// solver name, residual function, Jacobian function or empty, empty) and an empty message.
// Raises the host's preparation message, or the wrong-form error for a cell of another size.
extern const frame::Row fprefcnchk_row;

// The subfunction table of resmin's file.
host::Table resmin_subfunctions();

}  // namespace driver
