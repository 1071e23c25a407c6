"""On-the-fly artifacts written by the test build's artifact generator ("--on-the-fly") opened with `Runtime`:
each process loads with its identity, the physics synthesized from its selector domain and its query-construction
thread counts; gg > gg also under full colour, with its colour-contraction companion in either storage."""

import json
import os
import subprocess
import sys

import pytest

import recurrence_fixtures
import velmorra._trindle as trindle


def generate_on_the_fly(directory, process, threads, options=()):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    written = subprocess.run([str(recurrence_fixtures.GENERATOR), "--on-the-fly", process, "--threads", str(threads),
                              *options, str(directory)], check=True, capture_output=True, text=True)
    return json.loads(written.stdout)


def usable_cpus():
    """The CPUs this process may run on."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)


@pytest.mark.parametrize("process, key, expression, pdgs, helicities, flows", [
    ("gg-gg", "gg_gg", "g g > g g", [21, 21, 21, 21], 16, 6),
    ("gg-ggg", "gg_ggg", "g g > g g g", [21] * 5, 32, 24),
    ("uux-gg", "uux_gg", "u u~ > g g", [2, -2, 21, 21], 16, 2),
])
def test_runtime_opens_each_generated_on_the_fly_artifact(tmp_path, process, key, expression, pdgs, helicities,
                                                          flows):
    written = generate_on_the_fly(tmp_path / key, process, threads=64)
    assert (written["process_key"], written["helicity_count"], written["color_flow_count"]) == (key, helicities, flows)
    runtime = trindle.Runtime(str(tmp_path / key))
    assert (runtime.process, runtime.process_id, runtime.color_accuracy) == (expression, key, "lc")

    physics = json.loads(runtime.physics_json())
    assert physics["process_id"] == key
    assert [p["pdg"] for p in physics["external_particles"]] == pdgs
    assert len(physics["helicities"]) == helicities
    assert len(physics["color_components"]) == flows

    metadata = json.loads(runtime.metadata_json())
    assert metadata["execution_mode"] == "on-the-fly"
    assert metadata["on_the_fly_requested_query_construction_threads"] == 64
    assert metadata["on_the_fly_effective_query_construction_threads"] == min(64, usable_cpus())


@pytest.mark.parametrize("storage", [[], ["--symmetric-group-color"]], ids=["expanded", "symmetric-group"])
def test_runtime_opens_the_full_colour_gluon_artifact(tmp_path, storage):
    written = generate_on_the_fly(tmp_path / "gg_gg", "gg-gg", threads=3,
                                  options=["--color-accuracy", "full", *storage])
    assert (written["helicity_count"], written["color_flow_count"], written["color_accuracy"]) == (16, 1, "full")
    runtime = trindle.Runtime(str(tmp_path / "gg_gg"))
    assert (runtime.process, runtime.process_id, runtime.color_accuracy) == ("g g > g g", "gg_gg", "full")

    physics = json.loads(runtime.physics_json())
    assert (physics["process_id"], physics["color_accuracy"]) == ("gg_gg", "full")
    assert physics["coverage"]["color"] == "contracted"
    assert len(physics["helicities"]) == 16
    assert [c["id"] for c in physics["color_components"]] == ["color:contracted"]

    metadata = json.loads(runtime.metadata_json())
    assert metadata["execution_mode"] == "on-the-fly"
    assert metadata["on_the_fly_requested_query_construction_threads"] == 3
    assert metadata["on_the_fly_effective_query_construction_threads"] == min(3, usable_cpus())


ONE_CPU_WARM_UP = """
import json, os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import velmorra._trindle as trindle
runtime = trindle.Runtime(sys.argv[1])
runtime._on_the_fly_warm_up_f64_json(json.loads(sys.argv[2]))
print(json.loads(runtime.metadata_json())["on_the_fly_effective_query_construction_threads"])
"""


def test_a_process_held_to_one_cpu_warms_up_on_one_thread_without_a_pool_warning(tmp_path):
    """The artifact asks for 4 construction threads; a process that may use one CPU constructs on one, and the
    work-stealing pool prints nothing into the caller's output."""
    if not hasattr(os, "sched_setaffinity"):
        pytest.skip("this platform cannot hold a process to one CPU")
    generate_on_the_fly(tmp_path / "gg_ggg", "gg-ggg", threads=4)
    point = recurrence_fixtures.physical_points(1, 5, seed=3).tolist()
    # A pool that stalls on its one CPU fails the test rather than holding it up (the warm-up takes about a second).
    ran = subprocess.run([sys.executable, "-c", ONE_CPU_WARM_UP, str(tmp_path / "gg_ggg"), json.dumps(point)],
                         capture_output=True, text=True, check=True, timeout=120)
    assert ran.stdout.strip() == "1"
    assert ran.stderr == ""
