"""Recurrence programs that construction shortens, built from Python inputs and evaluated: gluon processes of the
model that proves its adjoint vertices' current-word reversal, whose stages fold every current built on a reversed
colour word into its canonical twin, each cell equal to the same process built without the proofs and to the
colour-ordered amplitudes of the tests' own Berends-Giele recursion (reference_amplitudes.py); and the processes
whose topology-replay construction projects its program onto colour classes: those with two quark lines and a gluon,
where a gluon current joined from two open strings arises with them in either order and both orders close into the
sector, whose open strings have no order."""

import hashlib
import json
import struct
from unittest import mock

import numpy as np
import pytest

import builder_input_writer as writer
import quark_processes
import recurrence_fixtures
import reference_amplitudes
from builder_input_writer import ALL_FLOW_UNION, TOPOLOGY_REPLAY
from direct_template_catalogs import catalog_json
from prepared_pack_fixtures import have_c_compiler
from recurrence_fixtures import physical_points
from recurrence_lowering_inputs import CLOSURE_KERNEL, gluons, lower, model, runtime_catalog
from test_recurrence_publication import with_cells
import velmorra._trindle as trindle
from writer.recurrence_artifact import write_recurrence_artifact

LOWERING_OPTIONS = dict(point_tile_size=64, workspace_mib=16, relation_discovery_mode="off",
                        relation_discovery_precision_digits=96, relation_discovery_probe_count=4,
                        relation_discovery_verification_probe_count=4, relation_discovery_relative_tolerance=1e-70,
                        relation_discovery_absolute_tolerance=1e-80, relation_discovery_seed=0x56454C4D,
                        color_accuracy="lc")
GLUON_PROCESSES = {4: ("gg_gg", "g g > g g"), 5: ("gg_ggg", "g g > g g g"), 6: ("gg_gggg", "g g > g g g g")}
STRATEGIES = {"topology replay": TOPOLOGY_REPLAY, "all-flow union": ALL_FLOW_UNION}


def template_domains(template):
    return [next(t for t in template.tables if t.name == name).row_count for name in ("current_states", "sources")]


@pytest.fixture(scope="module")
def gluon_built(tmp_path_factory):
    """Builds, on first use, the artifact of n gluons in `strategy` on the model with or without its current-word
    reversal proofs; returns its root and lowering report."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    kernels = recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels"))
    built = {}

    def build(n, strategy, proofs):
        if (n, strategy, proofs) not in built:
            template, pack, _ = model(word_reversal_proofs=proofs)
            process_id, expression = GLUON_PROCESSES[n]
            built[(n, strategy, proofs)] = write_recurrence_artifact(
                tmp_path_factory.mktemp(process_id) / "artifact", process_id, expression, gluons(n, strategy),
                template, runtime_catalog(), pack, template_domains(template), kernels, **LOWERING_OPTIONS)
        return built[(n, strategy, proofs)]
    return build


def resolved_values(runtime, points):
    """(P, H, C) cells with the physics' helicity values (H, n) and colour words (C lists of public labels)."""
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: h["values"] for h in physics["helicities"]}
    words = {c["id"]: c["word"] for c in physics["color_components"]}
    resolved = runtime.evaluate_resolved(points)
    values = np.asarray(resolved.values).reshape(len(points), len(resolved.helicity_ids), len(resolved.color_ids))
    return values, np.array([helicities[h] for h in resolved.helicity_ids]), [words[c] for c in resolved.color_ids]


def assert_cells_equal(values, expected):
    """Cell by cell to 1e-12 of the point's largest cell, and the totals of every point to 1e-12 relative."""
    scale = np.abs(expected).reshape(len(expected), -1).max(axis=1)
    assert np.all(scale > 0)
    worst = (np.abs(values - expected).reshape(len(expected), -1).max(axis=1) / scale).max()
    assert worst <= 1e-12, worst
    totals, expected_totals = values.reshape(len(values), -1).sum(axis=1), expected.reshape(len(expected), -1).sum(axis=1)
    assert totals == pytest.approx(expected_totals, rel=1e-12)


@pytest.mark.parametrize("strategy", list(STRATEGIES))
@pytest.mark.parametrize("gluon_count", list(GLUON_PROCESSES))
def test_folded_reversed_words_leave_every_cell_as_it_was(gluon_built, gluon_count, strategy):
    """The stages fold (the construction's peak current count drops) and every cell is that of the process built
    without the proofs and the square of its ordering's colour-ordered amplitude (the engine's cells are |A|^2 of
    the Tr = delta partial amplitudes at G = 1, the reference's normalization, so the constant is 1)."""
    (plain_root, plain_report), (folded_root, folded_report) = (
        gluon_built(gluon_count, STRATEGIES[strategy], proofs) for proofs in (False, True))
    peaks = [report["inspection_summary"]["construction"]["peak_current_count"]
             for report in (plain_report, folded_report)]
    assert peaks[1] < peaks[0]

    points = physical_points(3, gluon_count, seed=53)
    plain, helicities, words = resolved_values(trindle.Runtime(plain_root), points)
    folded, folded_helicities, folded_words = resolved_values(trindle.Runtime(folded_root), points)
    assert (folded_helicities.tolist(), folded_words) == (helicities.tolist(), words)
    assert_cells_equal(folded, plain)
    reference = np.abs(reference_amplitudes.gluon_amplitudes(points, helicities, words)) ** 2
    assert_cells_equal(folded, reference)


# Colour projection.

def on_the_model(build):
    """The builder input `build()` writes, referencing the model as `gluons` does: the identity digests of the
    model's seed and the closure reference with its prepared kernel."""
    seed, reference, identity = writer._parton_templates, writer.BuilderInputWriter.template_reference, \
        writer.BuilderInputWriter.standard_identity

    def prepared_reference(self, kind, template_id, value, kernel=writer.NO_PREPARED_KERNEL):
        return reference(self, kind, template_id, value,
                         CLOSURE_KERNEL if (kind, template_id) == ("closure", 4) else kernel)
    with mock.patch.object(writer, "_parton_templates", lambda w, _, quarks: seed(w, "quark-gluons", quarks)), \
            mock.patch.object(writer.BuilderInputWriter, "standard_identity", lambda w, _: identity(w, "quark-gluons")), \
            mock.patch.object(writer.BuilderInputWriter, "template_reference", prepared_reference):
        return with_template_particles(build())


def with_template_particles(builder):
    """`builder` with each leg's outgoing PDG the particle of its first state's source template: the model's seed
    gives every quark leg the templates of one up quark or antiquark, and the lowering (as every load) takes a leg
    only as the particle its templates give. The construction does not read the code."""
    template = {t.name: {c.name: c.values for c in t.columns} for t in model()[0].tables}
    particle = template["current_states"]["particle_id"][template["sources"]["state_template_id"]]
    columns = {t.name: {c.name: c.values for c in t.columns} for t in builder.tables}
    legs, states = columns["external_legs"], columns["source_states"]["source_template_id"]
    return with_cells(builder, {("external_legs", "outgoing_pdg"): {
        k: particle[states[start]] for k, start in enumerate(legs["source_state_start"])}})


def container_members(data):
    """The members of a Kolvex container by logical path: its footer names the index, whose entries name each
    member's offset and size."""
    index_offset, count = struct.unpack_from("<QQ", data, len(data) - 64 + 16)
    members, at = {}, index_offset + 32
    for _ in range(count):
        length, _, _, offset, size = struct.unpack_from("<IHHQQ", data, at)
        members[data[at + 56:at + 56 + length].decode()] = data[offset:offset + size]
        at += 56 + length + -length % 8
    return members


PROJECTING = {
    "u u~ > d d~ g": (lambda: writer.quark_pair_builder_input(1, False, TOPOLOGY_REPLAY), True),
    "u u~ > u u~ g": (lambda: writer.quark_pair_builder_input(1, True, TOPOLOGY_REPLAY), True),
    "u u~ > d d~": (lambda: writer.quark_pair_builder_input(0, False, TOPOLOGY_REPLAY), False),
    "u u~ > g g g": (lambda: writer.quark_gluon_builder_input(3, TOPOLOGY_REPLAY), False),
    "g g > g g g": (lambda: gluons(5, TOPOLOGY_REPLAY), False),
}


@pytest.mark.parametrize("process", list(PROJECTING))
def test_two_quark_lines_and_a_gluon_project_onto_colour_classes(tmp_path, process):
    """Only a program whose sector takes one current's colour components in either order projects (a gluon
    sector fixes every current's word, so no two of its currents differ in colour alone): it publishes the
    certificate its inspection summary names, whose live currents outnumber its classes."""
    build, projects = PROJECTING[process]
    report = lower(tmp_path / "plan.kolvex", on_the_model(build))
    certificate = report["inspection_summary"].get("color_projection_certificate")
    assert (certificate is not None) == projects
    members = container_members((tmp_path / "plan.kolvex").read_bytes())
    assert len(members) == 1 + projects
    if not projects:
        return
    body = members[certificate["path"]]
    assert (certificate["path"], certificate["proof_kind"]) == ("proof/recurrence-color-projection-v1.bin",
                                                                "exact-rectangular-sum-projection")
    assert (len(body), hashlib.sha256(body).hexdigest()) == (certificate["size_bytes"], certificate["sha256"])
    assert body[:32] == b"VELMO-COLOR-PROJECTION-BODY-V1\0\0" and body[-32:] == hashlib.sha256(body[:-32]).digest()
    live, classes = struct.unpack_from("<QQ", body, 36)
    assert 0 < classes < live



# The projected program, evaluated.

def four_quarks_and_a_gluon(points, helicities, words):
    """The reference's partial amplitudes of u u~ > d d~ g (P, H, W) by the flow each word names: the colour running
    from the u line's crossed quark (label 2) through the gluon (5) to the d line's antiquark (4) and from the d quark
    (3) to the u line's antiquark (1) is the first flow, the gluon on the other string the second."""
    amplitudes = reference_amplitudes.four_quark_gluon_amplitudes(points, helicities, ((2, 1), (3, 4)), 5)
    return amplitudes[..., [0 if word[word.index(2) + 1] == 5 else 1 for word in words]]


def test_a_projected_program_evaluates_as_the_union_and_the_reference(tmp_path):
    """u u~ > d d~ g over the model whose quark kernels the engine runs (quark_processes.py): its topology replay
    projects onto colour classes (the certificate is in the container, its live currents outnumber its classes), the
    all-flow union does not, and every cell of the replay is the union's and the square of its flow's partial
    amplitude in the reference (constant 1 by derivation, as for the model's other quark processes)."""
    if not have_c_compiler():
        pytest.skip("no C compiler for the kernel pack's native kernels")
    kernels = quark_processes.write_kernel_pack(tmp_path / "kernels")
    template, catalog = quark_processes.model()
    points = physical_points(4, 5, seed=53)
    cells = {}
    for name, strategy in STRATEGIES.items():
        root, report = write_recurrence_artifact(
            tmp_path / name.replace(" ", "-"), "uux_ddxg", "u u~ > d d~ g",
            quark_processes.four_quark_gluon_input(strategy), template,
            catalog_json(quark_processes.runtime_catalog()), catalog["header"]["prepared_kernel_pack_digest"],
            quark_processes.template_domains(), kernels, **LOWERING_OPTIONS)
        certificate = report["inspection_summary"].get("color_projection_certificate")
        assert (certificate is not None) == (strategy == TOPOLOGY_REPLAY)
        if certificate is not None:
            container, = root.glob("recurrence/schedules/*/recurrence-runtime.kolvex")
            body = container_members(container.read_bytes())[certificate["path"]]
            live, classes = struct.unpack_from("<QQ", body, 36)
            assert 0 < classes < live
        cells[name] = resolved_values(trindle.Runtime(root), points)
    (replay, helicities, words), (union, union_helicities, union_words) = cells.values()
    assert (union_helicities.tolist(), union_words) == (helicities.tolist(), words)
    assert sorted(words) == [[2, 4, 3, 5, 1], [2, 5, 4, 3, 1]]
    assert_cells_equal(replay, union)
    assert_cells_equal(replay, np.abs(four_quarks_and_a_gluon(points, helicities, words)) ** 2)
