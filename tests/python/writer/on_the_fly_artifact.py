"""Whole leading-colour "on-the-fly" artifacts of one gluon process, written by Python around a compact process seed
that `_build_on_the_fly_process_seeds_v1` built: the kernel pack carrying the direct-template catalog and the
recurrence template catalog, the one-member runtime container holding the seed, the compact public metadata, the
execution manifest restating the seed's identity, and artifact.json declaring every file with its size and SHA-256.
No encoder of the engine writes any of these files; the seed's identity is read back with
`_inspect_on_the_fly_process_seed_v1`.

Layout, under the artifact root:
  artifact.json
  config/requested.toml, config/effective.toml
  model/eager-kernel-pack.json               the kernel pack handed over, carrying the direct-template catalog
                                             ("recurrence_direct_template", with its provenance) and the semantic
                                             template catalog ("recurrence_template")
  model/eager-kernels/...                    its kernels' payloads
  processes/{id}/on-the-fly-runtime.kolvex   the runtime container: the seed as its one member
                                             "on-the-fly/process-seed-v1.bin"
  processes/{id}/public-metadata.json        the compact public metadata, which the process names as its physics
  processes/{id}/execution.json              the execution manifest

The seed is stored as built: its sources state their own crossing (each initial gluon's states read at the negated
momentum), so the writer crosses nothing. The census counts follow from the seed's sources: the product of their
state counts, and (n - 1)! single-trace colour flows of n gluons."""

import json
import math
import pathlib

import velmorra._trindle as trindle
from writer import recurrence_artifact
from writer.eager_artifact import compact

EXECUTION_KIND = "velmorra-runtime-on-the-fly-execution"
PUBLIC_METADATA_KIND = "velmorra-on-the-fly-public-metadata"
CAPABILITIES = ["trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1"]
CONTAINER = "on-the-fly-runtime.kolvex"
SEED_MEMBER = "on-the-fly/process-seed-v1.bin"
SEED_MEMBER_KIND = 9  # a process seed
GLUON = 21


def runtime_container(seed):
    """The runtime container of `seed`: a Kolvex container of the one seed member."""
    return recurrence_artifact.kolvex_container([(SEED_MEMBER, SEED_MEMBER_KIND, seed)])[0]


def pack_manifest(pack_directory, direct_catalog, pack_digest, template_catalog_text):
    """The kernel pack of `pack_directory` carrying the direct-template catalog (a dict) with its provenance, and the
    semantic template catalog whose canonical text is `template_catalog_text`."""
    manifest = recurrence_artifact.pack_manifest(pack_directory, direct_catalog, pack_digest)
    manifest["recurrence_template"] = json.loads(template_catalog_text)
    return dict(sorted(manifest.items()))


def public_metadata(process_id, expression, legs):
    particles = [{"index": k, "label": k + 1, "particle": "g", "pdg": GLUON,
                  "role": "initial" if k < recurrence_artifact.INCOMING else "final", "momentum_slot": k,
                  "momentum_components": ["E", "px", "py", "pz"]} for k in range(legs)]
    return {"schema_version": 1, "kind": PUBLIC_METADATA_KIND, "process_id": process_id, "process": expression,
            "color_accuracy": "lc", "external_particles": particles, "model_parameters": []}


def selector_census(identity):
    """The physical helicity and colour-flow counts of the gluon process the seed identity describes."""
    sources = identity["external_sources"]
    return {"physical_helicity_count": math.prod(len(source["states"]) for source in sources),
            "physical_color_flow_count": math.factorial(len(sources) - 1)}


def execution_manifest(process_id, expression, identity, prepared_parameters, point_tile_size,
                       query_construction_threads):
    """The execution manifest of the process whose seed has the identity `identity` (the inspected document): no
    runtime parameter (the contributions scale by constants), every one of the `prepared_parameters` prepared
    parameters defaulting to 0, and the legs, labels and initial flags as the seed's sources state them."""
    sources = identity["external_sources"]
    legs = [{"source_slot": s["source_slot"], "public_label": s["public_label"], "physical_pdg": GLUON,
             "outgoing_pdg": GLUON, "is_initial": s["is_initial"]} for s in sources]
    metadata = {"runtime_parameters": [], "prepared_parameter_defaults": [[0.0, 0.0]] * prepared_parameters,
                "parameter_projection": [], "external_legs": legs, "particle_masses": [],
                "normalization": {"color_accuracy": "lc", "color_factor": 1.0, "average_factor": 1.0,
                                  "identical_factor": 1.0, "global_coupling_factor": 1.0,
                                  "couplings_in_stage_evaluators": True, "coupling_policy": "minimal"},
                "process_seed_identity": identity, "color_contraction": None}
    return {
        "schema_version": 3, "kind": EXECUTION_KIND, "required_runtime_capabilities": CAPABILITIES,
        "process": expression, "key": process_id, "color_accuracy": "lc", "external_pdg_order": [GLUON] * len(legs),
        "kernel_pack": {"manifest_path": recurrence_artifact.PACK_MANIFEST,
                        "payload_root": recurrence_artifact.PACK_ROOT},
        "runtime_options": {"point_tile_size": point_tile_size,
                            "query_construction_threads": query_construction_threads},
        "selector_policy": {"color_coverage": "complete", "reference_color_word": None,
                            "trace_reflections_folded": False, "selector_census": selector_census(identity)},
        "runtime_metadata": metadata,
        "runtime_container": {"kind": "velmorra-on-the-fly-runtime-container", "schema_version": 1,
                              "storage_abi": "kolvex-v1", "path": CONTAINER, "seed_member_path": SEED_MEMBER},
    }


def write_on_the_fly_artifact(root, process_id, expression, seed, template_catalog_text, direct_catalog, pack_digest,
                              pack_directory, point_tile_size=8, query_construction_threads=1):
    """Writes the leading-colour artifact of the gluon process whose compact seed is `seed` (bytes) under `root`:
    the seed was built against the semantic template catalog of canonical text `template_catalog_text`, the
    direct-template catalog `direct_catalog` (a dict) and the pack digest `pack_digest`; the kernels are those of
    the pack in `pack_directory` ("eager-kernel-pack.json" and the payloads under "eager-kernels"). Returns the
    artifact root and the seed's identity."""
    root = pathlib.Path(root)
    root.mkdir(parents=True, exist_ok=True)
    root = root.resolve()
    identity = json.loads(trindle._inspect_on_the_fly_process_seed_v1(seed))
    template_catalog = json.loads(template_catalog_text)
    pack_directory = pathlib.Path(pack_directory)
    files = recurrence_artifact.model_payloads(
        root, pack_directory, pack_manifest(pack_directory, direct_catalog, pack_digest, template_catalog_text))

    directory = f"processes/{process_id}"
    legs = len(identity["external_sources"])
    files.write(f"{directory}/{CONTAINER}", runtime_container(seed), "evaluator-state", process_id)
    metadata_path = f"{directory}/public-metadata.json"
    files.write(metadata_path, compact(public_metadata(process_id, expression, legs)), "runtime-physics", process_id)
    prepared = 1 + max(p["prepared_parameter_id"] for p in template_catalog["parameters"]
                       if p["prepared_parameter_id"] is not None)
    files.write(f"{directory}/execution.json",
                compact(execution_manifest(process_id, expression, identity, prepared, point_tile_size,
                                           query_construction_threads)),
                "evaluator-manifest", process_id)
    recurrence_artifact.write_artifact_json(root, recurrence_artifact.artifact_json(
        process_id, expression, legs, template_catalog["header"]["compiled_model_digest"], files.declared,
        capabilities=CAPABILITIES, physics_path=metadata_path))
    return root, identity
