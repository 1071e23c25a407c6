"""On-the-fly gluon artifacts built from Python at four, five and six gluons, in leading and in contracted colour:
the seeds built by `_build_on_the_fly_process_seeds_v1` over the colour-ordered model's semantic catalog, packaged
by the Python writer (contracted colour with its exact SU(3) colour matrix stored expanded or as the
symmetric-group kernel), and evaluated against this suite's own Berends-Giele amplitudes and brute-force colour
matrices (reference_amplitudes.py); cell by cell also against the recurrence artifacts that Python writes for the
same process (the all-flow union in leading colour, the contracted-colour union in full colour).

Normalization, derived: the on-the-fly partial amplitudes are the reference's (generators with Tr = delta, g = 1)
and the writer's colour matrix is over generators with Tr = delta / 2, so a leading-colour cell is |A|^2 and a
contracted total is Re sum conj(A_s) C(s, t) A_t with the reference's matrix, each with the constant 1.

Cost: an on-the-fly process constructs the queries of a selection on its first evaluation, milliseconds per query.
Six gluons have 64 helicities and 120 colour orderings, 7,680 queries in all (over a minute at two threads), so at
six gluons the tests select three helicities, one MHV and two NMHV ones (NMHV lies beyond Parke-Taylor): 360
queries, one to two seconds per artifact; four and five gluons are evaluated whole."""

import hashlib
import json

import numpy as np
import pytest

import recurrence_fixtures
from builder_input_writer import ALL_FLOW_UNION, CONTRACTED_COLOR_UNION
from direct_template_catalogs import catalog_json, intrinsic_direct_template_catalog, seal_direct_template_catalog, \
    two_to_n_projection, with_crossing_contracts
from recurrence_fixtures import physical_points
from recurrence_lowering_inputs import gluons, model, runtime_catalog
from reference_amplitudes import full_colour, gluon_amplitudes, gluon_colour_matrix, gluon_words, leading_colour
from template_tables import colour_ordered_model_template, semantic_catalog, semantic_catalog_json
from test_build_from_python import LOWERING_OPTIONS, template_domains
import velmorra._trindle as trindle
from writer.on_the_fly_artifact import write_on_the_fly_artifact
from writer.recurrence_artifact import write_recurrence_artifact

GLUON_COUNTS = [4, 5, 6]
# Public helicities (incoming legs 1 and 2 are crossed inside): with every leg outgoing, negative legs 3 and 4
# (MHV), negative legs 2, 4 and 6 and negative legs 1, 2 and 3 (NMHV).
SIX_GLUON_HELICITIES = [(-1, -1, -1, -1, 1, 1), (-1, 1, 1, -1, 1, -1), (1, 1, -1, 1, 1, 1)]
COLOURS = {"lc": ("lc", "expanded"), "full expanded": ("full", "expanded"),
           "full symmetric-group": ("full", "symmetric-group")}


def expression(n):
    return "g g > " + " ".join(["g"] * (n - 2))


@pytest.fixture(scope="module")
def on_the_fly(tmp_path_factory):
    """Writes, on first use, the on-the-fly artifact of n gluons in the colour treatment `colour` (a key of
    COLOURS); returns its root. The seeds of every gluon count are built in one call."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    catalog = with_crossing_contracts(semantic_catalog(colour_ordered_model_template(resolved_spins=True)))
    direct, text = intrinsic_direct_template_catalog(catalog), semantic_catalog_json(catalog)
    pack = catalog["header"]["prepared_kernel_pack_digest"]
    projections = [catalog_json(two_to_n_projection(catalog, hashlib.sha256(expression(n).encode()).hexdigest(),
                                                    [("source:g-m", "source:g-p")] * n)) for n in GLUON_COUNTS]
    seeds = dict(zip(GLUON_COUNTS, trindle._build_on_the_fly_process_seeds_v1(projections, text, catalog_json(direct),
                                                                              pack)))
    kernels = recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels"))
    built = {}

    def build(n, colour):
        if (n, colour) not in built:
            accuracy, storage = COLOURS[colour]
            built[(n, colour)] = write_on_the_fly_artifact(
                tmp_path_factory.mktemp(f"g{n}") / "artifact", f"g{n}", expression(n), seeds[n], text, direct, pack,
                kernels, query_construction_threads=2, color_accuracy=accuracy, color_storage=storage)[0]
        return built[(n, colour)]
    return build


def helicity_selection(runtime, n):
    """The ids and values of the helicities the tests evaluate: every one below six gluons."""
    helicities = [(h["id"], tuple(h["values"])) for h in json.loads(runtime.physics_json())["helicities"]]
    if n == 6:
        helicities = [(key, values) for key, values in helicities if values in SIX_GLUON_HELICITIES]
        assert len(helicities) == len(SIX_GLUON_HELICITIES)
    ids, values = zip(*helicities)
    return list(ids), np.array(values)


def assert_cells(got, expected):
    """Cells (P, ...) within 1e-12 of the point's largest expected cell."""
    scale = np.abs(expected).reshape(len(expected), -1).max(axis=1)
    assert np.all(scale > 0)
    deviation = np.abs(got - expected).reshape(len(expected), -1).max(axis=1) / scale
    assert deviation.max() <= 1e-12, deviation


@pytest.mark.parametrize("n", GLUON_COUNTS)
def test_leading_colour_cells_are_the_reference_squares(on_the_fly, n):
    runtime = trindle.Runtime(on_the_fly(n, "lc"))
    assert runtime.color_accuracy == "lc"
    ids, helicities = helicity_selection(runtime, n)
    words = [c["word"] for c in json.loads(runtime.physics_json())["color_components"]]
    assert sorted(words) == gluon_words(n)
    points = physical_points(3, n, seed=60 + n)
    amplitudes = gluon_amplitudes(points, helicities, words)
    resolved = runtime.evaluate_resolved(points, helicities=ids)
    assert list(resolved.helicity_ids) == ids
    assert_cells(np.asarray(resolved.values), np.abs(amplitudes) ** 2)
    expected = leading_colour(amplitudes).sum(axis=1)
    assert runtime.evaluate(points, helicities=ids) == pytest.approx(expected, rel=1e-12)
    if n < 6:
        assert runtime.evaluate(points) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("colour", ["full expanded", "full symmetric-group"])
@pytest.mark.parametrize("n", GLUON_COUNTS)
def test_contracted_colour_is_the_su3_colour_sum(on_the_fly, n, colour):
    runtime = trindle.Runtime(on_the_fly(n, colour))
    assert runtime.color_accuracy == "full"
    ids, helicities = helicity_selection(runtime, n)
    points = physical_points(3, n, seed=70 + n)
    words = gluon_words(n)
    expected = full_colour(gluon_amplitudes(points, helicities, words), gluon_colour_matrix(words))
    resolved = runtime.evaluate_resolved(points, helicities=ids)
    assert (list(resolved.helicity_ids), list(resolved.color_ids)) == (ids, ["color:contracted"])
    assert_cells(np.asarray(resolved.values)[:, :, 0], expected)
    assert runtime.evaluate(points, helicities=ids) == pytest.approx(expected.sum(axis=1), rel=1e-12)
    profiled = runtime.profile(points, helicities=ids, include_values=True)["values"]
    assert profiled == pytest.approx(expected.sum(axis=1), rel=1e-12)
    if n == 4:
        # The helicity sum 72 (3 - tu/s^2 - su/t^2 - st/u^2) of Tr = delta / 2 colour matrices.
        k = points.copy()
        k[:, :2] *= -1.0
        s, t, u = (2.0 * (k[:, 0] * k[:, j]) @ np.array([1.0, -1.0, -1.0, -1.0]) for j in (1, 2, 3))
        closed = 72.0 * (3.0 - t * u / s**2 - s * u / t**2 - s * t / u**2)
        assert runtime.evaluate(points) == pytest.approx(closed, rel=1e-12)


@pytest.fixture(scope="module")
def recurrence(tmp_path_factory):
    """Writes, on first use, the recurrence artifact of n gluons written by Python: in leading colour the all-flow
    union, in contracted colour ("full") the contracted-colour union on the model whose gluon closure is the direct
    one; returns its root."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    kernels = recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels"))
    built = {}

    def build(n, accuracy):
        if (n, accuracy) not in built:
            closure, strategy = ("model", ALL_FLOW_UNION) if accuracy == "lc" else ("direct", CONTRACTED_COLOR_UNION)
            template, pack, _ = model(gluon_closure=closure)
            built[(n, accuracy)] = write_recurrence_artifact(
                tmp_path_factory.mktemp(f"g{n}") / "recurrence", f"g{n}", expression(n), gluons(n, strategy), template,
                runtime_catalog(closure), pack, template_domains(template), kernels,
                **dict(LOWERING_OPTIONS, color_accuracy=accuracy))[0]
        return built[(n, accuracy)]
    return build


def cells_by_content(runtime, n, points):
    """The resolved cells of the selected helicities keyed by what they are: (helicity values, colour word turned to
    begin with label 1, or "contracted")."""
    physics = json.loads(runtime.physics_json())
    words = {c["id"]: tuple(c["word"][c["word"].index(1):] + c["word"][:c["word"].index(1)]) if "word" in c
             else "contracted" for c in physics["color_components"]}
    ids, helicities = helicity_selection(runtime, n)
    resolved = runtime.evaluate_resolved(points, helicities=ids)
    values = np.asarray(resolved.values)
    return {(tuple(h), words[c]): values[:, i, j] for i, h in enumerate(helicities)
            for j, c in enumerate(resolved.color_ids)}


@pytest.mark.parametrize("n, colour", [(6, "lc"), (4, "full expanded"), (5, "full expanded"),
                                       (6, "full symmetric-group")])
def test_on_the_fly_and_recurrence_cells_are_equal(on_the_fly, recurrence, n, colour):
    """Cell by cell, the on-the-fly artifact and the recurrence artifact that Python writes for the same process
    (leading colour at four and five gluons: test_build_from_python.py)."""
    points = physical_points(3, n, seed=80 + n)
    on_the_fly_cells = cells_by_content(trindle.Runtime(on_the_fly(n, colour)), n, points)
    recurrence_cells = cells_by_content(trindle.Runtime(recurrence(n, COLOURS[colour][0])), n, points)
    keys = list(recurrence_cells)
    helicities = 2 ** n if n < 6 else len(SIX_GLUON_HELICITIES)
    assert on_the_fly_cells.keys() == recurrence_cells.keys()
    assert len(keys) == helicities * (len(gluon_words(n)) if colour == "lc" else 1)
    assert_cells(np.array([on_the_fly_cells[key] for key in keys]).T,
                 np.array([recurrence_cells[key] for key in keys]).T)


@pytest.mark.parametrize("closure", ["model", "direct", "both"])
def test_a_template_closing_the_gluon_pair_twice_is_refused(tmp_path, closure):
    """Over the model with prepared closures, g g > g g with the model's own (g, g) closure or the direct one
    alone gives every cell the reference's square once; a template that closes the pair with both is refused
    when the runtime builds its closure table (on the first evaluation), as the recurrence kind's construction
    refuses it, rather than summing both closures (four times each square)."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    catalog = with_crossing_contracts(semantic_catalog(colour_ordered_model_template(
        prepared_closures=True, resolved_spins=True, gluon_closure=closure)))
    direct = seal_direct_template_catalog({**json.loads(runtime_catalog(closure)),
                                           "recurrence_template_catalog_digest": catalog["header"]["catalog_digest"]})
    text, pack = semantic_catalog_json(catalog), catalog["header"]["prepared_kernel_pack_digest"]
    projection = two_to_n_projection(catalog, hashlib.sha256(expression(4).encode()).hexdigest(),
                                     [("source:g-m", "source:g-p")] * 4)
    (seed,) = trindle._build_on_the_fly_process_seeds_v1([catalog_json(projection)], text, catalog_json(direct), pack)
    root = write_on_the_fly_artifact(tmp_path / "artifact", "g4", expression(4), seed, text, direct, pack,
                                     recurrence_fixtures.kernel_pack(tmp_path / "kernels"))[0]
    runtime = trindle.Runtime(root)
    points = physical_points(3, 4, seed=90)
    if closure == "both":
        # The model's own closure is closure 0, the direct one the model's last.
        last, g = len(catalog["closures"]) - 1, [s["template_id"] for s in catalog["current_states"]].index("state:g")
        with pytest.raises(ValueError, match=rf"^on-the-fly recurrence: closures 0 and {last} both close current "
                                             rf"states {g} and {g}: a direct closure must be the only closure of "
                                             r"its pair$"):
            runtime.evaluate(points)
        return
    ids, helicities = helicity_selection(runtime, 4)
    words = [c["word"] for c in json.loads(runtime.physics_json())["color_components"]]
    resolved = runtime.evaluate_resolved(points, helicities=ids)
    assert_cells(np.asarray(resolved.values), np.abs(gluon_amplitudes(points, helicities, words)) ** 2)
