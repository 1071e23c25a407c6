"""End to end: "recurrence" gluon artifacts written by the test build's artifact generator
(recurrence_fixtures.py), opened with `Runtime` and evaluated from Python against the Parke-Taylor
amplitudes of the tests' own spinor products of the crossed legs (an incoming leg's momentum and helicity
reversed, parke_taylor.py), and for full colour against the tests' own brute-force SU(3) colour matrix of the
orderings (reference_amplitudes.py), whose order is the generator's.
The gg -> gg checks run on three artifacts: one of the hand-written plan, one of the plan the lowering
makes of the gluon recurrence program, and one of the plan it makes of the program recurrence construction
builds from the generated builder input."""

import json
import shutil

import numpy as np
import pytest

import parke_taylor
import recurrence_fixtures
from recurrence_fixtures import INCOMING, physical_points
from reference_amplitudes import full_colour, gluon_colour_matrix, gluon_words
import velmorra._trindle as trindle
from writer.recurrence_artifact import add_bootstrap_image, write_artifact_json


def generate(directory, gluons, strategy="replay", plan="hand-written", color="expanded", companion=False,
             bootstrap_ready=False):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    return recurrence_fixtures.generate(directory, gluons, strategy, plan, color, companion, bootstrap_ready)


@pytest.fixture(scope="module", params=["hand-written", "lowered", "constructed"])
def plan(request):
    return request.param


@pytest.fixture(scope="module")
def gg_gg(tmp_path_factory, plan):
    directory = tmp_path_factory.mktemp("recurrence") / "gg_gg"
    return directory, generate(directory, 4, plan=plan)


@pytest.fixture(scope="module")
def five_gluons(tmp_path_factory):
    directory = tmp_path_factory.mktemp("recurrence") / "five"
    return directory, generate(directory, 5)


def parke_taylor_helicity_ids(runtime):
    """The helicities whose amplitudes Parke-Taylor gives: two negative or two positive crossed legs (up to
    five gluons, every helicity whose amplitudes do not vanish)."""
    physics = json.loads(runtime.physics_json())
    crossed = [[-v if leg < INCOMING else v for leg, v in enumerate(h["values"])] for h in physics["helicities"]]
    return [h["id"] for h, c in zip(physics["helicities"], crossed) if 2 in (c.count(-1), c.count(1))]


def full_colour_totals(runtime, points, helicity_ids=None):
    """Per point, the sum over the helicities (all, or those of `helicity_ids`) of Σ_σ,τ conj(A_σ) C(σ, τ) A_τ."""
    physics = json.loads(runtime.physics_json())
    gluons = len(physics["external_particles"])
    words = gluon_words(gluons)
    matrix = gluon_colour_matrix(words)
    totals = np.zeros(len(points))
    for p, point in enumerate(points):
        for h in physics["helicities"]:
            if helicity_ids is None or h["id"] in helicity_ids:
                totals[p] += full_colour(parke_taylor.amplitudes(point, h["values"], words), matrix)
    return totals


def cells(runtime, points):
    """The Parke-Taylor value of every (point, helicity id, colour id) from the runtime's own physics record."""
    physics = json.loads(runtime.physics_json())
    return {(p, h["id"], c["id"]): parke_taylor.square(point, h["values"], c["word"])
            for p, point in enumerate(points) for h in physics["helicities"] for c in physics["color_components"]}


def totals(values, points, helicity=None, color=None):
    """Per point, the sum of the cells of one helicity and one colour (None: every one)."""
    return np.array([sum(v for (q, h, c), v in values.items()
                         if q == p and helicity in (None, h) and color in (None, c)) for p in range(len(points))])


def test_gg_gg_evaluates_the_sum_of_parke_taylor_over_helicities_and_orderings(gg_gg):
    directory, described = gg_gg
    runtime = trindle.Runtime(directory)
    assert (runtime.process_id, runtime.process, runtime.color_accuracy) == ("gg_gg", "g g > g g", "lc")
    physics = json.loads(runtime.physics_json())
    assert len(physics["helicities"]) == 16
    assert [c["id"] for c in physics["color_components"]] == [f"lc-{o}" for o in range(6)]
    assert described["strategy"] == "topology-replay"

    points = physical_points(7, 4, seed=3)
    values = cells(runtime, points)
    expected = totals(values, points)
    assert np.all(expected > 0)
    for momenta in (np.ascontiguousarray(points), np.asfortranarray(points), points.tolist()):
        assert runtime.evaluate(momenta) == pytest.approx(expected, rel=1e-10)


def test_one_helicity_and_one_ordering_give_their_cell(gg_gg):
    runtime = trindle.Runtime(gg_gg[0])
    points = physical_points(3, 4, seed=5)
    values = cells(runtime, points)
    # (+ + + +) is MHV after crossing, (- + + +) has a single negative crossed leg.
    for helicity, color in (("h15", "lc-0"), ("h3", "lc-4"), ("h6", "lc-2"), ("h14", "lc-1")):
        expected = totals(values, points, helicity, color)
        got = runtime.evaluate(points, helicities=[helicity], color_flows=[color])
        assert got == pytest.approx(expected, rel=1e-10, abs=1e-12 * totals(values, points).max())
    assert np.all(totals(values, points, "h15", "lc-0") > 0)
    assert np.all(totals(values, points, "h14") == 0)


def test_the_coupling_g_scales_every_value_by_g_to_the_fourth(gg_gg):
    runtime = trindle.Runtime(gg_gg[0])
    points = physical_points(4, 4, seed=9)
    unit = np.array(runtime.evaluate(points))
    runtime.set_model_parameter("G", 2.0)
    assert runtime.evaluate(points) == pytest.approx(16.0 * unit, rel=1e-12)
    assert trindle.Runtime(gg_gg[0], model_parameters={"G": 2.0}).evaluate(points) == pytest.approx(
        16.0 * unit, rel=1e-12)


def test_five_gluons_give_parke_taylor_or_its_conjugate_in_every_helicity(five_gluons):
    runtime = trindle.Runtime(five_gluons[0])
    points = physical_points(3, 5, seed=13)
    values = cells(runtime, points)
    scale = totals(values, points).max()
    physics = json.loads(runtime.physics_json())
    assert len(physics["helicities"]) == 32 and len(physics["color_components"]) == 24
    for helicity in physics["helicities"]:
        expected = totals(values, points, helicity["id"])
        got = runtime.evaluate(points, helicities=[helicity["id"]])
        assert got == pytest.approx(expected, rel=1e-10, abs=1e-12 * scale), helicity["id"]


def test_the_exact_sections_are_the_generators_plan(gg_gg):
    directory, described = gg_gg
    sections = trindle._load_recurrence_exact_sections_v1(directory, "gg_gg")
    assert sections["abi"] == "velmorra-recurrence-exact-sections-v1"
    for key in ("process_id", "strategy", "runtime_layout_digest"):
        assert sections[key] == described[key], key
    assert list(sections["counts"]) == described["counts"]
    tables = [key for key in described if isinstance(described[key], list) and key != "counts"]
    assert len(tables) == 21
    for key in tables:
        rows = [list(row) if isinstance(row, (tuple, list)) else row for row in sections[key]]
        assert rows == described[key], key
    assert list(sections["public_flow_ids"]) == list(range(6))
    assert [e[0] for e in sections["executors"]] == list(range(6))
    assert [e[-1] for e in sections["executors"]][1:4] == [
        "trindle.recurrence-intrinsic.color-ordered-three-vector.v1",
        "trindle.recurrence-intrinsic.vector-wedge-vector.v1",
        "trindle.recurrence-intrinsic.antisymmetric-tensor-vector.v1"]


# In leading colour, replay and union alike give the Parke-Taylor sum over every helicity and all six orderings,
# whatever made the plan: a union that computes an ordering and its reflection in one sector counts both.
def test_every_strategy_of_gg_gg_gives_its_colour_sum(tmp_path, gg_gg, plan):
    points = physical_points(3, 4, seed=21)
    leading = parke_taylor.total(points)
    assert trindle.Runtime(gg_gg[0]).evaluate(points) == pytest.approx(leading, rel=1e-10)
    generate(tmp_path / "union", 4, "union", plan)
    assert trindle.Runtime(tmp_path / "union").evaluate(points) == pytest.approx(leading, rel=1e-10)
    if plan == "constructed":
        return  # recurrence construction builds no contracted plans
    generate(tmp_path / "contracted", 4, "contracted", plan)
    contracted = trindle.Runtime(tmp_path / "contracted")
    assert contracted.evaluate(points) == pytest.approx(full_colour_totals(contracted, points), rel=1e-12)


# Generation and load: 0.02 s for four gluons, 0.1 s for five, 0.7 s for six.
@pytest.mark.parametrize("color", ["expanded", "symmetric-group"])
@pytest.mark.parametrize("gluons", [4, 5, 6])
def test_contracted_artifacts_give_the_full_colour_sum(tmp_path, gluons, color):
    generate(tmp_path, gluons, "contracted", color=color)
    runtime = trindle.Runtime(tmp_path)
    assert runtime.color_accuracy == "full"
    points = physical_points(3, gluons, seed=40 + gluons)
    # Six gluons have helicities beyond Parke-Taylor, with three negative and three positive legs.
    selected = parke_taylor_helicity_ids(runtime)
    expected = full_colour_totals(runtime, points, set(selected))
    assert np.all(expected > 0)
    assert runtime.evaluate(points, helicities=selected) == pytest.approx(expected, rel=1e-12)
    # One helicity, (- - - - + ... +), whose crossed negative legs are 2 and 3: its colour sum alone.
    mhv = f"h{(1 << gluons) - 16}"
    assert runtime.evaluate(points, helicities=[mhv]) == pytest.approx(
        full_colour_totals(runtime, points, {mhv}), rel=1e-12)


def test_gg_gg_resolves_every_cell_and_profiles_like_evaluate(gg_gg):
    runtime = trindle.Runtime(gg_gg[0])
    points = physical_points(5, 4, seed=17)
    values = cells(runtime, points)
    scale = totals(values, points).max()
    resolved = runtime.evaluate_resolved(points)
    assert resolved.shape == (5, 16, 6)
    expected = np.array([[[values[(p, h, c)] for c in resolved.color_ids] for h in resolved.helicity_ids]
                         for p in range(len(points))])
    assert np.allclose(resolved.values, expected, rtol=1e-10, atol=1e-12 * scale)
    evaluated = runtime.evaluate(points)
    assert resolved.total() == pytest.approx(evaluated, rel=1e-12)

    profile = runtime.profile(points, include_values=True)
    assert profile["values"] == pytest.approx(evaluated, rel=1e-12)
    assert profile["points"] == 5 and profile["recurrence_schedule_execution_count"] > 0
    assert 0.0 < profile["recurrence_schedule_time_s"] <= profile["wall_time_s"]
    repeated = runtime.profile_repeated(points, 3, include_values=True)
    assert repeated["points"] == 15 and repeated["values"] == pytest.approx(evaluated, rel=1e-12)
    assert repeated["recurrence_schedule_execution_count"] == 3 * profile["recurrence_schedule_execution_count"]

    # A selection goes through the resolved evaluation.
    selected = runtime.profile(points, helicities=["h15"], color_flows=["lc-0"], include_values=True)
    assert selected["values"] == pytest.approx(totals(values, points, "h15", "lc-0"), rel=1e-10)


# A process with a helicity-selector companion evaluates one selected helicity on the persisted family of
# that helicity, kept between calls; with no selection it takes the general contracted route, which gives
# the reference cells here. No count of the families built reaches Python: that the second call reuses the
# family shows as its values, equal to the first call's to the bit, and as a family rebuilt after another
# helicity's call giving them again.
def test_one_helicity_of_a_companion_process_runs_on_its_persisted_family(tmp_path):
    assert generate(tmp_path, 5, "contracted", color="symmetric-group", companion=True)["companion"]
    runtime = trindle.Runtime(tmp_path)
    points = physical_points(11, 5, seed=61)
    resolved = runtime.evaluate_resolved(points)
    mhv, other = "h16", "h17"  # crossed: legs 2 and 3 the only negative ones; legs 1 and 4 the only positive ones
    cell = {h: np.asarray(resolved.values)[:, resolved.helicity_ids.index(h), 0] for h in (mhv, other)}
    assert np.all(cell[mhv] > 0) and np.all(cell[other] > 0)

    first = np.array(runtime.evaluate(points, helicities=[mhv]))
    assert first == pytest.approx(cell[mhv], rel=1e-12)
    assert np.array_equal(runtime.evaluate(points, helicities=[mhv]), first)
    assert runtime.evaluate(points[:3], helicities=[mhv]) == pytest.approx(cell[mhv][:3], rel=1e-12)
    assert runtime.evaluate(points, helicities=[other]) == pytest.approx(cell[other], rel=1e-12)
    # The resolved evaluation of the one helicity takes the persisted route too.
    selected = runtime.evaluate_resolved(points, helicities=[mhv])
    assert np.asarray(selected.values)[:, 0, 0] == pytest.approx(cell[mhv], rel=1e-12)
    assert np.array_equal(runtime.evaluate(points, helicities=[mhv]), first)


# The image builder takes three byte strings; the first argument refused is the one named.
def test_the_bootstrap_builder_refuses_arguments_that_are_not_bytes():
    with pytest.raises(TypeError) as refused:
        trindle._build_recurrence_bootstrap_v1(b"{}", "{}", b"{}")
    assert refused.value.__notes__ == ["while processing 'execution_json'"]
    with pytest.raises(TypeError) as refused:
        trindle._build_recurrence_bootstrap_v1("{}", "{}", b"{}")
    assert refused.value.__notes__ == ["while processing 'context_json'"]


# The artifact writer's bootstrap step on gg -> gg: the image built from the staged artifact's records and
# its execution manifest and physics, written and declared, opens the process without either file, and
# evaluates bit for bit as the same artifact without an image loads from its execution manifest.
def test_gg_gg_loads_through_the_bootstrap_image_it_was_given(tmp_path, plan):
    with_image, without = tmp_path / "with_image", tmp_path / "without"
    for directory in (with_image, without):
        generate(directory, 4, plan=plan, bootstrap_ready=True)
    context = recurrence_fixtures.bootstrap_build_context(with_image)
    process = context["process"]
    execution_path = with_image / "processes" / process["id"] / "execution.json"
    physics_path = with_image / process["physics_path"]
    image = trindle._build_recurrence_bootstrap_v1(json.dumps(context).encode(), execution_path.read_bytes(),
                                                   physics_path.read_bytes())
    assert isinstance(image, bytes) and image[:8] == b"KOLRBIN1"
    recurrence_fixtures.declare_bootstrap(with_image, image)
    for path in (execution_path, physics_path):
        path.rename(path.with_name(path.name + ".away"))

    points = physical_points(5, 4, seed=83)
    fast, general = trindle.Runtime(with_image), trindle.Runtime(without)
    assert np.array_equal(fast.evaluate(points), general.evaluate(points))
    fast_resolved, general_resolved = fast.evaluate_resolved(points), general.evaluate_resolved(points)
    assert fast_resolved.helicity_ids == general_resolved.helicity_ids
    assert np.array_equal(np.asarray(fast_resolved.values), np.asarray(general_resolved.values))


# A present image is used or refused: a damaged one ends the load, never a silent load from the
# execution manifest beside it.
def test_a_damaged_bootstrap_image_is_refused_without_fallback(tmp_path):
    generate(tmp_path, 4, bootstrap_ready=True)
    context = recurrence_fixtures.bootstrap_build_context(tmp_path)
    process = context["process"]
    image = trindle._build_recurrence_bootstrap_v1(
        json.dumps(context).encode(), (tmp_path / "processes" / process["id"] / "execution.json").read_bytes(),
        (tmp_path / process["physics_path"]).read_bytes())
    recurrence_fixtures.declare_bootstrap(tmp_path, image)
    image_path = tmp_path / "processes" / process["id"] / "recurrence-bootstrap.bin"
    flipped = bytearray(image)
    flipped[64 + (len(image) - 64) // 2] ^= 0x10
    schema = "velmorra-recurrence-bootstrap-image-v1"
    for damaged, message in [(b"#" * 31, f"truncated {schema} header"),
                             (image[:len(image) // 2], f"{schema} length is {len(image) // 2}, expected {len(image)}"),
                             (bytes(flipped), f"{schema} body SHA-256 mismatch")]:
        image_path.write_bytes(damaged)
        with pytest.raises(trindle.ArtifactError) as refused:
            trindle.Runtime(tmp_path)
        assert str(refused.value) == message


def edited_artifact(directory, edit, gluons=4):
    """The bootstrap-ready artifact of `gluons` gluons with `edit` made of its artifact.json, written back (its
    inventory in path order, its artifact id recomputed); returns the process id."""
    generate(directory, gluons, bootstrap_ready=True)
    document = json.loads((directory / "artifact.json").read_text())
    edit(document)
    write_artifact_json(directory, document)
    return document["processes"][0]["id"]


def runtime_field(**fields):
    return lambda document: document["runtime"].update(fields)


def first_payload_owner_null(document):
    document["payloads"].sort(key=lambda p: p["path"].encode())
    document["payloads"][0]["process_id"] = None


# Records of artifact.json that the image carries and the load through artifact.json refuses: the image build
# refuses them with that load's exception and message, and writes nothing.
@pytest.mark.parametrize("edit, message", [
    (runtime_field(evaluator_manifest_path="processes/gg_gg/physics.json"),
     'referenced payload "processes/gg_gg/physics.json" has role RuntimePhysics, expected EvaluatorManifest'),
    (runtime_field(evaluator_manifest_path="processes/gg_gg/execution.jsonx"),
     'referenced artifact path "processes/gg_gg/execution.jsonx" is not a declared payload'),
    (runtime_field(evaluator_manifest_path="PROCESSES/GG_GG/EXECUTION.JSON"),
     'referenced artifact path "PROCESSES/GG_GG/EXECUTION.JSON" is not a declared payload'),
    (runtime_field(api_bundle_path="api"), 'API bundle path "api" contains no declared payload'),
    (first_payload_owner_null, "payloads[0].process_id may be omitted but may not be null"),
], ids=["physics as evaluator manifest", "undeclared evaluator manifest", "upper-case evaluator manifest",
        "empty API bundle", "null owner"])
def test_the_image_build_refuses_the_records_the_load_refuses(tmp_path, edit, message):
    process_id = edited_artifact(tmp_path, edit)
    with pytest.raises(trindle.ArtifactError) as loaded:
        trindle.Runtime(tmp_path, process=process_id)
    assert str(loaded.value) == message
    with pytest.raises(trindle.ArtifactError) as built:
        add_bootstrap_image(tmp_path, process_id)
    assert str(built.value) == message
    assert not (tmp_path / "processes" / process_id / "recurrence-bootstrap.bin").exists()


# Fields of artifact.json that no image carries: both load calls of an artifact with an image take its image, which
# never parses artifact.json, and evaluate Parke-Taylor; without the image, the load through artifact.json refuses
# the same artifact.
@pytest.mark.parametrize("field, value, refused", [
    ("created_utc", "yesterday", (trindle.ArtifactError, 'created_utc "yesterday" is not an RFC 3339 date-time')),
    ("schema_version", 4, (trindle.CompatibilityError,
                           "unsupported process artifact schema 4; this runtime requires schema v3")),
])
def test_both_load_calls_of_an_imaged_artifact_take_its_image(tmp_path, field, value, refused):
    generate(tmp_path, 4, bootstrap_ready=True)
    process_id = json.loads((tmp_path / "artifact.json").read_text())["processes"][0]["id"]
    add_bootstrap_image(tmp_path, process_id)
    document = json.loads((tmp_path / "artifact.json").read_text())
    document[field] = value
    write_artifact_json(tmp_path, document)

    points = physical_points(4, 4, seed=37)
    by_default, requested = trindle.Runtime(tmp_path), trindle.Runtime(tmp_path, process=process_id)
    expected = totals(cells(requested, points), points)
    assert np.all(expected > 0)
    assert by_default.evaluate(points) == pytest.approx(expected, rel=1e-10)
    assert np.array_equal(by_default.evaluate(points), requested.evaluate(points))

    (tmp_path / "processes" / process_id / "recurrence-bootstrap.bin").unlink()
    for load in (lambda: trindle.Runtime(tmp_path), lambda: trindle.Runtime(tmp_path, process=process_id)):
        with pytest.raises(refused[0]) as failed:
            load()
        assert str(failed.value) == refused[1]


def load_answer(load, points):
    """What a load call answers: its process and its values at `points` (of that process's legs), or its error."""
    try:
        runtime = load()
    except trindle.TrindleError as error:
        return type(error).__name__, str(error)
    return runtime.process_id, runtime.evaluate(points[len(runtime.physics.external_particles)])


# Process-set artifacts whose runtime names an execution-set manifest, with the image of one process (the default's
# or another's) built: every load call answers with the image what it answers without it. Without a request only
# artifact.json names the default process, so that call loads as without the image; a call naming the imaged process
# takes its image, which never parses artifact.json (a creation time that is no date refuses every other call).
@pytest.mark.parametrize("gluons, default, imaged", [
    ([4], None, "gg_gg"),
    ([4, 5], "gg_gg", "gg_gg"),
    ([4, 5], "gg_gg", "gg_ggg"),
    ([4, 5], None, "gg_ggg"),
    ([4, 5, 6], "gg_ggg", "gg_ggg"),
    ([4, 5, 6], "gg_ggg", "gg_gggg"),
], ids=["one process", "two, the default's", "two, another's", "two, no default", "three, the default's",
        "three, another's"])
def test_an_image_of_a_process_of_an_execution_set_changes_no_answer(tmp_path, gluons, default, imaged):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    ids = recurrence_fixtures.process_set(tmp_path, gluons, default)
    points = {n: physical_points(2, n, seed=53 + n) for n in gluons}
    calls = {None: lambda: trindle.Runtime(tmp_path),
             **{i: (lambda i=i: trindle.Runtime(tmp_path, process=i)) for i in ids}}
    without = {name: load_answer(load, points) for name, load in calls.items()}
    for i in ids:
        runtime = trindle.Runtime(tmp_path, process=i)
        legs = len(runtime.physics.external_particles)
        if legs <= 5:  # every nonzero amplitude is MHV: Parke-Taylor
            assert without[i][1] == pytest.approx(totals(cells(runtime, points[legs]), points[legs]), rel=1e-10)
    add_bootstrap_image(tmp_path, imaged)
    for name, load in calls.items():
        answer = load_answer(load, points)
        assert answer[0] == without[name][0] and np.array_equal(answer[1], without[name][1]), name

    document = json.loads((tmp_path / "artifact.json").read_text())
    document["created_utc"] = "yesterday"
    write_artifact_json(tmp_path, document)
    answer = load_answer(calls[imaged], points)
    assert answer[0] == imaged and np.array_equal(answer[1], without[imaged][1])
    for name in [None, *ids]:
        if name != imaged:
            assert load_answer(calls[name], points) == ("ArtifactError", 'created_utc "yesterday" is not an RFC 3339 '
                                                                         'date-time'), name


# An image left in the directory of a process that artifact.json no longer declares: loading without a request finds
# the one image there and refuses it as stale (its inventory is not the artifact's), where it used to load the
# declared process instead; the declared process, requested, loads from its execution manifest.
def test_an_image_of_a_process_no_longer_declared_is_refused(tmp_path):
    old, new = tmp_path / "old", tmp_path / "new"
    generate(old, 4, bootstrap_ready=True)
    add_bootstrap_image(old, "gg_gg")
    declared = generate(new, 5, bootstrap_ready=True)["process_id"]
    assert declared != "gg_gg"
    shutil.copytree(old / "processes" / "gg_gg", new / "processes" / "gg_gg")
    for load in (lambda: trindle.Runtime(new), lambda: trindle.Runtime(new, process="gg_gg")):
        with pytest.raises(trindle.ArtifactError, match="^recurrence bootstrap payload identity [0-9a-f]{64} disagrees "
                                                        "with artifact manifest identity [0-9a-f]{64}$"):
            load()
    runtime = trindle.Runtime(new, process=declared)
    points = physical_points(3, 5, seed=41)
    assert runtime.evaluate(points) == pytest.approx(totals(cells(runtime, points), points), rel=1e-10)
