"""`_lower_recurrence_direct_v2` up to its lowering driver: argument conversion, the intake of the builder and
template inputs (tables of read-only NumPy columns, copied; the contents are not read yet), the digest texts and
the relation-discovery options. A call that passes every check reaches the lowering driver, whose first refusals
(an existing destination, a dispatch destination with relation discovery, the builder digest of these made-up
inputs) show that it was reached; test_recurrence_lowering.py lowers real inputs."""

import sys
import types

import numpy as np
import pytest

import builder_input_tables as builder_tables
from recurrence_lowering_inputs import lowering_template
from template_tables import TemplateBuilder
from trindle_fixtures import raised
import velmorra._trindle as trindle

class _ReachesTheDriver:
    """Equal to the (kind, message) of a refusal by the lowering driver's first steps."""
    PREFIXES = ("recurrence direct-plan destination already exists: ",
                "recurrence helicity-dispatch lowering requires relation discovery off",
                "recurrence builder input digest mismatch: declared ")

    def __eq__(self, outcome):
        return outcome[0] is ValueError and outcome[1].startswith(self.PREFIXES)

    def __repr__(self):
        return "a refusal of the lowering driver"


NOT_BUILT = _ReachesTheDriver()


def template_input():
    """An empty template (one header row, three digests) as a tree of namespaces that a test may edit."""
    return lowering_template(TemplateBuilder(compiled_model_digest=bytes([0xC1]) * 32,
                                             prepared_kernel_pack_digest=bytes([0xC2]) * 32,
                                             catalog_digest=bytes([0xC3]) * 32).finish())


def options(**changes):
    chosen = dict(point_tile_size=64, workspace_mib=16, relation_discovery_mode="off",
                  relation_discovery_precision_digits=96, relation_discovery_probe_count=4,
                  relation_discovery_verification_probe_count=4, relation_discovery_relative_tolerance=1e-70,
                  relation_discovery_absolute_tolerance=1e-80, relation_discovery_seed=0x56454C4D,
                  color_accuracy="lc")
    chosen.update(changes)
    return chosen


def lower(builder=None, template=None, destination="unused-destination", catalog=b"{}", pack="c2" * 32,
          schedule="5e" * 32, **changes):
    return trindle._lower_recurrence_direct_v2(
        builder if builder is not None else builder_tables.builder_input(),
        template if template is not None else template_input(), catalog, pack, schedule, destination,
        **options(**changes))


def table_of(namespace, name):
    return next(t for t in namespace.tables if t.name == name)


def column_of(table, name):
    return next(c for c in table.columns if c.name == name)


def test_a_complete_call_reaches_the_driver(tmp_path):
    kind, message, _ = raised(lambda: lower(destination=tmp_path / "out", relation_discovery_evidence_json=b"{}",
                                            helicity_dispatch_destination=str(tmp_path / "dispatch"),
                                            progress_callback=print))
    assert (kind, message) == (ValueError, "recurrence helicity-dispatch lowering requires relation discovery off")
    assert not (tmp_path / "out").exists()


def test_registered_with_its_signature():
    function = trindle._lower_recurrence_direct_v2
    assert trindle.__all__.index("_lower_recurrence_direct_v2") == trindle.__all__.index(
        "_lower_eager_runtime_v1") + 1
    assert function.__text_signature__.startswith(
        "(builder_input, prepared_template_input, direct_template_catalog_json, prepared_kernel_pack_digest, "
        "schedule_semantic_digest, destination, *, point_tile_size,")
    assert raised(lambda: function(1, 2, b"", "", "", "d")) == (
        TypeError, "_lower_recurrence_direct_v2() missing 10 required keyword arguments: 'point_tile_size', "
        "'workspace_mib', 'relation_discovery_mode', 'relation_discovery_precision_digits', "
        "'relation_discovery_probe_count', 'relation_discovery_verification_probe_count', "
        "'relation_discovery_relative_tolerance', 'relation_discovery_absolute_tolerance', "
        "'relation_discovery_seed', and 'color_accuracy'", [])


def set_values(table, column, values):
    def edit(b):
        column_of(table_of(b, table), column).values = values
    return edit


def set_attribute(name, value):
    return lambda b: setattr(b, name, value)


def set_rows(table, rows):
    def edit(b):
        table_of(b, table).row_count = rows
    return edit


def read_only_view():
    base = np.zeros(4, "<u4")
    view = base[:0]
    view.flags.writeable = False
    return view


def not_an_array(dtype):
    return types.SimpleNamespace(dtype=types.SimpleNamespace(str=dtype),
                                 flags=types.SimpleNamespace(writeable=False, owndata=True))


def swap_first_two(b):
    b.tables[0], b.tables[1] = b.tables[1], b.tables[0]


def with_pairing(edit=lambda b: None):
    def make():
        b = builder_tables.builder_input(fermion_pairing={})
        edit(b)
        return b
    return make


def plain(edit=lambda b: None, rows=None):
    def make():
        b = builder_tables.builder_input(rows)
        edit(b)
        return b
    return make


def pairing_header_dtype(b):
    column_of(b.fermion_pairing_tables[0], "schema_version").values = builder_tables.frozen(np.zeros(0, "<u8"))


BUILDER_CASES = [
    ("abi one byte off", plain(set_attribute("abi", "velmorra-recurrence-builder-input-v3")),
     ValueError, "unsupported recurrence builder input ABI velmorra-recurrence-builder-input-v3"),
    ("abi not a str", plain(set_attribute("abi", b"velmorra-recurrence-builder-input-v2")),
     TypeError, "recurrence builder input abi must be a string"),
    ("upper-case digest", plain(set_attribute("digest", "AB" * 32)),
     ValueError, "recurrence builder input digest must be a lowercase SHA-256 digest"),
    ("22 tables", plain(lambda b: b.tables.pop()),
     ValueError, "recurrence builder table inventory has 22 tables, expected 23"),
    ("tables not iterable", plain(set_attribute("tables", 7)), TypeError, "recurrence builder tables must be iterable"),
    ("misplaced table", plain(swap_first_two),
     ValueError, "recurrence builder table inventory mismatch: found bitset_words, expected bitset_ranges"),
    ("empty table name", plain(lambda b: setattr(b.tables[0], "name", "")),
     ValueError, "recurrence builder table name must not be empty"),
    ("negative row count", plain(set_rows("bitset_ranges", -1)),
     TypeError, "recurrence builder table bitset_ranges row_count must be u64"),
    ("row count 2^64", plain(set_rows("bitset_ranges", 2**64)),
     TypeError, "recurrence builder table bitset_ranges row_count must be u64"),
    ("a column short", plain(lambda b: table_of(b, "header").columns.pop()),
     ValueError, "recurrence builder table header has 12 columns, expected 13"),
    ("misplaced column", plain(lambda b: table_of(b, "bitset_ranges").columns.reverse()),
     ValueError, "recurrence builder table bitset_ranges column mismatch: found bit_count, expected id"),
    ("<i8 for <u8", plain(set_values("bitset_ranges", "start", builder_tables.frozen(np.zeros(0, "<i8")))),
     ValueError, "bitset_ranges.start has dtype <i8, expected <u8"),
    ("writeable", plain(set_values("bitset_ranges", "id", np.zeros(0, "<u4"))),
     ValueError, "bitset_ranges.id must be read-only"),
    ("read-only slice", plain(set_values("bitset_ranges", "id", read_only_view())),
     ValueError, "bitset_ranges.id must own its storage"),
    ("not an array", plain(set_values("bitset_ranges", "id", not_an_array("<u4"))),
     TypeError, "bitset_ranges.id is not a NumPy array with dtype <u4"),
    ("Fortran order", plain(set_values("digest_catalog", "value", builder_tables.frozen(np.zeros((32, 3), "|u1")).T),
                            {"digest_catalog": 3}),
     ValueError, "digest_catalog.value must own its storage"),
    ("Fortran order, owning",
     plain(set_values("digest_catalog", "value", builder_tables.frozen(np.asfortranarray(np.zeros((3, 32), "|u1")))),
           {"digest_catalog": 3}),
     ValueError, "digest_catalog.value must be C-contiguous"),
    ("tail (3, 16)", plain(set_values("digest_catalog", "value", builder_tables.frozen(np.zeros((3, 16), "|u1"))),
                           {"digest_catalog": 3}),
     ValueError, "digest_catalog.value has tail shape [16], expected [32]"),
    ("id (4,) with 3 rows", plain(set_values("digest_catalog", "id", builder_tables.frozen(np.zeros(4, "<u4"))),
                                  {"digest_catalog": 3}),
     ValueError, "digest_catalog.id first dimension does not match row_count 3"),
    ("tail on a plain column", plain(set_values("bitset_words", "value", builder_tables.frozen(np.zeros((0, 1), "<u8")))),
     ValueError, "bitset_words.value has tail shape [1], expected []"),
    ("pairing tables None", plain(set_attribute("fermion_pairing_tables", None)),
     TypeError, "recurrence fermion-pairing tables must be iterable"),
    ("18 pairing tables", with_pairing(lambda b: b.fermion_pairing_tables.pop()),
     ValueError, "recurrence fermion-pairing table inventory has 18 tables, expected 19"),
    ("pairing digest None", with_pairing(set_attribute("fermion_pairing_digest", None)),
     ValueError, "recurrence fermion-pairing tables require a canonical digest"),
    ("pairing digest absent", with_pairing(lambda b: delattr(b, "fermion_pairing_digest")),
     ValueError, "recurrence fermion-pairing tables require a canonical digest"),
    ("pairing digest 42", with_pairing(set_attribute("fermion_pairing_digest", 42)),
     TypeError, "recurrence fermion-pairing digest must be a string"),
    ("pairing digest upper-case", with_pairing(set_attribute("fermion_pairing_digest", "AB" * 32)),
     ValueError, "recurrence fermion-pairing digest must be a lowercase SHA-256 digest"),
    ("pairing table misplaced", with_pairing(lambda b: b.fermion_pairing_tables.reverse()),
     ValueError, "recurrence fermion-pairing table inventory mismatch: found string_bytes, expected header"),
    ("pairing row count", with_pairing(lambda b: setattr(b.fermion_pairing_tables[1], "row_count", "1")),
     TypeError, "recurrence fermion-pairing table endpoints row_count must be u64"),
    ("pairing dtype", with_pairing(pairing_header_dtype),
     ValueError, "fermion_pairing.header.schema_version has dtype <u8, expected <u4"),
]


@pytest.mark.parametrize("make, kind, message", [case[1:] for case in BUILDER_CASES],
                         ids=[case[0] for case in BUILDER_CASES])
def test_builder_intake_refusals(make, kind, message):
    assert raised(lambda: lower(builder=make()))[:2] == (kind, message)


def test_a_dict_is_not_read_by_item():
    kind, message, _ = raised(lambda: lower(builder={"abi": builder_tables.INPUT_ABI}))
    assert kind is AttributeError and "abi" in message


@pytest.mark.parametrize("make", [
    plain(set_attribute("digest", "0" * 64)),  # all zero passes the intake
    plain(set_rows("bitset_ranges", np.int64(0))),
    plain(lambda b: (setattr(b, "fermion_pairing_tables", []), setattr(b, "fermion_pairing_digest", 42))),
    plain(set_attribute("fermion_pairing_digest", "garbage")),
    with_pairing(),
    plain(rows={"digest_catalog": 3, "bitset_words": 2, "string_bytes": 5}),
], ids=["zero digest", "numpy row count", "empty pairing tables", "no pairing tables", "pairing tables",
        "some rows"])
def test_builder_inputs_that_pass_the_intake(make):
    assert raised(lambda: lower(builder=make()))[:2] == NOT_BUILT


def template_with(edit):
    def make():
        t = template_input()
        edit(t)
        return t
    return make


def set_template_values(table, column, values):
    def edit(t):
        column_of(table_of(t, table), column).values = values
    return edit


def repeat_column(t):
    columns = table_of(t, "catalog_header").columns
    columns[1] = builder_tables.column(columns[0].name, columns[1].values)


TEMPLATE_CASES = [
    ("abi", template_with(set_attribute("abi", "velmorra-recurrence-template-input-v2")),
     ValueError, 'unsupported recurrence template input ABI "velmorra-recurrence-template-input-v2"'),
    ("digest not a str", template_with(set_attribute("digest", None)),
     TypeError, "recurrence template input digest must be a string"),
    ("canonical digest", template_with(set_attribute("canonical_digest", "0" * 63)),
     ValueError, "recurrence template canonical digest must be a lowercase SHA-256 digest"),
    ("envelope digest upper-case", template_with(set_attribute("catalog_digest", "C3" * 32)),
     ValueError, "catalog_digest must be a lowercase SHA-256 digest"),
    ("envelope digest zero", template_with(set_attribute("compiled_model_digest", "0" * 64)),
     ValueError, "semantic digest must not be all zero"),
    ("32 tables", template_with(lambda t: t.tables.pop()),
     ValueError, "recurrence template table inventory has 32 tables, expected 33"),
    ("34 tables", template_with(lambda t: t.tables.append(object())),
     ValueError, "recurrence template table inventory has 34 tables, expected 33"),
    ("misplaced table", template_with(swap_first_two),
     ValueError, 'recurrence template table inventory mismatch: found "closures", expected "catalog_header"'),
    ("empty column name", template_with(lambda t: setattr(t.tables[0].columns[0], "name", "")),
     ValueError, "recurrence template column name must not be empty"),
    ("row count", template_with(lambda t: setattr(t.tables[0], "row_count", 1.0)),
     TypeError, 'recurrence template table "catalog_header" row_count must be u64'),
    ("columns not iterable", template_with(lambda t: setattr(t.tables[0], "columns", None)),
     TypeError, 'recurrence template table "catalog_header" columns must be iterable'),
    ("a column short", template_with(lambda t: t.tables[1].columns.pop()),
     ValueError, 'recurrence template table "closures" has 19 columns, expected 20'),
    ("repeated column", template_with(repeat_column),
     ValueError, 'recurrence template table "catalog_header" repeats column schema_version'),
    ("<i8", template_with(set_template_values("closures", "id", builder_tables.frozen(np.zeros(0, "<i8")))),
     ValueError, 'closures.id has unsupported recurrence-template dtype "<i8"'),
    (">u4", template_with(set_template_values("closures", "id", builder_tables.frozen(np.zeros(0, ">u4")))),
     ValueError, 'closures.id has unsupported recurrence-template dtype ">u4"'),
    ("writeable", template_with(set_template_values("closures", "id", np.zeros(0, "<u4"))),
     ValueError, "closures.id must be read-only"),
    ("flag not a bool", template_with(set_template_values("closures", "id", types.SimpleNamespace(
        dtype=types.SimpleNamespace(str="<u4"), flags=types.SimpleNamespace(writeable=0, owndata=True)))),
     TypeError, "'int' object is not an instance of 'bool'"),
    ("(n, 2)", template_with(set_template_values("catalog_header", "schema_version",
                                                 builder_tables.frozen(np.zeros((1, 2), "<u4")))),
     ValueError, "catalog_header.schema_version has shape [1, 2], expected [1]"),
    ("0-D", template_with(set_template_values("catalog_header", "schema_version",
                                              builder_tables.frozen(np.array(2, "<u4")))),
     ValueError, "catalog_header.schema_version first dimension does not match row_count 1"),
    ("digest rows (3, 16)", template_with(set_template_values("digest_catalog", "value",
                                                              builder_tables.frozen(np.zeros((3, 16), "|u1")))),
     ValueError, "digest_catalog.value has shape [3, 16], expected [3, 32]"),
]


@pytest.mark.parametrize("make, kind, message", [case[1:] for case in TEMPLATE_CASES],
                         ids=[case[0] for case in TEMPLATE_CASES])
def test_template_intake_refusals(make, kind, message):
    assert raised(lambda: lower(template=make()))[:2] == (kind, message)


def test_the_builder_input_is_read_first():
    broken_builder = plain(set_attribute("digest", "AB" * 32))()
    broken_template = template_with(lambda t: t.tables.pop())()
    assert raised(lambda: lower(builder=broken_builder, template=broken_template))[:2] == (
        ValueError, "recurrence builder input digest must be a lowercase SHA-256 digest")


TOLERANCES = ("recurrence relation discovery: relative and absolute tolerances must be finite and nonnegative, and at "
              "least one must be positive")

OPTION_CASES = [
    ("pack digest upper-case", dict(pack="C2" * 32),
     (ValueError, "prepared kernel pack digest must be a lowercase SHA-256 digest")),
    ("schedule digest short", dict(schedule="5e" * 31),
     (ValueError, "recurrence schedule digest must be a lowercase SHA-256 digest")),
    ("mode", dict(relation_discovery_mode="Off"), (ValueError, 'recurrence relation discovery: unsupported mode "Off"')),
    ("off with 79 digits", dict(relation_discovery_precision_digits=79),
     (ValueError, "recurrence relation discovery: precision must be at least 80 decimal digits")),
    ("one probe", dict(relation_discovery_probe_count=1),
     (ValueError, "recurrence relation discovery: at least two probes are required")),
    ("one verification probe", dict(relation_discovery_verification_probe_count=1),
     (ValueError, "recurrence relation discovery: at least two verification probes are required")),
    ("tolerances (0, 0)", dict(relation_discovery_relative_tolerance=0.0, relation_discovery_absolute_tolerance=0),
     (ValueError, TOLERANCES)),
    ("tolerances (-0.0, 0)", dict(relation_discovery_relative_tolerance=-0.0, relation_discovery_absolute_tolerance=0),
     (ValueError, TOLERANCES)),
    ("NaN", dict(relation_discovery_relative_tolerance=float("nan")), (ValueError, TOLERANCES)),
    ("infinity", dict(relation_discovery_absolute_tolerance=float("inf")), (ValueError, TOLERANCES)),
    ("negative", dict(relation_discovery_absolute_tolerance=-1e-300), (ValueError, TOLERANCES)),
    ("LC", dict(color_accuracy="LC"), (ValueError, 'recurrence relation discovery: unsupported color accuracy "LC"')),
    ("tolerances (0, 1e-30)", dict(relation_discovery_relative_tolerance=0, relation_discovery_absolute_tolerance=1e-30),
     NOT_BUILT),
    ("tolerances (1e-30, -0.0)",
     dict(relation_discovery_relative_tolerance=1e-30, relation_discovery_absolute_tolerance=-0.0), NOT_BUILT),
    ("tile 0, workspace 0", dict(point_tile_size=0, workspace_mib=0), NOT_BUILT),
    ("certified reuse, nlc", dict(relation_discovery_mode="certified-reuse", color_accuracy="nlc"), NOT_BUILT),
    ("diagnostic, full", dict(relation_discovery_mode="diagnostic", color_accuracy="full"), NOT_BUILT),
]


@pytest.mark.parametrize("changes, outcome", [case[1:] for case in OPTION_CASES], ids=[case[0] for case in OPTION_CASES])
def test_digests_and_options(changes, outcome):
    assert raised(lambda: lower(**changes))[:2] == outcome


class Tolerance:
    def __float__(self):
        return 1e-70


CONVERSION_CASES = [
    ("catalog bytearray", dict(catalog=bytearray(b"{}")),
     (TypeError, "'bytearray' object is not an instance of 'bytes'", "direct_template_catalog_json")),
    ("pack digest bytes", dict(pack=b"c2" * 32),
     (TypeError, "'bytes' object is not an instance of 'str'", "prepared_kernel_pack_digest")),
    ("destination", dict(destination=3), (TypeError, None, "destination")),
    ("tile -1", dict(point_tile_size=-1),
     (OverflowError, "out of range integral type conversion attempted", "point_tile_size")),
    ("workspace 2^32", dict(workspace_mib=2**32),
     (OverflowError, "out of range integral type conversion attempted", "workspace_mib")),
    ("probes 1.0", dict(relation_discovery_probe_count=1.0), (TypeError, None, "relation_discovery_probe_count")),
    ("tolerance text", dict(relation_discovery_relative_tolerance="1e-70"),
     (TypeError, None, "relation_discovery_relative_tolerance")),
    ("seed -1", dict(relation_discovery_seed=-1), (OverflowError, None, "relation_discovery_seed")),
    ("evidence memoryview", dict(relation_discovery_evidence_json=memoryview(b"{}")),
     (TypeError, "'memoryview' object is not an instance of 'bytes'", "relation_discovery_evidence_json")),
    ("dispatch destination", dict(helicity_dispatch_destination=1.5), (TypeError, None, "helicity_dispatch_destination")),
    # The first refused argument in declaration order is the one named.
    ("two refused", dict(catalog="{}", point_tile_size=-1),
     (TypeError, "'str' object is not an instance of 'bytes'", "direct_template_catalog_json")),
]


@pytest.mark.parametrize("changes, outcome", [case[1:] for case in CONVERSION_CASES],
                         ids=[case[0] for case in CONVERSION_CASES])
def test_conversion_errors_name_their_argument(changes, outcome):
    kind, message, notes = raised(lambda: lower(builder=object(), template=object(), **changes))
    expected_kind, expected_message, parameter = outcome
    assert kind is expected_kind
    if expected_message is not None:
        assert message == expected_message
    assert notes == [f"while processing '{parameter}'"]


def test_conversions_accept_what_the_interpreter_converts(tmp_path):
    assert raised(lambda: lower(destination=tmp_path, helicity_dispatch_destination=tmp_path / "d",
                                relation_discovery_relative_tolerance=Tolerance(),
                                relation_discovery_absolute_tolerance=0, relation_discovery_seed=np.uint64(2**64 - 1),
                                point_tile_size=np.uint32(7), catalog=type("Catalog", (bytes,), {})(b"{}"),
                                relation_discovery_evidence_json=None, progress_callback=None))[:2] == NOT_BUILT


def every_array(builder, template):
    tables = [*builder.tables, *getattr(builder, "fermion_pairing_tables", []), *template.tables]
    return [column.values for table in tables for column in table.columns]


def test_after_the_intake_no_array_is_referenced_or_borrowed(seams):
    builder = builder_tables.builder_input({"digest_catalog": 2, "bitset_words": 3}, fermion_pairing={"header": 1})
    template = template_input()
    arrays = every_array(builder, template)
    counts = [sys.getrefcount(a) for a in arrays]
    assert raised(lambda: lower(builder=builder, template=template))[:2] == NOT_BUILT
    assert [sys.getrefcount(a) for a in arrays] == counts
    writers = [seams.exclusive_array_borrow(a) for a in arrays]
    assert all(w is not None for w in writers)


def test_a_column_borrowed_for_writing_is_refused(seams):
    builder = builder_tables.builder_input({"bitset_words": 3})
    words = column_of(table_of(builder, "bitset_words"), "value").values
    writer = seams.exclusive_array_borrow(words)
    assert raised(lambda: lower(builder=builder))[:2] == (ValueError, "bitset_words.value is already borrowed for writing")
    del writer
    assert raised(lambda: lower(builder=builder))[:2] == NOT_BUILT
    # Every call withdrew its own borrow, the refused one included.
    assert seams.exclusive_array_borrow(words) is not None


def test_driver_refusals_in_step_order_leave_the_files_untouched(tmp_path):
    (tmp_path / "directory").mkdir()
    (tmp_path / "dangling").symlink_to(tmp_path / "nowhere")
    out, dispatch = tmp_path / "out", tmp_path / "dispatch"
    exists = "recurrence direct-plan destination already exists: {}"
    discovery_off = "recurrence helicity-dispatch lowering requires relation discovery off"
    cases = [
        (dict(destination=tmp_path / "directory"), exists.format(tmp_path / "directory")),
        (dict(destination=tmp_path / "dangling", helicity_dispatch_destination=tmp_path / "dangling"),
         exists.format(tmp_path / "dangling")),
        (dict(destination=out, helicity_dispatch_destination=tmp_path / "dangling"),
         f"recurrence helicity-dispatch destination already exists: {tmp_path / 'dangling'}"),
        (dict(destination=out, helicity_dispatch_destination=dispatch, relation_discovery_mode="diagnostic"),
         discovery_off),
        (dict(destination=out, helicity_dispatch_destination=dispatch, relation_discovery_evidence_json=b"{}"),
         discovery_off),
        (dict(destination=out, helicity_dispatch_destination=out),
         "recurrence helicity-dispatch destination equals the direct-plan destination"),
        (dict(destination=out, helicity_dispatch_destination=tmp_path / "." / "out"),
         "recurrence helicity-dispatch destination equals the direct-plan destination"),
    ]
    for changes, message in cases:
        assert raised(lambda: lower(**changes))[:2] == (ValueError, message), changes
    # A wrong builder digest names both texts, before any table is decoded (these tables decode to nothing).
    builder = builder_tables.builder_input()
    builder.digest = "ab" * 32
    kind, message, _ = raised(lambda: lower(builder=builder, destination=out))
    assert kind is ValueError
    assert message.startswith(f"recurrence builder input digest mismatch: declared {'ab' * 32}, found ")
    assert len(message.rsplit(" ", 1)[1]) == 64
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dangling", "directory"]
