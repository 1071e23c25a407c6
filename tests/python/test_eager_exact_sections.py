"""The eager exact sections from Python: `_load_eager_exact_sections_v1` on the phi^3 and e+ e- -> mu+ mu-
artifacts of the test build's eager fixture writer, whose plans tests/core/support/eager_process_inputs.hpp
describes row by row; the dictionary's conversions of what those artifacts do not carry, through the test seam
that converts sample records; and the refusals by execution kind."""

import json
import pathlib

import pytest

import eager_fixtures as fixtures
from trindle_fixtures import raised
import velmorra._trindle as trindle

pytestmark = pytest.mark.skipif(not fixtures.have_writer(), reason="the test build's eager fixture writer is absent")

SECTIONS = trindle._load_eager_exact_sections_v1
U32_MISSING = 2**32 - 1
ONE, ZERO, HALF, TWO = (f"binary64:{bits}" for bits in
                        ("3ff0000000000000", "0000000000000000", "3fe0000000000000", "4000000000000000"))
UNIT = (ONE, ZERO)
KEYS = ["abi", "runtime_layout_abi", "process_id", "exact_schema", "reduction_groups", "selector_group_ids",
        "selector_domains", "couplings", "stages", "invocations", "attachments", "finalizations", "closures"]
ARITIES = {"couplings": 4, "stages": 7, "invocations": 10, "attachments": 4, "finalizations": 7, "closures": 11}
# The exact schema of the e+ e- -> mu+ mu- plan, as the core tests check it in; its amplitude stage is theirs.
GOLDEN_SCHEMA = pathlib.Path(__file__).parents[1] / "core" / "eager_v3_common" / "golden" / "ee_mumu_exact_schema.json"


@pytest.fixture(scope="module")
def artifacts(tmp_path_factory):
    root = tmp_path_factory.mktemp("eager-sections")
    return {(process, variant): fixtures.write(root / f"{process}-{variant}", process, variant=variant)
            for process, variant in (("phi3", "plain"), ("ee-mumu", "plain"), ("ee-mumu", "compact-reduction"),
                                     ("ee-mumu", "tampered"))}


def sections_of(artifacts, process, variant="plain"):
    written = artifacts[(process, variant)]
    return SECTIONS(written["artifact_root"], written["process_id"])


def same_values(a, b):
    """Equal values of equal Python types at every depth, dict keys in the same order."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_values(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same_values(x, y) for x, y in zip(a, b))
    return a == b


def keys_ascend_everywhere(value):
    if isinstance(value, dict):
        keys = [k.encode() for k in value]
        return keys == sorted(keys) and all(keys_ascend_everywhere(v) for v in value.values())
    if isinstance(value, list):
        return all(keys_ascend_everywhere(v) for v in value)
    return True


@pytest.mark.parametrize("process", ["phi3", "ee-mumu"])
def test_the_thirteen_keys_and_the_row_tuples(artifacts, process):
    sections = sections_of(artifacts, process)
    assert list(sections) == KEYS
    assert sections["abi"] == "velmorra-eager-exact-sections-v1"
    assert sections["runtime_layout_abi"] == "velmorra-eager-runtime-layout-v1"
    assert sections["process_id"] == artifacts[(process, "plain")]["expression"]
    for key, arity in ARITIES.items():
        assert sections[key] and all(type(row) is tuple and len(row) == arity for row in sections[key]), key
    assert keys_ascend_everywhere(sections["exact_schema"]) and keys_ascend_everywhere(sections["reduction_groups"])
    # The roots of the amplitude stage are the closures, position for position.
    stage = sections["exact_schema"]["amplitude_stage"]
    assert [(root["root_id"], root["output_index"], root["coherent_group_id"]) for root in stage["roots"]] == [
        (c, closure[3], closure[9]) for c, closure in enumerate(sections["closures"])]


def test_phi3_rows(artifacts):
    sections = sections_of(artifacts, "phi3")
    assert sections["selector_group_ids"] == [0]
    assert sections["selector_domains"] == [[], [0]]
    # Coupling 0 is g (parameter 0, default 2) with no imaginary parameter.
    assert sections["couplings"] == [(0, U32_MISSING, TWO, ZERO)]
    assert sections["stages"] == [(1, 0, 3, 0, 3, 0, 3), (2, 3, 3, 3, 3, 3, 1)]
    # (J1, J2), (J1, J3), (J2, J3), then the channels (J12, J3), (J13, J2), (J23, J1) into J123, all kernel 0,
    # coupling 0, one attachment each.
    operands = [(0, 1, 0, 1), (0, 2, 0, 2), (1, 2, 1, 2), (4, 2, 4, 2), (5, 1, 5, 1), (6, 0, 6, 0)]
    assert sections["invocations"] == [(0, *slots, 0, 0, k, 1, 1) for k, slots in enumerate(operands)]
    assert sections["attachments"] == [(current, [UNIT, UNIT, UNIT], UNIT, 1) for current in (4, 5, 6, 7, 7, 7)]
    assert sections["finalizations"] == [(1, 4, U32_MISSING, 4, 4, 0, 1), (1, 5, U32_MISSING, 5, 5, 0, 1),
                                         (1, 6, U32_MISSING, 6, 6, 0, 1), (U32_MISSING, 7, 7, U32_MISSING, 7, 1, 0)]
    # Root 0, J123 . J4: a direct contraction of one coefficient 1.
    assert sections["closures"] == [(U32_MISSING, 7, 3, 0, U32_MISSING, 0, [UNIT], None, [UNIT], 0, 1)]
    assert sections["reduction_groups"] == [{"id": "group:0", "physical_color_ids": ["singlet"],
                                             "physical_helicity_ids": ["h0"], "representative_color_id": "singlet",
                                             "representative_helicity_id": "h0"}]


def test_ee_mumu_rows(artifacts):
    sections = sections_of(artifacts, "ee-mumu")
    assert sections["selector_group_ids"] == list(range(16))
    assert sections["couplings"] == [(0, U32_MISSING, HALF, ZERO)]
    # Stage 2 makes the photon currents through kernel 0 (e- helicity -1) or 1 (+1), stage 3 the muon currents
    # through kernel 3, each invocation with coupling 0 and its one attachment.
    assert [(row[0], row[5], row[6], row[7], row[8]) for row in sections["invocations"]] == [
        (kernel, 0, 0, k, 1) for k, kernel in enumerate([0, 1, 0, 1] + [3] * 8)]
    assert [(row[0], row[1], row[2]) for row in sections["attachments"]] == [
        (current, [UNIT, UNIT, UNIT], UNIT) for current in range(8, 20)]
    # Root r is the muon current of (h1, h2, h3) contracted with the mu- source of h4, four coefficients 1.
    assert [closure[:9] for closure in sections["closures"]] == [
        (U32_MISSING, 12 + (r >> 1), 6 + (r & 1), r, U32_MISSING, 0, [UNIT], None, [UNIT] * 4) for r in range(16)]
    assert [closure[9] for closure in sections["closures"]] == list(range(16))
    assert [group["id"] for group in sections["reduction_groups"]] == [f"group:{r}" for r in range(16)]


def test_ee_mumu_exact_schema_is_the_golden_schema_with_its_amplitude_stage(artifacts):
    schema = sections_of(artifacts, "ee-mumu")["exact_schema"]
    golden = json.loads(GOLDEN_SCHEMA.read_text())
    stage = schema.pop("amplitude_stage")
    del golden["amplitude_stage"]
    # Integers as int and numbers written with a fraction (1.0 among them) as float, as Python reads the text.
    assert same_values(schema, golden)
    assert same_values(schema["source_fill"]["sources"][0]["applied_crossing"]["phase"], [1.0, 0.0])
    assert list(stage) == ["color_contraction", "color_topology_replay", "output_count", "roots", "stage_kind"]
    assert (stage["stage_kind"], stage["output_count"]) == ("amplitude-roots", 16)
    # Leading colour without colour replay metadata: no contraction, no replay.
    assert stage["color_contraction"] is None and stage["color_topology_replay"] is None
    assert stage["roots"][5] == {"all_sector_weight": ONE, "coherent_group_id": 5, "color_sector_id": 0,
                                 "helicity_weight": ONE, "kind": "direct-contraction", "output_index": 5, "root_id": 5}


def test_compact_reduction_metadata_gives_the_expanded_groups(artifacts):
    plain = sections_of(artifacts, "ee-mumu")
    compact = sections_of(artifacts, "ee-mumu", "compact-reduction")
    assert [group.pop("id") for group in compact["reduction_groups"]] == [f"reduction:{r}" for r in range(16)]
    for group in plain["reduction_groups"]:
        del group["id"]
    assert compact["reduction_groups"] == plain["reduction_groups"]


def test_the_dictionary_of_rows_no_artifact_carries(seams):
    sections = seams.eager_exact_sections("edges")
    assert list(sections) == KEYS
    # Keys inserted in ascending order at every depth, the largest u64 a positive int, 1.0 a float.
    assert same_values(sections["exact_schema"], {"a": "text", "m": [], "z": {"x": [1.0, -1, None, True],
                                                                              "y": 2**64 - 1}})
    assert sections["reduction_groups"] == []
    assert sections["selector_group_ids"] == [5, 2]  # row order, not sorted
    assert sections["selector_domains"] == []
    assert sections["couplings"] == [(U32_MISSING, U32_MISSING, ONE, "binary64:8000000000000000")]
    # The stage key and the evaluation group are not carried.
    assert sections["stages"] == [(1, 0, 2**64 - 1, 2, 3, 4, 5)]
    assert sections["invocations"] == [(1, 2, 3, 4, 5, U32_MISSING, 2, 2**64 - 1, 6, 7)]
    assert sections["attachments"] == [(8, [UNIT, (TWO, ZERO), (HALF, ZERO)], (ZERO, ONE), U32_MISSING)]
    assert sections["finalizations"] == [(U32_MISSING, 1, 2, U32_MISSING, 3, 4, 5)]
    # A kernel closure: its colour and normalization pairs, None for the coefficients; a direct closure without
    # coefficients: its colour pair and an empty list.
    assert sections["closures"] == [
        (3, 1, 2, 4, 0, 2, [UNIT, ("binary64:bff0000000000000", ZERO)], None, None, 5, 6),
        (U32_MISSING, 0, 0, U32_MISSING, U32_MISSING, 0, [(TWO, ZERO)], None, [], 0, 0)]

    empty = seams.eager_exact_sections("empty")
    assert (empty["exact_schema"], empty["reduction_groups"]) == (None, None)
    assert all(empty[key] == [] for key in KEYS[5:])


def test_kinds_and_a_tampered_container(artifacts):
    plain = artifacts[("ee-mumu", "plain")]
    assert raised(lambda: trindle._load_recurrence_exact_sections_v1(plain["artifact_root"], plain["process_id"])) == (
        trindle.CompatibilityError, "compact recurrence exact-section loading requires a recurrence artifact", [])
    tampered = artifacts[("ee-mumu", "tampered")]
    container = pathlib.Path(tampered["artifact_root"]) / "processes" / tampered["process_id"] / "eager-runtime.kolvex"
    for reader in (SECTIONS, trindle._load_eager_reduction_groups_v1):
        assert raised(lambda: reader(tampered["artifact_root"], tampered["process_id"])) == (
            trindle.ArtifactError, f"kolvex container {container} payload digest mismatch", [])
