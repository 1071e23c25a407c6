"""Artifacts built from Python inputs alone: the eager phi^3 2 -> 2 and e+ e- -> mu+ mu- processes written by the
Python artifact writer (tests/python/writer) from the ABI v1 schema file, lowered by `_lower_eager_runtime_v1`,
packaged with kernels compiled from the eager fixture writer's C source, opened with `Runtime(path)` and evaluated
against their closed formulas; and the recurrence g g -> g g and g g -> g g g processes, the model template and
builder inputs written in Python, lowered by `_lower_recurrence_direct_v2` against a direct-template catalog of
in-process executors straight into the staged artifact and packaged by the Python writer, evaluated against the
Parke-Taylor values of this suite's own spinor products (parke_taylor.py); and the same processes as leading-colour
"on-the-fly" artifacts, their seeds built by `_build_on_the_fly_process_seeds_v1` over the model's semantic catalog
and a direct-template catalog of in-process intrinsics, packaged by the Python writer and evaluated against the same
values. The eager u~ u -> d~ d process in contracted colour is built and evaluated like the eager processes
above."""

import hashlib
import json
import pathlib
import re
import shutil

import numpy as np
import pytest

import eager_fixtures as fixtures
import parke_taylor
import recurrence_fixtures
import trindle_fixtures
from builder_input_writer import ALL_FLOW_UNION, GLOBAL_FLIP_PROOF, HELICITY_SUPPORT_PROOF, TOPOLOGY_REPLAY
from direct_template_catalogs import catalog_json, intrinsic_direct_template_catalog, two_to_n_projection, \
    with_crossing_contracts
from recurrence_fixtures import physical_points
from recurrence_lowering_inputs import gluons, model, runtime_catalog
from template_tables import colour_ordered_model_template, semantic_catalog, semantic_catalog_json
import velmorra._trindle as trindle
from writer import recurrence_artifact as recurrence_writer
from writer.on_the_fly_artifact import write_on_the_fly_artifact
from writer.recurrence_artifact import write_recurrence_artifact

needs_eager_writer = pytest.mark.skipif(not fixtures.have_writer(),
                                        reason="the test build's eager fixture writer is absent")

G, MASS, E = 2.0, 0.5, 0.5  # the inputs' parameter defaults


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    root = tmp_path_factory.mktemp("from-python")
    return {process: fixtures.write_with_python(root / process, process) for process in ("phi3", "ee-mumu")}


@needs_eager_writer
@pytest.mark.parametrize("process, mass, formula", [
    ("phi3", MASS, lambda points: fixtures.phi3_formula(points, G, MASS)),
    ("ee-mumu", 0.0, lambda points: fixtures.ee_mumu_formula(points, E)),
])
def test_the_artifacts_evaluate_their_closed_formulas(built, process, mass, formula):
    runtime = trindle.Runtime(built[process]["artifact_root"])
    assert runtime.process_id == built[process]["process_id"]
    points = fixtures.two_to_two_points(12, mass, seed=21)
    assert runtime.evaluate(points) == pytest.approx(formula(points), rel=1e-10)


@needs_eager_writer
def test_the_execution_manifest_carries_the_lowering_result(built):
    for written in built.values():
        root = pathlib.Path(written["artifact_root"])
        manifest = json.loads((root / "processes" / written["process_id"] / "execution.json").read_text())
        result = written["lowering_result"]
        assert manifest["plan"]["lowering_input_sha256"] == result["lowering_input_sha256"] \
            == written["lowering_input"].digest
        assert manifest["plan"]["inspection_summary"] == result["inspection_summary"]
        assert manifest["plan"]["runtime_container"]["index_sha256"] == result["runtime_container"]["index_sha256"]


@needs_eager_writer
@pytest.mark.parametrize("process", ["phi3", "ee-mumu"])
def test_the_python_input_lowers_to_the_fixture_writers_container(built, tmp_path, process):
    """The Python input and the fixture writer's C++ input describe one process: their containers are equal."""
    reference = pathlib.Path(fixtures.write(tmp_path / "cpp", process)["artifact_root"])
    written = built[process]
    container = pathlib.Path("processes") / written["process_id"] / "eager-runtime.kolvex"
    assert (pathlib.Path(written["artifact_root"]) / container).read_bytes() == (reference / container).read_bytes()


# Contracted colour.

GS = 1.25  # the default of the strong coupling "gs"
CONTRACTED_ID = "uxu_dxd"


def uxu_dxd_formula(points, g):
    """The square of u~ u -> d~ d summed over the final and averaged over the initial spins and colours, the textbook
    q q~ -> q' q~' value (4/9) g^4 (t^2 + u^2) / s^2."""
    s, t, u = fixtures.mandelstam(points)
    return 4.0 / 9.0 * g**4 * (t * t + u * u) / (s * s)


def uxu_dxd_cells(points, g):
    """The two nonzero helicity cells' values of every point (each taken by two helicity configurations): the QED
    cells 4 g^4 u^2 / s^2 and 4 g^4 t^2 / s^2 times the colour sum over all indices of |T^a T^a|^2, (N^2 - 1) / 4 = 2,
    averaged over the 36 spin and colour states of the u~ u pair."""
    s, t, u = fixtures.mandelstam(points)
    return 8.0 * g**4 * u * u / (s * s) / 36.0, 8.0 * g**4 * t * t / (s * s) / 36.0


@pytest.fixture(scope="module")
def contracted_built(tmp_path_factory):
    """By form, the root of the u~ u -> d~ d artifact in full colour: "expanded" with its reduction groups listed in the
    physics, "compact" a copy whose physics leaves them to the runtime container."""
    if not fixtures.have_writer():
        pytest.skip("the test build's eager fixture writer is absent")
    from writer import eager_artifact, eager_processes
    root = tmp_path_factory.mktemp("contracted")
    written = eager_artifact.write_eager_artifact(root / "expanded", eager_processes.uxu_dxd_contracted_process(),
                                                  fixtures.kernel_c_source("ee-mumu"))
    compact = root / "compact"
    shutil.copytree(written["artifact_root"], compact)
    physics_path = f"processes/{CONTRACTED_ID}/physics.json"
    physics = json.loads((compact / physics_path).read_text())
    physics["reduction"]["groups"] = []
    physics["extensions"] = {"native_reduction_groups": {
        "kind": "velmorra-eager-plan-v3-reduction-groups", "schema_version": 1, "storage_abi": "kolvex-v1",
        "runtime_layout_abi": "velmorra-eager-runtime-layout-v1", "container_path": "eager-runtime.kolvex",
        "group_member": "reductions/groups.bin", "entry_member": "reductions/entries.bin", "group_count": 32}}
    trindle_fixtures.replace_payload(compact, physics_path, json.dumps(physics).encode())
    return {"expanded": pathlib.Path(written["artifact_root"]), "compact": compact}


@pytest.mark.parametrize("form", ["expanded", "compact"])
def test_a_contracted_colour_artifact_evaluates_its_colour_sum(contracted_built, form):
    runtime = trindle.Runtime(contracted_built[form])
    assert (runtime.process_id, runtime.color_accuracy) == (CONTRACTED_ID, "full")
    points = fixtures.two_to_two_points(10, 0.0, seed=37)
    evaluated = runtime.evaluate(points)
    assert evaluated == pytest.approx(uxu_dxd_formula(points, GS), rel=1e-12)

    # One column, the contracted colour; four live helicity cells per point.
    resolved = runtime.evaluate_resolved(points)
    assert resolved.shape == (10, 16, 1) and list(resolved.color_ids) == ["color"]
    first, second = uxu_dxd_cells(points, GS)
    cells = np.asarray(resolved.values)[:, :, 0]
    for p in range(len(points)):
        live = [h for h, v in enumerate(cells[p]) if abs(v) > 1e-10 * max(abs(cells[p]))]
        assert sorted(cells[p][live]) == pytest.approx(sorted([first[p], first[p], second[p], second[p]]), rel=1e-12)
    assert resolved.total() == pytest.approx(evaluated, rel=1e-12)
    # A helicity selection contracts the colour of those helicities alone.
    ids = [resolved.helicity_ids[h] for h in live]
    assert runtime.evaluate(points, helicities=ids[:1]) == pytest.approx(cells[:, live[0]], rel=1e-12)
    assert runtime.evaluate(points, helicities=ids[1:]) == pytest.approx(cells[:, live[1:]].sum(axis=1), rel=1e-12)


def test_a_contracted_colour_artifact_gives_its_reduction_groups_and_exact_sections(contracted_built):
    """Both loaders read the groups of either form: each group's helicity in the contracted colour."""
    expanded = json.loads((contracted_built["expanded"] / "processes" / CONTRACTED_ID / "physics.json").read_text())
    for form, prefix in (("expanded", "group:"), ("compact", "reduction:")):
        expected = [dict(group, id=group["id"].replace("group:", prefix)) for group in expanded["reduction"]["groups"]]
        assert expected[3] == {"id": f"{prefix}3", "representative_helicity_id": "h1",
                               "representative_color_id": "color", "physical_helicity_ids": ["h1"],
                               "physical_color_ids": ["color"]}
        groups = trindle._load_eager_reduction_groups_v1(contracted_built[form], CONTRACTED_ID)["reduction_groups"]
        assert groups == expected
        sections = trindle._load_eager_exact_sections_v1(contracted_built[form], CONTRACTED_ID)
        assert sections["reduction_groups"] == expected
        entries = sections["exact_schema"]["amplitude_stage"]["color_contraction"]["entries"]
        assert [(e["left_group_id"], e["right_group_id"]) for e in entries] == [
            pair for r in range(16) for pair in ((2 * r, 2 * r), (2 * r + 1, 2 * r + 1), (2 * r, 2 * r + 1))]



MUON_MASS = 30  # the default of the massive e+ e- -> mu+ mu- input's muon mass parameter "mmu"


@pytest.fixture(scope="module")
def massive_ee_mumu(tmp_path_factory):
    return fixtures.write_with_python(tmp_path_factory.mktemp("massive-ee-mumu"), "ee-mumu", muon_mass=MUON_MASS)


def massive_ee_mumu_values(runtime, muon_mass, seed):
    """The values of the plain, resolved and profiled routes at points on shell for `muon_mass`, with the formula's."""
    points = fixtures.two_to_two_points(10, 0.0, seed=seed, final_mass=muon_mass)
    resolved = runtime.evaluate_resolved(points)
    routes = {"evaluate": runtime.evaluate(points),
              "resolved": np.asarray(resolved.values).reshape(len(points), -1).sum(axis=1),
              "profile": runtime.profile(points, include_values=True)["values"]}
    return routes, fixtures.massive_ee_mumu_formula(points, E, muon_mass)


@needs_eager_writer
def test_a_changed_muon_mass_reaches_the_external_wavefunctions(massive_ee_mumu):
    """The muon mass is read by the muon spinors alone: every route follows `set_model_parameter` there and back, and
    a runtime opened with another mass evaluates with it from the start."""
    root = massive_ee_mumu["artifact_root"]
    runtime = trindle.Runtime(root)
    for step, mass in enumerate((MUON_MASS, 10.0, MUON_MASS)):
        if step:
            runtime.set_model_parameter("mmu", mass)
        routes, expected = massive_ee_mumu_values(runtime, mass, seed=40 + step)
        for route, values in routes.items():
            assert values == pytest.approx(expected, rel=1e-12), (mass, route)
    routes, expected = massive_ee_mumu_values(trindle.Runtime(root, model_parameters={"mmu": 10}), 10.0, seed=43)
    for route, values in routes.items():
        assert values == pytest.approx(expected, rel=1e-12), route


@needs_eager_writer
def test_a_negative_muon_mass_is_refused_by_every_update_and_changes_nothing(massive_ee_mumu):
    """A negative particle mass, which the load refuses in an artifact, is refused as an override too: by
    `set_model_parameter`, `set_model_parameters` and at load, naming the parameter; the runtime keeps its mass."""
    root = massive_ee_mumu["artifact_root"]
    message = "model parameter mmu gives particle 13 the negative mass -1"
    with pytest.raises(trindle.ModelParameterError, match=message):
        trindle.Runtime(root, model_parameters={"mmu": -1.0})
    runtime = trindle.Runtime(root)
    for update in (lambda: runtime.set_model_parameter("mmu", -1.0),
                   lambda: runtime.set_model_parameters({"mmu": -1.0})):
        with pytest.raises(trindle.ModelParameterError, match=message):
            update()
        routes, expected = massive_ee_mumu_values(runtime, MUON_MASS, seed=44)
        assert routes["evaluate"] == pytest.approx(expected, rel=1e-12)


# Recurrence.

LOWERING_OPTIONS = dict(point_tile_size=64, workspace_mib=16, relation_discovery_mode="off",
                        relation_discovery_precision_digits=96, relation_discovery_probe_count=4,
                        relation_discovery_verification_probe_count=4, relation_discovery_relative_tolerance=1e-70,
                        relation_discovery_absolute_tolerance=1e-80, relation_discovery_seed=0x56454C4D,
                        color_accuracy="lc")
GLUON_PROCESSES = {4: ("gg_gg", "g g > g g"), 5: ("gg_ggg", "g g > g g g")}


def template_domains(template):
    """The state- and source-template domains of the model template."""
    return [next(t for t in template.tables if t.name == name).row_count for name in ("current_states", "sources")]


@pytest.fixture(scope="module")
def recurrence_built(tmp_path_factory):
    """By gluon count, the all-flow-union artifact written by the Python writer (ready for a bootstrap image, without
    one), its lowering report, the progress events of its lowering and a copy with the bootstrap image, whose
    execution manifest and physics are moved away so that only the image can serve them."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    template, pack, _ = model()
    kernels = recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels"))
    built = {}
    for n, (process_id, expression) in GLUON_PROCESSES.items():
        events = []
        root, report = write_recurrence_artifact(
            tmp_path_factory.mktemp(process_id) / "artifact", process_id, expression, gluons(n, ALL_FLOW_UNION),
            template, runtime_catalog(), pack, template_domains(template), kernels, dispatch=True,
            progress_callback=events.append,
            **LOWERING_OPTIONS)
        recurrence_writer.make_bootstrap_ready(root)
        with_image = root.parent / "with-image"
        shutil.copytree(root, with_image)
        assert recurrence_writer.add_bootstrap_image(with_image, process_id)[:8] == b"KOLRBIN1"
        for name in ("execution.json", "physics.json"):
            path = with_image / "processes" / process_id / name
            path.rename(path.with_name(name + ".away"))
        built[n] = root, report, events, with_image
    return built


def assert_load_and_image_build_refuse(root, process_id, error, message):
    """The load through execution.json refuses the artifact at `root`, ready for a bootstrap image without one, with
    exactly `error` and `message`; so does the build of the process's image, which writes none."""
    for attempt in (lambda: trindle.Runtime(root), lambda: recurrence_writer.add_bootstrap_image(root, process_id)):
        with pytest.raises(error, match=f"^{re.escape(message)}$") as raised:
            attempt()
        assert raised.type is error
    assert not (root / "processes" / process_id / recurrence_writer.BOOTSTRAP_FILE).exists()


def test_the_model_template_tables_validate():
    written = colour_ordered_model_template(prepared_closures=True, resolved_spins=True)
    counts = trindle._validate_recurrence_template_input_v1(written)["counts"]
    assert {name: counts[name] for name in ("parameters", "current_states", "sources", "transitions", "propagators",
                                            "closures", "evaluator_bindings")} == {
        name: written[name].row_count for name in ("parameters", "current_states", "sources", "transitions",
                                                   "propagators", "closures", "evaluator_bindings")}


@pytest.mark.parametrize("image", [False, True], ids=["execution manifest", "bootstrap image"])
@pytest.mark.parametrize("gluon_count", list(GLUON_PROCESSES))
def test_recurrence_artifacts_evaluate_parke_taylor(recurrence_built, gluon_count, image):
    root, report, events, with_image = recurrence_built[gluon_count]
    assert events and events[-1]["step"] == "schedule finalization"
    assert report["helicity_dispatch"]["resolved_helicity_count"] == 2 ** gluon_count
    runtime = trindle.Runtime(with_image if image else root)
    assert runtime.process_id == GLUON_PROCESSES[gluon_count][0]
    points = physical_points(4, gluon_count, seed=29)
    values = parke_taylor.cell_values(runtime, points)
    total = parke_taylor.summed(values, len(points))
    assert np.all(total > 0)
    resolved = runtime.evaluate_resolved(points)
    expected = parke_taylor.resolved_cells(values, resolved, len(points))
    assert np.allclose(resolved.values, expected, rtol=1e-10, atol=1e-12 * total.max())
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-10)
    runtime.set_model_parameter("G", 2.0)
    assert runtime.evaluate(points) == pytest.approx(2.0 ** (2 * (gluon_count - 2)) * total, rel=1e-10)


def test_the_recurrence_manifest_carries_the_lowering_report(recurrence_built):
    root, report = recurrence_built[4][:2]
    plan = json.loads((root / "processes" / "gg_gg" / "execution.json").read_text())["plan"]
    inspection = plan["inspection_summary"]
    assert {**inspection, "process_id": report["inspection_summary"]["process_id"]} == {
        **report["inspection_summary"], "schedule_digest": plan["process_binding"]["schedule_digest"],
        "color_projection_certificate": None, "relation_discovery": None,
        "structural_zero_physical_sector_certificate": None}
    assert plan["builder_input_sha256"] == report["builder_input_sha256"] == gluons(4, ALL_FLOW_UNION).digest
    assert plan["runtime_schedule"]["index_sha256"] == report["runtime_container"]["index_sha256"]


@pytest.mark.parametrize("gluon_count", list(GLUON_PROCESSES))
def test_the_recurrence_exact_sections_are_the_reports(recurrence_built, gluon_count):
    root, report = recurrence_built[gluon_count][:2]
    process_id = GLUON_PROCESSES[gluon_count][0]
    sections = trindle._load_recurrence_exact_sections_v1(root, process_id)
    # The report names the process by its builder input's key, not an artifact process ID.
    assert (sections["process_id"], report["exact_sections"]["process_id"]) == (process_id, f"g g > {gluon_count - 2}g")
    # The artifact's colour axis lists every ordering: each sector of the plan serves an ordering and its reflection.
    sectors = report["inspection_summary"]["sector_count"]
    assert report["exact_sections"]["public_flow_ids"] == list(range(sectors))
    assert sections["public_flow_ids"] == [sector for sector in range(sectors) for _ in ("word", "reflection")]
    assert {**sections, "process_id": report["exact_sections"]["process_id"],
            "public_flow_ids": report["exact_sections"]["public_flow_ids"]} == report["exact_sections"]


# A topology-replay plan of the model keeps the model's source templates as its fixed-source domains, among them the
# auxiliary tensor's, which no external leg uses.
def test_a_topology_replay_artifact_evaluates_to_parke_taylor(tmp_path):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    template, pack, _ = model()
    root, report = write_recurrence_artifact(
        tmp_path / "artifact", "gg_gg", "g g > g g", gluons(4, TOPOLOGY_REPLAY), template, runtime_catalog(), pack,
        template_domains(template), recurrence_fixtures.kernel_pack(tmp_path / "kernels"), **LOWERING_OPTIONS)
    sections = trindle._load_recurrence_exact_sections_v1(root, "gg_gg")
    assert {**sections, "process_id": "g g > 2g"} == report["exact_sections"]
    runtime = trindle.Runtime(root)
    points = physical_points(3, 4, seed=31)
    values = parke_taylor.cell_values(runtime, points)
    assert runtime.evaluate(points) == pytest.approx(parke_taylor.summed(values, len(points)), rel=1e-10)


# On-the-fly.

@pytest.fixture(scope="module")
def on_the_fly_built(tmp_path_factory):
    """By gluon count, the on-the-fly artifact of the process written by the Python writer around the seed that
    `_build_on_the_fly_process_seeds_v1` built (both seeds in one call) over the resolved-spin model, with the seed
    and its catalogs."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    # Spin-resolved transitions: a model whose transitions read only spin 0 joins no gluon source of helicity +-1.
    catalog = with_crossing_contracts(semantic_catalog(colour_ordered_model_template(resolved_spins=True)))
    direct, text = intrinsic_direct_template_catalog(catalog), semantic_catalog_json(catalog)
    pack = catalog["header"]["prepared_kernel_pack_digest"]
    digests = {n: hashlib.sha256(expression.encode()).hexdigest() for n, (_, expression) in GLUON_PROCESSES.items()}
    projections = [catalog_json(two_to_n_projection(catalog, digests[n], [("source:g-m", "source:g-p")] * n))
                   for n in GLUON_PROCESSES]
    seeds = trindle._build_on_the_fly_process_seeds_v1(projections, text, catalog_json(direct), pack)
    kernels = recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels"))
    built = {}
    for seed, (n, (process_id, expression)) in zip(seeds, GLUON_PROCESSES.items()):
        root, identity = write_on_the_fly_artifact(tmp_path_factory.mktemp(process_id) / "artifact", process_id,
                                                   expression, seed, text, direct, pack, kernels,
                                                   query_construction_threads=2)
        built[n] = root, identity, digests[n], catalog, direct
    return built


@pytest.mark.parametrize("gluon_count", list(GLUON_PROCESSES))
def test_on_the_fly_artifacts_evaluate_parke_taylor(on_the_fly_built, gluon_count):
    root, identity, digest, catalog, direct = on_the_fly_built[gluon_count]
    # The seed is the process's, built against the two catalogs and the pack; its initial gluons are the first two.
    assert (identity["process_digest"], identity["recurrence_template_catalog_digest"],
            identity["recurrence_direct_template_catalog_digest"], identity["prepared_kernel_pack_digest"]) == (
        digest, catalog["header"]["catalog_digest"], direct["catalog_digest"],
        catalog["header"]["prepared_kernel_pack_digest"])
    assert [s["is_initial"] for s in identity["external_sources"]] == [True, True] + [False] * (gluon_count - 2)
    runtime = trindle.Runtime(root)
    assert (runtime.process_id, runtime.color_accuracy) == (GLUON_PROCESSES[gluon_count][0], "lc")
    points = physical_points(4, gluon_count, seed=29)
    values = parke_taylor.cell_values(runtime, points)
    total = parke_taylor.summed(values, len(points))
    assert np.all(total > 0)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-10)
    # Cell by cell, so that a crossed initial gluon is read at the helicity the caller names.
    resolved = runtime.evaluate_resolved(points)
    expected = parke_taylor.resolved_cells(values, resolved, len(points))
    assert np.allclose(np.asarray(resolved.values).reshape(expected.shape), expected, rtol=1e-10,
                       atol=1e-12 * total.max())


# Helicity proofs, and one total whatever kind of artifact a process is built as.

HELICITY_PROOFS = {"support": (HELICITY_SUPPORT_PROOF,), "flip": (GLOBAL_FLIP_PROOF,),
                   "support and flip": (HELICITY_SUPPORT_PROOF, GLOBAL_FLIP_PROOF)}


@pytest.fixture(scope="module")
def replay_built(tmp_path_factory):
    """Builds, on first use, the topology-replay artifact of the process of n gluons declaring the helicity proofs
    `proofs`, written by the Python writer; returns its root."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    template, pack, _ = model()
    kernels = recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels"))
    built = {}

    def build(n, proofs=()):
        if (n, proofs) not in built:
            process_id, expression = GLUON_PROCESSES[n]
            built[(n, proofs)] = write_recurrence_artifact(
                tmp_path_factory.mktemp(process_id) / "artifact", process_id, expression,
                gluons(n, TOPOLOGY_REPLAY, proofs), template, runtime_catalog(), pack, template_domains(template),
                kernels, **LOWERING_OPTIONS)[0]
        return built[(n, proofs)]
    return build


@pytest.mark.parametrize("proofs", list(HELICITY_PROOFS))
@pytest.mark.parametrize("gluon_count", list(GLUON_PROCESSES))
def test_helicity_proofs_leave_every_cell_as_it_was(replay_built, gluon_count, proofs):
    """A proof that drops helicities from the plan (no tree-level support) or keeps one of every globally flipped
    pair changes no value: cell by cell and in total the process built without proofs and Parke-Taylor."""
    plain, proven = (trindle.Runtime(replay_built(gluon_count, p)) for p in ((), HELICITY_PROOFS[proofs]))
    points = physical_points(4, gluon_count, seed=37)
    total = parke_taylor.total(points)
    resolved, reference = proven.evaluate_resolved(points), plain.evaluate_resolved(points)
    assert (resolved.helicity_ids, resolved.color_ids) == (reference.helicity_ids, reference.color_ids)
    assert np.allclose(resolved.values, reference.values, rtol=1e-12, atol=1e-14 * total.max())
    values = parke_taylor.cell_values(proven, points)
    assert np.allclose(resolved.values, parke_taylor.resolved_cells(values, resolved, len(points)), rtol=1e-10,
                       atol=1e-12 * total.max())
    assert proven.evaluate(points) == pytest.approx(plain.evaluate(points), rel=1e-12)
    assert proven.evaluate(points) == pytest.approx(total, rel=1e-10)
    # (+ ... +), which the flip proof leaves to its partner (- ... -), selected alone.
    top = f"h{(1 << gluon_count) - 1}"
    expected = parke_taylor.summed(values, len(points), helicity=top)
    assert np.all(expected > 0)
    assert proven.evaluate(points, helicities=[top]) == pytest.approx(expected, rel=1e-10)


def cells_by_content(runtime, points):
    """Every resolved cell of `runtime` keyed by what it is: (point, helicity values, colour word turned to begin
    with label 1)."""
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: tuple(h["values"]) for h in physics["helicities"]}
    words = {c["id"]: tuple(c["word"][c["word"].index(1):] + c["word"][:c["word"].index(1)])
             for c in physics["color_components"]}
    resolved = runtime.evaluate_resolved(points)
    values = np.asarray(resolved.values).reshape(len(points), len(resolved.helicity_ids), len(resolved.color_ids))
    return {(p, helicities[h], words[c]): values[p, i, j] for p in range(len(points))
            for i, h in enumerate(resolved.helicity_ids) for j, c in enumerate(resolved.color_ids)}


@pytest.mark.parametrize("gluon_count", list(GLUON_PROCESSES))
def test_every_kind_of_artifact_gives_the_sum_over_all_orderings(tmp_path, recurrence_built, replay_built,
                                                                 on_the_fly_built, gluon_count):
    """The all-flow union and the topology replay written by Python, the generator's artifact and the on-the-fly
    artifact of one process hold the same cells, every helicity and every colour ordering, and give the
    Parke-Taylor sum over all of them."""
    recurrence_fixtures.generate(tmp_path / "generated", gluon_count)
    roots = {"all-flow union": recurrence_built[gluon_count][0], "topology replay": replay_built(gluon_count),
             "generated": tmp_path / "generated", "on-the-fly": on_the_fly_built[gluon_count][0]}
    points = physical_points(4, gluon_count, seed=43)
    total = parke_taylor.total(points)
    reference = None
    for kind, root in roots.items():
        runtime = trindle.Runtime(root)
        assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12), kind
        cells = cells_by_content(runtime, points)
        reference = reference or cells
        assert cells.keys() == reference.keys(), kind
        assert np.allclose([cells[key] for key in reference], list(reference.values()), rtol=1e-12,
                           atol=1e-14 * total.max()), kind
