"""What the module accepts, what it refuses, and that nothing it is given can break it.

Refusals are exceptions of documented types: TypeError for a value of the wrong kind,
ValueError (resmin.Error is one) for a value of the right kind that cannot be used, and the
exceptions the user's own callables raise, unchanged.
"""
import threading

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.linalg import aslinearoperator

import resmin
from conftest import rosenbrock

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402


class Boom(Exception):
    """What the callables of these tests raise on purpose."""


DOCUMENTED = (TypeError, ValueError, Boom, RecursionError)
# Drawn problems make the solver warn (methods switched, singular matrices): not the subject here.
pytestmark = pytest.mark.filterwarnings("ignore::resmin.ResminWarning")
SPARSE_FORMATS = ["csr", "csc", "coo", "bsr", "dia", "lil", "dok"]


def still_solves():
    r = resmin.solve(rosenbrock, [-1.2, 1])
    assert r.exitflag == 1
    np.testing.assert_allclose(r.x, [1, 1], atol=1e-6)


# ---- 2-D start points keep their order -------------------------------------------------

@pytest.mark.parametrize("fun", [lambda x: x - np.arange(6.0), "x - (0:5)'"],
                         ids=["callable", "text"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_a_2d_start_point_comes_back_in_its_own_shape_and_order(fun, order):
    x0 = np.asarray(np.arange(6.0).reshape(2, 3) + 0.5, order=order)
    r = resmin.solve(fun, x0)
    assert r.exitflag == 1 and r.x.shape == (2, 3)
    np.testing.assert_allclose(r.x, np.arange(6.0).reshape(2, 3), atol=1e-8)


# ---- malformed sparse matrices are refused before the solver reads them ---------------

def malformed(kind):
    """A 3-by-3 matrix whose structure SciPy never checked."""
    if kind == "row index past the end":
        return sp.csc_matrix((np.ones(3), np.array([0, 1, 10]), np.array([0, 1, 2, 3])),
                             shape=(3, 3))
    if kind == "index pointer decreasing":
        return sp.csr_matrix((np.ones(3), np.array([0, 1, 2]), np.array([0, 2, 1, 3])),
                             shape=(3, 3))
    if kind == "negative column index":
        return sp.csr_matrix((np.ones(3), np.array([0, -5, 2]), np.array([0, 1, 2, 3])),
                             shape=(3, 3))
    if kind == "coo row changed after construction":
        m = sp.coo_matrix(np.eye(3))
        m.row[0] = 99
        return m
    raise AssertionError(kind)


MALFORMED = ["row index past the end", "index pointer decreasing", "negative column index",
             "coo row changed after construction"]


def linear3(x):
    return np.array([x[0] - 1, x[1] - 2, x[2] - 3])


@pytest.mark.parametrize("kind", MALFORMED)
@pytest.mark.parametrize("where", ["jac", "jac_pattern"])
def test_a_malformed_sparse_matrix_is_a_value_error_naming_the_argument(kind, where):
    if where == "jac":
        call = dict(jac=lambda x: malformed(kind))
        named = "the Jacobian"
    else:
        call = dict(jac_pattern=malformed(kind))
        named = "jac_pattern"
    with pytest.raises(ValueError, match=f"{named} is not a valid sparse matrix"):
        resmin.solve(linear3, [0.0, 0.0, 0.0], **call)
    still_solves()


@pytest.mark.parametrize("fmt", SPARSE_FORMATS)
def test_every_sparse_format_serves_as_jacobian_and_pattern(fmt):
    eye = sp.identity(3, format=fmt)
    for call in (dict(jac=lambda x: sp.identity(3, format=fmt)), dict(jac_pattern=eye)):
        r = resmin.solve(linear3, [0.0, 0.0, 0.0], **call)
        assert r.exitflag == 1
        np.testing.assert_allclose(r.x, [1, 2, 3], atol=1e-8)


# ---- batches --------------------------------------------------------------------------

def test_an_empty_batch_is_an_empty_list():
    assert resmin.solve_batch("P1 - x(1)", [1.0], data=[]) == []
    assert resmin.solve_batch(rosenbrock, np.empty((0, 2))) == []


@pytest.mark.parametrize("jobs", [0, -3, 1.5, "2"])
def test_a_batch_refuses_a_thread_count_that_is_not_a_positive_whole_number(jobs):
    with pytest.raises(ValueError, match="jobs must be a positive whole number"):
        resmin.solve_batch("P1 - x(1)", [1.0], data=[(np.ones(1),)], jobs=jobs)


# ---- concurrent solves in Python threads ----------------------------------------------

def test_solves_in_many_python_threads_equal_serial_ones():
    starts = [[-1.2 + 0.1 * k, 1.0] for k in range(24)]
    problems = [(rosenbrock if k % 2 else "[10*(x(2)-x(1)^2); 1-x(1)]", x0)
                for k, x0 in enumerate(starts)]
    serial = [resmin.solve(fun, x0) for fun, x0 in problems]
    parallel = [None] * len(problems)

    def run(k):
        parallel[k] = resmin.solve(*problems[k])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(problems))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(serial, parallel):
        assert np.array_equal(a.x, b.x) and a.resnorm == b.resnorm
        assert a.exitflag == b.exitflag and a.output == b.output


# ---- anything at all: a result or a documented exception, and the module goes on ------

def arrays_of_every_kind(draw_size):
    """Start points: lists and NumPy arrays of many dtypes and layouts, 0-d values, NaN and
    Inf; and values no solver can take (complex, object and text arrays, ragged lists)."""
    floats = st.floats(allow_nan=True, allow_infinity=True, width=64)
    finite = st.floats(-10, 10)
    sizes = st.integers(0, 4) if draw_size else st.just(3)

    def as_array(values, kind):
        a = np.asarray(values, dtype=float)
        if kind == "float32":
            return np.where(np.isfinite(a), np.clip(a, -1e38, 1e38), a).astype(np.float32)
        if kind == "int":
            return np.clip(np.nan_to_num(a, nan=0), -5, 5).astype(np.int64)
        if kind == "bool":
            return a > 0
        if kind == "complex":
            return a + 1j
        if kind == "object":
            return np.array(list(a) + [None], dtype=object)
        if kind == "text":
            return a.astype(str)
        if kind == "fortran 2-d" and a.size:
            return np.asfortranarray(np.repeat(a[None, :], 2, axis=0))
        if kind == "strided":
            return np.repeat(a, 2)[::2]
        if kind == "0-d" and a.size:
            return np.array(a[0])
        return a

    def arrays_of(kinds):
        return st.builds(
            lambda values, kind: values if kind == "list" else as_array(values, kind),
            sizes.flatmap(lambda n: st.lists(st.one_of(finite, finite, floats), min_size=n,
                                             max_size=n)),
            st.sampled_from(kinds))

    usable = arrays_of(["list", "float", "float32", "int", "bool", "fortran 2-d", "strided",
                        "0-d"])
    refused = st.one_of(arrays_of(["complex", "object", "text"]), st.just("abc"),
                        st.just([[1.0, 2.0], [3.0]]))
    # Mostly values the solver can take, so that most examples reach it.
    return mostly(st.one_of(usable, finite), refused)


def mostly(common, rare, share=0.8):
    """`common` in about `share` of the examples, `rare` in the others."""
    return st.floats(0, 1).flatmap(lambda u: common if u < share else rare)


def bounds_of_every_kind():
    return mostly(st.none(), arrays_of_every_kind(True), share=0.6)


def jacobians():
    """What a Jacobian callable returns: good and bad matrices of every kind."""
    def sparse(fmt):
        return lambda x: sp.random(3, x.size, density=0.5, format=fmt, random_state=1) + \
            sp.eye(3, x.size, format=fmt)

    def malformed_of(kind):
        return lambda x: malformed(kind)

    table = {
        "dense": lambda x: np.eye(3, x.size),
        "wrong shape": lambda x: np.eye(x.size + 1, 2),
        "complex": lambda x: np.eye(3, x.size) * 1j,
        "nan": lambda x: np.full((3, x.size), np.nan),
        "linear operator": lambda x: aslinearoperator(np.eye(3, x.size)),
        "none": lambda x: None,
        "raises": lambda x: (_ for _ in ()).throw(Boom("jacobian")),
    }
    table.update({f"sparse {fmt}": sparse(fmt) for fmt in SPARSE_FORMATS})
    table.update({f"malformed: {kind}": malformed_of(kind) for kind in MALFORMED})
    return st.sampled_from(sorted(table)).map(lambda name: table[name])


def residuals():
    """Residual callables that behave and misbehave, and texts."""
    calls = {"n": 0}

    def changing(x):
        calls["n"] += 1
        return np.ones(3 + calls["n"] % 3) * x[0] if x.size else np.ones(2)

    def recursing(x):
        resmin.solve(recursing, x)
        return x

    def from_a_thread(x):
        out = []
        t = threading.Thread(target=lambda: out.append(resmin.solve(lambda y: y - 2, [0.0])))
        t.start()
        t.join()
        return np.concatenate([x - out[0].x[0], [0.0, 0.0, 0.0]])[:max(3, x.size)]

    def raises_later(x):
        calls["n"] += 1
        if calls["n"] % 4 == 0:
            raise Boom("later")
        return np.concatenate([x, np.zeros(3)])[:max(3, x.size)] - 1

    table = {
        "good": lambda x: np.concatenate([x - 1, np.zeros(3)])[:max(3, x.size)],
        "raises": lambda x: (_ for _ in ()).throw(Boom("now")),
        "raises later": raises_later,
        "nan": lambda x: np.full(3, np.nan),
        "inf later": lambda x: np.full(3, np.inf if calls["n"] > 2 else 1.0),
        "complex": lambda x: np.ones(3) * 1j,
        "text": lambda x: "no",
        "none": lambda x: None,
        "empty": lambda x: np.zeros(0),
        "2-d": lambda x: np.ones((3, 2)),
        "changing shape": changing,
        "recursing": recursing,
        "from a thread": from_a_thread,
        "text residual": "x - 1",
        "bad text residual": "x - (",
        "not callable": 42,
    }
    names = sorted(table)
    good = ["good", "text residual", "from a thread", "raises later", "inf later"]
    return mostly(st.sampled_from(good), st.sampled_from(names), share=0.5).map(
        lambda name: table[name])


OPTIONS = st.fixed_dictionaries({}, optional={
    "MaxIter": st.sampled_from([0, 1, 5, -1, np.nan, "ten"]),
    "LargeScale": st.sampled_from(["on", "off", 3]),
    "TolFun": st.sampled_from([1e-8, 0.0, -1.0, np.inf]),
    "Jacobian": st.sampled_from(["on", "off"]),
})

PROPERTY = settings(max_examples=200, deadline=None, derandomize=True,
                    suppress_health_check=list(HealthCheck))


def expect_result_or_documented_error(run):
    try:
        result = run()
    except DOCUMENTED:
        pass
    else:
        assert result is not None
    still_solves()


@PROPERTY
@given(fun=residuals(), x0=arrays_of_every_kind(True), lb=bounds_of_every_kind(),
       ub=bounds_of_every_kind(), jac=mostly(st.one_of(st.none(), st.just(True)), jacobians(),
                                               share=0.6),
       options=OPTIONS)
def test_solve_gives_a_result_or_a_documented_error(fun, x0, lb, ub, jac, options):
    if jac is True and callable(fun):
        inner = fun
        fun = lambda x: (inner(x), np.eye(3, np.size(x)))  # noqa: E731
    expect_result_or_documented_error(
        lambda: resmin.solve(fun, x0, lb, ub, jac=jac, **options))


@PROPERTY
@given(fun=residuals(), x0=arrays_of_every_kind(True),
       bounds=st.one_of(st.just((-np.inf, np.inf)), st.tuples(bounds_of_every_kind(),
                                                              bounds_of_every_kind())),
       jac=st.one_of(st.just("2-point"), jacobians()), method=st.sampled_from(["trf", "lm"]))
def test_least_squares_gives_a_result_or_a_documented_error(fun, x0, bounds, jac, method):
    expect_result_or_documented_error(
        lambda: resmin.least_squares(fun, x0, jac=jac, bounds=bounds, method=method))


@settings(max_examples=80, deadline=None, derandomize=True,
          suppress_health_check=list(HealthCheck))
@given(fun=residuals(), x0=arrays_of_every_kind(False),
       data=st.one_of(st.none(), st.lists(st.tuples(arrays_of_every_kind(False)), max_size=4)),
       jobs=st.sampled_from([None, 1, 3]))
def test_solve_batch_gives_results_or_a_documented_error(fun, x0, data, jobs):
    expect_result_or_documented_error(
        lambda: resmin.solve_batch(fun, x0, data=data, jobs=jobs))


@settings(max_examples=150, deadline=None, derandomize=True,
          suppress_health_check=list(HealthCheck))
@given(model=st.sampled_from(["good", "raises", "nan", "wrong length", "complex"]),
       xdata=arrays_of_every_kind(False), ydata=arrays_of_every_kind(False),
       p0=st.one_of(st.none(), arrays_of_every_kind(True)))
def test_curve_fit_gives_a_result_or_a_documented_error(model, xdata, ydata, p0):
    curve_fit = getattr(resmin, "curve_fit", None)
    if curve_fit is None:
        pytest.skip("resmin.curve_fit is not there yet")
    models = {
        "good": lambda x, a, b: a * np.exp(-b * np.asarray(x, dtype=float)),
        "raises": lambda x, a, b: (_ for _ in ()).throw(Boom("model")),
        "nan": lambda x, a, b: np.full(np.shape(x), np.nan),
        "wrong length": lambda x, a, b: np.ones(np.size(x) + 1),
        "complex": lambda x, a, b: np.ones(np.shape(x)) * 1j,
    }
    expect_result_or_documented_error(lambda: curve_fit(models[model], xdata, ydata, p0=p0))
