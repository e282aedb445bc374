"""Options and bounds are judged as the C++ library and the tool judge them: the shared case
list tests/support/option_cases.json, read here, there and in the tool's tests."""
import json
import re
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import resmin
from conftest import ROOT

CASES = json.loads((ROOT / "tests" / "support" / "option_cases.json").read_text())["cases"]


def typed_value(text):
    """VALUE as the tool's language reads it: a number, [a b ...] numbers, else a text."""
    try:
        return float(text)
    except ValueError:
        pass
    if text.startswith("[") and text.endswith("]"):
        try:
            return np.array([float(item) for item in text[1:-1].split()])
        except ValueError:
            return text
    return text


def options_of(case):
    return {key: typed_value(value)
            for key, value in (entry.split("=", 1) for entry in case.get("options", []))}


def message_of(case):
    message = case.get("message")
    return message["python"] if isinstance(message, dict) else message


def run(case):
    return resmin.solve("x - 1", case.get("x0", [0, 0, 0]), case.get("lb"), case.get("ub"),
                        **options_of(case))


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_the_shared_cases_are_judged_as_every_front_judges_them(case):
    if case["verdict"] == "refused":
        with pytest.raises(resmin.Error, match="^" + re.escape(message_of(case)) + "$"):
            run(case)
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = run(case)
    messages = [str(w.message) for w in caught if issubclass(w.category, resmin.OptionWarning)]
    assert messages == ([message_of(case)] if case["verdict"] == "warned" else [])
    assert result.output["algorithm"].startswith(case.get("algorithm", ""))
    if "x" in case:
        np.testing.assert_allclose(result.x, case["x"], atol=1e-6)


def test_an_unknown_key_warns_from_the_callers_line_as_a_resmin_warning():
    with pytest.warns(resmin.OptionWarning) as caught:
        resmin.solve("x - 1", [0, 0], TolFunn=1e-3)
    assert issubclass(resmin.OptionWarning, resmin.ResminWarning)
    assert caught[0].filename == __file__


def test_python_values_are_checked_by_their_kind():
    with pytest.raises(resmin.Error, match="^option 'LargeScale=0': the value must be one of on, off$"):
        resmin.solve("x - 1", [0, 0], LargeScale=False)
    with pytest.raises(resmin.Error, match="^option 'TolFun=NaN': the value must be a number >= 0$"):
        resmin.solve("x - 1", [0, 0], TolFun=float("nan"))
    # A whole number given as a NumPy integer, and a pattern as a sparse matrix, pass.
    r = resmin.solve("x - 1", [0, 0], MaxIter=np.int64(50), jac_pattern=sp.identity(2))
    assert r.exitflag == 1


def test_a_batch_checks_its_options_once_before_any_fit():
    with pytest.raises(resmin.Error, match="^option 'MaxIter=-5'"):
        resmin.solve_batch("x - 1", [[0, 0], [1, 1]], MaxIter=-5)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        results = resmin.solve_batch("x - 1", [[0, 0], [1, 1]], Colour="blue")
    assert [r.error for r in results] == [None, None]
    assert [str(w.message) for w in caught] == ["unknown option 'Colour'; it is ignored"]
