"""What calling `Runtime.evaluate` of a "recurrence" process from Python costs beyond the engine's own evaluation.

Writes the gg -> gg recurrence artifact of the Python tests (leading colour, 16 helicities, 6 orderings served
by topology replay) with the test build's artifact generator, opens it and times, in the same run, one
`evaluate` call on a C-ordered (4096, 4, 4) float64 array of physical points against
`_benchmark_f64_wall_time(momenta, 100) / 100` (the same evaluations, looped inside the engine). The ratio
native / Python is the share of a call spent evaluating; it should be at least 0.9. Beside it, the time
`Runtime(path)` takes to load the 8-gluon artifact of the same kind (256 helicities, 5040 orderings).

Run with the module installed from a build with the tests: python bench/python_recurrence_overhead.py
"""

import pathlib
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import recurrence_fixtures as fixtures  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402
from python_evaluate_overhead import best_of, native_seconds_per_call, python_seconds_per_call  # noqa: E402

POINTS = 4096
LOADS = 5


def load_seconds(path):
    start = time.perf_counter()
    trindle.Runtime(path)
    return time.perf_counter() - start


def main():
    if not fixtures.have_generator():
        sys.exit("the installed module was built without its tests: no recurrence artifact generator")
    with tempfile.TemporaryDirectory() as directory:
        gg_gg = pathlib.Path(directory) / "gg_gg"
        fixtures.generate(gg_gg, 4)
        runtime = trindle.Runtime(gg_gg)
        momenta = np.ascontiguousarray(fixtures.physical_points(POINTS, 4, seed=19))
        runtime.evaluate(momenta)  # warm-up
        native = best_of(native_seconds_per_call, runtime, momenta)
        python = best_of(python_seconds_per_call, runtime, momenta)
        print(f"gg -> gg, C-ordered ({POINTS}, 4, 4): evaluate {python * 1e6:9.1f} us/call   "
              f"native {native * 1e6:9.1f} us/call   native/evaluate {native / python:5.3f}")

        eight = pathlib.Path(directory) / "eight"
        fixtures.generate(eight, 8)
        size = sum(f.stat().st_size for f in eight.rglob("*") if f.is_file())
        seconds = min(load_seconds(eight) for _ in range(LOADS))
        print(f"8 gluons (replay, {size / 2**20:.1f} MiB): Runtime(path) {seconds * 1e3:8.1f} ms (best of {LOADS})")


if __name__ == "__main__":
    main()
