"""Writers of small process artifacts for the module's tests, and the closed formulas they compute.

The example process is "u u~ > e- e+" (2 -> 2) with two helicity configurations and one mutable
model parameter, "gscale". `physics_json` writes its runtime physics; `write_compiled_artifact`
writes a whole "compiled" artifact (artifact.json, physics.json, execution.json and a C library of
native direct applications) whose amplitudes are closed formulas of the momenta; with `color` it writes the
full-colour variant, whose six colour-ordered amplitudes are contracted with a colour matrix.
"""

import fractions
import hashlib
import itertools
import json
import os
import pathlib
import platform
import struct
import subprocess

PROCESS_ID = "uux_epem"
PROCESS = "u u~ > e- e+"
PARTICLES = [("u", 2, "initial"), ("u~", -2, "initial"), ("e-", 11, "final"), ("e+", -11, "final")]
HELICITIES = [("h0", [1, -1, 1, -1]), ("h1", [-1, 1, -1, 1])]
LC_FLOWS = [("flow0", [1, 2]), ("flow1", [2, 1])]
MODEL_PARAMETERS = [("gscale", "coupling", 1.5, 0.0, True), ("MZ", "mass", 91.1876, 0.0, False)]
HOST_TRIPLE = {"Linux": "x86_64-unknown-linux-gnu", "Darwin": "x86_64-apple-darwin"}.get(platform.system())


def physics(process_id=PROCESS_ID, *, color_accuracy="lc", helicity_coverage="complete", computed=(True, True),
            flows=LC_FLOWS, coherent_groups=None):
    """The runtime physics record as a dict: `flows` for "lc", one contracted component otherwise. Its reduction
    has a group per computed helicity, or `coherent_groups` groups of the first computed helicity."""
    lc = color_accuracy == "lc"
    helicities = []
    for index, (hid, values) in enumerate(HELICITIES):
        representative = hid if computed[index] else HELICITIES[0][0]
        helicities.append({"id": hid, "index": index, "values": values, "computed": computed[index],
                           "structural_zero": False, "representative_id": representative, "coefficient": 1.0})
    if lc:
        colors = [{"kind": "lc-flow", "id": cid, "index": i, "word": word, "computed": True,
                   "representative_id": cid, "coefficient": 1.0} for i, (cid, word) in enumerate(flows)]
    else:
        colors = [{"kind": "contracted-color", "id": "contracted", "index": 0, "description": "full colour sum"}]
    color_ids = [c["id"] for c in colors]
    representatives = [x for x in helicities if x["computed"]]
    if coherent_groups is not None:
        representatives = representatives[:1] * coherent_groups
    groups = [{"id": f"group:{g}", "representative_helicity_id": h["id"],
               "representative_color_id": color_ids[0],
               "physical_helicity_ids": [x["id"] for x in helicities if x["representative_id"] == h["id"]],
               "physical_color_ids": color_ids}
              for g, h in enumerate(representatives)]
    return {
        "schema_version": 1, "kind": "velmorra-resolved-physics", "process_id": process_id, "process": PROCESS,
        "color_accuracy": color_accuracy,
        "coverage": {"helicities": helicity_coverage, "color": "complete" if lc else "contracted",
                     "color_kind": "physical-lc-flows" if lc else "contracted-color",
                     "structural_zero_helicity_count": 0},
        "external_particles": [{"index": i, "label": i + 1, "particle": name, "pdg": pdg, "role": role,
                                "momentum_slot": i, "momentum_components": ["E", "px", "py", "pz"]}
                               for i, (name, pdg, role) in enumerate(PARTICLES)],
        "helicities": helicities,
        "color_components": colors,
        "reduction": {"kind": "lc-diagonal" if lc else "contracted-color", "groups": groups},
        "model_parameters": [{"name": n, "kind": k, "default_real": r, "default_imaginary": i, "mutable": m}
                             for n, k, r, i, m in MODEL_PARAMETERS],
        "selectors": {"helicity": True, "color_flow": lc, "contracted_color": False},
    }


def physics_json(**options):
    return json.dumps(physics(**options), indent=1).encode()


def phase_space_points(count, seed=7):
    """Massless 2 -> 2 points in the centre-of-mass frame, legs in PARTICLES order."""
    import numpy as np

    rng = np.random.default_rng(seed)
    points = np.empty((count, 4, 4))
    for p in range(count):
        energy = 50.0 + 450.0 * rng.random()
        cos_theta, phi = 2.0 * rng.random() - 1.0, 2.0 * np.pi * rng.random()
        sin_theta = np.sqrt(1.0 - cos_theta**2)
        direction = np.array([sin_theta * np.cos(phi), sin_theta * np.sin(phi), cos_theta])
        points[p, 0] = [energy, 0.0, 0.0, energy]
        points[p, 1] = [energy, 0.0, 0.0, -energy]
        points[p, 2] = [energy, *(energy * direction)]
        points[p, 3] = [energy, *(-energy * direction)]
    return points


def stand_in_totals(momenta):
    """The per-point totals of the test build's stand-in lane: sum of (4 l + k + 1) p[l][k]."""
    import numpy as np

    momenta = np.asarray(momenta, dtype=float)
    weights = np.arange(1, 4 * momenta.shape[1] + 1, dtype=float).reshape(momenta.shape[1], 4)
    return (momenta * weights).sum(axis=(1, 2))


# --- the example "compiled" artifact ------------------------------------------------------------------------------
#
# One stage combines legs 1 and 2 into current 4 (an unpropagated and a propagated value), and the
# amplitude stage closes current 4 with legs 3 and 4. Both stages run as native direct applications
# of one C library, whose formulas multiply the (scalar, unit) source values with closed formulas of
# the momenta and the model parameter: the amplitude is `amplitude_formula`. Helicity h0 is computed,
# h1 reuses it as its exact symmetry representative.

LIBRARY = "libuux_epem_direct.so"
LIBRARY_SOURCE = "uux_epem_direct.c"
NATIVE_ABI = "velmorra-native-compiled-direct-application-v1"
NATIVE_CAPABILITY = "quillara.compiled-cpp.complex-f64.v1"
PLANE_ARENA_CAPABILITY = "compiled-plane-arena-v1"
ARTIFACT_ID = "7e4c1a9f3b2d5e6f8a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f"

C_SOURCE = r"""
#include <stddef.h>
#include <stdint.h>

typedef struct { uint32_t abi_version, record_size, certified_semantics, input_plane_count,
                 scalar_input_count, output_plane_count, lane_width, reserved; } direct_metadata;

/* stage1: the source values v0 and v1 of legs 1 and 2, the combined momentum (E, px, py, pz) and
   gscale; outputs g s v0 v1, unpropagated, and g s v0 v1 / (s - i), propagated, where
   s = E^2 - |p|^2. Complex values are (real, imaginary). */
static void stage1_point(const double *v0, const double *v1, const double *p, double g, double *out) {
  double s = p[0] * p[0] - p[1] * p[1] - p[2] * p[2] - p[3] * p[3];
  double re = g * s * (v0[0] * v1[0] - v0[1] * v1[1]);
  double im = g * s * (v0[0] * v1[1] + v0[1] * v1[0]);
  double d = s * s + 1.0; /* 1 / (s - i) = (s + i) / (s^2 + 1) */
  out[0] = re; out[1] = im;
  out[2] = (re * s - im) / d; out[3] = (im * s + re) / d;
}

size_t stage1_get_buffer_len(void) { return 0; }
void stage1_complexf64(const double *in, double *buffer, double *out) {
  (void)buffer;
  double p[4] = {in[4], in[6], in[8], in[10]};
  stage1_point(in, in + 2, p, in[12], out);
}
direct_metadata stage1_direct_application_v1_metadata(void) { direct_metadata m = {1, 32, 63, 8, 1, 4, 2, 0}; return m; }
int32_t stage1_direct_application_v1(const double *const *in, uint32_t n_in, const double *const *scalars,
                                     uint32_t n_scalars, double *const *out, uint32_t n_out,
                                     uint32_t begin, uint32_t end) {
  if (n_in != 8 || n_scalars != 1 || n_out != 4) return 1;
  for (uint32_t i = begin; i < end; ++i) {
    double v0[2] = {in[0][i], in[1][i]}, v1[2] = {in[2][i], in[3][i]};
    double p[4] = {in[4][i], in[5][i], in[6][i], in[7][i]}, o[4];
    stage1_point(v0, v1, p, *scalars[0], o);
    for (int k = 0; k < 4; ++k) out[k][i] = o[k];
  }
  return 0;
}

/* amplitude: the sum of the unpropagated and propagated values of current 4 times the source values
   of legs 3 and 4 times the energy of leg 3. */
static void amplitude_point(const double *u, const double *p, const double *v2, const double *v3, double e,
                            double *out) {
  double c[2] = {u[0] + p[0], u[1] + p[1]};
  double re = c[0] * v2[0] - c[1] * v2[1], im = c[0] * v2[1] + c[1] * v2[0];
  out[0] = e * (re * v3[0] - im * v3[1]);
  out[1] = e * (re * v3[1] + im * v3[0]);
}

size_t amplitude_get_buffer_len(void) { return 0; }
void amplitude_complexf64(const double *in, double *buffer, double *out) {
  (void)buffer;
  amplitude_point(in, in + 2, in + 4, in + 6, in[8], out);
}
direct_metadata amplitude_direct_application_v1_metadata(void) { direct_metadata m = {1, 32, 63, 9, 0, 2, 2, 0}; return m; }
int32_t amplitude_direct_application_v1(const double *const *in, uint32_t n_in, const double *const *scalars,
                                        uint32_t n_scalars, double *const *out, uint32_t n_out,
                                        uint32_t begin, uint32_t end) {
  (void)scalars;
  if (n_in != 9 || n_scalars != 0 || n_out != 2) return 1;
  for (uint32_t i = begin; i < end; ++i) {
    double u[2] = {in[0][i], in[1][i]}, p[2] = {in[2][i], in[3][i]};
    double v2[2] = {in[4][i], in[5][i]}, v3[2] = {in[6][i], in[7][i]}, o[2];
    amplitude_point(u, p, v2, v3, in[8][i], o);
    out[0][i] = o[0];
    out[1][i] = o[1];
  }
  return 0;
}

/* color_roots: the six colour-ordered amplitudes of the full-colour variant, root k being the amplitude
   above times 1 + k x + i (k - 2) x^2, where x = pz / E of leg 3. */
static void color_roots_point(const double *u, const double *p, const double *v2, const double *v3, double e,
                               double pz, double *out) {
  double a[2], x = pz / e;
  amplitude_point(u, p, v2, v3, e, a);
  for (int k = 0; k < 6; ++k) {
    double fr = 1.0 + k * x, fi = (k - 2) * x * x;
    out[2 * k] = a[0] * fr - a[1] * fi;
    out[2 * k + 1] = a[0] * fi + a[1] * fr;
  }
}

size_t color_roots_get_buffer_len(void) { return 0; }
void color_roots_complexf64(const double *in, double *buffer, double *out) {
  (void)buffer;
  color_roots_point(in, in + 2, in + 4, in + 6, in[8], in[10], out);
}
direct_metadata color_roots_direct_application_v1_metadata(void) {
  direct_metadata m = {1, 32, 63, 10, 0, 12, 2, 0};
  return m;
}
int32_t color_roots_direct_application_v1(const double *const *in, uint32_t n_in, const double *const *scalars,
                                           uint32_t n_scalars, double *const *out, uint32_t n_out,
                                           uint32_t begin, uint32_t end) {
  (void)scalars;
  if (n_in != 10 || n_scalars != 0 || n_out != 12) return 1;
  for (uint32_t i = begin; i < end; ++i) {
    double u[2] = {in[0][i], in[1][i]}, p[2] = {in[2][i], in[3][i]};
    double v2[2] = {in[4][i], in[5][i]}, v3[2] = {in[6][i], in[7][i]}, o[12];
    color_roots_point(u, p, v2, v3, in[8][i], in[9][i], o);
    for (int k = 0; k < 12; ++k) out[k][i] = o[k];
  }
  return 0;
}
"""


def amplitude_formula(momenta, gscale=1.5):
    """The amplitude of every helicity: gscale * s * (1 + 1 / (s - i)) * E3 with s = (p1 + p2)^2 (the
    scalar sources are 1)."""
    import numpy as np

    momenta = np.asarray(momenta, dtype=float)
    combined = momenta[:, 0] + momenta[:, 1]
    s = combined[:, 0] ** 2 - (combined[:, 1:] ** 2).sum(axis=1)
    return gscale * s * (1.0 + 1.0 / (s - 1j)) * momenta[:, 2, 0]


def _direct_application(function, inputs, scalars, outputs, temporaries):
    return {"application_abi": NATIVE_ABI, "function_name": function, "source_path": LIBRARY_SOURCE,
            "library_path": LIBRARY, "target": {"triple": HOST_TRIPLE, "cpu_features": []},
            "evaluator_state_sha256": hashlib.sha256(C_SOURCE.encode()).hexdigest(),
            "instruction_count": 8, "temporary_count": temporaries, "input_plane_count": inputs,
            "scalar_input_count": scalars, "output_plane_count": 2 * outputs, "simd_lane_width": 2,
            "logical_stack_bytes": (outputs + temporaries) * 16 * 2, "output_semantics": "factor-free-overwrite"}


def _native_evaluator(function, input_len, output_len, planes, scalars, temporaries):
    return {"kind": "compiled-complex-evaluator", "runtime_capability": NATIVE_CAPABILITY, "function_name": function,
            "input_len": input_len, "output_len": output_len, "library_path": LIBRARY, "evaluator_state_path": None,
            "number_type": "complex",
            "native_direct_application": _direct_application(function, planes, scalars, output_len, temporaries)}


def _plane_arena(inputs, outputs, arena, first_component, input_len):
    return {"schema_version": 1, "kind": "compiled-plane-arena-stage", "application_abi": NATIVE_ABI,
            "source_application_abi": NATIVE_ABI, "element_layout": "split-complex-component-major",
            "output_operation": "overwrite", "output_factor": "identity", "input_output_aliasing": "forbidden",
            "output_output_aliasing": "forbidden", "input_bindings": inputs,
            "output_bindings": [{"output_index": o, "arena": arena, "component": first_component + o}
                                for o in range(outputs)],
            "leaves": [{"application_path": LIBRARY, "source_application_abi": NATIVE_ABI, "optimization_level": 3,
                        "direct_codegen_optimization_level": 3, "input_len": input_len, "output_len": outputs,
                        "input_indices": list(range(input_len)), "output_start": 0, "output_stop": outputs}]}


def _input(kind, source_id, component, global_component, parameter_index, real_valued):
    return {"kind": kind, "source_id": source_id, "component": component, "global_component": global_component,
            "parameter_index": parameter_index, "real_valued": real_valued}


def _mask_labels(mask):
    return [leg + 1 for leg in range(8) if (mask >> leg) & 1]


ANTI_NAMES = {"u": "u~", "u~": "u", "e-": "e+", "e+": "e-", "z": "z"}


def _identity(name, pdg):
    self_conjugate = ANTI_NAMES[name] == name
    return {"canonical_id": name, "species_id": name.rstrip("~+-"), "anti_canonical_id": ANTI_NAMES[name],
            "display_name": name, "anti_display_name": ANTI_NAMES[name], "pdg_label": pdg,
            "anti_pdg_label": pdg if self_conjugate else -pdg,
            "orientation": "self-conjugate" if self_conjugate else ("particle" if pdg > 0 else "antiparticle"),
            "self_conjugate": self_conjugate}


def _propagator(name="z", pdg=23):
    return {"identity": _identity(name, pdg), "particle_id": pdg, "chirality": 0, "kind": "scalar", "backend": "native",
            "basis": "scalar", "applies_propagator": True, "kernel": "scalar-propagator",
            "full_tensor_network_ready": True, "mass_class": "massive", "gauge": None, "numerator": "i",
            "denominator": "p^2 - MZ^2", "mass_parameter": "MZ", "width_parameter": None, "custom_source": None,
            "auxiliary_policy": None, "goldstone_policy": "not-applicable", "description": "closed-formula boson"}


def execution_manifest(process_id=PROCESS_ID):
    legs = len(PARTICLES)
    momentum_base = legs + 2
    capabilities = [PLANE_ARENA_CAPABILITY, NATIVE_CAPABILITY]
    stage_inputs = [_input("value", 0, 0, 0, 0, False), _input("value", 1, 0, 1, 1, False)]
    stage_inputs += [_input("momentum", legs, c, momentum_base + 4 * legs + c, 2 + c, True) for c in range(4)]
    stage_inputs.append(_input("model_parameter", 0, 0, momentum_base + 4 * (legs + 1), 6, True))
    amplitude_inputs = [_input("value", legs, 0, legs, 0, False), _input("value", legs + 1, 0, legs + 1, 1, False),
                        _input("value", 2, 0, 2, 2, False), _input("value", 3, 0, 3, 3, False),
                        _input("momentum", 2, 0, momentum_base + 8, 4, True)]

    def mask_of(current):
        return 1 << current if current < legs else 3

    def slot_ref(current):
        return {"current_id": current, "component_start": current, "component_stop": current + 1, "dimension": 1}

    def value_ref(slot, current, variant):
        return {"value_slot_id": slot, "current_id": current, "variant": variant, "component_start": slot,
                "component_stop": slot + 1, "dimension": 1}

    states = [{"helicity": h, "chirality": 0, "spin_state": 0} for h in (1, -1)]
    sources = []
    for leg, (name, pdg, role) in enumerate(PARTICLES):
        initial = role == "initial"
        crossing = {"momentum_transform": "negate-four-momentum" if initial else "identity", "helicity_factor": 1,
                    "chirality_factor": 1, "spin_state_factor": 1, "phase": [1.0, 0.0]}
        sources.append({
            "source_id": leg, "current_id": leg, "current_component_start": leg, "current_component_stop": leg + 1,
            "value_slot": value_ref(leg, leg, "source"), "source_parameter_start": leg,
            "source_parameter_stop": leg + 1, "leg_label": leg + 1, "input_momentum_slot": leg,
            "side": role, "crossing": "negate-incoming-momentum" if initial else "identity", "physical_pdg": pdg,
            "outgoing_pdg": pdg, "particle_id": pdg, "anti_particle_id": -pdg,
            "source_kind": "external-wavefunction", "wavefunction_kind": "scalar",
            "source_orientation": _identity(name, pdg)["orientation"], "source_basis": "scalar",
            "source_ir": {"identity": _identity(name, pdg),
                          "statistics": "boson", "wavefunction_family": "scalar", "component_dimension": 1,
                          "states": states, "crossing": dict(crossing, momentum_transform="negate-four-momentum"),
                          "basis": "scalar", "mass_parameter": None, "width_parameter": None},
            "applied_crossing": crossing, "source_helicity": states[0]["helicity"], "chirality": 0, "spin_state": 0,
            "dimension": 1, "helicity_ancestry": leg + 1, "color_state": {"representation": "singlet"}})

    stage = {
        "stage_index": 1, "stage_kind": "current-combine", "subset_size": 2, "evaluator_label": "stage 1",
        "parameter_layout": "stage-local-value-momentum", "output_length": 2,
        "output_slots": [
            {"value_slot_id": legs, "current_id": legs, "variant": "unpropagated", "component_start": legs,
             "component_stop": legs + 1, "output_start": 0, "output_stop": 1},
            {"value_slot_id": legs + 1, "current_id": legs, "variant": "propagated", "component_start": legs + 1,
             "component_stop": legs + 2, "output_start": 1, "output_stop": 2}],
        "input_value_slot_ids": [0, 1], "output_value_slot_ids": [legs, legs + 1], "interaction_ids": [0],
        "input_components": stage_inputs, "parameter_count": 7, "value_parameter_count": 2,
        "momentum_parameter_count": 4, "model_parameter_count": 1, "real_valued_inputs": [2, 3, 4, 5, 6],
        "expression_ready": True, "blockers": [],
        "evaluator": _native_evaluator("stage1", 7, 2, 8, 1, 2),
        "compiled_plane_arena": _plane_arena(stage_inputs, 2, "current", legs, 7)}
    amplitude = {
        "stage_index": 0, "stage_kind": "amplitude-roots", "subset_size": None, "evaluator_label": "amplitude roots",
        "parameter_layout": "stage-local-value-momentum", "output_length": 1,
        "output_slots": [{"value_slot_id": -1, "current_id": -1, "variant": "amplitude-root", "component_start": 0,
                          "component_stop": 1, "output_start": 0, "output_stop": 1}],
        "input_value_slot_ids": [legs, legs + 1, 2, 3], "output_value_slot_ids": [], "interaction_ids": [],
        "input_components": amplitude_inputs, "parameter_count": 5, "value_parameter_count": 4,
        "momentum_parameter_count": 1, "model_parameter_count": 0, "real_valued_inputs": [4],
        "expression_ready": True, "blockers": [],
        "evaluator": _native_evaluator("amplitude", 5, 1, 9, 0, 1),
        "compiled_plane_arena": _plane_arena(amplitude_inputs, 1, "amplitude", 0, 5)}
    current_slots = [{
        "current_id": c, "component_start": c, "component_stop": c + 1, "dimension": 1, "is_source": c < legs,
        "particle_id": PARTICLES[c][1] if c < legs else 23, "external_mask": mask_of(c),
        "external_labels": _mask_labels(mask_of(c)), "helicity_ancestry": f"0x{mask_of(c):x}", "chirality": 0,
        "spin_state": 0, "flavour_flow": [23], "color_state": {"representation": "singlet"},
        "momentum_mask": mask_of(c), "auxiliary_kind": None} for c in range(legs + 1)]
    value_slots = []
    for v in range(legs + 2):
        current = min(v, legs)
        value_slots.append({
            "value_slot_id": v, "current_id": current,
            "variant": "source" if v < legs else ("unpropagated" if v == legs else "propagated"),
            "component_start": v, "component_stop": v + 1, "dimension": 1, "current_component_start": current,
            "current_component_stop": current + 1, "is_source": v < legs, "applies_propagator": v == legs + 1,
            "particle_id": PARTICLES[v][1] if v < legs else 23, "external_mask": mask_of(current),
            "external_labels": _mask_labels(mask_of(current)), "momentum_mask": mask_of(current), "chirality": 0,
            "propagator": _propagator(*(PARTICLES[v][:2] if v < legs else ("z", 23)))})
    counts = {"amplitude_root_count": 1, "current_count": legs + 1, "interaction_count": 1,
              "interaction_evaluation_count": 1, "source_count": legs}
    flattened = legs + 4 * (legs + 1) + 1
    return {
        "schema_version": 3, "kind": "velmorra-runtime-execution", "required_runtime_capabilities": capabilities,
        "process": PROCESS, "key": process_id, "color_accuracy": "lc",
        "external_pdg_order": [pdg for _, pdg, _ in PARTICLES],
        "compiled": {"kind": "generic-dag-stage-blueprint", "runtime_available": True,
                     "runtime_unavailable_message": None,
                     "stage_evaluators": {
                         "kind": "generic-dag-stage-evaluator-artifacts",
                         "required_runtime_capabilities": capabilities, "runtime_available": True,
                         "runtime_unavailable_message": None, "parameter_count": 0, "value_parameter_count": 0,
                         "momentum_parameter_count": 0, "model_parameter_count": 0, "real_valued_inputs": [],
                         "parameter_layout": "stage-local-value-momentum", "stage_count": 2, "stages": [stage],
                         "amplitude_stage": amplitude}},
        "dag_summary": {"current_count": legs + 1, "source_count": legs, "interaction_count": 1,
                        "interaction_evaluation_count": 1, "amplitude_root_count": 1, "truncated": False},
        "materialization_census": {"abi": "velmorra-fully-resident-materialization-census-v1",
                                   "basis": "immutable-fully-resident-compiled-dag", "final": counts, "peak": counts,
                                   "final_equals_peak": True},
        "runtime_schema": {
            "schema_version": 3, "kind": "velmorra-runtime-execution-plan", "process_key": process_id,
            "process": PROCESS,
            "external_particles": [{"label": i + 1, "index": i, "pdg": pdg,
                                    "outgoing_pdg": pdg, "role": role,
                                    "momentum_slot": i} for i, (_, pdg, role) in enumerate(PARTICLES)],
            "model_parameters": [{"name": "gscale", "kind": "coupling", "parameter_index": 0, "default": 1.5,
                                  "pdg": None}],
            "parameter_layout": {"source_component_parameter_count": legs, "momentum_parameter_count": 4 * (legs + 1),
                                 "model_parameter_count": 1, "parameter_count_if_flattened": flattened,
                                 "value_component_count": legs + 2, "source_components_complex": True,
                                 "momentum_components_real": True,
                                 "real_valued_inputs": list(range(legs, flattened))},
            "current_storage": {"component_count": legs + 1, "number_type": "complex", "metadata_compacted": False,
                                "current_slots": current_slots},
            "value_storage": {"component_count": legs + 2, "number_type": "complex", "metadata_compacted": False,
                              "value_slots": value_slots},
            "source_fill": {"source_count": legs, "sources": sources},
            "momentum_slots": [{"momentum_slot_id": m, "momentum_mask": mask_of(m),
                                "external_labels": _mask_labels(mask_of(m)), "component_start": 4 * m,
                                "component_stop": 4 * m + 4, "real_valued": True} for m in range(legs + 1)],
            "stages": [{"stage_index": 1, "stage_kind": "current-combine", "subset_size": 2,
                        "input_current_ids": [0, 1], "output_current_ids": [legs], "input_value_slot_ids": [0, 1],
                        "output_value_slot_ids": [legs, legs + 1], "interaction_count": 1,
                        "interactions_compacted": False,
                        "interactions": [{
                            "interaction_id": 0, "vertex_kind": 3, "vertex_particles": [2, -2, 23],
                            "left_current_id": 0, "right_current_id": 1, "result_current_id": legs,
                            "left_slot": slot_ref(0), "right_slot": slot_ref(1), "result_slot": slot_ref(legs),
                            "left_value_slot": value_ref(0, 0, "source"), "right_value_slot": value_ref(1, 1, "source"),
                            "result_value_slots": [value_ref(legs, legs, "unpropagated"),
                                                   value_ref(legs + 1, legs, "propagated")],
                            "result_requires_propagated_value": True, "result_requires_unpropagated_value": True,
                            "momentum_slots": {"left": 0, "right": 1, "result": legs}, "coupling": [0.0, -1.0],
                            "color_weight": [1.0, 0.0], "accumulation": "sum-into-result-current",
                            "lowering": {"kind": 3, "backend": "native", "tensor_names": ["FFV"],
                                         "expression_head": "FFV", "full_tensor_network_ready": True,
                                         "description": "closed-formula vertex", "kernel": "ff_to_v",
                                         "input_roles": ["scalar", "scalar"], "output_role": "scalar",
                                         "coupling_mode": "complex-coupling"},
                            "full_tensor_network_ready": True}]}],
            "amplitude_stage": {"stage_kind": "amplitude-roots", "output_count": 1, "roots": [{
                "output_index": 0, "root_id": 0, "kind": "vertex-closure", "left_current_id": legs,
                "right_current_id": 2, "left_slot": slot_ref(legs), "right_slot": slot_ref(2),
                "left_value_slot": value_ref(legs, legs, "unpropagated"), "right_value_slot": value_ref(2, 2, "source"),
                "vertex_kind": 3, "vertex_particles": [23, 11, -11], "coupling": [0.0, -1.0],
                "color_weight": [1.0, 0.0], "contraction": "scalar-product",
                "contraction_ir": {"name": "scalar-product", "left_basis": "scalar", "right_basis": "scalar",
                                   "coefficients": [[1.0, 0.0]], "chirality_relation": "any",
                                   "metric_signature": None},
                "coherent_group_id": 0, "helicity_weight": 1.0}]}},
        "color_contraction_payload": None, "physics_reduction": None, "helicity_sum_execution": None,
        "helicity_selector_executions": [], "color_selector_executions": [],
    }


# --- the full-colour variant ----------------------------------------------------------------------------------------
#
# The amplitude stage gives six colour-ordered roots, the orderings of three gluon-like legs: ordering i is the
# permutation PERMUTATIONS[i] of S_3 (lexicographic order), root d is the amplitude of ordering ORDERING_OF_ROOT[d]
# (`color_roots_formula`), and each root is a coherent group of its own in colour sector d. The colour matrix
# between orderings s and t is COLOR_KERNEL at the cycle count of s^-1 t: a class function of S_3, hence a
# convolution kernel, with the positive eigenvalues 4, 8 and 5. The artifact carries the matrix either as the
# expanded entries of the plan's contraction ("expanded") or as a convolution-kernel payload in the artifact's
# evaluators.kolvex, reduced through the symmetric-group transform ("symmetric-group"). One helicity is selected at
# generation time, as that reduction requires.

COLOR_ROOTS = 6
PERMUTATIONS = list(itertools.permutations(range(3)))
COLOR_KERNEL = {3: fractions.Fraction(16, 3), 2: fractions.Fraction(-2, 3), 1: fractions.Fraction(1, 3)}
# The payload's group g lands on root PAYLOAD_DESTINATIONS[g] (also its sector) and is ordering
# PAYLOAD_ORDERED_GROUPS.index(g).
PAYLOAD_ORDERED_GROUPS = [3, 1, 4, 0, 5, 2]
PAYLOAD_DESTINATIONS = [2, 5, 0, 3, 1, 4]
ORDERING_OF_ROOT = {PAYLOAD_DESTINATIONS[g]: i for i, g in enumerate(PAYLOAD_ORDERED_GROUPS)}
SYMMETRIC_GROUP_CAPABILITY = "trindle.color-contraction.symmetric-group-fft.v1"
COLOR_PAYLOAD = "color-contraction.bin"  # relative to the process directory, packed in the container
CONTAINER = "evaluators.kolvex"
KOLVEX_COLOR_CONTRACTION = 10  # the container's member kind code


def _cycle_count(permutation):
    seen, cycles = set(), 0
    for start in range(len(permutation)):
        cycles += start not in seen
        k = start
        while k not in seen:
            seen.add(k)
            k = permutation[k]
    return cycles


def color_matrix_element(a, b):
    """The colour matrix between roots a and b, exact."""
    s, t = PERMUTATIONS[ORDERING_OF_ROOT[a]], PERMUTATIONS[ORDERING_OF_ROOT[b]]
    inverse = [s.index(k) for k in range(len(s))]
    return COLOR_KERNEL[_cycle_count([inverse[v] for v in t])]


def color_roots_formula(momenta, gscale=1.5):
    """The roots per point, (points, 6): `amplitude_formula` times 1 + k x + i (k - 2) x^2 for root k, x the
    cosine of leg 3's polar angle."""
    import numpy as np

    momenta = np.asarray(momenta, dtype=float)
    x = (momenta[:, 2, 3] / momenta[:, 2, 0])[:, None]
    k = np.arange(COLOR_ROOTS)
    return amplitude_formula(momenta, gscale)[:, None] * (1 + k * x + 1j * (k - 2) * x**2)


def color_summed_totals(momenta, gscale=1.5):
    """The total per point: the roots contracted with the colour matrix."""
    import numpy as np

    roots = color_roots_formula(momenta, gscale)
    matrix = np.array([[float(color_matrix_element(a, b)) for b in range(COLOR_ROOTS)] for a in range(COLOR_ROOTS)])
    return np.einsum("pa,ab,pb->p", roots.conj(), matrix, roots).real


def color_execution_manifest(storage, process_id=PROCESS_ID):
    """The execution manifest of the full-colour variant with its colour matrix in `storage`."""
    manifest = execution_manifest(process_id)
    momentum_base = len(PARTICLES) + 2
    amplitude = manifest["compiled"]["stage_evaluators"]["amplitude_stage"]
    # The amplitude roots also read pz of leg 3.
    inputs = amplitude["input_components"] + [_input("momentum", 2, 3, momentum_base + 8 + 3, 5, True)]
    amplitude.update(
        output_length=COLOR_ROOTS, input_components=inputs, parameter_count=6, momentum_parameter_count=2,
        real_valued_inputs=[4, 5], evaluator=_native_evaluator("color_roots", 6, COLOR_ROOTS, 10, 0, 1),
        output_slots=[dict(amplitude["output_slots"][0], component_stop=COLOR_ROOTS, output_stop=COLOR_ROOTS)],
        compiled_plane_arena=_plane_arena(inputs, COLOR_ROOTS, "amplitude", 0, 6))
    plan = manifest["runtime_schema"]
    root = plan["amplitude_stage"]["roots"][0]
    entries = [{"left_group_id": a, "right_group_id": b, "weight": [float(color_matrix_element(a, b)), 0.0],
                "symmetry_factor": 1.0 if a == b else 2.0}
               for a in range(COLOR_ROOTS) for b in range(a, COLOR_ROOTS)] if storage == "expanded" else []
    plan["amplitude_stage"] = {
        "stage_kind": "amplitude-roots", "output_count": COLOR_ROOTS,
        "roots": [dict(root, output_index=d, root_id=d, coherent_group_id=d, color_sector_id=d)
                  for d in range(COLOR_ROOTS)],
        "color_contraction": {"supported": True, "group_count": COLOR_ROOTS, "entries": entries}}
    manifest["color_accuracy"] = "full"
    manifest["dag_summary"]["amplitude_root_count"] = COLOR_ROOTS
    census = manifest["materialization_census"]
    census["final"] = census["peak"] = dict(census["final"], amplitude_root_count=COLOR_ROOTS)
    if storage == "symmetric-group":
        manifest["color_contraction_payload"] = {"path": COLOR_PAYLOAD}
        manifest["required_runtime_capabilities"] = manifest["required_runtime_capabilities"] + [
            SYMMETRIC_GROUP_CAPABILITY]
    return manifest


def _i128(value):
    return value.to_bytes(16, "little", signed=True)


def color_contraction_payload():
    """The convolution-kernel colour-contraction payload ("KOLRCLR3", codec 3) of the full-colour variant: one
    channel of the six orderings, whose kernel row p is COLOR_KERNEL of ordering p with its exact factor."""
    kernel = [COLOR_KERNEL[_cycle_count(p)] for p in PERMUTATIONS]
    n = COLOR_ROOTS
    body = b"".join(struct.pack("<IIdddI", 0, p, float(k), 0.0, 1.0, p) for p, k in enumerate(kernel))
    body += b"".join(_i128(k.numerator) + _i128(k.denominator) + _i128(0) + _i128(1) for k in kernel)
    for section in (PAYLOAD_ORDERED_GROUPS, PAYLOAD_DESTINATIONS, PAYLOAD_DESTINATIONS, [0] * n, range(n), range(n)):
        body += struct.pack(f"<{n}I", *section)
    # storage 3 (convolution kernels), full colour, no flags, n groups, sectors, local groups and destinations of
    # one component, symmetric-group factorization of degree 3; then entry, exact factor, channel, channel index,
    # logical entry, sector owner and body byte counts.
    header = struct.pack("<8s14I7Q", b"KOLRCLR3", 3, 120, 3, 2, 0, n, n, 1, n, n, 3, 3, 36, 64,
                         len(kernel), len(kernel), 1, n, len(kernel), n, len(body))
    return header + body


def kolvex_container(members):
    """A kolvex container of (path, kind code, bytes) members, sorted by path."""
    def pad(data):
        return data + bytes(-len(data) % 64)

    data, entries = bytes(64), b""
    for path, kind, payload in sorted(members):
        data = pad(data)
        encoded = path.encode()
        entries += struct.pack("<IHHQQ", len(encoded), kind, 0, len(data), len(payload))
        entries += hashlib.sha256(payload).digest() + encoded + bytes(-len(encoded) % 8)
        data += payload
    data = pad(data)
    index = struct.pack("<8sHHIQQ", b"KOLIDX", 1, 32, 0, len(members), 0) + entries
    digest = hashlib.sha256(index).digest()
    footer = struct.pack("<8sHHIQQ", b"KOLEND", 1, 64, 0, len(data), len(members)) + digest
    header = struct.pack("<8sHHIIIQQ", b"KOLVEX", 1, 64, 0, 64, 0, len(data), len(members)) + bytes(24)
    return header + data[64:] + index + footer, digest.hex()


def compile_library(source, library):
    """Compiles the C source into a shared library with the system's C compiler."""
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)


ALIAS_ID = "uxu_epem"
ALIAS_PROCESS = "u~ u > e- e+"
ALIAS_PERMUTATION = [1, 0, 2, 3]  # alias leg i is leg ALIAS_PERMUTATION[i] of the process


def write_compiled_artifact(root, color=None):
    """Writes the example artifact under `root` (created), with the crossed alias ALIAS_ID; returns `root`. With
    `color` ("expanded" or "symmetric-group") it is the full-colour variant with its colour matrix in that storage."""
    root = pathlib.Path(root)
    directory = f"processes/{PROCESS_ID}"
    (root / directory).mkdir(parents=True, exist_ok=True)
    source = root / directory / LIBRARY_SOURCE
    source.write_text(C_SOURCE)
    compile_library(source, root / directory / LIBRARY)
    if color is None:
        physics_data = physics_json(flows=LC_FLOWS[:1], computed=(True, False))
        execution, color_accuracy = execution_manifest(), "lc"
    else:
        physics_data = physics_json(color_accuracy="full", helicity_coverage="selected", computed=(True, False),
                                    coherent_groups=COLOR_ROOTS)
        execution, color_accuracy = color_execution_manifest(color), "full"
    files = {
        "config/requested.toml": ("configuration-requested", b"# requested\n", None, False),
        "config/effective.toml": ("configuration-effective", b"# effective\n", None, False),
        f"{directory}/physics.json": ("runtime-physics", physics_data, PROCESS_ID, False),
        f"{directory}/execution.json": ("evaluator-manifest", json.dumps(execution, indent=1).encode(), PROCESS_ID,
                                        False),
        f"{directory}/{LIBRARY_SOURCE}": ("evaluator-state", C_SOURCE.encode(), PROCESS_ID, False),
        f"{directory}/{LIBRARY}": ("evaluator-state", (root / directory / LIBRARY).read_bytes(), PROCESS_ID, True),
    }
    extensions = {"artifact_identity": {"kind": "velmorra-runtime-payload-identity", "schema_version": 1}}
    if color == "symmetric-group":
        payload = color_contraction_payload()
        container, index_sha256 = kolvex_container([(f"{directory}/{COLOR_PAYLOAD}", KOLVEX_COLOR_CONTRACTION, payload)])
        files[CONTAINER] = ("evaluator-state", container, None, False)
        extensions["evaluator_payload_container"] = {
            "kind": "velmorra-evaluator-payload-container", "schema_version": 1, "storage_abi": "kolvex-v1",
            "path": CONTAINER, "member_count": 1, "unpacked_size_bytes": len(payload), "index_sha256": index_sha256}
    payloads = []
    for path, (role, data, process_id, executable) in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_bytes(data)
        entry = {"path": path, "role": role,
                 "media_type": "application/octet-stream" if role == "evaluator-state" else "application/json",
                 "size_bytes": len(data), "sha256": hashlib.sha256(data).hexdigest(), "executable": executable}
        if process_id is not None:
            entry["process_id"] = process_id
        if role == "evaluator-state":
            entry["target"] = {"triple": HOST_TRIPLE, "cpu_features": []}
        payloads.append(entry)
    aliases = [{"id": ALIAS_ID, "expression": ALIAS_PROCESS,
                "external_pdgs": [PARTICLES[i][1] for i in ALIAS_PERMUTATION], "external_permutation": ALIAS_PERMUTATION}]
    capabilities = execution["required_runtime_capabilities"]
    manifest = {
        "schema_version": 3, "kind": "velmorra-process", "artifact_id": ARTIFACT_ID,
        "created_utc": "2025-03-14T09:26:53Z",
        "producer": {"distribution": "velmorra", "version": "0.2.0",
                     "versions": {"python_api": 1, "toml": 1, "compiled_model": 9, "process_artifact": 3,
                                  "runtime_physics": 1, "quillara_serialization": None, "c_abi": 1},
                     "target": {"triple": HOST_TRIPLE, "cpu_features": []}},
        "model": {"name": "sm", "source_kind": "built-in-sm", "content_sha256": "0" * 64,
                  "compiled_schema_version": 9},
        "configuration": {"toml_schema_version": 1, "requested_path": "config/requested.toml",
                          "effective_path": "config/effective.toml", "adjustments": []},
        "processes": [{"id": PROCESS_ID, "expression": PROCESS, "color_accuracy": color_accuracy,
                       "external_pdgs": [pdg for _, pdg, _ in PARTICLES],
                       "physics_path": f"{directory}/physics.json", "required_runtime_capabilities": capabilities,
                       "aliases": aliases}],
        "runtime": {"engine": "trindle", "engine_version": "0.2.0",
                    "evaluator_manifest_path": f"{directory}/execution.json",
                    "required_runtime_capabilities": capabilities, "api_bundle_path": None},
        "payloads": payloads,
        "dependencies": [],
        "extensions": extensions,
    }
    (root / "artifact.json").write_text(json.dumps(manifest, indent=1))
    return root


def replace_payload(root, declared_path, data):
    """Writes new bytes for a payload of the artifact under `root` and declares their size and digest."""
    root = pathlib.Path(root)
    (root / declared_path).write_bytes(data)
    manifest = json.loads((root / "artifact.json").read_text())
    entry = next(p for p in manifest["payloads"] if p["path"] == declared_path)
    entry.update(size_bytes=len(data), sha256=hashlib.sha256(data).hexdigest())
    (root / "artifact.json").write_text(json.dumps(manifest, indent=1))


# --- test helpers -------------------------------------------------------------------------------------------------


def raised(call):
    """(type, message, notes) of what `call` raises; the binding's internal failure included."""
    import pytest

    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value), getattr(info.value, "__notes__", [])


def on_another_thread(call):
    """Runs `call` on a new thread; {"result": ...} or {"error": the exception}."""
    import threading

    outcome = {}

    def run():
        try:
            outcome["result"] = call()
        except BaseException as error:  # the binding's internal failure derives from BaseException
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return outcome


def repetitions_lasting(seconds, call):
    """A repetition count for which `call(count)` runs about `seconds`, timed from what a run gains when its count
    doubles (which leaves the call's fixed cost out), the count doubled until that gain reaches a tenth of a second."""
    import math
    import time

    def timed(count):
        start = time.monotonic()
        call(count)
        return time.monotonic() - start

    count, took = 1, timed(1)
    while True:
        doubled = timed(2 * count)
        if doubled - took >= 0.1:
            return math.ceil(seconds * count / (doubled - took))
        count, took = 2 * count, doubled


def interrupted_after(seconds, call, uninterrupted=20.0):
    """What `call(repetitions)` raises when Ctrl-C arrives `seconds` after it started, and how long it ran.
    `repetitions` is as many as run about `uninterrupted` seconds, so a call that the signal does not end
    comes back by itself rather than running on. The signal comes from another process: the call holds
    the interpreter lock, so no thread of ours could send it. For the call, SIGINT raises KeyboardInterrupt
    as Python's own handler has it, even where the tests started with the signal ignored (a background
    job, nohup) and it would otherwise be dropped."""
    import signal
    import time

    repetitions = repetitions_lasting(uninterrupted, call)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        sender = subprocess.Popen(["sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])
        start = time.monotonic()
        try:
            outcome = raised(lambda: call(repetitions))
        finally:
            # A call that ends before the signal is sent ends its sender too.
            sender.kill()
            sender.wait()
        elapsed = time.monotonic() - start
    finally:
        if previous is not None:  # None: a disposition Python did not set, which it cannot restore
            signal.signal(signal.SIGINT, previous)
    return outcome, elapsed
