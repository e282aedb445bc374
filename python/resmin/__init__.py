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

import numpy as _np

from . import _resmin
from ._resmin import Error
from ._scipy import least_squares

__all__ = ["Error", "Result", "defaults", "least_squares", "solve", "solve_batch"]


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
    """

    __slots__ = ("x", "resnorm", "residual", "exitflag", "output", "lambda_lower",
                 "lambda_upper", "jacobian", "error")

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


def _array_or_none(value):
    if value is None:
        return None
    value = _np.asarray(value, dtype=float)
    return value if value.size else None


def solve(fun, x0, lb=None, ub=None, *args, jac=None, jac_pattern=None, **options):
    """Minimises sum(fun(x, *args)**2) within lb <= x <= ub.

    fun          a callable fun(x, *args) -> array (or -> (F, J) with jac=True, J a NumPy
                 array or any scipy.sparse matrix), or a text expression in x and P1..Pk,
                 the arrays in args, evaluated by the solver without Python in the loop
    x0           the start point; x in the result has its shape
    lb, ub       bounds (None for none); a scalar applies to every variable
    jac          True: fun returns (F, J); or a callable jac(x, *args) -> J; either sets
                 option Jacobian "on"; 'auto' with a text residual: its exact Jacobian by
                 automatic differentiation (sparse with jac_pattern)
    jac_pattern  the Jacobian's sparsity pattern (NumPy array or scipy.sparse matrix)
    options      the solver's options by name, matched without regard to case
                 (display="iter", TolFun=1e-10, MaxIter=50, LargeScale="off", ...)

    Returns a Result; raises resmin.Error for what the solver refuses, and any exception
    the callable raises, with its own type and traceback.
    """
    x0 = _np.asarray(x0, dtype=float)
    n = x0.size
    lb, ub = (_bound(b, n) for b in (lb, ub))
    opts = _solver_options(options, jac, jac_pattern)
    record = _resmin.solve(fun, x0.ravel(order="F"), lb, ub, tuple(args),
                           None if jac is False else jac, opts)
    return Result(record, x0.shape)


def _solver_options(options, jac, jac_pattern):
    opts = dict(options)
    if not any(key.lower() == "display" for key in opts):
        opts["display"] = "off"  # quiet unless asked, as Python users expect
    if jac is True or callable(jac):
        opts["Jacobian"] = "on"
    elif jac is not None and jac is not False and jac != "auto":
        raise ValueError("jac must be None, True, a callable, or 'auto' for a text residual")
    if jac_pattern is not None:
        opts["JacobPattern"] = jac_pattern
    return opts


def _bound(value, n):
    value = _array_or_none(value)
    if value is not None and value.size == 1 and n > 1:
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
    Returns one Result per fit, in order; a fit that failed has its message in `error` and
    does not stop the others. Ctrl-C stops the batch: running fits finish, the others are
    returned with error "not started".
    """
    starts = _np.atleast_2d(_np.asarray(x0, dtype=float))
    count = len(data) if data is not None else starts.shape[0]
    if starts.shape[0] == 1 and count > 1:
        starts = _np.repeat(starts, count, axis=0)
    if starts.shape[0] != count:
        raise ValueError(f"solve_batch: {starts.shape[0]} start points for {count} data sets")
    n = starts.shape[1]
    lower, upper = _bound(lb, n), _bound(ub, n)
    opts = _solver_options(options, jac, jac_pattern)
    problems = [
        (fun, starts[i], lower, upper, tuple(data[i]) if data is not None else tuple(args),
         jac, opts)
        for i in range(count)
    ]
    return [Result(record) for record in _resmin.solve_batch(problems, jobs or 0)]
