"""`_lower_eager_runtime_v1`: the intake of the eager lowering input in its step order, the input and schema
digests, the table inventory, the input view's refusals, the result, and the private copy of an array that does not
own its memory. Inputs are the Python writer's phi^3 input (tests/python/writer), edited."""

import importlib.resources
import json
import pathlib
import threading
import types

import numpy as np
import pytest

import velmorra._trindle as trindle
from writer import eager_processes
from writer.lowering_input import SCHEMA_FILE, input_digest, read_only, schema_digest

NOT_CONTIGUOUS = "NumPy column is not contiguous: The given array is not contiguous or is misaligned."
SCHEMA_MISMATCH = "eager lowering table/column schema does not match input ABI v1: {}"


@pytest.fixture(scope="module")
def phi3():
    return eager_processes.phi3_process().lowering_input


@pytest.fixture
def handed(phi3):
    return phi3.handed_over()


def table(handed, name):
    return next(t for t in handed.tables if t.name == name)


def column(handed, table_name, name):
    return next(c for c in table(handed, table_name).columns if c.name == name)


def redigest(handed):
    handed.digest = input_digest(handed)
    return handed


def lower(handed, tmp_path, name="eager-runtime.kolvex"):
    return trindle._lower_eager_runtime_v1(handed, str(tmp_path / name))


def refused(handed, tmp_path):
    with pytest.raises(Exception) as raised:
        lower(handed, tmp_path)
    return type(raised.value), str(raised.value)


def fake_array(dtype="<u4", writeable=False):
    return types.SimpleNamespace(dtype=types.SimpleNamespace(str=dtype), flags=types.SimpleNamespace(writeable=writeable))


# ---------------------------------------------------------------------------------------------
# Digests and inventory.

def test_the_input_digest_sees_every_element(handed, tmp_path):
    result = lower(handed, tmp_path)
    assert result["lowering_input_sha256"] == handed.digest == input_digest(handed)
    # One element of a column no lowering step reads (the particle a built current carries): a new input digest, the
    # same schema digest.
    particle = column(handed, "currents", "particle_id")
    carried = np.array(particle.values)
    carried[-1] += 1
    particle.values = read_only(carried)
    stale = handed.digest
    assert refused(handed, tmp_path) == (ValueError, "eager lowering input digest does not match its primitive columns")
    assert lower(redigest(handed), tmp_path)["lowering_input_sha256"] not in (stale, result["lowering_input_sha256"])
    # The declared digest is compared as text, after everything else.
    handed.digest = handed.digest.upper()
    assert refused(handed, tmp_path) == (ValueError, "eager lowering input digest does not match its primitive columns")
    table(handed, "metadata").name = "metadatum"
    assert refused(handed, tmp_path) == (ValueError, "eager lowering table inventory does not match input ABI v1")


def test_the_schema_a_producer_follows_is_installed_beside_the_module(handed, tmp_path):
    installed = importlib.resources.files("velmorra").joinpath(SCHEMA_FILE)
    source = pathlib.Path(__file__).resolve().parents[2] / "core" / "eager" / "lowering" / "lowering_input_schema_v1.json"
    assert installed.read_bytes() == source.read_bytes()
    # The writer lays its input out by the installed file alone, and the intake takes that layout.
    layout = [(t["name"], [(c["name"], c["dtype"], tuple(c.get("trailing_dims", []))) for c in t["columns"]])
              for t in json.loads(installed.read_text())]
    assert layout == [(t.name, [(c.name, c.values.dtype.str, c.values.shape[1:]) for c in t.columns])
                      for t in handed.tables]
    lower(handed, tmp_path)
    # The function says where the file is.
    assert 'importlib.resources.files("velmorra").joinpath("eager_lowering_input_schema_v1.json")' in (
        trindle._lower_eager_runtime_v1.__doc__)


def swap_current_columns(handed):
    columns = table(handed, "currents").columns
    columns[0], columns[1] = columns[1], columns[0]


def line_ids_of_shape(*trailing):
    def edit(handed):
        column(handed, "color_open_lines", "line_id").values = read_only(np.zeros((0, *trailing), dtype="<u4"))
    return edit


def test_the_schema_digest_sees_column_order_rank_and_trailing_dimensions(phi3, handed, tmp_path):
    fixed = schema_digest(handed)
    lower(handed, tmp_path)  # the writer's layout has the fixed digest; its empty tables hold (0,) columns
    found = set()
    for edit in (swap_current_columns, line_ids_of_shape(3), line_ids_of_shape(1, 3)):
        edited = phi3.handed_over()
        edit(edited)
        digest = schema_digest(edited)
        assert refused(edited, tmp_path) == (ValueError, SCHEMA_MISMATCH.format(digest))
        found.add(digest)
    assert len(found) == 3 and fixed not in found


def test_a_misaligned_column_is_not_contiguous(handed, tmp_path):
    rows = table(handed, "currents").row_count
    misaligned = np.frombuffer(bytes(4 * rows + 1), dtype="<u4", offset=1, count=rows)
    assert misaligned.flags.c_contiguous and not misaligned.flags.aligned
    column(handed, "currents", "particle_id").values = misaligned.view("<i4")
    assert refused(handed, tmp_path) == (ValueError, NOT_CONTIGUOUS)


def test_a_65th_table_fails_the_inventory(handed, tmp_path):
    handed.tables.append(types.SimpleNamespace(name="zzz", row_count=0, columns=[]))
    assert refused(handed, tmp_path) == (ValueError, "eager lowering table inventory does not match input ABI v1")


# ---------------------------------------------------------------------------------------------
# The intake, step by step.

def set_attribute(name, value):
    return lambda handed: setattr(handed, name, value)


def set_values(table_name, name, values):
    return lambda handed: setattr(column(handed, table_name, name), "values", values(handed))


def current_ids(handed):
    return column(handed, "currents", "id").values


def interaction_orders(handed):
    return column(handed, "interactions", "canonical_input_order").values


def writable(array):
    out = np.array(array)
    out.flags.writeable = True
    return out


def frozen(array):
    array.flags.writeable = False
    return array


def duplicate_first_column(handed):
    columns = table(handed, "currents").columns
    columns.append(types.SimpleNamespace(name="id", values=columns[0].values))


def duplicate_first_table(handed):
    handed.tables.insert(1, handed.tables[0])


def swap_first_tables(handed):
    handed.tables[0], handed.tables[1] = handed.tables[1], handed.tables[0]


def color_contraction_rows(rows):
    def edit(handed):
        metadata = table(handed, "color_contraction_metadata")
        metadata.row_count = rows
        for c in metadata.columns:
            c.values = read_only(np.zeros(rows, dtype=c.values.dtype))
        redigest(handed)
    return edit


INTAKE_CASES = [
    ("abi", set_attribute("abi", "v0"), ValueError, 'unsupported eager lowering input ABI "v0"'),
    ("abi type", set_attribute("abi", 1), TypeError, "eager lowering abi must be a string"),
    ("process key", set_attribute("process_key", ""), ValueError, "eager lowering process_key must not be empty"),
    ("catalog not iterable", set_attribute("string_catalog", 5), TypeError, "string_catalog must be iterable"),
    ("catalog entry type", set_attribute("canonical_ir_catalog", ["a", 7]), TypeError,
     "'int' object is not an instance of 'str'"),
    ("empty limitations", set_attribute("semantic_limitations", []), ValueError,
     "semantic_limitations must not be empty"),
    ("empty catalog entry", set_attribute("string_catalog", ["a", ""]), ValueError,
     "string_catalog entries must not be empty"),
    ("repeated catalog entry", set_attribute("canonical_ir_catalog", ["a", "b", "a"]), ValueError,
     "canonical_ir_catalog contains duplicate strings"),
    ("tables not iterable", set_attribute("tables", None), TypeError, "eager lowering tables must be iterable"),
    ("repeated table", duplicate_first_table, ValueError, "eager lowering table names must be unique and sorted"),
    ("descending tables", swap_first_tables, ValueError, "eager lowering table names must be unique and sorted"),
    ("negative row count", lambda h: setattr(table(h, "bitset_ranges"), "row_count", -1), OverflowError, None),
    ("text row count", lambda h: setattr(table(h, "bitset_ranges"), "row_count", "4"), TypeError, None),
    ("columns not iterable", lambda h: setattr(table(h, "currents"), "columns", 3), TypeError,
     "eager lowering columns must be iterable"),
    ("repeated column", duplicate_first_column, ValueError, 'table "currents" contains duplicate column "id"'),
    ("writable before dtype", set_values("currents", "id", lambda h: writable(current_ids(h).astype("<f4"))),
     ValueError, "currents.id must be read-only"),
    ("float32", set_values("currents", "id", lambda h: read_only(current_ids(h).astype("<f4"))), ValueError,
     'currents.id has unsupported dtype "<f4"'),
    ("big-endian u32", set_values("currents", "id", lambda h: read_only(current_ids(h).astype(">u4"))), ValueError,
     'currents.id has unsupported dtype ">u4"'),
    ("fake array", set_values("currents", "id", lambda h: fake_array()), TypeError,
     "currents.id is not a NumPy array with dtype <u4"),
    ("integer writeable flag", set_values("currents", "id", lambda h: fake_array(writeable=0)), TypeError,
     "'int' object is not an instance of 'bool'"),
    ("Fortran order", set_values("interactions", "canonical_input_order",
                                 lambda h: frozen(np.asfortranarray(interaction_orders(h)))), ValueError,
     "interactions.canonical_input_order must be C-contiguous"),
    ("strided column", set_values("currents", "id", lambda h: frozen(np.repeat(current_ids(h), 2)[::2])), ValueError,
     "currents.id must be C-contiguous"),
    ("zero-dimensional column", set_values("currents", "id", lambda h: read_only(np.array(3, dtype="<u4"))),
     ValueError, "currents.id shape does not match row_count"),
    ("short column", set_values("currents", "id", lambda h: current_ids(h)[1:]), ValueError,
     "currents.id shape does not match row_count"),
    ("no colour-contraction row", color_contraction_rows(0), ValueError,
     "color_contraction_metadata must contain exactly one row"),
    ("two colour-contraction rows", color_contraction_rows(2), ValueError,
     "color_contraction_metadata must contain exactly one row"),
]


@pytest.mark.parametrize("edit, kind, message", [case[1:] for case in INTAKE_CASES],
                         ids=[case[0] for case in INTAKE_CASES])
def test_the_intake_refuses(handed, tmp_path, edit, kind, message):
    edit(handed)
    got_kind, got_message = refused(handed, tmp_path)
    assert got_kind is kind
    if message is not None:
        assert got_message == message
    assert not (tmp_path / "eager-runtime.kolvex").exists()


def test_a_missing_attribute_passes_on(handed, tmp_path):
    del handed.model_name
    with pytest.raises(AttributeError):
        lower(handed, tmp_path)


def test_an_array_borrowed_for_writing_is_refused(seams, handed, tmp_path):
    ids = current_ids(handed)
    writer = seams.exclusive_array_borrow(ids)
    assert refused(handed, tmp_path) == (ValueError, "currents.id is already borrowed for writing")
    del writer
    lower(handed, tmp_path)  # the failed call let go of every borrow it took
    assert seams.exclusive_array_borrow(ids) is not None


# ---------------------------------------------------------------------------------------------
# The function.

def test_the_result(handed, tmp_path):
    result = lower(handed, tmp_path)
    assert list(result) == ["kind", "schema_version", "lowering_input_abi", "lowering_input_sha256", "eager_plan_abi",
                            "runtime_layout_abi", "required_runtime_capabilities", "runtime_container",
                            "inspection_summary"]
    assert result["kind"] == "velmorra-eager-runtime-lowering-result" and result["schema_version"] == 1
    assert result["lowering_input_abi"] == "velmorra-eager-lowering-input-v1"
    assert result["eager_plan_abi"] == "velmorra-eager-plan-v3"
    assert result["runtime_layout_abi"] == "velmorra-eager-runtime-layout-v1"
    assert result["required_runtime_capabilities"] == ["eager-direct-arena-v1",
                                                        "trindle.eager-runtime-layout.complex-f64.v1"]
    container = result["runtime_container"]
    assert list(container) == ["kind", "schema_version", "storage_abi", "member_count", "unpacked_size_bytes",
                               "index_sha256"]
    assert container["kind"] == "velmorra-eager-runtime-container" and container["storage_abi"] == "kolvex-v1"
    assert container["member_count"] == 45 and container["unpacked_size_bytes"] > 0
    assert len(container["index_sha256"]) == 64 and container["index_sha256"] == container["index_sha256"].lower()
    inspection = result["inspection_summary"]
    counts = ["current_count", "value_count", "momentum_count", "source_count", "parameter_count", "stage_count",
              "coupling_count", "invocation_count", "attachment_count", "finalization_count", "closure_count",
              "selector_domain_count", "reduction_group_count", "reduction_entry_count", "retained_table_count",
              "current_component_count", "value_component_count", "momentum_component_count"]
    assert list(inspection) == ["execution_mode", "eager_plan_abi", "runtime_layout_abi", "process_id", "model_name",
                                *counts, "selector_work"]
    assert (inspection["process_id"], inspection["model_name"]) == ("phi3_pp_pp", "phi3")
    assert all(type(inspection[name]) is int for name in counts)
    # phi^3: 8 currents over 8 momentum slots of 4 components, 6 interactions, one closure, 64 retained tables.
    assert [inspection[name] for name in ("current_count", "momentum_component_count", "invocation_count",
                                          "closure_count", "retained_table_count")] == [8, 32, 6, 1, 64]
    work = inspection["selector_work"]
    assert list(work) == ["abi", "selected_flow_selector_count", "selected_flow_current_count",
                          "selected_flow_evaluation_count", "selected_flow_attachment_count", "all_flow_selector_count",
                          "all_flow_current_count", "all_flow_evaluation_count", "all_flow_attachment_count",
                          "contracted_current_count", "contracted_evaluation_count", "contracted_attachment_count"]
    assert work["abi"] == "velmorra-eager-selector-work-v1" and work["contracted_evaluation_count"] == 6


def test_destinations(handed, tmp_path):
    by_text = lower(handed, tmp_path, "by-text.kolvex")
    by_path = trindle._lower_eager_runtime_v1(handed, destination=pathlib.Path(tmp_path / "by-path.kolvex"))
    assert by_path == by_text
    assert (tmp_path / "by-path.kolvex").read_bytes() == (tmp_path / "by-text.kolvex").read_bytes()
    with pytest.raises(TypeError) as raised:
        trindle._lower_eager_runtime_v1(handed, bytes(tmp_path / "by-bytes.kolvex"))
    assert "while processing 'destination'" in getattr(raised.value, "__notes__", [])
    # A directory that does not exist: the container writer refuses, and nothing is created.
    with pytest.raises(ValueError, match="directory does not exist"):
        trindle._lower_eager_runtime_v1(handed, tmp_path / "missing" / "eager-runtime.kolvex")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["by-path.kolvex", "by-text.kolvex"]


def test_arguments_are_bound_before_the_input_is_read(tmp_path):
    class Watched:
        read = []

        def __getattr__(self, name):
            self.read.append(name)
            raise AttributeError(name)

    for call in (lambda: trindle._lower_eager_runtime_v1(Watched()),
                 lambda: trindle._lower_eager_runtime_v1(Watched(), str(tmp_path / "x"), extra=1)):
        with pytest.raises(TypeError):
            call()
    assert Watched.read == []


def test_a_lowering_refusal_maps_by_kind(tmp_path):
    unready = eager_processes.phi3_process().lowering_input
    unready.set("interactions", "full_tensor_network_ready", [1, 1, 0, 1, 1, 1])
    handed = unready.handed_over()
    assert refused(handed, tmp_path) == (ValueError, "interaction 2 is not ready for tensor-network lowering")


def test_a_view_of_a_writable_base_is_copied_before_the_lock_is_released(handed, tmp_path):
    """The column's array does not own its memory; a second thread rewrites the writable base array while the call
    runs (here while the intake reads the last attribute, `digest`). The container is that of the input as it
    was hashed."""
    expected = lower(handed, tmp_path, "expected.kolvex")
    particle = column(handed, "currents", "particle_id")
    base = np.array(particle.values)
    view = base[:]
    view.flags.writeable = False
    assert not view.flags.owndata and base.flags.writeable
    particle.values = view

    def rewrite():
        base[:] = 12345

    digest = handed.digest

    class Input(types.SimpleNamespace):
        @property
        def digest(self):
            writer = threading.Thread(target=rewrite)
            writer.start()
            writer.join()
            return digest

    racing = Input(**{k: v for k, v in vars(handed).items() if k != "digest"})
    result = lower(racing, tmp_path, "raced.kolvex")
    assert (base == 12345).all()
    assert result == expected
    assert (tmp_path / "raced.kolvex").read_bytes() == (tmp_path / "expected.kolvex").read_bytes()
