import json
import shutil
import warnings

import numpy as np
import pytest

import trindle_fixtures as fixtures
from trindle_fixtures import raised
import velmorra._trindle as trindle


@pytest.fixture(scope="module")
def artifact(tmp_path_factory):
    return fixtures.write_compiled_artifact(tmp_path_factory.mktemp("compiled"))


def squared(momenta, gscale=1.5):
    """The total per point: |A|^2 of the computed helicity h0, which h1 reuses as its representative."""
    return np.abs(fixtures.amplitude_formula(momenta, gscale)) ** 2


def test_evaluate_gives_the_closed_formula(artifact):
    runtime = trindle.Runtime(artifact)
    points = fixtures.phase_space_points(6)
    expected = squared(points)
    for momenta in (points, np.asfortranarray(points), points.tolist()):
        assert runtime.evaluate(momenta) == pytest.approx(expected, rel=1e-12)

    resolved = runtime.evaluate_resolved(points)
    assert resolved.shape == (6, 2, 1)
    assert (resolved.helicity_ids, resolved.color_ids) == (["h0", "h1"], ["flow0"])
    assert resolved.total() == pytest.approx(expected, rel=1e-12)
    # The group of h0 spreads its value over its two physical helicities.
    assert np.allclose(resolved.values, np.repeat(expected / 2, 2).reshape(6, 2, 1), rtol=1e-12, atol=0)
    for h, helicity in enumerate(resolved.helicity_ids):
        assert runtime.evaluate(points, helicities=[helicity]) == pytest.approx(
            [point[h][0] for point in resolved.values], rel=1e-12)


def test_a_crossed_alias_evaluates_the_permuted_legs(artifact):
    alias = trindle.Runtime(artifact, process=fixtures.ALIAS_ID)
    assert alias.process_id == fixtures.ALIAS_ID
    points = fixtures.phase_space_points(4, seed=11)
    crossed = points[:, fixtures.ALIAS_PERMUTATION]
    assert alias.evaluate(crossed) == pytest.approx(squared(points), rel=1e-12)


def test_model_parameters_enter_the_formula(artifact):
    runtime = trindle.Runtime(artifact, model_parameters={"gscale": 2.0})
    points = fixtures.phase_space_points(3, seed=5)
    assert runtime.evaluate(points) == pytest.approx(squared(points, 2.0), rel=1e-12)
    runtime.set_model_parameter("gscale", 3.0)
    assert runtime.evaluate(points) == pytest.approx(squared(points, 3.0), rel=1e-12)
    with pytest.raises(trindle.ModelParameterError, match="^model parameter undeclared is not declared by process"):
        trindle.Runtime(artifact, model_parameters={"undeclared": 1.0})


def test_getters_equal_the_metadata_document(artifact):
    runtime = trindle.Runtime(artifact)
    metadata = json.loads(runtime.metadata_json())
    assert (runtime.process, runtime.process_id, runtime.color_accuracy) == (
        metadata["process"], metadata["process_key"], metadata["color_accuracy"])
    assert runtime.artifact_id == fixtures.ARTIFACT_ID
    assert [h.id for h in runtime.physics.helicities] == ["h0", "h1"]


def test_profiles_benchmarks_and_section_readers_on_the_compiled_artifact(artifact, tmp_path):
    runtime = trindle.Runtime(artifact)
    points = fixtures.phase_space_points(4, seed=3)
    expected = squared(points)
    evaluated = runtime.evaluate(points)
    assert evaluated == pytest.approx(expected, rel=1e-12)

    profile = runtime.profile(points, include_values=True, precision=None)
    assert profile["values"] == pytest.approx(evaluated, rel=1e-12)
    assert profile["values"] == pytest.approx(expected, rel=1e-12)
    keys = list(profile)
    assert len(keys) == 113 and keys[0] == "points" and keys[110] == "native_output_allocation_count"
    assert keys[111:] == ["execution_mode", "values"]
    assert (profile["points"], profile["execution_mode"]) == (4, "compiled")
    assert 0.0 <= profile["orchestration_time_s"] <= profile["wall_time_s"]
    assert list(runtime.evaluate_profile(points)) == list(runtime.profile(points)) == keys[:112]

    repeated = runtime.profile_repeated(points, 3)
    assert repeated["points"] == 12 and "values" not in repeated
    assert raised(lambda: runtime.profile_repeated(points, 0)) == (
        ValueError, "profile repetitions must be positive", [])
    assert raised(lambda: runtime.profile_repeated(points, -1))[2] == ["while processing 'repetitions'"]

    # A point count past 64 bits is refused before the repetitions run; Ctrl-C ends long ones between two
    # repetitions, with no result, long before they would end by themselves.
    assert raised(lambda: runtime.profile_repeated(points, 2**63)) == (ValueError, "profile point count overflowed", [])
    for call in (lambda n: runtime.profile_repeated(points, n), lambda n: runtime._profile_arena_repeated(points, n)):
        (kind, _, _), elapsed = fixtures.interrupted_after(0.3, call)
        assert kind is KeyboardInterrupt and elapsed < 10
    arena = runtime._profile_arena_repeated(points, 2, include_values=True)
    assert list(arena)[110:] == ["native_output_allocation_count", "execution_mode", "profile_boundary",
                                 "borrowed_flat_input", "preallocated_output", "phase_timing_scope",
                                 "evaluator_timing_available", "values"]
    assert [arena[k] for k in list(arena)[111:117]] == [
        "compiled", "warmed-direct-arena-borrowed-input-preallocated-output-v1", True, True,
        "coarse-arena-boundary-only-v1", False]
    assert arena["points"] == 8 and arena["values"] == pytest.approx(expected, rel=1e-12)

    # The benchmark issues nothing: what its evaluations queue stays for `take_warnings`. A copy of the artifact
    # whose physics covers selected helicities only queues a coverage note for per-point selections.
    selected = shutil.copytree(artifact, tmp_path / "selected")
    fixtures.replace_payload(selected, f"processes/{fixtures.PROCESS_ID}/physics.json", fixtures.physics_json(
        flows=fixtures.LC_FLOWS[:1], computed=(True, False), helicity_coverage="selected"))
    benchmarked = trindle.Runtime(selected)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        seconds = benchmarked._benchmark_f64_wall_time(points, 5, helicity_by_point=[1, 0, 1, 1])
    assert caught == []
    assert type(seconds) is float and seconds >= 0.0
    assert benchmarked.take_warnings() == [
        "resolved evaluation contains only the helicities represented by this artifact"]
    assert raised(lambda: runtime._benchmark_f64_wall_time(points, 5, precision=8))[0] is trindle.CompatibilityError

    for reader, message in [
        (trindle._load_eager_exact_sections_v1, "compact exact-section loading requires an eager plan-v3 artifact"),
        (trindle._load_eager_reduction_groups_v1, "compact reduction-group loading requires an eager plan-v3 artifact"),
        (trindle._load_recurrence_exact_sections_v1,
         "compact recurrence exact-section loading requires a recurrence artifact"),
    ]:
        assert raised(lambda: reader(artifact, fixtures.PROCESS_ID)) == (trindle.CompatibilityError, message, [])
