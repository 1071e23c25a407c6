"""Coloured eager processes built from Python alone: u u~ -> g g in colour-ordered QCD (writer.eager_processes
`uux_gg_process`), its kernels written in C by the Python writer from the Feynman rules, lowered by
`_lower_eager_runtime_v1`, packaged, opened with `Runtime(path)` and evaluated, in every colour treatment the eager
kind offers: contracted colour, colour topology replay, LC topology replay, and leading colour computing both
flows. Each is compared cell by cell with the reference's partial amplitudes (reference_amplitudes.py: the quark
line A(2, sigma, 1), brute-force SU(3) colour matrix) and in total with the closed forms of the process.

The constant is derived, not fitted. The artifact's amplitude of an ordering is gs^2 times the reference's partial
amplitude of the Tr = delta generators (up to the external states' phases), and every total is averaged over the
2 x 2 spins and 3 x 3 colours of the u u~ pair and halved for the identical gluons, 1/72. Full colour: a helicity
cell is gs^4 conj(A) C A / 72 with C the colour matrix of the Tr = delta generators, 4 times the reference's (Tr =
delta / 2), so the total is the spin- and colour-averaged |M|^2 / 2 of the textbook, gs^4 (128/3) [(t^2 + u^2) / (t u)
- 9/4 (t^2 + u^2) / s^2] / 72. Leading colour: a cell (helicity, flow) is gs^4 |A|^2 / 72 of its ordering, no colour
factor, and the total gs^4 2 (t^2 + u^2)^2 / (s^2 t u) / 72."""

import json
import warnings

import numpy as np
import pytest

import eager_fixtures as fixtures
import reference_amplitudes as ref
from recurrence_fixtures import physical_points
import velmorra._trindle as trindle
from writer import eager_artifact, eager_processes

GS = 1.25  # the default of the strong coupling "gs"
NORMALIZATION = 1.0 / 72.0  # 1/4 spins, 1/9 colours, 1/2 identical gluons
QUARK, ANTIQUARK = 2, 1  # the crossed quark (the incoming u~) and antiquark (the incoming u)
# The flow word of each ordering of the quark line's gluons: (q~, sigma reversed, q), read cyclically.
ORDERINGS = {(1, 4, 3, 2): (3, 4), (1, 3, 4, 2): (4, 3)}

needs_compiler = pytest.mark.skipif(not fixtures.have_writer(), reason="the test build's tools are absent")


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """Builds, on first use, the artifact of u u~ -> g g in `treatment`; returns its root."""
    roots = {}

    def build(treatment):
        if treatment not in roots:
            process = eager_processes.uux_gg_process(treatment)
            written = eager_artifact.write_eager_artifact(tmp_path_factory.mktemp(treatment) / "artifact", process)
            roots[treatment] = written["artifact_root"]
        return roots[treatment]
    return build


def mandelstam(points):
    p1, p2, p3 = points[:, 0], points[:, 1], points[:, 2]
    return fixtures.square(p1 + p2), fixtures.square(p1 - p3), fixtures.square(p2 - p3)


def closed_form(points, accuracy):
    s, t, u = mandelstam(points)
    if accuracy == "full":
        value = 128.0 / 3.0 * ((t * t + u * u) / (t * u) - 2.25 * (t * t + u * u) / (s * s))
    else:
        value = 2.0 * (t * t + u * u) ** 2 / (s * s * t * u)
    return GS**4 * NORMALIZATION * value


def expected_cells(points, runtime, accuracy):
    """The reference's value of every resolved cell (P, H, C) of `runtime`, in its helicity and colour order."""
    physics = json.loads(runtime.physics_json())
    helicities = np.array([h["values"] for h in physics["helicities"]])
    orders = list(ORDERINGS.values())
    amplitudes = ref.quark_line_amplitudes(points, helicities, QUARK, ANTIQUARK, orders)
    if accuracy == "full":
        colour = 4.0 * ref.quark_line_colour_matrix(orders)  # Tr = delta generators
        return GS**4 * NORMALIZATION * ref.full_colour(amplitudes, colour)[:, :, None]
    flows = [orders.index(ORDERINGS[tuple(c["word"])]) for c in physics["color_components"]]
    return GS**4 * NORMALIZATION * np.abs(amplitudes[:, :, flows]) ** 2


TREATMENTS = {"contracted": "full", "color-replay": "full", "lc-replay": "lc", "lc": "lc"}


@needs_compiler
@pytest.mark.parametrize("treatment", list(TREATMENTS))
def test_quark_pair_to_gluons_gives_the_reference_cells_and_the_closed_form(built, treatment):
    accuracy = TREATMENTS[treatment]
    runtime = trindle.Runtime(built(treatment))
    assert (runtime.process_id, runtime.color_accuracy) == ("uux_gg", accuracy)
    points = physical_points(6, 4, seed=61)
    resolved = runtime.evaluate_resolved(points)
    cells = np.asarray(resolved.values).reshape(len(points), len(resolved.helicity_ids), len(resolved.color_ids))
    expected = expected_cells(points, runtime, accuracy)
    scale = np.abs(expected).max(axis=(1, 2), keepdims=True)
    assert np.all(scale > 0)
    assert np.all(np.abs(cells - expected) <= 1e-12 * scale), np.abs(cells - expected).max()
    total = closed_form(points, accuracy)
    assert expected.sum(axis=(1, 2)) == pytest.approx(total, rel=1e-12)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)
    assert resolved.total() == pytest.approx(total, rel=1e-12)
    # The profiled route, and selections: two helicities, and in leading colour the last flow (the replayed one).
    assert runtime.profile(points, include_values=True)["values"] == pytest.approx(total, rel=1e-12)
    chosen = [5, 6]
    assert runtime.evaluate(points, helicities=[resolved.helicity_ids[h] for h in chosen]) == pytest.approx(
        cells[:, chosen].sum(axis=(1, 2)), rel=1e-12)
    if accuracy == "lc":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a replayed flow reuses its representative's values
            assert runtime.evaluate(points, color_flows=[resolved.color_ids[-1]]) == pytest.approx(
                cells[:, :, -1].sum(axis=1), rel=1e-12)
