"""The iteration callback of solve, and what ended a run."""
import numpy as np
import pytest

import resmin


def rosenbrock(x):
    return np.array([10 * (x[1] - x[0] ** 2), 1 - x[0]])


START = [-1.2, 1.0]
METHODS = ["on", "off"]


def stopping_at(iteration, seen, how):
    def callback(record):
        seen.append(dict(record, x=np.array(record["x"])))
        if record["iteration"] == iteration:
            if how == "raise":
                raise StopIteration
            return False
        return None  # no answer goes on
    return callback


@pytest.mark.parametrize("large_scale", METHODS)
@pytest.mark.parametrize("how", ["false", "raise"])
def test_a_callback_stops_either_method_at_its_iteration(large_scale, how):
    seen = []
    r = resmin.solve(rosenbrock, START, callback=stopping_at(3, seen, how),
                     LargeScale=large_scale, display="off")
    assert [s["iteration"] for s in seen] == [1, 2, 3]
    assert seen[-1]["large_scale"] == (large_scale == "on")
    assert r.exitflag == -1 and r.termination == "stop request"
    np.testing.assert_array_equal(r.x, seen[-1]["x"])
    assert r.resnorm == seen[-1]["sum_squares"]


def test_an_exception_of_the_callback_reaches_the_caller():
    def failing(record):
        raise KeyError("from the callback")
    with pytest.raises(KeyError, match="from the callback"):
        resmin.solve(rosenbrock, START, callback=failing, display="off")


@pytest.mark.parametrize("large_scale", METHODS)
def test_a_finished_run_names_its_end(large_scale):
    r = resmin.solve(rosenbrock, START, LargeScale=large_scale, display="off", MaxIter=2)
    assert r.exitflag == 0 and r.termination == "iteration limit"
    assert r.message.startswith(("Maximum number of iterations", "maximum number of iterations"))


ROSENBROCK_TEXT = "[10*(x(2) - x(1)^2); 1 - x(1)]"


def stopping_least_squares_at(count, seen, how, by_result):
    """A least_squares callback of either signature, stopping at its `count`-th call."""
    def note(x):
        seen.append(np.array(x))
        if len(seen) == count:
            if how == "raise":
                raise StopIteration
            return False
        return None

    if by_result:
        return lambda intermediate_result: note(intermediate_result.x)
    return note


@pytest.mark.parametrize("method", ["trf", "lm"])
@pytest.mark.parametrize("how", ["false", "raise"])
@pytest.mark.parametrize("by_result", [True, False])
@pytest.mark.parametrize("residual", ["callable", "text"])
def test_a_callback_stops_least_squares_at_its_iteration(method, how, by_result, residual):
    seen = []
    fun = rosenbrock if residual == "callable" else ROSENBROCK_TEXT
    r = resmin.least_squares(fun, START, method=method,
                             callback=stopping_least_squares_at(3, seen, how, by_result))
    assert len(seen) == 3
    assert r.status == -2 and not r.success
    assert r.message == "The callback stopped the run."
    np.testing.assert_array_equal(r.x, seen[-1])
    np.testing.assert_allclose(r.fun, rosenbrock(r.x), rtol=0, atol=1e-12)
    assert r.cost == pytest.approx(0.5 * np.sum(rosenbrock(r.x) ** 2), rel=1e-12)


def test_a_least_squares_callback_sees_each_iterate_and_going_on_changes_nothing():
    costs = []
    with_callback = resmin.least_squares(
        rosenbrock, START, callback=lambda intermediate_result: costs.append(
            intermediate_result.cost))
    without = resmin.least_squares(rosenbrock, START)
    np.testing.assert_array_equal(with_callback.x, without.x)
    assert with_callback.status == without.status and with_callback.nfev == without.nfev
    assert costs[0] == pytest.approx(0.5 * np.sum(rosenbrock(np.array(START)) ** 2))
    assert all(b <= a for a, b in zip(costs, costs[1:]))  # the iterates' costs never rise
