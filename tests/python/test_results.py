import numpy as np
import pytest

import trindle_fixtures as fixtures
from trindle_fixtures import on_another_thread
import velmorra._trindle as trindle


@pytest.fixture
def points():
    return fixtures.phase_space_points(3)


def test_the_physics_view_copies_the_record(runtime):
    physics = runtime.physics
    assert isinstance(physics, trindle.ProcessPhysics)
    assert (physics.process_id, physics.process, physics.color_accuracy) == (fixtures.PROCESS_ID, fixtures.PROCESS, "lc")
    assert (physics.helicity_coverage, physics.color_coverage, physics.color_kind) == (
        "complete", "complete", "physical-lc-flows")
    assert physics.structural_zero_helicity_count == 0
    assert [(p.index, p.label, p.name, p.pdg_id, p.state, p.momentum_slot) for p in physics.external_particles] == [
        (0, 1, "u", 2, "incoming", 0), (1, 2, "u~", -2, "incoming", 1),
        (2, 3, "e-", 11, "outgoing", 2), (3, 4, "e+", -11, "outgoing", 3)]
    assert [(h.id, h.index, h.values, h.computed, h.structural_zero, h.representative_id, h.coefficient)
            for h in physics.helicities] == [
        ("h0", 0, [1, -1, 1, -1], True, False, "h0", 1.0), ("h1", 1, [-1, 1, -1, 1], True, False, "h1", 1.0)]
    assert [(c.id, c.index, c.word, c.computed, c.representative_id, c.coefficient) for c in physics.color_flows] == [
        ("flow0", 0, [1, 2], True, "flow0", 1.0), ("flow1", 1, [2, 1], True, "flow1", 1.0)]
    assert physics.contracted_color_components == []
    reduction = physics.reduction
    assert isinstance(reduction, trindle.PhysicsReduction) and reduction.kind == "lc-diagonal"
    assert [(g.id, g.representative_helicity_id, g.representative_color_id, g.physical_helicity_ids,
             g.physical_color_ids) for g in reduction.groups] == [
        ("group:0", "h0", "flow0", ["h0"], ["flow0", "flow1"]), ("group:1", "h1", "flow0", ["h1"], ["flow0", "flow1"])]
    assert [(m.name, m.kind, m.default_real, m.default_imaginary, m.mutable) for m in physics.model_parameters] == [
        ("gscale", "coupling", 1.5, 0.0, True), ("MZ", "mass", 91.1876, 0.0, False)]
    assert physics.selector_capabilities == ["helicity", "color_flow"]


def test_contracted_colour_fills_the_other_list(make_runtime):
    physics = make_runtime(color_accuracy="nlc").physics
    assert physics.color_flows == []
    assert [(c.id, c.index, c.description) for c in physics.contracted_color_components] == [
        ("contracted", 0, "full colour sum")]
    assert physics.reduction.kind == "contracted-color"
    assert physics.selector_capabilities == ["helicity"]


def test_lists_and_objects_are_built_anew_on_every_access(runtime):
    assert runtime.physics is not runtime.physics
    physics = runtime.physics
    first = physics.helicities
    assert first is not physics.helicities and first[0] is not physics.helicities[0]
    first.append("extra")
    assert len(physics.helicities) == 2
    particle = physics.external_particles[0]
    with pytest.raises(AttributeError):
        particle.name = "d"
    assert physics.reduction is not physics.reduction
    assert physics.reduction.groups[0].physical_color_ids is not physics.reduction.groups[0].physical_color_ids


def test_resolved_values_are_nested_by_point_helicity_and_colour(runtime, points):
    result = runtime.evaluate_resolved(points)
    assert isinstance(result, trindle.ResolvedEvaluation)
    assert result.shape == (3, 2, 2)
    assert (result.helicity_ids, result.color_ids, result.color_flow_ids) == (
        ["h0", "h1"], ["flow0", "flow1"], ["flow0", "flow1"])
    assert (result.color_accuracy, result.precision) == ("lc", 16)
    totals = fixtures.stand_in_totals(points)
    expected = [[[t * (h + 1) + 10.0 * c for c in range(2)] for h in range(2)] for t in totals]
    assert np.allclose(result.values, expected, rtol=1e-15, atol=0)
    assert result.total() == pytest.approx([sum(sum(row) for row in point) for point in result.values], rel=1e-15)
    # The stored values and totals are handed out as the same objects; the id lists are rebuilt.
    assert result.values is result.values and result.total() is result.total()
    assert result.helicity_ids is not result.helicity_ids


def test_selections_narrow_the_resolved_axes(runtime, points):
    result = runtime.evaluate_resolved(points, helicities=["h1"], color_flows=["flow1"])
    assert (result.shape, result.helicity_ids, result.color_ids) == ((3, 1, 1), ["h1"], ["flow1"])
    assert np.allclose(result.total(), fixtures.stand_in_totals(points) * 2 + 10.0, rtol=1e-15, atol=0)
    same = runtime.evaluate_resolved_with_prec(points, 16, ["h1"], ["flow1"])
    assert same.values == result.values


def test_contracted_results_have_no_colour_flow_ids(make_runtime, points):
    runtime = make_runtime(color_accuracy="nlc")
    result = runtime.evaluate_resolved(points)
    assert (result.color_accuracy, result.color_ids, result.color_flow_ids) == ("nlc", ["contracted"], [])
    with pytest.raises(trindle.SelectorError, match="LC color-flow selection is unavailable for NLC/full artifacts"):
        runtime.evaluate_resolved(points, color_flows=["contracted"])


def test_selector_conflicts_surface_as_selector_errors(runtime, points):
    with pytest.raises(trindle.SelectorError, match="^helicities and helicity_by_point are mutually exclusive$"):
        runtime.evaluate(points, helicities=["h0"], helicity_by_point=[0, 0, 0])
    assert len(runtime.evaluate(fixtures.phase_space_points(5))) == 5


def test_a_resolved_evaluation_is_bound_to_its_thread(runtime, points, monkeypatch):
    result = runtime.evaluate_resolved(points)
    for call in (lambda: result.values, result.total, lambda: result.shape):
        error = on_another_thread(call)["error"]
        assert not isinstance(error, Exception)
        assert str(error) == "_trindle::ResolvedEvaluation is unsendable, but sent to another thread"
    reports = []
    monkeypatch.setattr("sys.unraisablehook", lambda report: reports.append(str(report.exc_value)))
    holder = [runtime.evaluate_resolved(points)]
    on_another_thread(holder.clear)
    assert reports == ["_trindle::ResolvedEvaluation is unsendable, but is being dropped on another thread"]
