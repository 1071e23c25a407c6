"""Artifacts built from Python inputs alone: the eager phi^3 2 -> 2 and e+ e- -> mu+ mu- processes written by the
Python artifact writer (tests/python/writer) from the ABI v1 schema file, lowered by `_lower_eager_runtime_v1`,
packaged with kernels compiled from the eager fixture writer's C source, opened with `Runtime(path)` and evaluated
against their closed formulas."""

import json
import pathlib

import pytest

import eager_fixtures as fixtures
import velmorra._trindle as trindle

pytestmark = pytest.mark.skipif(not fixtures.have_writer(), reason="the test build's eager fixture writer is absent")

G, MASS, E = 2.0, 0.5, 0.5  # the inputs' parameter defaults


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    root = tmp_path_factory.mktemp("from-python")
    return {process: fixtures.write_with_python(root / process, process) for process in ("phi3", "ee-mumu")}


@pytest.mark.parametrize("process, mass, formula", [
    ("phi3", MASS, lambda points: fixtures.phi3_formula(points, G, MASS)),
    ("ee-mumu", 0.0, lambda points: fixtures.ee_mumu_formula(points, E)),
])
def test_the_artifacts_evaluate_their_closed_formulas(built, process, mass, formula):
    runtime = trindle.Runtime(built[process]["artifact_root"])
    assert runtime.process_id == built[process]["process_id"]
    points = fixtures.two_to_two_points(12, mass, seed=21)
    assert runtime.evaluate(points) == pytest.approx(formula(points), rel=1e-10)


def test_the_execution_manifest_carries_the_lowering_result(built):
    for written in built.values():
        root = pathlib.Path(written["artifact_root"])
        manifest = json.loads((root / "processes" / written["process_id"] / "execution.json").read_text())
        result = written["lowering_result"]
        assert manifest["plan"]["lowering_input_sha256"] == result["lowering_input_sha256"] \
            == written["lowering_input"].digest
        assert manifest["plan"]["inspection_summary"] == result["inspection_summary"]
        assert manifest["plan"]["runtime_container"]["index_sha256"] == result["runtime_container"]["index_sha256"]


@pytest.mark.parametrize("process", ["phi3", "ee-mumu"])
def test_the_python_input_lowers_to_the_fixture_writers_container(built, tmp_path, process):
    """The Python input and the fixture writer's C++ input describe one process: their containers are equal."""
    reference = pathlib.Path(fixtures.write(tmp_path / "cpp", process)["artifact_root"])
    written = built[process]
    container = pathlib.Path("processes") / written["process_id"] / "eager-runtime.kolvex"
    assert (pathlib.Path(written["artifact_root"]) / container).read_bytes() == (reference / container).read_bytes()

