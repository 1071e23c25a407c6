"""What `_lower_eager_runtime_v1` publishes, the eager load accepts: inputs whose plan the load would refuse are
refused by the lowering itself, with the load's exception and message, and nothing is written; and a seeded run of
column edits of the Python writer's phi^3 and e+ e- -> mu+ mu- inputs (tests/python/writer), every container the
lowering publishes packaged with the process's kernels and physics and opened with `Runtime(path)`."""

import copy
import dataclasses
import functools
import os
import random

import numpy as np
import pytest

import eager_fixtures as fixtures
from publication_trials import published_and_loaded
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


# phi^3 edited; the load's exception and message.
REFUSED = [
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


# ---------------------------------------------------------------------------------------------
# Column edits.

TRIALS = 300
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


def edited(process, rng):
    """The process's input with one to three cells of its consumed columns changed, or two cells of one column
    swapped; and a description of the edit."""
    li = copy.deepcopy(process.lowering_input)
    dtypes = {(t, c): d for t, layout in li.layout.items() for c, d, _ in layout}
    cells = [cell for cell in CONSUMED if cell not in PHYSICS_BOUND and li.column(*cell)]
    kernels = [kernel.kernel_id for kernel in process.kernels]
    if rng.random() < 0.2:
        cell = rng.choice(cells)
        values = li.column(*cell)
        if len(values) > 1:
            i, j = rng.sample(range(len(values)), 2)
            values[i], values[j] = values[j], values[i]
            return li, "swap {}.{}[{}] and [{}]".format(*cell, i, j)
    changes = []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        cell = rng.choice(cells)
        values = li.column(*cell)
        i = rng.randrange(len(values))
        values[i] = drawn_value(rng, cell, dtypes[cell], values[i], li, kernels)
        changes.append("{}.{}[{}] = {!r}".format(*cell, i, values[i]))
    return li, ", ".join(changes)


@needs_eager_writer
def test_whatever_the_lowering_publishes_the_load_accepts(tmp_path, monkeypatch):
    """Each trial edits one of the two inputs and hands it to the Python artifact writer, which lowers it and
    packages the container with the process's kernels and physics; a refused input leaves the process directory
    empty, a published one opens."""
    monkeypatch.setattr(eager_artifact, "compile_library", compiled_library)
    processes = {name: eager_processes.PROCESSES[name]() for name in ("phi3", "ee-mumu")}
    sources = {name: fixtures.kernel_c_source(name) for name in processes}
    rng = random.Random(130)
    published = refused = 0
    for trial in range(TRIALS):
        name = rng.choice(sorted(processes))
        process = processes[name]
        li, edit = edited(process, rng)
        root = tmp_path / f"trial-{trial}"
        if published_and_loaded(
                root, lambda: eager_artifact.write_eager_artifact(
                    root, dataclasses.replace(process, lowering_input=li), sources[name]),
                root / "processes" / process.process_id, f"{name}: {edit}"):
            published += 1
        else:
            refused += 1
    assert published > TRIALS // 10 and refused > TRIALS // 10
