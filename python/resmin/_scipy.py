"""scipy.optimize.least_squares's arguments and result, solved by resmin.

What maps to what:

=====================  ==================================================================
least_squares          resmin
=====================  ==================================================================
fun, x0, args, kwargs  the residual and start point; args and kwargs are passed to fun;
                       a text fun is an expression in x and P1..Pk, the arrays of args
jac='2-point'          forward differences (grouped by jac_sparsity when given)
jac=callable           option Jacobian "on": J = jac(x, *args, **kwargs), dense or sparse
jac='auto'             a text fun's exact Jacobian by automatic differentiation
bounds=(lb, ub)        the bounds; -inf / inf (or scalars) as in SciPy
method='trf'           the large-scale trust-region reflective method (the default)
method='lm'            the medium-scale Levenberg-Marquardt method (no bounds)
ftol, gtol             TolFun: resmin has one tolerance for the change in the sum of
                       squares and for first-order optimality, so ftol and gtol must agree
                       when both are given; None disables the test (TolFun 0)
xtol                   TolX (None: 0)
max_nfev               MaxFunEvals (None: resmin's default, 100 per variable)
jac_sparsity           JacobPattern
verbose                0: display "off", 1: "final", 2: "iter"
=====================  ==================================================================

Not supported, refused with a ValueError naming the argument when given a value other than
SciPy's default: jac='3-point' and 'cs', method='dogbox', loss other than 'linear', f_scale,
x_scale other than 1.0, diff_step, tr_solver, tr_options.

The result has x, cost (half the sum of squares), fun, jac, grad (J^T F), optimality
(resmin's first-order optimality; the largest gradient component for 'lm'), active_mask
(-1 / 1 where the lower / upper bound's multiplier is positive), nfev, njev (None), status
(1 a convergence test was met, 0 the evaluation or iteration limit, -1 stopped or no
progress), message and success.
"""

import numpy as np

_DEFAULT_TOL = 1e-8

_STATUS_MESSAGES = {
    1: "A convergence test of resmin was met.",
    0: "The maximum number of function evaluations or iterations is exceeded.",
    -1: "The solver stopped: on request, or no progress along the search direction.",
}


def _refuse(name, why):
    raise ValueError(f"least_squares: {name} is not supported by resmin ({why})")


def _check_unsupported(method, jac, loss, f_scale, x_scale, diff_step, tr_solver, tr_options):
    if method not in ("trf", "lm"):
        _refuse(f"method={method!r}", "use 'trf' or 'lm'")
    if isinstance(jac, str) and jac != "2-point":
        _refuse(f"jac={jac!r}", "use '2-point' or a callable")
    if loss != "linear":
        _refuse(f"loss={loss!r}", "only the sum of squares is minimised")
    if f_scale != 1.0:
        _refuse("f_scale", "it applies to robust losses only")
    if not (isinstance(x_scale, (int, float)) and x_scale == 1.0):
        _refuse("x_scale", "the large-scale method scales by the distance to the bounds")
    if diff_step is not None:
        _refuse("diff_step", "use the solver's DiffMinChange and DiffMaxChange options")
    if tr_solver is not None:
        _refuse("tr_solver", "the large-scale method always uses preconditioned CG")
    if tr_options:
        _refuse("tr_options", "use resmin.solve with MaxPCGIter, TolPCG, PrecondBandWidth")


def _tolerance(ftol, gtol):
    given = {name: value for name, value in (("ftol", ftol), ("gtol", gtol))
             if value is None or value != _DEFAULT_TOL}
    values = {0.0 if v is None else float(v) for v in given.values()}
    if len(values) > 1:
        _refuse("ftol != gtol", "resmin's TolFun is one tolerance for both; give them equal")
    return values.pop() if values else _DEFAULT_TOL


def _bounds(bounds, n):
    lb, ub = bounds
    lb = np.broadcast_to(np.asarray(lb, dtype=float), (n,)).copy()
    ub = np.broadcast_to(np.asarray(ub, dtype=float), (n,)).copy()
    return (None if np.all(np.isneginf(lb)) else lb), (None if np.all(np.isposinf(ub)) else ub)


def _active_mask(result, n):
    mask = np.zeros(n, dtype=int)
    if result.lambda_lower.size == n:
        mask[result.lambda_lower > 0] = -1
    if result.lambda_upper.size == n:
        mask[result.lambda_upper > 0] = 1
    return mask


def least_squares(fun, x0, jac="2-point", bounds=(-np.inf, np.inf), method="trf",
                  ftol=_DEFAULT_TOL, xtol=_DEFAULT_TOL, gtol=_DEFAULT_TOL, x_scale=1.0,
                  loss="linear", f_scale=1.0, diff_step=None, tr_solver=None, tr_options={},
                  jac_sparsity=None, max_nfev=None, verbose=0, args=(), kwargs={}):
    """scipy.optimize.least_squares, solved by resmin; see the module's table."""
    from scipy.optimize import OptimizeResult

    from . import solve

    exact = isinstance(fun, str) and jac == "auto"
    _check_unsupported(method, "2-point" if exact else jac, loss, f_scale, x_scale, diff_step,
                       tr_solver, tr_options)
    x0 = np.atleast_1d(np.asarray(x0, dtype=float))
    if x0.ndim != 1:
        raise ValueError("least_squares: x0 must have at most one dimension")
    n = x0.size
    lb, ub = _bounds(bounds, n)
    if method == "lm" and (lb is not None or ub is not None):
        raise ValueError("least_squares: method 'lm' does not take bounds")

    if isinstance(fun, str):
        if kwargs:
            raise ValueError("least_squares: kwargs are not passed to a text residual; "
                             "give its arrays in args (P1, P2, ...)")
        residual, extra = fun, args  # evaluated by the solver, with no Python in the loop
    else:
        def residual(x):
            return np.atleast_1d(fun(x, *args, **kwargs))
        extra = ()

    options = {
        "display": {0: "off", 1: "final", 2: "iter"}.get(verbose, "iter"),
        "TolFun": _tolerance(ftol, gtol),
        "TolX": 0.0 if xtol is None else float(xtol),
        "LargeScale": "on" if method == "trf" else "off",
    }
    if max_nfev is not None:
        options["MaxFunEvals"] = int(max_nfev)
    jacobian = "auto" if exact else None
    if callable(jac):
        def jacobian(x):
            return jac(x, *args, **kwargs)
    r = solve(residual, x0, lb, ub, *extra, jac=jacobian, jac_pattern=jac_sparsity, **options)

    J = r.jacobian
    grad = np.asarray(J.T @ r.residual).ravel() if J is not None else None
    optimality = r.output.get("firstorderopt")
    if optimality is None and grad is not None:
        optimality = float(np.max(np.abs(grad))) if grad.size else 0.0
    status = r.exitflag
    return OptimizeResult(
        x=r.x, cost=0.5 * r.resnorm, fun=r.residual, jac=J, grad=grad, optimality=optimality,
        active_mask=_active_mask(r, n), nfev=int(r.output.get("funcCount", 0)), njev=None,
        status=status, message=_STATUS_MESSAGES.get(status, ""), success=status > 0)
