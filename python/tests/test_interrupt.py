"""Ctrl-C during a solve stops it and returns the best point evaluated so far."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

SLOW_SOLVE = textwrap.dedent("""
    import json, sys, time
    import numpy as np
    import resmin

    def slow(x):
        time.sleep(0.01)
        print("evaluating", flush=True)
        return np.array([10 * (x[1] - x[0] ** 2), 1 - x[0]])

    r = resmin.solve(slow, [-1.2, 1], MaxIter=100000, MaxFunEvals=1e6, TolFun=0, TolX=0)
    print(json.dumps({"exitflag": r.exitflag, "x": list(r.x), "resnorm": r.resnorm,
                      "output": r.output}), flush=True)
""")


def test_ctrl_c_returns_the_best_point_so_far_with_exit_flag_minus_one():
    child = subprocess.Popen([sys.executable, "-c", SLOW_SOLVE], stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    assert child.stdout.readline().strip() == "evaluating"  # the solve is running
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    lines = child.communicate(timeout=30)[0].strip().splitlines()
    assert child.returncode == 0
    result = json.loads(lines[-1])
    assert result["exitflag"] == -1 and result["output"]["interrupted"] is True
    assert result["resnorm"] < 24.2  # better than the start point
    assert result["output"]["funcCount"] >= 2


SLOW_TEXT_SOLVE = textwrap.dedent("""
    import json
    import numpy as np, scipy.sparse as sp
    import resmin

    n = 200000
    pattern = sp.diags([np.ones(n - 1), np.ones(n), np.ones(n - 1)], [-1, 0, 1], format="csc")
    print("solving", flush=True)
    r = resmin.solve("(3-2*x).*x - [0; x(1:end-1)] - 2*[x(2:end); 0] + 1", -0.5 * np.ones(n),
                     -0.5, None, jac_pattern=pattern, MaxIter=100000, TolFun=0, TolX=0)
    print(json.dumps({"exitflag": r.exitflag, "resnorm": r.resnorm, "n": r.x.size,
                      "output": r.output}), flush=True)
""")


def test_ctrl_c_stops_a_text_residual_solve_with_no_python_in_the_loop():
    child = subprocess.Popen([sys.executable, "-c", SLOW_TEXT_SOLVE], stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    assert child.stdout.readline().strip() == "solving"
    time.sleep(1.0)
    child.send_signal(signal.SIGINT)
    result = json.loads(child.communicate(timeout=60)[0].strip().splitlines()[-1])
    assert result["exitflag"] == -1 and result["output"]["interrupted"] is True
    assert result["n"] == 200000 and result["resnorm"] is not None
