"""What a Python progress callback costs a cold on-the-fly warm-up.

Writes the gg -> ggg "on-the-fly" artifact of the Python tests (leading colour) with the test build's artifact
generator and times, in the same run, cold warm-ups of its whole selection (every helicity with every colour
order) for one physical point: with a progress callback that returns None and without a callback. Each
repetition opens a fresh `Runtime`, so every warm-up builds the process preparation and the query family from
nothing; opening is not timed. Updates reach the callback at most once per 250 ms, so the callback adds a
handful of interpreter-lock round trips: the ratio should be at most 1.05.

Run with the module installed from a build with the tests: python bench/python_on_the_fly_warm_up.py
"""

import json
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
import recurrence_fixtures as fixtures  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402

REPETITIONS = 7


def warm_up_seconds(path, point, callback):
    runtime = trindle.Runtime(path)
    start = time.perf_counter()
    summary = runtime._on_the_fly_warm_up_f64_json(point, progress_callback=callback)
    seconds = time.perf_counter() - start
    assert not json.loads(summary)["already_warm"]
    return seconds


def main():
    if not fixtures.have_generator():
        sys.exit("the installed module was built without its tests: no artifact generator")
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "gg_ggg"
        subprocess.run([str(fixtures.GENERATOR), "--on-the-fly", "gg-ggg", str(path)], check=True,
                       capture_output=True)
        point = fixtures.physical_points(1, 5, seed=7)
        events = []
        warm_up_seconds(path, point, events.append)  # the first run pays for page faults and the pool
        without, called = [], []
        for _ in range(REPETITIONS):  # interleaved, so that drift of the machine hits both alike
            without.append(warm_up_seconds(path, point, None))
            called.append(warm_up_seconds(path, point, lambda line: None))
        best_without, best_called = min(without), min(called)
        print(f"gg -> ggg cold warm-up, every helicity and colour order ({len(events)} events): "
              f"without callback {best_without * 1e3:8.2f} ms   with a Python callback {best_called * 1e3:8.2f} ms   "
              f"ratio {best_called / best_without:5.3f} (goal <= 1.05, best of {REPETITIONS})")


if __name__ == "__main__":
    main()
