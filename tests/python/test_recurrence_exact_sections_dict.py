"""The recurrence exact-section dictionary, through the test seam that converts sample records."""
import pytest

U32_MAX = 2**32 - 1

KEYS = [
    "abi", "runtime_layout_abi", "process_id", "strategy", "semantic_digest", "runtime_layout_digest", "counts",
    "currents", "sources", "contributions", "finalizations", "closures", "row_groups", "momentum_forms",
    "momentum_terms", "replay_targets", "source_permutations", "replay_momentum_signs", "replay_helicity_map",
    "source_state_assignments", "source_dispatch_variants", "source_embeddings", "source_projections",
    "resolved_source_selections", "amplitude_destinations", "resolved_helicities", "public_helicities",
    "exact_factors", "public_flow_ids", "executors",
]


def test_an_empty_record_gives_all_thirty_keys_in_order(seams):
    sections = seams.recurrence_exact_sections("empty")
    assert list(sections) == KEYS
    assert sections["abi"] == "velmorra-recurrence-exact-sections-v1"
    assert sections["runtime_layout_abi"] == "velmorra-recurrence-runtime-layout-v2"
    assert sections["process_id"] == "p1"
    assert sections["strategy"] == "all-flow-union"
    assert sections["counts"] == (1, 2, 3, U32_MAX)
    assert [key for key in KEYS[7:] if sections[key] == []] == KEYS[7:]


def test_columns_keep_their_values_and_python_types(seams):
    sections = seams.recurrence_exact_sections("edges")
    assert sections["source_dispatch_variants"] == [[2**63 - 1, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, U32_MAX]]
    assert sections["currents"] == [(7, 1, 2, 0, 4, 4, 1, 0, 1, 3, U32_MAX, 0)]
    assert sections["sources"] == [(0, 1, 2, 3, -1, 0, 0)]
    assert sections["row_groups"] == [(1, 3, 3, 5, 2**40, 9)]
    assert sections["momentum_terms"] == [(2, -1)]
    assert sections["source_permutations"] == [U32_MAX]
    assert sections["replay_momentum_signs"] == [-1, 1]
    assert sections["amplitude_destinations"] == [(0, 1, 0, 2, U32_MAX, 0)]
    assert sections["exact_factors"] == [("-3", "4", "1", "2")]
    assert sections["public_flow_ids"] == [0, 0]
    assert sections["executors"] == [
        (0, "source", "initialize", [], 4, 1, None, None),
        (1, "closure", "closure-add", [4, 4], 1, 0, 7, "trindle.closure-reduce.v1"),
    ]
    assert isinstance(sections["currents"], list) and isinstance(sections["currents"][0], tuple)
    assert isinstance(sections["source_dispatch_variants"][0], list)


@pytest.mark.parametrize("name, message", [
    ("embedding_offset", "recurrence source embedding offset exceeds i64"),
    ("projection_offset", "recurrence source projection offset exceeds i64"),
])
def test_dispatch_offsets_beyond_i64_are_refused(seams, name, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        seams.recurrence_exact_sections(name)
