"""Ctrl-C, and any exception a signal handler raises, stops a run and reaches the caller."""
import itertools
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import resmin
from conftest import BROYDEN_TEXT, rosenbrock, tridiagonal_pattern

START = [-1.2, 1.0]
START_SUM_OF_SQUARES = 24.2


def interrupting(at_call, signum=signal.SIGINT, pause=0.0):
    """Rosenbrock's residual, raising `signum` in its own process at call `at_call`. Fits of a
    batch call it from several threads at once: each call takes its number in one step as it
    begins (not by reading a shared count after the pause, which another call may have moved
    on, so that no call would see `at_call`)."""
    numbers = itertools.count(1)

    def fun(x):
        call = next(numbers)
        time.sleep(pause)
        if call == at_call:
            signal.raise_signal(signum)
        return rosenbrock(x)

    return fun


def expect_stopped(result, evaluations):
    """The best iterate of a run that made `evaluations` before it was stopped."""
    assert isinstance(result, resmin.Result) and result.exitflag == -1
    assert 1 <= result.output["funcCount"] <= evaluations
    assert result.resnorm <= START_SUM_OF_SQUARES and result.x.shape == (2,)
    np.testing.assert_allclose(result.residual, rosenbrock(result.x))


def still_solves():
    r = resmin.solve(rosenbrock, START)
    assert r.exitflag == 1
    np.testing.assert_allclose(r.x, [1, 1], atol=1e-6)


@pytest.mark.parametrize("front", ["solve", "least_squares"])
def test_ctrl_c_in_a_residual_raises_keyboard_interrupt_with_the_best_iterate(front):
    fun = interrupting(at_call=6)
    with pytest.raises(KeyboardInterrupt) as caught:
        if front == "solve":
            resmin.solve(fun, START)
        else:
            resmin.least_squares(fun, START)
    if front == "solve":
        expect_stopped(caught.value.result, evaluations=5)
    else:  # least_squares attaches its own result at the iterate reached
        result = caught.value.result
        assert result.status == -1 and not result.success and result.nfev >= 1
        assert 2 * result.cost <= START_SUM_OF_SQUARES
        np.testing.assert_allclose(result.fun, rosenbrock(result.x))
    still_solves()


def test_ctrl_c_in_a_batch_stops_it_and_raises_with_every_fit_accounted_for():
    # Evaluations take a while, so that the stop is seen while most fits are still waiting.
    fun = interrupting(at_call=4, pause=0.002)
    with pytest.raises(KeyboardInterrupt) as caught:
        resmin.solve_batch(lambda x, k: fun(x), START, data=[(k,) for k in range(30)], jobs=2)
    results = caught.value.result
    assert len(results) == 30
    assert all(r.error is not None or r.exitflag in (-1, 0, 1) for r in results)
    assert sum(r.error == "not started" for r in results) >= 25  # the batch stopped early
    still_solves()


class Timeout(Exception):
    pass


def raise_timeout(signum, frame):
    raise Timeout("the alarm went off")


@pytest.fixture
def alarm_handler():
    previous = signal.signal(signal.SIGALRM, raise_timeout)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("residual", ["text", "callable"])
def test_a_signal_handlers_exception_ends_the_solve_and_is_raised(alarm_handler, residual):
    n = 20000
    fun = BROYDEN_TEXT if residual == "text" else None
    if fun is None:
        from conftest import broyden
        fun = broyden
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    with pytest.raises(Timeout, match="the alarm went off") as caught:
        resmin.solve(fun, -np.ones(n), -2, None, jac_pattern=tridiagonal_pattern(n),
                     MaxIter=10**6, MaxFunEvals=10**9, TolFun=0, TolX=0)
    reached = caught.value.result
    assert reached.exitflag == -1 and reached.x.size == n
    still_solves()


def test_a_signal_stops_the_running_fits_of_a_text_batch_too(alarm_handler):
    n, most = 2000, 10**5  # a fit run to its iteration limit would take many seconds
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    with pytest.raises(Timeout) as caught:
        resmin.solve_batch(BROYDEN_TEXT, -np.ones(n), -2, None, data=[()] * 4, jobs=2,
                           jac_pattern=tridiagonal_pattern(n), MaxIter=most, MaxFunEvals=1e9,
                           TolFun=0, TolX=0)
    results = caught.value.result
    stopped = [r for r in results if r.error is None]
    assert stopped and all(r.error == "not started" for r in results if r.error is not None)
    for r in stopped:  # each at the iteration it had reached, as a stopped solve
        assert r.exitflag == -1 and r.termination == "stop request"
        assert r.output["iterations"] < most and r.x.shape == (n,)
    still_solves()


CHILD = textwrap.dedent("""
    import json, signal, sys, time
    import numpy as np
    import resmin

    if sys.argv[1] == "exit":
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(7))

    def slow(x):
        time.sleep(0.01)
        print("evaluating", flush=True)
        return np.array([10 * (x[1] - x[0] ** 2), 1 - x[0]])

    try:
        resmin.solve(slow, [-1.2, 1], MaxIter=100000, MaxFunEvals=1e6, TolFun=0, TolX=0)
    except KeyboardInterrupt as e:
        r = e.result
        print(json.dumps({"exitflag": r.exitflag, "resnorm": r.resnorm,
                          "funcCount": r.output["funcCount"]}), flush=True)
    print("went on", flush=True)
""")


@pytest.mark.parametrize("case, signum, status", [
    ("ctrl-c", signal.SIGINT, 0),  # KeyboardInterrupt, caught by the program, which goes on
    ("exit", signal.SIGTERM, 7),  # the handler's sys.exit(7) ends the program
])
def test_a_signal_from_outside_reaches_the_program(case, signum, status):
    child = subprocess.Popen([sys.executable, "-c", CHILD, case], stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    # The solve is running and has an iterate to give back (the first after three evaluations).
    for _ in range(6):
        assert child.stdout.readline().strip() == "evaluating"
    child.send_signal(signum)
    lines = child.communicate(timeout=30)[0].strip().splitlines()
    assert child.returncode == status
    assert ("went on" in lines) == (case == "ctrl-c")
    if case == "ctrl-c":
        reached = json.loads(lines[-2])
        assert reached["exitflag"] == -1 and reached["resnorm"] <= START_SUM_OF_SQUARES
        assert reached["funcCount"] >= 1
