#!/usr/bin/env bash
# pip installs the module from a copy of the project into a fresh virtual environment (Debian's
# python3 -m venv --system-site-packages, offline: --no-build-isolation --no-index), and the
# environment's interpreter imports it from there and solves.
#   install_venv_test.sh SOURCE_DIR [BUILD_DIR]
# With BUILD_DIR the package is built in that configured build folder (quick); without, pip
# configures and compiles the library and the module from nothing.
set -euo pipefail
source=$1
build=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "venv install test: $*" >&2; exit 1; }

mkdir "$work/src"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
if [ -n "$build" ]; then export RESMIN_CMAKE_BUILD_DIR=$build; else unset RESMIN_CMAKE_BUILD_DIR; fi
"$work/venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps "$work/src" \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install failed"; }

cd "$work"
env -u PYTHONPATH "$work/venv/bin/python" - "$work/venv" <<'PY' || fail "the installed module did not solve"
import sys
import numpy as np
import resmin
assert resmin.__file__.startswith(sys.argv[1]), resmin.__file__
r = resmin.solve("[10*(x(2)-x(1)^2); 1-x(1)]", [-1.2, 1])
assert r.exitflag == 1 and np.allclose(r.x, [1, 1]), r
s = resmin.least_squares(lambda x: [10 * (x[1] - x[0] ** 2), 1 - x[0]], [-1.2, 1])
assert s.success and np.allclose(s.x, [1, 1]), s
print("installed in", resmin.__file__)
PY
