"""On-the-fly artifacts written by the test build's artifact generator ("--on-the-fly") opened with `Runtime`:
each process loads with its identity, the physics synthesized from its selector domain and its query-construction
thread counts; gg > gg also under full colour, with its colour-contraction companion in either storage."""

import json
import os
import subprocess

import pytest

import recurrence_fixtures
import velmorra._trindle as trindle


def generate_on_the_fly(directory, process, threads, options=()):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    written = subprocess.run([str(recurrence_fixtures.GENERATOR), "--on-the-fly", process, "--threads", str(threads),
                              *options, str(directory)], check=True, capture_output=True, text=True)
    return json.loads(written.stdout)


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
    assert metadata["on_the_fly_effective_query_construction_threads"] == min(64, os.cpu_count() or 1)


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
    assert metadata["on_the_fly_effective_query_construction_threads"] == min(3, os.cpu_count() or 1)
