"""`_lower_recurrence_direct_v2` on real inputs from the Python writers: the colour-ordered model's template grown
for construction (prepared closures, resolved spins), gg -> gg builder inputs of it and the template's direct
catalog. The three lowering modes publish their files and return the report; progress events reach the callback;
the failures after construction leave no file behind."""

import functools
import types
from unittest import mock

import pytest

import builder_input_tables as builder_tables
import builder_input_writer as writer
from builder_input_writer import ALL_FLOW_UNION, TOPOLOGY_REPLAY, gluon_builder_input
from direct_template_catalogs import catalog_json, direct_template_catalog, seal_direct_template_catalog
from template_tables import colour_ordered_model_template, semantic_catalog
from trindle_fixtures import raised
import velmorra._trindle as trindle

REPORT_KEYS = [
    "kind", "schema_version", "builder_input_abi", "builder_input_sha256", "template_input_abi",
    "template_input_sha256", "prepared_kernel_pack_digest", "direct_template_abi", "direct_template_catalog_digest",
    "recurrence_plan_abi", "runtime_layout_abi", "required_runtime_capabilities", "runtime_container",
    "inspection_summary", "resolved_helicities", "amplitude_destinations",
    "structural_zero_physical_sector_certificate", "helicity_dispatch", "exact_sections", "generation_profile"]
# The closure both gluon inputs reference, with the prepared kernel it has in the grown model.
CLOSURE_KERNEL = 21


@functools.cache
def model():
    """The template as the tables the entry reads, its pack digest and its direct catalog's JSON."""
    t = colour_ordered_model_template(prepared_closures=True, resolved_spins=True)
    tables = [builder_tables.table(table.name, table.row_count,
                                   [builder_tables.column(c.name, c.values) for c in table.columns])
              for table in t.tables]
    template = types.SimpleNamespace(abi=t.abi, digest=t.digest, canonical_digest=t.canonical_digest,
                                     catalog_digest=t.catalog_digest, compiled_model_digest=t.compiled_model_digest,
                                     prepared_kernel_pack_digest=t.prepared_kernel_pack_digest, tables=tables)
    catalog = semantic_catalog(t)
    direct = seal_direct_template_catalog({**direct_template_catalog(catalog),
                                           "recurrence_template_catalog_digest": t.catalog_digest})
    return template, catalog["header"]["prepared_kernel_pack_digest"], catalog_json(direct)


@functools.cache
def gluons(n, strategy):
    """The writers' g g -> n - 2 gluons for the grown model: QCD alone, the closure reference with its kernel."""
    reference = writer.BuilderInputWriter.template_reference
    limit = writer.BuilderInputWriter.coupling_limit

    def prepared_reference(self, kind, template_id, value, kernel=writer.NO_PREPARED_KERNEL):
        return reference(self, kind, template_id, value, CLOSURE_KERNEL if (kind, template_id) == ("closure", 4)
                         else kernel)

    def qcd_only(self, name, *bounds):
        if name != "QED":
            limit(self, name, *bounds)
    with mock.patch.object(writer.BuilderInputWriter, "template_reference", prepared_reference), \
            mock.patch.object(writer.BuilderInputWriter, "coupling_limit", qcd_only):
        return gluon_builder_input(n, strategy)


def lower(destination, builder, pack=None, **changes):
    template, model_pack, catalog = model()
    chosen = dict(point_tile_size=64, workspace_mib=16, relation_discovery_mode="off",
                  relation_discovery_precision_digits=96, relation_discovery_probe_count=4,
                  relation_discovery_verification_probe_count=4, relation_discovery_relative_tolerance=1e-70,
                  relation_discovery_absolute_tolerance=1e-80, relation_discovery_seed=0x56454C4D,
                  color_accuracy="lc")
    chosen.update(changes)
    return trindle._lower_recurrence_direct_v2(builder, template, catalog, pack or model_pack, "5e" * 32, destination,
                                               **chosen)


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
