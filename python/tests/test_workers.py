"""workers=: the finite differences' evaluations on several threads give bit for bit the run of
one thread, through solve and least_squares; an exception of fun on a worker reaches the
caller with its own type."""
import threading

import numpy as np
import pytest

import resmin
from conftest import BROYDEN_TEXT, broyden, run_tool, tridiagonal_pattern

N = 300


def _solve(workers, fun=broyden):
    return resmin.solve(fun, -np.ones(N), -0.5 * np.ones(N), None,
                        jac_pattern=tridiagonal_pattern(N), workers=workers, TolFun=1e-12)


@pytest.mark.parametrize("workers", [2, 4, -1])
def test_solve_gives_the_run_of_one_thread(workers):
    one, many = _solve(1), _solve(workers)
    assert one.output["iterations"] > 2
    assert np.array_equal(one.x, many.x) and one.resnorm == many.resnorm
    for key in ("iterations", "funcCount", "cgiterations", "firstorderopt"):
        assert one.output[key] == many.output[key], key


@pytest.mark.parametrize("workers", [2, 4])
def test_least_squares_gives_the_run_of_one_thread(workers):
    def run(w):
        return resmin.least_squares(broyden, -0.5 * np.ones(N), bounds=(-0.5, np.inf),
                                    jac_sparsity=tridiagonal_pattern(N), workers=w)
    one, many = run(1), run(workers)
    assert np.array_equal(one.x, many.x) and one.cost == many.cost
    assert (one.nfev, one.njev, one.status) == (many.nfev, many.njev, many.status)


def test_an_exception_on_a_worker_reaches_the_caller():
    first = []

    def fun(x):
        first.append(threading.get_ident())
        if threading.get_ident() != first[0]:
            raise ArithmeticError("no value at this point")
        return broyden(x)

    with pytest.raises(ArithmeticError, match="no value at this point"):
        _solve(4, fun)


def test_workers_must_be_a_count():
    for bad in (0, -2, 1.5, True):
        with pytest.raises(ValueError, match="workers must be a whole number >= 1 or -1"):
            resmin.least_squares(broyden, -np.ones(4), workers=bad)
    with pytest.raises(resmin.Error, match="DiffThreads=0"):
        resmin.solve(broyden, -np.ones(4), workers=0)


def test_the_tool_gives_the_run_of_one_thread():
    options = ("--jacobian", "fd", "-o", "JacobPattern=spdiags(ones(40,3),-1:1,40,40)")
    problem = ("--", BROYDEN_TEXT, "-ones(40,1)", "-0.5*ones(40,1)", "[]")
    one, many = run_tool(*options, *problem), run_tool(*options, "--threads", "4", *problem)
    assert one["x"] == many["x"] and one["resnorm"] == many["resnorm"]
    assert one["output"] == many["output"]
