"""Gluon processes of the recurrence kind whose traces the model's direct gluon closure closes, built from Python: the
model template (its (g, g) closure the exact, flow-less direct contraction) and the builder inputs written in
Python, lowered by `_lower_recurrence_direct_v2` and packaged by the Python writer (tests/python/writer). In
contracted colour they are evaluated against the full SU(3) colour sum of this suite's own reference amplitudes
(reference_amplitudes.py: Berends-Giele partial amplitudes, brute-force colour matrices), and g g -> g g against its
closed form too; in leading colour, their sectors anchored either way, against the squares of the same partial
amplitudes, each ordering counted once. A template that closes the gluon pair both directly and through a prepared
kernel is refused.

Normalization, the one every recurrence artifact of the Python writer has: |A|^2 summed over helicities (and, in
leading colour, orderings), colour summed, nothing averaged; the colour matrix is that of generators of trace
Tr(T^a T^b) = delta^ab / 2; the partial amplitudes are those of the reference at G = 1 (generators of trace delta,
overall i dropped), and every normalization factor of the runtime metadata is 1. So the reference's own sums are
the expected values with the constant 1: for g g -> g g, 72 (3 - tu/s^2 - su/t^2 - st/u^2), the textbook colour-
and spin-summed 1152 (...) at g = 1 divided by 2^4 for the four generators of trace delta/2."""

import json
import shutil

import numpy as np
import pytest

import recurrence_fixtures
import reference_amplitudes as reference
from builder_input_writer import ALL_FLOW_UNION, CLOSURE_ANCHOR_V2, CLOSURE_ANCHOR_V4, CONTRACTED_COLOR_UNION, \
    TOPOLOGY_REPLAY
from recurrence_fixtures import physical_points
from recurrence_lowering_inputs import gluons, model, runtime_catalog
from test_build_from_python import LOWERING_OPTIONS, assert_load_and_image_build_refuse, template_domains
import velmorra._trindle as trindle
from writer.eager_artifact import compact, sha256_text
from writer.recurrence_artifact import COLOR_PAYLOAD, add_bootstrap_image, make_bootstrap_ready, write_artifact_json, \
    write_recurrence_artifact

GLUON_PROCESSES = {4: ("gg_gg", "g g > g g"), 5: ("gg_ggg", "g g > g g g"), 6: ("gg_gggg", "g g > g g g g")}
STRATEGIES = {TOPOLOGY_REPLAY: "topology replay", ALL_FLOW_UNION: "all-flow union",
              CONTRACTED_COLOR_UNION: "contracted colour"}


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """Builds, on first use, the artifact of n gluons in `strategy` with its sectors anchored by `anchor` (default:
    the builder input's own, v4 for contracted colour) on the model whose (g, g) closure is the direct one; returns
    its root."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    template, pack, _ = model(gluon_closure="direct")
    kernels = recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels"))
    roots = {}

    def build(n, strategy, anchor=None):
        if (n, strategy, anchor) not in roots:
            process_id, expression = GLUON_PROCESSES[n]
            options = dict(LOWERING_OPTIONS, color_accuracy="full" if strategy == CONTRACTED_COLOR_UNION else "lc")
            roots[(n, strategy, anchor)] = write_recurrence_artifact(
                tmp_path_factory.mktemp(process_id) / "artifact", process_id, expression,
                gluons(n, strategy, anchor=anchor), template, runtime_catalog("direct"), pack,
                template_domains(template), kernels, **options)[0]
        return roots[(n, strategy, anchor)]
    return build


def reference_amplitudes(runtime, points, resolved):
    """The reference partial amplitudes (P, H, W) of every helicity of `resolved`, over every ordering (1, σ) of the
    legs, and those orderings."""
    physics = json.loads(runtime.physics_json())
    values = {h["id"]: h["values"] for h in physics["helicities"]}
    words = reference.gluon_words(len(points[0]))
    return reference.gluon_amplitudes(points, np.array([values[h] for h in resolved.helicity_ids]), words), words


def assert_cells(cells, expected):
    """Cells to 1e-12 relative to the point's largest expected cell."""
    scale = np.abs(expected).reshape(len(expected), -1).max(axis=1)
    deviation = np.abs(cells - expected).reshape(len(expected), -1).max(axis=1) / scale
    assert deviation.max() <= 1e-12, deviation


def mandelstam(points):
    """s, t, u of 2 -> 2 points: (p1 + p2)^2, (p1 - p3)^2, (p1 - p4)^2."""
    def square(k):
        return k[:, 0] ** 2 - (k[:, 1:] ** 2).sum(axis=1)
    return square(points[:, 0] + points[:, 1]), square(points[:, 0] - points[:, 2]), square(points[:, 0] - points[:, 3])


@pytest.mark.parametrize("gluon_count", list(GLUON_PROCESSES))
def test_contracted_colour_gives_the_full_su3_colour_sum(built, gluon_count):
    runtime = trindle.Runtime(built(gluon_count, CONTRACTED_COLOR_UNION))
    assert runtime.color_accuracy == "full"
    points = physical_points(3, gluon_count, seed=53)
    resolved = runtime.evaluate_resolved(points)
    assert list(resolved.color_ids) == ["full"] and len(resolved.helicity_ids) == 2 ** gluon_count
    amplitudes, words = reference_amplitudes(runtime, points, resolved)
    # The constant is 1: the payload's matrix is that of generators of trace delta/2, every factor 1 (module doc).
    expected = reference.full_colour(amplitudes, reference.gluon_colour_matrix(words))
    assert_cells(np.asarray(resolved.values)[:, :, 0], expected)
    total = expected.sum(axis=1)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    if gluon_count == 4:
        s, t, u = mandelstam(points)
        assert total == pytest.approx(72.0 * (3.0 - t * u / s**2 - s * u / t**2 - s * t / u**2), rel=1e-12)
    # The coupling enters each amplitude as G^(n - 2).
    runtime.set_model_parameter("G", 2.0)
    assert runtime.evaluate(points) == pytest.approx(4.0 ** (gluon_count - 2) * total, rel=1e-12)


@pytest.mark.parametrize("anchor", [CLOSURE_ANCHOR_V2, CLOSURE_ANCHOR_V4], ids=["v2", "v4"])
@pytest.mark.parametrize("strategy", [TOPOLOGY_REPLAY, ALL_FLOW_UNION], ids=STRATEGIES.get)
@pytest.mark.parametrize("gluon_count", [4, 5])
def test_the_direct_gluon_closure_counts_each_ordering_once(built, gluon_count, strategy, anchor):
    """Whichever slot anchors the traces, every cell is the square of its ordering's partial amplitude (Parke-Taylor
    for these helicities) with the factor 1."""
    runtime = trindle.Runtime(built(gluon_count, strategy, anchor))
    points = physical_points(3, gluon_count, seed=59)
    resolved = runtime.evaluate_resolved(points)
    physics = json.loads(runtime.physics_json())
    words = {c["id"]: c["word"] for c in physics["color_components"]}
    values = {h["id"]: h["values"] for h in physics["helicities"]}
    amplitudes = reference.gluon_amplitudes(points, np.array([values[h] for h in resolved.helicity_ids]),
                                            [words[c] for c in resolved.color_ids])
    expected = np.abs(amplitudes) ** 2
    assert_cells(np.asarray(resolved.values), expected)
    assert runtime.evaluate(points) == pytest.approx(reference.leading_colour(
        reference.gluon_amplitudes(points, np.array(list(values.values())), reference.gluon_words(gluon_count))).sum(
        axis=1), rel=1e-12)


@pytest.mark.parametrize("strategy, anchor", [(ALL_FLOW_UNION, CLOSURE_ANCHOR_V2),
                                              (CONTRACTED_COLOR_UNION, CLOSURE_ANCHOR_V4)], ids=["lc v2", "full v4"])
def test_a_template_closing_the_gluon_pair_twice_is_refused(tmp_path, strategy, anchor):
    """The model's prepared (g, g) closure (closure 0) and a direct one beside it (closure 5) would each close every
    gluon pair, counting each amplitude twice."""
    template, pack, catalog = model(gluon_closure="both")
    with pytest.raises(ValueError, match="^closures 0 and 5 both close current states 1 and 1: a direct closure must "
                                         "be the only closure of its pair$"):
        trindle._lower_recurrence_direct_v2(gluons(4, strategy, anchor=anchor), template, catalog, pack, "5e" * 32,
                                            tmp_path / "container", **LOWERING_OPTIONS)
    assert not (tmp_path / "container").exists()


def resealed(root, process_id, edit_payload=None, edit_manifest=None):
    """The process's colour payload edited by `edit_payload` (bytes to bytes) and its execution.json by
    `edit_manifest` (in place), the manifest's colour record and artifact.json resealed over the bytes as written:
    a read reaches what was edited."""
    directory = root / "processes" / process_id
    payload = (directory / COLOR_PAYLOAD).read_bytes()
    if edit_payload:
        payload = edit_payload(payload)
        (directory / COLOR_PAYLOAD).write_bytes(payload)
    manifest = json.loads((directory / "execution.json").read_text())
    manifest["runtime_metadata"]["color_contraction"].update(
        size_bytes=len(payload), sha256=sha256_text(payload), semantic_digest=sha256_text(payload))
    if edit_manifest:
        edit_manifest(manifest)
    written = {COLOR_PAYLOAD: payload, "execution.json": compact(manifest)}
    (directory / "execution.json").write_bytes(written["execution.json"])
    document = json.loads((root / "artifact.json").read_text())
    for entry in document["payloads"]:
        name = entry["path"].removeprefix(f"processes/{process_id}/")
        if name in written:
            entry.update(size_bytes=len(written[name]), sha256=sha256_text(written[name]))
    write_artifact_json(root, document)


def nudged_options(manifest):
    manifest["runtime_options"]["point_tile_size"] += 1


# What the load through execution.json refuses of a contracted process's staged files, the build of its bootstrap
# image refuses with the same exception and message, and writes no image.
@pytest.mark.parametrize("edit_payload, edit_manifest, message", [
    (lambda b: bytes([b[0] ^ 1]) + b[1:], None, "recurrence color-contraction codec: invalid payload magic"),
    (lambda b: b + b"\0", None,
     "recurrence color-contraction codec: declared payload size does not match its fixed-width sections"),
    (None, nudged_options, "recurrence runtime options disagree with the direct plan"),
], ids=["payload magic", "trailing payload byte", "runtime options"])
def test_the_image_build_refuses_what_the_load_refuses(built, tmp_path, edit_payload, edit_manifest, message):
    root = tmp_path / "artifact"
    shutil.copytree(built(4, CONTRACTED_COLOR_UNION), root)
    process_id = GLUON_PROCESSES[4][0]
    resealed(root, process_id, edit_payload, edit_manifest)
    make_bootstrap_ready(root)
    assert_load_and_image_build_refuse(root, process_id, trindle.ArtifactError, message)


def test_the_unedited_contracted_process_builds_its_image_and_loads_with_it(built, tmp_path):
    root = tmp_path / "artifact"
    shutil.copytree(built(4, CONTRACTED_COLOR_UNION), root)
    process_id = GLUON_PROCESSES[4][0]
    resealed(root, process_id)
    points = physical_points(3, 4, seed=61)
    expected = trindle.Runtime(root).evaluate(points)
    make_bootstrap_ready(root)
    add_bootstrap_image(root, process_id)
    for name in ("execution.json", "physics.json"):
        path = root / "processes" / process_id / name
        path.rename(path.with_name(name + ".away"))
    assert list(trindle.Runtime(root).evaluate(points)) == list(expected)
