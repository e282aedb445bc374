// One residual expression for many solves: what each solve would make of the text for itself
// (the host's prepared function, or the function returning F and its exact Jacobian), made
// once and shared by every fit of a batch, on any thread.
//
// A prepared function is immutable: its tree is evaluated without being changed and its
// constants are shared copy-on-write, so fits on several threads may call one at the same
// time. It is prepared in a fresh session that sees what a solve's own session sees when it
// prepares the text (the host language and graphics, and the function table while the entry
// point runs, for a plain expression), so every name resolves as it would in each solve.
#pragma once

#include "host/array.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"

namespace entry {

// FUN of the expression `residual` as a solve under `options` makes it, made in `session` (a
// session as a solve's own, the language and graphics installed, current), which is left with
// the function table registered, as a solve's is while it evaluates. Raises what the
// preparation finds wrong.
host::Array made_fun(host::Session& session,
                     const resmin::Residual& residual,
                     const resmin::Options& options);

// FUN for every solve of `residual` (an expression with `residual.params()`) under `options`;
// absent when the residual is not an expression, or when making it fails, so that each solve
// meets the failure with its own message.
host::Array shared_fun(const resmin::Residual& residual, const resmin::Options& options);

// resmin::solve with FUN already made by shared_fun for this residual and options, and the
// callback on every iteration when one is given.
resmin::Result solve_shared(const host::Array& fun,
                            const resmin::Residual& residual,
                            const resmin::Vector& x0,
                            const resmin::Vector& lb,
                            const resmin::Vector& ub,
                            const resmin::Options& options,
                            const resmin::IterationCallback* callback = nullptr);

}  // namespace entry
