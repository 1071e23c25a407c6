"""The builder-input writer of the Python tests (builder_input_writer.py) against the core tests' writer, whose
columnar inputs the test build's artifact generator prints; then its inputs taken in as the direct lowering takes
them, read into the recurrence process input and validated (the test seam `read_recurrence_process_input`): the
digests recomputed over the copied tables, the fermion-pairing tables authenticated by their declared digest."""

import json
import subprocess
import types

import numpy as np
import pytest

import builder_input_tables as tables
import builder_input_writer as writer
import recurrence_fixtures

STRATEGIES = {"replay": writer.TOPOLOGY_REPLAY, "union": writer.ALL_FLOW_UNION,
              "contracted": writer.CONTRACTED_COLOR_UNION}

# Generated inputs by the generator's names, with their fermion-pairing rule counts (None: no pairing section).
GENERATED = {
    "gluon-sample": (writer.gluon_sample_builder_input, None),
    "gluons:4:replay": (lambda: writer.gluon_builder_input(4, writer.TOPOLOGY_REPLAY), None),
    "gluons:5:union": (lambda: writer.gluon_builder_input(5, writer.ALL_FLOW_UNION), None),
    "gluons:4:contracted": (lambda: writer.gluon_builder_input(4, writer.CONTRACTED_COLOR_UNION), None),
    "quark-gluons:1:union": (lambda: writer.quark_gluon_builder_input(1, writer.ALL_FLOW_UNION), 1),
    "quark-gluons:3:replay": (lambda: writer.quark_gluon_builder_input(3, writer.TOPOLOGY_REPLAY), 1),
    "quark-pairs:1:two:replay": (lambda: writer.quark_pair_builder_input(1, False, writer.TOPOLOGY_REPLAY), 1),
    "quark-pairs:2:same:contracted": (lambda: writer.quark_pair_builder_input(2, True, writer.CONTRACTED_COLOR_UNION),
                                      2),
}


def table_of(table_set, name):
    return next(t for t in table_set if t.name == name)


def column_of(table, name):
    return next(c for c in table.columns if c.name == name)


def assert_tables_equal(written, printed, dtypes):
    assert [t.name for t in written] == list(printed)
    for table in written:
        assert [c.name for c in table.columns] == list(printed[table.name]), table.name
        for column in table.columns:
            label = f"{table.name}.{column.name}"
            values = column.values
            assert values.dtype.str == dtypes[table.name][column.name], label
            listed = values.tolist() if values.ndim == 1 else [bytes(row).hex() for row in values]
            assert listed == printed[table.name][column.name], label


@pytest.mark.parametrize("name", list(GENERATED))
def test_written_inputs_equal_the_core_writers(name):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    printed = json.loads(subprocess.run([str(recurrence_fixtures.GENERATOR), "--builder-tables", name], check=True,
                                        capture_output=True, text=True).stdout)
    written = GENERATED[name][0]()
    assert (written.abi, written.digest) == (printed["abi"], printed["digest"])
    assert_tables_equal(written.tables, printed["tables"], printed["dtypes"])
    if GENERATED[name][1] is None:
        assert not hasattr(written, "fermion_pairing_tables") and "fermion_pairing_tables" not in printed
    else:
        assert written.fermion_pairing_digest == printed["fermion_pairing_digest"]
        assert_tables_equal(written.fermion_pairing_tables, printed["fermion_pairing_tables"],
                            printed["fermion_pairing_dtypes"])


def test_written_inputs_have_the_form_the_intake_requires():
    written = writer.quark_pair_builder_input(1, True, writer.TOPOLOGY_REPLAY)
    assert [t.name for t in written.tables] == list(tables.BUILDER_SCHEMA)
    assert [t.name for t in written.fermion_pairing_tables] == list(tables.FERMION_PAIRING_SCHEMA)
    for table in [*written.tables, *written.fermion_pairing_tables]:
        for column in table.columns:
            flags = column.values.flags
            assert not flags.writeable and flags.owndata and flags.c_contiguous, f"{table.name}.{column.name}"
            assert column.values.shape[0] == table.row_count


@pytest.mark.parametrize("name", list(GENERATED))
def test_written_inputs_read_and_validate(seams, name):
    make, rules = GENERATED[name]
    written = make()
    process = seams.read_recurrence_process_input(written)
    # The digests recomputed over the tables the intake copied are the ones written.
    assert process["builder_digest"] == written.digest
    assert process["fermion_pairing_digest"] == getattr(written, "fermion_pairing_digest", None)
    assert process["pairing_rules"] == rules
    header = table_of(written.tables, "header")
    assert process["strategy"] == column_of(header, "layout").values[0]
    rows = {t.name: t.row_count for t in written.tables}
    assert process["counts"] == (rows["external_legs"], rows["source_states"], rows["physical_lc_sectors"],
                                 rows["public_lc_flows"], rows["replay_partitions"], rows["replay_targets"],
                                 rows["semantic_template_references"])
    strings = table_of(written.tables, "string_bytes").columns[0].values.tobytes()
    assert process["process_id"].encode() in strings
    assert process["helicity_proofs"] == []


def test_helicity_proofs_are_header_digest_roles(seams):
    roles = ["helicity-support:pure-massless-adjoint-tree-v1", "helicity-equivalence:global-flip-v1"]
    w = writer.BuilderInputWriter("g g > g", writer.ALL_FLOW_UNION)
    w.standard_identity("proofs")
    for kind, template_id in (("current-state", 1), ("source", 1), ("source", 2)):
        w.template_reference(kind, template_id, writer.sha256(f"proofs:{kind}:{template_id}"))
    for role in roles:
        w.header_digest(role, writer.sha256(f"proofs:{role}"))
    for slot in range(3):
        w.leg(writer.gluon_leg(slot, slot < 2))
    sector = w.sector(writer.Sector(public_id="lc:0,1,2", trace=[0, 1, 2], word=[0, 1, 2]))
    w.flow("lc:0,1,2", sector, [0, 1, 2], [0, 1, 2])
    assert seams.read_recurrence_process_input(w.finish())["helicity_proofs"] == sorted(roles)


def edited(table_set, name, column, edit):
    """`table_set` with the values of one column replaced by `edit(a writable copy)`."""
    target = column_of(table_of(table_set, name), column)
    values = np.array(target.values, copy=True)
    target.values = tables.frozen(edit(values))


def flip_first_byte(values):
    values.view(np.uint8).reshape(-1)[0] ^= 1
    return values


def swap_class_slots(b):
    fundamentals = table_of(b.fermion_pairing_tables, "class_fundamental_slots")
    antifundamentals = table_of(b.fermion_pairing_tables, "class_antifundamental_slots")
    fundamentals.columns, antifundamentals.columns = antifundamentals.columns, fundamentals.columns


MISMATCH = (ValueError, "fermion pairing digest mismatch")
ZERO = (ValueError, "semantic digest must not be all zero")

REFUSALS = [
    ("a byte of a rule", lambda b: edited(b.fermion_pairing_tables, "rules", "proof_digest", flip_first_byte),
     MISMATCH),
    ("a byte of a string", lambda b: edited(b.fermion_pairing_tables, "string_bytes", "value", flip_first_byte),
     MISMATCH),
    ("the rows of two tables swapped", swap_class_slots, MISMATCH),
    ("the endpoints' rows swapped",
     lambda b: [edited(b.fermion_pairing_tables, "endpoints", c.name, lambda v: v[::-1].copy())
                for c in table_of(b.fermion_pairing_tables, "endpoints").columns], MISMATCH),
    ("the builder recipe over the pairing tables", lambda b: setattr(
        b, "fermion_pairing_digest",
        writer.builder_input_digest(types.SimpleNamespace(abi=writer.PAIRING_ABI, tables=b.fermion_pairing_tables))),
     MISMATCH),
    ("zero pairing digest", lambda b: setattr(b, "fermion_pairing_digest", "0" * 64), ZERO),
    ("zero input digest", lambda b: setattr(b, "digest", "0" * 64), ZERO),
    ("string ids not dense", lambda b: edited(b.fermion_pairing_tables, "string_ranges", "string_id",
                                              lambda v: v[::-1].copy()),
     (ValueError, "fermion_pairing.string_ranges ids are not dense")),
]


@pytest.mark.parametrize("edit, outcome", [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_read_refusals(seams, edit, outcome):
    written = writer.quark_gluon_builder_input(1, writer.ALL_FLOW_UNION)
    edit(written)
    with pytest.raises(outcome[0]) as refused:
        seams.read_recurrence_process_input(written)
    assert str(refused.value) == outcome[1]

