"""The NIST StRD fits through resmin.least_squares and scipy.optimize.least_squares with the
same arguments (default: SciPy's defaults): the log relative error of x against the certified
values for each problem and start, and how many reach 4 and 6 digits.

    PYTHONPATH=build/python /usr/bin/python3 tools/nist_least_squares.py [key=value ...]
"""
import ast
import pathlib
import sys

import numpy as np
import scipy.optimize as so

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python/tests"))
import resmin  # noqa: E402
from test_least_squares import NIST, lre  # noqa: E402


def main():
    kwargs = {k: ast.literal_eval(v) for k, v in (a.split("=", 1) for a in sys.argv[1:])}
    resmin_lre, scipy_lre = [], []
    print(f"{'problem':10s} start  resmin  scipy   nfev(resmin/scipy)  status")
    for name, (residual, p) in NIST.items():
        for start in ("start1", "start2"):
            try:
                ours = resmin.least_squares(residual, p[start], **kwargs)
                a, an, ast_ = lre(ours.x, p["certified"]), ours.nfev, ours.status
            except Exception as e:  # noqa: BLE001  a failure counts as no digits
                a, an, ast_ = 0.0, 0, repr(e)[:30]
            with np.errstate(all="ignore"):
                theirs = so.least_squares(residual, p[start], **kwargs)
            b = lre(theirs.x, p["certified"])
            resmin_lre.append(a)
            scipy_lre.append(b)
            print(f"{name:10s} {start[-1]:5s} {a:6.1f} {b:6.1f}   {an:6}/{theirs.nfev:<6}     "
                  f"{ast_}/{theirs.status}")
    for digits in (4, 6):
        print(f"LRE >= {digits}: resmin {sum(a >= digits for a in resmin_lre)} of {len(resmin_lre)}, "
              f"scipy {sum(b >= digits for b in scipy_lre)} of {len(scipy_lre)}")


if __name__ == "__main__":
    main()
