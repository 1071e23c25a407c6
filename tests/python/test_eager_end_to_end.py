"""Eager artifacts end to end: phi^3 2 -> 2 and e+ e- -> mu+ mu- written by the test build's eager fixture
writer, and again by the Python artifact writer from Python inputs, loaded with `Runtime(path)` and evaluated
against the closed formulas."""

import numpy as np
import pytest

import eager_fixtures as fixtures
import velmorra._trindle as trindle

pytestmark = pytest.mark.skipif(not fixtures.have_writer(), reason="the test build's eager fixture writer is absent")

G, MASS, E = 2.0, 0.5, 0.5  # the artifacts' parameter defaults


@pytest.fixture(scope="module", params=["eager-fixture-writer", "python-writer"])
def artifacts(request, tmp_path_factory):
    """The artifacts of each writer; the Python writer compiles C kernels only, so its "jit" artifact is the
    fixture writer's."""
    root = tmp_path_factory.mktemp("eager")
    written = {(process, backend): fixtures.write(root / f"{process}-{backend}", process, backend)["artifact_root"]
               for process, backend in (("phi3", "cpp"), ("phi3", "jit"), ("ee-mumu", "cpp"))}
    if request.param == "python-writer":
        for process in ("phi3", "ee-mumu"):
            written[(process, "cpp")] = fixtures.write_with_python(root / f"{process}-python", process)["artifact_root"]
    return written


def momenta_forms(points):
    """The same points C-ordered, Fortran-ordered and as nested lists."""
    return [np.ascontiguousarray(points), np.asfortranarray(points), points.tolist()]


@pytest.mark.parametrize("backend", ["cpp", "jit"])
def test_phi3_evaluates_its_closed_formula(artifacts, backend):
    runtime = trindle.Runtime(artifacts[("phi3", backend)])
    assert runtime.process_id == "phi3_pp_pp"
    points = fixtures.two_to_two_points(9, MASS, seed=3)
    expected = fixtures.phi3_formula(points, G, MASS)
    for momenta in momenta_forms(points):
        assert runtime.evaluate(momenta) == pytest.approx(expected, rel=1e-10)


def test_phi3_jit_equals_cpp(artifacts):
    points = fixtures.two_to_two_points(7, MASS, seed=4)
    cpp = trindle.Runtime(artifacts[("phi3", "cpp")]).evaluate(points)
    jit = trindle.Runtime(artifacts[("phi3", "jit")]).evaluate(points)
    assert jit == pytest.approx(cpp, rel=1e-12)


def test_phi3_parameters_scale_the_coupling_and_move_the_poles(artifacts):
    runtime = trindle.Runtime(artifacts[("phi3", "cpp")])
    points = fixtures.two_to_two_points(6, MASS, seed=5)
    before = np.asarray(runtime.evaluate(points))
    runtime.set_model_parameter("g", 2.0 * G)
    assert runtime.evaluate(points) == pytest.approx(16.0 * before, rel=1e-12)
    runtime.set_model_parameter("m", 40.0)
    assert runtime.evaluate(points) == pytest.approx(fixtures.phi3_formula(points, 2.0 * G, 40.0), rel=1e-10)


def test_ee_mumu_evaluates_the_spin_sum(artifacts):
    runtime = trindle.Runtime(artifacts[("ee-mumu", "cpp")])
    points = fixtures.two_to_two_points(9, 0.0, seed=6)
    expected = fixtures.ee_mumu_formula(points, E)
    for momenta in momenta_forms(points):
        assert runtime.evaluate(momenta) == pytest.approx(expected, rel=1e-10)
    runtime.set_model_parameter("e", 2.0 * E)
    assert runtime.evaluate(points) == pytest.approx(16.0 * expected, rel=1e-10)


def nonzero_cells(values):
    """The positions of the cells of one point that are not zero (relative to its largest)."""
    return [h for h, v in enumerate(values) if abs(v) > 1e-10 * max(abs(values))]


def test_ee_mumu_resolves_four_nonzero_helicity_cells(artifacts):
    runtime = trindle.Runtime(artifacts[("ee-mumu", "cpp")])
    points = fixtures.two_to_two_points(5, 0.0, seed=7)
    resolved = runtime.evaluate_resolved(points)
    assert resolved.shape == (5, 16, 1)
    assert len(resolved.helicity_ids) == 16
    first, second = fixtures.ee_mumu_cells(points, E)
    cells = np.asarray(resolved.values)[:, :, 0]
    for p in range(len(points)):
        live = nonzero_cells(cells[p])
        assert len(live) == 4
        got = sorted(cells[p][live])
        assert got == pytest.approx(sorted([first[p], first[p], second[p], second[p]]), rel=1e-10)
    evaluated = runtime.evaluate(points)
    assert resolved.total() == pytest.approx(evaluated, rel=1e-12)

    # A helicity selection, and a per-point helicity, give those cells.
    live = nonzero_cells(cells[0])
    ids = [resolved.helicity_ids[h] for h in live]
    for h, helicity in zip(live, ids):
        assert runtime.evaluate(points, helicities=[helicity]) == pytest.approx(cells[:, h], rel=1e-12)
    assert runtime.evaluate(points, helicities=ids[:2]) == pytest.approx(cells[:, live[0]] + cells[:, live[1]],
                                                                         rel=1e-12)
    physics_positions = {h.id: position for position, h in enumerate(runtime.physics.helicities)}
    alternating = [physics_positions[ids[p % 2]] for p in range(len(points))]
    expected = [cells[p, live[p % 2]] for p in range(len(points))]
    assert runtime.evaluate(points, helicity_by_point=alternating) == pytest.approx(expected, rel=1e-12)


def test_profile_gives_the_evaluated_values(artifacts):
    runtime = trindle.Runtime(artifacts[("ee-mumu", "cpp")])
    points = fixtures.two_to_two_points(4, 0.0, seed=8)
    profile = runtime.profile(points, include_values=True)
    assert profile["execution_mode"] == "eager"
    assert profile["values"] == pytest.approx(runtime.evaluate(points), rel=1e-12)


def test_the_compact_reduction_variant_evaluates_alike(tmp_path, artifacts):
    compact = trindle.Runtime(fixtures.write(tmp_path, "ee-mumu", variant="compact-reduction")["artifact_root"])
    plain = trindle.Runtime(artifacts[("ee-mumu", "cpp")])
    points = fixtures.two_to_two_points(4, 0.0, seed=9)
    assert compact.evaluate(points) == pytest.approx(plain.evaluate(points), rel=1e-12)
    assert np.allclose(compact.evaluate_resolved(points).values, plain.evaluate_resolved(points).values,
                       rtol=1e-12, atol=0.0)


@pytest.mark.parametrize("variant, error", [
    ("tampered", trindle.ArtifactError),
    ("stale", trindle.ArtifactError),
    ("reversed-capabilities", trindle.CompatibilityError),
])
def test_broken_artifacts_are_refused(tmp_path, variant, error):
    root = fixtures.write(tmp_path, "phi3", variant=variant)["artifact_root"]
    with pytest.raises(error):
        trindle.Runtime(root)


def test_precision_8_is_refused(artifacts):
    runtime = trindle.Runtime(artifacts[("phi3", "cpp")])
    with pytest.raises(trindle.CompatibilityError):
        runtime.evaluate(fixtures.two_to_two_points(2, MASS, seed=10), precision=8)
