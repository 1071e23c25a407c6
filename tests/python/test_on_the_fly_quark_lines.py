"""Quark lines in the on-the-fly kind, built from Python: u u~ > g g, u u~ > g g g and u u~ > d d~ over the
colour-ordered model whose quark sources the engine fills itself (quark_processes.py), their seeds built by
`_build_on_the_fly_process_seeds_v1` and packaged by the Python writer in leading and in contracted colour. Every
helicity cell is the reference's (reference_amplitudes.py), and every cell equals the recurrence artifacts that
Python writes for the same process (test_quark_lines_from_python.py).

The seeds. The model's semantic catalog gives every source a crossing contract: a gluon's negates its helicity and
spin state, a quark's or antiquark's (a fermion crossing) negates its helicity and keeps its chirality and spin
state. An initial quark enters as the antiquark source of the opposite helicity read at the negated momentum, an
initial antiquark as the quark source, as in the recurrence kind. Each quark line is a pairing class of its own,
its crossed quark the fundamental endpoint and its crossed antiquark the antifundamental one. The direct-template
catalog is the recurrence one (the native kernels of the antiquark columns, pairs and Dirac states in the quark
kernel pack), sealed for the catalog with crossing contracts.

Colour. The leading-colour axis of L quark lines and A gluons has L! A! C(A + L - 1, L - 1) open-line words: u u~ >
n g has one word (2, gluons, 1) per ordering of its gluons, whose partial amplitude is the reference's quark line of
those gluons in that order; u u~ > d d~ has the exchange word (2, 4, 3, 1), the reference's four-quark amplitude,
and the word (2, 1, 3, 4), in which each line keeps its own colour: subleading, so zero in leading colour. In
contracted colour the words are the structural colours, each with the colour tensor a recurrence sector of the
same lines carries (quark_processes.word_colour_tensor: the quark line's generator chain; the one-gluon exchange
between the two lines), summed with their exact SU(3) matrix for generators of trace delta/2.

The constant between the engine and the reference is derived, not fitted: it is 1, as in the recurrence kind (the
same model rules and kernels; cells are |A|^2, summed over nothing and averaged over nothing)."""

import functools
import hashlib
import itertools
import json

import numpy as np
import pytest

import quark_processes
import reference_amplitudes as ref
from direct_template_catalogs import catalog_json, seal_direct_template_catalog, two_to_n_projection, \
    with_crossing_contracts
from prepared_pack_fixtures import have_c_compiler
from recurrence_fixtures import physical_points
from template_tables import colour_ordered_model_template, semantic_catalog, semantic_catalog_json
import test_quark_lines_from_python as recurrence
import velmorra._trindle as trindle
from writer.on_the_fly_artifact import write_on_the_fly_artifact

U, UBAR, D, DBAR, GLUON = ("source:u-m", "source:u-p"), ("source:ubar-m", "source:ubar-p"), \
    ("source:d-m", "source:d-p"), ("source:dbar-m", "source:dbar-p"), ("source:g-m", "source:g-p")
INITIAL_U, INITIAL_UBAR = (2, -2, True), (-2, 2, True)

# name: (expression, per slot the sources of its outgoing particle (an initial u the u~'s), the quark lines
# (species, crossed quark slot, crossed antiquark slot), the legs (physical code, outgoing code, is initial)).
PROCESSES = {
    "uux_gg": ("u u~ > g g", [UBAR, U, GLUON, GLUON], [("u", 1, 0)],
               [INITIAL_U, INITIAL_UBAR, (21, 21, False), (21, 21, False)]),
    "uux_ggg": ("u u~ > g g g", [UBAR, U, GLUON, GLUON, GLUON], [("u", 1, 0)],
                [INITIAL_U, INITIAL_UBAR, (21, 21, False), (21, 21, False), (21, 21, False)]),
    "uux_ddx": ("u u~ > d d~", [UBAR, U, D, DBAR], [("u", 1, 0), ("d", 2, 3)],
                [INITIAL_U, INITIAL_UBAR, (1, 1, False), (-1, -1, False)]),
}


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def fermion_pairing(lines):
    """One pairing class per quark line, its endpoints on the line's slots."""
    endpoints = [{"source_slot": slot, "color_orientation": side, "contract_digest": digest(f"{species} {side}")}
                 for species, quark, antiquark in lines
                 for slot, side in ((quark, "fundamental"), (antiquark, "antifundamental"))]
    classes = [{"species": species, "proof_digest": digest(f"{species} line"), "fundamental_source_slots": [quark],
                "antifundamental_source_slots": [antiquark]} for species, quark, antiquark in lines]
    return {"endpoints": endpoints, "classes": classes}


@functools.cache
def catalogs():
    """The model's semantic catalog with crossing contracts (fermions crossing as fermions), its canonical text,
    the quark model's "cpp" direct-template catalog sealed for it, and the pack digest."""
    catalog = with_crossing_contracts(semantic_catalog(colour_ordered_model_template(**quark_processes.MODEL_OPTIONS)),
                                      fermions=True)
    direct = seal_direct_template_catalog({**quark_processes.runtime_catalog(),
                                           "recurrence_template_catalog_digest": catalog["header"]["catalog_digest"]})
    return catalog, semantic_catalog_json(catalog), direct, catalog["header"]["prepared_kernel_pack_digest"]


@pytest.fixture(scope="module")
def kernels(tmp_path_factory):
    if not have_c_compiler():
        pytest.skip("no C compiler for the kernel pack's native kernels")
    return quark_processes.write_kernel_pack(tmp_path_factory.mktemp("quark-kernels"))


@pytest.fixture(scope="module")
def on_the_fly(tmp_path_factory, kernels):
    """Writes, on first use, the on-the-fly artifact of a process in colour "lc" or "full"; returns its root. The
    seeds of every process are built in one call."""
    catalog, text, direct, pack = catalogs()
    projections = [catalog_json(two_to_n_projection(catalog, digest(expression), particles, fermion_pairing(lines)))
                   for expression, particles, lines, _ in PROCESSES.values()]
    seeds = dict(zip(PROCESSES, trindle._build_on_the_fly_process_seeds_v1(projections, text, catalog_json(direct),
                                                                           pack)))
    built = {}

    def build(name, accuracy):
        if (name, accuracy) not in built:
            expression, _, lines, legs = PROCESSES[name]
            quark_lines = [(quark + 1, antiquark + 1) for _, quark, antiquark in lines]
            gluons = [slot + 1 for slot, (pdg, _, _) in enumerate(legs) if pdg == 21]
            built[(name, accuracy)] = write_on_the_fly_artifact(
                tmp_path_factory.mktemp(name) / "artifact", name, expression, seeds[name], text.decode(), direct,
                pack, kernels, query_construction_threads=2, color_accuracy=accuracy, external_legs=legs,
                colour_matrix=lambda words: quark_processes.word_colour_matrix(words, quark_lines, gluons))[0]
        return built[(name, accuracy)]
    return build


def lc_reference(name, points, helicities, words):
    """The reference's partial amplitudes (P, H, W) of the process's LC words."""
    if name != "uux_ddx":
        return ref.quark_line_amplitudes(points, helicities, 2, 1, [tuple(word[1:-1]) for word in words])
    exchange = ref.four_quark_amplitudes(points, helicities, ((2, 1), (3, 4)))[:, :, 0]
    assert sorted(map(tuple, words)) == [(2, 1, 3, 4), (2, 4, 3, 1)]
    return np.stack([exchange if list(word) == [2, 4, 3, 1] else 0.0 * exchange for word in words], axis=-1)


def assert_cells(got, expected):
    """Cells (P, ...) within 1e-12 of the point's largest expected cell."""
    scale = np.abs(expected).reshape(len(expected), -1).max(axis=1)
    assert np.all(scale > 0)
    deviation = np.abs(got - expected).reshape(len(expected), -1).max(axis=1) / scale
    assert deviation.max() <= 1e-12, deviation


@pytest.mark.parametrize("name", list(PROCESSES))
def test_leading_colour_cells_are_the_reference_squares(on_the_fly, name):
    legs, closed_form = len(PROCESSES[name][3]), recurrence.PROCESSES[name][4]
    runtime = trindle.Runtime(on_the_fly(name, "lc"))
    assert runtime.color_accuracy == "lc"
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: h["values"] for h in physics["helicities"]}
    words = {c["id"]: c["word"] for c in physics["color_components"]}
    points = physical_points(4, legs, seed=61)
    resolved = runtime.evaluate_resolved(points)
    amplitudes = lc_reference(name, points, np.array([helicities[h] for h in resolved.helicity_ids]),
                              [words[c] for c in resolved.color_ids])
    assert_cells(np.asarray(resolved.values).reshape(amplitudes.shape), np.abs(amplitudes) ** 2)
    total = ref.leading_colour(amplitudes).sum(axis=1)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    if closed_form is not None:
        assert total == pytest.approx(closed_form(*recurrence.mandelstam(points)), rel=1e-12)
    # Every vertex, intrinsic or native, takes the coupling G.
    runtime.set_model_parameter("G", 2.0)
    assert runtime.evaluate(points) == pytest.approx(2.0 ** (2 * (legs - 2)) * total, rel=1e-12)


@pytest.mark.parametrize("name", list(PROCESSES))
def test_contracted_colour_is_the_full_colour_sum(on_the_fly, name):
    legs, closed_form = len(PROCESSES[name][3]), recurrence.CONTRACTED[name]
    runtime = trindle.Runtime(on_the_fly(name, "full"))
    assert runtime.color_accuracy == "full"
    helicities = {h["id"]: h["values"] for h in json.loads(runtime.physics_json())["helicities"]}
    points = physical_points(4, legs, seed=67)
    resolved = runtime.evaluate_resolved(points)
    assert list(resolved.color_ids) == ["color:contracted"]
    expected = recurrence.full_colour_reference(name, points,
                                                np.array([helicities[h] for h in resolved.helicity_ids]))
    assert_cells(np.asarray(resolved.values).reshape(expected.shape), expected)
    total = expected.sum(axis=1)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    if closed_form is not None:
        assert total == pytest.approx(closed_form(*recurrence.mandelstam(points)), rel=1e-12)


@pytest.mark.parametrize("accuracy", ["lc", "full"])
@pytest.mark.parametrize("name", list(PROCESSES))
def test_a_point_alone_is_the_reference_total(on_the_fly, name, accuracy):
    """A point evaluated alone runs the quark rows' one-point forms; it is the reference's total, as the same point
    in a batch is."""
    runtime = trindle.Runtime(on_the_fly(name, accuracy))
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: h["values"] for h in physics["helicities"]}
    points = physical_points(4, len(PROCESSES[name][3]), seed=71)
    resolved = runtime.evaluate_resolved(points)
    values = np.array([helicities[h] for h in resolved.helicity_ids])
    if accuracy == "lc":
        words = {c["id"]: c["word"] for c in physics["color_components"]}
        total = ref.leading_colour(lc_reference(name, points, values, [words[c] for c in resolved.color_ids]))
    else:
        total = recurrence.full_colour_reference(name, points, values)
    total = total.sum(axis=1)
    assert np.all(total > 0)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    alone = [runtime.evaluate(points[i:i + 1])[0] for i in range(len(points))]
    assert alone == pytest.approx(total, rel=1e-12)


@pytest.fixture(scope="module")
def recurrence_artifact(tmp_path_factory, kernels):
    """Writes, on first use, the recurrence artifact Python writes for a process: "replay" and "union" in leading
    colour, "contracted" in full colour; returns its root."""
    built = {}

    def build(name, strategy):
        if (name, strategy) not in built:
            root = tmp_path_factory.mktemp(name) / strategy
            if strategy == "contracted":
                built[(name, strategy)] = recurrence.build_contracted(root, name, kernels)
            else:
                built[(name, strategy)] = recurrence.build(root, name, strategy, kernels)
        return built[(name, strategy)]
    return build


def cells_by_content(runtime, points):
    """The resolved cells keyed by what they are: (helicity values, colour word, or "contracted")."""
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: tuple(h["values"]) for h in physics["helicities"]}
    words = {c["id"]: tuple(c["word"]) if "word" in c else "contracted" for c in physics["color_components"]}
    resolved = runtime.evaluate_resolved(points)
    values = np.asarray(resolved.values).reshape(len(points), len(resolved.helicity_ids), len(resolved.color_ids))
    return {(helicities[h], words[c]): values[:, i, j] for i, h in enumerate(resolved.helicity_ids)
            for j, c in enumerate(resolved.color_ids)}


@pytest.mark.parametrize("kind", ["replay", "union", "contracted"])
@pytest.mark.parametrize("name", list(PROCESSES))
def test_on_the_fly_and_recurrence_cells_are_equal(on_the_fly, recurrence_artifact, name, kind):
    """Cell by cell, the on-the-fly artifact and the recurrence artifact of the same process: in leading colour
    the topology replay and the all-flow union, in full colour the contracted-colour union. The recurrence kind
    lists u u~ > d d~'s exchange word alone; the on-the-fly kind's other word is zero in leading colour."""
    points = physical_points(3, len(PROCESSES[name][3]), seed=71)
    on_the_fly_cells = cells_by_content(trindle.Runtime(on_the_fly(name, "full" if kind == "contracted" else "lc")),
                                        points)
    recurrence_cells = cells_by_content(trindle.Runtime(recurrence_artifact(name, kind)), points)
    keys = list(recurrence_cells)
    assert set(keys) <= set(on_the_fly_cells)
    extra = set(on_the_fly_cells) - set(keys)
    assert {word for _, word in extra} == ({(2, 1, 3, 4)} if name == "uux_ddx" and kind != "contracted" else set())
    assert all(not np.any(on_the_fly_cells[key]) for key in extra)
    assert_cells(np.array([on_the_fly_cells[key] for key in keys]).T,
                 np.array([recurrence_cells[key] for key in keys]).T)
