"""resmin: bound-constrained nonlinear least squares from Python.

Finds x with lb <= x <= ub that minimises sum(fun(x, *args)**2), by a large-scale
trust-region reflective Newton method (sparse, preconditioned conjugate gradients) or a
medium-scale Gauss-Newton / Levenberg-Marquardt line search.

    >>> import numpy as np, resmin
    >>> r = resmin.solve(lambda x: [10 * (x[1] - x[0]**2), 1 - x[0]], [-1.2, 1])
    >>> np.round(r.x, 6)
    array([1., 1.])

`solve` speaks the solver's own language (options by their names, the seven outputs);
`least_squares` takes the arguments of scipy.optimize.least_squares.
"""

import math as _math
import warnings as _warnings

import numpy as _np

from . import _resmin
from ._resmin import Error
from ._scipy import least_squares
from ._curve_fit import curve_fit  # noqa: E402,F401  (scipy.optimize.curve_fit's arguments)

__all__ = ["Error", "OptionWarning", "ResminWarning", "Result", "defaults", "least_squares",
           "solve", "solve_batch"]


class ResminWarning(UserWarning):
    """A warning of the solver (a method switched, bounds ignored, ...): issued through
    Python's warnings module, so warnings.catch_warnings and filters apply to it."""


class OptionWarning(ResminWarning):
    """An option the solver does not read (a misspelt or unknown key): the warning names the
    closest known key, and the option is ignored."""


class Result:
    """The outputs of one solve.

    x             the solution, in the shape of x0
    resnorm       the sum of squares at x (None when the run ended on inconsistent bounds)
    residual      F(x)
    exitflag      1 a convergence test was met, 0 an iteration or evaluation limit was
                  reached, -1 stopped on request, no progress, or inconsistent bounds
    output        the solver's record: iterations, funcCount, cgiterations or stepsize,
                  firstorderopt, algorithm
    lambda_lower, lambda_upper   multipliers of the bounds (large-scale method)
    jacobian      J at x: a NumPy array, a scipy.sparse.csc_matrix, or None
    error         None; in a batch, the message of a fit that failed (its other fields are
                  then None) or "not started" for a fit a stopped batch did not begin
    termination   what ended the run: "function change", "step size", "optimality",
                  "gradient", "no progress", "iteration limit", "evaluation limit",
                  "stop request", "inconsistent bounds"
    message       the termination message the method shows ("" when it shows none)
    """

    __slots__ = ("x", "resnorm", "residual", "exitflag", "output", "lambda_lower",
                 "lambda_upper", "jacobian", "error", "termination", "message")

    def __init__(self, record, shape=None):
        for name in self.__slots__:
            setattr(self, name, record.get(name))
        if shape is not None and self.x is not None and self.x.size == int(_np.prod(shape)):
            self.x = self.x.reshape(shape)

    def statistics(self, large=False):
        """How sure the parameters are, from the Jacobian at x, over the free parameters
        (those not held at a bound by a positive multiplier). A dict:

        observations, dof (m - p), rank, sigma2 (s^2 = resnorm / dof; None when m <= p)
        free, undetermined, estimated   parameter indices (0-based); the arrays below belong
                                        to `estimated`, the free ones the data determine
        stderr, relative_error, covariance (s^2 (J'J)^-1), correlation
        note          why statistics are missing or partial ("" when complete)

        No number is infinite or NaN. A sparse Jacobian with more than 1000 columns needs a
        dense p-by-p matrix: pass large=True to compute it anyway.
        """
        if self.error is not None:
            raise ValueError(f"this fit failed: {self.error}")
        return _resmin.statistics(self, bool(large))

    def __repr__(self):
        if self.error is not None:
            return f"resmin.Result(error = {self.error!r})"
        out = self.output
        lines = [
            "resmin.Result(",
            f"  x = {_np.array2string(_np.asarray(self.x), precision=8, threshold=12)},",
            f"  resnorm = {self.resnorm!r}, exitflag = {self.exitflag},",
            f"  iterations = {out.get('iterations')}, funcCount = {out.get('funcCount')}, "
            f"firstorderopt = {out.get('firstorderopt')},",
            f"  algorithm = {out.get('algorithm')!r})",
        ]
        return "\n".join(lines)


def _real(value, what):
    """`value` as a float array; complex, text and object values are refused by name."""
    try:
        array = _np.asarray(value)
    except (ValueError, TypeError) as e:
        raise TypeError(f"{what} must be an array of numbers ({e})") from None
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{what} must be an array of numbers, not of {array.dtype}")
    return array.astype(float, copy=False)


def _array_or_none(value, what):
    if value is None:
        return None
    value = _real(value, what)
    return value if value.size else None


def _warn(records, stacklevel):
    """Issues the solver's warnings of each record as ResminWarning, from the caller's line."""
    for record in records:
        for message in record.pop("warnings", ()):
            _warnings.warn(message.rstrip(), ResminWarning, stacklevel=stacklevel + 1)


def _attach_result(error, convert):
    """An exception that stopped a run carries what the run reached as `result`: made a
    Result (or a list of them) here from the record the core attached."""
    reached = getattr(error, "result", None)
    if isinstance(reached, (dict, list)):
        try:
            error.result = convert(reached)
        except Exception:  # the exception's own attribute rules win; the record stays
            pass


def solve(fun, x0, lb=None, ub=None, *args, jac=None, jac_pattern=None, callback=None,
          **options):
    """Minimises sum(fun(x, *args)**2) within lb <= x <= ub.

    fun          a callable fun(x, *args) -> array (or -> (F, J) with jac=True, J a NumPy
                 array or any scipy.sparse matrix), or a text expression in x and P1..Pk,
                 the arrays in args, evaluated by the solver without Python in the loop
    x0           the start point; x in the result has its shape
    lb, ub       bounds (None for none); a scalar applies to every variable, any other
                 length than x0's raises resmin.Error
    jac          True: fun returns (F, J); or a callable jac(x, *args) -> J; either sets
                 option Jacobian "on"; 'auto' with a text residual: its exact Jacobian by
                 automatic differentiation (sparse with jac_pattern)
    jac_pattern  the Jacobian's sparsity pattern (NumPy array or scipy.sparse matrix)
    loss, f_scale  a robust loss ('linear', 'soft_l1', 'huber', 'cauchy' or 'arctan', as
                 least_squares defines them) and its scale: the method minimises
                 0.5 f_scale^2 sum(rho((F/f_scale)^2)); resnorm is then twice that cost, residual
                 is F(x), and statistics() are withheld
    jac_products  for a Jacobian known by its products only (the large-scale method): a
                 callable jac_products(info, Y, flag) returning J'(JY) for flag 0 (Y of n rows,
                 one or two columns) and J'Y for flag -1 (Y of m rows), J the Jacobian at the
                 point whose Jacobian the residual gave as `info` (any m-by-n matrix naming
                 it, e.g. an all-zero scipy.sparse matrix); the method then runs without a
                 preconditioner. Not with a robust loss.
    subproblem   how the large-scale method solves each step's trust-region subproblem:
                 'subspace' (default: in the two-dimensional subspace of a conjugate-gradient
                 direction and the scaled gradient) or 'exact' (over the whole region, from a
                 singular value decomposition of the scaled Jacobian at each iteration; for a
                 dense Jacobian of moderate size, not with jac_products)
    initial_radius  the large-scale method's first trust-region radius (default 0: its own, 10)
    callback     callback(record) after each iteration, record a dict: iteration,
                 func_count, x, sum_squares, step_norm, optimality (the medium-scale method:
                 the directional derivative), cg_iterations, radius_or_lambda, large_scale.
                 Returning False or raising StopIteration stops the run there (exit flag -1,
                 termination "stop request"); another exception reaches the caller.
    options      the solver's options by name, matched without regard to case
                 (display="iter", TolFun=1e-10, MaxIter=50, LargeScale="off", ...); texts
                 such as "Off" count in any case, an unknown key is an OptionWarning naming
                 the closest known one (and is ignored), and a value outside its kind or
                 range (MaxIter=-5, TolFun=float("nan")) raises resmin.Error, and
                 memory_limit: what the solve's values may hold, in bytes, as a text such
                 as "4G", or math.inf (default: half of the machine's physical memory), and
                 workers: threads evaluating fun at the points of the finite
                 differences (default 1; -1 every core; option DiffThreads). Above 1
                 fun is called from several threads at once and must be safe to call so;
                 the result is bit for bit that of one thread. A Python fun runs one thread
                 at a time (the interpreter's lock), so it gains only where it spends its
                 time outside the interpreter (large NumPy operations); a text residual
                 runs on the threads without Python (one that calls feval on one thread,
                 with a warning).

    x0 of more than one dimension is flattened in C order (NumPy's); fun receives x as the
    flat vector and the result's x has x0's shape again. What the solver prints goes to
    sys.stdout; its warnings are ResminWarning.

    Returns a Result; raises resmin.Error (a ValueError) for what the solver refuses,
    TypeError or ValueError for arguments of the wrong kind, and any exception the callable
    raises, with its own type and traceback. Ctrl-C (or an exception raised by any signal
    handler) stops the solve at the end of its iteration (at once when it is raised in a Python
    residual, at the best iterate reached) and raises KeyboardInterrupt (or that exception)
    here, with the point reached as its `result` (a Result, exitflag -1).
    """
    x0 = _real(x0, "x0")
    n = x0.size
    lb, ub = (_bound(b, n, name) for b, name in ((lb, "lb"), (ub, "ub")))
    opts = _solver_options(options, jac, jac_pattern, n)
    try:
        record = _resmin.solve(fun, x0.ravel(), lb, ub, tuple(args),
                               None if jac is False else jac, opts, callback)
    except BaseException as e:
        _attach_result(e, lambda r: Result(r, x0.shape))
        raise
    _warn([record], stacklevel=2)
    return Result(record, x0.shape)


def _solver_options(options, jac, jac_pattern, n):
    """The options a solve of n variables runs with, checked as every front checks them: an
    unknown key is an OptionWarning and is left out, texts count in any case, a value outside
    its kind or range raises resmin.Error."""
    opts = dict(options)
    if "memory_limit" in opts:
        # What the solve's values may hold: bytes, a size text such as "4G", or math.inf.
        limit = opts.pop("memory_limit")
        if limit is not None:
            opts["MemoryLimit"] = limit if isinstance(limit, str) else float(limit)
    if "workers" in opts:
        workers = opts.pop("workers")
        if workers is not None:
            opts["DiffThreads"] = _math.inf if workers == -1 else workers
    if not any(key.lower() == "display" for key in opts):
        opts["display"] = "off"  # quiet unless asked, as Python users expect
    if jac is True or callable(jac):
        opts["Jacobian"] = "on"
    elif jac is not None and jac is not False and jac != "auto":
        raise ValueError("jac must be None, True, a callable, or 'auto' for a text residual")
    if jac_pattern is not None:
        if hasattr(jac_pattern, "tocsc"):
            from ._checks import sparse_csc
            jac_pattern = sparse_csc(jac_pattern, "jac_pattern")
        opts["JacobPattern"] = jac_pattern
    # The robust loss and the trust region's settings are no solver options: they pass beside
    # the check, to the core.
    beside = ("loss", "f_scale", "jac_products", "subproblem", "initial_radius")
    loss = {key: opts.pop(key) for key in beside if key in opts}
    opts, unknown = _resmin.check_options(opts, n)
    for message in unknown:
        _warnings.warn(message, OptionWarning, stacklevel=3)
    opts.update(loss)
    return opts


def _bound(value, n, what):
    value = _array_or_none(value, what)
    if value is None:
        return None
    if value.size not in (1, n):
        raise Error(f"{what} has {value.size} values but x0 has {n}; give one value per "
                    "variable, a single value for all, or None for none")
    if value.size == 1 and n > 1:
        value = _np.full(n, float(value.ravel()[0]))
    return value


def defaults():
    """The solver's default options, as a dict."""
    return _resmin.defaults()


def solve_batch(fun, x0, lb=None, ub=None, *, data=None, args=(), jobs=None, jac=None,
                jac_pattern=None, **options):
    """Many independent fits of one residual at once, on every core.

    fun          as for solve; a text residual runs on all cores with no Python in the loop
                 (a Python callable works too, but the interpreter lock serialises its calls)
    x0           a start point shared by every fit, or one row per fit
    data         one tuple of arrays per fit: that fit's P1..Pk (extra arguments); or None,
                 and every fit gets `args`
    jobs         threads (default: all cores)
    Returns one Result per fit, in order (an empty list for no fits); a fit that failed has
    its message in `error` and does not stop the others. What the fits print goes to
    sys.stdout when the batch is done, fit after fit; their warnings are ResminWarning.
    Ctrl-C stops the batch and raises KeyboardInterrupt with the list of Results as its
    `result`: fits not yet started have error "not started", running fits of a Python
    residual stop at their next evaluation, those of a text residual at their next iteration
    (exitflag -1, termination "stop request").
    """
    starts = _np.atleast_2d(_real(x0, "x0"))
    if starts.ndim != 2:
        raise ValueError("solve_batch: x0 must be one start point or one row per fit")
    count = len(data) if data is not None else starts.shape[0]
    if count == 0:
        return []
    if starts.shape[0] == 1 and count > 1:
        starts = _np.repeat(starts, count, axis=0)
    if starts.shape[0] != count:
        raise ValueError(f"solve_batch: {starts.shape[0]} start points for {count} data sets")
    if jobs is not None and (not isinstance(jobs, (int, _np.integer)) or jobs < 1):
        raise ValueError(f"solve_batch: jobs must be a positive whole number, not {jobs!r}")
    n = starts.shape[1]
    lower, upper = _bound(lb, n, "lb"), _bound(ub, n, "ub")
    opts = _solver_options(options, jac, jac_pattern, n)
    problems = [
        (fun, starts[i], lower, upper, tuple(data[i]) if data is not None else tuple(args),
         jac, opts)
        for i in range(count)
    ]
    try:
        records = _resmin.solve_batch(problems, int(jobs or 0))
    except BaseException as e:
        _attach_result(e, lambda rs: [Result(r) for r in rs])
        raise
    _warn(records, stacklevel=2)
    # Each record goes once its Result is made: the two are not held whole together.
    results = []
    for k, record in enumerate(records):
        results.append(Result(record))
        records[k] = None
    return results
