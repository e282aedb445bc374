"""Shared fixtures: the problems the tests solve, and the tool for comparisons."""
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def rosenbrock(x):
    return np.array([10 * (x[1] - x[0] ** 2), 1 - x[0]])


def rosenbrock_jacobian(x):
    return np.array([[-20 * x[0], 10.0], [-1.0, 0.0]])


ROSENBROCK_TEXT = "[10*(x(2)-x(1)^2); 1-x(1)]"


def broyden(x):
    """The Broyden tridiagonal residual: f_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1."""
    left = np.concatenate(([0.0], x[:-1]))
    right = np.concatenate((x[1:], [0.0]))
    return (3 - 2 * x) * x - left - 2 * right + 1


BROYDEN_TEXT = "(3-2*x).*x - [0; x(1:end-1)] - 2*[x(2:end); 0] + 1"


def tridiagonal_pattern(n):
    import scipy.sparse as sp
    return sp.diags([np.ones(n - 1), np.ones(n), np.ones(n - 1)], [-1, 0, 1], format="csc")


def misra1a():
    """NIST StRD Misra1a: the data columns (y, x) and the certified record."""
    problems = json.loads((ROOT / "data/nist/problems.json").read_text())
    record = next(p for p in problems if p["name"] == "Misra1a")
    table = np.loadtxt(ROOT / "data/nist" / record["table"], comments="#")
    return table[:, 0], table[:, 1], record


def run_tool(*arguments):
    """The command-line tool's --json result for the same problem."""
    tool = os.environ.get("RESMIN_BIN", str(ROOT / "build/resmin"))
    if not os.path.exists(tool):
        pytest.skip("the resmin tool is not built")
    out = subprocess.run([tool, "--json", *arguments], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)
