"""End to end: leading-colour "on-the-fly" gluon artifacts written by the test build's artifact generator
("--on-the-fly"), opened with `Runtime` and evaluated from Python against the Parke-Taylor |A|^2 of every
helicity and colour flow (parke_taylor.py) and against the "recurrence" artifact of the same process written
beside them: batch, selected, resolved, per-point and profiled evaluation; the explicit warm-up with its
progress lines, the state census and the selector documents; gg > gg also under full colour, against the
brute-force SU(3) colour sum and the recurrence artifact with the contracted colour route; u u~ > g g against
the MHV values of its quark line and the closed form of their sum."""

import json
import subprocess
import threading

import numpy as np
import pytest

import parke_taylor
import recurrence_fixtures
from recurrence_fixtures import physical_points
from test_recurrence_end_to_end import full_colour_totals
import velmorra._trindle as trindle


def generate_on_the_fly(directory, process, options=()):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    written = subprocess.run([str(recurrence_fixtures.GENERATOR), "--on-the-fly", process, "--threads", "2", *options,
                              str(directory)], check=True, capture_output=True, text=True)
    return json.loads(written.stdout)


@pytest.fixture(scope="module", params=[("gg-gg", 4), ("gg-ggg", 5)], ids=["gg_gg", "gg_ggg"])
def gluons(request, tmp_path_factory):
    process, legs = request.param
    directory = tmp_path_factory.mktemp("on_the_fly")
    generate_on_the_fly(directory / "on_the_fly", process)
    recurrence_fixtures.generate(directory / "recurrence", legs)
    return directory, legs


def canonical_helicity_id(values):
    """The selector's ID of a helicity: each value with its sign."""
    return "h:" + ",".join(f"{v:+d}" for v in values)


def test_evaluate_is_the_sum_of_parke_taylor_and_the_recurrence_artifact(gluons):
    directory, legs = gluons
    runtime = trindle.Runtime(str(directory / "on_the_fly"))
    assert runtime.color_accuracy == "lc"
    points = physical_points(5, legs, seed=21)
    cells = parke_taylor.cell_values(runtime, points)
    expected = parke_taylor.summed(cells, len(points))
    assert np.all(expected > 0)
    values = runtime.evaluate(points)
    assert values == pytest.approx(trindle.Runtime(str(directory / "recurrence")).evaluate(points), rel=1e-10)
    assert values == pytest.approx(expected, rel=1e-10)
    # Cell by cell, so that an incoming leg's helicity is named as the caller sees it.
    resolved = runtime.evaluate_resolved(points)
    got = np.asarray(resolved.values).reshape(len(points), len(resolved.helicity_ids), len(resolved.color_ids))
    want = np.array([[[cells[(p, h, c)] for c in resolved.color_ids] for h in resolved.helicity_ids]
                     for p in range(len(points))])
    assert got == pytest.approx(want, rel=1e-10, abs=1e-12 * expected.max())


def test_selected_resolved_per_point_and_profiled_values_agree_with_evaluate(gluons):
    directory, legs = gluons
    runtime = trindle.Runtime(str(directory / "on_the_fly"))
    physics = json.loads(runtime.physics_json())
    helicity_ids = [canonical_helicity_id(h["values"]) for h in physics["helicities"]]
    color_ids = [c["id"] for c in physics["color_components"]]
    points = physical_points(4, legs, seed=22)
    total = np.array(runtime.evaluate(points))
    assert np.all(total > 0)
    # The same call again is served by the retained selection.
    assert runtime.evaluate(points) == list(total)

    chosen = [helicity_ids[3], helicity_ids[5]]
    flows = [color_ids[0], color_ids[-1]]
    resolved = runtime.evaluate_resolved(points, helicities=chosen, color_flows=flows)
    assert (list(resolved.helicity_ids), list(resolved.color_ids)) == (chosen, flows)  # in ordinal order
    cells = np.asarray(resolved.values).reshape(len(points), 2, 2)
    for i, h in enumerate(resolved.helicity_ids):
        for j, c in enumerate(resolved.color_ids):
            assert cells[:, i, j] == pytest.approx(runtime.evaluate(points, helicities=[h], color_flows=[c]),
                                                   rel=1e-12, abs=1e-14 * total.max())
    # Every helicity and every flow together is the batch total.
    whole = runtime.evaluate_resolved(points)
    assert np.asarray(whole.values).reshape(len(points), -1).sum(axis=1) == pytest.approx(total, rel=1e-12)

    by_point = [3, 0, 3, 5]
    per_point = runtime.evaluate(points, helicity_by_point=by_point)
    for p, s in enumerate(by_point):
        assert per_point[p] == pytest.approx(runtime.evaluate(points, helicities=[helicity_ids[s]])[p], rel=1e-12,
                                             abs=1e-14 * total.max())
    assert runtime.evaluate(points, color_flow_by_point=[1, 1, 1, 1]) == pytest.approx(
        runtime.evaluate(points, color_flows=[color_ids[1]]), rel=1e-12)

    assert runtime.profile(points, include_values=True)["values"] == pytest.approx(list(total), rel=1e-12)
    profiled = runtime.profile(points, helicity_by_point=by_point, include_values=True)
    assert profiled["values"] == pytest.approx(per_point, rel=1e-12, abs=1e-14 * total.max())
    assert profiled["selector_plan_kind"] == "stable-grouped"


def test_an_undeclared_model_parameter_is_refused_and_changes_nothing(gluons):
    directory, legs = gluons
    runtime = trindle.Runtime(str(directory / "on_the_fly"))
    points = physical_points(3, legs, seed=23)
    values = runtime.evaluate(points)
    with pytest.raises(trindle.ModelParameterError):
        runtime.set_model_parameter("NOT_A_PARAMETER", 2.0)
    assert runtime.evaluate(points) == values


@pytest.fixture(scope="module")
def full_colour(tmp_path_factory):
    directory = tmp_path_factory.mktemp("on_the_fly_full")
    written = generate_on_the_fly(directory / "on_the_fly", "gg-gg", ["--color-accuracy", "full"])
    assert written["color_accuracy"] == "full"
    recurrence_fixtures.generate(directory / "recurrence", 4, "contracted")
    return directory


def test_full_colour_equals_the_su3_colour_sum_and_the_recurrence_contracted_artifact(full_colour):
    points = physical_points(4, 4, seed=31)
    runtime = trindle.Runtime(str(full_colour / "on_the_fly"))
    values = runtime.evaluate(points)
    assert values == pytest.approx(full_colour_totals(runtime, points), rel=1e-10)
    assert values == pytest.approx(trindle.Runtime(str(full_colour / "recurrence")).evaluate(points), rel=1e-10)


def test_full_colour_resolves_one_contracted_component_and_refuses_colour_selections(full_colour):
    runtime = trindle.Runtime(str(full_colour / "on_the_fly"))
    physics = json.loads(runtime.physics_json())
    helicity_ids = [canonical_helicity_id(h["values"]) for h in physics["helicities"]]
    points = physical_points(3, 4, seed=32)
    total = runtime.evaluate(points)
    assert all(value > 0 for value in total)
    resolved = runtime.evaluate_resolved(points, helicities=helicity_ids[3:6])
    assert list(resolved.color_ids) == ["color:contracted"]
    cells = np.asarray(resolved.values).reshape(len(points), 3)
    for i, h in enumerate(resolved.helicity_ids):
        assert cells[:, i] == pytest.approx(runtime.evaluate(points, helicities=[h]), rel=1e-12, abs=1e-14 * max(total))
    assert runtime.profile(points, include_values=True)["values"] == pytest.approx(total, rel=1e-12)
    with pytest.raises(trindle.SelectorError, match="on-the-fly color selection is available only for LC artifacts"):
        runtime.evaluate(points, color_flows=["color:contracted"])


def test_quark_pair_gluons_give_the_mhv_squares_of_both_orderings(tmp_path):
    """u u~ > g g in leading colour: summed over helicities and both orderings, c (t^2 + u^2)^2 / (s^2 t u) with one
    constant c over every point; cell by cell the same c times the MHV square of the ordering (whose sum is twice
    the closed form), zero where quark and antiquark have equal helicity."""
    generate_on_the_fly(tmp_path / "uux_gg", "uux-gg")
    runtime = trindle.Runtime(str(tmp_path / "uux_gg"))
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: h["values"] for h in physics["helicities"]}
    words = {c["id"]: c["word"] for c in physics["color_components"]}
    points = physical_points(20, 4, seed=41)

    def invariant(p, q):
        return p[0] * q[0] - p[1:] @ q[1:]

    s = np.array([2.0 * invariant(p[0], p[1]) for p in points])
    t = np.array([-2.0 * invariant(p[0], p[2]) for p in points])
    u = np.array([-2.0 * invariant(p[0], p[3]) for p in points])
    closed_form = 2.0 * (t**2 + u**2) ** 2 / (s**2 * t * u)
    totals = np.array(runtime.evaluate(points))
    c = totals[0] / closed_form[0]
    assert c > 0
    assert totals == pytest.approx(c * closed_form, rel=1e-12)

    resolved = runtime.evaluate_resolved(points)
    got = np.asarray(resolved.values).reshape(len(points), len(resolved.helicity_ids), len(resolved.color_ids))
    for i, h in enumerate(resolved.helicity_ids):
        if helicities[h][0] == helicities[h][1]:
            assert np.all(got[:, i, :] == 0.0), h
    want = np.array([[[c * parke_taylor.quark_line_square(point, helicities[h], words[w]) for w in resolved.color_ids]
                      for h in resolved.helicity_ids] for point in points])
    assert got == pytest.approx(want, rel=1e-12, abs=1e-12 * totals.max())


STAGES = ["process_preparation", "query_family", "family_finalization", "first_evaluation"]


def warm_up(runtime, point, **selection):
    """Warms `runtime` up for one point; the summary and the (kind, stage, message) of every event but the
    updates, whose number depends on the clock."""
    lines = []
    summary = runtime._on_the_fly_warm_up_f64_json(point, progress_callback=lines.append, **selection)
    events = [json.loads(line) for line in lines]
    assert all(" " not in line.replace(str(event["message"]), "") for line, event in zip(lines, events))
    return json.loads(summary), [(e["kind"], e["stage"], e["message"]) for e in events if e["kind"] != "update"]


def test_warm_up_progress_reaches_the_callback_on_the_callers_thread(gluons):
    """The queries are constructed on the artifact's two construction threads (and the caller's), while every
    progress event, the updates among them, reaches the callback on the thread that called the warm-up."""
    directory, legs = gluons
    runtime = trindle.Runtime(str(directory / "on_the_fly"))
    threads = []
    runtime._on_the_fly_warm_up_f64_json(physical_points(1, legs, seed=25),
                                         progress_callback=lambda line: threads.append(threading.get_ident()))
    assert len(threads) >= 2 * len(STAGES)
    assert set(threads) == {threading.get_ident()}


def test_a_warm_up_retains_the_selection_that_evaluate_then_runs_on(gluons):
    directory, legs = gluons
    runtime = trindle.Runtime(str(directory / "on_the_fly"))
    physics = json.loads(runtime.physics_json())
    helicity_ids = [canonical_helicity_id(h["values"]) for h in physics["helicities"]][2:6]
    points = physical_points(3, legs, seed=24)
    summary, events = warm_up(runtime, points[:1], helicity_ids=helicity_ids)
    assert events == [(kind, stage, None) for stage in STAGES for kind in ("start", "end")]
    queries = len(helicity_ids) * len(physics["color_components"])
    assert (summary["query_count"], summary["warmed_query_count"], summary["already_warm"]) == (queries, queries, False)
    assert list(summary)[0] == "schema_version" and list(summary)[-1] == "first_evaluation_completed"

    again, events = warm_up(runtime, points[:1], helicity_ids=helicity_ids)
    assert (again["warmed_query_count"], again["already_warm"]) == (0, True)
    assert [message for _, _, message in events[:6]] == [
        "process preparation already retained", "process preparation reused", "query family already retained",
        "query family reused", "family finalization already retained", "family finalization reused"]

    census = json.loads(runtime._on_the_fly_runtime_state_census_json())
    assert (census["retained_selection_count"], census["pending_family_count"]) == (1, 0)
    values = runtime.evaluate(points, helicities=helicity_ids)
    assert json.loads(runtime._on_the_fly_runtime_state_census_json()) == census
    expected = sum(parke_taylor.summed(parke_taylor.cell_values(runtime, points), len(points), helicity=h)
                   for h in helicity_ids)
    assert values == pytest.approx(expected, rel=1e-10)
    # The recurrence artifact names the same helicities by its own IDs.
    recurrence = trindle.Runtime(str(directory / "recurrence"))
    same = [h["id"] for h in json.loads(recurrence.physics_json())["helicities"]
            if canonical_helicity_id(h["values"]) in helicity_ids]
    assert len(same) == len(helicity_ids)
    assert values == pytest.approx(recurrence.evaluate(points, helicities=same), rel=1e-10)

    context = json.loads(runtime._on_the_fly_benchmark_context_json())
    assert context["selected_color_ids"] == []
    ordinals = json.loads(runtime._on_the_fly_selector_ordinals_json(helicity_ids=helicity_ids[:1]))
    assert ordinals["color_ordinals"] is None
