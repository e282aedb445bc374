"""scipy.optimize.least_squares's arguments and result, with SciPy's meaning, solved by resmin.

What maps to what:

==================  ===========================================================================
least_squares       resmin
==================  ===========================================================================
fun, args, kwargs   the residual fun(x, *args, **kwargs); a text fun is an expression in x and
                    P1..Pk (the arrays of args), prepared once and evaluated by the solver's
                    host, and run by this front as a callable is (SciPy's tests end it)
jac                 '2-point', '3-point', 'cs': differences by this front with SciPy's step rule
                    and diff_step (grouped by jac_sparsity); a callable returning an array, any
                    scipy.sparse matrix (kept sparse) or a LinearOperator, which the method
                    reaches by its products alone (no preconditioner; conjugate gradients up to
                    n iterations to 1e-6 unless tr_options say otherwise), so memory stays O(n)
                    ('lm' needs the matrix: made of n products); 'auto' with a text fun: its
                    exact Jacobian
bounds              a pair of scalars or arrays, or a scipy.optimize.Bounds
method              'trf': the trust-region reflective Newton method; 'dogbox': solved by the
                    same method (the message says so); 'lm': the Levenberg-Marquardt line search
                    (where its line search finds no lower point, MINPACK's gtol and ftol tests
                    at that point give the status: a minimum is reported as one)
ftol, xtol, gtol    SciPy's tests, applied by an observer of the method's iterations (see
                    _lsq_run); None
                    disables one. For 'lm' they are the method's TolFun (the smaller of ftol and
                    gtol) and TolX
x_scale             a number or array: the problem is solved in z = x / x_scale (bounds and
                    Jacobian scaled with it); 'jac': the inverse of the running maximum of J̃'s
                    column norms, from x0 on and renewed at the iterates as SciPy's; the method
                    holds one scale per run, so a norm grown more than twofold restarts it from
                    the iterate in the new scale (with the trust radius it had)
loss, f_scale       the robust losses, minimised in square-root form (resmin/loss.hpp); a
                    callable loss(z) -> (3, m) rows rho, rho', rho''
tr_solver           'exact': each step's trust-region subproblem solved exactly over the whole
                    region (a singular value decomposition of the scaled Jacobian per iteration
                    and a secular-equation iteration on its multiplier; a dense Jacobian only);
                    'lsmr': the method's own step in the two-dimensional subspace of its
                    truncated CG direction and the scaled gradient; None: 'exact' for a dense
                    Jacobian, 'lsmr' for a sparse one or a LinearOperator
(trust radius)      'trf' and 'dogbox' without bounds start with the radius SciPy's 'trf' starts
                    with, the length of the scaled start x0 / x_scale, not the method's 10; from
                    x0 = 0 and with bounds the method's own 10 (SciPy's rule differs there; with
                    bounds the method's own step-back from a bound makes a first step that long
                    land near the bound, where the xtol test can end the run early)
tr_options          for 'lsmr': maxiter (MaxPCGIter) and atol (TolPCG); SciPy's other keys are
                    accepted and have no effect; for 'exact' none has an effect
jac_sparsity        the pattern for grouped differences (the Jacobian is then sparse)
max_nfev            residual evaluations, not counting the differences' (SciPy's count); the
                    run stops at it. Default 100·n
verbose             0 silent, 1 a final report, 2 an iteration table and the report ('trf' and
                    'dogbox': SciPy's columns, from the iteration observer; 'lm': the method's)
==================  ===========================================================================

With fewer residuals than variables, 'trf' appends zero residuals (the bounds still hold).

The result has SciPy's fields: x, cost (the robust cost), fun, jac (J̃ = diag(w)·J under a loss,
a Gauss-Newton model of the cost's Hessian as SciPy's; of the kind the callable gave: an array,
the same sparse format, or a LinearOperator), grad, optimality (||v ∘ g||∞ with the bounds'
scaling v, ||g||∞ without bounds), active_mask, nfev, njev (Jacobian evaluations: one per
residual evaluation of the method), status (SciPy's codes -1..4), message, success.
"""

import warnings

import numpy as np

from ._lsq_run import (EPS, FiniteDifferences, Run, _Stop, _is_linear_operator, _scaled_rows,
                       column_norms, dense_of, robust, scale_of)

_DEFAULT_TOL = 1e-8
_METHODS = ("trf", "dogbox", "lm")
_LOSSES = ("linear", "soft_l1", "huber", "cauchy", "arctan")
_DIFFERENCES = ("2-point", "3-point", "cs")
_TR_SOLVERS = (None, "exact", "lsmr")
_LSMR_OPTIONS = ("damp", "atol", "btol", "conlim", "maxiter", "show", "regularize")

_MESSAGES = {
    -2: "The callback stopped the run.",
    -1: "The method stopped without meeting a convergence test: {why}",
    0: "The maximum number of function evaluations is exceeded.",
    1: "gtol: the scaled gradient is below its tolerance.",
    2: "ftol: the relative reduction of the cost is below its tolerance.",
    3: "xtol: the relative step is below its tolerance.",
    4: "ftol and xtol: both the relative reduction of the cost and the relative step are below "
       "their tolerances.",
}


def _check_choices(method, jac, loss, tr_solver, fun):
    if method not in _METHODS:
        raise ValueError(f"least_squares: method must be one of {_METHODS}, not {method!r}")
    if not (callable(jac) or jac in _DIFFERENCES or (jac == "auto" and isinstance(fun, str))):
        raise ValueError(f"least_squares: jac must be '2-point', '3-point', 'cs' or a callable, "
                         f"not {jac!r}")
    if not (callable(loss) or loss in _LOSSES):
        raise ValueError(f"least_squares: loss must be one of {_LOSSES} or a callable, "
                         f"not {loss!r}")
    if tr_solver not in _TR_SOLVERS:
        raise ValueError(f"least_squares: tr_solver must be None, 'exact' or 'lsmr', "
                         f"not {tr_solver!r}")


def _start(x0):
    x0 = np.atleast_1d(x0)
    if np.iscomplexobj(x0):
        raise ValueError("least_squares: x0 must be real")
    x0 = np.asarray(x0, dtype=float)
    if x0.ndim != 1:
        raise ValueError(f"least_squares: x0 must have at most one dimension, not {x0.ndim}")
    if not np.all(np.isfinite(x0)):
        raise ValueError("least_squares: x0 must be finite")
    return x0


def _bounds(bounds, x0):
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):
        lb, ub = bounds.lb, bounds.ub
    else:
        try:
            lb, ub = bounds
        except (TypeError, ValueError):
            raise ValueError("least_squares: bounds must be a pair (lb, ub) or a "
                             "scipy.optimize.Bounds") from None
    n = x0.size
    out = []
    for name, b in (("lb", lb), ("ub", ub)):
        b = np.asarray(b, dtype=float)
        if b.ndim > 1 or (b.ndim == 1 and b.size not in (1, n)):
            raise ValueError(f"least_squares: {name} must be a scalar or have {n} entries, "
                             f"not shape {b.shape}")
        out.append(np.broadcast_to(b.ravel() if b.ndim else b, (n,)).astype(float))
    lb, ub = out
    if np.any(lb >= ub):
        raise ValueError("least_squares: each lower bound must be strictly less than its upper "
                         "bound")
    if np.any(x0 < lb) or np.any(x0 > ub):
        raise ValueError("least_squares: x0 is infeasible: it lies outside the bounds")
    return lb, ub


def _tolerances(ftol, xtol, gtol, method):
    values = {}
    for name, tol in (("ftol", ftol), ("xtol", xtol), ("gtol", gtol)):
        if tol is None:
            if method == "lm":
                raise ValueError(f"least_squares: method 'lm' needs {name} (it cannot be None)")
            values[name] = None
            continue
        tol = float(tol)
        if tol < EPS:
            if method == "lm":
                raise ValueError(f"least_squares: {name} must be at least the machine epsilon "
                                 f"for method 'lm'")
            warnings.warn(f"least_squares: {name} = {tol} is below the machine epsilon; its test "
                          f"is disabled", UserWarning, stacklevel=3)
            tol = None
        values[name] = tol
    if all(v is None for v in values.values()):
        raise ValueError("least_squares: at least one of ftol, xtol and gtol must be above the "
                         "machine epsilon")
    return values["ftol"], values["xtol"], values["gtol"]


def _tr_settings(tr_solver, tr_options):
    options = dict(tr_options or {})
    unknown = [k for k in options if k not in _LSMR_OPTIONS]
    if unknown:
        raise TypeError(f"least_squares: unknown tr_options {unknown}; known: {_LSMR_OPTIONS}")
    if tr_solver == "exact":
        return {"subproblem": "exact"}
    settings = {}
    if "maxiter" in options and options["maxiter"] is not None:
        settings["MaxPCGIter"] = int(options["maxiter"])
    if "atol" in options and options["atol"] is not None:
        settings["TolPCG"] = float(options["atol"])
    return settings


def _initial_radius(z):
    """The first trust radius: the length of the scaled start, as SciPy's 'trf' starts (the
    initial step bound of MINPACK's Levenberg-Marquardt codes with factor 1); at the origin 0,
    the method's own radius."""
    return float(np.linalg.norm(z))


def _user_jacobian(jac, args, kwargs):
    def evaluate(x, f):
        return jac(x, *args, **kwargs)
    return evaluate


def _x_scale(x_scale, x0, jacobian):
    if isinstance(x_scale, str):
        if x_scale != "jac":
            raise ValueError(f"least_squares: x_scale must be 'jac', a number or an array, not "
                             f"{x_scale!r}")
        return scale_of(column_norms(jacobian()))
    scale = np.broadcast_to(np.asarray(x_scale, dtype=float), x0.shape).copy()
    if not np.all(np.isfinite(scale)) or np.any(scale <= 0):
        raise ValueError("least_squares: x_scale must be positive and finite")
    return scale


def _robust_jacobian(J, f, loss, f_scale):
    """J̃ = diag(w)·J at f (the Jacobian the method sees under the loss), or a LinearOperator's
    matrix."""
    if _is_linear_operator(J):
        J = dense_of(J)
    elif not hasattr(J, "tocsc"):
        J = np.atleast_2d(np.asarray(J, dtype=float))
    return _scaled_rows(J, robust(loss, f_scale, f)[1])


def _active_mask(x, lb, ub, rtol):
    rtol = rtol if rtol is not None else 1e-10
    mask = np.zeros(x.size, dtype=int)
    mask[x - lb <= rtol * np.maximum(1, np.abs(lb))] = -1
    mask[ub - x <= rtol * np.maximum(1, np.abs(ub))] = 1
    mask[~np.isfinite(lb) & (mask == -1)] = 0
    mask[~np.isfinite(ub) & (mask == 1)] = 0
    return mask


def _jac_as_given(run, it):
    J = it.jac_tilde
    if run.jac_kind == "operator":
        from scipy.sparse.linalg import aslinearoperator
        if np.all(it.weights == 1):
            return run.operator
        import scipy.sparse as sp

        return aslinearoperator(sp.diags(it.weights)) @ run.operator
    if run.jac_kind not in (None, "dense"):
        return J.asformat(run.jac_kind)
    return np.asarray(J)


def least_squares(fun, x0, jac="2-point", bounds=(-np.inf, np.inf), method="trf",
                  ftol=_DEFAULT_TOL, xtol=_DEFAULT_TOL, gtol=_DEFAULT_TOL, x_scale=1.0,
                  loss="linear", f_scale=1.0, diff_step=None, tr_solver=None, tr_options={},
                  jac_sparsity=None, max_nfev=None, verbose=0, args=(), kwargs={},
                  callback=None, workers=1):
    """scipy.optimize.least_squares, solved by resmin; see the module's table.

    callback is called after each iteration, as callback(intermediate_result) (an
    OptimizeResult of x and cost) when its parameter has that name, else as callback(x);
    returning False or raising StopIteration stops the run at that iterate (status -2).

    workers (resmin's own): threads evaluating fun at the points of '2-point' differences
    (-1: every core); above 1 fun is called from several threads at once and must be safe to
    call so. Python runs one thread at a time, so it gains only where fun spends its time
    outside the interpreter (large NumPy operations); the result is the same on any number."""
    workers = _workers(workers)
    _check_choices(method, jac, loss, tr_solver, fun)
    x0 = _start(x0)
    n = x0.size
    lb, ub = _bounds(bounds, x0)
    bounded = np.any(np.isfinite(lb)) or np.any(np.isfinite(ub))
    tests = _tolerances(ftol, xtol, gtol, method)
    if not (f_scale > 0):
        raise ValueError("least_squares: f_scale must be positive")
    if method == "lm":
        if bounded:
            raise ValueError("least_squares: method 'lm' does not take bounds")
        if jac_sparsity is not None:
            raise ValueError("least_squares: method 'lm' does not take jac_sparsity")
        if not (isinstance(loss, str) and loss == "linear"):
            raise ValueError("least_squares: method 'lm' supports only loss='linear'")
        if tr_solver is not None:
            raise ValueError("least_squares: method 'lm' does not take tr_solver")
    if verbose not in (0, 1, 2):
        raise ValueError("least_squares: verbose must be 0, 1 or 2")
    if isinstance(fun, str):
        fun, jac, args, kwargs = _text_residual(fun, jac, jac_sparsity, args, kwargs)

    def user_fun(x):
        return fun(x, *args, **kwargs)

    f0 = np.atleast_1d(np.asarray(user_fun(x0)))
    if f0.ndim != 1:
        raise ValueError(f"least_squares: fun must return at most 1-d array_like; it returned "
                         f"an array of shape {f0.shape}")
    m = f0.size
    if method == "lm" and m < n:
        raise ValueError(f"least_squares: method 'lm' needs at least as many residuals as "
                         f"variables ({m} < {n})")
    if not np.all(np.isfinite(f0)):
        raise ValueError("least_squares: the residuals are not finite at x0")
    if np.iscomplexobj(f0):
        raise ValueError("least_squares: fun returned complex residuals")

    jacobian = (_user_jacobian(jac, args, kwargs) if callable(jac) else
                FiniteDifferences(user_fun, jac, diff_step, lb, ub, jac_sparsity, workers))
    f0 = f0.astype(float)
    J0 = jac(x0, *args, **kwargs) if callable(jac) else None
    operator = _is_linear_operator(J0)
    if operator and isinstance(x_scale, str):
        raise ValueError("least_squares: x_scale='jac' needs the Jacobian's columns, which a "
                         "LinearOperator does not give; pass a number or an array")
    scale = _x_scale(x_scale, x0, lambda: _robust_jacobian(jacobian(x0, f0), f0, loss, f_scale))
    sparse_jac = jac_sparsity is not None or hasattr(J0, "tocsc") or hasattr(J0, "matvec")
    if tr_solver == "exact" and sparse_jac:
        raise ValueError("least_squares: tr_solver='exact' needs a dense Jacobian; use 'lsmr' "
                         "with a sparse one, a LinearOperator or jac_sparsity")
    if tr_solver is None:
        tr_solver = "lsmr" if sparse_jac else "exact"
    if max_nfev is None:
        max_nfev = 100 * n
    trust_region = method != "lm"
    run = Run(user_fun, jacobian, x0, lb, ub, loss, f_scale, scale, m, tests, max_nfev,
              trust_region)

    if verbose == 2 and trust_region:
        from ._lsq_run import IterationTable
        run.table = IterationTable()
    options = {"display": "iter" if verbose == 2 and not trust_region else "off", "Jacobian": "on",
               "MaxFunEvals": 1e9, "MaxIter": 1e9}
    if trust_region:
        # SciPy's tests, applied by the run, end the method; its own are left out.
        options.update(TolFun=0.0, TolX=0.0, LargeScale="on")
        options.update(_tr_settings(tr_solver, tr_options))
        if operator:  # the method forms its products, never the matrix
            options["jac_products"] = run.products
            # With no preconditioner, conjugate gradients as SciPy's lsmr runs by default: up
            # to n iterations, to its tolerance 1e-6.
            options.setdefault("MaxPCGIter", max(1, n))
            options.setdefault("TolPCG", 1e-6)
    else:
        options.update(TolFun=min(tests[0], tests[2]), TolX=tests[1], LargeScale="off")
    if isinstance(x_scale, str):
        run.jac_scale = 1 / scale

    from . import solve

    user = _UserCallback(callback, lambda z: z * run.scale, held=lambda: run.iterate)
    observe = run.observe if callback is None else user.after(run.observe)

    def solve_from(x):
        z = x / run.scale
        lower = lb / run.scale if np.any(np.isfinite(lb)) else None
        upper = ub / run.scale if np.any(np.isfinite(ub)) else None
        if trust_region and run.radius is not None:  # a restart goes on with the radius it had
            options["initial_radius"] = run.radius
        elif trust_region and not bounded:
            options["initial_radius"] = _initial_radius(z)
        return solve(run, z, lower, upper, jac=True, callback=observe, **options)

    why = ""
    try:
        r = solve_from(x0)
        while run.rescaled:  # x_scale='jac' renewed: on from the iterate in the new scale
            r = solve_from(run.iterate.x)
        if user.stopped:
            # 'lm' evaluates on to the end of its pass; the result is the iterate of the stop.
            status, run.iterate = -2, user.iterate
        elif run.status is not None:  # a SciPy test stopped the method
            status = run.status
        else:
            status = _status_of_method(r, trust_region)
            if status == -1 and not trust_region and run.iterate is not None:
                status = _lm_status_at(run.iterate, tests)
            why = r.output.get("message", "") if isinstance(r.output, dict) else ""
    except _Stop as stop:
        status = stop.status
    except BaseException as interrupt:
        # Ctrl-C (KeyboardInterrupt) and the like carry the iterate reached, as this front's
        # result, for the caller to read.
        if not isinstance(interrupt, Exception) and run.iterate is not None:
            interrupt.result = _result(run, -1, method, lb, ub, bounded, tests,
                                       "the run was interrupted", 0)
        raise
    return _result(run, status, method, lb, ub, bounded, tests, why, verbose)


class _UserCallback:
    """The caller's callback as an iteration observer of resmin.solve, after the front's own
    (`then`): SciPy's rule picks callback(intermediate_result=OptimizeResult(x, cost)) or
    callback(x); False or StopIteration stops the run and is noted in `stopped`, with what
    `held` gives then (the front's iterate) in `iterate`."""

    def __init__(self, callback, x_of, held=lambda: None):
        self.callback, self.x_of, self.held = callback, x_of, held
        self.stopped, self.iterate = False, None
        self.by_result = callback is not None and _takes_intermediate_result(callback)

    def after(self, then):
        def observe(record):
            return then(record) and self(record)
        return observe

    def __call__(self, record):
        from scipy.optimize import OptimizeResult

        x = self.x_of(np.asarray(record["x"], dtype=float).ravel())
        try:
            if self.by_result:
                answer = self.callback(
                    intermediate_result=OptimizeResult(x=x, cost=0.5 * record["sum_squares"]))
            else:
                answer = self.callback(x)
        except StopIteration:
            answer = False
        self.stopped = answer is False
        if self.stopped:
            self.iterate = self.held()
        return not self.stopped


def _takes_intermediate_result(callback):
    import inspect

    try:
        return "intermediate_result" in inspect.signature(callback).parameters
    except (TypeError, ValueError):  # a callable without a signature Python can read
        return False


def _workers(workers):
    """A thread count: a whole number >= 1, or -1 for every core."""
    import os
    if workers == -1:
        return os.cpu_count() or 1
    if isinstance(workers, bool) or not isinstance(workers, (int, np.integer)) or workers < 1:
        raise ValueError(f"least_squares: workers must be a whole number >= 1 or -1 (every "
                         f"core); got {workers!r}")
    return int(workers)


def _status_of_method(r, trust_region):
    if r.exitflag > 0:
        return 1 if trust_region else 2
    if r.exitflag == 0:
        return 0
    return -1


def _lm_status_at(it, tests):
    """SciPy's status for 'lm' at the point where the line search found no lower point (as it
    does at a minimum, where rounding hides any decrease): MINPACK's tests at that point, its
    actual reduction being nil. gtol (1) when the residual is orthogonal to every column of J
    within gtol; ftol (2) when even a full Gauss-Newton step would lower the cost by less than
    ftol relatively; -1 (no test met) otherwise."""
    f = np.asarray(it.f_tilde, dtype=float).ravel()
    J = it.jac_tilde
    J = J.toarray() if hasattr(J, "toarray") else (dense_of(J) if _is_linear_operator(J)
                                                  else np.asarray(J, dtype=float))
    fnorm = np.linalg.norm(f)
    if fnorm == 0:
        return 1
    columns = np.linalg.norm(J, axis=0)
    used = columns > 0
    cosines = np.abs(J.T @ f)[used] / (columns[used] * fnorm)
    if float(np.max(cosines, initial=0.0)) <= tests[2]:
        return 1
    step = np.linalg.lstsq(J, -f, rcond=None)[0]
    predicted = float(np.linalg.norm(J @ step) / fnorm) ** 2
    return 2 if predicted <= tests[0] else -1


def _result(run, status, method, lb, ub, bounded, tests, why, verbose):
    from scipy.optimize import OptimizeResult

    it = run.iterate
    message = _MESSAGES[status].format(why=why or "no progress along the search direction")
    if method == "dogbox":
        message += " (method 'dogbox' was solved by the trust-region reflective method)"
    optimality = run.optimality(it) if bounded else float(np.max(np.abs(it.g), initial=0.0))
    result = OptimizeResult(
        x=it.x, cost=float(it.cost), fun=it.f, jac=_jac_as_given(run, it), grad=it.g,
        optimality=optimality, active_mask=_active_mask(it.x, lb, ub, tests[1]),
        nfev=run.nfev, njev=run.njev, status=status, message=message, success=status > 0)
    if verbose >= 1:
        print(f"{message}\nFunction evaluations {run.nfev}, initial cost "
              f"{run.initial_cost:.4e}, final cost {result.cost:.4e}, first-order optimality "
              f"{optimality:.2e}.")
    return result


def _text_residual(text, jac, jac_sparsity, args, kwargs):
    """A text residual as a callable of this front: the expression prepared once by the
    solver's host and evaluated at each point asked for, so that a text is solved by SciPy's
    tests exactly as a callable is; jac='auto' gives its exact Jacobian (sparse with the entries
    of jac_sparsity when there is one). Returns fun, jac, args and kwargs for the callable."""
    from ._resmin import Expression

    if kwargs:
        raise ValueError("least_squares: kwargs are not passed to a text residual; give its "
                         "arrays in args (P1, P2, ...)")
    options = {} if jac_sparsity is None else {"JacobPattern": jac_sparsity}
    expression = Expression(text, tuple(args), jac == "auto", options)

    def text_fun(x):
        return expression(x)

    def text_jac(x):
        return expression.jacobian(x)

    return text_fun, (text_jac if jac == "auto" else jac), (), {}
