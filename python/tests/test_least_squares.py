"""resmin.least_squares against scipy.optimize.least_squares on the same problems."""
import numpy as np
import pytest
import scipy.optimize as so

import resmin
from conftest import broyden, misra1a, rosenbrock, rosenbrock_jacobian, tridiagonal_pattern

Y, T, MISRA = misra1a()


def misra_residual(b, t, y):
    return y - b[0] * (1 - np.exp(-b[1] * t))


CASES = {
    "rosenbrock": dict(fun=rosenbrock, x0=[-1.2, 1]),
    "rosenbrock, analytic jac": dict(fun=rosenbrock, x0=[-1.2, 1], jac=rosenbrock_jacobian),
    "rosenbrock, x1 <= 0.5": dict(fun=rosenbrock, x0=[-1.2, 1], bounds=([-2, -2], [0.5, 2])),
    "rosenbrock, lm": dict(fun=rosenbrock, x0=[-1.2, 1], method="lm"),
    "misra1a, args": dict(fun=misra_residual, x0=MISRA["start2"], args=(T, Y)),
    "misra1a, kwargs, b >= [240 0]": dict(fun=misra_residual, x0=[250, 5e-4], args=(T,),
                                          kwargs={"y": Y}, bounds=([240, 0], np.inf)),
    "broyden, sparse, bounded": dict(fun=broyden, x0=-0.4 * np.ones(500),
                                     bounds=(-0.5, np.inf), jac_sparsity=tridiagonal_pattern(500)),
}


@pytest.mark.parametrize("name", CASES)
def test_same_minimiser_as_scipy(name):
    kwargs = dict(CASES[name], ftol=1e-12, xtol=1e-12, gtol=1e-12)
    ours = resmin.least_squares(**kwargs)
    if kwargs.get("jac_sparsity") is not None:
        kwargs["tr_solver"] = "lsmr"
    theirs = so.least_squares(**kwargs)
    assert ours.success
    np.testing.assert_allclose(ours.x, theirs.x, rtol=1e-6, atol=1e-6)
    assert ours.cost == pytest.approx(theirs.cost, rel=1e-6, abs=1e-12)
    np.testing.assert_allclose(ours.fun, theirs.fun, rtol=1e-5, atol=1e-6)
    assert ours.grad.shape == theirs.grad.shape and ours.nfev > 0
    # The masks agree except where SciPy stops a hair from a bound it leaves unmarked.
    lb, ub = (np.broadcast_to(np.asarray(b, dtype=float), ours.x.shape)
              for b in kwargs.get("bounds", (-np.inf, np.inf)))
    differ = ours.active_mask != theirs.active_mask
    near_bound = np.minimum(np.abs(theirs.x - lb), np.abs(theirs.x - ub)) < 1e-6
    assert np.all(near_bound[differ])


@pytest.mark.parametrize("argument, value", [
    ("jac", "3-point"), ("jac", "cs"), ("method", "dogbox"), ("loss", "soft_l1"),
    ("f_scale", 2.0), ("x_scale", "jac"), ("diff_step", 1e-6), ("tr_solver", "exact"),
    ("tr_options", {"regularize": False}),
])
def test_unsupported_arguments_are_refused_by_name(argument, value):
    with pytest.raises(ValueError, match=f"least_squares: {argument}"):
        resmin.least_squares(rosenbrock, [-1.2, 1], **{argument: value})


def test_ftol_and_gtol_must_agree_and_lm_takes_no_bounds():
    with pytest.raises(ValueError, match="ftol != gtol"):
        resmin.least_squares(rosenbrock, [-1.2, 1], ftol=1e-10, gtol=1e-6)
    with pytest.raises(ValueError, match="'lm' does not take bounds"):
        resmin.least_squares(rosenbrock, [-1.2, 1], method="lm", bounds=(0, 1))


def test_evaluation_limit_is_reported_as_scipy_does():
    r = resmin.least_squares(rosenbrock, [-1.2, 1], max_nfev=10)
    assert r.status == 0 and not r.success and "maximum number" in r.message
