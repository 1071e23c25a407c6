"""The public reduction groups of an eager process read on their own: the groups of the physics record as JSON, compact
ones expanded from the runtime container, the process id as passed, and the refusals of other processes and of a
tampered container."""

import json
import pathlib

import pytest

import eager_fixtures
import trindle_fixtures
from trindle_fixtures import raised
import velmorra._trindle as trindle

pytestmark = pytest.mark.skipif(not eager_fixtures.have_writer(),
                                reason="the test build's eager fixture writer is absent")

GROUPS = trindle._load_eager_reduction_groups_v1
KEYS = ["abi", "runtime_layout_abi", "process_id", "reduction_groups"]
GROUP_KEYS = ["id", "physical_color_ids", "physical_helicity_ids", "representative_color_id",
              "representative_helicity_id"]


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """The artifacts by (process, variant): the writer's description."""
    root = tmp_path_factory.mktemp("groups")
    return {(process, variant): eager_fixtures.write(root / f"{process}-{variant}", process, "cpp", variant)
            for process, variant in (("phi3", "plain"), ("ee-mumu", "plain"), ("ee-mumu", "compact-reduction"))}


def public_groups(description):
    """The reduction groups of the artifact's physics record."""
    root = pathlib.Path(description["artifact_root"])
    physics = json.loads((root / "processes" / description["process_id"] / "physics.json").read_text())
    return physics["reduction"]["groups"]


@pytest.mark.parametrize("process", ["phi3", "ee-mumu"])
def test_the_public_groups_of_the_physics_record(written, process):
    description = written[(process, "plain")]
    result = GROUPS(description["artifact_root"], description["process_id"])
    assert list(result) == KEYS
    assert result["abi"] == "velmorra-eager-reduction-groups-v1"
    assert result["runtime_layout_abi"] == "velmorra-eager-runtime-layout-v1"
    assert result["process_id"] == description["process_id"]
    groups = result["reduction_groups"]
    assert groups == public_groups(description)
    assert len(groups) == description["helicity_count"]
    assert all(list(group) == GROUP_KEYS for group in groups)


def test_compact_groups_are_expanded_from_the_container(written):
    compact = written[("ee-mumu", "compact-reduction")]
    assert public_groups(compact) == []
    expected = [dict(group, id=group["id"].replace("group:", "reduction:"))
                for group in public_groups(written[("ee-mumu", "plain")])]
    assert expected[5]["id"] == "reduction:5"
    groups = GROUPS(compact["artifact_root"], compact["process_id"])["reduction_groups"]
    assert groups == expected
    assert all(list(group) == GROUP_KEYS for group in groups)


def test_the_process_id_is_the_argument_as_passed(written):
    class ProcessId(str):
        pass

    description = written[("phi3", "plain")]
    manifest = pathlib.Path(description["artifact_root"]) / "artifact.json"
    result = GROUPS(artifact_root=manifest, process_id=ProcessId(description["process_id"]))
    assert type(result["process_id"]) is str
    assert result["process_id"] == description["process_id"]


def test_compiled_processes_and_aliases_keep_their_refusals(tmp_path):
    root = trindle_fixtures.write_compiled_artifact(tmp_path / "compiled")
    assert raised(lambda: GROUPS(root, trindle_fixtures.PROCESS_ID)) == (
        trindle.CompatibilityError, "compact reduction-group loading requires an eager plan-v3 artifact", [])
    assert raised(lambda: GROUPS(root, trindle_fixtures.ALIAS_ID)) == (
        ValueError, "compact eager reduction groups must be requested by representative process ID", [])


def test_a_tampered_container_is_an_artifact_error(tmp_path):
    description = eager_fixtures.write(tmp_path, "phi3", variant="tampered")
    with pytest.raises(trindle.ArtifactError):
        GROUPS(description["artifact_root"], description["process_id"])
