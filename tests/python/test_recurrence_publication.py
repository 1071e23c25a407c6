"""What `_lower_recurrence_direct_v2` publishes, the recurrence load accepts: builder inputs whose legs or sources
every load would refuse are refused by the lowering itself, with the load's exception and message, and nothing is
written; and a seeded run of edits (cells, texts, repeated and swapped rows) of the 4- and 5-gluon topology-replay
and all-flow-union inputs, every plan the lowering publishes packaged by the Python writer (tests/python/writer) and
opened with `Runtime(path)`. Producer executor records every load refuses, the helicity-selector companion's among
them, are refused by the build of the process's bootstrap image too, with the load's exception and message."""

import json
import os
import random
import re
import struct
import types

import numpy as np
import pytest

import builder_input_tables as tables
import builder_input_writer as writer
import parke_taylor
from prepared_pack_fixtures import have_c_compiler
from publication_trials import non_identifier, published_and_loaded, repeated_or_swapped_rows, trial_count
import quark_processes
import recurrence_fixtures
from builder_input_writer import ALL_FLOW_UNION, TOPOLOGY_REPLAY
from direct_template_catalogs import catalog_json, seal_direct_template_catalog
from recurrence_fixtures import physical_points
from recurrence_lowering_inputs import gluons, lower, model, runtime_catalog
from template_tables import content_digest
from test_build_from_python import GLUON_PROCESSES, LOWERING_OPTIONS, assert_load_and_image_build_refuse, \
    template_domains
import velmorra._trindle as trindle
from writer.eager_artifact import compact, sha256_text
from writer.recurrence_artifact import BOOTSTRAP_FILE, add_bootstrap_image, make_bootstrap_ready, \
    write_artifact_json, write_recurrence_artifact


def with_cells(builder, changes):
    """A copy of `builder` whose cells `changes` ({(table, column): {row: value}}) hold new values, the other
    columns shared, its digest recomputed."""
    edited = with_cells_copied(builder, changes)
    edited.digest = writer.builder_input_digest(edited)
    return edited


def with_template_cells(template, changes):
    """`with_cells` of a template input, its content digests recomputed."""
    edited = with_cells_copied(template, changes)
    edited.digest = edited.canonical_digest = content_digest(edited)
    return edited


def with_cells_copied(inputs, changes):
    copied = []
    for table in inputs.tables:
        columns = []
        for column in table.columns:
            values = column.values
            if (table.name, column.name) in changes:
                values = np.array(values, copy=True)
                for row, value in changes[(table.name, column.name)].items():
                    values[row] = value
                values = tables.frozen(values)
            columns.append(tables.column(column.name, values))
        copied.append(tables.table(table.name, table.row_count, columns))
    edited = types.SimpleNamespace(**vars(inputs))
    edited.tables = copied
    return edited


def with_table(builder, name, row_count, columns):
    """A copy of `builder` whose table `name` holds `row_count` rows of `columns` ({column: values}, every column of
    the table), the other tables shared, its digest recomputed."""
    edited = types.SimpleNamespace(**vars(builder))
    edited.tables = [tables.table(name, row_count, [tables.column(c.name, tables.frozen(columns[c.name]))
                                                    for c in table.columns]) if table.name == name else table
                     for table in builder.tables]
    edited.digest = writer.builder_input_digest(edited)
    return edited


def with_rows(builder, name, order):
    """A copy of `builder` whose table `name` holds its rows in `order` (row indices)."""
    table = next(t for t in builder.tables if t.name == name)
    return with_table(builder, name, len(order), {c.name: c.values[np.asarray(order, dtype=np.intp)]
                                                  for c in table.columns})


def with_text(builder, index, text):
    """A copy of `builder` whose string `index` is `text`."""
    columns = {t.name: {c.name: c.values for c in t.columns} for t in builder.tables}
    ranges, data = columns["string_ranges"], bytes(columns["string_bytes"]["value"])
    strings = [data[start:start + count] for start, count in zip(ranges["start"], ranges["count"])]
    strings[index] = text.encode()
    starts = np.cumsum([0] + [len(s) for s in strings[:-1]], dtype=np.uint64)
    counts = np.array([len(s) for s in strings], dtype=np.uint64)
    data = np.frombuffer(b"".join(strings), dtype=np.uint8)
    edited = with_table(builder, "string_ranges", len(strings), {"start": starts, "count": counts})
    return with_table(edited, "string_bytes", len(data), {"value": data})


def source_state_row(builder, slot, helicity):
    """The row of `source_states` holding the state of helicity `helicity` on leg `slot`."""
    states = {c.name: c.values for c in next(t for t in builder.tables if t.name == "source_states").columns}
    return next(r for r in range(len(states["source_slot"]))
                if states["source_slot"][r] == slot and states["public_helicity"][r] == helicity)


SPIN_CLASS = "recurrence direct source spin class disagrees with crossed SourceIR metadata"

# The 4-gluon inputs edited: (description, strategy, the changed cells, the load's message). The legs are copied into
# the execution manifest, whose load refuses an outgoing PDG that no source template gives and an initial leg after a
# final one (which the topology replay's construction refuses itself), and a source whose template gives another
# particle than its leg.
REFUSED = [
    ("a final gluon's spin state 0", TOPOLOGY_REPLAY,
     lambda b: {("source_states", "spin_state"): {source_state_row(b, 2, -1): 0}}, SPIN_CLASS),
    ("an initial gluon's spin state 0", TOPOLOGY_REPLAY,
     lambda b: {("source_states", "spin_state"): {source_state_row(b, 0, 1): 0}}, SPIN_CLASS),
    ("a final gluon's outgoing PDG 20", TOPOLOGY_REPLAY, lambda b: {("external_legs", "outgoing_pdg"): {2: 20}},
     "recurrence external outgoing PDG 20 has no source template"),
    ("a final gluon's outgoing PDG 2, a quark of the model", ALL_FLOW_UNION,
     lambda b: {("external_legs", "outgoing_pdg"): {2: 2}},
     "recurrence SourceIR particle disagrees with its external leg"),
    ("an initial gluon after a final one", ALL_FLOW_UNION, lambda b: {("external_legs", "is_initial"): {1: 0, 2: 1}},
     "recurrence initial-state legs must precede final-state legs"),
]


@pytest.mark.parametrize("strategy, edit, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_legs_and_sources_every_load_refuses_are_refused_and_nothing_is_written(tmp_path, strategy, edit, message):
    builder = gluons(4, strategy)
    with pytest.raises(trindle.ArtifactError, match=f"^{message}$"):
        lower(tmp_path / "recurrence-runtime.kolvex", with_cells(builder, edit(builder)))
    assert os.listdir(tmp_path) == []


def test_a_repeated_public_label_is_refused_by_the_builder_input_rule(tmp_path):
    builder = gluons(4, TOPOLOGY_REPLAY)
    with pytest.raises(ValueError, match="^external leg 2 repeats public label 0$"):
        lower(tmp_path / "recurrence-runtime.kolvex",
              with_cells(builder, {("external_legs", "public_label"): {0: 0, 1: 1, 2: 0, 3: 3}}))
    assert os.listdir(tmp_path) == []


# Names the builder input's own rules allow, each a public name that the producer writes into the artifact as it
# chooses: the legs' public labels (the manifest's are the producer's, from 1) and the states' public helicities (the
# physics repeats them). (description, gluons, strategy, the changed cells.)
RENAMED = [
    ("public labels 0, 1, 2, 3", 4, TOPOLOGY_REPLAY, lambda b: {("external_legs", "public_label"): dict(enumerate(
        [0, 1, 2, 3]))}),
    ("public labels 4, 0, 3, 1, 2", 5, ALL_FLOW_UNION, lambda b: {("external_legs", "public_label"): dict(enumerate(
        [4, 0, 3, 1, 2]))}),
    ("public helicity 9 for a final gluon's +1", 4, TOPOLOGY_REPLAY,
     lambda b: {("source_states", "public_helicity"): {source_state_row(b, 3, 1): 9}}),
]


@pytest.mark.skipif(not recurrence_fixtures.have_generator(), reason="the module was built without its tests")
@pytest.mark.parametrize("n, strategy, edit", [c[1:] for c in RENAMED], ids=[c[0] for c in RENAMED])
def test_names_the_input_allows_lower_and_load_with_the_physics_of_the_unedited_input(tmp_path, n, strategy, edit):
    template, pack, _ = model()
    builder = gluons(n, strategy)
    process_id, expression = GLUON_PROCESSES[n]
    root, _ = write_recurrence_artifact(tmp_path / "artifact", process_id, expression,
                                        with_cells(builder, edit(builder)), template, runtime_catalog(), pack,
                                        template_domains(template),
                                        recurrence_fixtures.kernel_pack(tmp_path / "kernels"), **LOWERING_OPTIONS)
    manifest = json.loads((root / "processes" / process_id / "execution.json").read_text())
    assert [leg["public_label"] for leg in manifest["runtime_metadata"]["external_legs"]] == list(range(1, n + 1))
    runtime = trindle.Runtime(root)
    points = physical_points(3, n, seed=61)
    # Every helicity and ordering, and each cell under the names the physics gives it (9 is a positive helicity).
    values = parke_taylor.cell_values(runtime, points)
    resolved = runtime.evaluate_resolved(points)
    total = parke_taylor.total(points)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-10)
    assert np.allclose(resolved.values, parke_taylor.resolved_cells(values, resolved, len(points)), rtol=1e-10,
                       atol=1e-12 * total.max())


@pytest.mark.skipif(not recurrence_fixtures.have_generator(), reason="the module was built without its tests")
def test_a_coupling_the_template_prepares_no_parameter_for_is_projected_onto_none(tmp_path):
    """The model's G (parameter template 0) without a prepared parameter: the plan's parameter planes are the two the
    template still prepares (aS 0, MU_R 1), and the artifact projects G onto none of them. Over contributions that
    scale by their constants alone it loads and evaluates to Parke-Taylor whatever G."""
    template, pack, _ = model()
    edited = with_template_cells(template, {("parameters", "prepared_parameter_id"): {0: 0xFFFFFFFF}})
    process_id, expression = GLUON_PROCESSES[5]
    root, report = write_recurrence_artifact(tmp_path / "artifact", process_id, expression, gluons(5, ALL_FLOW_UNION),
                                             edited, runtime_catalog(coupling_slot=None), pack,
                                             template_domains(edited),
                                             recurrence_fixtures.kernel_pack(tmp_path / "kernels"), **LOWERING_OPTIONS)
    assert report["exact_sections"]["counts"][2] == 2
    metadata = json.loads((root / "processes" / process_id / "execution.json").read_text())["runtime_metadata"]
    assert len(metadata["prepared_parameter_defaults"]) == 2
    assert metadata["parameter_projection"] == [{"runtime_slot": 0, "runtime_name": "G", "parameter_template_id": 0,
                                                 "prepared_parameter_id": None, "component": 0}]
    runtime = trindle.Runtime(root)
    points = physical_points(3, 5, seed=174)
    total = parke_taylor.total(points)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-10)
    runtime.set_model_parameter("G", 2.0)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-10)


def without_a_prepared_parameter(row):
    """The model's template whose parameter template `row` (G 0, aS 1, MU_R 2: prepared parameters 2, 0, 1)
    prepares no parameter."""
    template, _, _ = model()
    return with_template_cells(template, {("parameters", "prepared_parameter_id"): {row: 0xFFFFFFFF}})


@pytest.mark.parametrize("strategy", [TOPOLOGY_REPLAY, ALL_FLOW_UNION], ids=["topology replay", "all-flow union"])
@pytest.mark.parametrize("n", [4, 5], ids=["4 gluons", "5 gluons"])
def test_vertices_scaled_by_a_parameter_the_plan_does_not_prepare_are_refused_and_nothing_is_written(tmp_path, n,
                                                                                                      strategy):
    """G preparing none, the plan prepares two parameters (aS 0, MU_R 1), while the model's own runtime catalog
    scales the gluon vertices by prepared parameter 2: every call of theirs would fail, at every point. The
    lowering refuses the plan, naming the lowest of the vertices' executors."""
    _, pack, _ = model()
    catalog = runtime_catalog()
    vertices = {"vertex:ggg", "vertex:gg-T", "vertex:Tg-g"}
    lowest = min(i for i, t in enumerate(json.loads(catalog)["templates"]) if t["evaluator_resolver_key"] in vertices)
    builder = gluons(n, strategy)
    with pytest.raises(ValueError, match=f"^Direct-Arena template {lowest} scales by prepared parameter 2, but the "
                                         "plan's prepared parameter count is 2$"):
        trindle._lower_recurrence_direct_v2(builder, without_a_prepared_parameter(0), catalog, pack, builder.digest,
                                            tmp_path / "recurrence-runtime.kolvex", **LOWERING_OPTIONS)
    assert os.listdir(tmp_path) == []


@pytest.mark.skipif(not recurrence_fixtures.have_generator(), reason="the module was built without its tests")
@pytest.mark.parametrize("row, catalog", [(0, lambda: runtime_catalog(coupling_slot=None)), (2, runtime_catalog)],
                         ids=["G preparing none, constant scales", "MU_R preparing none, scales by G"])
def test_vertices_scaled_by_parameters_the_plan_prepares_or_by_constants_evaluate(tmp_path, row, catalog):
    """Beside the refused plan: the same template over constant scales, or with MU_R (prepared parameter 1)
    preparing none in place of G, lowers, loads and evaluates to Parke-Taylor."""
    _, pack, _ = model()
    edited = without_a_prepared_parameter(row)
    process_id, expression = GLUON_PROCESSES[4]
    root, _ = write_recurrence_artifact(tmp_path / "artifact", process_id, expression, gluons(4, TOPOLOGY_REPLAY),
                                       edited, catalog(), pack, template_domains(edited),
                                       recurrence_fixtures.kernel_pack(tmp_path / "kernels"), **LOWERING_OPTIONS)
    points = physical_points(3, 4, seed=179)
    assert trindle.Runtime(root).evaluate(points) == pytest.approx(parke_taylor.total(points), rel=1e-10)


def test_a_catalog_every_load_refuses_is_refused_and_nothing_is_written(tmp_path):
    """The load reads the direct-template catalog again: one its reader refuses whatever the kernel pack, the
    lowering refuses with the load's exception and message."""
    direct = json.loads(runtime_catalog())
    first = direct["templates"][0]
    broken = seal_direct_template_catalog({**direct, "templates": [
        {**first, "payload_binding": {**first["payload_binding"], "state_plane_indices": None}},
        *direct["templates"][1:]]})
    with pytest.raises(trindle.ArtifactError, match="^could not parse prepared Direct-Arena recurrence template "
                                                    "catalog: invalid type: null"):
        lower(tmp_path / "recurrence-runtime.kolvex", gluons(4, TOPOLOGY_REPLAY), catalog=catalog_json(broken))
    assert os.listdir(tmp_path) == []


def with_template_fields(catalog, changes):
    """The catalog (JSON bytes) with the fields of its templates that `changes` ({template: {field: value}}) names
    set to new values, resealed."""
    direct = json.loads(catalog)
    for index, fields in changes.items():
        direct["templates"][index] = {**direct["templates"][index], **fields}
    return catalog_json(seal_direct_template_catalog(direct))


def template_index(catalog, template_id):
    """The executor of the catalog's template `template_id`."""
    return next(i for i, t in enumerate(json.loads(catalog)["templates"]) if t["template_id"] == template_id)


def intrinsic(name):
    return f"trindle.recurrence-intrinsic.{name}.v1"


def given(name):
    """An edit giving a template the intrinsic `name` in place of its own."""
    return lambda entry: {"payload_binding": {**entry["payload_binding"], "runtime_template": intrinsic(name)}}


def counted(count):
    """An edit setting a template's destination count."""
    return lambda entry: {"destination_component_count": count}


TG_G, GG_T, GGG, PROPAGATOR = "direct:vertex:Tg-g", "direct:vertex:gg-T", "direct:vertex:ggg", "direct:propagator:g"
IDENTITY = "direct:identity-finalizer"

# Catalog edits that bind a template every gluon plan calls to an intrinsic of another shape, or give an intrinsic's
# template another destination count: ({template: edit}, the first template refused, the shape it binds in its
# binding's parent order, its intrinsic, that intrinsic's shape). Each intrinsic reads and writes a fixed number of
# components; given other currents it computed wrong values before.
MISSHAPEN = {
    "Tg-g given the three-vector": ({TG_G: given("color-ordered-three-vector")}, TG_G, "[6, 4] -> 4",
                                    "color-ordered-three-vector", "[4, 4] -> 4"),
    "Tg-g given Weyl a": ({TG_G: given("weyl-vector-to-weyl-a")}, TG_G, "[6, 4] -> 4", "weyl-vector-to-weyl-a",
                          "[2, 4] -> 2"),
    "Tg-g given Weyl b": ({TG_G: given("weyl-vector-to-weyl-b")}, TG_G, "[6, 4] -> 4", "weyl-vector-to-weyl-b",
                          "[2, 4] -> 2"),
    "gg-T given Weyl a": ({GG_T: given("weyl-vector-to-weyl-a")}, GG_T, "[4, 4] -> 6", "weyl-vector-to-weyl-a",
                          "[2, 4] -> 2"),
    "gg-T given Weyl b": ({GG_T: given("weyl-vector-to-weyl-b")}, GG_T, "[4, 4] -> 6", "weyl-vector-to-weyl-b",
                          "[2, 4] -> 2"),
    "ggg given the tensor-vector": ({GGG: given("antisymmetric-tensor-vector")}, GGG, "[4, 4] -> 4",
                                    "antisymmetric-tensor-vector", "[6, 4] -> 4"),
    "ggg given Weyl a": ({GGG: given("weyl-vector-to-weyl-a")}, GGG, "[4, 4] -> 4", "weyl-vector-to-weyl-a",
                         "[2, 4] -> 2"),
    "ggg given Weyl b": ({GGG: given("weyl-vector-to-weyl-b")}, GGG, "[4, 4] -> 4", "weyl-vector-to-weyl-b",
                         "[2, 4] -> 2"),
    "the gluon propagator given Weyl a": ({PROPAGATOR: given("weyl-propagator-a")}, PROPAGATOR, "[4] -> 4",
                                          "weyl-propagator-a", "[2] -> 2"),
    "the gluon propagator given Weyl b": ({PROPAGATOR: given("weyl-propagator-b")}, PROPAGATOR, "[4] -> 4",
                                          "weyl-propagator-b", "[2] -> 2"),
    # The vector wedge's fused fanout writes 6 components whatever the count says.
    "gg-T's destination count 1": ({GG_T: counted(1)}, GG_T, "[4, 4] -> 1", "vector-wedge-vector", "[4, 4] -> 6"),
    "gg-T's destination count 4": ({GG_T: counted(4)}, GG_T, "[4, 4] -> 4", "vector-wedge-vector", "[4, 4] -> 6"),
    "gg-T's and ggg's destination counts swapped": ({GG_T: counted(4), GGG: counted(6)}, GG_T, "[4, 4] -> 4",
                                                    "vector-wedge-vector", "[4, 4] -> 6"),
    "gg-T's destination count swapped with the identity finalizer's": (
        {GG_T: counted(1), IDENTITY: counted(6)}, GG_T, "[4, 4] -> 1", "vector-wedge-vector", "[4, 4] -> 6"),
}


def misshapen(case):
    """The runtime catalog edited by case `case` of MISSHAPEN (resealed), and the message every path refuses it
    with."""
    edits, refused, shape, name, intrinsic_shape = MISSHAPEN[case]
    catalog = runtime_catalog()
    templates = json.loads(catalog)["templates"]
    changes = {}
    for template_id, edit in edits.items():
        index = template_index(catalog, template_id)
        changes[index] = edit(templates[index])
    message = (f"Direct-Arena template {template_index(catalog, refused)} has shape {shape} in its binding's parent "
               f"order, but its intrinsic {intrinsic(name)} has shape {intrinsic_shape}")
    return with_template_fields(catalog, changes), message


@pytest.mark.parametrize("case", list(MISSHAPEN))
def test_an_intrinsic_bound_to_a_template_of_another_shape_is_refused_and_nothing_is_written(tmp_path, case):
    """The lowering refuses every template its plan binds whose intrinsic reads or writes other widths than the
    template's, before anything is written, with the load's message."""
    edited, message = misshapen(case)
    with pytest.raises(trindle.ArtifactError, match=f"^{re.escape(message)}$"):
        lower(tmp_path / "recurrence-runtime.kolvex", gluons(4, TOPOLOGY_REPLAY), catalog=edited)
    assert os.listdir(tmp_path) == []


@pytest.mark.skipif(not recurrence_fixtures.have_generator(), reason="the module was built without its tests")
@pytest.mark.parametrize("case", list(MISSHAPEN))
def test_executor_records_binding_an_intrinsic_to_another_shape_are_refused_by_the_load(tmp_path, case):
    """A producer that writes its process-executor records from the edited catalog, beside a plan lowered against
    the unedited one: the load reads the records, not the catalog, and refuses them with the lowering's message,
    before anything is evaluated; so does the build of the process's bootstrap image, whose every load would refuse
    them, and no image is written."""
    edited, message = misshapen(case)
    template, pack, _ = model()
    process_id, expression = GLUON_PROCESSES[4]
    root, _ = write_recurrence_artifact(tmp_path / "artifact", process_id, expression, gluons(4, TOPOLOGY_REPLAY),
                                        template, runtime_catalog(), pack, template_domains(template),
                                        recurrence_fixtures.kernel_pack(tmp_path / "kernels"),
                                        executor_catalog_json=edited, **LOWERING_OPTIONS)
    make_bootstrap_ready(root)
    assert_load_and_image_build_refuse(root, process_id, trindle.ArtifactError, message)


def given_the_runtime_template_of(other):
    """An edit giving a template the runtime template of the gluon catalog's template `other`."""
    def edit(entry):
        catalog = runtime_catalog()
        name = json.loads(catalog)["templates"][template_index(catalog, other)]["payload_binding"]["runtime_template"]
        return {"payload_binding": {**entry["payload_binding"], "runtime_template": name}}
    return edit


def with_edits(catalog, edits):
    """The catalog (JSON bytes) with the edits `edits` ({template: edit}) made, resealed."""
    templates = json.loads(catalog)["templates"]
    return with_template_fields(catalog, {template_index(catalog, t): edit(templates[template_index(catalog, t)])
                                          for t, edit in edits.items()})


@pytest.fixture(scope="module")
def quark_kernels(tmp_path_factory):
    if not have_c_compiler():
        pytest.skip("no C compiler for the kernel pack's native kernels")
    return quark_processes.write_kernel_pack(tmp_path_factory.mktemp("quark-kernels"))


def gluon_records(root, request, edited):
    """The 4-gluon topology replay lowered against the runtime catalog, its executor records copied from `edited`;
    returns the process."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests")
    template, pack, _ = model()
    process_id, expression = GLUON_PROCESSES[4]
    kernels = recurrence_fixtures.kernel_pack(root.parent / "kernels")
    write_recurrence_artifact(root, process_id, expression, gluons(4, TOPOLOGY_REPLAY), template, runtime_catalog(),
                              pack, template_domains(template), kernels, executor_catalog_json=edited,
                              **LOWERING_OPTIONS)
    return process_id


def quark_records(root, request, edited):
    """u u~ > d d~ as a topology replay, whose u pair meets at prepared calls, lowered against the quark model's
    runtime catalog, its executor records copied from `edited`; returns the process."""
    template, semantic = quark_processes.model()
    write_recurrence_artifact(root, "uux_ddx", "u u~ > d d~", quark_processes.four_quark_input(TOPOLOGY_REPLAY),
                              template, catalog_json(quark_processes.runtime_catalog()),
                              semantic["header"]["prepared_kernel_pack_digest"], quark_processes.template_domains(),
                              request.getfixturevalue("quark_kernels"), executor_catalog_json=edited,
                              **LOWERING_OPTIONS)
    return "uux_ddx"


def quark_line_records(strategy):
    """The producer of u u~ > g g (`strategy`) lowered against the quark model's runtime catalog, its executor
    records copied from `edited`: as a topology replay every executor its plan binds is an in-process intrinsic, as
    an all-flow union its Dirac quark line's vertex and propagator are native."""
    def write(root, request, edited):
        template, semantic = quark_processes.model()
        write_recurrence_artifact(root, "uux_gg", "u u~ > g g", quark_processes.quark_line_input(2, strategy),
                                  template, catalog_json(quark_processes.runtime_catalog()),
                                  semantic["header"]["prepared_kernel_pack_digest"],
                                  quark_processes.template_domains(), request.getfixturevalue("quark_kernels"),
                                  executor_catalog_json=edited, **LOWERING_OPTIONS)
        return "uux_gg"
    return write


def quark_catalog():
    return catalog_json(quark_processes.runtime_catalog())


# The runtime catalog of each model and the producer of its records.
RECORDS = {"gluons": (runtime_catalog, gluon_records),
           "quarks": (quark_catalog, quark_records),
           "u u~ > g g replay": (quark_catalog, quark_line_records(TOPOLOGY_REPLAY)),
           "u u~ > g g union": (quark_catalog, quark_line_records(ALL_FLOW_UNION))}


def shape(entry):
    return f"{entry['parent_component_counts']} -> {entry['destination_component_count']}"


def refusal(catalog, edited, refused, check):
    """The exception and message every load refuses the records of `edited` with, by template `refused` failing
    `check`: its runtime template no in-process intrinsic of its role ("resolution"), its intrinsic's shape not its
    own ("shape", the intrinsic's shape that of the catalog's template it is bound to), its destination count not
    its rows' ("fanout"), or its native executor's symbol not the one its role and prepared kernel are exported
    under ("symbol")."""
    index = template_index(catalog, refused)
    entry, original = json.loads(edited)["templates"][index], json.loads(catalog)["templates"][index]
    name = entry["payload_binding"]["runtime_template"]
    if check == "symbol":
        binding = entry["payload_binding"]
        kernel, role = binding["prepared_kernel_id"], entry["role"]
        return trindle.ArtifactError, (f"native Direct-Arena symbol {binding['native_entry_point']} does not "
                                       f"authenticate role {role.capitalize()} and prepared kernel {kernel}; expected "
                                       f"velmorra_recurrence_direct_{role}_k{kernel:08x}_v1")
    if check == "resolution":
        return trindle.CompatibilityError, (
            f"unsupported Direct-Arena recurrence contribution intrinsic {name}" if entry["role"] == "contribution"
            else f"unsupported process Direct-Arena intrinsic {name} for {entry['role'].capitalize()}")
    if check == "shape":
        bound = next(t for t in json.loads(catalog)["templates"] if t["payload_binding"]["runtime_template"] == name)
        return trindle.ArtifactError, (f"Direct-Arena template {index} has shape {shape(original)} in its binding's "
                                       f"parent order, but its intrinsic {name} has shape {shape(bound)}")
    return trindle.ArtifactError, (f"direct contribution executor {index} declares "
                                   f"{entry['destination_component_count']} destination components, expected "
                                   f"{original['destination_component_count']}")


SOURCE_FILL, CLOSURE = "direct:source-fill:g-p", "direct:closure:g-g"
LEFT_UUBAR, RIGHT_DG = "direct:vertex:left-uubar", "direct:vertex:right-dg"
LEFT_DBAR, DIRAC_UG = "direct:propagator:left-dbar", "direct:vertex:dirac-ug"
LEFT_U_UBAR, DIRAC_DBAR = "direct:closure:left-u-ubar", "direct:propagator:dirac-dbar"
DIRAC_U_UBAR, DIRAC_U, DIRAC_D = "direct:closure:dirac-u-ubar", "direct:propagator:dirac-u", "direct:propagator:dirac-d"
DIRAC_DG = "direct:vertex:dirac-dg"


def given_the_payload_binding_of(other):
    """An edit giving a template the payload binding of the quark catalog's template `other`."""
    def edit(entry):
        catalog = quark_catalog()
        return {"payload_binding": json.loads(catalog)["templates"][template_index(catalog, other)]["payload_binding"]}
    return edit


def swapped(first, second):
    """The edits trading the payload bindings of the quark catalog's templates `first` and `second`."""
    return {first: given_the_payload_binding_of(second), second: given_the_payload_binding_of(first)}


# Executor records every load refuses: (model, {template: edit}, the template refused first, the check refusing it).
# The load resolves its whole pool before it checks a shape, and checks every shape before the plan's fanouts.
IMAGE_REFUSED = {
    "the gluon propagator given a source fill's runtime template": (
        "gluons", {PROPAGATOR: given_the_runtime_template_of(SOURCE_FILL)}, PROPAGATOR, "resolution"),
    "the gluon closure given the propagator's runtime template": (
        "gluons", {CLOSURE: given_the_runtime_template_of(PROPAGATOR)}, CLOSURE, "resolution"),
    "the propagator given Weyl a, ggg given the propagator's runtime template": (
        "gluons", {PROPAGATOR: given("weyl-propagator-a"), GGG: given_the_runtime_template_of(PROPAGATOR)}, GGG,
        "resolution"),
    "a prepared u-pair vertex's destination count 2": ("quarks", {LEFT_UUBAR: counted(2)}, LEFT_UUBAR, "fanout"),
    "its destination count 2, right-dg given the three-vector": (
        "quarks", {LEFT_UUBAR: counted(2), RIGHT_DG: given("color-ordered-three-vector")}, RIGHT_DG, "shape"),
    # A native executor's symbol names its role and prepared kernel; the template traded in is one the plan does
    # not bind, or binds after the refused one.
    "ggg traded with the left d~ propagator": ("u u~ > g g replay", swapped(GGG, LEFT_DBAR), GGG, "symbol"),
    "the gluon propagator traded with the Dirac ug vertex": (
        "u u~ > g g replay", swapped(PROPAGATOR, DIRAC_UG), PROPAGATOR, "symbol"),
    "the left u u~ closure traded with the Dirac d~ propagator": (
        "u u~ > g g replay", swapped(LEFT_U_UBAR, DIRAC_DBAR), LEFT_U_UBAR, "symbol"),
    "the Dirac u u~ closure traded with the Dirac d propagator": (
        "u u~ > g g union", swapped(DIRAC_U_UBAR, DIRAC_D), DIRAC_U_UBAR, "symbol"),
    "the Dirac u u~ closure traded with the Dirac u propagator, both bound": (
        "u u~ > g g union", swapped(DIRAC_U_UBAR, DIRAC_U), DIRAC_U_UBAR, "symbol"),
}


@pytest.mark.parametrize("case", list(IMAGE_REFUSED))
def test_executor_records_every_load_refuses_are_refused_by_the_bootstrap_image_build(tmp_path, request, case):
    """The build of a process's bootstrap image runs every executor check of its load, in the load's order, and
    refuses the records the load refuses with the load's exception and message; no image is written."""
    model_name, edits, refused, check = IMAGE_REFUSED[case]
    catalog, write = RECORDS[model_name]
    edited = with_edits(catalog(), edits)
    error, message = refusal(catalog(), edited, refused, check)
    root = tmp_path / "artifact"
    process_id = write(root, request, edited)
    make_bootstrap_ready(root)
    assert_load_and_image_build_refuse(root, process_id, error, message)


def test_prepared_calls_traded_whose_symbols_authenticate_still_build_an_image(tmp_path, request):
    """Records giving the u u~ > g g union's Dirac ug vertex the prepared call of the d flavour's, of its role and
    shape, name that call's kernel and symbol, which authenticate: every load takes them, and so does the image
    build; the artifact with its image loads."""
    edited = with_edits(quark_catalog(), swapped(DIRAC_UG, DIRAC_DG))
    root = tmp_path / "artifact"
    process_id = quark_line_records(ALL_FLOW_UNION)(root, request, edited)
    trindle.Runtime(root)
    make_bootstrap_ready(root)
    image = add_bootstrap_image(root, process_id)
    assert (root / "processes" / process_id / BOOTSTRAP_FILE).read_bytes() == image
    trindle.Runtime(root)


# ---------------------------------------------------------------------------------------------
# The helicity-selector companion's executor records.

def binding_records(payload):
    """The process-executor records of a process-binding payload ("KOLRDBN4", as the writer's `binding_payload`):
    {executor: (offset, size)}, after the header, the key, the executor target, the support word and the remap."""
    header, key, _, target, _, count = struct.unpack_from("<6I", payload, 12)
    domains = struct.unpack_from("<3I", payload, 44)  # sources, public flows, sectors
    at = header + key + target + 8 + 4 * (5 * domains[0] + 1 + domains[1] + domains[2])
    records = {}
    for _ in range(count):
        size, executor = struct.unpack_from("<2I", payload, at)
        records[executor] = (at, size)
        at += size
    assert at == len(payload)
    return records


def with_runtime_template(payload, executor, name):
    """The payload with the in-process intrinsic record of `executor` naming the runtime template `name`."""
    at, size = binding_records(payload)[executor]
    head, scale = payload[at + 4:at + 16], payload[at + 16:at + 40]  # the record's fields; the intrinsic's scale
    assert payload[at + 9] == 1, "not an in-process intrinsic"
    record = struct.pack("<I", 44 + len(name)) + head + scale + struct.pack("<I", len(name)) + name.encode()
    return payload[:at] + record + payload[at + size:]


def with_records_edited(root, process_id, edits):
    """Rewrites the process's binding payloads, the primary's or the companion's (`edits`: (plan, executor, runtime
    template) each), their references in the execution manifest and artifact.json."""
    directory = root / "processes" / process_id
    manifest = json.loads((directory / "execution.json").read_text())
    plans = {"primary": manifest["plan"], "companion": manifest["helicity_selector_companion"]["plan"]}
    declared = {}
    for plan, executor, name in edits:
        binding = plans[plan]["process_binding"]
        path = directory / binding["path"]
        data = with_runtime_template(path.read_bytes(), executor, name)
        path.write_bytes(data)
        binding.update(size_bytes=len(data), sha256=sha256_text(data))
        declared[f"processes/{process_id}/{binding['path']}"] = data
    declared[f"processes/{process_id}/execution.json"] = compact(manifest)
    (directory / "execution.json").write_bytes(declared[f"processes/{process_id}/execution.json"])
    document = json.loads((root / "artifact.json").read_text())
    for payload in document["payloads"]:
        if payload["path"] in declared:
            payload.update(size_bytes=len(declared[payload["path"]]), sha256=sha256_text(declared[payload["path"]]))
    write_artifact_json(root, document)


# The generator's gluon executors (its kernel pack's catalog): the source fill, the three-gluon vertex, the
# propagator.
GENERATED_SOURCE, GENERATED_GGG, GENERATED_PROPAGATOR = "gluon-t0", "gluon-t1", "gluon-t4"

# Edits of the contracted 4-gluon process's records: ([(plan, template, its new runtime template, the source fill's
# when None)], the template refused first, "resolution" or the shape of the intrinsic it is given). The companion's
# records are checked before the primary's, a shape of the companion's before the primary's pool is resolved.
COMPANION_REFUSED = {
    "the companion's propagator given the source fill's runtime template": (
        [("companion", GENERATED_PROPAGATOR, None)], GENERATED_PROPAGATOR, "resolution"),
    "the companion's three-gluon vertex given Weyl a": (
        [("companion", GENERATED_GGG, intrinsic("weyl-vector-to-weyl-a"))], GENERATED_GGG, "[2, 4] -> 2"),
    "the primary's propagator given the source fill's runtime template": (
        [("primary", GENERATED_PROPAGATOR, None)], GENERATED_PROPAGATOR, "resolution"),
    "the companion's three-gluon vertex given Weyl a, the primary's propagator the source fill's": (
        [("companion", GENERATED_GGG, intrinsic("weyl-vector-to-weyl-a")), ("primary", GENERATED_PROPAGATOR, None)],
        GENERATED_GGG, "[2, 4] -> 2"),
}


@pytest.mark.skipif(not recurrence_fixtures.have_generator(), reason="the module was built without its tests")
@pytest.mark.parametrize("case", list(COMPANION_REFUSED))
def test_companion_records_every_load_refuses_are_refused_by_the_bootstrap_image_build(tmp_path, case):
    """A contracted-colour process carries a helicity-selector companion, its own plan and executor records: the
    image build resolves the companion's pool and checks its shapes, before the primary's, as its load does, and
    refuses with the load's exception and message; no image is written."""
    edits, refused, check = COMPANION_REFUSED[case]
    root = tmp_path / "artifact"
    process_id = recurrence_fixtures.generate(root, 4, "contracted", color="symmetric-group", companion=True,
                                              bootstrap_ready=True)["process_id"]
    catalog = json.loads((root / "model" / "eager-kernel-pack.json").read_text())["recurrence_direct_template"]
    templates = {t["template_id"]: (i, t) for i, t in enumerate(catalog["templates"])}
    source_fill = templates[GENERATED_SOURCE][1]["payload_binding"]["runtime_template"]
    with_records_edited(root, process_id, [(plan, templates[t][0], name or source_fill) for plan, t, name in edits])
    index, entry = templates[refused]
    name = next(name or source_fill for plan, t, name in edits if t == refused)
    if check == "resolution":
        error, message = trindle.CompatibilityError, (f"unsupported process Direct-Arena intrinsic {name} for "
                                                      f"{entry['role'].capitalize()}")
    else:
        error, message = trindle.ArtifactError, (f"Direct-Arena template {index} has shape {shape(entry)} in its "
                                                 f"binding's parent order, but its intrinsic {name} has shape {check}")
    assert_load_and_image_build_refuse(root, process_id, error, message)


@pytest.mark.skipif(not recurrence_fixtures.have_generator(), reason="the module was built without its tests")
def test_a_plan_reusing_arena_bases_for_currents_of_other_widths_loads_with_its_physics(tmp_path):
    """The 5-gluon topology replay gives an arena base to a tensor current and later to a vector one: the load
    reads each row's parents as the currents live at the row's stage, and the plan loads and gives Parke-Taylor."""
    template, pack, _ = model()
    process_id, expression = GLUON_PROCESSES[5]
    root, report = write_recurrence_artifact(tmp_path / "artifact", process_id, expression,
                                             gluons(5, TOPOLOGY_REPLAY), template, runtime_catalog(), pack,
                                             template_domains(template),
                                             recurrence_fixtures.kernel_pack(tmp_path / "kernels"), **LOWERING_OPTIONS)
    widths = {}
    for current in report["exact_sections"]["currents"]:  # (ID, kind, stage, state, base, count, ...)
        widths.setdefault(current[4], set()).add(current[5])
    assert any(len(counts) > 1 for counts in widths.values())
    points = physical_points(3, 5, seed=67)
    assert trindle.Runtime(root).evaluate(points) == pytest.approx(parke_taylor.total(points), rel=1e-10)


def test_templates_no_plan_binds_keep_their_stand_in_intrinsics(tmp_path):
    """The runtime catalog gives its quark vertices the three-vector intrinsic as stand-ins, of other shapes than
    its own: no gluon plan binds them, and its gluon plans lower."""
    catalog = json.loads(runtime_catalog())
    assert [t for t in catalog["templates"] if t["role"] == "contribution"
            and t["payload_binding"]["runtime_template"] == intrinsic("color-ordered-three-vector")
            and t["parent_component_counts"] != [4, 4]]
    for strategy in (TOPOLOGY_REPLAY, ALL_FLOW_UNION):
        lower(tmp_path / f"{strategy}.kolvex", gluons(4, strategy), catalog=runtime_catalog())
        assert (tmp_path / f"{strategy}.kolvex").is_file()


# ---------------------------------------------------------------------------------------------
# Cell and catalog edits.

TRIALS = trial_count(200)
# A column the Python writer reads itself (naming the particles of the physics by it), which an edit would make it
# fail on rather than the lowering.
WRITER_READ = {("external_legs", "physical_pdg")}


def drawn_changes(rng, builder):
    """One to three cells of the input's integer columns changed (to a neighbour of the old value, its opposite,
    a small value or the largest), or two cells of one column swapped; and a description."""
    columns = {(t.name, c.name): c.values for t in builder.tables for c in t.columns
               if t.name != "public_lc_flows" and (t.name, c.name) not in WRITER_READ and c.values.ndim == 1
               and c.values.dtype.kind in "iu" and len(c.values)}
    cells = sorted(columns)
    if rng.random() < 0.2:
        cell = rng.choice([cell for cell in cells if len(columns[cell]) > 1])
        i, j = rng.sample(range(len(columns[cell])), 2)
        return {cell: {i: columns[cell][j], j: columns[cell][i]}}, "swap {}.{}[{}] and [{}]".format(*cell, i, j)
    changes, described = {}, []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        cell = rng.choice(cells)
        i = rng.randrange(len(columns[cell]))
        old = int(columns[cell][i])
        info = np.iinfo(columns[cell].dtype)
        value = min(max(rng.choice([old - 1, old + 1, -old, 0, 1, 2, 9, info.max]), info.min), info.max)
        changes.setdefault(cell, {})[i] = value
        described.append("{}.{}[{}] = {}".format(*cell, i, value))
    return changes, ", ".join(described)


# The catalog fields an edit changes: counts, and the payload binding.
CATALOG_COUNTS = ("destination_component_count", "momentum_operand_count", "coupling_slot_count",
                  "parameter_slot_count", "parent_component_counts")


# The intrinsics of a role, any of which an edit may give a template of that role.
ROLE_INTRINSICS = {
    "contribution": [intrinsic(name) for name in ("color-ordered-three-vector", "antisymmetric-tensor-vector",
                                                  "vector-wedge-vector", "weyl-vector-to-weyl-a",
                                                  "weyl-vector-to-weyl-b")],
    "finalization": [intrinsic(name) for name in ("vector-propagator-feynman", "weyl-propagator-a",
                                                  "weyl-propagator-b")] + ["trindle.identity-finalize-in-place.v1"],
}


def with_runtime_templates(catalog, templates, changes):
    """The catalog with the runtime templates of its templates that `changes` ({template: identifier}) names."""
    return with_template_fields(catalog, {i: {"payload_binding": {**templates[i]["payload_binding"],
                                                                  "runtime_template": name}}
                                          for i, name in changes.items()})


def drawn_catalog_edit(rng, catalog):
    """The catalog (JSON bytes) with one template's count or intrinsic changed, or one of these or the whole payload
    binding swapped between two templates, resealed; and a description."""
    templates = json.loads(catalog)["templates"]
    i, j = rng.sample(range(len(templates)), 2)
    field = rng.choice(CATALOG_COUNTS + ("payload_binding",))
    draw = rng.random()
    if draw < 0.35:
        return with_template_fields(catalog, {i: {field: templates[j][field]}, j: {field: templates[i][field]}}), \
            f"template {i}'s and {j}'s {field} swapped"
    if draw < 0.5:
        name = templates[j]["payload_binding"]["runtime_template"]
        return with_runtime_templates(catalog, templates, {i: name}), \
            f"template {i} given template {j}'s runtime template"
    if draw < 0.6:
        first, second = (templates[k]["payload_binding"]["runtime_template"] for k in (i, j))
        return with_runtime_templates(catalog, templates, {i: second, j: first}), \
            f"template {i}'s and {j}'s runtime templates swapped"
    if draw < 0.7 and templates[i]["role"] in ROLE_INTRINSICS:
        name = rng.choice(ROLE_INTRINSICS[templates[i]["role"]])
        return with_runtime_templates(catalog, templates, {i: name}), f"template {i} given {name}"
    field = rng.choice(CATALOG_COUNTS)
    value = rng.choice([0, 1, 2, 4, 6])
    if field == "parent_component_counts":
        counts = list(templates[i][field])
        if counts:
            counts[rng.randrange(len(counts))] = value
        value = counts
    return with_template_fields(catalog, {i: {field: value}}), f"template {i}'s {field} = {value}"


def drawn_edit(rng, builder):
    """`builder` with a string that is no identifier in place of one of its strings, a row of one of its tables
    repeated or two rows swapped, or the cells of `drawn_changes` changed; and a description."""
    draw = rng.random()
    if draw < 0.1:
        strings = next(t for t in builder.tables if t.name == "string_ranges").row_count
        i = rng.randrange(strings)
        text = non_identifier(rng, "s")
        return with_text(builder, i, text), f"string {i} {text!r}"
    if draw < 0.25:
        table = rng.choice([t for t in builder.tables if t.row_count])
        order, description = repeated_or_swapped_rows(rng, table.row_count)
        return with_rows(builder, table.name, order), f"{table.name}: {description}"
    changes, description = drawn_changes(rng, builder)
    return with_cells(builder, changes), description


@pytest.mark.skipif(not recurrence_fixtures.have_generator(), reason="the module was built without its tests")
def test_whatever_the_lowering_publishes_the_load_accepts(tmp_path):
    """Each trial edits one of the four inputs (`drawn_edit`) or the catalog (`drawn_catalog_edit`) and hands them
    to the Python artifact writer, which lowers the input and packages the plan with the model's kernels and that
    catalog; a refused input leaves the schedule's directory empty, a published one opens."""
    template, pack, _ = model()
    catalog, domains = runtime_catalog(), template_domains(template)
    kernels = recurrence_fixtures.kernel_pack(tmp_path / "kernels")
    inputs = {(n, strategy): gluons(n, strategy) for n in GLUON_PROCESSES for strategy in (TOPOLOGY_REPLAY,
                                                                                              ALL_FLOW_UNION)}
    rng = random.Random(140)
    published = refused = 0
    for trial in range(TRIALS):
        (n, strategy) = rng.choice(sorted(inputs))
        if rng.random() < 0.25:
            builder, (edited, edit) = inputs[(n, strategy)], drawn_catalog_edit(rng, catalog)
        else:
            (builder, edit), edited = drawn_edit(rng, inputs[(n, strategy)]), catalog
        process_id, expression = GLUON_PROCESSES[n]
        root = tmp_path / f"trial-{trial}"
        if published_and_loaded(
                root, lambda: write_recurrence_artifact(root, process_id, expression, builder, template, edited, pack,
                                                        domains, kernels, **LOWERING_OPTIONS),
                root / "recurrence" / "schedules" / builder.digest, f"{n} gluons, {strategy}: {edit}"):
            published += 1
        else:
            refused += 1
    assert published > TRIALS // 10 and refused > TRIALS // 10
