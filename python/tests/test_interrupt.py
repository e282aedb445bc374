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
