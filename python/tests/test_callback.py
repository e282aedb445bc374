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
