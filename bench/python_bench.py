#!/usr/bin/env python3
"""resmin from Python against scipy.optimize.least_squares, in the same process and run.

  python_bench.py [--sizes 10000,100000,1000000] [--repeat 3]

Two tables in Markdown:
- the NIST StRD suite (27 problems, both certified starts): resmin with a Python residual and
  with a text residual, and SciPy's least_squares (trf, its defaults): fits solved (LRE >= 4
  against the certified values), median time per fit, median evaluations;
- the bounded Broyden tridiagonal problem, f_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1,
  lb = -0.5, x0 = -0.5, a tridiagonal Jacobian pattern: time, evaluations, sum of squares and
  peak memory of each solver, each size run in a fresh process so that peak memory is its own.
Needs the module on PYTHONPATH (build-release/python) and Debian's python3-scipy.
"""
import argparse
import json
import math
import os
import pathlib
import re
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
NIST = ROOT / "data" / "nist"
TIGHT = 1e-8  # SciPy's default tolerances, given to both


def numpy_model(text):
    """A NIST residual text (x(k), Pk, .^, ./, .*) as a NumPy function of (x, *P)."""
    code = re.sub(r"x\((\d+)\)", lambda m: f"x[{int(m.group(1)) - 1}]", text)
    code = re.sub(r"\bP(\d+)\b", lambda m: f"P[{int(m.group(1)) - 1}]", code)
    code = code.replace(".^", "**").replace("^", "**").replace("./", "/").replace(".*", "*")
    code = re.sub(r"\b(exp|log|cos|sin|atan|sqrt)\(", r"np.\1(", code).replace("pi", "np.pi")
    code = code.replace("np.atan(", "np.arctan(")
    return eval(f"lambda x, *P: {code}", {"np": np})


def lre(estimate, certified):
    errors = [abs(b - c) / abs(c) for b, c in zip(estimate, certified)]
    return min(11.0 if e == 0 else min(11.0, -math.log10(e)) for e in errors)


def timed(solve, repeat):
    best, result = math.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = solve()
        best = min(best, time.perf_counter() - start)
    return best, result


def nist_rows(repeat):
    import resmin
    from scipy.optimize import least_squares
    solvers = {"resmin, Python residual": [], "resmin, text residual": [],
               "resmin, text residual, exact derivatives": [], "SciPy trf": []}
    for p in json.loads((NIST / "problems.json").read_text()):
        table = np.loadtxt(NIST / p["table"], comments="#", ndmin=2)
        columns = tuple(table[:, j] for j in range(table.shape[1]))
        model = numpy_model(p["fun"])
        for start in ("start1", "start2"):
            x0 = np.array(p[start], dtype=float)
            runs = {
                "resmin, Python residual": lambda: resmin.least_squares(
                    model, x0, args=columns, ftol=TIGHT, xtol=TIGHT, gtol=TIGHT),
                "resmin, text residual": lambda: resmin.least_squares(
                    p["fun"], x0, args=columns, ftol=TIGHT, xtol=TIGHT, gtol=TIGHT),
                "resmin, text residual, exact derivatives": lambda: resmin.least_squares(
                    p["fun"], x0, jac="auto", args=columns, ftol=TIGHT, xtol=TIGHT, gtol=TIGHT),
                "SciPy trf": lambda: least_squares(model, x0, args=columns, ftol=TIGHT,
                                                   xtol=TIGHT, gtol=TIGHT),
            }
            for name, run in runs.items():
                try:
                    seconds, r = timed(run, repeat)
                    solvers[name].append((lre(r.x, p["certified"]) >= 4, seconds, r.nfev))
                except Exception:  # a failed fit counts as unsolved
                    solvers[name].append((False, math.nan, 0))
    lines = ["| solver | fits solved (LRE >= 4) | median ms per fit | median evaluations |",
             "|---|---|---|---|"]
    for name, fits in solvers.items():
        times = [s for _, s, _ in fits if not math.isnan(s)]
        lines.append(f"| {name} | {sum(ok for ok, _, _ in fits)} of {len(fits)} | "
                     f"{1e3 * statistics.median(times):.3f} | "
                     f"{statistics.median(n for _, _, n in fits):.0f} |")
    return lines


BROYDEN_TEXT = "(3-2*x).*x - [0; x(1:end-1)] - 2*[x(2:end); 0] + 1"


def broyden(x):
    left = np.concatenate(([0.0], x[:-1]))
    right = np.concatenate((x[1:], [0.0]))
    return (3 - 2 * x) * x - left - 2 * right + 1


def broyden_one(solver, n):
    """One solve in this process; prints its figures as JSON."""
    import scipy.sparse as sp
    pattern = sp.diags([np.ones(n - 1), np.ones(n), np.ones(n - 1)], [-1, 0, 1], format="csc")
    x0 = -0.5 * np.ones(n)
    start = time.perf_counter()
    if solver == "scipy":
        from scipy.optimize import least_squares
        r = least_squares(broyden, x0, bounds=(-0.5, np.inf), method="trf", tr_solver="lsmr",
                          jac_sparsity=pattern)
        cost, nfev = 2 * r.cost, r.nfev
    else:
        import resmin
        fun = BROYDEN_TEXT if solver == "resmin-text" else broyden
        r = resmin.solve(fun, x0, -0.5, None, jac_pattern=pattern)
        cost, nfev = r.resnorm, r.output["funcCount"]
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": seconds, "nfev": nfev, "sumsq": cost, "peak": peak}))


def broyden_rows(sizes):
    lines = ["| n | solver | s | evaluations | sum of squares | peak MB | time / SciPy | "
             "memory / SciPy |", "|---|---|---|---|---|---|---|---|"]
    for n in sizes:
        figures = {}
        for solver in ("scipy", "resmin-python", "resmin-text"):
            out = subprocess.run([sys.executable, __file__, "--one", solver, str(n)],
                                 capture_output=True, text=True, check=True, env=os.environ)
            figures[solver] = json.loads(out.stdout.strip().splitlines()[-1])
        base = figures["scipy"]
        for solver, f in figures.items():
            lines.append(f"| {n} | {solver} | {f['seconds']:.3f} | {f['nfev']} | "
                         f"{f['sumsq']:.10g} | {f['peak'] / 2**20:.0f} | "
                         f"{f['seconds'] / base['seconds']:.2f} | {f['peak'] / base['peak']:.2f} |")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--one", nargs=2, metavar=("SOLVER", "N"))
    a = parser.parse_args()
    if a.one:
        broyden_one(a.one[0], int(a.one[1]))
        return
    print("### Python: NIST StRD suite, resmin against scipy.optimize.least_squares\n")
    print("\n".join(nist_rows(a.repeat)))
    print("\n### Python: bounded Broyden tridiagonal problem (sparse)\n")
    print("\n".join(broyden_rows([int(s) for s in a.sizes.split(",")])))


if __name__ == "__main__":
    main()
