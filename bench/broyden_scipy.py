#!/usr/bin/python3
"""The bounded Broyden tridiagonal problem solved by SciPy, for bench/peers_bench.

F_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1, lb = -0.5, x0 = -0.5, with the tridiagonal
Jacobian pattern, by least_squares(method='trf', tr_solver='lsmr', jac_sparsity=pattern).
Prints "setup-seconds solve-seconds sum-of-squares evaluations": the time to build the pattern
and the start, and the time of the solve call.

Usage: broyden_scipy.py N
"""
import sys
import time

import numpy as np
from scipy.optimize import least_squares
from scipy.sparse import diags

LOWER = -0.5


def broyden(x):
    f = (3 - 2 * x) * x + 1
    f[1:] -= x[:-1]
    f[:-1] -= 2 * x[1:]
    return f


def main():
    n = int(sys.argv[1])
    setup = time.perf_counter()
    pattern = diags([np.ones(n - 1), np.ones(n), np.ones(n - 1)], [-1, 0, 1], format="csr")
    x0 = np.full(n, LOWER)
    start = time.perf_counter()
    result = least_squares(broyden, x0, bounds=(LOWER, np.inf), method="trf",
                           tr_solver="lsmr", jac_sparsity=pattern)
    seconds = time.perf_counter() - start
    print(f"{start - setup:.6f} {seconds:.6f} {np.dot(result.fun, result.fun):.17g} {result.nfev}")


if __name__ == "__main__":
    main()
