"""resmin.solve: the seven outputs, derivative sources, sparse patterns and errors."""
import math

import numpy as np
import pytest
import scipy.sparse as sp

import resmin
from conftest import (BROYDEN_TEXT, ROOT, ROSENBROCK_TEXT, broyden, misra1a, rosenbrock,
                      rosenbrock_jacobian, run_tool, tridiagonal_pattern)


def test_the_seven_outputs_match_the_tools_on_a_bounded_problem():
    tool = run_tool("--plugin-defaults", ROSENBROCK_TEXT, "[-1.2 1]", "[-2 -2]", "[0.5 2]")
    r = resmin.solve(rosenbrock, [-1.2, 1], [-2, -2], [0.5, 2])
    np.testing.assert_allclose(r.x, tool["x"], rtol=1e-10)
    assert r.resnorm == pytest.approx(tool["resnorm"], rel=1e-10)
    np.testing.assert_allclose(r.residual, tool["residual"], rtol=1e-8, atol=1e-12)
    assert r.exitflag == tool["exitflag"] == 1
    for key in ("iterations", "funcCount", "cgiterations", "algorithm"):
        assert r.output[key] == tool["output"][key], key
    np.testing.assert_allclose(r.lambda_upper, tool["lambda"]["upper"], rtol=1e-8, atol=1e-12)
    np.testing.assert_allclose(r.lambda_lower, tool["lambda"]["lower"], atol=1e-12)
    assert sp.issparse(r.jacobian) and r.jacobian.format == "csc"
    J = tool["jacobian"]
    expected = sp.csc_matrix((J["v"], (np.array(J["i"]) - 1, np.array(J["j"]) - 1)),
                             shape=(J["rows"], J["cols"]))
    np.testing.assert_allclose(r.jacobian.toarray(), expected.toarray(), rtol=1e-8)


@pytest.mark.parametrize("name, kwargs", [
    ("differences, large-scale", {}),
    ("differences, medium-scale", {"LargeScale": "off"}),
    ("fun returns (F, J)", {"jac": True}),
    ("separate Jacobian callable", {"jac": rosenbrock_jacobian}),
    ("sparse Jacobian", {"jac": lambda x: sp.csr_matrix(rosenbrock_jacobian(x))}),
    ("exact subproblem, differences", {"subproblem": "exact"}),
    ("exact subproblem, sparse Jacobian, first radius 0.5",
     {"subproblem": "exact", "initial_radius": 0.5,
      "jac": lambda x: sp.csr_matrix(rosenbrock_jacobian(x))}),
])
def test_every_derivative_source_solves_rosenbrock(name, kwargs):
    fun = rosenbrock
    if kwargs.get("jac") is True:
        def fun(x):
            return rosenbrock(x), rosenbrock_jacobian(x)
    r = resmin.solve(fun, [-1.2, 1], MaxIter=200, **kwargs)
    assert r.exitflag == 1, name
    np.testing.assert_allclose(r.x, [1, 1], atol=1e-5)


@pytest.mark.parametrize("kwargs, error, match", [
    ({"subproblem": "qr"}, ValueError, "subproblem must be 'subspace' or 'exact', not 'qr'"),
    ({"initial_radius": -1.0}, resmin.Error, r"initial radius must be a finite number >= 0"),
    ({"subproblem": "exact", "jac": True,
      "jac_products": lambda info, y, flag: y}, resmin.Error, "exact trust-region subproblem"),
])
def test_the_trust_region_keywords_are_checked(kwargs, error, match):
    def fun(x):
        return rosenbrock(x), rosenbrock_jacobian(x)
    with pytest.raises(error, match=match):
        resmin.solve(fun if kwargs.get("jac") else rosenbrock, [-1.2, 1], **kwargs)


def test_options_are_matched_without_regard_to_case_and_x_keeps_the_shape_of_x0():
    r = resmin.solve(rosenbrock, np.array([[-1.2], [1.0]]), maxiter=3, LARGESCALE="off")
    assert r.x.shape == (2, 1)
    assert r.exitflag == 0
    assert "stepsize" in r.output and "line-search" in r.output["algorithm"]


def test_extra_arguments_reach_the_residual_as_in_a_data_fit():
    y, t, record = misra1a()
    r = resmin.solve(lambda b, y, t: y - b[0] * (1 - np.exp(-b[1] * t)),
                     record["start1"], None, None, y, t, TolFun=1e-12, TolX=1e-12)
    np.testing.assert_allclose(r.x, record["certified"], rtol=1e-6)
    assert r.resnorm == pytest.approx(record["certified_rss"], rel=1e-8)


def test_a_sparse_pattern_keeps_a_large_problem_sparse():
    from scipy.optimize import least_squares
    n = 2000
    x0, lb = -0.5 * np.ones(n), -0.5 * np.ones(n)
    r = resmin.solve(broyden, x0, lb, None, jac_pattern=tridiagonal_pattern(n))
    assert r.exitflag == 1
    assert sp.issparse(r.jacobian) and r.jacobian.nnz <= 3 * n
    reference = least_squares(broyden, x0 + 1e-10, bounds=(lb, np.inf), method="trf",
                              tr_solver="lsmr", jac_sparsity=tridiagonal_pattern(n))
    assert r.resnorm == pytest.approx(2 * reference.cost, rel=1e-6)


def test_defaults_come_in_the_solvers_record():
    d = resmin.defaults()
    assert d["TolFun"] == 1e-6 and d["LargeScale"] == "on"
    assert d["MaxFunEvals"] == "100*numberOfVariables"
    assert len(d) == 18


class Boom(Exception):
    pass


def test_an_exception_in_the_residual_is_raised_again_with_its_type_and_traceback():
    calls = []

    def fails_on_third(x):
        calls.append(1)
        if len(calls) == 3:
            raise Boom("third call")
        return rosenbrock(x)

    with pytest.raises(Boom, match="third call") as info:
        resmin.solve(fails_on_third, [-1.2, 1])
    assert any(entry.name == "fails_on_third" for entry in info.traceback)
    # The next solve in the process works.
    assert resmin.solve(rosenbrock, [-1.2, 1]).exitflag == 1


@pytest.mark.parametrize("fun, x0, lb, match", [
    (rosenbrock, [np.nan, 1], None, "Inf or NaN"),
    (lambda x: "text", [1.0], None, "array of numbers"),
    (lambda x: (rosenbrock(x), None), [1.0, 1.0], None, "array of numbers"),
])
def test_bad_input_gives_a_clear_error(fun, x0, lb, match):
    with pytest.raises((resmin.Error, TypeError), match=match):
        resmin.solve(fun, x0, lb)


def test_jac_must_be_a_known_kind():
    with pytest.raises(ValueError, match="jac must be"):
        resmin.solve(rosenbrock, [1, 1], jac="3-point")


MISRA_TEXT = "P1 - x(1)*(1-exp(-x(2)*P2))"


def test_a_text_residual_runs_as_the_tool_runs_it():
    y, t, record = misra1a()
    tool = run_tool(
        "--plugin-defaults", "--data", str(ROOT / "data/nist/Misra1a.txt"), MISRA_TEXT, "[500 1e-4]"
    )
    r = resmin.solve(MISRA_TEXT, [500, 1e-4], None, None, y, t)
    np.testing.assert_allclose(r.x, tool["x"], rtol=1e-12)
    assert r.output["funcCount"] == tool["output"]["funcCount"]
    assert r.resnorm == pytest.approx(record["certified_rss"], rel=1e-8)


def test_a_text_residual_with_a_pattern_solves_the_sparse_problem_as_the_callable_does():
    n = 1000
    x0 = -0.5 * np.ones(n)
    text = resmin.solve(BROYDEN_TEXT, x0, -0.5, None, jac_pattern=tridiagonal_pattern(n))
    python = resmin.solve(broyden, x0, -0.5, None, jac_pattern=tridiagonal_pattern(n))
    assert text.resnorm == pytest.approx(python.resnorm, rel=1e-10)
    assert text.output["funcCount"] == python.output["funcCount"]


def test_a_text_residual_solve_leaves_the_interpreter_to_other_threads():
    import threading
    n = 100_000
    ticks = []
    solving = threading.Event()

    def solve():
        solving.set()
        resmin.solve(BROYDEN_TEXT, -0.5 * np.ones(n), -0.5, None,
                     jac_pattern=tridiagonal_pattern(n), MaxIter=30, TolFun=0, TolX=0)

    worker = threading.Thread(target=solve)
    worker.start()
    solving.wait()
    while worker.is_alive():
        ticks.append(sum(range(1000)))  # Python work on this thread while the solve runs
    worker.join()
    assert len(ticks) > 100


@pytest.mark.parametrize("fun, message", [
    ("x(1", "x(1"),
    ("P3 - x", "P3"),
])
def test_a_bad_text_residual_is_a_solver_error(fun, message):
    with pytest.raises(resmin.Error, match=message.replace("(", r"\(")):
        resmin.solve(fun, [1.0], None, None, np.ones(3))


def test_exact_derivatives_of_a_text_residual_need_fewer_evaluations():
    y, t, record = misra1a()
    fd = resmin.solve(MISRA_TEXT, record["start1"], None, None, y, t, TolFun=1e-12, TolX=1e-12)
    exact = resmin.solve(MISRA_TEXT, record["start1"], None, None, y, t, jac="auto",
                         TolFun=1e-12, TolX=1e-12)
    np.testing.assert_allclose(exact.x, record["certified"], rtol=1e-7)
    assert exact.output["funcCount"] < fd.output["funcCount"]
    with pytest.raises(ValueError, match="jac='auto' is for a text residual"):
        resmin.solve(rosenbrock, [1, 1], jac="auto")


def test_standard_errors_match_the_certified_ones_at_the_nist_solution():
    y, t, record = misra1a()
    r = resmin.solve(MISRA_TEXT, record["start1"], None, None, y, t, jac="auto",
                     TolFun=1e-12, TolX=1e-12)
    s = r.statistics()
    assert s["dof"] == y.size - 2 and s["rank"] == 2 and s["note"] == ""
    assert s["estimated"] == [0, 1]
    np.testing.assert_allclose(s["stderr"], record["certified_stddev"], rtol=1e-4)
    assert s["sigma2"] == pytest.approx(record["certified_rss"] / (y.size - 2), rel=1e-8)
    np.testing.assert_allclose(np.diag(s["correlation"]), 1, rtol=1e-12)


def test_statistics_name_what_the_data_leave_undetermined():
    # x(2) and x(3) enter only as their sum: the Jacobian has rank 2 of 3.
    t = np.linspace(0, 1, 10)
    y = 1 + 2 * t
    r = resmin.solve(lambda x: x[0] + (x[1] + x[2]) * t - y, [0.0, 0.0, 0.0])
    s = r.statistics()
    assert s["rank"] == 2 and s["undetermined"] and "not determined" in s["note"]
    assert all(np.isfinite(s["stderr"]))


@pytest.mark.parametrize("fun", ["x - ones(300, 1)", lambda x: x - 1], ids=["text", "callable"])
def test_memory_limit_sets_the_solves_budget(fun):
    x0 = np.zeros(300)
    with pytest.raises(resmin.Error) as refused:
        resmin.solve(fun, x0, LargeScale="off", memory_limit="4M")
    message = str(refused.value)
    assert message.startswith("out of memory: the medium-scale method's work storage for 300 "
                              "residuals and 300 variables needs ")
    for part in ("more than the session's memory budget of 4 MB", "memory_limit= (Python)"):
        assert part in message
    for limit in ("64M", 64e6, math.inf):
        r = resmin.solve(fun, x0, LargeScale="off", memory_limit=limit)
        assert r.exitflag == 1 and r.x[0] == pytest.approx(1)
