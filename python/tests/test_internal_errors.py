"""resmin.solve under an address space too small for the problem: the failure is resmin.Error
in the library's words, never the standard library's text (MemoryError('std::bad_alloc')).
The shared list of inputs tests/support/internal_error_cases.json is judged here as the C++
library and the tool judge it."""
import json
import os
import subprocess
import sys

import pytest

from conftest import ROOT

TABLE = json.loads((ROOT / "tests" / "support" / "internal_error_cases.json").read_text())

# In a process of its own: the start made, the address space limited to what the process holds
# then plus the case's room, the solve run; prints the verdict and the message.
CHILD = r"""
import json, os, resource, sys
import numpy as np
import resmin
case = json.loads(sys.argv[1])
x0 = np.zeros(case["n"])
held = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (held + case["room_mb"] * 1024 * 1024, resource.RLIM_INFINITY))
try:
    resmin.solve(case["fun"], x0, display="off")
    print(json.dumps(["accepted", ""]))
except resmin.Error as e:
    print(json.dumps(["refused", str(e)]))
except BaseException as e:
    print(json.dumps(["other", type(e).__name__ + ": " + str(e)]))
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer's shadow memory needs an unlimited address space")
@pytest.mark.parametrize("case", TABLE["cases"], ids=[case["name"] for case in TABLE["cases"]])
def test_the_shared_cases_fail_in_the_library_s_own_words(case):
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(case)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    verdict, message = json.loads(done.stdout.strip().splitlines()[-1])
    assert verdict == case["verdict"], message
    if verdict == "refused":
        assert case["message"] in message
        assert not [text for text in TABLE["never"] if text in message], message
