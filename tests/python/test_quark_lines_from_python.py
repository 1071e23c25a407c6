"""Quark lines in the recurrence kind, built from Python: u u~ > g g, u u~ > g g g and u u~ > d d~ over the
colour-ordered model whose quark sources the engine fills itself (quark_processes.py), lowered by
`_lower_recurrence_direct_v2` and packaged by the Python writer, as topology replays and all-flow unions. Every
helicity cell of every colour flow is the reference's |A|^2 (reference_amplitudes.py), the totals are the sums of
those and, for 2 -> 2, the closed forms of the leading-colour sums. In contracted colour ("contracted-color-union",
packaged in full colour) every helicity's cell is the reference's full-colour sum, and the exact colour matrix over
the sectors (quark_processes.sector_colour_matrix) the reference's brute-force colour sum.

The constant between the engine and the reference is derived, not fitted: it is 1. The model's rules are the
reference's colour-ordered rules up to phases (the vertices i/sqrt2 G, the quark propagator i Pslash / P^2 against
the reference's -Pslash / P^2, the gluon's -i / P^2 against 1 / P^2), with G = 1, partial amplitudes over generators
normalized to Tr = delta, and the artifact's normalization 1: a cell is |A|^2, summed over nothing and averaged over
nothing."""

import itertools
import json
import os
import re

import numpy as np
import pytest

import quark_processes
import reference_amplitudes as ref
from builder_input_writer import (
    ALL_FLOW_UNION, CONTRACTED_COLOR_UNION, GLOBAL_FLIP_PROOF, HELICITY_SUPPORT_PROOF, TOPOLOGY_REPLAY)
from direct_template_catalogs import catalog_json, seal_direct_template_catalog
from prepared_pack_fixtures import have_c_compiler
from recurrence_fixtures import physical_points
import velmorra._trindle as trindle
from writer.eager_artifact import compact, sha256_text
from writer.recurrence_artifact import (add_bootstrap_image, make_bootstrap_ready, sector_colour_matrix,
                                       write_artifact_json, write_recurrence_artifact)

LOWERING_OPTIONS = dict(point_tile_size=64, workspace_mib=16, relation_discovery_mode="off",
                        relation_discovery_precision_digits=96, relation_discovery_probe_count=4,
                        relation_discovery_verification_probe_count=4, relation_discovery_relative_tolerance=1e-70,
                        relation_discovery_absolute_tolerance=1e-80, relation_discovery_seed=0x56454C4D,
                        color_accuracy="lc")
STRATEGIES = {"replay": TOPOLOGY_REPLAY, "union": ALL_FLOW_UNION}


def mandelstam(points):
    def dot(a, b):
        return a[..., 0] * b[..., 0] - (a[..., 1:] * b[..., 1:]).sum(axis=-1)
    p = np.asarray(points)
    return 2.0 * dot(p[:, 0], p[:, 1]), -2.0 * dot(p[:, 0], p[:, 2]), -2.0 * dot(p[:, 0], p[:, 3])


def quark_line(points, helicities, words):
    """A quark line's flow runs from its crossed quark (label 2, the incoming u~) through its gluons to its crossed
    antiquark (label 1), read cyclically: its partial amplitude is the reference's of those gluons in that order."""
    turned = [word[word.index(2):] + word[:word.index(2)] for word in words]
    return ref.quark_line_amplitudes(points, helicities, 2, 1, [word[1:-1] for word in turned])


def four_quarks(points, helicities, words):
    """The one flow of u u~ > d d~ is the exchange between the u line (crossed quark 2, crossed antiquark 1) and the
    d line (3, 4)."""
    assert len(words) == 1
    return ref.four_quark_amplitudes(points, helicities, ((2, 1), (3, 4)))


# name: (builder input of a strategy, expression, legs, reference amplitudes, closed form of the total over every
# cell or None). The second u u~ > g g closes its sectors on the crossed quark, so that the antiquark's currents are
# built.
PROCESSES = {
    "uux_gg": (lambda strategy: quark_processes.quark_line_input(2, strategy), "u u~ > g g", 4, quark_line,
               lambda s, t, u: 2.0 * (t**2 + u**2) ** 2 / (s**2 * t * u)),
    "uux_gg_antiquark_currents": (lambda strategy: quark_processes.quark_line_input(2, strategy, True), "u u~ > g g",
                                  4, quark_line, lambda s, t, u: 2.0 * (t**2 + u**2) ** 2 / (s**2 * t * u)),
    "uux_ggg": (lambda strategy: quark_processes.quark_line_input(3, strategy), "u u~ > g g g", 5, quark_line, None),
    "uux_ddx": (quark_processes.four_quark_input, "u u~ > d d~", 4, four_quarks,
                lambda s, t, u: 2.0 * (t**2 + u**2) / s**2),
}


@pytest.fixture(scope="module")
def kernels(tmp_path_factory):
    if not have_c_compiler():
        pytest.skip("no C compiler for the kernel pack's native kernels")
    return quark_processes.write_kernel_pack(tmp_path_factory.mktemp("quark-kernels"))


def build(root, name, strategy, kernels):
    make, expression = PROCESSES[name][:2]
    template, catalog = quark_processes.model()
    return write_recurrence_artifact(
        root, name, expression, make(STRATEGIES[strategy]), template, catalog_json(quark_processes.runtime_catalog()),
        catalog["header"]["prepared_kernel_pack_digest"], quark_processes.template_domains(), kernels,
        **LOWERING_OPTIONS)[0]


def cells(runtime, points, reference):
    """The runtime's resolved cells (P, H, W) and the reference's |A|^2 of each."""
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: h["values"] for h in physics["helicities"]}
    words = {c["id"]: c["word"] for c in physics["color_components"]}
    resolved = runtime.evaluate_resolved(points)
    amplitudes = reference(points, np.array([helicities[h] for h in resolved.helicity_ids]),
                           [words[c] for c in resolved.color_ids])
    return np.asarray(resolved.values).reshape(amplitudes.shape), np.abs(amplitudes) ** 2


@pytest.mark.parametrize("strategy", list(STRATEGIES))
@pytest.mark.parametrize("name", list(PROCESSES))
def test_every_cell_is_the_reference_square(tmp_path, kernels, name, strategy):
    legs, reference, closed_form = PROCESSES[name][2:]
    runtime = trindle.Runtime(build(tmp_path / "artifact", name, strategy, kernels))
    points = physical_points(4, legs, seed=53)
    got, want = cells(runtime, points, reference)
    largest = want.reshape(len(points), -1).max(axis=1)[:, None, None]
    assert np.all(np.abs(got - want) <= 1e-12 * largest)
    total = want.sum(axis=(1, 2))
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    if closed_form is not None:
        assert total == pytest.approx(closed_form(*mandelstam(points)), rel=1e-12)
    # Every vertex, intrinsic or native, takes the coupling G.
    runtime.set_model_parameter("G", 2.0)
    assert runtime.evaluate(points) == pytest.approx(2.0 ** (2 * (legs - 2)) * total, rel=1e-12)


# Contracted colour. The sectors' amplitudes are the reference's partial amplitudes in sector order (a quark line's
# by its gluons' order, the one exchange of the four quarks), and the artifact sums them with the sectors' colour
# matrix for generators of trace delta/2 (quark_processes.sector_colour_matrix), every normalization factor 1: per
# helicity the reference's full-colour sum, constant 1. Closed forms, summed over helicities: u u~ > g g (32/3)
# [(t^2 + u^2)/(t u) - 9/4 (t^2 + u^2)/s^2], u u~ > d d~ 4 (t^2 + u^2)/s^2 (the textbook sums at g = 1 over 2^2 for
# the two generators of trace delta/2).
CONTRACTED = {
    "uux_gg": (lambda s, t, u: 32.0 / 3.0 * ((t**2 + u**2) / (t * u) - 2.25 * (t**2 + u**2) / s**2)),
    "uux_ggg": None,
    "uux_ddx": (lambda s, t, u: 4.0 * (t**2 + u**2) / s**2),
}


def full_colour_reference(name, points, helicities):
    legs = PROCESSES[name][2]
    if name == "uux_ddx":
        return ref.full_colour(ref.four_quark_amplitudes(points, helicities, ((2, 1), (3, 4))),
                               ref.four_quark_colour_matrix())
    orders = list(itertools.permutations(range(3, legs + 1)))
    return ref.full_colour(ref.quark_line_amplitudes(points, helicities, 2, 1, orders),
                           ref.quark_line_colour_matrix(orders))


def build_contracted(root, name, kernels):
    """The contracted-colour union of `name` packaged in full colour with its sectors' colour matrix."""
    make, expression = PROCESSES[name][:2]
    template, catalog = quark_processes.model()
    return write_recurrence_artifact(
        root, name, expression, make(CONTRACTED_COLOR_UNION), template,
        catalog_json(quark_processes.runtime_catalog()), catalog["header"]["prepared_kernel_pack_digest"],
        quark_processes.template_domains(), kernels, sector_colours=quark_processes.sector_colour_matrix,
        **dict(LOWERING_OPTIONS, color_accuracy="full"))[0]


@pytest.mark.parametrize("name", list(CONTRACTED))
def test_contracted_colour_is_the_full_colour_sum(tmp_path, kernels, name):
    legs = PROCESSES[name][2]
    runtime = trindle.Runtime(build_contracted(tmp_path / "artifact", name, kernels))
    assert runtime.color_accuracy == "full"
    points = physical_points(4, legs, seed=59)
    helicities = {h["id"]: h["values"] for h in json.loads(runtime.physics_json())["helicities"]}
    resolved = runtime.evaluate_resolved(points)
    want = full_colour_reference(name, points, np.array([helicities[h] for h in resolved.helicity_ids]))
    got = np.asarray(resolved.values).reshape(want.shape)
    assert np.all(np.abs(got - want) <= 1e-12 * np.abs(want).max(axis=1, keepdims=True))
    total = want.sum(axis=1)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    if CONTRACTED[name] is not None:
        assert total == pytest.approx(CONTRACTED[name](*mandelstam(points)), rel=1e-12)


# The colour matrix a contracted-colour plan of these processes sums its sectors with.
@pytest.mark.parametrize("name, reference", [
    ("u u~ > g", lambda: ref.quark_line_colour_matrix([(3,)])),
    ("u u~ > g g", lambda: ref.quark_line_colour_matrix(list(itertools.permutations((3, 4))))),
    ("u u~ > g g g", lambda: ref.quark_line_colour_matrix(list(itertools.permutations((3, 4, 5))))),
    ("u u~ > d d~", ref.four_quark_colour_matrix),
])
def test_the_sectors_colour_matrix_is_the_brute_force_colour_sum(name, reference):
    """Exact over the sectors in their order (a quark line's by its gluons' order, as `quark_line`), against the
    reference's sums over every colour index."""
    builder = (quark_processes.four_quark_input(CONTRACTED_COLOR_UNION) if "d" in name else
               quark_processes.quark_line_input(name.count("g"), CONTRACTED_COLOR_UNION))
    matrix = quark_processes.sector_colour_matrix(builder)
    assert np.allclose(np.array(matrix, dtype=float), reference(), rtol=1e-14, atol=0)


# The helicity proofs, on quark processes as on gluons. Massless tree amplitudes vanish unless at least two crossed
# helicities are negative and two positive, quarks among them (a quark line's two ends take opposite crossed
# helicities), so the support proof drops only zeros; and parity gives every amplitude of the global flip the
# modulus of its partner's, so the cell the flip proof leaves to its partner keeps its value.
HELICITY_PROOFS = {"support": (HELICITY_SUPPORT_PROOF,), "flip": (GLOBAL_FLIP_PROOF,),
                   "support and flip": (HELICITY_SUPPORT_PROOF, GLOBAL_FLIP_PROOF)}
PROVEN = {  # name: builder input of a strategy and helicity proofs
    "uux_gg": lambda strategy, proofs: quark_processes.quark_line_input(2, strategy, helicity_proofs=proofs),
    "uux_ggg": lambda strategy, proofs: quark_processes.quark_line_input(3, strategy, helicity_proofs=proofs),
    "uux_ddx": lambda strategy, proofs: quark_processes.four_quark_input(strategy, helicity_proofs=proofs),
}


def resolved_helicity_count(name, legs, declared, strategy):
    """The helicities a plan resolves. A topology replay's closures each have their helicity: those whose quark lines
    have ends of opposite helicity (the others have no closure), with the support proof only those of two negative
    and two positive crossed helicities at least, with the flip proof one of every flipped pair. The all-flow union
    dispatches its quark sources by helicity at run time: its closures carry none, every helicity is resolved and
    neither proof removes one."""
    if strategy == ALL_FLOW_UNION:
        return 2**legs
    lines = [(0, 1), (2, 3)] if name == "uux_ddx" else [(0, 1)]
    count = 0
    for values in itertools.product((-1, 1), repeat=legs):
        crossed = [-v if leg < 2 else v for leg, v in enumerate(values)]
        if any(values[a] == values[b] for a, b in lines):
            continue
        count += HELICITY_SUPPORT_PROOF not in declared or min(crossed.count(-1), crossed.count(1)) >= 2
    return count // 2 if GLOBAL_FLIP_PROOF in declared else count


@pytest.mark.parametrize("strategy", list(STRATEGIES))
@pytest.mark.parametrize("proofs", list(HELICITY_PROOFS))
@pytest.mark.parametrize("name", list(PROVEN))
def test_helicity_proofs_leave_every_cell_as_it_was(tmp_path, kernels, name, proofs, strategy):
    """The proofs shrink a topology replay's resolved helicities (`resolved_helicity_count`), and every cell and
    total is that of the build without proofs and the reference's; a cell the flip proof leaves to its partner,
    selected alone, too."""
    expression, legs, reference = PROCESSES[name][1:4]
    template, catalog = quark_processes.model()
    runtimes, resolved = [], []
    for declared in ((), HELICITY_PROOFS[proofs]):
        root, report = write_recurrence_artifact(
            tmp_path / f"artifact-{len(declared)}", name, expression, PROVEN[name](STRATEGIES[strategy], declared),
            template, catalog_json(quark_processes.runtime_catalog()), catalog["header"]["prepared_kernel_pack_digest"],
            quark_processes.template_domains(), kernels, **LOWERING_OPTIONS)
        runtimes.append(trindle.Runtime(root))
        resolved.append(len(report["resolved_helicities"]))
    plain, proven = runtimes
    assert resolved == [resolved_helicity_count(name, legs, declared, STRATEGIES[strategy])
                        for declared in ((), HELICITY_PROOFS[proofs])]
    points = physical_points(4, legs, seed=61)
    got, want = cells(proven, points, reference)
    plain_cells, _ = cells(plain, points, reference)
    largest = want.reshape(len(points), -1).max(axis=1)[:, None, None]
    assert np.all(np.abs(got - plain_cells) <= 1e-12 * largest)
    assert np.all(np.abs(got - want) <= 1e-12 * largest)
    total = want.sum(axis=(1, 2))
    assert proven.evaluate(points) == pytest.approx(plain.evaluate(points), rel=1e-12)
    assert proven.evaluate(points) == pytest.approx(total, rel=1e-12)
    physics = json.loads(proven.physics_json())
    shared = [h["id"] for h in physics["helicities"] if not h["computed"]]
    assert bool(shared) == (GLOBAL_FLIP_PROOF in HELICITY_PROOFS[proofs] and strategy == "replay")
    if shared:
        ids = proven.evaluate_resolved(points).helicity_ids
        alone = max(shared, key=lambda h: want[:, ids.index(h)].sum())
        expected = want[:, ids.index(alone)].sum(axis=1)
        assert np.all(expected > 0)
        assert proven.evaluate(points, helicities=[alone]) == pytest.approx(expected, rel=1e-12)


# The writer's default colour matrix is that of gluon traces; a quark line's sector is no trace of its word.
@pytest.mark.parametrize("make", [lambda: quark_processes.quark_line_input(2, CONTRACTED_COLOR_UNION),
                                  lambda: quark_processes.four_quark_input(CONTRACTED_COLOR_UNION)],
                         ids=["u u~ > g g", "u u~ > d d~"])
def test_the_gluon_trace_colour_matrix_refuses_open_line_sectors(make):
    with pytest.raises(ValueError, match="^sector 0 is not a gluon trace"):
        sector_colour_matrix(make())


def describe_quarks_as_dirac_sources(root, process_id):
    """Rewrites the artifact's execution manifest so that its quark source templates describe four-component
    (Dirac) sources, while the plan's quark source currents stay two-component Weyl spinors; redeclares the
    manifest in artifact.json."""
    path = f"processes/{process_id}/execution.json"
    manifest = json.loads((root / path).read_text())
    widened = 0
    for source in manifest["runtime_metadata"]["source_templates"]:
        if source["source_ir"]["wavefunction_family"] == "fermion":
            source["dimension"] = source["source_ir"]["component_dimension"] = 4
            widened += 1
    assert widened
    data = compact(manifest)
    (root / path).write_bytes(data)
    document = json.loads((root / "artifact.json").read_text())
    for payload in document["payloads"]:
        if payload["path"] == path:
            payload.update(size_bytes=len(data), sha256=sha256_text(data))
    write_artifact_json(root, document)


# A source fills as many components as its source template describes, into the source current the plan gives it:
# a template wider than its current would overwrite the neighbouring currents. The load refuses it before any
# evaluation, and so does the bootstrap image's build, which reads the same manifest.
@pytest.mark.parametrize("route", ["load", "bootstrap image"])
def test_a_source_template_wider_than_its_current_is_refused(tmp_path, kernels, route):
    root = build(tmp_path / "artifact", "uux_gg", "replay", kernels)
    describe_quarks_as_dirac_sources(root, "uux_gg")
    message = r"^source current \d+ and source template \d+ have different component dimensions$"
    if route == "load":
        with pytest.raises(trindle.ArtifactError, match=message):
            trindle.Runtime(root)
        return
    make_bootstrap_ready(root)
    with pytest.raises(trindle.ArtifactError, match=message):
        add_bootstrap_image(root, "uux_gg")


# ---------------------------------------------------------------------------------------------
# Evaluator bindings traded between templates: the plan's rows of one binding reach the other template's executor.

def lower(destination, builder, catalog):
    """Lowers `builder` on the model against `catalog` (JSON bytes) into `destination`."""
    template, semantic = quark_processes.model()
    return trindle._lower_recurrence_direct_v2(builder, template, catalog,
                                               semantic["header"]["prepared_kernel_pack_digest"], "5e" * 32,
                                               destination, **LOWERING_OPTIONS)


def template_index(template_id):
    """The executor of the runtime catalog's template "direct:`template_id`"."""
    return next(i for i, t in enumerate(quark_processes.runtime_catalog()["templates"])
                if t["template_id"] == f"direct:{template_id}")


def with_templates(changes):
    """The runtime catalog (JSON bytes) with the fields `changes` ({template: fields(its entry)}) sets, resealed."""
    direct = json.loads(catalog_json(quark_processes.runtime_catalog()))
    for template_id, fields in changes.items():
        entry = direct["templates"][template_index(template_id)]
        entry.update(fields(dict(entry)))
    return catalog_json(seal_direct_template_catalog(direct))


def traded(first, second):
    """The runtime catalog with the evaluator bindings of templates `first` and `second` traded."""
    binding = {t: quark_processes.runtime_catalog()["templates"][template_index(t)]["evaluator_binding_id"]
               for t in (first, second)}
    return with_templates({first: lambda _: {"evaluator_binding_id": binding[second]},
                           second: lambda _: {"evaluator_binding_id": binding[first]}})


def shape(entry):
    return f"{entry['parent_component_counts']} -> {entry['destination_component_count']}"


def declares(executor, reached, handed):
    """The refusal of every load of a contribution executor whose fused fanout writes another number of components
    (`reached`'s count) than the rows it is handed (`handed`'s)."""
    return (f"direct contribution executor {executor} declares {reached['destination_component_count']} destination "
            f"components, expected {handed['destination_component_count']}")


# u u~ > g g as a topology replay, the rows of template `first`'s binding handed to template `second`, a prepared
# call: (first, second, what refuses them). A contribution executor whose destination count is not the rows' is
# refused by the fanout every load builds; one of the rows' count, and a propagator, by the prepared kernel's
# declared shape.
TRADED = {
    "left-ug with dirac-dg": ("vertex:left-ug", "vertex:dirac-dg", "fanout"),
    "ggg with left-gdbar": ("vertex:ggg", "vertex:left-gdbar", "fanout"),
    "right-ug with dirac-ddbar": ("vertex:right-ug", "vertex:dirac-ddbar", "fanout"),
    "left-ug with left-gdbar, its parents reversed": ("vertex:left-ug", "vertex:left-gdbar", "shape"),
    "the left u propagator with the Dirac d one": ("propagator:left-u", "propagator:dirac-d", "shape"),
    "the gluon propagator with the left d~ one": ("propagator:g", "propagator:left-dbar", "shape"),
}


@pytest.mark.parametrize("case", list(TRADED))
def test_rows_handed_to_a_prepared_call_of_another_shape_are_refused_and_nothing_is_written(tmp_path, request, case):
    """The lowering checks the plan's rows against each prepared call's declared shape as against an intrinsic's,
    after the fanouts, and refuses with the load's message before anything is written. The records name executors,
    not bindings: those of the traded catalog are the unedited ones; a producer whose records give the plan's
    executor the other template's call (its binding, counts and all) is refused by the load with the fanout's
    message, naming that executor."""
    first, second, check = TRADED[case]
    templates = quark_processes.runtime_catalog()["templates"]
    handed, reached = templates[template_index(first)], templates[template_index(second)]
    if check == "fanout":
        message = declares(template_index(second), reached, handed)
    else:
        message = (f"Direct-Arena template {template_index(second)} has shape {shape(handed)} in its binding's parent "
                   f"order, but its prepared kernel {reached['payload_binding']['prepared_kernel_id']} has shape "
                   f"{shape(reached)}")
    with pytest.raises(trindle.ArtifactError, match=f"^{re.escape(message)}$"):
        lower(tmp_path / "recurrence-runtime.kolvex", quark_processes.quark_line_input(2, TOPOLOGY_REPLAY),
              traded(first, second))
    assert os.listdir(tmp_path) == []
    if check != "fanout":
        return
    template, semantic = quark_processes.model()
    call = ("payload_binding", "parent_component_counts", "destination_component_count")
    root, _ = write_recurrence_artifact(
        tmp_path / "artifact", "uux_gg", "u u~ > g g", quark_processes.quark_line_input(2, TOPOLOGY_REPLAY), template,
        catalog_json(quark_processes.runtime_catalog()), semantic["header"]["prepared_kernel_pack_digest"],
        quark_processes.template_domains(), request.getfixturevalue("kernels"),
        executor_catalog_json=with_templates({first: lambda _: {field: reached[field] for field in call}}),
        **LOWERING_OPTIONS)
    with pytest.raises(trindle.ArtifactError, match=f"^{re.escape(declares(template_index(first), reached, handed))}$"):
        trindle.Runtime(root)


# Two prepared calls of one shape whose kernels compute the same, the u and the d flavour of an antiquark vertex,
# traded in the u u~ > g g that builds the antiquark's currents: its rows run the d kernel. (A kernel of the other
# chirality in their place gives other totals.)
SAME_SHAPE = {"replay": ("vertex:left-gubar", "vertex:left-gdbar"),
              "union": ("vertex:dirac-gubar", "vertex:dirac-gdbar")}


@pytest.mark.parametrize("strategy", list(SAME_SHAPE))
def test_prepared_calls_of_one_shape_traded_lower_load_and_give_the_reference(tmp_path, kernels, strategy):
    first, second = SAME_SHAPE[strategy]
    kernel = {t: quark_processes.runtime_catalog()["templates"][template_index(t)]["payload_binding"]
              ["prepared_kernel_id"] for t in (first, second)}
    assert kernel[second] != kernel[first] == quark_processes.up_kernel(kernel[second])
    make, expression, legs, reference = PROCESSES["uux_gg_antiquark_currents"][:4]
    template, semantic = quark_processes.model()
    root, report = write_recurrence_artifact(
        tmp_path / "artifact", "uux_gg", expression, make(STRATEGIES[strategy]), template, traded(first, second),
        semantic["header"]["prepared_kernel_pack_digest"], quark_processes.template_domains(), kernels,
        **LOWERING_OPTIONS)
    bound = {group[3] for group in report["exact_sections"]["row_groups"]}
    assert template_index(second) in bound and template_index(first) not in bound
    runtime = trindle.Runtime(root)
    points = physical_points(4, legs, seed=71)
    _, want = cells(runtime, points, reference)
    assert runtime.evaluate(points) == pytest.approx(want.sum(axis=(1, 2)), rel=1e-12)
