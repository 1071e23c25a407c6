"""What lowering a recurrence process from Python costs against the same construction and lowering run from C++.

Writes the generated g g -> 6 g builder input (every helicity) and the colour-ordered model's template with its
direct-template catalog in Python (tests/python/recurrence_lowering_inputs.py), then times, in the same run and on
the same inputs, `_lower_recurrence_direct_v2` with a progress callback (intake, construction, lowering,
publication and the report) against the test seam `_testing.native_recurrence_lowering`, which reads the same
inputs and then times the construction and lowering driver alone, from C++, without observer or report. The
ratio Python / native should be at most 1.15. The report's native total and Python extraction times are printed
beside it.

Run with the module installed from a build with the tests: python bench/python_recurrence_lowering.py [replay|union]
"""

import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from builder_input_writer import ALL_FLOW_UNION, TOPOLOGY_REPLAY  # noqa: E402
from recurrence_lowering_inputs import gluons, lower  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402

GLUONS = 8
REPETITIONS = 5
STRATEGIES = {"replay": TOPOLOGY_REPLAY, "union": ALL_FLOW_UNION}
NAMES = {TOPOLOGY_REPLAY: "topology replay", ALL_FLOW_UNION: "all-flow union"}


def main():
    strategy = STRATEGIES[sys.argv[1] if len(sys.argv) > 1 else "replay"]
    builder = gluons(GLUONS, strategy)
    python_runs, native_runs, reports = [], [], []
    with tempfile.TemporaryDirectory() as scratch:
        directory = pathlib.Path(scratch)
        for run in range(REPETITIONS + 1):  # the first pair warms up
            events = []
            start = time.perf_counter()
            report = lower(directory / f"python-{run}.kolvex", builder, progress_callback=events.append)
            python_seconds = time.perf_counter() - start
            native_seconds = lower(directory / f"native-{run}.kolvex", builder,
                                   entry=trindle._testing.native_recurrence_lowering)
            for published in directory.iterdir():
                published.unlink()
            if run > 0:
                python_runs.append(python_seconds)
                native_runs.append(native_seconds)
                reports.append(report)
    timings = min(reports, key=lambda r: r["generation_profile"]["timings_seconds"]["native-total"])[
        "generation_profile"]["timings_seconds"]
    python, native = min(python_runs), min(native_runs)
    summary = reports[0]["inspection_summary"]["schedule"]
    print(f"g g -> {GLUONS - 2} g, {NAMES[strategy]}: {summary['current_count']} currents, "
          f"{summary['contribution_count']} contributions, {summary['resolved_helicity_count']} helicities")
    print(f"Python {python * 1e3:9.1f} ms   native {native * 1e3:9.1f} ms   Python/native {python / native:5.3f} "
          f"(best of {REPETITIONS}; at most 1.15 expected)")
    print(f"report: native total {timings['native-total'] * 1e3:9.1f} ms   "
          f"Python extraction {timings['python-extraction'] * 1e3:7.1f} ms")


if __name__ == "__main__":
    main()
