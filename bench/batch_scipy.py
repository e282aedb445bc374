# The SciPy side of the batch benchmark: a serial loop of scipy.optimize.least_squares over the
# data sets of a file (first line the abscissae t, then one line of observations y per fit),
# each fitted by F(x) = y - x1 exp(-x2 t) from x0 = (1, 1) with SciPy's defaults (trf, 2-point
# differences). Prints "fits seconds converged sum_of_costs" on one line.
import sys
import time

import numpy as np
from scipy.optimize import least_squares


def main(path):
    table = np.loadtxt(path, ndmin=2)
    t, ys = table[0], table[1:]
    x0 = np.array([1.0, 1.0])
    converged = 0
    total_cost = 0.0
    start = time.perf_counter()
    for y in ys:
        r = least_squares(lambda x: y - x[0] * np.exp(-x[1] * t), x0)
        converged += r.status > 0
        total_cost += 2 * r.cost  # SciPy's cost is half the sum of squares
    seconds = time.perf_counter() - start
    print(len(ys), seconds, converged, total_cost)


if __name__ == "__main__":
    main(sys.argv[1])
