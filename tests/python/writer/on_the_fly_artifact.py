"""Whole "on-the-fly" artifacts of one process of gluons and quarks, in leading or contracted colour, written by
Python around a compact process seed that `_build_on_the_fly_process_seeds_v1` built: the kernel pack carrying the
direct-template catalog and the recurrence template catalog, the one-member runtime container holding the seed, the
compact public metadata, the execution manifest restating the seed's identity, the colour-contraction companion of
contracted colour, and artifact.json declaring every file with its size and SHA-256.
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
  processes/{id}/on-the-fly-color.bin        contracted colour only: the colour-contraction companion, the exact
                                             SU(3) colour matrix of the structural colours (writer.colour_contraction)

The seed is stored as built: its sources state their own crossing (each initial gluon's states read at the negated
momentum), so the writer crosses nothing. The census counts follow from the seed's sources: the product of their
state counts, and (n - 1)! single-trace colour flows of n gluons, or the one contracted colour.

Quarks. The legs' particle codes come from the caller (`external_legs`: physical code, outgoing code, initial flag
per slot; gluons by default); an outgoing quark is a fundamental colour endpoint, an outgoing antiquark an
antifundamental one. With L quark lines and A gluons the leading-colour axis is the L! A! C(A + L - 1, L - 1)
open-line words: per line its quark's label, some gluons' labels, an antiquark's label, the lines in the order of
their quarks' labels. When the direct-template catalog's contributions read a model parameter (the coupling of a
model whose vertices take it at run time), the process declares it as its one runtime parameter, under the
template's name for it, with default 1.

Contracted colour ("full"): the runtime evaluates the process's structural colours, the (n - 1)! orderings of the
gluons' labels that begin with the smallest, the others in lexicographic order (each ordering is one LC colour
word of the process), and contracts them per helicity with the companion's colour matrix, whose owner o is the
ordering of rank o. The matrix is over generators with Tr(T^a T^b) = delta^ab / 2 and the partial amplitudes are
those of Tr = delta generators, so a total is 2^-n times the sum over colours of |M|^2, M = sum over the orderings
of Tr(T^w) A_w with Tr = delta generators. The companion is stored expanded or as the symmetric-group convolution
kernel ("symmetric-group"). A process with quarks has its LC words as structural colours, in the order of their
ranks (`structural_words`), each owner named once per ordering of its quark lines (the seed's pairing classes, one
per line: the open-line aliases), and its colour matrix is the caller's (`colour_matrix`), over the same
generators."""

import itertools
import json
import math
import pathlib

import velmorra._trindle as trindle
from writer import colour_contraction, recurrence_artifact
from writer.eager_artifact import compact

EXECUTION_KIND = "velmorra-runtime-on-the-fly-execution"
PUBLIC_METADATA_KIND = "velmorra-on-the-fly-public-metadata"
CAPABILITIES = ["trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1"]
CONTRACTED_CAPABILITY = "trindle.on-the-fly.contracted-color.v1"
COLOUR_PAYLOAD = "on-the-fly-color.bin"  # relative to the process directory
CONTAINER = "on-the-fly-runtime.kolvex"
SEED_MEMBER = "on-the-fly/process-seed-v1.bin"
SEED_MEMBER_KIND = 9  # a process seed
GLUON = 21
# The particles' names in the metadata, by code.
PARTICLES = recurrence_artifact.PARTICLES


def runtime_container(seed):
    """The runtime container of `seed`: a Kolvex container of the one seed member."""
    return recurrence_artifact.kolvex_container([(SEED_MEMBER, SEED_MEMBER_KIND, seed)])[0]


def pack_manifest(pack_directory, direct_catalog, pack_digest, template_catalog_text):
    """The kernel pack of `pack_directory` carrying the direct-template catalog (a dict) with its provenance, and the
    semantic template catalog whose canonical text is `template_catalog_text`."""
    manifest = recurrence_artifact.pack_manifest(pack_directory, direct_catalog, pack_digest)
    manifest["recurrence_template"] = json.loads(template_catalog_text)
    return dict(sorted(manifest.items()))


def capabilities(color_accuracy="lc", color_storage="expanded"):
    """The runtime capabilities of a process of `color_accuracy` whose contracted colour is in `color_storage`,
    sorted."""
    if color_accuracy == "lc":
        return CAPABILITIES
    extra = [colour_contraction.SYMMETRIC_GROUP_CAPABILITY] if color_storage == "symmetric-group" else []
    return sorted([CAPABILITIES[0], CONTRACTED_CAPABILITY, *extra])


def colour_labels(identity, externals=None):
    """The public labels of the fundamental, antifundamental and adjoint legs of the process whose seed has the
    identity `identity` and whose legs are `externals` (gluons by default), each ascending."""
    externals = externals or recurrence_artifact.gluon_legs(len(identity["external_sources"]))
    fundamental, antifundamental, adjoint = [], [], []
    for source in identity["external_sources"]:
        outgoing = externals[source["source_slot"]][1]
        side = adjoint if outgoing == GLUON else fundamental if outgoing > 0 else antifundamental
        side.append(source["public_label"])
    return sorted(fundamental), sorted(antifundamental), sorted(adjoint)


def _compositions(total, bins):
    """The ways of putting `total` gluons on `bins` lines, in rank order: lexicographic, (0, ..., 0, total) first."""
    return sorted(c for c in itertools.product(range(total + 1), repeat=bins) if sum(c) == total)


def structural_words(identity, externals=None):
    """The structural colours of the process whose seed has the identity `identity`, its LC words in the order of
    their ranks. Gluons alone: the orderings of the public labels that begin with the smallest, the others in
    lexicographic order. With quark lines: per arrangement of the antiquarks' labels, per arrangement of the
    gluons' labels, per split of the gluons over the lines (each arrangement in lexicographic order of the
    ascending labels), the lines in the order of their quarks' labels, each its quark, its gluons and its
    antiquark."""
    fundamental, antifundamental, adjoint = colour_labels(identity, externals)
    if not fundamental:
        first, *rest = adjoint
        return [[first, *others] for others in itertools.permutations(rest)]
    words = []
    for antiquarks in itertools.permutations(antifundamental):
        for gluons in itertools.permutations(adjoint):
            for split in _compositions(len(adjoint), len(fundamental)):
                word, taken = [], 0
                for quark, antiquark, count in zip(fundamental, antiquarks, split):
                    word += [quark, *gluons[taken:taken + count], antiquark]
                    taken += count
                words.append(word)
    return words


def public_metadata(process_id, expression, legs, color_accuracy="lc", externals=None, model_parameters=()):
    """`externals` (`recurrence_artifact.external_legs`) default to gluons; `model_parameters` are the physics's
    model-parameter records."""
    particles = [{"index": k, "label": k + 1, "particle": PARTICLES[pdg], "pdg": pdg,
                  "role": "initial" if initial else "final", "momentum_slot": k,
                  "momentum_components": ["E", "px", "py", "pz"]}
                 for k, (pdg, _, initial) in enumerate(externals or recurrence_artifact.gluon_legs(legs))]
    return {"schema_version": 1, "kind": PUBLIC_METADATA_KIND, "process_id": process_id, "process": expression,
            "color_accuracy": color_accuracy, "external_particles": particles,
            "model_parameters": list(model_parameters)}


def selector_census(identity, contracted=False, externals=None):
    """The physical helicity and colour-flow counts of the process the seed identity describes (gluons unless
    `externals` say otherwise): (n - 1)! flows of n gluons, L! A! C(A + L - 1, L - 1) of L quark lines and A
    gluons; a contracted colour axis is one colour."""
    sources = identity["external_sources"]
    lines, _, gluons = map(len, colour_labels(identity, externals))
    flows = (math.factorial(gluons - 1) if not lines else
             math.factorial(lines) * math.factorial(gluons) * math.comb(gluons + lines - 1, lines - 1))
    return {"physical_helicity_count": math.prod(len(source["states"]) for source in sources),
            "physical_color_flow_count": 1 if contracted else flows}


def coupling(direct_catalog, template_catalog):
    """The prepared parameter that the direct-template catalog's contributions read (an intrinsic's scale or a
    prepared call's parameter projection), with the template's name for it, or None when they scale by constants
    alone. A scale naming the reserved index 0xFFFFFFFF reads no parameter (the load refuses it)."""
    slots = {p.get("parameter_index", p.get("index")) for entry in direct_catalog["templates"]
             if entry["role"] == "contribution" for p in entry["payload_binding"]["scalar_projections"]
             if p["kind"] in ("intrinsic-scale-v1", "parameter")} - {None, 0xFFFFFFFF}
    if not slots:
        return None
    (slot,) = slots
    name = next(p["name"] for p in template_catalog["parameters"] if p["prepared_parameter_id"] == slot)
    return slot, name


def runtime_parameters(coupling_parameter, prepared_parameters):
    """The runtime metadata's runtime parameters, prepared defaults and parameter projection: none, every prepared
    parameter defaulting to 0, without a coupling; else the coupling (prepared slot, name) as the one runtime
    parameter, default 1."""
    defaults = [[0.0, 0.0]] * prepared_parameters
    if coupling_parameter is None:
        return {"runtime_parameters": [], "prepared_parameter_defaults": defaults, "parameter_projection": []}
    slot, name = coupling_parameter
    defaults[slot] = [1.0, 0.0]
    return {"runtime_parameters": [{"name": name, "kind": "coupling", "parameter_index": 0, "default": 1.0,
                                    "runtime_name": None, "complex_component": None}],
            "prepared_parameter_defaults": defaults,
            "parameter_projection": [{"runtime_slot": 0, "runtime_name": name, "parameter_template_id": slot,
                                      "prepared_parameter_id": slot, "component": 0}]}


def model_parameters(coupling_parameter):
    """The public metadata's model parameters: the coupling, when there is one."""
    if coupling_parameter is None:
        return []
    return [{"name": coupling_parameter[1], "kind": "coupling", "default_real": 1.0, "default_imaginary": 0.0,
             "mutable": True}]


def execution_manifest(process_id, expression, identity, prepared_parameters, point_tile_size,
                       query_construction_threads, color_accuracy="lc", color_contraction=None,
                       required_capabilities=CAPABILITIES, externals=None, coupling_parameter=None):
    """The execution manifest of the process whose seed has the identity `identity` (the inspected document): the
    runtime parameters of `coupling_parameter` (`runtime_parameters`) over the `prepared_parameters` prepared
    parameters, and the legs, labels and initial flags as the seed's sources state them, their codes those of
    `externals` (gluons by default). In contracted colour (`color_accuracy` "full") `color_contraction` is the
    companion's reference."""
    contracted = color_accuracy != "lc"
    sources = identity["external_sources"]
    externals = externals or recurrence_artifact.gluon_legs(len(sources))
    legs = [{"source_slot": s["source_slot"], "public_label": s["public_label"],
             "physical_pdg": externals[s["source_slot"]][0], "outgoing_pdg": externals[s["source_slot"]][1],
             "is_initial": s["is_initial"]} for s in sources]
    metadata = {**runtime_parameters(coupling_parameter, prepared_parameters), "external_legs": legs,
                "particle_masses": [],
                "normalization": {"color_accuracy": color_accuracy, "color_factor": 1.0, "average_factor": 1.0,
                                  "identical_factor": 1.0, "global_coupling_factor": 1.0,
                                  "couplings_in_stage_evaluators": True, "coupling_policy": "minimal"},
                "process_seed_identity": identity, "color_contraction": color_contraction}
    return {
        "schema_version": 3, "kind": EXECUTION_KIND, "required_runtime_capabilities": required_capabilities,
        "process": expression, "key": process_id, "color_accuracy": color_accuracy,
        "external_pdg_order": [pdg for pdg, _, _ in externals],
        "kernel_pack": {"manifest_path": recurrence_artifact.PACK_MANIFEST,
                        "payload_root": recurrence_artifact.PACK_ROOT},
        "runtime_options": {"point_tile_size": point_tile_size,
                            "query_construction_threads": query_construction_threads},
        "selector_policy": {"color_coverage": "contracted" if contracted else "complete", "reference_color_word": None,
                            "trace_reflections_folded": False,
                            "selector_census": selector_census(identity, contracted, externals)},
        "runtime_metadata": metadata,
        "runtime_container": {"kind": "velmorra-on-the-fly-runtime-container", "schema_version": 1,
                              "storage_abi": "kolvex-v1", "path": CONTAINER, "seed_member_path": SEED_MEMBER},
    }


def write_on_the_fly_artifact(root, process_id, expression, seed, template_catalog_text, direct_catalog, pack_digest,
                              pack_directory, point_tile_size=8, query_construction_threads=1, color_accuracy="lc",
                              color_storage="expanded", external_legs=None, colour_matrix=None):
    """Writes the artifact of the process whose compact seed is `seed` (bytes) under `root`: the seed was
    built against the semantic template catalog of canonical text `template_catalog_text`, the direct-template
    catalog `direct_catalog` (a dict) and the pack digest `pack_digest`; the kernels are those of the pack in
    `pack_directory` ("eager-kernel-pack.json" and the payloads under "eager-kernels"). Its legs are
    `external_legs` ((physical code, outgoing code, is initial) per slot), gluons by default. Its colour is leading
    (`color_accuracy` "lc") or contracted ("full"), the companion stored "expanded" or "symmetric-group"
    (`color_storage`), its colour matrix over the structural words that of the gluon traces, or
    `colour_matrix(words)` when given (exact, for generators of trace delta/2). Returns the artifact root and the
    seed's identity."""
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
    externals = external_legs or recurrence_artifact.gluon_legs(legs)
    coupling_parameter = coupling(direct_catalog, template_catalog)
    files.write(f"{directory}/{CONTAINER}", runtime_container(seed), "evaluator-state", process_id)
    metadata_path = f"{directory}/public-metadata.json"
    files.write(metadata_path, compact(public_metadata(process_id, expression, legs, color_accuracy, externals,
                                                       model_parameters(coupling_parameter))),
                "runtime-physics", process_id)
    if color_accuracy not in ("lc", "full"):
        raise ValueError(f"on-the-fly artifacts are written in leading or full colour, not {color_accuracy}")
    required = capabilities(color_accuracy, color_storage)
    reference = None
    if color_accuracy == "full":
        words = structural_words(identity, externals)
        # Each structural owner once per ordering of the quark lines.
        aliases = math.factorial(len(colour_labels(identity, externals)[0]))
        payload, summary = colour_contraction.colour_payload(
            words, color_storage, matrix=colour_matrix(words) if colour_matrix else None, aliases=aliases)
        files.write(f"{directory}/{COLOUR_PAYLOAD}", payload, "evaluator-state", process_id)
        reference = colour_contraction.colour_reference(COLOUR_PAYLOAD, payload, summary)
    prepared = 1 + max(p["prepared_parameter_id"] for p in template_catalog["parameters"]
                       if p["prepared_parameter_id"] is not None)
    files.write(f"{directory}/execution.json",
                compact(execution_manifest(process_id, expression, identity, prepared, point_tile_size,
                                           query_construction_threads, color_accuracy, reference, required,
                                           externals, coupling_parameter)),
                "evaluator-manifest", process_id)
    document = recurrence_artifact.artifact_json(
        process_id, expression, legs, template_catalog["header"]["compiled_model_digest"], files.declared,
        capabilities=required, physics_path=metadata_path, external_pdgs=[pdg for pdg, _, _ in externals])
    document["processes"][0]["color_accuracy"] = color_accuracy
    recurrence_artifact.write_artifact_json(root, document)
    return root, identity
