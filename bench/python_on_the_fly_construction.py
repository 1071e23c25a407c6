"""How fast an on-the-fly process constructs its queries, and how well the construction uses its threads.

Builds the compact seeds of g g -> 4 g and g g -> 5 g from Python (the colour-ordered model of the Python tests,
leading colour), writes their on-the-fly artifacts with 1 and with 8 query-construction threads, and times a cold
warm-up of the whole selection (every helicity with every colour order) for one physical point. Each warm-up runs
in a fresh interpreter, so that its peak resident memory is its own: wall time, CPU time (user + system),
CPU / wall, the rise of the resident set over the opened runtime and the process's peak, and the load average
before it. The warm-ups at 1 and 8 threads must retain the same state and give bit-identical values: the script
compares the retained-state census and the bytes of the values at four points, and says so.

With `--baseline SITE` (a directory holding another build's `velmorra` package, say of an earlier commit), the
same artifacts are also warmed up on one thread by that build, in the same run, and the ratio of its time to this
build's is printed: that build must open the artifacts this one writes.

Goals: 8 threads at least 5x faster than 1 on an idle 8-core machine (on a loaded machine CPU / wall is the
evidence of parallel work); g g -> 4 g on one thread at least 4x faster than the baseline, its peak at most 400 MB.
The numerical libraries of the interpreter are held to one thread, so that the CPU time is the engine's.

Run with the module installed from a build with the tests:
    python bench/python_on_the_fly_construction.py [--gluons 6 7] [--threads 1 8] [--baseline SITE]
"""

import argparse
import hashlib
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def child(root, legs):
    """One cold warm-up of the artifact at `root`, in this process; prints its figures as one JSON line."""
    import numpy as np
    from recurrence_fixtures import physical_points
    import velmorra._trindle as trindle

    runtime = trindle.Runtime(root)
    point = physical_points(1, legs, seed=7)
    before_rss = resident_bytes()
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    runtime._on_the_fly_warm_up_f64_json(point)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    census = runtime._on_the_fly_runtime_state_census_json()
    values = np.ascontiguousarray(runtime.evaluate(physical_points(4, legs, seed=11)))
    print(json.dumps({"wall": wall, "cpu": cpu, "rise": resident_bytes() - before_rss,
                      "peak": after.ru_maxrss * 1024, "state": hashlib.sha256(census.encode()).hexdigest(),
                      "values": hashlib.sha256(values.tobytes()).hexdigest()}))


def write_artifacts(directory, gluon_counts, thread_counts):
    """{(n, threads): root} of the on-the-fly artifacts of g g -> (n - 2) g."""
    import recurrence_fixtures
    from direct_template_catalogs import catalog_json, intrinsic_direct_template_catalog, two_to_n_projection, \
        with_crossing_contracts
    from template_tables import colour_ordered_model_template, semantic_catalog, semantic_catalog_json
    import velmorra._trindle as trindle
    from writer.on_the_fly_artifact import write_on_the_fly_artifact

    def expression(n):
        return "g g > " + " ".join(["g"] * (n - 2))

    catalog = with_crossing_contracts(semantic_catalog(colour_ordered_model_template(resolved_spins=True)))
    direct, text = intrinsic_direct_template_catalog(catalog), semantic_catalog_json(catalog)
    pack = catalog["header"]["prepared_kernel_pack_digest"]
    projections = [catalog_json(two_to_n_projection(catalog, hashlib.sha256(expression(n).encode()).hexdigest(),
                                                    [("source:g-m", "source:g-p")] * n)) for n in gluon_counts]
    seeds = trindle._build_on_the_fly_process_seeds_v1(projections, text, catalog_json(direct), pack)
    kernels = recurrence_fixtures.kernel_pack(directory / "kernels")
    roots = {}
    for n, seed in zip(gluon_counts, seeds):
        for threads in thread_counts:
            roots[(n, threads)] = write_on_the_fly_artifact(
                directory / f"g{n}-t{threads}", f"g{n}", expression(n), seed, text, direct, pack, kernels,
                query_construction_threads=threads)[0]
    return roots


def warm_up(root, legs, site=None):
    """The figures of one cold warm-up in a fresh interpreter, with this build's module or the one under `site`."""
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    if site:
        environment["PYTHONPATH"] = os.pathsep.join([str(pathlib.Path(site).resolve()),
                                                     environment.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, __file__, "--child", str(root), str(legs)], check=True,
                          capture_output=True, text=True, env=environment)
    return json.loads(done.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--gluons", type=int, nargs="+", default=[6, 7])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 8])
    parser.add_argument("--baseline", metavar="SITE", help="another build's site directory, timed on one thread")
    parser.add_argument("--child", nargs=2, metavar=("ROOT", "LEGS"), help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        child(arguments.child[0], int(arguments.child[1]))
        return
    import recurrence_fixtures
    if not recurrence_fixtures.have_generator():
        sys.exit("the installed module was built without its tests: no kernel pack")
    print(f"{os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as directory:
        roots = write_artifacts(pathlib.Path(directory), arguments.gluons, arguments.threads)
        for n in arguments.gluons:
            runs = {}
            for threads in arguments.threads:
                load = os.getloadavg()[0]
                run = runs[threads] = warm_up(roots[(n, threads)], n)
                print(f"g g -> {n - 2} g, {threads} construction thread(s): warm-up {run['wall']:8.2f} s wall "
                      f"{run['cpu']:8.2f} s CPU  CPU/wall {run['cpu'] / run['wall']:5.2f}  "
                      f"RSS rise {run['rise'] / 2**20:7.1f} MiB  peak {run['peak'] / 2**20:7.1f} MiB  "
                      f"(load {load:.2f} before)", flush=True)
            fewest, most = min(runs), max(runs)
            if fewest != most:
                same = all((r["state"], r["values"]) == (runs[fewest]["state"], runs[fewest]["values"])
                           for r in runs.values())
                print(f"g g -> {n - 2} g: {fewest} thread(s) / {most} threads wall "
                      f"{runs[fewest]['wall'] / runs[most]['wall']:5.2f}x (goal >= 5 at 1 and 8 on an idle "
                      f"8-core machine); retained state and values "
                      f"{'bit-identical' if same else 'DIFFER'}", flush=True)
            if arguments.baseline and 1 in runs:
                load = os.getloadavg()[0]
                base = warm_up(roots[(n, 1)], n, arguments.baseline)
                print(f"g g -> {n - 2} g, 1 construction thread, baseline: warm-up {base['wall']:8.2f} s wall "
                      f"peak {base['peak'] / 2**20:7.1f} MiB (load {load:.2f} before); baseline / this build "
                      f"{base['wall'] / runs[1]['wall']:5.2f}x (goal >= 4 at g g -> 4 g); values "
                      f"{'bit-identical' if base['values'] == runs[1]['values'] else 'DIFFER'}", flush=True)


if __name__ == "__main__":
    main()
