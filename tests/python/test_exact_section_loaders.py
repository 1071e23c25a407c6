"""The exact-section readers: the opening of a written artifact, the selection of a representative process, the
physics check and the refusal of execution kinds, on artifacts of the shared fixture writer (and an on-the-fly
one of the artifact generator)."""

import json
import shutil
import subprocess

import pytest

import recurrence_fixtures
import trindle_fixtures as fixtures
from trindle_fixtures import raised
import velmorra._trindle as trindle

EAGER_SECTIONS = trindle._load_eager_exact_sections_v1
EAGER_GROUPS = trindle._load_eager_reduction_groups_v1
RECURRENCE_SECTIONS = trindle._load_recurrence_exact_sections_v1
READERS = [EAGER_SECTIONS, EAGER_GROUPS, RECURRENCE_SECTIONS]

COMPILED_REFUSALS = {
    EAGER_SECTIONS: "compact exact-section loading requires an eager plan-v3 artifact",
    EAGER_GROUPS: "compact reduction-group loading requires an eager plan-v3 artifact",
    RECURRENCE_SECTIONS: "compact recurrence exact-section loading requires a recurrence artifact",
}
REPRESENTATIVE = {
    EAGER_SECTIONS: "compact eager exact sections must be requested by representative process ID",
    EAGER_GROUPS: "compact eager reduction groups must be requested by representative process ID",
    RECURRENCE_SECTIONS: "compact recurrence exact sections must be requested by representative process ID",
}
ON_THE_FLY_REFUSALS = {
    EAGER_SECTIONS: "on-the-fly exact-section loading is unavailable through the eager bridge",
    EAGER_GROUPS: "on-the-fly reduction-group loading is unavailable through the eager bridge",
    RECURRENCE_SECTIONS: "compact recurrence exact-section loading is unavailable for on-the-fly artifacts",
}
EXECUTION = f"processes/{fixtures.PROCESS_ID}/execution.json"
PHYSICS = f"processes/{fixtures.PROCESS_ID}/physics.json"


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    return fixtures.write_compiled_artifact(tmp_path_factory.mktemp("sections") / "artifact")


@pytest.fixture
def artifact(written, tmp_path):
    """A private copy of the written artifact, free to edit."""
    return shutil.copytree(written, tmp_path / "artifact", symlinks=True)


@pytest.mark.parametrize("reader", READERS)
def test_a_compiled_process_is_opened_whole_and_refused_by_kind(artifact, reader):
    expected = (trindle.CompatibilityError, COMPILED_REFUSALS[reader], [])
    assert raised(lambda: reader(artifact, fixtures.PROCESS_ID)) == expected
    # The manifest named directly, as a str or a path-like object, by keyword too.
    assert raised(lambda: reader(str(artifact / "artifact.json"), process_id=fixtures.PROCESS_ID)) == expected
    assert raised(lambda: reader(artifact_root=artifact / "artifact.json", process_id=fixtures.PROCESS_ID)) == expected


def test_an_on_the_fly_process_is_refused_by_kind(tmp_path):
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no artifact generator")
    subprocess.run([str(recurrence_fixtures.GENERATOR), "--on-the-fly", "gg-gg", str(tmp_path / "gg_gg")],
                   check=True, capture_output=True)
    for reader in READERS:
        assert raised(lambda: reader(tmp_path / "gg_gg", "gg_gg")) == (
            trindle.CompatibilityError, ON_THE_FLY_REFUSALS[reader], [])


SCHEMA_ZERO = "unsupported process artifact schema 0; this runtime requires schema v3"


@pytest.mark.parametrize("text, message", [
    ("[]", SCHEMA_ZERO),
    ("{}", SCHEMA_ZERO),
    ('{"schema_version": "3"}', SCHEMA_ZERO),
    ('{"schema_version": 3.0}', SCHEMA_ZERO),
    ('{"schema_version": -1}', SCHEMA_ZERO),
    ('{"schema_version": 2}', "process artifact schema v2 is unsupported and unsafe to migrate; regenerate it with "
                              "`velmorra generate` to produce schema v3"),
    ('{"schema_version": 4}', "unsupported process artifact schema 4; this runtime requires schema v3"),
])
def test_the_schema_gate_comes_before_anything_else_is_read(artifact, text, message):
    (artifact / "artifact.json").write_text(text)
    assert raised(lambda: EAGER_SECTIONS(artifact, fixtures.PROCESS_ID)) == (trindle.CompatibilityError, message, [])


def test_a_symlinked_ancestor_is_refused_before_the_manifest_is_read(artifact, tmp_path):
    (artifact / "artifact.json").write_text("not JSON")
    link = tmp_path / "link"
    link.symlink_to(tmp_path)
    via_link = link / "artifact"
    assert raised(lambda: RECURRENCE_SECTIONS(via_link, fixtures.PROCESS_ID)) == (
        trindle.ArtifactError, f"artifact path {via_link} contains a symlink at {link}", [])
    kind, message, _ = raised(lambda: RECURRENCE_SECTIONS(artifact, fixtures.PROCESS_ID))
    assert kind is trindle.ArtifactError and message.startswith("could not parse artifact manifest")


@pytest.mark.parametrize("case", ["missing path", "other file name", "unknown process", "alias"])
def test_resolution_and_selection_failures(artifact, case):
    missing = artifact / "missing"
    (artifact / "manifest.json").write_text("{}")
    call, expected = {
        "missing path": ((missing, fixtures.PROCESS_ID),
                         (trindle.ArtifactError,
                          f"could not inspect artifact path {missing}: No such file or directory (os error 2)", [])),
        "other file name": ((artifact / "manifest.json", fixtures.PROCESS_ID),
                            (trindle.ArtifactError, "artifact manifest must be named artifact.json", [])),
        "unknown process": ((artifact, "gg_epem"),
                            (trindle.SelectorError, 'unknown process id or alias id "gg_epem"', [])),
        "alias": ((artifact, fixtures.ALIAS_ID), None),
    }[case]
    for reader in READERS:
        if case == "alias":
            expected = (ValueError, REPRESENTATIVE[reader], [])
        assert raised(lambda: reader(*call)) == expected


def test_physics_of_reordered_particles_is_a_mismatch(artifact):
    physics = fixtures.physics()
    particles = physics["external_particles"]
    particles[0], particles[1] = particles[1], particles[0]
    for index, particle in enumerate(particles):
        particle.update(index=index, label=index + 1, momentum_slot=index)
    fixtures.replace_payload(artifact, PHYSICS, json.dumps(physics).encode())
    assert raised(lambda: EAGER_GROUPS(artifact, fixtures.PROCESS_ID)) == (
        trindle.ArtifactError, f'runtime physics payload "{PHYSICS}" does not match process "{fixtures.PROCESS_ID}"', [])


@pytest.mark.parametrize("reader", [EAGER_SECTIONS, EAGER_GROUPS])
def test_an_eager_manifest_is_read_by_the_eager_reader(artifact, reader):
    manifest = {"schema_version": 3, "kind": "velmorra-runtime-eager-execution"}
    fixtures.replace_payload(artifact, EXECUTION, json.dumps(manifest).encode())
    kind, message, notes = raised(lambda: reader(artifact, fixtures.PROCESS_ID))
    assert (kind, notes) == (trindle.ArtifactError, [])
    assert message.startswith("could not parse bounded eager plan-v3 execution manifest: ")


def test_a_recurrence_manifest_is_read_by_the_recurrence_reader(artifact):
    manifest = {"schema_version": 3, "kind": "velmorra-runtime-recurrence-execution"}
    fixtures.replace_payload(artifact, EXECUTION, json.dumps(manifest).encode())
    kind, message, notes = raised(lambda: RECURRENCE_SECTIONS(artifact, fixtures.PROCESS_ID))
    assert (kind, notes) == (trindle.ArtifactError, [])
    assert message.startswith(f'could not parse bounded recurrence execution manifest "{EXECUTION}": ')


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("arguments, expected", [
    ((b"/missing", "p"), (TypeError, "'bytes' object is not an instance of 'str'", ["while processing 'artifact_root'"])),
    ((7, "p"), (TypeError, "expected str, bytes or os.PathLike object, not int", ["while processing 'artifact_root'"])),
    (("/missing", 7), (TypeError, "'int' object is not an instance of 'str'", ["while processing 'process_id'"])),
    (("/missing", None), (TypeError, "'None' is not an instance of 'str'", ["while processing 'process_id'"])),
])
def test_arguments_are_converted_before_any_file_is_touched(reader, arguments, expected):
    assert raised(lambda: reader(*arguments)) == expected


@pytest.mark.parametrize("reader", READERS)
def test_both_parameters_are_required(reader):
    name = reader.__name__
    assert reader.__text_signature__ == "(artifact_root, process_id)"
    assert raised(lambda: reader("/missing")) == (
        TypeError, f"{name}() missing 1 required positional argument: 'process_id'", [])
