import json

import numpy as np
import pytest

import trindle_fixtures as fixtures
import velmorra._trindle as trindle

# The example artifact loads up to the compiled Direct-Arena runtime; a build without it refuses the
# process with exactly this capability. Any other failure of the fixture fails the test.
MISSING_DIRECT_ARENA = 'unsupported runtime capability "compiled-plane-arena-v1": not part of this build yet'


@pytest.fixture(scope="module")
def artifact(tmp_path_factory):
    return fixtures.write_compiled_artifact(tmp_path_factory.mktemp("compiled"))


def open_runtime(artifact, **options):
    try:
        return trindle.Runtime(artifact, **options)
    except trindle.CompatibilityError as error:
        if str(error) != MISSING_DIRECT_ARENA:
            raise
        pytest.skip("needs the compiled Direct-Arena runtime (capability compiled-plane-arena-v1), "
                    "which this build does not have yet")


def squared(momenta, gscale=1.5):
    """The total per point: |A|^2 of the computed helicity h0, which h1 reuses as its representative."""
    return np.abs(fixtures.amplitude_formula(momenta, gscale)) ** 2


def test_evaluate_gives_the_closed_formula(artifact):
    runtime = open_runtime(artifact)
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
    alias = open_runtime(artifact, process=fixtures.ALIAS_ID)
    assert alias.process_id == fixtures.ALIAS_ID
    points = fixtures.phase_space_points(4, seed=11)
    crossed = points[:, fixtures.ALIAS_PERMUTATION]
    assert alias.evaluate(crossed) == pytest.approx(squared(points), rel=1e-12)


def test_model_parameters_enter_the_formula(artifact):
    runtime = open_runtime(artifact, model_parameters={"gscale": 2.0})
    points = fixtures.phase_space_points(3, seed=5)
    assert runtime.evaluate(points) == pytest.approx(squared(points, 2.0), rel=1e-12)
    runtime.set_model_parameter("gscale", 3.0)
    assert runtime.evaluate(points) == pytest.approx(squared(points, 3.0), rel=1e-12)
    with pytest.raises(trindle.ModelParameterError, match="^model parameter undeclared is not declared by process"):
        trindle.Runtime(artifact, model_parameters={"undeclared": 1.0})


def test_getters_equal_the_metadata_document(artifact):
    runtime = open_runtime(artifact)
    metadata = json.loads(runtime.metadata_json())
    assert (runtime.process, runtime.process_id, runtime.color_accuracy) == (
        metadata["process"], metadata["process_key"], metadata["color_accuracy"])
    assert runtime.artifact_id == fixtures.ARTIFACT_ID
    assert [h.id for h in runtime.physics.helicities] == ["h0", "h1"]
