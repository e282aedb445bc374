"""resmin.curve_fit against scipy.optimize.curve_fit on a table of fits.

The reference is SciPy's fit run to tight tolerances with the analytic Jacobian, so that it
is the minimiser and its pcov the exact one there (with its default tolerances leastsq's pcov
comes from the Jacobian of an earlier iterate). resmin fits each model twice: as a Python
callable with the same Jacobian, and as a text model with exact derivatives.
"""
import warnings

import numpy as np
import pytest
import scipy.optimize as so

import resmin
from conftest import misra1a

AGREEMENT = 1e-6
TIGHT = dict(ftol=1e-15, xtol=1e-15, gtol=1e-15)

T = np.linspace(0, 4, 20)
DECAY_Y = 3 * np.exp(-1.3 * T) + 0.5 + 0.02 * np.sin(7 * T)
DECAY_ERRORS = 0.02 + 0.01 * T
# Correlated errors: a covariance with neighbouring points related.
DECAY_COVARIANCE = (np.diag(DECAY_ERRORS ** 2)
                    + 1e-4 * np.exp(-np.abs(np.subtract.outer(T, T)) / 0.3))


def decay(t, a, b, c):
    return a * np.exp(-b * t) + c


def decay_jac(t, a, b, c):
    e = np.exp(-b * t)
    return np.column_stack([e, -a * t * e, np.ones_like(t)])


U = np.linspace(-3, 5, 40)
PEAK_Y = 2.5 * np.exp(-(U - 1.2) ** 2 / (2 * 0.7 ** 2)) + 0.03 * np.cos(5 * U)


def peak(u, h, mu, w):
    return h * np.exp(-(u - mu) ** 2 / (2 * w ** 2))


def peak_jac(u, h, mu, w):
    e = np.exp(-(u - mu) ** 2 / (2 * w ** 2))
    return np.column_stack([e, h * e * (u - mu) / w ** 2, h * e * (u - mu) ** 2 / w ** 3])


S = np.array([0.02, 0.06, 0.11, 0.22, 0.56, 1.1])
RATE = np.array([76, 97, 123, 159, 191, 207], dtype=float)  # Puromycin, treated


def michaelis_menten(s, vmax, km):
    return vmax * s / (km + s)


def michaelis_menten_jac(s, vmax, km):
    return np.column_stack([s / (km + s), -vmax * s / (km + s) ** 2])


MISRA_Y, MISRA_X, MISRA = misra1a()


def misra(x, b1, b2):
    return b1 * (1 - np.exp(-b2 * x))


def misra_jac(x, b1, b2):
    return np.column_stack([1 - np.exp(-b2 * x), b1 * x * np.exp(-b2 * x)])


CASES = {
    "decay": dict(f=decay, jac=decay_jac, text="@(t, a, b, c) a*exp(-b*t) + c",
                  xdata=T, ydata=DECAY_Y, p0=[1, 1, 0]),
    "decay, lm": dict(f=decay, jac=decay_jac, text="@(t, a, b, c) a*exp(-b*t) + c",
                      xdata=T, ydata=DECAY_Y, p0=[1, 1, 0], method="lm"),
    "decay, 1-D sigma": dict(f=decay, jac=decay_jac, text="@(t, a, b, c) a*exp(-b*t) + c",
                             xdata=T, ydata=DECAY_Y, p0=[1, 1, 0], sigma=DECAY_ERRORS),
    "decay, 1-D sigma, absolute": dict(f=decay, jac=decay_jac,
                                       text="@(t, a, b, c) a*exp(-b*t) + c", xdata=T,
                                       ydata=DECAY_Y, p0=[1, 1, 0], sigma=DECAY_ERRORS,
                                       absolute_sigma=True),
    "decay, 2-D sigma": dict(f=decay, jac=decay_jac, text="@(t, a, b, c) a*exp(-b*t) + c",
                             xdata=T, ydata=DECAY_Y, p0=[1, 1, 0], sigma=DECAY_COVARIANCE),
    "decay, 2-D sigma, absolute, lm": dict(f=decay, jac=decay_jac,
                                           text="@(t, a, b, c) a*exp(-b*t) + c", xdata=T,
                                           ydata=DECAY_Y, p0=[1, 1, 0],
                                           sigma=DECAY_COVARIANCE, absolute_sigma=True,
                                           method="lm"),
    "Gaussian peak, bounds": dict(f=peak, jac=peak_jac,
                                  text="@(u, h, mu, w) h*exp(-(u - mu).^2 / (2*w^2))",
                                  xdata=U, ydata=PEAK_Y, p0=[1, 0, 1],
                                  bounds=([0, -1, 0.1], [10, 1.1, 5])),
    "Michaelis-Menten": dict(f=michaelis_menten, jac=michaelis_menten_jac,
                             text="@(s, vmax, km) vmax*s ./ (km + s)", xdata=S, ydata=RATE,
                             p0=[200, 0.1]),
    "NIST Misra1a": dict(f=misra, jac=misra_jac, text="@(x, b1, b2) b1*(1 - exp(-b2*x))",
                         xdata=MISRA_X, ydata=MISRA_Y, p0=MISRA["start1"]),
}


def reference(case):
    kwargs = {k: v for k, v in case.items() if k not in ("text",)}
    method = kwargs.get("method", "trf" if "bounds" in kwargs else "lm")
    tight = dict(TIGHT) if method != "lm" else dict(ftol=1e-15, xtol=1e-15)
    return so.curve_fit(**kwargs, **tight)


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("form", ["callable", "text"])
def test_popt_and_pcov_agree_with_scipy(name, form):
    case = CASES[name]
    popt_ref, pcov_ref = reference(case)
    kwargs = {k: v for k, v in case.items() if k not in ("text", "f", "jac")}
    if form == "callable":
        popt, pcov = resmin.curve_fit(case["f"], jac=case["jac"], **kwargs)
    else:
        popt, pcov = resmin.curve_fit(case["text"], **kwargs)
    np.testing.assert_allclose(popt, popt_ref, rtol=AGREEMENT)
    np.testing.assert_allclose(pcov, pcov_ref, rtol=AGREEMENT,
                               atol=AGREEMENT * np.abs(pcov_ref).max())


def test_finite_differences_agree_to_their_own_accuracy():
    popt_ref, pcov_ref = reference(CASES["decay, 1-D sigma"])
    popt, pcov = resmin.curve_fit(decay, T, DECAY_Y, p0=[1, 1, 0], sigma=DECAY_ERRORS)
    np.testing.assert_allclose(popt, popt_ref, rtol=1e-6)
    np.testing.assert_allclose(pcov, pcov_ref, rtol=1e-3)


def test_nist_certified_standard_deviations_come_out_of_pcov():
    for form in (misra, "@(x, b1, b2) b1*(1 - exp(-b2*x))"):
        popt, pcov = resmin.curve_fit(form, MISRA_X, MISRA_Y, p0=MISRA["start1"],
                                      **({"jac": misra_jac} if callable(form) else {}))
        np.testing.assert_allclose(popt, MISRA["certified"], rtol=1e-6)
        np.testing.assert_allclose(np.sqrt(np.diag(pcov)), MISRA["certified_stddev"], rtol=5e-5)


def test_p0_defaults_to_ones_of_the_signature_moved_inside_the_bounds():
    # Ones: the first evaluation is at (1, 1, 1).
    seen = []

    def watched(t, a, b, c):
        seen.append((a, b, c))
        return decay(t, a, b, c)

    popt, _ = resmin.curve_fit(watched, T, DECAY_Y)
    assert seen[0] == (1, 1, 1)
    np.testing.assert_allclose(popt, reference(CASES["decay"])[0], rtol=AGREEMENT)
    # Inside the bounds: the midpoint of a finite pair, one inside a one-sided bound.
    seen.clear()
    popt, _ = resmin.curve_fit(watched, T, DECAY_Y, bounds=([0, 0.5, -np.inf], [10, np.inf, 2]))
    assert seen[0] == (5, 1.5, 1)
    np.testing.assert_allclose(popt, reference(CASES["decay"])[0], rtol=AGREEMENT)


def test_full_output_gives_infodict_mesg_and_ier():
    popt, pcov, info, mesg, ier = resmin.curve_fit(decay, T, DECAY_Y, p0=[1, 1, 0],
                                                   full_output=True)
    np.testing.assert_allclose(info["fvec"], decay(T, *popt) - DECAY_Y)
    assert info["nfev"] > 0 and isinstance(mesg, str) and ier in (1, 2, 3, 4)


def test_an_undetermined_covariance_is_inf_with_an_optimize_warning():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        popt, pcov = resmin.curve_fit(michaelis_menten, S[:2], RATE[:2], p0=[200, 0.1])
    assert np.all(np.isinf(pcov))
    assert any(issubclass(w.category, so.OptimizeWarning) for w in caught)


BAD = {
    "NaN with check_finite": (dict(ydata=np.r_[RATE[:-1], np.nan]), ValueError, "infs or NaNs"),
    "lm with bounds": (dict(method="lm", bounds=(0, 10)), ValueError, "only works for unconstrained"),
    "sigma of another shape": (dict(sigma=np.ones(3)), ValueError, "incorrect shape"),
    "sigma not positive definite": (dict(sigma=-np.eye(6)), ValueError, "positive definite"),
    "no convergence": (dict(max_nfev=2, method="trf"), RuntimeError, "Optimal parameters not found"),
    "text model without names": (dict(f="@(s) s"), ValueError, "names no parameter"),
    "text model with a jac": (dict(f="@(s, v) v*s", jac=michaelis_menten_jac), ValueError,
                              "exact derivatives"),
}


@pytest.mark.parametrize("name", BAD)
def test_bad_arguments_raise(name):
    change, error, message = BAD[name]
    kwargs = dict(f=michaelis_menten, xdata=S, ydata=RATE, p0=[200, 0.1])
    kwargs.update(change)
    with pytest.raises(error, match=message):
        resmin.curve_fit(**kwargs)


def test_nan_policy_omit_leaves_the_points_out():
    y = RATE.copy()
    y[2] = np.nan
    keep = ~np.isnan(y)
    popt, _ = resmin.curve_fit(michaelis_menten, S, y, p0=[200, 0.1], nan_policy="omit")
    popt_ref, _ = resmin.curve_fit(michaelis_menten, S[keep], y[keep], p0=[200, 0.1])
    np.testing.assert_allclose(popt, popt_ref, rtol=1e-12)


def test_the_tools_intervals_and_weighted_errors_agree_with_scipy(tmp_path):
    from scipy.stats import t as student_t

    from conftest import run_tool
    table = tmp_path / "decay.csv"
    rows = "".join(f"{a!r}, {b!r}, {c!r}\n" for a, b, c in zip(T, DECAY_Y, DECAY_ERRORS))
    table.write_text("t, y, dy\n" + rows)
    for level in (0.95, 0.9):
        r = run_tool("--data", str(table), "--params", "a,b,c", "--sigma", "dy",
                     "--confidence", str(level), "-o", "TolFun=1e-14", "-o", "TolX=1e-14",
                     "y - a*exp(-b*t) - c", "[1 1 0]")
        s = r["statistics"]
        popt, pcov = reference(CASES["decay, 1-D sigma"])
        np.testing.assert_allclose(r["x"], popt, rtol=AGREEMENT)
        np.testing.assert_allclose(s["stderr"], np.sqrt(np.diag(pcov)), rtol=AGREEMENT)
        q = student_t.ppf(1 - (1 - level) / 2, s["dof"])
        assert s["confidence"]["level"] == level and s["dof"] == T.size - 3
        np.testing.assert_allclose(s["confidence"]["lower"], np.array(r["x"]) - q * np.array(s["stderr"]),
                                   rtol=1e-12)
        np.testing.assert_allclose(s["confidence"]["upper"], np.array(r["x"]) + q * np.array(s["stderr"]),
                                   rtol=1e-12)


@pytest.mark.parametrize("errors", ["none", "1-D", "2-D"])
def test_nan_policy_omit_leaves_out_the_points_and_their_errors(errors):
    y = DECAY_Y.copy()
    y[[3, 11]] = np.nan
    keep = ~np.isnan(y)
    sigma = {"none": None, "1-D": DECAY_ERRORS, "2-D": DECAY_COVARIANCE}[errors]
    kept = None if sigma is None else sigma[keep] if sigma.ndim == 1 else sigma[np.ix_(keep, keep)]
    popt, pcov = resmin.curve_fit(decay, T, y, p0=[1, 1, 0], sigma=sigma, jac=decay_jac,
                                  nan_policy="omit")
    popt_ref, pcov_ref = so.curve_fit(decay, T[keep], y[keep], p0=[1, 1, 0], sigma=kept,
                                      jac=decay_jac, ftol=1e-15, xtol=1e-15)
    np.testing.assert_allclose(popt, popt_ref, rtol=AGREEMENT)
    np.testing.assert_allclose(pcov, pcov_ref, rtol=AGREEMENT,
                               atol=AGREEMENT * np.abs(pcov_ref).max())
