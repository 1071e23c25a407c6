"""What calling `Runtime.evaluate` of an "eager" process from Python costs beyond the engine's own evaluation.

Writes the e+ e- -> mu+ mu- eager artifact of the Python tests (massless QED, 16 helicities, its kernels compiled
-O2 into a "cpp" pack) with the test build's eager fixture writer, opens it and times, in the same run, one
`evaluate` call on a C-ordered (4096, 4, 4) float64 array of physical points against
`_benchmark_f64_wall_time(momenta, 100) / 100` (the same evaluations, looped inside the engine), the two
measured by turns and each the best of its rounds. The ratio native / Python is the share of a call spent
evaluating; it should be at least 0.9.

Run with the module installed from a build with the tests: python bench/python_eager_overhead.py
"""

import pathlib
import sys
import tempfile

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import eager_fixtures as fixtures  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402
from python_evaluate_overhead import ROUNDS, native_seconds_per_call, python_seconds_per_call  # noqa: E402

POINTS = 4096
GOAL = 0.9


def main():
    if not fixtures.have_writer():
        sys.exit("the installed module was built without its tests: no eager fixture writer")
    with tempfile.TemporaryDirectory() as directory:
        written = fixtures.write(pathlib.Path(directory) / "ee_mumu", "ee-mumu")
        runtime = trindle.Runtime(written["artifact_root"])
        momenta = np.ascontiguousarray(fixtures.two_to_two_points(POINTS, 0.0, seed=19))
        runtime.evaluate(momenta)  # warm-up
        # By turns, so that a slow spell of the machine falls on both.
        native = python = float("inf")
        for _ in range(ROUNDS):
            native = min(native, native_seconds_per_call(runtime, momenta))
            python = min(python, python_seconds_per_call(runtime, momenta))
        print(f"e+ e- -> mu+ mu- (eager, cpp), C-ordered ({POINTS}, 4, 4): evaluate {python * 1e6:9.1f} us/call   "
              f"native {native * 1e6:9.1f} us/call   native/evaluate {native / python:5.3f} (goal: at least {GOAL})")


if __name__ == "__main__":
    main()
