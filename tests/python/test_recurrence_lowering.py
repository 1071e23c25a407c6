"""`_lower_recurrence_direct_v2` on real inputs from the Python writers: the colour-ordered model's template grown
for construction (prepared closures, resolved spins), gg -> gg builder inputs of it and the template's direct
catalog. The three lowering modes publish their files and return the report; progress events reach the callback;
the failures after construction leave no file behind. Packaged by the artifact generator, a published plan loads
with the exact sections of its report and evaluates to the Parke-Taylor values."""

import json
import subprocess

import numpy as np
import pytest

import parke_taylor
import recurrence_fixtures
from builder_input_writer import ALL_FLOW_UNION, GLOBAL_FLIP_PROOF, HELICITY_SUPPORT_PROOF, TOPOLOGY_REPLAY
from recurrence_fixtures import physical_points
from recurrence_lowering_inputs import gluons, lower, model, runtime_catalog
from trindle_fixtures import raised
import velmorra._trindle as trindle

REPORT_KEYS = [
    "kind", "schema_version", "builder_input_abi", "builder_input_sha256", "template_input_abi",
    "template_input_sha256", "prepared_kernel_pack_digest", "direct_template_abi", "direct_template_catalog_digest",
    "recurrence_plan_abi", "runtime_layout_abi", "required_runtime_capabilities", "runtime_container",
    "inspection_summary", "resolved_helicities", "amplitude_destinations",
    "structural_zero_physical_sector_certificate", "helicity_dispatch", "exact_sections", "generation_profile"]


MODES = [
    ("topology-replay off", TOPOLOGY_REPLAY, dict(), False),
    ("topology-replay diagnostic", TOPOLOGY_REPLAY, dict(relation_discovery_mode="diagnostic"), False),
    ("all-flow-union with dispatch", ALL_FLOW_UNION, dict(), True),
]


@pytest.mark.parametrize("strategy, changes, dispatch", [m[1:] for m in MODES], ids=[m[0] for m in MODES])
def test_each_mode_publishes_its_files_and_returns_the_report(tmp_path, strategy, changes, dispatch):
    out = tmp_path / "plan.kolvex"
    if dispatch:
        changes = dict(changes, helicity_dispatch_destination=tmp_path / "dispatch.bin")
    events = []
    report = lower(out, gluons(4, strategy), progress_callback=events.append, **changes)

    assert list(report) == REPORT_KEYS
    assert report["kind"] == "velmorra-recurrence-direct-lowering-result"
    assert report["template_input_sha256"] == model()[0].digest
    summary = report["inspection_summary"]
    member = summary["runtime_container_member"]
    assert out.stat().st_size == member["container_size_bytes"]
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["plan.kolvex"] + ["dispatch.bin"] * dispatch)
    if dispatch:
        assert report["helicity_dispatch"]["size_bytes"] == (tmp_path / "dispatch.bin").stat().st_size
        assert report["helicity_dispatch"]["resolved_helicity_count"] == len(report["resolved_helicities"]) == 16
    else:
        assert report["helicity_dispatch"] is None
    assert ("relation_discovery" in summary) == (changes.get("relation_discovery_mode") == "diagnostic")
    # No structural-zero certificate: None at the top level, no key in the summary.
    assert report["structural_zero_physical_sector_certificate"] is None
    assert "structural_zero_physical_sector_certificate" not in summary
    assert summary["lc_flow_layout"] == ("topology-replay" if strategy == TOPOLOGY_REPLAY else "all-flow-union")
    assert report["required_runtime_capabilities"] == ["trindle.recurrence-color.lc.v1",
                                                       "trindle.recurrence-direct-arena.complex-f64.v1"]
    assert summary["direct_arena"]["cache_footprint_policy"] == (
        "selector-active-max-v1" if strategy == TOPOLOGY_REPLAY else "persisted-arena-v1")

    # Representatives: none for the union; for replay one per represented sector, ascending, whose target counts
    # cover the replay targets.
    certificate = summary["selector_work_certificate"]
    representatives = certificate["representatives"]
    if strategy == ALL_FLOW_UNION:
        assert representatives == []
    else:
        ids = [r["representative_sector_id"] for r in representatives]
        assert ids == sorted(set(ids)) and len(ids) > 1
        assert sum(r["public_flow_count"] for r in representatives) == summary["schedule"]["replay_target_count"]

    # The construction peaks are those of the events the callback saw.
    construction = summary["construction"]
    assert construction["peak_current_count"] == max(e["current_count"] for e in events)
    assert construction["peak_contribution_count"] == max(e["contribution_count"] for e in events)
    assert construction["peak_dynamic_color_state_count"] == max(e["dynamic_color_state_count"] for e in events)
    assert construction["color_target_prune_count"] == events[-1]["color_target_prune_count"]
    assert len(report["generation_profile"]["operation_counters"]) == 56
    assert len(report["generation_profile"]["timings_seconds"]) == 14


STAGE_KEYS = ["step", "phase_index", "phase_total", "stage_total", "candidate_parent_pair_count", "current_count",
              "contribution_count", "dynamic_color_state_count", "color_target_prune_count", "stage_index",
              "subset_size", "candidate_parent_pair_total"]


def test_progress_events_of_a_small_process(tmp_path):
    events = []
    lower(tmp_path / "plan", gluons(3, ALL_FLOW_UNION), progress_callback=events.append)
    # Source construction, one stage under 16384 pairs (three events), the closures and the finalization.
    assert [e["step"] for e in events] == ["source construction"] + ["recurrence stage"] * 3 + [
        "amplitude closure", "schedule finalization"]
    assert [len(e) for e in events] == [10, 12, 12, 12, 9, 9]
    assert list(events[1]) == STAGE_KEYS
    assert list(events[0]) == STAGE_KEYS[:9] + ["subset_size"]
    assert [e["phase_index"] for e in events] == [1, 2, 2, 2, 3, 4]
    assert {e["phase_total"] for e in events} == {4}
    assert [e["candidate_parent_pair_count"] for e in events[1:4]] == [0, 3, 3]
    assert {e["candidate_parent_pair_total"] for e in events[1:4]} == {3}


def test_without_a_callback_the_peaks_are_the_same(tmp_path):
    with_callback = lower(tmp_path / "a", gluons(4, TOPOLOGY_REPLAY), progress_callback=lambda event: None)
    alone = lower(tmp_path / "b", gluons(4, TOPOLOGY_REPLAY))
    assert alone["inspection_summary"]["construction"] == with_callback["inspection_summary"]["construction"]
    counters = with_callback["generation_profile"]["operation_counters"]
    assert alone["generation_profile"]["operation_counters"] == counters
    assert counters["candidate_parent_pair_visited_count"] > 0


def boom(event):
    raise RuntimeError("boom")


@pytest.mark.parametrize("callback, message", [
    (boom, "recurrence progress callback failed: RuntimeError: boom"),
    (5, "recurrence progress callback failed: TypeError: 'int' object is not callable"),
], ids=["raising", "not callable"])
def test_a_failing_callback_stops_the_lowering(tmp_path, callback, message):
    assert raised(lambda: lower(tmp_path / "plan", gluons(4, ALL_FLOW_UNION), progress_callback=callback,
                                helicity_dispatch_destination=tmp_path / "dispatch"))[:2] == (ValueError, message)
    assert list(tmp_path.iterdir()) == []
    # Nothing was left pending: the next call lowers.
    lower(tmp_path / "plan", gluons(4, ALL_FLOW_UNION))


def test_failures_after_construction_publish_nothing(tmp_path):
    events = []
    # Tile size 0 is refused by the lowering, after every construction event.
    assert raised(lambda: lower(tmp_path / "plan", gluons(4, ALL_FLOW_UNION), point_tile_size=0,
                                progress_callback=events.append))[:2] == (
        ValueError, "recurrence direct lowering: point tile size must be positive")
    assert events[-1]["step"] == "schedule finalization"
    assert list(tmp_path.iterdir()) == []
    # A dispatch that cannot be published takes the just-published container with it.
    missing = tmp_path / "missing"
    assert raised(lambda: lower(tmp_path / "plan", gluons(4, ALL_FLOW_UNION),
                                helicity_dispatch_destination=missing / "dispatch"))[:2] == (
        ValueError, f"recurrence helicity dispatch: destination directory does not exist: {missing}")
    assert list(tmp_path.iterdir()) == []


def test_a_template_for_another_pack_is_refused_before_the_process_is_built(tmp_path):
    events = []
    assert raised(lambda: lower(tmp_path / "plan", gluons(4, ALL_FLOW_UNION), pack="ab" * 32,
                                progress_callback=events.append))[:2] == (
        trindle.ArtifactError, "recurrence prepared-kernel pack digest does not match the authenticated template")
    assert events == [] and list(tmp_path.iterdir()) == []


PACKAGED = {"topology-replay": TOPOLOGY_REPLAY, "all-flow-union": ALL_FLOW_UNION}


@pytest.fixture(scope="module")
def packaged(tmp_path_factory):
    """gg -> gg lowered against the model's catalog of in-process kernels (`runtime_catalog`) in topology replay and
    in the all-flow union (with a dispatch destination), each published plan packaged by the artifact generator
    (`--plan published`): by strategy name, the artifact directory, the report and the generator's description."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    out = {}
    for name, strategy in PACKAGED.items():
        root = tmp_path_factory.mktemp(name)
        dispatch = dict(helicity_dispatch_destination=root / "dispatch.bin") if strategy == ALL_FLOW_UNION else {}
        report = lower(root / "plan.kolvex", gluons(4, strategy), catalog=runtime_catalog(), **dispatch)
        described = recurrence_fixtures.package_published(root / "artifact", root / "plan.kolvex", runtime_catalog())
        out[name] = root / "artifact", report, described
    return out


@pytest.mark.parametrize("strategy", list(PACKAGED))
def test_a_packaged_plan_has_the_exact_sections_of_its_report(packaged, strategy):
    directory, report, described = packaged[strategy]
    assert described["strategy"] == strategy
    sections = trindle._load_recurrence_exact_sections_v1(directory, described["process_id"])
    # The report names the process by its builder input's key ("g g > 2g", not an artifact process ID).
    assert sections["process_id"] == described["process_id"] == "gg_gg"
    assert report["exact_sections"]["process_id"] == "g g > 2g"
    expected = {**report["exact_sections"], "process_id": "gg_gg"}
    if strategy == "all-flow-union":
        # The report lists the union's destinations, one per sector; the artifact's colour axis lists every ordering,
        # an ordering and its reflection reading their sector's destination.
        assert expected["public_flow_ids"] == [0, 1, 2]
        expected["public_flow_ids"] = [sector for sector in range(3) for _ in ("word", "reflection")]
    assert sections == expected
    # The plan member is the published one, byte for byte.
    manifest = json.loads((directory / "processes" / "gg_gg" / "execution.json").read_text())
    member = manifest["plan"]["inspection_summary"]["runtime_container_member"]
    published = report["inspection_summary"]["runtime_container_member"]
    assert (member["sha256"], member["size_bytes"]) == (published["sha256"], published["size_bytes"])


# A topology-replay plan of the model keeps the model's source templates as its fixed-source domains, among them
# the auxiliary tensor's, which no external leg uses.
@pytest.mark.parametrize("strategy", ["topology-replay", "all-flow-union"])
def test_a_packaged_plan_evaluates_to_parke_taylor(packaged, strategy):
    runtime = trindle.Runtime(packaged[strategy][0])
    physics = json.loads(runtime.physics_json())
    points = physical_points(4, 4, seed=17)
    values = parke_taylor.cell_values(runtime, points)
    total = parke_taylor.summed(values, len(points))
    assert np.all(total > 0)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-10)
    # Every helicity and all six orderings, also where the union computes an ordering and its reflection in one sector.
    assert runtime.evaluate(points) == pytest.approx(parke_taylor.total(points), rel=1e-10)
    for helicity in physics["helicities"]:
        expected = parke_taylor.summed(values, len(points), helicity=helicity["id"])
        assert runtime.evaluate(points, helicities=[helicity["id"]]) == pytest.approx(
            expected, rel=1e-10, abs=1e-12 * total.max()), helicity["id"]
    for color in physics["color_components"]:
        expected = parke_taylor.summed(values, len(points), color=color["id"])
        assert runtime.evaluate(points, color_flows=[color["id"]]) == pytest.approx(expected, rel=1e-10), color["id"]
    runtime.set_model_parameter("G", 2.0)
    assert runtime.evaluate(points) == pytest.approx(16.0 * total, rel=1e-10)


FLIP_PROOFS = {"flip": (GLOBAL_FLIP_PROOF,), "support and flip": (HELICITY_SUPPORT_PROOF, GLOBAL_FLIP_PROOF)}


@pytest.mark.parametrize("proofs", list(FLIP_PROOFS))
@pytest.mark.parametrize("gluon_count", [4, 5])
def test_a_packaged_plan_gives_a_helicity_left_to_its_flip_the_flips_value(tmp_path, gluon_count, proofs):
    """Under the global-flip proof a topology replay resolves one helicity of every flipped pair; packaged, the other
    shares its partner's value: the total is Parke-Taylor's, and (+ ... +), left to (- ... -), selected alone gives
    its own."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    lower(tmp_path / "plan.kolvex", gluons(gluon_count, TOPOLOGY_REPLAY, FLIP_PROOFS[proofs]),
          catalog=runtime_catalog())
    recurrence_fixtures.package_published(tmp_path / "artifact", tmp_path / "plan.kolvex", runtime_catalog())
    runtime = trindle.Runtime(tmp_path / "artifact")
    points = physical_points(4, gluon_count, seed=53)
    assert runtime.evaluate(points) == pytest.approx(parke_taylor.total(points), rel=1e-10)
    top = f"h{(1 << gluon_count) - 1}"
    expected = parke_taylor.summed(parke_taylor.cell_values(runtime, points), len(points), helicity=top)
    assert np.all(expected > 0)
    assert runtime.evaluate(points, helicities=[top]) == pytest.approx(expected, rel=1e-10)


def test_a_plan_with_prepared_calls_is_not_packaged(tmp_path):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    lower(tmp_path / "plan.kolvex", gluons(4, ALL_FLOW_UNION))
    with pytest.raises(subprocess.CalledProcessError) as failure:
        recurrence_fixtures.package_published(tmp_path / "artifact", tmp_path / "plan.kolvex", model()[2])
    assert "as a prepared call; published plans are packaged with in-process executors only" in failure.value.stderr
