import json
import pathlib

import pytest

import prepared_pack_fixtures as packs
import velmorra._trindle as trindle

preflight = trindle._preflight_eager_kernel_pack


def test_registered_at_its_place():
    names = list(trindle.__all__)
    assert names.index("_preflight_eager_kernel_pack") == names.index("target_info") + 1
    assert names.index("_compile_ostrel_plane_application_v2") == names.index("_preflight_eager_kernel_pack") + 1
    assert preflight.__text_signature__ == "(manifest_path, payload_root)"


@pytest.mark.skipif(not packs.have_c_compiler(), reason="no C compiler")
def test_a_cpp_pack_counts_every_kernel(tmp_path):
    manifest, root = packs.write_pack("cpp", tmp_path, [packs.vertex(1, 2, 1), packs.vertex(2, 3, 2),
                                                          packs.derivation(3, ["mt"], ["ymt"])])
    assert preflight(str(manifest), str(root)) == 3
    assert preflight(pathlib.Path(manifest), pathlib.Path(root)) == 3


def test_a_jit_pack_counts_its_block_variant(tmp_path, seams):
    kernels = [packs.vertex(1, 2, 2, block_variant=True), packs.vertex(2, 3, 1), packs.derivation(3, ["mt"], ["ymt"])]
    manifest, root = packs.write_pack("jit", tmp_path, kernels)
    assert preflight(manifest, root) == len(kernels) + 1


def test_failures(tmp_path, seams):
    manifest, root = packs.write_pack("jit", tmp_path, [packs.vertex(1, 2, 1)])
    missing = tmp_path / "absent.json"
    with pytest.raises(trindle.ArtifactError, match=r"^could not read prepared kernel pack .*absent\.json: "):
        preflight(missing, root)

    text = manifest.read_text()
    manifest.write_text(text + "\n{}")
    with pytest.raises(trindle.ArtifactError, match=r"^could not parse prepared kernel pack .*: trailing characters "
                                                    r"at line 2 column \d+$"):
        preflight(manifest, root)

    pack = json.loads(text)
    pack["kernels"][0]["f64_evaluator_manifest"]["input_len"] = 3
    manifest.write_text(json.dumps(pack))
    with pytest.raises(trindle.ArtifactError) as info:
        preflight(manifest, root)
    assert str(info.value) == "prepared kernel 1 evaluator I/O (3, 1) does not match (2, 1)"


def test_a_device_is_refused_before_it_is_read(tmp_path):
    with pytest.raises(trindle.ArtifactError) as info:
        preflight("/dev/zero", tmp_path)
    assert str(info.value) == "could not read prepared kernel pack /dev/zero: not a regular file"


def test_paths_are_str_or_path_like(tmp_path):
    with pytest.raises(TypeError) as info:
        preflight(1, str(tmp_path))
    assert "while processing 'manifest_path'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        preflight(str(tmp_path / "pack.json"), b"kernels")
