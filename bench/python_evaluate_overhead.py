"""What calling `Runtime.evaluate` from Python costs beyond the engine's own evaluation.

Writes the example compiled artifact of the Python tests, opens it and times, in the same run, one
`evaluate` call on (4096, legs, 4) float64 momenta against `_benchmark_f64_wall_time(momenta, 100) / 100`
(the same evaluations, looped inside the engine). The ratio native / Python is the share of a call spent
evaluating; C-ordered momenta are read in place, so it should be close to 1 (at least 0.9). Fortran-ordered
momenta are copied by the binding first; their figure is printed beside it.

Run with the module installed: python bench/python_evaluate_overhead.py
"""

import pathlib
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
import trindle_fixtures as fixtures  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402

POINTS = 4096
REPETITIONS = 100
ROUNDS = 7


def python_seconds_per_call(runtime, momenta):
    start = time.perf_counter()
    for _ in range(REPETITIONS):
        runtime.evaluate(momenta)
    return (time.perf_counter() - start) / REPETITIONS


def native_seconds_per_call(runtime, momenta):
    return runtime._benchmark_f64_wall_time(momenta, REPETITIONS) / REPETITIONS


def best_of(measure, runtime, momenta):
    return min(measure(runtime, momenta) for _ in range(ROUNDS))


def main():
    with tempfile.TemporaryDirectory() as directory:
        runtime = trindle.Runtime(fixtures.write_compiled_artifact(pathlib.Path(directory) / "artifact"))
        c_ordered = np.ascontiguousarray(fixtures.phase_space_points(POINTS, seed=19))
        fortran_ordered = np.asfortranarray(c_ordered)
        runtime.evaluate(c_ordered)  # warm-up
        native = best_of(native_seconds_per_call, runtime, c_ordered)
        for label, momenta in (("C-ordered (borrowed)", c_ordered), ("Fortran-ordered (copied)", fortran_ordered)):
            python = best_of(python_seconds_per_call, runtime, momenta)
            print(f"{label:26s} evaluate {python * 1e6:9.1f} us/call   native {native * 1e6:9.1f} us/call   "
                  f"native/evaluate {native / python:5.3f}")


if __name__ == "__main__":
    main()
