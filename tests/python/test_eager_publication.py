"""What `_lower_eager_runtime_v1` publishes, the eager load accepts: inputs whose plan the load would refuse under
every colour accuracy are refused by the lowering itself, with the load's exception and message, and nothing is
written, while a plan one accuracy loads is published; and a seeded run of edits (cells, texts, repeated and swapped
rows) of the Python writer's phi^3 and e+ e- -> mu+ mu- inputs (tests/python/writer), every container the lowering
publishes packaged with the process's kernels and physics and opened with `Runtime(path)`."""

import copy
import dataclasses
import functools
import json
import os
import random

import numpy as np
import pytest

import eager_fixtures as fixtures
from prepared_pack_fixtures import have_c_compiler
from publication_trials import non_identifier, published_and_loaded, repeated_or_swapped_rows, trial_count
import velmorra._trindle as trindle
from writer import eager_artifact, eager_processes
from writer.lowering_input import MISSING, schema

needs_eager_writer = pytest.mark.skipif(not fixtures.have_writer(),
                                        reason="the test build's eager fixture writer is absent")


def append_row(lowering_input, table, **values):
    """Appends one row to `table`, a table of one-dimensional columns: the given columns' values, every other
    column zero. Returns the row's index."""
    for name, _, _ in lowering_input.layout[table]:
        lowering_input.column(table, name).append(values.get(name, 0))
    lowering_input.rows[table] += 1
    return lowering_input.rows[table] - 1


def tiny_evaluation_factor(li):
    """Interaction 0 evaluates with the factor 1e-200: not exactly zero, but its square underflows."""
    li.string_catalog.append("1e-200")
    li.canonical_ir_catalog.append("ir:exact:1e-200")
    factor = append_row(li, "exact_factors", real=1e-200, imaginary=0.0, canonical_string_id=len(li.string_catalog) - 1,
                        exact_source=0, exact_ir_id=len(li.canonical_ir_catalog) - 1, source_ir_id=MISSING)
    li.column("interactions", "evaluation_factor_id")[0] = factor


def closure_kernel_without_coupling(li):
    """The root closes through a prepared kernel (7, used nowhere else) and names no coupling."""
    li.column("roots", "kernel_id")[0] = 7


def unsupported_parameter_kind(li):
    li.string_catalog[li.string_catalog.index("external_parameter")] = "coupling"


def source_momentum_past_the_slots(li):
    li.column("sources", "input_momentum_slot")[0] = li.rows["momentum_masks"]


def groups_out_of_stage_order(li):
    """The three stage-3 groups listed before the three stage-2 groups (each interaction its own group)."""
    order = [3, 4, 5, 0, 1, 2]
    li.set("interaction_groups", "representative_interaction_id", order)
    li.set("interaction_group_members", "interaction_id", order)
    li.set("interactions", "evaluation_group_id", [order.index(k) for k in range(6)])


def repeated_contraction_without_replay(li):
    li.column("color_replay_contraction_metadata", "repeated")[0] = 1


def mappings_without_replay(li):
    li.column("color_replay_metadata", "mapping_count")[0] = 2


def replay_without_contract(li):
    li.column("color_replay_metadata", "present")[0] = 1


def two_color_replay_metadata_rows(li):
    append_row(li, "color_replay_metadata")


def keyed(key):
    """The edit giving the process key `key`."""
    def edit(li):
        li.process_key = key
    edit.__name__ = f"process key {key!r}"
    return edit


# Keys that are no identifier (1 to 255 bytes: an ASCII letter or digit, then ASCII letters, digits or "+,-.:_~"),
# as the load's message quotes them.
NON_IDENTIFIER_KEYS = [(" ee-mumu", '" ee-mumu"'), ("ee-mumu ", '"ee-mumu "'), ("\u00e9ee-mumu", '"\u00e9ee-mumu"'),
                       ("ee-mumu\0", r'"ee-mumu\0"'), ("ee/mumu", '"ee/mumu"'), ("k" * 256, '"' + "k" * 256 + '"')]


def uncomputed_singlet(li):
    """The only colour selector, the singlet (its own representative), marked not computed: no leading-colour
    physics carries it, a flow not computed being represented by a computed one."""
    li.column("color_selectors", "computed")[0] = 0


def uncomputed_singlet_and_a_colour_factor_only_leading_colour_applies(li):
    """`uncomputed_singlet`, and a normalization that is finite only with the colour factor 1e-300 that leading
    colour applies, so that no contracted-colour load takes the plan either (and it contracts nothing: its colour
    contraction metadata names leading colour)."""
    uncomputed_singlet(li)
    li.canonical_ir_catalog[li.column("metadata", "normalization_ir_id")[0]] = json.dumps(
        {"average_factor": 1e-10, "color_factor": 1e-300, "electroweak_coupling_power": 0,
         "global_coupling_factor": 1e308, "identical_factor": 2.0, "qcd_coupling_power": 0})


# phi^3 edited; the load's exception and message.
REFUSED = [
    *[(keyed(key), trindle.ArtifactError, f"invalid process id {shown}") for key, shown in NON_IDENTIFIER_KEYS],
    (uncomputed_singlet_and_a_colour_factor_only_leading_colour_applies, trindle.ArtifactError,
     "compact native color selector c0 is inconsistent with public physics"),
    (tiny_evaluation_factor, trindle.ArtifactError, "eager attachment representative evaluation factor is zero"),
    (closure_kernel_without_coupling, trindle.ArtifactError, "eager closure coupling uses the reserved missing ID"),
    (unsupported_parameter_kind, trindle.CompatibilityError, 'unsupported eager model-parameter kind "coupling"'),
    (source_momentum_past_the_slots, trindle.ArtifactError, "source input momentum 8 is outside a catalog of length 8"),
    (groups_out_of_stage_order, trindle.ArtifactError,
     "invocation evaluation group IDs are not strictly increasing and unique"),
    (repeated_contraction_without_replay, trindle.ArtifactError,
     "absent eager color replay contains retained payload rows"),
    (mappings_without_replay, trindle.ArtifactError, "absent eager color replay contains retained payload rows"),
    (replay_without_contract, trindle.ArtifactError, "eager color replay amplitude metadata is inconsistent"),
    (two_color_replay_metadata_rows, trindle.ArtifactError,
     "retained eager scalar color_replay_metadata.present has the wrong shape"),
]


@pytest.mark.parametrize("edit, error, message", REFUSED, ids=[edit.__name__ for edit, _, _ in REFUSED])
def test_a_plan_the_load_refuses_is_refused_and_nothing_is_written(tmp_path, edit, error, message):
    li = copy.deepcopy(eager_processes.phi3_process().lowering_input)
    edit(li)
    destination = tmp_path / "eager-runtime.kolvex"
    destination.write_bytes(b"the container published before")
    with pytest.raises(error) as raised:
        trindle._lower_eager_runtime_v1(li.handed_over(), destination)
    assert str(raised.value) == message
    assert os.listdir(tmp_path) == ["eager-runtime.kolvex"]
    assert destination.read_bytes() == b"the container published before"


needs_compiler = pytest.mark.skipif(not have_c_compiler(), reason="the kernels need a C compiler (cc)")


@needs_eager_writer
def test_a_plan_a_contracted_colour_load_takes_is_published(tmp_path):
    """The singlet marked not computed alone: leading colour refuses the plan, but a contracted-colour load, which
    does not look the colour selectors up, takes it; so it is published, and packaged as a contracted-colour
    process it opens."""
    process = eager_processes.ee_mumu_process()
    li = copy.deepcopy(process.lowering_input)
    uncomputed_singlet(li)
    contracted = dataclasses.replace(process, lowering_input=li, color_accuracy="nlc",
                                     group_helicities=list(range(len(process.helicities))))
    written = eager_artifact.write_eager_artifact(tmp_path / "artifact", contracted,
                                                  fixtures.kernel_c_source("ee-mumu"))
    trindle.Runtime(written["artifact_root"])


def contracted_colour_replay(factor_column):
    """The u u~ > g g colour-replay input whose coherent groups are contracted as well: colour-contraction metadata
    present (supported, 16 groups, colour factor included) and the one entry (0, 0), whose factor `factor_column`
    is 1 + i/2 and the other 1."""
    process = eager_processes.uux_gg_process("color-replay")
    li = copy.deepcopy(process.lowering_input)
    for column, value in (("present", 1), ("supported", 1), ("group_count", 16), ("includes_color_factor", 1)):
        li.set("color_contraction_metadata", column, [value])
    li.string_catalog.append("1 + i/2")
    li.canonical_ir_catalog.append("ir:exact:1 + i/2")
    complex_factor = append_row(li, "exact_factors", real=1.0, imaginary=0.5,
                                canonical_string_id=len(li.string_catalog) - 1, exact_source=0,
                                exact_ir_id=len(li.canonical_ir_catalog) - 1, source_ir_id=MISSING)
    unit = li.column("exact_factors", "canonical_string_id").index(li.string_catalog.index("1"))
    factors = {"weight_factor_id": unit, "symmetry_factor_id": unit, factor_column: complex_factor}
    append_row(li, "color_contraction_entries", left_group_id=0, right_group_id=0, **factors)
    return dataclasses.replace(process, lowering_input=li)


@needs_compiler
def test_a_plan_is_published_when_one_colour_accuracy_loads_it_all_through(tmp_path):
    """Leading colour refuses every enabled colour replay; a contracted load binds the coherent groups with their
    colour contraction, whose symmetry factor must be real and whose weight may be complex. So with a symmetry
    factor 1 + i/2 no accuracy loads the plan, and the refusal is the contracted load's (the plan contracts its
    groups); with a weight 1 + i/2 the contracted load takes it, and it is published and opens."""
    refused = contracted_colour_replay("symmetry_factor_id")
    destination = tmp_path / "eager-runtime.kolvex"
    with pytest.raises(trindle.ArtifactError) as raised:
        trindle._lower_eager_runtime_v1(refused.lowering_input.handed_over(), destination)
    assert str(raised.value) == "eager color symmetry factor factor is not real"
    assert os.listdir(tmp_path) == []

    written = eager_artifact.write_eager_artifact(tmp_path / "artifact", contracted_colour_replay("weight_factor_id"))
    trindle.Runtime(written["artifact_root"])


# ---------------------------------------------------------------------------------------------
# Column edits.

TRIALS = trial_count(300)
COMPILE = eager_artifact.compile_library
CONSUMED = [(t["name"], c["name"]) for t in schema() for c in t["columns"] if c.get("consumed")]
RANGES = {"|u1": (0, 2**8 - 1), "<u4": (0, 2**32 - 1), "<u8": (0, 2**64 - 1), "<i4": (-2**31, 2**31 - 1)}
# What the process's physics states on its own, which an edit of the input would contradict without the lowering
# being able to see it: the model parameters (their names, kinds and defaults), the colour components (the colour
# selectors) and the side of each leg (the crossing its sources apply).
PHYSICS_BOUND = {("sources", "crossing_ir_id")} | {
    (t["name"], c["name"]) for t in schema() if t["name"] in ("model_parameters", "color_selectors")
    for c in t["columns"]}
# Columns naming prepared kernels: an edit names another kernel of the pack, or none. (A kernel the pack lacks
# is the pack's to refuse.)
KERNEL_COLUMNS = {("interactions", "kernel_id"), ("roots", "kernel_id"), ("currents", "propagator_kernel_id")}


@functools.lru_cache(maxsize=None)
def compiled_library(source):
    """The kernel library of `source`, compiled once."""
    return COMPILE(source)


def drawn_value(rng, cell, dtype, old, li, kernels):
    """A value for `cell` (table, column) of `dtype` now holding `old`: a neighbour, a bound of some table, the
    missing ID or an extreme; for a kernel column a kernel of the pack or none."""
    if cell in KERNEL_COLUMNS:
        return rng.choice([*kernels, MISSING])
    if dtype == "<f8":
        return rng.choice([0.0, -0.0, 1e-200, -1e-200, 1e200, -old, 2.0 * old, float("nan"), float("inf")])
    rows = rng.choice([n for n in li.rows.values() if n])
    low, high = RANGES[dtype]
    candidates = {"|u1": [0, 1, 2, 255], "<i4": [old - 1, old + 1, 0, -1, low],
                  "<u8": [0, 1, old - 1, old + 1, rows, high],
                  "<u4": [0, 1, old - 1, old + 1, rows - 1, rows, MISSING]}[dtype]
    return min(max(rng.choice(candidates), low), high)


def edited_text(process, li, rng):
    """`process` with `li`, its input, given a text that is no identifier in place of its process key (which the
    physics and the manifest take as the process id), its model name or a string of its catalog (a parameter name
    the physics renames too); and a description."""
    field = rng.choice(["process key", "model name", "string"])
    if field == "process key":
        li.process_key = non_identifier(rng, li.process_key, file_name=True)
        return dataclasses.replace(process, process_id=li.process_key, lowering_input=li), \
            f"process key {li.process_key!r}"
    if field == "model name":
        li.model_name = non_identifier(rng, li.model_name)
        return dataclasses.replace(process, lowering_input=li), f"model name {li.model_name!r}"
    i = rng.randrange(len(li.string_catalog))
    old, new = li.string_catalog[i], non_identifier(rng, li.string_catalog[i])
    li.string_catalog[i] = new
    parameters = process.parameters
    if i in li.column("model_parameters", "name_string_id"):
        parameters = [(new if name == old else name, kind, default) for name, kind, default in parameters]
    return dataclasses.replace(process, lowering_input=li, parameters=parameters), f"string {i} {new!r}"


def edited_rows(li, rng):
    """`li` with a row of one of its tables repeated, or two rows swapped; and a description."""
    table = rng.choice(sorted(t for t, rows in li.rows.items() if rows))
    order, description = repeated_or_swapped_rows(rng, li.rows[table])
    for column, _, trailing in li.layout[table]:
        width = int(np.prod(trailing, dtype=np.int64))
        values = li.column(table, column)
        li.set(table, column, [value for row in order for value in values[row * width:(row + 1) * width]])
    li.rows[table] = len(order)
    return f"{table}: {description}"


def edited(process, rng):
    """The process with one of these edits of its input, and a description: a text that is no identifier
    (`edited_text`); a row of a table repeated or two rows swapped; two cells of one of its consumed columns
    swapped; one to three cells of them changed."""
    li = copy.deepcopy(process.lowering_input)
    draw = rng.random()
    if draw < 0.15:
        return edited_text(process, li, rng)
    if draw < 0.3:
        return dataclasses.replace(process, lowering_input=li), edited_rows(li, rng)
    dtypes = {(t, c): d for t, layout in li.layout.items() for c, d, _ in layout}
    cells = [cell for cell in CONSUMED if cell not in PHYSICS_BOUND and li.column(*cell)]
    kernels = [kernel.kernel_id for kernel in process.kernels]
    if draw < 0.45:
        cell = rng.choice(cells)
        values = li.column(*cell)
        if len(values) > 1:
            i, j = rng.sample(range(len(values)), 2)
            values[i], values[j] = values[j], values[i]
            return dataclasses.replace(process, lowering_input=li), "swap {}.{}[{}] and [{}]".format(*cell, i, j)
    changes = []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        cell = rng.choice(cells)
        values = li.column(*cell)
        i = rng.randrange(len(values))
        values[i] = drawn_value(rng, cell, dtypes[cell], values[i], li, kernels)
        changes.append("{}.{}[{}] = {!r}".format(*cell, i, values[i]))
    return dataclasses.replace(process, lowering_input=li), ", ".join(changes)


@needs_eager_writer
def test_whatever_the_lowering_publishes_the_load_accepts(tmp_path, monkeypatch):
    """Each trial edits one of the two inputs (`edited`) and hands it to the Python artifact writer, which lowers
    it and packages the container with the process's kernels and physics; a refused input leaves the process
    directory empty, a published one opens."""
    monkeypatch.setattr(eager_artifact, "compile_library", compiled_library)
    processes = {name: eager_processes.PROCESSES[name]() for name in ("phi3", "ee-mumu")}
    sources = {name: fixtures.kernel_c_source(name) for name in processes}
    rng = random.Random(130)
    published = refused = 0
    for trial in range(TRIALS):
        name = rng.choice(sorted(processes))
        process, edit = edited(processes[name], rng)
        root = tmp_path / f"trial-{trial}"
        if published_and_loaded(
                root, lambda: eager_artifact.write_eager_artifact(root, process, sources[name]),
                root / "processes" / process.process_id, f"{name}: {edit}"):
            published += 1
        else:
            refused += 1
    assert published > TRIALS // 10 and refused > TRIALS // 10
