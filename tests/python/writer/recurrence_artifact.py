"""Whole "recurrence" artifacts of one process of gluons and quarks, written by Python: the process's builder input
lowered by `_lower_recurrence_direct_v2` against the model template and a direct-template catalog of in-process
executors, the plan published straight into the staged artifact; the kernel pack carrying that catalog; the
process-binding payload (written here with `struct`), the runtime physics, the execution manifest made from the
lowering report, and artifact.json declaring every file with its size and SHA-256.

Layout, under the artifact root:
  artifact.json
  config/requested.toml, config/effective.toml
  model/eager-kernel-pack.json                   the kernel pack handed over, carrying the direct-template catalog
  model/eager-kernels/...                        its kernels' payloads
  processes/{id}/physics.json                    runtime physics
  processes/{id}/execution.json                  evaluator manifest
  processes/{id}/recurrence-binding.bin          the process binding
  recurrence/schedules/{S}/recurrence-runtime.kolvex            the published runtime container
  recurrence/schedules/{S}/recurrence-helicity-dispatch-v1.bin  the union's helicity dispatch, when asked for
and, once made ready for a bootstrap image (`make_bootstrap_ready`, `add_bootstrap_image`):
  evaluators.kolvex                              an empty evaluator payload container, named by the manifest
                                                 extension "evaluator_payload_container"
  processes/{id}/recurrence-bootstrap.bin        the image `_build_recurrence_bootstrap_v1` builds

artifact.json is written with its members in key order, its inventory in path order and its artifact id the
runtime-payload identity of that inventory.

S, the root schedule digest, is the builder input's digest, which the writer also hands to the lowering as the
schedule's semantic digest: the process's semantic identity throughout.

The plan is published as construction made it: each source row names the template of its crossed state (one spin
state per template on every leg), so the gluons' source templates are described in those states with an identity
crossing. A quark's or antiquark's (a Weyl source of the template) is described in its own, outgoing state with
the crossing of an initial fermion: momentum negated, helicity reversed, chirality and spin state kept (an initial
quark's state of public helicity h is the antiquark source of helicity -h). The external particles, their codes
and roles are the builder input's legs. A prepared call of the direct-template catalog runs as the native
executor it names in the kernel pack's library.

The physics lists every helicity, each leg's values the public helicities of its source states, and, as its colour
axis, every public flow of the builder input: all orderings, each ordering and its reflection. The all-flow union
computes the two in the one sector the builder input folds them into, so both flows read that sector's amplitude
destination. When the process declares the global-flip helicity proof, the plan computes one helicity of every
globally flipped pair; the other is listed as not computed, represented by its flip with coefficient 1, and so shares
its value.

A contracted-colour ("contracted-color-union") plan is packaged in full colour instead: its physics has the one
contracted colour component "full" and no colour flows, and the colour-contraction payload
processes/{id}/recurrence-color.bin ("KOLRCLR3", expanded storage) holds the SU(3) colour matrix, for generators of
trace delta/2, over the plan's amplitude destinations, each destination a group of its sector and resolved helicity
(`colour_contraction_payload`). `evaluate` then gives, per point, the sum over the helicities of
sum_{s,t} conj(A_s) C(s, t) A_t, every normalization factor 1: colour and spins summed, nothing averaged.
"""

import hashlib
import json
import pathlib
import struct

from builder_input_writer import GLOBAL_FLIP_PROOF, SINGLE_TRACE_SECTOR
from canonical_json import canonical_json
import velmorra._trindle as trindle
from writer.eager_artifact import HOST_TRIPLE, Payloads, compact, sha256_text

CAPABILITIES = ["trindle.recurrence-color.lc.v1", "trindle.recurrence-direct-arena.complex-f64.v1"]
CONTRACTED_CAPABILITIES = ["trindle.recurrence-color.contracted.v1", "trindle.recurrence-direct-arena.complex-f64.v1"]
CONTRACTED = "contracted-color-union"
COLOR_PAYLOAD = "recurrence-color.bin"
EXECUTION_KIND = "velmorra-runtime-recurrence-execution"
PACK_MANIFEST = "model/eager-kernel-pack.json"
PACK_ROOT = "model/eager-kernels"
ABIS = {"builder_input_abi": "velmorra-recurrence-builder-input-v2",
        "recurrence_plan_abi": "velmorra-recurrence-plan-v2",
        "runtime_layout_abi": "velmorra-recurrence-runtime-layout-v2",
        "direct_template_abi": "velmorra-recurrence-direct-template-v1",
        "direct_backend_abi": "trindle.recurrence-direct-backend.v1"}
IDENTITY_CROSSING = {"momentum_transform": "identity", "helicity_factor": 1, "chirality_factor": 1,
                     "spin_state_factor": 1, "phase": [1.0, 0.0]}
# A placeholder identity of the identity remap (no shared root schedule).
BIJECTION_DIGEST = "e" * 64
ROLES = {"source": 0, "contribution": 1, "finalization": 2, "closure": 3}
NO_PARAMETER = 0xFFFFFFFF
# The model's coupling, the artifact's one runtime parameter.
COUPLING = "G"
INCOMING = 2


def table(tables, name):
    found = next(t for t in tables if t.name == name)
    return {c.name: c.values.tolist() for c in found.columns}


def public_flows(builder, replay):
    """The colour axis, the builder input's public flows: the word (legs from 0) and the plan sector of each. A
    topology replay runs every flow as a sector of its own; the all-flow union computes a flow and its reflection
    once, in the sector the builder input folds them into, whose |A|^2 both flows take."""
    ranges, values = table(builder.tables, "u32_sequence_ranges"), table(builder.tables, "u32_sequence_values")
    flows = table(builder.tables, "public_lc_flows")
    words = [values["value"][ranges["start"][s]:ranges["start"][s] + ranges["count"][s]]
             for s in flows["word_sequence_id"]]
    return list(zip(words, range(len(words)) if replay else flows["construction_sector_id"]))


def declared_roles(builder):
    """The roles of the builder input's header digests (among them the helicity proofs it declares)."""
    ranges = table(builder.tables, "string_ranges")
    text = bytes(table(builder.tables, "string_bytes")["value"])
    return {text[ranges["start"][r]:ranges["start"][r] + ranges["count"][r]].decode()
            for r in table(builder.tables, "header_digests")["role_string_id"]}


def left_to_flip(builder, report):
    """The values of the helicities that the plan leaves to their global flip: under the process's global-flip
    proof, construction keeps one helicity of every flipped pair, the plan resolves that one alone, and the other's
    |A|^2 is the kept one's."""
    if GLOBAL_FLIP_PROOF not in declared_roles(builder):
        return set()
    resolved = {tuple(values) for values in report["resolved_helicities"]}
    return {flipped for flipped in (tuple(-v for v in kept) for kept in resolved) if flipped not in resolved}


# ---------------------------------------------------------------------------------------------
# The process binding ("KOLRDBN4").

def executor_record(executor, entry):
    """The process-executor record of a catalog entry: a source fill (no body), its in-process intrinsic, or the
    native executor of a prepared call (its library relative to the kernel payload root, its entry point; no
    coupling: the executor reads its couplings from the parameter planes). The in-process ones carry the single-point
    flag."""
    role, binding = entry["role"], entry["payload_binding"]
    if role == "source":
        tag, body = 0, b""
    elif binding["kind"] == "prepared-direct-call" and binding.get("native_entry_point"):
        library, symbol = binding["source_application_path"].encode(), binding["native_entry_point"].encode()
        tag = 3
        body = struct.pack("<IB3xQQ", binding["prepared_kernel_id"], 0, 0, 0) + struct.pack("<I", len(library)) + \
            library + struct.pack("<I", len(symbol)) + symbol
    else:
        if binding["runtime_template"] is None:
            raise ValueError(f"executor {executor} is not an in-process intrinsic")
        name = binding["runtime_template"].encode()
        scale = binding["scalar_projections"][0] if role == "contribution" else None
        # A constant scale reads no parameter.
        parameter = scale["parameter_index"] if scale else None
        body = struct.pack("<B3xQQI", scale is not None, scale["constant_real_bits"] if scale else 0,
                           scale["constant_imag_bits"] if scale else 0,
                           NO_PARAMETER if parameter is None else parameter) + struct.pack("<I", len(name)) + name
        tag = 1
    # Flag bit 0: the executor runs a single point at pitch 1, as this system's own in-process ones do.
    single_point = 1 if tag in (0, 1) else 0
    return struct.pack("<IIBBHI", 16 + len(body), executor, ROLES[role], tag, single_point,
                       entry["destination_component_count"]) + body


def binding_payload(key, remap, counts, digests, records):
    """The payload: the 344-byte header, the key, the executor target, the support word, the remap and the
    records. `counts` are the remap's domains (sources, public flows, sectors, state templates, source templates,
    executors, parameter slots); `digests` the eight header digests in offset order (hex)."""
    target = HOST_TRIPLE.encode()
    header = b"KOLRDBN4" + struct.pack("<IIIIIIII", 4, 344, len(key.encode()), 1, len(target), 0, len(records),
                                       counts[5])
    header += struct.pack("<BBBB", 1, 0, 64, 0) + struct.pack("<11I", *counts, 0, 0, 0, 0)
    header += b"".join(bytes.fromhex(d) for d in digests)
    assert len(header) == 344
    n = counts[0]
    body = key.encode() + target + struct.pack("<Q", 1)
    body += struct.pack(f"<{n}I", *remap["source_slots"]) + struct.pack(f"<{n}i", *remap["source_momentum_signs"])
    body += struct.pack(f"<{n}i", *remap["source_helicity_signs"])
    body += struct.pack(f"<{n + 1}I", *remap["source_state_offsets"])
    body += struct.pack(f"<{n}I", *remap["source_state_indices"])
    body += struct.pack(f"<{counts[1]}I", *remap["public_flow_ids"])
    body += struct.pack(f"<{counts[2]}I", *remap["physical_sector_ids"])
    return header + body + b"".join(records)


def identity_remap(counts):
    n = counts[0]
    bijection = lambda count: {"count": count, "changes": []}  # noqa: E731
    return {"bijection_digest": BIJECTION_DIGEST, "source_slots": list(range(n)), "source_momentum_signs": [1] * n,
            "source_helicity_signs": [1] * n, "source_state_offsets": list(range(n + 1)),
            "source_state_indices": [0] * n, "public_flow_ids": list(range(counts[1])),
            "physical_sector_ids": list(range(counts[2])), "state_templates": bijection(counts[3]),
            "source_templates": bijection(counts[4]), "direct_executors": bijection(counts[5]),
            "parameter_slots": bijection(counts[6])}


# ---------------------------------------------------------------------------------------------
# Physics and the execution manifest.

def helicity(h, legs, flipped, public=None):
    """Helicity h (leg k in its second source state where bit k is set, else in its first; its values the states'
    public helicities `public`, by leg, default -1 then +1): computed, or, when its values are among those left to
    their global flip (`flipped`), represented by that flip, whose value it shares."""
    values = [(public[k] if public else (-1, 1))[h >> k & 1] for k in range(legs)]
    representative = ((1 << legs) - 1) ^ h if tuple(values) in flipped else h
    return {"id": f"h{h}", "index": h, "values": values, "computed": representative == h, "structural_zero": False,
            "representative_id": f"h{representative}", "coefficient": 1.0}


# The particles' names in the physics, by code.
PARTICLES = {21: "g", 1: "d", -1: "d~", 2: "u", -2: "u~"}
GLUON_PDG = 21


def external_legs(builder):
    """The builder input's legs by slot: (physical code, outgoing code, is initial)."""
    legs = table(builder.tables, "external_legs")
    return list(zip(legs["physical_pdg"], legs["outgoing_pdg"], map(bool, legs["is_initial"])))


def gluon_legs(legs):
    """`external_legs` of `legs` gluons, two of them initial."""
    return [(GLUON_PDG, GLUON_PDG, k < INCOMING) for k in range(legs)]


def public_helicities(builder):
    """The public helicities of each leg's source states, by slot, in state order: the names the plan gives its
    helicities, which the physics repeats."""
    legs, states = table(builder.tables, "external_legs"), table(builder.tables, "source_states")["public_helicity"]
    return [states[start:start + count]
            for start, count in zip(legs["source_state_start"], legs["source_state_count"])]


def physics(process_id, expression, legs, axis, flipped, externals=None, public=None):
    """`externals` (`external_legs`) default to gluons, `public` (`public_helicities`) to -1 then +1 on every leg."""
    particles = [{"index": k, "label": k + 1, "particle": PARTICLES[pdg], "pdg": pdg,
                  "role": "initial" if initial else "final", "momentum_slot": k,
                  "momentum_components": ["E", "px", "py", "pz"]}
                 for k, (pdg, _, initial) in enumerate(externals or gluon_legs(legs))]
    helicities = [helicity(h, legs, flipped, public) for h in range(1 << legs)]
    colors = [{"kind": "lc-flow", "id": f"lc-{o}", "index": o, "word": [leg + 1 for leg in word], "computed": True,
               "representative_id": f"lc-{o}", "coefficient": 1.0} for o, (word, _) in enumerate(axis)]
    return {"schema_version": 1, "kind": "velmorra-resolved-physics", "process_id": process_id, "process": expression,
            "color_accuracy": "lc",
            "coverage": {"helicities": "complete", "color": "complete", "color_kind": "physical-lc-flows",
                         "structural_zero_helicity_count": 0},
            "external_particles": particles, "helicities": helicities, "color_components": colors,
            "reduction": {"kind": "lc-diagonal", "groups": []},
            "model_parameters": [{"name": COUPLING, "kind": "coupling", "default_real": 1.0, "default_imaginary": 0.0,
                                  "mutable": True}],
            "selectors": {"helicity": True, "color_flow": True, "contracted_color": False}}


def template_strings(template):
    ranges, text = table(template.tables, "string_ranges"), bytes(table(template.tables, "string_bytes")["value"])
    return [text[start:start + count].decode() for start, count in zip(ranges["start"], ranges["count"])]


def fermion_source_templates(template):
    """{source template ID: its source template} of the template's Weyl (fermion) sources, the source's own
    (outgoing) state with the crossing of an initial fermion: momentum negated, helicity reversed, chirality and
    spin state kept (the spin state names the source the model's transitions resolve), phase 1."""
    sources, states = table(template.tables, "sources"), table(template.tables, "current_states")
    strings = template_strings(template)
    crossing = {"momentum_transform": "negate-four-momentum", "helicity_factor": -1, "chirality_factor": 1,
                "spin_state_factor": 1, "phase": [1.0, 0.0]}
    made = {}
    for t, state_id in enumerate(sources["state_template_id"]):
        if states["statistics"][state_id] != 1:
            continue
        pdg, name = states["particle_id"][state_id], strings[states["species_string_id"][state_id]]
        anti = name[:-1] if name.endswith("~") else name + "~"
        helicity, spin, chirality = sources["helicity"][t], sources["spin_state"][t], states["chirality"][state_id]
        dimension = states["dimension"][state_id]
        ir = {"identity": {"canonical_id": name, "species_id": name.rstrip("~"), "anti_canonical_id": anti,
                           "display_name": name, "anti_display_name": anti, "pdg_label": pdg, "anti_pdg_label": -pdg,
                           "orientation": "antiparticle" if states["orientation"][state_id] else "particle",
                           "self_conjugate": False},
              "statistics": "fermion", "wavefunction_family": "fermion", "component_dimension": dimension,
              "crossing": crossing, "basis": "helicity", "mass_parameter": None, "width_parameter": None,
              "states": [{"helicity": helicity, "chirality": chirality, "spin_state": spin}]}
        made[t] = {"source_template_id": t, "current_state_template_id": state_id, "dimension": dimension,
                   "helicity": helicity, "chirality": chirality, "spin_state": spin, "source_ir": ir,
                   "crossing": crossing}
    return made


def source_templates(sections, fermions=None):
    """The crossed state of every source template the plan's sources use; a fermion's (`fermions`, from
    `fermion_source_templates`) its own state with its crossing."""
    if sections["strategy"] == "all-flow-union":
        spins = {v[6]: v[9] for v in sections["source_dispatch_variants"]}  # source template, crossed spin
    else:
        spins = {s[3]: s[4] for s in sections["sources"]}  # template index, spin state
    ir = {"identity": {"canonical_id": "g", "species_id": "gluon", "anti_canonical_id": "g", "display_name": "g",
                       "anti_display_name": "g", "pdg_label": 21, "anti_pdg_label": 21, "orientation": "self-conjugate",
                       "self_conjugate": True},
          "statistics": "boson", "wavefunction_family": "vector", "component_dimension": 4, "crossing": IDENTITY_CROSSING,
          "basis": "helicity", "mass_parameter": None, "width_parameter": None}
    gluons = [{"source_template_id": t, "current_state_template_id": 1, "dimension": 4, "helicity": spin,
               "chirality": 0, "spin_state": spin,
               "source_ir": {**ir, "states": [{"helicity": spin, "chirality": 0, "spin_state": spin}]},
               "crossing": IDENTITY_CROSSING} for t, spin in sorted(spins.items())]
    return [(fermions or {}).get(made["source_template_id"], made) for made in gluons]


def coupling_parameter(template):
    """The template's coupling G, the one runtime parameter of the artifact: its parameter template and its prepared
    parameter, None where the template prepares none (4294967295). The plan's parameter planes hold the template's
    prepared parameters, so a prepared G is among them."""
    parameters, strings = table(template.tables, "parameters"), template_strings(template)
    (row,) = [r for r, name in enumerate(parameters["name_string_id"]) if strings[name] == COUPLING]
    prepared = parameters["prepared_parameter_id"][row]
    return parameters["id"][row], None if prepared == NO_PARAMETER else prepared


def runtime_metadata(sections, legs, axis, parameters, coupling, externals=None, fermions=None):
    """`parameters` is the plan's prepared-parameter count, `coupling` the (parameter template, prepared parameter)
    of G (`coupling_parameter`)."""
    externals = externals or gluon_legs(legs)
    coupling_template, coupling_prepared = coupling
    return {
        "public_color_flows": [{"public_id": f"lc-{o}", "construction_sector_id": sector, "target_sector_id": o}
                               for o, (_, sector) in enumerate(axis)],
        "runtime_parameters": [{"name": COUPLING, "kind": "coupling", "parameter_index": 0, "default": 1.0,
                                "runtime_name": None, "complex_component": None}],
        "prepared_parameter_defaults": [[1.0, 0.0]] * parameters,
        "parameter_projection": [{"runtime_slot": 0, "runtime_name": COUPLING,
                                  "parameter_template_id": coupling_template,
                                  "prepared_parameter_id": coupling_prepared, "component": 0}],
        "source_templates": source_templates(sections, fermions),
        "external_legs": [{"source_slot": k, "public_label": k + 1, "physical_pdg": pdg, "outgoing_pdg": outgoing,
                           "is_initial": initial} for k, (pdg, outgoing, initial) in enumerate(externals)],
        "particle_masses": [{"outgoing_pdg": pdg, "mass": 0.0}
                            for pdg in sorted({outgoing for _, outgoing, _ in externals})],
        "normalization": {"color_accuracy": "lc", "color_factor": 1.0, "average_factor": 1.0, "identical_factor": 1.0,
                          "global_coupling_factor": 1.0, "qcd_coupling_power": legs - 2,
                          "electroweak_coupling_power": 0, "couplings_in_stage_evaluators": True,
                          "coupling_policy": "fixed-order"},
        "color_contraction": None,
    }


def execution_manifest(process_id, expression, report, catalog, container, binding, metadata, schedule,
                       externals=None):
    inspection = {**report["inspection_summary"], "process_id": process_id, "schedule_digest": schedule}
    for optional in ("selector_work_certificate", "color_projection_certificate", "relation_discovery",
                     "structural_zero_physical_sector_certificate"):
        inspection.setdefault(optional, None)
    sections, legs = report["exact_sections"], report["exact_sections"]["counts"][3]
    return {
        "schema_version": 3, "kind": EXECUTION_KIND, "required_runtime_capabilities": CAPABILITIES,
        "process": expression, "key": process_id, "color_accuracy": "lc",
        "external_pdg_order": [pdg for pdg, _, _ in externals or gluon_legs(legs)],
        "process_digest": None, **ABIS,
        "compiled_model_digest": catalog["compiled_model_digest"],
        "recurrence_template_catalog_digest": catalog["recurrence_template_catalog_digest"],
        "prepared_kernel_pack_digest": report["prepared_kernel_pack_digest"],
        "direct_template_catalog_digest": report["direct_template_catalog_digest"],
        "kernel_pack": {"manifest_path": PACK_MANIFEST, "payload_root": PACK_ROOT},
        "runtime_options": {"point_tile_size": report["lowering_options"]["point_tile_size"],
                            "workspace_mib": report["lowering_options"]["workspace_mib"]},
        "runtime_metadata": metadata,
        "helicity_selector_companion": None,
        "plan": {"kind": EXECUTION_KIND, **ABIS, "builder_input_sha256": report["builder_input_sha256"],
                 "prepared_kernel_pack_digest": report["prepared_kernel_pack_digest"],
                 "direct_template_catalog_digest": report["direct_template_catalog_digest"],
                 "required_runtime_capabilities": report["required_runtime_capabilities"],
                 "runtime_schedule": {**report["runtime_container"], **container}, "helicity_dispatch": None,
                 "process_binding": binding, "inspection_summary": inspection},
        "recurrence_summary": {"lc_flow_layout": sections["strategy"], "builder_input_abi": ABIS["builder_input_abi"],
                               "template_input_abi": report["template_input_abi"],
                               "current_count": len(sections["currents"]),
                               "contribution_count": len(sections["contributions"]),
                               "closure_term_count": len(sections["closures"])},
    }


def pack_manifest(pack_directory, catalog, pack_digest):
    """The kernel pack of `pack_directory` (its "eager-kernel-pack.json") carrying the catalog, with the provenance
    that authenticates it."""
    manifest = json.loads((pack_directory / "eager-kernel-pack.json").read_text())
    manifest["provenance"] = {"direct_template_catalog_digest": catalog["catalog_digest"],
                              "prepared_kernel_pack_digest": pack_digest}
    manifest["recurrence_direct_template"] = catalog
    return dict(sorted(manifest.items()))


def model_payloads(root, pack_directory, manifest):
    """The payloads of an artifact under `root` with what every process shares written: the configuration files,
    the kernel pack `manifest` and the kernels' payloads of the pack in `pack_directory` (under "eager-kernels")."""
    files = Payloads(root)
    files.write("config/requested.toml", b"# requested\n", "configuration-requested")
    files.write("config/effective.toml", b"# effective\n", "configuration-effective")
    files.write(PACK_MANIFEST, compact(manifest), "evaluator-manifest")
    for payload in sorted((pack_directory / "eager-kernels").rglob("*")):
        if payload.is_file():
            relative = payload.relative_to(pack_directory / "eager-kernels").as_posix()
            files.write(f"{PACK_ROOT}/{relative}", payload.read_bytes(), "evaluator-state")
    return files


def artifact_json(process_id, expression, legs, model_digest, payloads, capabilities=CAPABILITIES,
                  physics_path=None, external_pdgs=None):
    """The artifact document of one process, of gluons unless `external_pdgs` are given (its artifact id left to
    `write_artifact_json`); the process's physics is "processes/{id}/physics.json" unless `physics_path` names
    another payload."""
    directory = f"processes/{process_id}"
    return {
        "schema_version": 3, "kind": "velmorra-process",
        "created_utc": "2025-03-14T09:26:53Z",
        "producer": {"distribution": "velmorra", "version": "0.2.0",
                     "versions": {"python_api": 1, "toml": 1, "compiled_model": 9, "process_artifact": 3,
                                  "runtime_physics": 1, "quillara_serialization": None, "c_abi": 1},
                     "target": {"triple": HOST_TRIPLE, "cpu_features": []}},
        "model": {"name": "sm", "source_kind": "built-in-sm", "content_sha256": model_digest,
                  "compiled_schema_version": 9},
        "configuration": {"toml_schema_version": 1, "requested_path": "config/requested.toml",
                          "effective_path": "config/effective.toml", "adjustments": []},
        "processes": [{"id": process_id, "expression": expression, "color_accuracy": "lc",
                       "external_pdgs": external_pdgs or [21] * legs,
                       "physics_path": physics_path or f"{directory}/physics.json",
                       "required_runtime_capabilities": capabilities, "aliases": []}],
        "runtime": {"engine": "trindle", "engine_version": "0.2.0",
                    "evaluator_manifest_path": f"{directory}/execution.json",
                    "required_runtime_capabilities": capabilities, "api_bundle_path": None},
        "payloads": payloads, "dependencies": [],
        "extensions": {"artifact_identity": {"kind": "velmorra-runtime-payload-identity", "schema_version": 1}},
    }


# ---------------------------------------------------------------------------------------------
# The colour-contraction payload ("KOLRCLR3") of a contracted-colour plan.

COLOURS = 3
NO_OWNER = 0xFFFFFFFF


def scaled_colour_factor(left, right, colours=COLOURS):
    """(2N)^n C(left, right) for two orderings (words of legs) of the same n gluons, an exact integer, with
    C(s, t) = sum_a conj(Tr(T^a_s1 ... T^a_sn)) Tr(T^a_t1 ... T^a_tn) over generators of trace Tr(T^a T^b) =
    delta^ab / 2. Each gluon's Fierz identity T^a_ij T^a_kl = (delta_il delta_kj - delta_ij delta_kl / N) / 2 joins
    the index lines of its two places or drops it from both traces; over the sets of dropped gluons, (2N)^n C =
    sum (-1)^dropped N^kept N^lines, lines the closed index lines once the kept gluons are joined (two empty
    traces when none is kept)."""
    n = len(left)
    total = 0
    for dropped in range(1 << n):
        places_left = {leg: k for k, leg in enumerate(leg for leg in left if not dropped >> leg & 1)}
        places_right = {leg: k for k, leg in enumerate(leg for leg in right if not dropped >> leg & 1)}
        kept = len(places_left)
        lines = 2
        if kept:
            # Lines 0 .. kept - 1 run into the left trace's places, kept .. 2 kept - 1 into the right one's: a gluon
            # at place p on the left (T_{i_p i_p+1}) and q on the right (conjugated, T_{j_q+1 j_q}) joins i_p with
            # j_q and i_p+1 with j_q+1.
            parent = list(range(2 * kept))

            def root(v):
                while parent[v] != v:
                    v = parent[v]
                return v
            lines = 2 * kept
            for leg, p in places_left.items():
                q = places_right[leg]
                for a, b in ((p, kept + q), ((p + 1) % kept, kept + (q + 1) % kept)):
                    a, b = root(a), root(b)
                    if a != b:
                        parent[a] = b
                        lines -= 1
        total += (-1) ** (n - kept) * colours ** (kept + lines)
    return total


def _cyclic(word, other):
    return len(word) == len(other) and any(list(other[k:]) + list(other[:k]) == list(word) for k in range(len(word)))


def sector_colour_matrix(builder):
    """The colour matrix over the plan's sectors, exact (Fractions), for generators of trace delta/2. A sector
    computes the amplitude A_s of its trace word and stands for every public flow it serves: its own word, and
    its reflection, whose colour-ordered amplitude is (-1)^n A_s. Its colour tensor is then the sum over its flows
    of phase x Tr(word), and C(s, t) = sum over the flows f of s and g of t of phase_f phase_g C(f, g), each C(f, g)
    summed once per relative ordering of f and g (`colour_contraction.gluon_colour_factor`). Every sector must be a
    single gluon trace: a ValueError names the first that is not (an open colour line's, say)."""
    # colour_contraction builds on this module's Fierz sum, so it is imported here.
    from writer.colour_contraction import gluon_colour_factor
    ranges, values = table(builder.tables, "u32_sequence_ranges"), table(builder.tables, "u32_sequence_values")
    word = lambda s: values["value"][ranges["start"][s]:ranges["start"][s] + ranges["count"][s]]  # noqa: E731
    rows = table(builder.tables, "physical_lc_sectors")
    for sector, kind in zip(rows["sector_id"], rows["kind"]):
        if kind != SINGLE_TRACE_SECTOR:
            raise ValueError(f"sector {sector} is not a gluon trace (sector kind {kind}): its colour matrix is not "
                             f"that of its word's trace")
    sectors = [word(s) for s in rows["word_sequence_id"]]
    flows = table(builder.tables, "public_lc_flows")
    served = [[] for _ in sectors]
    for sector, sequence in zip(flows["construction_sector_id"], flows["word_sequence_id"]):
        own, n = sectors[sector], len(sectors[sector])
        if _cyclic(word(sequence), own):
            phase = 1
        elif _cyclic(word(sequence), list(reversed(own))):
            phase = (-1) ** n
        else:
            raise ValueError(f"public flow {word(sequence)} is neither the word of its sector {own} nor its reflection")
        served[sector].append((phase, word(sequence)))

    def element(s, t):
        return sum(a * b * gluon_colour_factor(f, g, COLOURS) for a, f in served[s] for b, g in served[t])
    return [[element(s, t) for t in range(len(sectors))] for s in range(len(sectors))]


def _i128(value):
    return value.to_bytes(16, "little", signed=True)


def colour_contraction_payload(sections, matrix):
    """The expanded colour-contraction payload of a contracted plan (its exact sections) and its summary: one group
    per amplitude destination (in destination order, group g at destination g), of the destination's sector and
    resolved helicity; for every resolved helicity, one entry per pair of its groups whose sectors' colour factor
    `matrix` is nonzero, left <= right, weight times symmetry factor (1 on the diagonal, else 2) the folded colour
    factor, whose exact value is the entry's exact factor. The weights include the colour factor."""
    destinations = sorted(sections["amplitude_destinations"], key=lambda d: d[2])  # (.., id, sector, helicity, ..)
    if [d[2] for d in destinations] != list(range(len(destinations))):
        raise ValueError("the plan's amplitude destinations are not dense")
    sectors, components = len(matrix), len(sections["resolved_helicities"])
    by_component = {}
    for group, (_, _, _, sector, helicity, _) in enumerate(destinations):
        by_component.setdefault(helicity, []).append((group, sector))
    factors, entries = {}, []
    for helicity in sorted(by_component):
        groups = by_component[helicity]
        for i, (left, s) in enumerate(groups):
            for right, t in groups[i:]:
                symmetry = 1 if left == right else 2
                folded = matrix[s][t] * symmetry
                if folded:
                    factor = factors.setdefault(folded, len(factors))
                    weight = float(folded.numerator) / float(folded.denominator) / symmetry
                    entries.append(struct.pack("<IIdddI", left, right, weight, 0.0, float(symmetry), factor))
    referenced = {d[3] for d in destinations}
    owners = [s if s in referenced else NO_OWNER for s in range(sectors)]
    groups = len(destinations)
    body = b"".join(entries)
    body += b"".join(_i128(f.numerator) + _i128(f.denominator) + _i128(0) + _i128(1) for f in factors)
    body += struct.pack(f"<{groups}I", *range(groups)) + struct.pack(f"<{groups}I", *range(groups))
    body += struct.pack(f"<{groups}I", *(d[3] for d in destinations))
    body += struct.pack(f"<{groups}I", *(d[4] for d in destinations))
    body += struct.pack(f"<{sectors}I", *owners)
    header = b"KOLRCLR3" + struct.pack("<14I", 3, 120, 1, 2, 1, groups, sectors, components, 0, groups, 0, 0, 36, 64)
    header += struct.pack("<7Q", len(entries), len(factors), 0, 0, len(entries), sectors, len(body))
    payload = header + body
    summary = {"abi": "velmorra-recurrence-color-contraction-v3", "path": COLOR_PAYLOAD, "size_bytes": len(payload),
               "sha256": sha256_text(payload), "color_accuracy": "full", "storage": "expanded",
               "includes_color_factor": True, "group_count": groups, "sector_count": sectors,
               "active_sector_count": len(referenced), "component_count": components, "destination_count": groups,
               "materialized_destination_count": groups, "entry_count": len(entries),
               "logical_entry_count": len(entries), "semantic_digest": sha256_text(payload)}
    return payload, summary


def package_full_colour(root, files, process_id, builder, sections, matrix=None):
    """Turns the artifact just written under `root` (its payloads `files`) for the contracted-colour plan of
    `sections` into full colour: writes the colour-contraction payload of the plan, names it in the runtime
    metadata, sets the colour accuracy "full" and the contracted-colour capabilities throughout, gives the
    physics its one contracted colour component, and rewrites artifact.json. `matrix` is the sectors' colour
    matrix, by default that of the builder input's gluon traces (`sector_colour_matrix`)."""
    directory = f"processes/{process_id}"
    payload, reference = colour_contraction_payload(sections, matrix or sector_colour_matrix(builder))
    files.write(f"{directory}/{COLOR_PAYLOAD}", payload, "evaluator-state", process_id)

    def rewrite(name, role, edit):
        path = f"{directory}/{name}"
        document = json.loads((root / path).read_text())
        edit(document)
        files.declared = [p for p in files.declared if p["path"] != path]
        files.write(path, compact(document), role, process_id)

    def physics_in_full_colour(document):
        document.update(
            color_accuracy="full", reduction={"kind": "contracted-color", "groups": []},
            coverage={**document["coverage"], "color": "contracted", "color_kind": "contracted-color"},
            color_components=[{"kind": "contracted-color", "id": "full", "index": 0,
                               "description": "full colour sum"}],
            selectors={**document["selectors"], "color_flow": False})

    def manifest_in_full_colour(document):
        document.update(color_accuracy="full", required_runtime_capabilities=CONTRACTED_CAPABILITIES)
        metadata = document["runtime_metadata"]
        metadata["normalization"]["color_accuracy"] = "full"
        metadata["color_contraction"] = reference
    rewrite("physics.json", "runtime-physics", physics_in_full_colour)
    rewrite("execution.json", "evaluator-manifest", manifest_in_full_colour)
    document = json.loads((root / "artifact.json").read_text())
    document["processes"][0].update(color_accuracy="full", required_runtime_capabilities=CONTRACTED_CAPABILITIES)
    document["runtime"]["required_runtime_capabilities"] = CONTRACTED_CAPABILITIES
    document["payloads"] = files.declared
    write_artifact_json(root, document)


# ---------------------------------------------------------------------------------------------
# The bootstrap image.

EVALUATOR_CONTAINER = "evaluators.kolvex"
BOOTSTRAP_FILE = "recurrence-bootstrap.bin"
IDENTITY_ROLES = {"compiled-model", "runtime-physics", "evaluator-manifest", "evaluator-state", "model-parameters"}


def empty_kolvex_container():
    """An evaluator payload container of no members: the 64-byte header, the 32-byte index header and the 64-byte
    footer that carries the index's SHA-256; and that digest."""
    return kolvex_container([])


def _pad(length, alignment):
    return -length % alignment


def kolvex_container(members):
    """A Kolvex container of `members`, (logical path, member kind code, bytes) each, and the SHA-256 text of its
    index. Payloads start on 64-byte boundaries in path order (byte-wise), zero-padded; the index (its header, then
    per member a 56-byte entry, the path and zero padding to 8 bytes) follows the last payload at the next 64-byte
    boundary, and the 64-byte footer carries the index's SHA-256. The paths must already be canonical."""
    members = sorted(members, key=lambda member: member[0].encode())
    body, entries = bytearray(), []
    for path, kind, data in members:
        offset = 64 + len(body)
        body += data + bytes(_pad(len(data), 64))
        name = path.encode()
        entries.append(struct.pack("<IHHQQ", len(name), kind, 0, offset, len(data)) + hashlib.sha256(data).digest()
                       + name + bytes(_pad(len(name), 8)))
    index_offset, count = 64 + len(body), len(members)
    index = b"KOLIDX\0\0" + struct.pack("<HHIQQ", 1, 32, 0, count, 0) + b"".join(entries)
    digest = hashlib.sha256(index).digest()
    header = b"KOLVEX\0\0" + struct.pack("<HHIIIQQ", 1, 64, 0, 64, 0, index_offset, count) + bytes(24)
    footer = b"KOLEND\0\0" + struct.pack("<HHIQQ", 1, 64, 0, index_offset, count) + digest
    return header + bytes(body) + index + footer, digest.hex()


def artifact_identity(payloads):
    """The runtime-payload identity of an inventory: the SHA-256 of the canonical JSON of its payloads of the
    identity roles, in path order, and a line feed."""
    listed = [p for p in sorted(payloads, key=lambda p: p["path"].encode()) if p["role"] in IDENTITY_ROLES]
    text = canonical_json({"kind": "velmorra-runtime-payload-identity", "payloads": listed, "schema_version": 1})
    return sha256_text((text + "\n").encode())


def write_artifact_json(root, document):
    """artifact.json with its inventory in path order and its artifact id the identity of that inventory, written
    with its members in key order (the id first)."""
    payloads = sorted(document["payloads"], key=lambda p: p["path"].encode())
    document = {**document, "payloads": payloads, "artifact_id": artifact_identity(payloads)}
    (root / "artifact.json").write_text(json.dumps(document, sort_keys=True, separators=(",", ":")))
    return document


def make_bootstrap_ready(root):
    """Declares an empty evaluator payload container and names it by the manifest extension."""
    document = json.loads((root / "artifact.json").read_text())
    container, index_digest = empty_kolvex_container()
    (root / EVALUATOR_CONTAINER).write_bytes(container)
    files = Payloads(root)
    files.declare(EVALUATOR_CONTAINER, container, "evaluator-state")
    document["payloads"] = document["payloads"] + files.declared
    document["extensions"]["evaluator_payload_container"] = {
        "kind": "velmorra-evaluator-payload-container", "schema_version": 1, "storage_abi": "kolvex-v1",
        "path": EVALUATOR_CONTAINER, "member_count": 0, "unpacked_size_bytes": 0, "index_sha256": index_digest}
    write_artifact_json(root, document)


def add_bootstrap_image(root, process_id):
    """Builds the process's bootstrap image with `_build_recurrence_bootstrap_v1` from the build context of
    artifact.json (without the record of an earlier image) and the execution manifest and physics as written, then
    writes and declares it (its own record, the artifact id recomputed). Returns the image."""
    document = json.loads((root / "artifact.json").read_text())
    process = next(p for p in document["processes"] if p["id"] == process_id)
    path = f"processes/{process_id}/{BOOTSTRAP_FILE}"
    payloads = [p for p in document["payloads"] if p["path"] != path]  # an image cannot list itself
    context = {"schema_version": 1, "staged_root": str(root), "producer": document["producer"],
               "runtime": document["runtime"], "process": process, "payloads": payloads,
               "evaluator_payload_container": document["extensions"]["evaluator_payload_container"]}
    directory = root / "processes" / process_id
    image = trindle._build_recurrence_bootstrap_v1(compact(context), (directory / "execution.json").read_bytes(),
                                                   (directory / "physics.json").read_bytes())
    (root / path).write_bytes(image)
    own = {"path": path, "role": "evaluator-state", "media_type": "application/octet-stream",
           "size_bytes": len(image), "sha256": sha256_text(image), "executable": False,
           "target": document["producer"]["target"], "process_id": process_id}
    document["payloads"] = payloads + [own]
    write_artifact_json(root, document)
    return image


def write_recurrence_artifact(root, process_id, expression, builder, template, catalog_json, pack_digest,
                              template_counts, pack_directory, dispatch=False, progress_callback=None,
                              sector_colours=None, executor_catalog_json=None, **options):
    """Writes the artifact of the process `builder` (topology replay or all-flow union) under `root`,
    lowered on `template` against `catalog_json` with `options` (the lowering's keyword options); its state- and
    source-template domains are `template_counts`; its kernels are those of the pack in `pack_directory`
    ("eager-kernel-pack.json" and the payloads under "eager-kernels"). Returns the artifact root and the lowering
    report (with the options under "lowering_options"). A contracted-colour builder input (lowered with colour
    accuracy "full") gives its artifact in full colour (`package_full_colour`), its sectors' colour matrix
    `sector_colours(builder)` when given (that of quark lines, say), else its gluon traces'. The process-executor
    records copy the templates of `executor_catalog_json` when given (a producer whose records say otherwise than
    the catalog it lowered against), else those of `catalog_json`."""
    root = pathlib.Path(root)
    root.mkdir(parents=True, exist_ok=True)
    root = root.resolve()
    catalog = json.loads(catalog_json)
    pack_directory = pathlib.Path(pack_directory)
    files = model_payloads(root, pack_directory, pack_manifest(pack_directory, catalog, pack_digest))

    schedule = builder.digest
    schedules = f"recurrence/schedules/{schedule}"
    (root / schedules).mkdir(parents=True)
    container_path = f"{schedules}/recurrence-runtime.kolvex"
    dispatch_path = f"{schedules}/recurrence-helicity-dispatch-v1.bin"
    report = trindle._lower_recurrence_direct_v2(
        builder, template, catalog_json, pack_digest, schedule, root / container_path,
        helicity_dispatch_destination=root / dispatch_path if dispatch else None,
        progress_callback=progress_callback, **options)
    report["lowering_options"] = options
    container = (root / container_path).read_bytes()
    files.declare(container_path, container, "evaluator-state")
    if dispatch:
        files.declare(dispatch_path, (root / dispatch_path).read_bytes(), "evaluator-state")

    sections = report["exact_sections"]
    replay = sections["strategy"] == "topology-replay"
    legs = sections["counts"][3]
    contracted = sections["strategy"] == CONTRACTED
    axis = [] if contracted else public_flows(builder, replay)  # contracted colour has no public colour flows
    counts = [legs, len(axis), report["inspection_summary"]["sector_count"], *template_counts,
              report["inspection_summary"]["direct_executor_count"], sections["counts"][2]]
    executors = sorted({group[3] for group in sections["row_groups"]} - {NO_PARAMETER})
    entries = json.loads(executor_catalog_json)["templates"] if executor_catalog_json else catalog["templates"]
    remap = identity_remap(counts)
    digests = [schedule, report["builder_input_sha256"], catalog["compiled_model_digest"],
               catalog["recurrence_template_catalog_digest"], report["prepared_kernel_pack_digest"],
               report["direct_template_catalog_digest"], sections["runtime_layout_digest"],
               sha256_text(f"{process_id} process".encode())]
    directory = f"processes/{process_id}"
    binding_bytes = binding_payload(process_id, remap, counts, digests,
                                    [executor_record(e, entries[e]) for e in executors])
    files.write(f"{directory}/recurrence-binding.bin", binding_bytes, "evaluator-state", process_id)
    binding = {"abi": "velmorra-recurrence-process-binding-v4", "process_id": process_id, "schedule_digest": schedule,
               "native_schedule_semantic_digest": sections["semantic_digest"], "process_digest": digests[7],
               "process_semantic_digest": report["builder_input_sha256"], "process_support_words": [1],
               "remap": remap, "path": "recurrence-binding.bin", "size_bytes": len(binding_bytes),
               "sha256": sha256_text(binding_bytes)}
    container_record = {"path": container_path, "plan_member_path": "schedule/recurrence-direct-schedule-v2.bin",
                        "size_bytes": len(container), "sha256": sha256_text(container)}
    externals = external_legs(builder)
    metadata = runtime_metadata(sections, legs, axis, sections["counts"][2], coupling_parameter(template), externals,
                                fermion_source_templates(template))
    files.write(f"{directory}/physics.json",
                compact(physics(process_id, expression, legs, axis, left_to_flip(builder, report), externals,
                                public_helicities(builder))),
                "runtime-physics", process_id)
    files.write(f"{directory}/execution.json",
                compact(execution_manifest(process_id, expression, report, catalog, container_record, binding,
                                           metadata, schedule, externals)),
                "evaluator-manifest", process_id)
    write_artifact_json(root, artifact_json(process_id, expression, legs, catalog["compiled_model_digest"],
                                            files.declared, external_pdgs=[pdg for pdg, _, _ in externals]))
    if contracted:
        package_full_colour(root, files, process_id, builder, sections,
                            sector_colours(builder) if sector_colours else None)
    return root, report
