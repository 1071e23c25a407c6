"""Coloured eager processes built from Python alone: u u~ -> g g and g g -> g g in colour-ordered QCD
(writer.eager_processes `uux_gg_process`, `gg_gg_process`), their kernels written in C by the Python writer from the
Feynman rules, lowered by `_lower_eager_runtime_v1`, packaged, opened with `Runtime(path)` and evaluated, in every
colour treatment the eager kind offers: contracted colour, colour topology replay, LC topology replay, and leading
colour computing every flow. Each is compared cell by cell with the reference's partial amplitudes
(reference_amplitudes.py, brute-force SU(3) colour matrices) and in total with the closed forms of the process.

The constants are derived, not fitted. The artifact's amplitude of an ordering is gs^2 times the reference's partial
amplitude of the Tr = delta generators (up to the external states' phases), its colour matrix that of the Tr = delta
generators (2^k times the reference's Tr = delta / 2 matrix, k generators per colour tensor), and every total is
averaged over the initial spins and colours and halved for the identical final-state gluons: 1/72 for u u~ -> g g
(2 x 2 spins, 3 x 3 colours), 1/512 for g g -> g g (2 x 2 spins, 8 x 8 colours). So a full-colour total is the
textbook's averaged |M|^2 over 2, a leading-colour cell gs^4 |A|^2 times that constant, no colour factor."""

import json
import warnings

import numpy as np
import pytest

import eager_fixtures as fixtures
from prepared_pack_fixtures import have_c_compiler
import reference_amplitudes as ref
from recurrence_fixtures import physical_points
import velmorra._trindle as trindle
from writer import eager_artifact, eager_processes

GS = 1.25  # the default of the strong coupling "gs"
# u u~ -> g g: the crossed quark (the incoming u~) and antiquark (the incoming u), and the gluon ordering of each flow
# word (q~, sigma reversed, q) along the quark line.
QUARK, ANTIQUARK = 2, 1
UUX_GG_ORDERINGS = {(1, 4, 3, 2): (3, 4), (1, 3, 4, 2): (4, 3)}


def uux_gg_amplitudes(points, helicities, words):
    orders = [UUX_GG_ORDERINGS[word] for word in words]
    return ref.quark_line_amplitudes(points, helicities, QUARK, ANTIQUARK, orders), 4.0 * ref.quark_line_colour_matrix(
        orders)


def gg_gg_amplitudes(points, helicities, words):
    return ref.gluon_amplitudes(points, helicities, words), 16.0 * ref.gluon_colour_matrix(words)


# Process: (writer, reference amplitudes and Tr = delta colour matrix of the given flow words, normalization, closed
# forms of the helicity sum (Tr = delta / 2 matrices, as reference_amplitudes states them) in full and leading colour).
PROCESSES = {
    "uux_gg": (eager_processes.uux_gg_process, uux_gg_amplitudes, 1.0 / 72.0,
               lambda s, t, u: 4.0 * 32.0 / 3.0 * ((t * t + u * u) / (t * u) - 2.25 * (t * t + u * u) / (s * s)),
               lambda s, t, u: 2.0 * (t * t + u * u) ** 2 / (s * s * t * u)),
    "gg_gg": (eager_processes.gg_gg_process, gg_gg_amplitudes, 1.0 / 512.0,
              lambda s, t, u: 16.0 * 72.0 * (3.0 - t * u / s**2 - s * u / t**2 - s * t / u**2),
              lambda s, t, u: 4.0 * (s**4 + t**4 + u**4) * (s**2 + t**2 + u**2) / (s * t * u) ** 2),
}
TREATMENTS = {"contracted": "full", "color-replay": "full", "lc-replay": "lc", "lc": "lc"}
WORDS = {"uux_gg": eager_processes.UUX_GG_WORDS, "gg_gg": eager_processes.GG_GG_WORDS}

needs_compiler = pytest.mark.skipif(not have_c_compiler(), reason="the kernels need a C compiler (cc)")


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """Builds, on first use, the artifact of `process` in `treatment`; returns its root."""
    roots = {}

    def build(process, treatment):
        if (process, treatment) not in roots:
            root = tmp_path_factory.mktemp(f"{process}-{treatment}") / "artifact"
            written = eager_artifact.write_eager_artifact(root, PROCESSES[process][0](treatment))
            roots[(process, treatment)] = written["artifact_root"]
        return roots[(process, treatment)]
    return build


def mandelstam(points):
    p1, p2, p3 = points[:, 0], points[:, 1], points[:, 2]
    return fixtures.square(p1 + p2), fixtures.square(p1 - p3), fixtures.square(p2 - p3)


def expected_cells(process, points, physics):
    """The reference's value of every resolved cell (P, H, C), in the physics' helicity and colour order."""
    _, amplitudes_of, normalization, _, _ = PROCESSES[process]
    helicities = np.array([h["values"] for h in physics["helicities"]])
    if physics["color_accuracy"] == "full":
        amplitudes, colour = amplitudes_of(points, helicities, WORDS[process])
        return GS**4 * normalization * ref.full_colour(amplitudes, colour)[:, :, None]
    words = [tuple(c["word"]) for c in physics["color_components"]]
    return GS**4 * normalization * np.abs(amplitudes_of(points, helicities, words)[0]) ** 2


@needs_compiler
@pytest.mark.parametrize("treatment", list(TREATMENTS))
@pytest.mark.parametrize("process", list(PROCESSES))
def test_coloured_processes_give_the_reference_cells_and_the_closed_forms(built, process, treatment):
    accuracy = TREATMENTS[treatment]
    runtime = trindle.Runtime(built(process, treatment))
    assert (runtime.process_id, runtime.color_accuracy) == (process, accuracy)
    points = physical_points(6, 4, seed=61)
    resolved = runtime.evaluate_resolved(points)
    cells = np.asarray(resolved.values).reshape(len(points), len(resolved.helicity_ids), len(resolved.color_ids))
    expected = expected_cells(process, points, json.loads(runtime.physics_json()))
    assert expected.shape == cells.shape == (len(points), 16, 1 if accuracy == "full" else len(WORDS[process]))
    scale = np.abs(expected).max(axis=(1, 2), keepdims=True)
    assert np.all(scale > 0)
    assert np.all(np.abs(cells - expected) <= 1e-12 * scale), np.abs(cells - expected).max()

    _, _, normalization, full, leading = PROCESSES[process]
    total = GS**4 * normalization * (full if accuracy == "full" else leading)(*mandelstam(points))
    assert expected.sum(axis=(1, 2)) == pytest.approx(total, rel=1e-12)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    assert resolved.total() == pytest.approx(total, rel=1e-12)
    # The profiled route, and selections: two helicities, and in leading colour the last flow (a replayed one).
    assert runtime.profile(points, include_values=True)["values"] == pytest.approx(total, rel=1e-12)
    chosen = [5, 6]
    assert runtime.evaluate(points, helicities=[resolved.helicity_ids[h] for h in chosen]) == pytest.approx(
        cells[:, chosen].sum(axis=(1, 2)), rel=1e-12)
    if accuracy == "lc":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a replayed flow reuses its representative's values
            assert runtime.evaluate(points, color_flows=[resolved.color_ids[-1]]) == pytest.approx(
                cells[:, :, -1].sum(axis=1), rel=1e-12)
