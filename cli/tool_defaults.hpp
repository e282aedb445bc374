// The tool's own defaults for a fit, beside the plug-in's.
//
// The plug-in's defaults are made for large sparse problems: one conjugate-gradient iteration
// per step for three variables (MaxPCGIter = max(1, floor(n/2)), TolPCG 0.1), TolFun and TolX
// 1e-6, at most 100 evaluations per variable and finite differences. On a small data fit they
// end the run on a small change of the sum of squares long before the data's digits are
// reached. The tool changes what a data fit needs, chosen by running the NIST StRD fits
// (tools/nist-figures): each step's inner problem solved tightly when the Jacobian is dense
// and small (no JacobPattern, at most kTightInnerSolveLimit variables: 2n CG iterations to a
// tolerance of 1e-8), TolFun and TolX
// 1e-12, an iteration limit a slow but converging fit does not reach, and an evaluation
// limit that never ends a run before the iteration limit does. Every other option keeps the
// plug-in's default. The tool also takes exact derivatives where FUN is a text the
// differentiator handles (derivatives.hpp).
#pragma once

#include "host/array.hpp"

namespace cli {

// Problems up to this many variables with no JacobPattern have each step's CG solve run to
// full length: measured, a step of the fully solved subproblem costs no more than one of the
// plug-in's at 1000 variables (the Jacobian's products dominate).
inline constexpr host::Index kTightInnerSolveLimit = 1000;
// The tolerances a data fit needs to end where its digits allow (TolFun and TolX): the NIST
// fits reach six correct digits on 48 of 54 with these, 32 with 1e-8.
inline constexpr double kToolTolerance = 1e-12;
// Enough for the slowest converging NIST fit (MGH10 from its first start, about 1100
// iterations) many times over.
inline constexpr double kToolMaxIter = 10000;
// Tight enough that the step is the Gauss-Newton step within the trust region, and enough
// iterations per variable for it: n iterations fall short on ill-conditioned fits (the
// Lanczos and Bennett5 fits stop with 1 to 4 correct digits), 2n reach what 20n do.
inline constexpr double kToolTolPcg = 1e-8;
inline constexpr double kToolInnerIterations = 2;

// The tool's defaults record as --defaults shows it: every key of the plug-in's record, with
// the tool's choices in place of the plug-in's (texts where the choice depends on the
// problem).
host::Array tool_defaults_record();

// The options a direct-mode run passes to the solver: the tool's defaults for a problem of n
// variables (with or without a JacobPattern among `user`'s entries), with the user's
// non-empty entries over them.
host::Array with_tool_defaults(const host::Array& user, host::Index n);

// The options record as the method read it: the plug-in's defaults with `options` merged over
// them, and the defaults that name an expression in n (MaxFunEvals, TypicalX, MaxPCGIter)
// replaced by their values for n variables.
host::Array options_as_read(const host::Array& options, host::Index n);

}  // namespace cli
