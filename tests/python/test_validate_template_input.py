"""`_validate_recurrence_template_input_v1`: the report of a template input that validates, the inventory of
authenticated prepared-kernel IDs, the intake's refusals in its step order, the content digest, and the
arrays kept referenced and borrowed while the call reads them without the interpreter lock."""

import sys
import threading
import types

import numpy as np
import pytest

from template_tables import TemplateBuilder, colour_ordered_model_template, content_digest
from trindle_fixtures import raised
import velmorra._trindle as trindle

validate = trindle._validate_recurrence_template_input_v1

REPORT_KEYS = ["kind", "schema_version", "validation_status", "template_input_abi",
               "template_input_schema_version", "template_input_sha256", "catalog_digest", "compiled_model_digest",
               "prepared_kernel_pack_digest", "prepared_kernel_inventory_verified", "prepared_kernel_inventory_count",
               "prepared_kernel_inventory_requirement", "counts"]
# The template's record tables, counted under their own names, then the prepared kernels.
COUNTED_TABLES = ["parameters", "current_states", "sources", "quantum_flows", "contact_orbit_certificates",
                  "contact_orbit_steps", "transitions", "propagators", "closures", "color_contractions",
                  "lc_color_transition_witnesses", "symmetry_proofs", "runtime_helicity_contracts",
                  "evaluator_bindings"]
REQUIREMENT = "central registration must compare referenced IDs with the authenticated prepared pack"
ABSENT = "recurrence template references prepared-kernel IDs absent from the authenticated pack inventory: "
SENTINEL = 0xFFFFFFFF


@pytest.fixture(scope="module")
def model():
    return colour_ordered_model_template()


def empty_template():
    """A template of no records: one header row and the three envelope digests."""
    return TemplateBuilder(compiled_model_digest=bytes([0xC1]) * 32, prepared_kernel_pack_digest=bytes([0xC2]) * 32,
                           catalog_digest=bytes([0xC3]) * 32).finish()


def frozen(values):
    array = np.array(values, copy=True)
    array.flags.writeable = False
    return array


def editable(template):
    """The input as a tree of namespaces that a test may edit, every column a fresh read-only array of its own."""
    tables = [types.SimpleNamespace(name=t.name, row_count=t.row_count,
                                    columns=[types.SimpleNamespace(name=c.name, values=frozen(c.values))
                                             for c in t.columns])
              for t in template.tables]
    return types.SimpleNamespace(abi=template.abi, digest=template.digest, canonical_digest=template.canonical_digest,
                                 catalog_digest=template.catalog_digest,
                                 compiled_model_digest=template.compiled_model_digest,
                                 prepared_kernel_pack_digest=template.prepared_kernel_pack_digest, tables=tables)


def table_of(t, name):
    return next(table for table in t.tables if table.name == name)


def column_of(t, table, name):
    return next(column for column in table_of(t, table).columns if column.name == name)


def redigested(t):
    t.digest = t.canonical_digest = content_digest(t)
    return t


def referenced_kernels(template):
    return sorted(set(template["evaluator_bindings"]["prepared_kernel_id"].tolist()) - {SENTINEL})


def test_registered_with_its_signature():
    assert trindle.__all__.index("_validate_recurrence_template_input_v1") == trindle.__all__.index(
        "_lower_recurrence_direct_v2") + 1
    assert validate.__text_signature__ == "(template_input, authenticated_prepared_kernel_ids=None)"
    assert raised(validate)[:2] == (
        TypeError, "_validate_recurrence_template_input_v1() missing 1 required positional argument: 'template_input'")


def test_the_model_template_validates(model):
    report = validate(model)
    assert list(report) == REPORT_KEYS
    assert {key: report[key] for key in REPORT_KEYS[:5]} == {
        "kind": "velmorra-recurrence-template-validation-result", "schema_version": 1,
        "validation_status": "validated", "template_input_abi": "velmorra-recurrence-template-input-v1",
        "template_input_schema_version": 2}
    assert report["template_input_sha256"] == model.digest == model.canonical_digest
    assert (report["catalog_digest"], report["compiled_model_digest"], report["prepared_kernel_pack_digest"]) == (
        model.catalog_digest, model.compiled_model_digest, model.prepared_kernel_pack_digest)
    assert (report["prepared_kernel_inventory_verified"], report["prepared_kernel_inventory_count"],
            report["prepared_kernel_inventory_requirement"]) == (False, None, REQUIREMENT)
    counts = report["counts"]
    assert list(counts) == [*COUNTED_TABLES, "prepared_kernels", "referenced_prepared_kernels"]
    assert [counts[name] for name in COUNTED_TABLES] == [model[name].row_count for name in COUNTED_TABLES]
    assert counts["prepared_kernels"] == counts["referenced_prepared_kernels"] == len(referenced_kernels(model)) == 16
    # Keyword and positional forms, a list or a tuple of IDs.
    assert validate(template_input=model, authenticated_prepared_kernel_ids=None) == report
    verified = validate(model, tuple(range(20)))
    assert "prepared_kernel_inventory_requirement" not in verified
    assert (verified["prepared_kernel_inventory_verified"], verified["prepared_kernel_inventory_count"]) == (True, 20)
    assert verified["counts"] == counts
    assert validate(model, referenced_kernels(model))["prepared_kernel_inventory_count"] == 16


def test_tables_without_rows_and_an_empty_inventory():
    report = validate(empty_template(), [])
    assert "prepared_kernel_inventory_requirement" not in report
    assert (report["prepared_kernel_inventory_verified"], report["prepared_kernel_inventory_count"]) == (True, 0)
    assert set(report["counts"].values()) == {0}


def bound_to(kernels):
    """A template of no records but evaluator bindings to `kernels`, under its content digest: the inventory is
    compared before the template gate reads it."""
    t = editable(empty_template())
    bindings = table_of(t, "evaluator_bindings")
    bindings.row_count = len(kernels)
    for column in bindings.columns:
        column.values = frozen(np.zeros(len(kernels), column.values.dtype))
    column_of(t, "evaluator_bindings", "prepared_kernel_id").values = frozen(np.array(kernels, "<u4"))
    return redigested(t)


@pytest.mark.parametrize("make, ids, message", [
    (lambda model: model, [], ABSENT + "[0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]"),
    (lambda model: model, [3, 3], "authenticated prepared-kernel ID inventory contains duplicates"),
    (lambda model: empty_template(), [3, 3], "authenticated prepared-kernel ID inventory contains duplicates"),
    (lambda model: model, [SENTINEL], "authenticated prepared-kernel ID inventory contains the missing-ID sentinel"),
    (lambda model: bound_to([9, 2, 2]), [9], ABSENT + "[2]"),
    # Authenticated, the bindings reach the template gate, which counts them against the header.
    (lambda model: bound_to([9, 2, 2]), [2, 9], "catalog header declares 0 evaluator bindings, found 3"),
    (lambda model: bound_to([SENTINEL, SENTINEL]), [5], "catalog header declares 0 evaluator bindings, found 2"),
], ids=["empty list, kernels referenced", "duplicates", "duplicates, nothing referenced", "sentinel", "absent 2",
        "all present", "no kernel bound"])
def test_inventory_refusals(model, make, ids, message):
    assert raised(lambda: validate(make(model), ids))[:2] == (ValueError, message)


def numbers():
    yield 1


@pytest.mark.parametrize("ids, kind, message", [
    ("12", TypeError, "a str is not accepted as a sequence"),
    ({1, 2}, TypeError, "'set' object is not an instance of 'Sequence'"),
    (numbers(), TypeError, "'generator' object is not an instance of 'Sequence'"),
    ([1, "2"], TypeError, None),
    ([-1], OverflowError, "out of range integral type conversion attempted"),
    ([2**32], OverflowError, "out of range integral type conversion attempted"),
], ids=["str", "set", "generator", "str item", "-1", "2^32"])
def test_id_conversion_comes_before_the_input(ids, kind, message):
    # The input has none of its attributes: only the ID list is looked at.
    found_kind, found_message, notes = raised(lambda: validate(object(), ids))
    assert found_kind is kind
    assert message is None or found_message == message
    assert notes == ["while processing 'authenticated_prepared_kernel_ids'"]


class OnlyAbi:
    """An input whose every attribute but `abi` fails the test when it is read."""

    abi = "velmorra-recurrence-template-input-v2"

    def __getattr__(self, name):
        pytest.fail(f"attribute {name} was read")


def edited(edit, base=empty_template):
    def make():
        t = editable(base())
        edit(t)
        return t
    return make


def setting(name, value):
    return edited(lambda t: setattr(t, name, value))


def setting_values(table, column, values, rows=None):
    def edit(t):
        column_of(t, table, column).values = values
        if rows is not None:
            table_of(t, table).row_count = rows
    return edited(edit)


def swap_first_two(items):
    items[0], items[1] = items[1], items[0]


def read_only_slice():
    base = np.zeros(4, "<u4")
    view = base[:0]
    view.flags.writeable = False
    return view


def flags(writeable, owndata):
    return types.SimpleNamespace(dtype=types.SimpleNamespace(str="<u4"),
                                 flags=types.SimpleNamespace(writeable=writeable, owndata=owndata))


INTAKE_CASES = [
    ("ABI version 2, nothing else read", OnlyAbi,
     ValueError, "unsupported recurrence template input ABI velmorra-recurrence-template-input-v2"),
    ("ABI not a str", setting("abi", b"velmorra-recurrence-template-input-v1"),
     TypeError, "recurrence template input abi must be a string"),
    ("upper-case digest", setting("digest", "AB" * 32),
     ValueError, "template input digest must be a lowercase SHA-256 digest"),
    ("63-character digest", setting("digest", "a" * 63),
     ValueError, "template input digest must be a lowercase SHA-256 digest"),
    ("canonical digest not a str", setting("canonical_digest", None),
     TypeError, "recurrence template input canonical_digest must be a string"),
    ("upper-case canonical digest", setting("canonical_digest", "AB" * 32),
     ValueError, "template input canonical digest must be a lowercase SHA-256 digest"),
    ("digests unequal", setting("canonical_digest", "ab" * 32),
     ValueError, "recurrence template input digest and canonical_digest disagree"),
    ("upper-case catalog digest", setting("catalog_digest", "C3" * 32),
     ValueError, "catalog_digest must be a lowercase SHA-256 digest"),
    ("zero compiled-model digest", setting("compiled_model_digest", "0" * 64),
     ValueError, "semantic digest must not be all zero"),
    ("tables not iterable", setting("tables", 33), TypeError, "recurrence template tables must be iterable"),
    ("32 tables", edited(lambda t: t.tables.pop()),
     ValueError, "recurrence template table inventory has 32 tables, expected 33"),
    ("34 tables", edited(lambda t: t.tables.append(t.tables[0])),
     ValueError, "recurrence template table inventory has 34 tables, expected 33"),
    ("two tables swapped", edited(lambda t: swap_first_two(t.tables)),
     ValueError, "recurrence template table inventory mismatch: found closures, expected catalog_header"),
    ("empty table name", edited(lambda t: setattr(t.tables[0], "name", "")),
     ValueError, "recurrence template table name must not be empty"),
    ("row_count -1", edited(lambda t: setattr(t.tables[1], "row_count", -1)),
     TypeError, "recurrence template table closures row_count must be u64"),
    ("row_count 2^64", edited(lambda t: setattr(t.tables[1], "row_count", 2**64)),
     TypeError, "recurrence template table closures row_count must be u64"),
    ("columns not iterable", edited(lambda t: setattr(t.tables[1], "columns", None)),
     TypeError, "recurrence template table closures columns must be iterable"),
    ("a column short", edited(lambda t: t.tables[1].columns.pop()),
     ValueError, "recurrence template table closures has 19 columns, expected 20"),
    ("column name not a str", edited(lambda t: setattr(t.tables[1].columns[0], "name", 1)),
     TypeError, "recurrence template input name must be a string"),
    ("column out of schema order", edited(lambda t: swap_first_two(t.tables[1].columns)),
     ValueError, "recurrence template table closures column mismatch: found template_string_id, expected id"),
    ("writeable <u8 for <u4", setting_values("closures", "id", np.zeros(0, "<u8")),
     ValueError, "closures.id has dtype <u8, expected <u4"),
    ("big-endian", setting_values("closures", "id", frozen(np.zeros(0, ">u4"))),
     ValueError, "closures.id has dtype >u4, expected <u4"),
    ("writeable, wrong shape", setting_values("closures", "id", np.zeros(5, "<u4")),
     ValueError, "closures.id must be read-only"),
    ("writeable flag not a bool", setting_values("closures", "id", flags(0, True)),
     ValueError, "closures.id must be read-only"),
    ("a slice", setting_values("closures", "id", read_only_slice()),
     ValueError, "closures.id must own its storage"),
    ("owndata flag not a bool", setting_values("closures", "id", flags(False, 1)),
     ValueError, "closures.id must own its storage"),
    ("not an array", setting_values("closures", "id", flags(False, True)),
     TypeError, "closures.id is not a NumPy array with dtype <u4"),
    ("Fortran order", setting_values("digest_catalog", "value", frozen(np.asfortranarray(np.ones((3, 32), "|u1")))),
     ValueError, "digest_catalog.value must be C-contiguous"),
    ("first dimension", setting_values("catalog_header", "schema_version", frozen(np.array([2, 2], "<u4"))),
     ValueError, "catalog_header.schema_version first dimension does not match row_count 1"),
    ("0-D", setting_values("catalog_header", "schema_version", frozen(np.array(2, "<u4"))),
     ValueError, "catalog_header.schema_version first dimension does not match row_count 1"),
    ("tail on a plain column", setting_values("catalog_header", "schema_version", frozen(np.zeros((1, 2), "<u4"))),
     ValueError, "catalog_header.schema_version has tail shape [2], expected []"),
    ("1-D digest_catalog.value", setting_values("digest_catalog", "value", frozen(np.zeros(3, "|u1"))),
     ValueError, "digest_catalog.value has tail shape [], expected [32]"),
]


@pytest.mark.parametrize("make, kind, message", [case[1:] for case in INTAKE_CASES],
                         ids=[case[0] for case in INTAKE_CASES])
def test_intake_refusals(make, kind, message):
    assert raised(lambda: validate(make()))[:2] == (kind, message)


def test_a_missing_attribute_raises_its_attribute_error():
    t = editable(empty_template())
    del t.tables[2].columns[0].values
    assert raised(lambda: validate(t))[0] is AttributeError


def test_tables_from_a_generator():
    template = empty_template()
    t = editable(template)
    t.tables = (table for table in t.tables)
    assert validate(t) == validate(template)


def test_the_digest_covers_every_element_and_the_raw_envelope(model):
    changed = editable(model)
    text = column_of(changed, "string_bytes", "value")
    text.values = frozen(np.concatenate([text.values[:1] ^ 1, text.values[1:]]))
    assert raised(lambda: validate(changed))[:2] == (
        ValueError, f"recurrence template input digest mismatch: declared {model.digest}, found "
                    f"{content_digest(changed)}")

    # Hashing the envelope digests' hexadecimal texts in place of their bytes gives another digest.
    as_text = editable(model)
    as_text.digest = as_text.canonical_digest = content_digest(types.SimpleNamespace(
        abi=model.abi, tables=model.tables, **{name: getattr(model, name).encode().hex() for name in (
            "catalog_digest", "compiled_model_digest", "prepared_kernel_pack_digest")}))
    assert as_text.digest != model.digest
    assert raised(lambda: validate(as_text))[:2] == (
        ValueError, f"recurrence template input digest mismatch: declared {as_text.digest}, found {model.digest}")


def test_after_a_call_no_array_is_referenced_or_borrowed(seams, model):
    good = editable(model)
    stale = editable(model)
    stale.digest = stale.canonical_digest = "ab" * 32
    for t, outcome in ((good, None), (stale, ValueError)):
        arrays = [c.values for table in t.tables for c in table.columns]
        counts = [sys.getrefcount(a) for a in arrays]
        if outcome is None:
            validate(t)
        else:
            assert raised(lambda: validate(t))[0] is outcome
        assert [sys.getrefcount(a) for a in arrays] == counts
        assert all(seams.exclusive_array_borrow(a) is not None for a in arrays)


def test_an_array_borrowed_for_writing_is_refused(seams, model):
    t = editable(model)
    values = column_of(t, "parameters", "id").values
    writer = seams.exclusive_array_borrow(values)
    assert raised(lambda: validate(t))[:2] == (ValueError, "parameters.id is already borrowed for writing")
    del writer
    assert validate(t)["template_input_sha256"] == model.digest


def test_another_thread_during_the_call_neither_changes_the_report_nor_borrows_a_column(seams, model):
    """While the call reads the arrays without the interpreter lock (it holds a reference to each), a second thread
    asks to borrow one for writing and replaces every column's `values`, dropping the input's references: the
    borrow is refused and the report is an undisturbed call's."""
    undisturbed = validate(model)
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # the threads take turns often
    refused = 0
    try:
        # Ten disturbed calls at least, and as many more as it takes (a bounded number) for the second
        # thread to meet one while it holds the arrays: how often it does depends on the machine's load.
        for attempt in range(400):
            if attempt >= 10 and refused > 0:
                break
            t = editable(model)
            columns = [c for table in t.tables for c in table.columns]
            target = column_of(t, "string_bytes", "value").values
            state = {"returned": False, "refused": False, "granted while held": False}

            def disturb():
                unheld = sys.getrefcount(target)
                while not state["returned"]:
                    if sys.getrefcount(target) > unheld:
                        try:
                            writer = seams.exclusive_array_borrow(target)
                        except RuntimeError:
                            state["refused"] = True
                        else:
                            # Granted after the call let the array go is no fault; granted while it holds it is.
                            state["granted while held"] = sys.getrefcount(target) > unheld
                            del writer
                        for c in columns:
                            c.values = frozen(np.zeros_like(c.values))
                        return

            thread = threading.Thread(target=disturb)
            thread.start()
            try:
                report = validate(t)
            finally:
                state["returned"] = True  # a call that raised ends the second thread too
                thread.join()
            assert report == undisturbed
            assert not state["granted while held"]
            refused += state["refused"]
    finally:
        sys.setswitchinterval(previous)
    assert refused > 0
