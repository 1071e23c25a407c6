"""Writers of the documents the artifact writer hands to the on-the-fly process-seed functions, beside the
semantic template catalog (template_tables.semantic_catalog): the direct-template catalog of a template and
the source projection of one process. Digests and texts come from the tests' own canonical writer
(canonical_json.py).

A direct-template catalog (a dict; `catalog_json` gives its bytes) has one Direct-Arena executor per
evaluator binding of the template's sources, vertices, propagators and closures, in binding order, and the
generic identity finalizer last: bindings with a runtime template as in-process intrinsics, bindings with a
prepared kernel as prepared calls (with their canonical entry point in a "cpp" or "asm" catalog). Its header
names the template catalog's pack, catalog digest and compiled-model digest. After an edit,
`seal_direct_template_catalog` computes every entry's semantic digest and the catalog digest again."""

import hashlib
import struct

from canonical_json import canonical_json, sealed
from template_tables import seal_semantic_catalog

DIRECT_TEMPLATE_ABI = "velmorra-recurrence-direct-template-v1"
IDENTITY_FINALIZER = "trindle.identity-finalize-in-place.v1"
JIT_TARGET = "ostrel-storage-v3-portable"
HOST_TARGET = "x86_64-unknown-linux-gnu"

# Evaluator contract kinds by role, with the destination operation of the role.
_ROLES = {"source": ("source", "initialize"), "vertex": ("contribution", "add"),
          "propagator": ("finalization", "finalize-in-place"), "closure": ("closure", "closure-add")}
UNIT_FACTOR = {"real_numerator": "1", "real_denominator": "1", "imag_numerator": "0", "imag_denominator": "1"}


def digest_text(label):
    return hashlib.sha256(label.encode()).hexdigest()


def catalog_json(document):
    """The canonical text of a catalog or projection (a dict), as the bytes the module takes."""
    return canonical_json(document).encode("ascii")


def native_entry_point(role, kernel):
    return f"velmorra_recurrence_direct_{role}_k{kernel:08x}_v1"


def payload_binding(role, backend, *, kernel=None, runtime_template=None):
    """The 23 fields of a payload binding: an intrinsic with `runtime_template`, or a prepared call of
    `kernel`."""
    intrinsic = kernel is None
    operation = dict(_ROLES.values())[role]
    name = runtime_template if intrinsic else f"k{kernel}"
    binding = {
        "abi": "velmorra-recurrence-plane-binding-v2",
        "kind": "trindle-intrinsic" if intrinsic else "prepared-direct-call",
        "payload_digest": digest_text(f"payload:{name}"), "prepared_kernel_id": kernel,
        "runtime_template": runtime_template, "payload_paths": [] if intrinsic else [f"k/{name}.bin"],
        "source_application_path": None if intrinsic else f"k/{name}.bin",
        "source_application_sha256": None if intrinsic else digest_text(f"application:{name}"),
        "source_application_abi": None, "direct_application_abi": None,
        "role": role if not intrinsic or role == "contribution" else None,
        "destination_operation": operation if not intrinsic or role == "contribution" else None,
        "exact_factor_scalar_slots": [] if intrinsic else [0, 1],
        "state_plane_indices": [], "parameter_bindings": [], "input_plane_count": 0,
        "scalar_input_count": 0 if intrinsic else 2,
        "output_alias_inputs": [], "contribution_parent_permutation": [0, 1], "input_plane_projections": [],
        # A prepared call reads the exact complex factor in its scalar slots 0 and 1.
        "scalar_projections": [] if intrinsic else [{"kind": "exact-factor", "imaginary": False},
                                                    {"kind": "exact-factor", "imaginary": True}],
        "intrinsic_contract_digest": digest_text(f"contract:{name}") if intrinsic and role == "contribution" else None,
        "prepared_template_semantic_digest": None if intrinsic else digest_text(f"prepared-template:{name}")}
    if not intrinsic and backend in ("cpp", "asm"):
        binding["native_entry_point"] = native_entry_point(role, kernel)
    return binding


def _policy(backend):
    """target triple, portable flag, optimization level."""
    return (JIT_TARGET, True, 2) if backend == "jit" else (HOST_TARGET, False, 3)


def direct_template_entry(executor, binding_id, resolver_key, role, parents, destination, semantic_template_ids,
                          binding, backend):
    """An entry (unsealed) of executor `executor` for evaluator binding `binding_id`."""
    target, portable, level = _policy(backend)
    operation = dict(_ROLES.values())[role]
    return {"abi": DIRECT_TEMPLATE_ABI, "template_id": f"direct:{resolver_key}", "direct_executor_id": executor,
            "evaluator_binding_id": binding_id, "evaluator_resolver_key": resolver_key, "role": role,
            "parent_arity": len(parents), "parent_component_counts": parents,
            "destination_component_count": destination, "momentum_operand_count": 1 if role == "source" else 0,
            "destination_operation": operation, "coupling_slot_count": 0, "parameter_slot_count": 0,
            "semantic_template_ids": semantic_template_ids,
            "exact_expression_digest": digest_text(f"expression:{resolver_key}"), "payload_binding": binding,
            "backend": backend, "target_triple": target, "portable": portable, "optimization_level": level,
            "alignment_bytes": 64, "simd_axis": "points-contiguous",
            "destination_aliasing": role == "finalization", "semantic_digest": ""}


def direct_template_catalog(template_catalog, backend="jit"):
    """The sealed direct-template catalog of a semantic template catalog (a dict)."""
    dimensions = {s["template_id"]: s["dimension"] for s in template_catalog["current_states"]}
    entries = []
    for binding_id, b in enumerate(template_catalog["evaluator_bindings"]):
        if b["contract_kind"] not in _ROLES:
            continue
        role = _ROLES[b["contract_kind"]][0]
        output = b["output_state_template_id"]
        entries.append(direct_template_entry(
            len(entries), binding_id, b["resolver_key"], role, [dimensions[s] for s in b["input_state_template_ids"]],
            dimensions[output] if output is not None else len(b["output_layout"]), b["semantic_template_ids"],
            payload_binding(role, backend, kernel=b["prepared_kernel_id"], runtime_template=b["runtime_template"]),
            backend))
    # The identity finalizer takes the binding ID one past the model's last: a runtime that loads the catalog maps
    # it by its binding too, and the missing-binding sentinel names none.
    entries.append(direct_template_entry(len(entries), len(template_catalog["evaluator_bindings"]),
                                         "identity-finalizer", "finalization", [1], 1, ["identity"],
                                         payload_binding("finalization", backend, runtime_template=IDENTITY_FINALIZER),
                                         backend))
    target, portable, level = _policy(backend)
    header = template_catalog["header"]
    return seal_direct_template_catalog({
        "abi": DIRECT_TEMPLATE_ABI, "backend": backend, "backend_abi": "trindle.recurrence-direct-backend.v1",
        "canonicalization_abi": "velmorra-canonical-json-v1", "catalog_digest": "",
        "compiled_model_digest": header["compiled_model_digest"], "optimization_level": level,
        "optimization_settings_digest": digest_text("optimization settings"), "portable": portable,
        "prepared_kernel_contract_digest": digest_text("prepared kernel contract"),
        "prepared_kernel_pack_digest": header["prepared_kernel_pack_digest"],
        "prepared_kernel_payload_digest": digest_text("prepared kernel payload"),
        "recurrence_template_catalog_digest": header["catalog_digest"], "target_triple": target,
        "templates": entries})


# The in-process intrinsics of the model's prepared kernels (template_tables.colour_ordered_model_template): the
# contributions with their constant scale and whether they read their parents swapped (the (gluon, antiquark)
# vertices, so that the spinor comes first), and the propagators. The quark pair vertices (kernels 10 and 11)
# have none.
WEYL_COUPLING = 0.70710678118654752440  # 1 / sqrt(2)
CONTRIBUTION_INTRINSICS = {
    1: ("trindle.recurrence-intrinsic.color-ordered-three-vector.v1", 0.0, WEYL_COUPLING, False),
    2: ("trindle.recurrence-intrinsic.vector-wedge-vector.v1", 1.0, 0.0, False),
    3: ("trindle.recurrence-intrinsic.antisymmetric-tensor-vector.v1", 0.0, 0.5, False),
    6: ("trindle.recurrence-intrinsic.weyl-vector-to-weyl-a.v1", WEYL_COUPLING, 0.0, False),
    7: ("trindle.recurrence-intrinsic.weyl-vector-to-weyl-b.v1", -WEYL_COUPLING, 0.0, True),
    8: ("trindle.recurrence-intrinsic.weyl-vector-to-weyl-b.v1", WEYL_COUPLING, 0.0, False),
    9: ("trindle.recurrence-intrinsic.weyl-vector-to-weyl-a.v1", -WEYL_COUPLING, 0.0, True),
}
PROPAGATOR_INTRINSICS = {4: "trindle.recurrence-intrinsic.vector-propagator-feynman.v1",
                         12: "trindle.recurrence-intrinsic.weyl-propagator-b.v1",
                         13: "trindle.recurrence-intrinsic.weyl-propagator-a.v1",
                         14: "trindle.recurrence-intrinsic.weyl-propagator-a.v1",
                         15: "trindle.recurrence-intrinsic.weyl-propagator-b.v1"}


def _bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def intrinsic_payload_binding(binding):
    """The in-process payload binding of an evaluator binding of the model (a catalog row), or None: sources and
    closures their own runtime templates, vertices and propagators the intrinsic of their prepared kernel."""
    kind, kernel = binding["contract_kind"], binding["prepared_kernel_id"]
    if kind in ("source", "closure"):
        return payload_binding(_ROLES[kind][0], "jit", runtime_template=binding["runtime_template"])
    if kind == "propagator" and kernel in PROPAGATOR_INTRINSICS:
        return payload_binding("finalization", "jit", runtime_template=PROPAGATOR_INTRINSICS[kernel])
    if kind != "vertex" or kernel not in CONTRIBUTION_INTRINSICS:
        return None
    name, real, imag, swapped = CONTRIBUTION_INTRINSICS[kernel]
    return {**payload_binding("contribution", "jit", runtime_template=name), "scalar_input_count": 1,
            "contribution_parent_permutation": [1, 0] if swapped else [0, 1],
            "scalar_projections": [{"kind": "intrinsic-scale-v1", "constant_real_bits": _bits(real),
                                    "constant_imag_bits": _bits(imag), "parameter_index": None}]}


def intrinsic_direct_template_catalog(template_catalog):
    """The sealed "jit" direct-template catalog of the model's semantic catalog over the in-process intrinsics: one
    executor per evaluator binding that an intrinsic evaluates (`intrinsic_payload_binding`), in binding order,
    then the identity finalizer. Its contributions scale by constants (the coupling is 1), so that a plan over it
    reads no model parameter."""
    bindings = template_catalog["evaluator_bindings"]
    catalog = direct_template_catalog(template_catalog)
    entries = []
    for entry in catalog["templates"]:
        binding_id = entry["evaluator_binding_id"]
        if binding_id == len(bindings):
            intrinsic = payload_binding("finalization", "jit", runtime_template=IDENTITY_FINALIZER)
        else:
            intrinsic = intrinsic_payload_binding(bindings[binding_id])
        if intrinsic is not None:
            entries.append({**entry, "direct_executor_id": len(entries), "payload_binding": intrinsic})
    return seal_direct_template_catalog({**catalog, "templates": entries})


def seal_direct_template_catalog(catalog):
    """The catalog with every entry's semantic digest, then the catalog digest, computed again."""
    entries = [sealed(entry, "semantic_digest") for entry in catalog["templates"]]
    return sealed({**catalog, "templates": entries}, "catalog_digest")


# Source projections.

def crossing_contract(momentum_transform="negate-four-momentum", helicity_factor=-1, spin_state_factor=-1):
    """The canonical text of a source template's crossing contract (chirality kept, phase 1)."""
    return canonical_json({"momentum_transform": momentum_transform, "helicity_factor": helicity_factor,
                           "chirality_factor": 1, "spin_state_factor": spin_state_factor, "phase": UNIT_FACTOR})


def projection_state(index, source_id, state_id, helicity, spin_state, momentum_sign, chirality=0):
    """One helicity state of a source: `helicity` and `spin_state` after the crossing of an initial source."""
    return {"state_index": index, "public_helicity": helicity, "source_helicity": helicity,
            "source_template_id": source_id, "current_state_template_id": state_id, "momentum_sign": momentum_sign,
            "crossing_phase": UNIT_FACTOR, "spin_state": spin_state, "chirality": chirality}


def source_projection(process_digest, sources, *, permutation=None, coupling_orders=("QCD",), fermion_pairing=None):
    """A projection (a dict) of one process: `sources` lists (public label, is initial, states) by slot."""
    return {"schema_version": 1, "process_digest": process_digest,
            "external_permutation": list(permutation if permutation is not None else range(len(sources))),
            "external_sources": [{"source_slot": slot, "public_label": label, "is_initial": initial,
                                  "states": states} for slot, (label, initial, states) in enumerate(sources)],
            "parameter_projection": [], "coupling_order_policy": "minimal",
            "coupling_hierarchies": [{"name": name, "hierarchy": 1} for name in coupling_orders],
            "coupling_limits": [], "fermion_pairing": fermion_pairing,
            "normalization": {"factor": UNIT_FACTOR, "convention": "raw", "semantic_digest": "e" * 64}}


def two_to_two_projection(template_catalog, process_digest, particles):
    """The projection of a 2 -> 2 process of single-state particles, each given as the template IDs of its
    negative- and positive-helicity sources: slots 0 and 1 initial (public labels 1 and 2, each crossed,
    so that its state of helicity -1 comes from the positive-helicity source), slots 2 and 3 final; every
    source of the catalog needs a crossing contract (`with_crossing_contracts`)."""
    return two_to_n_projection(template_catalog, process_digest, particles)


def two_to_n_projection(template_catalog, process_digest, particles, fermion_pairing=None):
    """The projection of a 2 -> n process, its particles as `two_to_two_projection` takes them, slots 2 onwards
    final. An initial fermion is given by the sources of the outgoing antiparticle it crosses into, whose
    chirality and spin state its states keep (`with_crossing_contracts` with a fermion crossing); every state
    carries its current state's chirality. `fermion_pairing` is the projection's fermion pairing (a dict), if
    any."""
    sources = {s["template_id"]: (position, s) for position, s in enumerate(template_catalog["sources"])}
    states = {s["template_id"]: (position, s) for position, s in enumerate(template_catalog["current_states"])}

    def anchor(slot, negative, positive):
        initial = slot < 2
        entries = []
        for index, (helicity, name) in enumerate(((-1, positive if initial else negative),
                                                  (1, negative if initial else positive))):
            source_id, source = sources[name]
            state_id, state = states[source["state_template_id"]]
            flipped = initial and state["statistics"] != "fermion"
            entries.append(projection_state(index, source_id, state_id, helicity,
                                            -source["spin_state"] if flipped else source["spin_state"],
                                            -1 if initial else 1, state["chirality"]))
        return slot + 1, initial, entries

    return source_projection(process_digest, [anchor(slot, *p) for slot, p in enumerate(particles)],
                             fermion_pairing=fermion_pairing)


def with_crossing_contracts(template_catalog, fermions=False):
    """The semantic catalog with every source's crossing a contract (`crossing_contract`), rows and catalog
    sealed again. With `fermions` a fermion's source crosses as a fermion: helicity reversed, chirality and spin
    state kept (its spin state names the source the model's transitions are resolved by)."""
    fermionic = {s["template_id"] for s in template_catalog["current_states"] if s["statistics"] == "fermion"}
    sources = [sealed({**s, "crossing": crossing_contract(spin_state_factor=1) if fermions and
                       s["state_template_id"] in fermionic else crossing_contract()}, "semantic_digest")
               for s in template_catalog["sources"]]
    return seal_semantic_catalog({**template_catalog, "sources": sources})
