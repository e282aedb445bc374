"""What the solver prints goes through sys.stdout, and its warnings through warnings."""
import contextlib
import io
import warnings

import numpy as np
import pytest

import resmin
from conftest import ROSENBROCK_TEXT, rosenbrock

ITERATION_HEADER = " Iteration  Func-count"
# Three residuals for three variables of which only the first counts: the large-scale method
# wants at least as many residuals as variables, so one residual for three makes it switch.
SWITCH = "Large-scale method requires at least as many equations as variables"


def underdetermined(x):
    return [x[0] - 1]


@pytest.mark.parametrize("fun", [rosenbrock, ROSENBROCK_TEXT], ids=["callable", "text"])
def test_a_redirect_of_sys_stdout_catches_the_iteration_table(capfd, fun):
    caught = io.StringIO()
    with contextlib.redirect_stdout(caught):
        resmin.solve(fun, [-1.2, 1], display="iter")
    text = caught.getvalue()
    assert ITERATION_HEADER in text and text.endswith("\n")
    assert text.count("\n") > 10
    assert capfd.readouterr() == ("", "")  # nothing past sys.stdout, nothing on stderr


def test_the_final_message_reaches_whatever_sys_stdout_is(capsys):
    resmin.solve(rosenbrock, [-1.2, 1], display="final")
    out, err = capsys.readouterr()
    assert out.strip() and err == ""
    resmin.solve(rosenbrock, [-1.2, 1])  # display "off" by default in Python
    assert capsys.readouterr() == ("", "")


def test_solver_warnings_are_resmin_warnings_and_catchable(capfd):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = resmin.solve(underdetermined, [2.0, 2.0, 2.0], [0, 0, 0], [5, 5, 5])
    assert r.exitflag >= 0
    switch = [w for w in caught if SWITCH in str(w.message)]
    assert len(switch) == 1 and switch[0].category is resmin.ResminWarning
    assert switch[0].filename == __file__  # issued at the caller's line
    assert issubclass(resmin.ResminWarning, UserWarning)
    assert capfd.readouterr() == ("", "")  # not on the standard streams, display "off"


def test_a_warnings_filter_applies_to_them():
    with warnings.catch_warnings():
        warnings.simplefilter("error", resmin.ResminWarning)
        with pytest.raises(resmin.ResminWarning, match=SWITCH):
            resmin.solve(underdetermined, [2.0, 2.0, 2.0], [0, 0, 0], [5, 5, 5])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", resmin.ResminWarning)
        with warnings.catch_warnings(record=True) as caught:
            resmin.solve(underdetermined, [2.0, 2.0, 2.0], [0, 0, 0], [5, 5, 5])
        assert caught == []


def test_a_batch_prints_fit_after_fit_and_warns_through_warnings(capfd):
    caught = io.StringIO()
    with contextlib.redirect_stdout(caught), warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        results = resmin.solve_batch("P1 - x(1)", [1.0, 1.0, 1.0],
                                     data=[(np.array([k]),) for k in range(3)], jobs=3,
                                     display="iter")
    assert [r.error for r in results] == [None, None, None]
    assert caught.getvalue().count(ITERATION_HEADER) == 3
    assert "Warning:" not in caught.getvalue()
    assert len([w for w in warned if w.category is resmin.ResminWarning and SWITCH in
                str(w.message)]) == 3
    assert capfd.readouterr() == ("", "")


def test_a_failing_sys_stdout_ends_the_solve_with_its_exception():
    class Broken(io.StringIO):
        def write(self, text):
            raise OSError("the stream is closed")

    with contextlib.redirect_stdout(Broken()), pytest.raises(OSError, match="closed"):
        resmin.solve(rosenbrock, [-1.2, 1], display="iter")
    assert resmin.solve(rosenbrock, [-1.2, 1]).exitflag == 1
