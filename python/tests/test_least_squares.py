"""resmin.least_squares against scipy.optimize.least_squares, called with the same arguments."""
import json
import re
import warnings

import numpy as np
import pytest
import scipy.optimize as so
import scipy.sparse as sp
from scipy.sparse.linalg import LinearOperator, aslinearoperator

import resmin
from conftest import ROOT, broyden, misra1a, rosenbrock, rosenbrock_jacobian, tridiagonal_pattern

Y, T, MISRA = misra1a()

# Where both converge, x and cost agree to this (relative).
RTOL = 1e-6


def misra_residual(b, t, y):
    return y - b[0] * (1 - np.exp(-b[1] * t))


def broyden_jacobian(x):
    n = x.size
    return sp.diags([-np.ones(n - 1), 3 - 4 * x, -2 * np.ones(n - 1)], [-1, 0, 1], format="csr")


def rosenbrock_operator(x):
    return aslinearoperator(rosenbrock_jacobian(x))


def complex_residual(x):
    # SciPy's example of a complex residual split into real and imaginary parts.
    z = x[0] + 1j * x[1]
    w = z ** 2 - (1 + 2j)
    return np.array([w.real, w.imag])


def exponential_with_outliers():
    # y = 3 exp(-0.4 t) with small noise and gross errors on every tenth point.
    t = np.linspace(0, 10, 60)
    y = 3 * np.exp(-0.4 * t) + 0.02 * np.sin(7 * t)
    y[::10] += 4
    return t, y


T_EXP, Y_EXP = exponential_with_outliers()


def exponential_residual(b):
    return b[0] * np.exp(-b[1] * T_EXP) - Y_EXP


T_DECAY = np.linspace(0, 10, 40)


def steep_decay_residual(b):
    # From b[1] = 30 the column of b[1] is tiny at x0 and grows a thousandfold on the way.
    return b[0] * np.exp(-b[1] * T_DECAY) + b[2] - (3 * np.exp(-0.4 * T_DECAY) + 0.5)


T_LINE = np.arange(20.0)
Y_LINE = 1 + 0.5 * T_LINE + 0.01 * np.cos(T_LINE)
Y_LINE[[3, 11, 17]] += [8, -6, 10]


def line_residual(b):
    return b[0] + b[1] * T_LINE - Y_LINE


def line_jacobian(b):
    return np.column_stack((np.ones_like(T_LINE), T_LINE))


CASES = {
    "rosenbrock": dict(fun=rosenbrock, x0=[-1.2, 1]),
    "rosenbrock, analytic jac": dict(fun=rosenbrock, x0=[-1.2, 1], jac=rosenbrock_jacobian),
    "rosenbrock, jac a LinearOperator": dict(fun=rosenbrock, x0=[-1.2, 1],
                                             jac=rosenbrock_operator),
    "rosenbrock, 3-point": dict(fun=rosenbrock, x0=[-1.2, 1], jac="3-point"),
    "rosenbrock, cs": dict(fun=rosenbrock, x0=[-1.2, 1], jac="cs"),
    "rosenbrock, x1 >= 1.5 (SciPy's example)": dict(fun=rosenbrock, x0=[2, 2],
                                                    bounds=([-np.inf, 1.5], np.inf)),
    "rosenbrock, Bounds": dict(fun=rosenbrock, x0=[-1.2, 1],
                               bounds=so.Bounds([-2, -2], [0.5, 2])),
    "rosenbrock, lm": dict(fun=rosenbrock, x0=[-1.2, 1], method="lm"),
    "rosenbrock, dogbox": dict(fun=rosenbrock, x0=[-1.2, 1], method="dogbox"),
    "rosenbrock, x_scale jac": dict(fun=rosenbrock, x0=[-1.2, 1], x_scale="jac"),
    "steep decay, x_scale jac renewed at the iterates": dict(fun=steep_decay_residual,
                                                            x0=[1, 30, 0], x_scale="jac"),
    "rosenbrock, x_scale array": dict(fun=rosenbrock, x0=[-1.2, 1], x_scale=[2.0, 0.5]),
    "rosenbrock, diff_step": dict(fun=rosenbrock, x0=[-1.2, 1], diff_step=1e-7),
    "complex residual (SciPy's example)": dict(fun=complex_residual, x0=[0.1, 0.1]),
    "misra1a, args": dict(fun=misra_residual, x0=MISRA["start2"], args=(T, Y)),
    "misra1a, kwargs, b >= [240 0]": dict(fun=misra_residual, x0=[250, 5e-4], args=(T,),
                                          kwargs={"y": Y}, bounds=([240, 0], np.inf)),
    "misra1a, lsmr": dict(fun=misra_residual, x0=MISRA["start2"], args=(T, Y),
                          tr_solver="lsmr", tr_options={"maxiter": 2}),
    "broyden, sparsity, bounded (SciPy's example)": dict(
        fun=broyden, x0=-np.ones(200), bounds=(-2, np.inf), jac_sparsity=tridiagonal_pattern(200)),
    "broyden, sparse csr jac": dict(fun=broyden, x0=-np.ones(200), jac=broyden_jacobian),
    "robust fit, soft_l1 (SciPy's example)": dict(fun=exponential_residual, x0=[1, 1],
                                                  loss="soft_l1", f_scale=0.1),
}


def test_differences_with_a_sparsity_keep_the_storage_of_the_pattern():
    # 20000 variables: a dense Jacobian of differences would be 3.2 GB.
    import tracemalloc
    n = 20000
    tracemalloc.start()
    try:
        r = resmin.least_squares(broyden, -np.ones(n), bounds=(-2, np.inf),
                                 jac_sparsity=tridiagonal_pattern(n))
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert r.success and r.cost < 1e-10
    assert sp.issparse(r.jac) and r.jac.nnz <= 3 * n
    assert peak < 100e6, f"peak {peak / 1e6:.0f} MB"


def _kind(jac):
    if isinstance(jac, np.ndarray):
        return "ndarray"
    if sp.issparse(jac):
        return jac.format
    if isinstance(jac, LinearOperator):
        return "LinearOperator"
    return type(jac).__name__


@pytest.mark.parametrize("name", CASES)
def test_same_result_as_scipy(name):
    ours = resmin.least_squares(**CASES[name])
    theirs = so.least_squares(**CASES[name])
    assert ours.success and theirs.success
    assert ours.cost == pytest.approx(theirs.cost, rel=RTOL, abs=1e-12)
    np.testing.assert_allclose(ours.x, theirs.x, rtol=RTOL, atol=1e-6)
    np.testing.assert_allclose(ours.fun, theirs.fun, atol=1e-5 * (1 + np.max(np.abs(theirs.fun))))
    assert _kind(ours.jac) == _kind(theirs.jac)
    assert ours.grad.shape == theirs.grad.shape and ours.active_mask.dtype.kind == "i"
    if "bounds" not in CASES[name]:  # without bounds, SciPy's optimality is ||g||∞
        assert ours.optimality == pytest.approx(np.max(np.abs(ours.grad)))
    # Evaluations of the same order of magnitude, counted alike.
    assert theirs.nfev / 10 <= ours.nfev <= 10 * theirs.nfev
    assert isinstance(ours.njev, int) and ours.njev >= 1
    # The masks agree except where SciPy stops a hair from a bound it leaves unmarked.
    lb, ub = _bounds_of(CASES[name], ours.x.size)
    differ = ours.active_mask != theirs.active_mask
    near = np.minimum(np.abs(theirs.x - lb), np.abs(theirs.x - ub)) < 1e-6
    assert np.all(near[differ])
    if CASES[name].get("method") == "dogbox":
        assert "trust-region reflective" in ours.message


def _bounds_of(case, n):
    bounds = case.get("bounds", (-np.inf, np.inf))
    if isinstance(bounds, so.Bounds):
        bounds = (bounds.lb, bounds.ub)
    return [np.broadcast_to(np.asarray(b, dtype=float), (n,)) for b in bounds]


def test_dense_jacobian_is_an_ndarray():
    r = resmin.least_squares(misra_residual, MISRA["start2"], args=(T, Y))
    assert isinstance(r.jac, np.ndarray) and r.jac.shape == (T.size, 2)
    np.linalg.inv(r.jac.T @ r.jac)


LOSS_PROBLEMS = {
    "exponential, 10 % gross errors": dict(fun=exponential_residual, x0=[1, 1]),
    "line": dict(fun=line_residual, x0=[0, 0], jac=line_jacobian),
    "line, slope <= 0.45": dict(fun=line_residual, x0=[1, 0.4], bounds=([-np.inf, 0], [5, 0.45])),
}


@pytest.mark.parametrize("loss", ["linear", "soft_l1", "huber", "cauchy", "arctan"])
@pytest.mark.parametrize("problem", LOSS_PROBLEMS)
def test_robust_losses_agree_with_scipy(problem, loss):
    kwargs = dict(LOSS_PROBLEMS[problem], loss=loss, f_scale=0.3, ftol=1e-14, xtol=1e-14,
                  gtol=1e-14)
    ours = resmin.least_squares(**kwargs)
    theirs = so.least_squares(**kwargs)
    assert ours.cost == pytest.approx(theirs.cost, rel=RTOL)
    np.testing.assert_allclose(ours.x, theirs.x, rtol=RTOL)
    np.testing.assert_allclose(ours.grad, theirs.grad, rtol=1e-5, atol=1e-5)


def test_text_residual_with_exact_jacobian_reaches_the_same_fit():
    text = "P2 - x(1)*(1-exp(-x(2)*P1))"
    ours = resmin.least_squares(text, MISRA["start2"], jac="auto", args=(T, Y), ftol=1e-12,
                                xtol=1e-12, gtol=1e-12)
    theirs = so.least_squares(misra_residual, MISRA["start2"], args=(T, Y), ftol=1e-12,
                              xtol=1e-12, gtol=1e-12)
    assert ours.success
    np.testing.assert_allclose(ours.x, theirs.x, rtol=RTOL)
    assert ours.cost == pytest.approx(theirs.cost, rel=RTOL)


def test_verbose_reports_the_run(capsys):
    r = resmin.least_squares(rosenbrock, [-1.2, 1], verbose=1)
    out = capsys.readouterr().out
    assert r.message in out and f"Function evaluations {r.nfev}, initial cost 1.2100e+01" in out


@pytest.mark.parametrize("method", ["trf", "dogbox"])
def test_verbose_2_prints_scipys_columns_from_each_iteration(capsys, method):
    r = resmin.least_squares(rosenbrock, [-1.2, 1], method=method, verbose=2)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].split() == ["Iteration", "Total", "nfev", "Cost", "Cost", "reduction", "Step",
                                "norm", "Optimality"]
    rows = [line.split() for line in lines[1:] if line.split() and line.split()[0].isdigit()]
    assert rows[0][:3] == ["0", "1", "1.2100e+01"] and len(rows[0]) == 4
    assert [int(row[0]) for row in rows] == list(range(len(rows)))
    assert int(rows[-1][1]) == r.nfev and float(rows[-1][2]) == pytest.approx(r.cost, abs=1e-30)
    assert not any("per request" in line for line in lines)  # the stop is this front's own


def test_a_batch_takes_a_loss():
    fits = resmin.solve_batch(exponential_residual, [1, 1], data=[(), ()], loss="cauchy",
                              f_scale=0.3, TolFun=1e-12, TolX=1e-12)
    theirs = so.least_squares(exponential_residual, [1, 1], loss="cauchy", f_scale=0.3,
                              ftol=1e-14, xtol=1e-14, gtol=1e-14)
    for fit in fits:
        np.testing.assert_allclose(fit.x, theirs.x, rtol=RTOL)
        assert fit.resnorm / 2 == pytest.approx(theirs.cost, rel=RTOL)


def test_callable_loss_is_the_named_one():
    def cauchy(z):
        return np.vstack((np.log1p(z), 1 / (1 + z), -1 / (1 + z) ** 2))

    named = resmin.least_squares(exponential_residual, [1, 1], loss="cauchy", xtol=1e-12)
    given = resmin.least_squares(exponential_residual, [1, 1], loss=cauchy, xtol=1e-12)
    np.testing.assert_allclose(given.x, named.x, rtol=1e-7)
    assert given.cost == pytest.approx(named.cost, rel=1e-10)


def test_solve_takes_a_loss():
    r = resmin.solve(exponential_residual, [1, 1], loss="huber", f_scale=0.3, TolFun=1e-12,
                     TolX=1e-12)
    theirs = so.least_squares(exponential_residual, [1, 1], loss="huber", f_scale=0.3,
                              ftol=1e-14, xtol=1e-14, gtol=1e-14)
    np.testing.assert_allclose(r.x, theirs.x, rtol=RTOL)
    assert r.resnorm / 2 == pytest.approx(theirs.cost, rel=RTOL)
    np.testing.assert_allclose(r.residual, exponential_residual(r.x), atol=1e-12)


def _fun_3_by_2(x):
    return np.array([x[0], x[1], x[0] * x[1]])


ERRORS = [
    ("infeasible x0", dict(x0=[3, 0], bounds=([0, 0], [1, 1])), ValueError, "infeasible"),
    ("lb not below ub", dict(bounds=([0, 1], [1, 1])), ValueError, "strictly less"),
    ("complex x0", dict(x0=[1 + 1j, 0]), ValueError, "must be real"),
    ("x0 2-d", dict(x0=[[1, 2]]), ValueError, "one dimension"),
    ("bounds of the wrong size", dict(bounds=([0, 0, 0], 1)), ValueError, "have 2 entries"),
    ("residual 2-d", dict(fun=lambda x: np.ones((2, 2))), ValueError, "at most 1-d"),
    ("jac of the wrong shape", dict(jac=lambda x: np.ones((2, 3))), ValueError, "shape"),
    ("non-finite residual at x0", dict(fun=lambda x: [np.nan, 1.0]), ValueError, "not finite"),
    ("all tolerances below eps", dict(ftol=None, xtol=1e-20, gtol=0), ValueError,
     "at least one"),
    ("lm with bounds", dict(method="lm", bounds=(0, 2)), ValueError, "'lm' does not take bounds"),
    ("lm with jac_sparsity", dict(method="lm", jac_sparsity=np.ones((3, 2))), ValueError,
     "jac_sparsity"),
    ("lm with m < n", dict(method="lm", fun=lambda x: [x[0] + x[1]]), ValueError,
     "at least as many residuals"),
    ("lm with ftol None", dict(method="lm", ftol=None), ValueError, "cannot be None"),
    ("unknown method", dict(method="newton"), ValueError, "method must be"),
    ("unknown loss", dict(loss="l1"), ValueError, "loss must be"),
    ("unknown jac", dict(jac="4-point"), ValueError, "jac must be"),
    ("unknown tr_solver", dict(tr_solver="qr"), ValueError, "tr_solver must be"),
    ("unknown tr_options", dict(tr_solver="lsmr", tr_options={"depth": 3}), TypeError, "unknown tr_options"),
    ("unknown x_scale", dict(x_scale="auto"), ValueError, "x_scale"),
    ("exact with jac_sparsity", dict(tr_solver="exact", jac_sparsity=np.ones((3, 2))),
     ValueError, "dense Jacobian"),
]


@pytest.mark.parametrize("name, kwargs, error, match", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_have_scipys_types(name, kwargs, error, match):
    kwargs = dict(dict(fun=_fun_3_by_2, x0=[0.5, 0.5]), **kwargs)
    with pytest.raises(error, match=match):
        resmin.least_squares(**kwargs)
    with pytest.raises(error):  # SciPy raises the same type (its own words)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            so.least_squares(**kwargs)


def test_one_tolerance_below_eps_warns_and_is_disabled():
    with pytest.warns(UserWarning, match="ftol"):
        r = resmin.least_squares(rosenbrock, [-1.2, 1], ftol=1e-20)
    assert r.success


@pytest.mark.parametrize("max_nfev", [1, 5, 12])
def test_run_stops_at_max_nfev(max_nfev):
    ours = resmin.least_squares(rosenbrock, [-1.2, 1], max_nfev=max_nfev)
    theirs = so.least_squares(rosenbrock, [-1.2, 1], max_nfev=max_nfev)
    assert ours.status == theirs.status == 0 and not ours.success
    assert ours.nfev == theirs.nfev == max_nfev
    assert ours.cost <= 0.5 * np.sum(np.square(rosenbrock([-1.2, 1])))


@pytest.mark.parametrize("tolerance, status", [("gtol", 1), ("ftol", 2), ("xtol", 3)])
def test_status_names_the_test_that_ended_the_run(tolerance, status):
    loose = {"ftol": None, "xtol": None, "gtol": None, tolerance: 1e-3}
    r = resmin.least_squares(misra_residual, MISRA["start1"], args=(T, Y), **loose)
    assert r.status == status and tolerance in r.message


def test_fewer_residuals_than_variables_keep_the_bounds():
    def fun(x):
        return [x[0] + x[1] + x[2] - 10]

    r = resmin.least_squares(fun, [0.5, 0.5, 0.5], bounds=(0, [1, 2, 20]))
    assert r.success and r.cost < 1e-12
    assert np.all(r.x >= 0) and np.all(r.x <= [1, 2, 20]) and r.fun.shape == (1,)


# The NIST StRD fits as NumPy residuals: the model texts of data/nist/problems.json, translated.
def _nist_problems():
    problems = json.loads((ROOT / "data/nist/problems.json").read_text())
    out = {}
    for p in problems:
        table = np.loadtxt(ROOT / "data/nist" / p["table"], comments="#")
        text = re.sub(r"x\((\d)\)", lambda m: f"b[{int(m.group(1)) - 1}]", p["fun"])
        text = re.sub(r"P(\d)", lambda m: f"c[{int(m.group(1)) - 1}]", text)
        text = text.replace(".^", "**").replace("^", "**").replace("./", "/").replace(".*", "*")
        code = compile(text, p["name"], "eval")
        columns = [table[:, k] for k in range(table.shape[1])]

        def residual(b, code=code, columns=columns):
            return eval(code, {"np": np, "exp": np.exp, "log": np.log, "cos": np.cos,
                               "sin": np.sin, "atan": np.arctan, "pi": np.pi},
                        {"b": b, "c": columns})

        out[p["name"]] = (residual, p)
    return out


NIST = _nist_problems()


def lre(x, certified):
    x, c = np.asarray(x), np.asarray(certified)
    with np.errstate(divide="ignore"):
        digits = -np.log10(np.abs(x - c) / np.abs(c))
    return float(np.min(np.clip(digits, 0, 11)))


@pytest.mark.parametrize("name", ["Misra1a", "Chwirut2", "DanWood", "Lanczos3", "Thurber", "Eckerle4",
                                  "MGH10", "Rat43"])
def test_nist_with_default_arguments(name):
    residual, p = NIST[name]
    for start in ("start1", "start2"):
        ours = resmin.least_squares(residual, p[start])
        theirs = so.least_squares(residual, p[start])
        assert lre(ours.x, p["certified"]) >= 4
        assert ours.cost == pytest.approx(theirs.cost, rel=1e-6)


@pytest.mark.parametrize("form", ["callable", "text"])
def test_nist_with_default_arguments_reaches_four_digits_on_at_least_46_of_54(form):
    # SciPy 1.10's least_squares reaches 4 correct digits on 46 of the 54 fits. A text residual
    # (the model's own text in x and the table's columns P1, P2) is solved by the same tests.
    reached = []
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for name, (residual, p) in NIST.items():
            table = np.loadtxt(ROOT / "data/nist" / p["table"], comments="#")
            columns = tuple(table[:, k] for k in range(table.shape[1]))
            for start in ("start1", "start2"):
                if form == "callable":
                    ours = resmin.least_squares(residual, p[start])
                else:
                    ours = resmin.least_squares(p["fun"], p[start], args=columns)
                reached.append(lre(ours.x, p["certified"]) >= 4)
    assert len(reached) == 54
    assert sum(reached) >= 46


def test_text_residual_runs_as_the_callable_does():
    # The same model as text and as NumPy: the same tests end both runs at the same point (the
    # host's exp and NumPy's may differ in the last bit, so the runs may differ in their counts).
    text = "P2 - x(1)*(1-exp(-x(2)*P1))"
    for kwargs in ({}, {"bounds": ([0, 0], [1e3, 1e-3])}, {"method": "lm"},
                   {"loss": "soft_l1", "f_scale": 0.1}):
        ours = resmin.least_squares(text, MISRA["start1"], args=(T, Y), **kwargs)
        theirs = resmin.least_squares(misra_residual, MISRA["start1"], args=(T, Y), **kwargs)
        assert ours.status == theirs.status, kwargs
        np.testing.assert_allclose(ours.x, theirs.x, rtol=1e-6)


def test_text_residual_errors():
    with pytest.raises(ValueError, match="kwargs are not passed to a text residual"):
        resmin.least_squares("x - P1", [1.0], args=([2.0],), kwargs={"a": 1})
    with pytest.raises(resmin.Error, match="Unknown function 'nosuchfunction'"):
        resmin.least_squares("x - nosuchfunction(P1)", [1.0], args=([2.0],))


def _matrix_text(values):
    return "[" + ";".join(repr(float(v)) for v in values) + "]"


@pytest.mark.parametrize("loss", ["soft_l1", "huber", "cauchy", "arctan"])
def test_every_front_minimises_the_same_robust_cost(loss):
    from conftest import run_tool

    text = "x(1) + x(2)*P1 - P2"
    tool = run_tool(text, "[0;0]", "--extra", _matrix_text(T_LINE), "--extra",
                    _matrix_text(Y_LINE), "--loss", loss, "--f-scale", "0.3", "-o",
                    "TolFun=1e-12", "-o", "TolX=1e-12")
    solved = resmin.solve(text, [0, 0], None, None, T_LINE, Y_LINE, loss=loss, f_scale=0.3,
                          TolFun=1e-12, TolX=1e-12)
    theirs = so.least_squares(line_residual, [0, 0], loss=loss, f_scale=0.3, ftol=1e-14,
                              xtol=1e-14, gtol=1e-14)
    assert tool["loss"]["name"] == loss
    assert tool["loss"]["robust_cost"] == pytest.approx(theirs.cost, rel=RTOL)
    np.testing.assert_allclose(tool["x"], theirs.x, rtol=RTOL)
    np.testing.assert_allclose(tool["residual"], line_residual(np.asarray(tool["x"])), atol=1e-12)
    assert "withheld" in tool["statistics"]["note"]
    np.testing.assert_allclose(solved.x.ravel(), theirs.x, rtol=RTOL)
    assert "withheld" in solved.statistics()["note"]


class TridiagonalOperator(LinearOperator):
    """Broyden's tridiagonal Jacobian by its products only; a product with more than two
    columns at once (a matrix being made of it) is refused."""

    def __init__(self, x):
        super().__init__(float, (x.size, x.size))
        self.diagonal = 3 - 4 * x

    def _matvec(self, v):
        v = np.ravel(v)
        out = self.diagonal * v
        out[1:] -= v[:-1]
        out[:-1] -= 2 * v[1:]
        return out

    def _rmatvec(self, u):
        u = np.ravel(u)
        out = self.diagonal * u
        out[:-1] -= u[1:]
        out[1:] -= 2 * u[:-1]
        return out

    def _matmat(self, Y):
        assert Y.shape[1] <= 2, "the operator was made into a matrix"
        return np.column_stack([self._matvec(y) for y in Y.T])


def test_a_linear_operator_jacobian_is_used_by_its_products():
    n = 100_000  # its matrix would take 80 GB
    r = resmin.least_squares(broyden, -np.ones(n), jac=TridiagonalOperator, bounds=(-2, np.inf))
    assert r.success and r.cost < 1e-10 and isinstance(r.jac, LinearOperator)
    assert r.optimality < 1e-6


@pytest.mark.parametrize("bounds", [(-np.inf, np.inf), (-2, np.inf)])
def test_a_linear_operator_gives_the_fit_of_its_matrix(bounds):
    x0 = -np.ones(30)
    by_products = resmin.least_squares(broyden, x0, jac=TridiagonalOperator, bounds=bounds)
    def matrix(x):
        return np.column_stack([TridiagonalOperator(x).matvec(e) for e in np.eye(x.size)])

    dense = resmin.least_squares(broyden, x0, jac=matrix, bounds=bounds, tr_solver="lsmr")
    np.testing.assert_allclose(by_products.x, dense.x, rtol=1e-6)
    assert by_products.cost == pytest.approx(dense.cost, abs=1e-12)


def test_x_scale_jac_is_refused_with_a_linear_operator():
    with pytest.raises(ValueError, match="x_scale='jac' needs the Jacobian's columns"):
        resmin.least_squares(broyden, -np.ones(5), jac=TridiagonalOperator, x_scale="jac")


def test_lm_reports_success_where_its_line_search_ends_at_the_minimum():
    # The line search finds no lower point at the minimum (rounding hides any decrease); the
    # status then comes from MINPACK's tests at that point, as SciPy's 'lm' would give.
    for start in ("start1", "start2"):
        ours = resmin.least_squares(misra_residual, MISRA[start], args=(T, Y), method="lm")
        theirs = so.least_squares(misra_residual, MISRA[start], args=(T, Y), method="lm")
        assert ours.success and ours.status in (1, 2), start
        np.testing.assert_allclose(ours.x, theirs.x, rtol=1e-6)


def test_lm_status_at_a_point_follows_minpacks_tests():
    from resmin._scipy import _lm_status_at

    class At:  # the iterate's residual and Jacobian
        def __init__(self, f, J):
            self.f_tilde, self.jac_tilde = np.asarray(f, float), np.asarray(J, float)

    J = np.array([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    tests = (1e-8, 1e-8, 1e-8)  # ftol, xtol, gtol
    orthogonal = np.array([1.0, 1.0, -1.0])  # J'f = 0: a minimum of |f|
    assert _lm_status_at(At(orthogonal, J), tests) == 1
    # Nearly orthogonal: the gradient's angle passes gtol but a full step gains almost nothing.
    assert _lm_status_at(At(orthogonal + [1e-5, 0, 0], J), (1e-8, 1e-8, 1e-12)) == 2
    assert _lm_status_at(At([1.0, 2.0, 3.0], J), tests) == -1  # far from any minimum
    assert _lm_status_at(At([0.0, 0.0, 0.0], J), tests) == 1  # zero residual
