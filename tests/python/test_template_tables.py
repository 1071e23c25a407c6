"""The template-input writer of the Python tests (template_tables.py): its colour-ordered model against the
core tests' template builder, whose tables the test build's artifact generator prints; then what that
comparison cannot see: drafts given out of order, the transitions' step digests, the form the module's
intake requires and the content digest."""

import hashlib
import json
import subprocess
from fractions import Fraction

import numpy as np
import pytest

import recurrence_fixtures
from template_tables import Column, Seq, Table, TemplateBuilder, TemplateInput, colour_ordered_model_template, \
    content_digest


@pytest.fixture(scope="module")
def model():
    return colour_ordered_model_template()


def builder():
    return TemplateBuilder(compiled_model_digest=bytes([0xC1]) * 32, prepared_kernel_pack_digest=bytes([0xC2]) * 32,
                           catalog_digest=bytes([0xC3]) * 32)


def u32_sequences(template_input):
    values = template_input["u32_sequence_values"]["value"].tolist()
    ranges = template_input["u32_sequence_ranges"]
    return [values[start:start + count] for start, count in zip(ranges["start"].tolist(), ranges["count"].tolist())]


def test_model_template_equals_the_core_builders(model):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    printed = json.loads(subprocess.run([str(recurrence_fixtures.GENERATOR), "--template-tables", "model"],
                                        check=True, capture_output=True, text=True).stdout)
    assert (model.abi, model.catalog_digest, model.compiled_model_digest, model.prepared_kernel_pack_digest) == (
        printed["abi"], printed["catalog_digest"], printed["compiled_model_digest"],
        printed["prepared_kernel_pack_digest"])
    assert [table.name for table in model.tables] == sorted(printed["tables"])
    for table in model.tables:
        columns = printed["tables"][table.name]
        assert [column.name for column in table.columns] == list(columns), table.name
        for column in table.columns:
            label = f"{table.name}.{column.name}"
            values = column.values
            assert values.dtype.str == printed["dtypes"][table.name][column.name], label
            listed = values.tolist() if values.ndim == 1 else [bytes(row).hex() for row in values]
            assert listed == columns[column.name], label


def test_model_template_has_the_form_the_intake_requires(model):
    assert model.digest == model.canonical_digest == content_digest(model)
    for table in model.tables:
        for column in table.columns:
            label = f"{table.name}.{column.name}"
            flags = column.values.flags
            assert (flags.writeable, flags.owndata, flags.c_contiguous) == (False, True, True), label
            tail = (32,) if label == "digest_catalog.value" else ()
            assert column.values.shape == (table.row_count, *tail), label


def test_content_digest_streams_the_abi_the_envelope_and_the_tables():
    template_input = TemplateInput("abi", "", "", "11" * 32, "22" * 32, "33" * 32,
                                   (Table("t", 2, (Column("c", np.array([1, 2], dtype="<u4")),)),))
    stream = bytes.fromhex(
        "0300000000000000" "616269"  # "abi", length-prefixed
        + "11" * 32 + "22" * 32 + "33" * 32  # catalog, compiled-model and prepared-kernel-pack digests, raw
        + "0100000000000000"  # one table:
        + "0100000000000000" "74" "0200000000000000" "01000000"  # "t", 2 rows, 1 column:
        + "0100000000000000" "63" "0300000000000000" "3c7534" "01" "0200000000000000"  # "c", "<u4", shape (2,)
        + "01000000" "02000000")
    assert content_digest(template_input) == hashlib.sha256(stream).hexdigest()


def test_drafts_given_out_of_order_come_out_canonical():
    b = builder()
    third, half = b.factor(Fraction(1, 3)), b.factor(Fraction(1, 2))
    late, early = (b.parameter(template_string_id=b.string(f"parameter:{name}"), default_factor_id=factor,
                               semantic_digest_id=b.digest(bytes([k]) * 32))
                   for name, factor, k in (("z", third, 2), ("a", half, 1)))
    b.transition(template_string_id=b.string("transition:t"),
                 coupling_parameter_sequence_id=b.sequence(Seq.PARAMETER_SET, [late, early]),
                 canonical_input_order_sequence_id=b.sequence(Seq.VALUES, [1, 0]),
                 coupling_order_set_id=b.coupling_orders({"QED": 1, "QCD": 2}),
                 semantic_digest_id=b.digest(bytes([3]) * 32))
    b.closure(template_string_id=b.string("closure:c"),
              coupling_parameter_sequence_id=b.sequence(Seq.PARAMETER_SET, [early, late]),
              semantic_digest_id=b.digest(bytes([4]) * 32))
    t = b.finish()
    strings = t.strings
    assert [s.encode() for s in strings] == sorted(s.encode() for s in strings)
    parameters = t["parameters"]
    assert [strings[s] for s in parameters["template_string_id"]] == ["parameter:a", "parameter:z"]
    assert parameters["id"].tolist() == [0, 1]
    # Factors in the order of their written integers: 1/2 before 1/3.
    assert t.factors == [(Fraction(1, 2), 0), (Fraction(1, 3), 0)]
    assert parameters["default_factor_id"].tolist() == [0, 1]
    assert [t.digests[d][0] for d in parameters["semantic_digest_id"]] == [1, 2]
    # The two parameter sets are one set once sorted; plain values keep their order.
    sequences = u32_sequences(t)
    assert sequences == [[0, 1], [1, 0]]
    transition = t["transitions"]
    assert sequences[transition["coupling_parameter_sequence_id"][0]] == [0, 1]
    assert t["closures"]["coupling_parameter_sequence_id"][0] == transition["coupling_parameter_sequence_id"][0]
    assert sequences[transition["canonical_input_order_sequence_id"][0]] == [1, 0]
    terms = t["coupling_order_terms"]
    assert [(strings[n], p) for n, p in zip(terms["name_string_id"], terms["power"].tolist())] == [("QCD", 2),
                                                                                                    ("QED", 1)]


def test_transitions_list_their_steps_semantic_digests_in_step_order():
    b = builder()
    steps = [b.contact_orbit_step(template_string_id=b.string(f"step:{name}"), semantic_digest_id=b.digest(bytes([k]) * 32))
             for name, k in (("b", 1), ("a", 2))]
    b.transition(template_string_id=b.string("transition:t"),
                 contact_orbit_step_sequence_id=b.sequence(Seq.CONTACT_ORBIT_STEP_SET, steps),
                 semantic_digest_id=b.digest(bytes([3]) * 32))
    t = b.finish()
    sequences, transition = u32_sequences(t), t["transitions"]
    assert sequences[transition["contact_orbit_step_sequence_id"][0]] == [0, 1]
    step_digests = t["contact_orbit_steps"]["semantic_digest_id"].tolist()
    assert step_digests == [1, 0]  # step:a has the digest of 2s
    assert sequences[transition["contact_orbit_step_semantic_digest_sequence_id"][0]] == step_digests
