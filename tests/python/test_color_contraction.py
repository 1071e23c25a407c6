"""The full-colour variant of the example compiled artifact, its colour matrix held as the plan's expanded
contraction entries and as a convolution-kernel payload reduced through the symmetric-group transform."""

import json

import numpy as np
import pytest

import trindle_fixtures as fixtures
from trindle_fixtures import raised
import velmorra._trindle as trindle


@pytest.fixture(scope="module")
def runtimes(tmp_path_factory):
    root = tmp_path_factory.mktemp("color")
    return {storage: trindle.Runtime(fixtures.write_compiled_artifact(root / storage, color=storage))
            for storage in ("expanded", "symmetric-group")}


def test_the_transform_gives_the_expanded_contraction(runtimes):
    # Two whole tiles of the symmetric-group route and a partial one.
    points = fixtures.phase_space_points(70, seed=13)
    expanded = runtimes["expanded"].evaluate(points)
    assert expanded == pytest.approx(fixtures.color_summed_totals(points), rel=1e-12)
    assert runtimes["symmetric-group"].evaluate(points) == pytest.approx(expanded, rel=1e-12)

    metadata = {storage: json.loads(runtime.metadata_json()) for storage, runtime in runtimes.items()}
    tiles = {storage: (m["compiled_direct_minimum_effective_tile_capacity"],
                       m["compiled_direct_maximum_reduction_scalar_values_per_point"]) for storage, m in metadata.items()}
    # The contracted route reduces point by point; the transform's tile reserves 2 (N B + L + 2 N) + 1 + 2 + 1
    # scalars per point for N = 6 orderings in B = 1 channel of L = 6 local groups.
    assert tiles == {"expanded": (1, 0), "symmetric-group": (32, 52)}


def test_selections_resolved_values_and_profiles(runtimes):
    points = fixtures.phase_space_points(5, seed=2)
    expected = fixtures.color_summed_totals(points)
    expanded, transformed = runtimes["expanded"], runtimes["symmetric-group"]
    with pytest.warns(UserWarning, match="^resolved evaluation contains only the helicities represented"):
        assert expanded.evaluate_resolved(points).total() == pytest.approx(expected, rel=1e-12)
    assert expanded.profile(points, include_values=True)["values"] == pytest.approx(expected, rel=1e-12)

    # The transform serves unselected totals only: the warmed arena profile runs them, the other routes
    # refuse it.
    warmed = transformed._profile_arena_repeated(points, 2, include_values=True)
    assert warmed["values"] == pytest.approx(expected, rel=1e-12)
    refusals = [
        (lambda: transformed.evaluate_resolved(points), "does not support resolved evaluation; use unselected f64 "
                                                        "total evaluation"),
        (lambda: transformed.evaluate(points, helicities=["h0"]), "does not support runtime selectors; use "
                                                                  "unselected f64 total evaluation"),
        (lambda: transformed.profile(points), "contraction has no dense logical-entry view"),
    ]
    for call, message in refusals:
        assert raised(call) == (trindle.CompatibilityError, f"compiled symmetric-group FFT diagnostic {message}", [])
