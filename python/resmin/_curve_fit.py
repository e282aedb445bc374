"""scipy.optimize.curve_fit's arguments and results, fitted by resmin.least_squares.

The model f(xdata, *params) is fitted to ydata: the residual f(xdata, *params) - ydata is
divided by the errors `sigma` (1-D), or whitened by the Cholesky factor L of the covariance
`sigma` (2-D, L L^T = sigma, residual L^-1 r), and solved with resmin.least_squares. pcov is
the Moore-Penrose inverse of J^T J (singular values below eps * max(m, n) * s_max dropped),
J the whitened Jacobian at popt, times s^2 = sum(r^2) / (m - n) unless `absolute_sigma`.

`f` may also be text in the host language, "@(x, a, b, c) a*exp(-b*x) + c": the independent
variable first, then the parameter names. It is evaluated by the solver's host with exact
derivatives (automatic differentiation); `jac` must then be None.

method: None ('trf' with bounds, 'lm' without), 'trf', 'lm', or 'dogbox' (solved by the
trust-region reflective method, which handles the same bounds). 'lm' is resmin's
Levenberg-Marquardt line search; when its line search finds no lower point at a point that
MINPACK's tests do not accept as a minimum (least_squares status -1), the trust-region method
goes on from there. kwargs go to
resmin.least_squares (leastsq's maxfev is its max_nfev). nan_policy: None (check_finite
decides), 'raise', 'omit' (points with a NaN in xdata or ydata are left out) or 'propagate'.
"""

import inspect
import re
import warnings

import numpy as np

from ._scipy import least_squares

# The tolerances of the fit when none is given: leastsq's for 'lm'; tighter for the
# trust-region method, whose test on the change in the sum of squares stops earlier than
# SciPy's, so that popt is the minimiser to the digits pcov is read to.
_FIT_TOLERANCE = {"lm": 1.49012e-8, "trf": 1e-12}

_TEXT_MODEL = re.compile(r"^\s*@\s*\(\s*([A-Za-z]\w*)\s*((?:,\s*[A-Za-z]\w*\s*)*)\)(.*)$", re.S)
_NAME = re.compile(r"(?<![\w.'])([A-Za-z]\w*)")


def _optimize_warning():
    from scipy.optimize import OptimizeWarning
    return OptimizeWarning


def _text_model(f):
    """The parameter names of a text model and its body as a residual text in the solver's
    names: the independent variable is P1, the data P2, the whitening P3 and the parameters
    x(1), x(2), ...."""
    match = _TEXT_MODEL.match(f)
    if match is None:
        raise ValueError("curve_fit: a text model is written @(x, a, b, ...) expression, the "
                         f"independent variable first, then the parameter names; got {f!r}")
    variable = match.group(1)
    names = [n.strip() for n in match.group(2).split(",") if n.strip()]
    if not names:
        raise ValueError(f"curve_fit: the text model {f!r} names no parameter")
    if len(set(names + [variable])) != len(names) + 1:
        raise ValueError(f"curve_fit: the text model {f!r} names a parameter twice")
    renamed = {variable: "P1", **{n: f"x({i + 1})" for i, n in enumerate(names)}}

    def rename(m):
        return renamed.get(m.group(1), m.group(1))

    body = _NAME.sub(rename, match.group(3).strip())
    return names, body


def _parameter_count(f):
    try:
        parameters = list(inspect.signature(f).parameters.values())
    except (TypeError, ValueError) as e:
        raise ValueError("Unable to determine number of fit parameters.") from e
    positional = [p for p in parameters
                  if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    if len(positional) < 2:
        raise ValueError("Unable to determine number of fit parameters.")
    return len(positional) - 1


def _feasible_start(lb, ub):
    """Ones, moved inside the bounds as SciPy's curve_fit does."""
    p0 = np.ones_like(lb)
    lb_finite, ub_finite = np.isfinite(lb), np.isfinite(ub)
    both = lb_finite & ub_finite
    p0[both] = 0.5 * (lb[both] + ub[both])
    only_lb = lb_finite & ~ub_finite
    p0[only_lb] = lb[only_lb] + 1
    only_ub = ~lb_finite & ub_finite
    p0[only_ub] = ub[only_ub] - 1
    return p0


def _bounds(bounds, n):
    lb, ub = (np.broadcast_to(np.asarray(b, dtype=float), (n,)).copy() for b in bounds)
    return lb, ub


def _data(xdata, ydata, sigma, check_finite, nan_policy):
    if nan_policy not in (None, "raise", "omit", "propagate"):
        raise ValueError("nan_policy must be one of None, 'raise', 'omit', 'propagate'")
    finite = check_finite if nan_policy is None else nan_policy == "raise"
    convert = np.asarray_chkfinite if finite else np.asarray
    ydata = convert(ydata, dtype=float)
    if isinstance(xdata, (list, tuple, np.ndarray)):
        xdata = convert(xdata, dtype=float)
    if ydata.size == 0:
        raise ValueError("`ydata` must not be empty!")
    if nan_policy == "omit":
        keep = ~np.isnan(ydata)
        if isinstance(xdata, np.ndarray) and xdata.shape[-1:] == ydata.shape[-1:]:
            keep &= ~np.isnan(xdata).reshape(-1, ydata.size).any(axis=0)
            xdata = xdata[..., keep]
        if sigma is not None:
            # The errors (or the covariance) of the points kept, when they are given per point.
            sigma = np.asarray(sigma, dtype=float)
            if sigma.shape == (keep.size,):
                sigma = sigma[keep]
            elif sigma.shape == (keep.size, keep.size):
                sigma = sigma[np.ix_(keep, keep)]
        ydata = ydata[keep]
    return xdata, ydata, sigma


def _whitening(sigma, m):
    """None, 1/sigma (errors) or L (the covariance's Cholesky factor)."""
    if sigma is None:
        return None
    sigma = np.asarray(sigma, dtype=float)
    if sigma.shape == (m,):
        return 1.0 / sigma
    if sigma.shape == (m, m):
        try:
            return np.linalg.cholesky(sigma)
        except np.linalg.LinAlgError as e:
            raise ValueError("`sigma` must be positive definite.") from e
    raise ValueError("`sigma` has incorrect shape.")


def _whitened(transform, r):
    if transform is None:
        return r
    if transform.ndim == 1:
        return transform * r
    from scipy.linalg import solve_triangular
    return solve_triangular(transform, r, lower=True)


def _covariance(jac, cost, m, n, absolute_sigma):
    """pcov from the whitened Jacobian at popt (dense), and whether it is undetermined."""
    J = jac.toarray() if hasattr(jac, "toarray") else np.asarray(jac)
    _, s, VT = np.linalg.svd(J, full_matrices=False)
    threshold = np.finfo(float).eps * max(J.shape) * s[0]
    s = s[s > threshold]
    VT = VT[:s.size]
    pcov = (VT.T / s ** 2) @ VT
    if absolute_sigma:
        return pcov, False
    if m > n:
        return pcov * (cost / (m - n)), False
    pcov.fill(np.inf)
    return pcov, True


def curve_fit(f, xdata, ydata, p0=None, sigma=None, absolute_sigma=False, check_finite=True,
              bounds=(-np.inf, np.inf), method=None, jac=None, full_output=False,
              nan_policy=None, **kwargs):
    """scipy.optimize.curve_fit, fitted by resmin; see the module's text.

    Returns popt, pcov (and infodict {nfev, fvec}, mesg, ier with full_output). Raises
    RuntimeError when the fit does not converge, ValueError for bad arguments; an
    undetermined pcov (no degrees of freedom) is filled with inf and warned about with
    scipy.optimize.OptimizeWarning.
    """
    text = isinstance(f, str)
    names, body = _text_model(f) if text else (None, None)
    if text and jac is not None:
        raise ValueError("curve_fit: a text model has exact derivatives; jac must be None")
    if p0 is None:
        n = len(names) if text else _parameter_count(f)
    else:
        p0 = np.atleast_1d(np.asarray(p0, dtype=float))
        n = p0.size
    lb, ub = _bounds(bounds, n)
    if p0 is None:
        p0 = _feasible_start(lb, ub)
    bounded = bool(np.any(np.isfinite(lb) | np.isfinite(ub)))
    if method is None:
        method = "trf" if bounded else "lm"
    if method == "lm" and bounded:
        raise ValueError("Method 'lm' only works for unconstrained problems. Use 'trf' or "
                         "'dogbox' instead.")
    if method not in ("trf", "dogbox", "lm"):
        raise ValueError(f"curve_fit: method must be 'trf', 'dogbox' or 'lm'; got {method!r}")

    xdata, ydata, sigma = _data(xdata, ydata, sigma, check_finite, nan_policy)
    m = ydata.size
    if method == "lm" and m != 1 and n > m:
        raise TypeError(f"The number of func parameters={n} must not exceed the number of "
                        f"data points={m}")
    transform = _whitening(sigma, m)

    if "maxfev" in kwargs:
        kwargs.setdefault("max_nfev", kwargs.pop("maxfev"))
    if method == "lm" and kwargs.get("max_nfev") is None:
        # leastsq's limit: 200 (n + 1) evaluations with differences, 100 (n + 1) with a Jacobian.
        kwargs["max_nfev"] = (100 if (callable(jac) or text) else 200) * (n + 1)
    solver_method = "lm" if method == "lm" else "trf"
    for tolerance in ("ftol", "xtol", "gtol"):
        kwargs.setdefault(tolerance, _FIT_TOLERANCE[solver_method])

    if text:
        # Whitening as a matrix (or a column of weights) the solver applies itself.
        if transform is None:
            residual, weights = f"({body}) - P2", ()
        elif transform.ndim == 1:
            residual, weights = f"(({body}) - P2) .* P3", (transform,)
        else:
            residual, weights = f"P3 * (({body}) - P2)", (np.linalg.inv(transform),)
        xcol = xdata if np.ndim(xdata) != 1 else np.asarray(xdata).reshape(-1, 1)
        arrays = (xcol, ydata.reshape(-1, 1),
                  *(w.reshape(-1, 1) if w.ndim == 1 else w for w in weights))

        def fit(start, how, **options):
            return least_squares(residual, start, jac="auto", bounds=(lb, ub), method=how,
                                 args=arrays, **options)
    else:
        def residual(p):
            model = np.asarray(f(xdata, *p), dtype=float)
            return _whitened(transform, model.ravel() - ydata.ravel())

        wrapped_jac = "2-point"
        if callable(jac):
            def wrapped_jac(p):
                J = np.atleast_2d(np.asarray(jac(xdata, *p), dtype=float))
                if transform is None:
                    return J
                if transform.ndim == 1:
                    return transform[:, None] * J
                from scipy.linalg import solve_triangular
                return solve_triangular(transform, J, lower=True)
        elif jac is not None and jac != "2-point":
            raise ValueError(f"curve_fit: jac must be None, '2-point' or a callable; got {jac!r}")
        def fit(start, how, **options):
            return least_squares(residual, start, jac=wrapped_jac, bounds=(lb, ub),
                                 method=how, **options)

    res = fit(p0, solver_method, **kwargs)
    if solver_method == "lm" and res.status == -1:
        # The line search found no lower point along its direction where MINPACK's tests do
        # not hold. The trust-region method goes on from there and says whether it is a minimum.
        first = res
        polish = {k: v for k, v in kwargs.items() if k != "max_nfev"}
        for tolerance in ("ftol", "xtol", "gtol"):
            polish[tolerance] = min(polish[tolerance], _FIT_TOLERANCE["trf"])
        res = fit(res.x, "trf", **polish)
        res.nfev += first.nfev
    if not res.success:
        raise RuntimeError("Optimal parameters not found: " + res.message)
    popt = np.asarray(res.x, dtype=float)
    cost = 2 * res.cost
    pcov, undetermined = _covariance(res.jac, cost, res.fun.size, n, absolute_sigma)
    if undetermined:
        warnings.warn("Covariance of the parameters could not be estimated",
                      category=_optimize_warning(), stacklevel=2)
    if full_output:
        infodict = dict(nfev=res.nfev, fvec=np.asarray(res.fun).ravel())
        return popt, pcov, infodict, res.message, res.status
    return popt, pcov
