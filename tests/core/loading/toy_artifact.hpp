// A toy process for runtime loading, "h h > h h" with four scalar legs, and the artifact
// directory it lives in. Header-only, so that the loading benchmarks use the same fixture.
//
// The execution manifest is the smallest complete "compiled" manifest: four sources, one stage
// combining legs 1 and 2 into a current with an unpropagated and a propagated value slot, one
// vertex-closure amplitude root, and stage-local OstRel evaluators for the stage and the amplitude
// stage. Every id, range, count and reference agrees with the runtime schema's rules. A shape may
// give it more legs, more declared source states, plane-arena bindings and a helicity recurrence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"

namespace trindle::test::toy {

// Also the directory name below "processes/" and the default key of the execution manifest.
inline constexpr std::string_view kProcessId = "hh_hh";
inline constexpr std::string_view kExpression = "h h > h h";
// The id each toy evaluator declares. The process, artifact and execution manifest lists default
// to it as well, and the capability check compares these levels, so they have to change together.
inline constexpr std::string_view kOstrelCapability = "ostrel.application.complex-f64.v1";

// ---------------------------------------------------------------------------------------------
// The execution manifest.

// What may vary between toy manifests. The default is the four-leg toy process.
struct ToyManifestShape {
  // Must be at least 3, because the root reads leg 3, and at most 64, because each leg is one bit
  // of a 64-bit mask. The count shapes the execution manifest; physics_json and the process entry
  // in "artifact.json" keep four legs.
  int legs = 4;                     // scalar legs; legs 1 and 2 combine, the root closes with leg 3
  // Must not be empty: source_json reads the first entry with at(0), which throws on an empty
  // list.
  std::vector<int> helicities = {0};  // the declared states of every source, the first its own
  // Besides the arena sections this adds a plane application to each evaluator, the plane-arena id
  // to the capability lists and, through add_toy_process, the ".plane" payloads.
  bool plane_arena = false;         // run the stages on the plane arena ("compiled-plane-arena-v1")
  // Pasted into the runtime schema as it stands, so it has to be a complete JSON value.
  std::string helicity_recurrence;  // the plan's helicity recurrence (JSON), empty for none
  // The amplitude stage also reads the sources of legs 4 and up and the propagated value of the
  // current, so that every value the plan makes is read (as a plane arena's liveness requires).
  bool amplitude_reads_every_value = false;
};

// Listed before the OstRel id wherever both appear, which keeps the lists in ascending order.
inline constexpr std::string_view kPlaneArenaCapability = "compiled-plane-arena-v1";

namespace detail {

// One species serves for particle and antiparticle, so both ids, both names and both labels are
// equal. Each source and propagator embeds this same text.
inline std::string identity_json() {
  return R"({"canonical_id": "h", "species_id": "h", "anti_canonical_id": "h", "display_name": "h",
    "anti_display_name": "h", "pdg_label": 25, "anti_pdg_label": 25, "orientation": "self-conjugate",
    "self_conjugate": true})";
}

inline std::string propagator_json() {
  // Each value slot carries this full description, source slots included. Whether the propagator
  // acts is decided by the slot's own "applies_propagator". Literal braces are doubled here
  // because the text passes through fmt.
  return fmt::format(R"({{"identity": {}, "particle_id": 25, "chirality": 0, "kind": "scalar", "backend": "ostrel",
    "basis": "scalar", "applies_propagator": true, "kernel": "scalar-propagator", "full_tensor_network_ready": true,
    "mass_class": "massive", "gauge": null, "numerator": "i", "denominator": "p^2 - MH^2", "mass_parameter": "MH",
    "width_parameter": null, "custom_source": null, "auxiliary_policy": null, "goldstone_policy": "not-applicable",
    "description": "Higgs scalar"}})",
                     identity_json());
}

// Turns a leg mask into labels that count from 1: mask 3 gives [1, 2] and mask 8 gives [4].
inline std::string labels_of(std::uint64_t mask) {
  std::vector<int> labels;
  // Runs over all 64 bits, so it needs no leg count; a zero mask gives an empty list.
  for (int leg = 0; leg < 64; ++leg) {
    if ((mask >> leg) & 1u) labels.push_back(leg + 1);
  }
  return fmt::format("[{}]", fmt::join(labels, ", "));
}

// Current `legs` combines legs 1 and 2; the currents before it are the sources of the legs.
inline std::uint64_t mask_of(int id, int legs) { return id < legs ? std::uint64_t{1} << id : 3u; }

// Currents 0 to L-1 are the sources of legs 1 to L; current L combines legs 1 and 2.
inline std::string current_slot_json(int id, int legs) {
  // With four legs, current 2 has mask 4 and label [3], and current 4 has mask 3 and labels [1,
  // 2].
  const std::uint64_t mask = mask_of(id, legs);
  // Each current is a scalar with one component, so its id is also its first component and id + 1
  // its end. A current of higher dimension would break this shortcut here and in the references to
  // it.
  return fmt::format(R"({{"current_id": {id}, "component_start": {id}, "component_stop": {stop}, "dimension": 1,
    "is_source": {source}, "particle_id": 25, "external_mask": {mask}, "external_labels": {labels},
    "helicity_ancestry": "0x{mask:x}", "chirality": 0, "spin_state": 0, "flavour_flow": [25],
    "color_state": {{"representation": "singlet"}}, "momentum_mask": {mask}, "auxiliary_kind": null}})",
                     fmt::arg("id", id), fmt::arg("stop", id + 1), fmt::arg("source", id < legs),
                     fmt::arg("mask", mask), fmt::arg("labels", labels_of(mask)));
}

// Value slots 0 to L-1 are the sources'; L and L+1 the unpropagated and propagated value of
// current L.
inline std::string value_slot_json(int id, int legs) {
  // With four legs, slots 4 and 5 both belong to current 4.
  const int current = id < legs ? id : legs;
  // Both slots of the combined current have ids of at least `legs`, so mask_of gives them the same
  // mask, 3.
  const std::uint64_t mask = mask_of(id, legs);
  const std::string_view variant = id < legs ? "source" : id == legs ? "unpropagated" : "propagated";
  // Two component ranges meet here. The value range follows the slot and the current range follows
  // the current: slot 5 covers value component 5 but current component 4. With four legs, slot 5
  // is also the one slot that applies the propagator.
  return fmt::format(R"({{"value_slot_id": {id}, "current_id": {current}, "variant": "{variant}",
    "component_start": {id}, "component_stop": {stop}, "dimension": 1, "current_component_start": {current},
    "current_component_stop": {current_stop}, "is_source": {source}, "applies_propagator": {applies},
    "particle_id": 25, "external_mask": {mask}, "external_labels": {labels}, "momentum_mask": {mask},
    "chirality": 0, "propagator": {propagator}}})",
                     fmt::arg("id", id), fmt::arg("current", current), fmt::arg("variant", variant),
                     fmt::arg("stop", id + 1), fmt::arg("current_stop", current + 1), fmt::arg("source", id < legs),
                     fmt::arg("applies", id == legs + 1), fmt::arg("mask", mask), fmt::arg("labels", labels_of(mask)),
                     fmt::arg("propagator", propagator_json()));
}

// Has to agree with what value_slot_json writes for the same slot. The caller passes current and
// variant itself; nothing here checks that they fit the slot.
inline std::string value_ref_json(int slot, int current, std::string_view variant) {
  return fmt::format(R"({{"value_slot_id": {}, "current_id": {}, "variant": "{}", "component_start": {},
    "component_stop": {}, "dimension": 1}})",
                     slot, current, variant, slot, slot + 1);
}

// Refers to a current's storage, not to a value slot, so the unpropagated and propagated values of
// one current share this reference.
inline std::string slot_ref_json(int current) {
  return fmt::format(R"({{"current_id": {0}, "component_start": {0}, "component_stop": {1}, "dimension": 1}})",
                     current, current + 1);
}

// All factors are 1 and the phase is 1 + 0i, so the momentum transform is the one thing that
// differs between the two forms.
inline std::string crossing_json(bool negate) {
  return fmt::format(R"({{"momentum_transform": "{}", "helicity_factor": 1, "chirality_factor": 1,
    "spin_state_factor": 1, "phase": [1.0, 0.0]}})",
                     negate ? "negate-four-momentum" : "identity");
}

// The states differ in helicity alone. For {0, 1} this gives two states in the order of the
// vector, which matters because the first is the source's own.
inline std::string states_json(const std::vector<int>& helicities) {
  std::vector<std::string> states;
  for (const int h : helicities) states.push_back(fmt::format(R"({{"helicity": {}, "chirality": 0, "spin_state": 0}})", h));
  return fmt::format("[{}]", fmt::join(states, ", "));
}

// Every source of the self-conjugate scalar declares the same SourceIR, whose crossing negates
// the momentum; the initial legs apply it, the final legs apply none.
inline std::string source_json(int leg, const std::vector<int>& helicities) {
  // `leg` counts from 0 here, so legs 0 and 1 are the incoming ones, printed with labels 1 and 2.
  const bool initial = leg < 2;
  // Source, current, value slot, source parameter and momentum slot all share the number `leg`;
  // the label alone is one higher. The declared crossing is the same for each source, while the
  // applied one depends on the side.
  return fmt::format(R"({{"source_id": {leg}, "current_id": {leg}, "current_component_start": {leg},
    "current_component_stop": {stop}, "value_slot": {value_slot}, "source_parameter_start": {leg},
    "source_parameter_stop": {stop}, "leg_label": {label}, "input_momentum_slot": {leg}, "side": "{side}",
    "crossing": "{crossing}", "physical_pdg": 25, "outgoing_pdg": 25, "particle_id": 25, "anti_particle_id": 25,
    "source_kind": "external-wavefunction", "wavefunction_kind": "scalar", "source_orientation": "self-conjugate",
    "source_basis": "scalar",
    "source_ir": {{"identity": {identity}, "statistics": "boson", "wavefunction_family": "scalar",
      "component_dimension": 1, "states": {states},
      "crossing": {declared}, "basis": "scalar", "mass_parameter": "MH", "width_parameter": null}},
    "applied_crossing": {applied}, "source_helicity": {helicity}, "chirality": 0, "spin_state": 0, "dimension": 1,
    "helicity_ancestry": {label}, "color_state": {{"representation": "singlet"}}}})",
                     fmt::arg("leg", leg), fmt::arg("stop", leg + 1),
                     fmt::arg("value_slot", value_ref_json(leg, leg, "source")), fmt::arg("label", leg + 1),
                     fmt::arg("side", initial ? "initial" : "final"),
                     fmt::arg("crossing", initial ? "negate-incoming-momentum" : "identity"),
                     fmt::arg("identity", identity_json()), fmt::arg("states", states_json(helicities)),
                     fmt::arg("declared", crossing_json(true)), fmt::arg("applied", crossing_json(initial)),
                     fmt::arg("helicity", helicities.at(0)));
}

inline std::string momentum_slot_json(int id, int legs) {
  // Slots 0 to L-1 carry the momenta of the single legs and slot L that of legs 1 and 2 together.
  // Each takes four real components, so with four legs slot 4 covers components 16 to 20, the end
  // excluded.
  const std::uint64_t mask = mask_of(id, legs);
  return fmt::format(R"({{"momentum_slot_id": {}, "momentum_mask": {}, "external_labels": {},
    "component_start": {}, "component_stop": {}, "real_valued": true}})",
                     id, mask, labels_of(mask), 4 * id, 4 * id + 4);
}

// The plane application of an OstRel evaluator ("<stem>.plane" beside "<stem>.app").
inline std::string plane_application_json(std::string_view path, int inputs, int outputs) {
  // Real and imaginary parts lie in separate planes, so the plane counts are twice the complex
  // counts: 7 inputs and 2 outputs give 14 and 4 planes.
  return fmt::format(R"({{"application_path": "{}", "application_abi": "velmorra-ostrel-plane-application-v2",
    "storage_abi": "ostrel-application-storage-v3", "element_layout": "split-complex-plane-major",
    "descriptor_order": "inputs-re-im-then-outputs-re-im", "input_complex_count": {}, "output_complex_count": {},
    "input_plane_count": {}, "output_plane_count": {}, "compiler_type": "native",
    "translation_mode": "quillara-structured-instructions", "optimization_level": 2, "simd": true, "complex": true,
    "fast_math": true, "fast_complex": false, "compression": false, "threading": false, "direct_arena": true,
    "source_digest": "9f2c1e07b4d35a86c0e1f5a7b2d9c4e6a8f0b1d3c5e7a9b2d4f6a8c0e2b4d6f8",
    "target": {{"word_bits": 64, "endianness": "little"}}}})",
                     path, inputs, outputs, 2 * inputs, 2 * outputs);
}

inline std::string plane_path_of(std::string_view application) {
  // "stage1.app" becomes "stage1.plane". A name without a dot is kept whole, since substr accepts
  // the npos that rfind returns.
  return std::string(application.substr(0, application.rfind('.'))) + ".plane";
}

inline std::string ostrel_json(std::string_view path, int inputs, int outputs, bool plane = false) {
  // The member brings its own trailing comma, because it lands between two other members. When it
  // is left out, the surrounding JSON stays valid.
  const std::string plane_member =
      plane ? fmt::format(R"( "plane_application": {},)", plane_application_json(plane_path_of(path), inputs, outputs))
            : std::string();
  // The lengths must equal the parameter and output counts of the stage that embeds this
  // evaluator, so callers pass the same numbers to both.
  return fmt::format(R"({{"kind": "ostrel-application-evaluator", "runtime_capability": "{}",
    "application_path": "{}", "application_abi": "ostrel-application-storage-v3", "input_len": {},
    "output_len": {}, "element_layout": "complex-f64", "batch_layout": "row-major", "compiler_type": "native",
    "translation_mode": "indirect", "optimization_level": 2, "word_bits": 64, "endianness": "little",
    "required_defuns": [],{} "evaluator_state_path": null, "evaluator_state_runtime_capability": null}})",
                     kOstrelCapability, path, inputs, outputs, plane_member);
}

// An input component, as the stage evaluator lists it and as the plane arena binds it.
struct ToyStageInput {
  // A view, so it must point to text that outlives the record. The callers use string literals:
  // "value", "momentum" and "model_parameter".
  std::string_view kind;
  // Its meaning depends on the kind: a current id for values, a momentum slot for momenta, a
  // parameter index for model parameters. The two values of the combined current therefore share
  // it and differ in `global_component`.
  int source_id = 0;
  // Position within the source: 0 for scalars and parameters, 0 to 3 for momenta.
  int component = 0;
  // Position in the global input vector that all stages draw from.
  int global_component = 0;
  // Position in the stage's own parameter list, which has to equal the entry's place in the
  // vector.
  int parameter_index = 0;
  // True for momenta and model parameters. The stage also lists these positions in
  // "real_valued_inputs", and the two must agree.
  bool real_valued = false;
};

inline std::string input_component_json(const ToyStageInput& in) {
  // The kind changes the line break between two members and nothing else, so the JSON value has
  // the same form for all kinds.
  return fmt::format(R"({{"kind": "{}", "source_id": {}, "component": {}, "global_component": {},{}"parameter_index": {}, "real_valued": {}}})",
                     in.kind, in.source_id, in.component, in.global_component, in.kind == "value" ? "\n    " : "\n      ",
                     in.parameter_index, in.real_valued);
}

// Prints the same record as input_component_json with the members in another order. Both read one
// ToyStageInput, so the evaluator's list and the arena's bindings cannot drift apart.
inline std::string input_binding_json(const ToyStageInput& in) {
  return fmt::format(R"({{"parameter_index": {}, "kind": "{}", "source_id": {}, "component": {},
      "global_component": {}, "real_valued": {}}})",
                     in.parameter_index, in.kind, in.source_id, in.component, in.global_component, in.real_valued);
}

// The plane-arena section of a one-leaf stage whose outputs go, in order, to consecutive arena
// components from `first_component`.
inline std::string plane_arena_json(const std::vector<ToyStageInput>& inputs, int outputs, std::string_view arena,
                                    int first_component, std::string_view application) {
  // Bindings and leaf indices are collected in one pass. The single leaf thus takes all of the
  // stage's inputs, in the order of its parameters.
  std::vector<std::string> in;
  std::vector<std::string> indices;
  for (const ToyStageInput& input : inputs) {
    in.push_back(input_binding_json(input));
    indices.push_back(std::to_string(input.parameter_index));
  }
  std::vector<std::string> out;
  for (int o = 0; o < outputs; ++o) {
    // Outputs go to neighbouring components: the combining stage with four legs passes 4 as the
    // first one and so writes 4 and 5.
    out.push_back(fmt::format(R"({{"output_index": {}, "arena": "{}", "component": {}}})", o, arena, first_component + o));
  }
  // The one leaf covers outputs 0 to `outputs`. Its path goes through plane_path_of, as in
  // ostrel_json, so the arena and the evaluator name the same plane application.
  return fmt::format(R"({{"schema_version": 1, "kind": "compiled-plane-arena-stage",
    "application_abi": "velmorra-compiled-plane-kernel-v2",
    "source_application_abi": "velmorra-ostrel-plane-application-v2", "element_layout": "split-complex-component-major",
    "output_operation": "overwrite", "output_factor": "identity", "input_output_aliasing": "forbidden",
    "output_output_aliasing": "forbidden", "input_bindings": [{}], "output_bindings": [{}],
    "leaves": [{{"application_path": "{}", "source_application_abi": "velmorra-ostrel-plane-application-v2",
      "optimization_level": 2, "direct_codegen_optimization_level": 2, "input_len": {}, "output_len": {},
      "input_indices": [{}], "output_start": 0, "output_stop": {}}}]}})",
                     fmt::join(in, ", "), fmt::join(out, ", "), plane_path_of(application), inputs.size(), outputs,
                     fmt::join(indices, ", "), outputs);
}

inline std::string plane_arena_member(const ToyManifestShape& shape, const std::vector<ToyStageInput>& inputs,
                                      int outputs, std::string_view arena, int first_component,
                                      std::string_view application) {
  // Empty when the arena is off, otherwise a member with a leading comma. It can therefore follow
  // the evaluator object directly in the caller's template.
  if (!shape.plane_arena) return {};
  return fmt::format(R"(, "compiled_plane_arena": {})",
                     plane_arena_json(inputs, outputs, arena, first_component, application));
}

// Gives the list without its brackets, which stand in the callers' templates.
inline std::string joined_inputs(const std::vector<ToyStageInput>& inputs) {
  std::vector<std::string> out;
  for (const ToyStageInput& input : inputs) out.push_back(input_component_json(input));
  return fmt::format("{}", fmt::join(out, ", "));
}

// The global input vector holds the L + 2 value components, the (L + 1) x 4 momentum components
// and the model parameter MH (for four legs G = 27).
inline std::string stage_evaluator_json(const ToyManifestShape& shape) {
  const int legs = shape.legs;
  // The momenta follow the L + 2 value components, so with four legs they begin at 6.
  const int momentum_base = legs + 2;
  // The sources of legs 1 and 2 take parameters 0 and 1; as values they are complex.
  std::vector<ToyStageInput> inputs = {{"value", 0, 0, 0, 0, false}, {"value", 1, 0, 1, 1, false}};
  // The momentum of the combined current sits in slot L. With four legs its components are global
  // 22 to 25 and become parameters 2 to 5.
  for (int c = 0; c < 4; ++c) inputs.push_back({"momentum", legs, c, momentum_base + 4 * legs + c, 2 + c, true});
  // MH comes after all L + 1 momenta: 6 + 4 * 5 = 26 with four legs, the last entry of the global
  // vector. It becomes parameter 6.
  inputs.push_back({"model_parameter", 0, 0, momentum_base + 4 * (legs + 1), 6, true});
  // The counts 7, 2, 4 and 1 and the real-valued positions 2 to 6 are literals that describe the
  // input list built above. An added or removed input means changing them, and the 7 passed to
  // ostrel_json, by hand.
  return fmt::format(R"({{"stage_index": 1, "stage_kind": "current-combine", "subset_size": 2,
    "evaluator_label": "stage 1", "parameter_layout": "stage-local-value-momentum", "output_length": 2,
    "output_slots": [
      {{"value_slot_id": {0}, "current_id": {0}, "variant": "unpropagated", "component_start": {0}, "component_stop": {1},
       "output_start": 0, "output_stop": 1}},
      {{"value_slot_id": {1}, "current_id": {0}, "variant": "propagated", "component_start": {1}, "component_stop": {2},
       "output_start": 1, "output_stop": 2}}],
    "input_value_slot_ids": [0, 1], "output_value_slot_ids": [{0}, {1}], "interaction_ids": [0],
    "input_components": [{3}], "parameter_count": 7, "value_parameter_count": 2, "momentum_parameter_count": 4,
    "model_parameter_count": 1, "real_valued_inputs": [2, 3, 4, 5, 6], "expression_ready": true, "blockers": [],
    "evaluator": {4}{5}}})",
                     legs, legs + 1, legs + 2, joined_inputs(inputs), ostrel_json("stage1.app", 7, 2, shape.plane_arena),
                     plane_arena_member(shape, inputs, 2, "current", legs, "stage1.app"));
}

inline std::string amplitude_evaluator_json(const ToyManifestShape& shape) {
  // The root multiplies the unpropagated value of the combined current by the source of leg 3,
  // which is current 2.
  std::vector<ToyStageInput> inputs = {{"value", shape.legs, 0, shape.legs, 0, false}, {"value", 2, 0, 2, 1, false}};
  // Runs parallel to `inputs`, but names value slots where the inputs name currents.
  std::vector<int> slots = {shape.legs, 2};
  // With four legs this adds slot 3 as parameter 2 and slot 5 as parameter 3, so the slots become
  // [4, 2, 3, 5] and the count 4.
  if (shape.amplitude_reads_every_value) {
    for (int leg = 3; leg < shape.legs; ++leg) {
      // The size is read before the push, so it is the index the new input will have.
      inputs.push_back({"value", leg, 0, leg, static_cast<int>(inputs.size()), false});
      slots.push_back(leg);
    }
    // Same source id as the first input but one global component higher: this is the propagated
    // value of the same current.
    inputs.push_back({"value", shape.legs, 0, shape.legs + 1, static_cast<int>(inputs.size()), false});
    slots.push_back(shape.legs + 1);
  }
  // Taken after the optional inputs, because the parameter counts and the evaluator's input length
  // all use it. The inputs here are all values, so the value count equals the total.
  const int count = static_cast<int>(inputs.size());
  // An amplitude root is not stored as a value, hence the ids of -1 and the empty list of output
  // slots. On the plane arena its output goes to component 0 of the "amplitude" arena.
  return fmt::format(R"({{"stage_index": 0, "stage_kind": "amplitude-roots", "subset_size": null,
    "evaluator_label": "amplitude roots", "parameter_layout": "stage-local-value-momentum", "output_length": 1,
    "output_slots": [{{"value_slot_id": -1, "current_id": -1, "variant": "amplitude-root", "component_start": 0,
      "component_stop": 1, "output_start": 0, "output_stop": 1}}],
    "input_value_slot_ids": [{}], "output_value_slot_ids": [], "interaction_ids": [],
    "input_components": [{}], "parameter_count": {}, "value_parameter_count": {}, "momentum_parameter_count": 0,
    "model_parameter_count": 0, "real_valued_inputs": [], "expression_ready": true, "blockers": [],
    "evaluator": {}{}}})",
                     fmt::join(slots, ", "), joined_inputs(inputs), count, count,
                     ostrel_json("amplitude.app", count, 1, shape.plane_arena),
                     plane_arena_member(shape, inputs, 1, "amplitude", 0, "amplitude.app"));
}

inline std::string interaction_json(int legs) {
  // Reads the sources of legs 1 and 2 and fills both value slots of the combined current, so the
  // propagated and the unpropagated value are both marked as required. The ids here repeat those
  // of the stage evaluator and have to stay in step with it.
  return fmt::format(R"({{"interaction_id": 0, "vertex_kind": 3, "vertex_particles": [25, 25, 25],
    "left_current_id": 0, "right_current_id": 1, "result_current_id": {}, "left_slot": {}, "right_slot": {},
    "result_slot": {}, "left_value_slot": {}, "right_value_slot": {}, "result_value_slots": [{}, {}],
    "result_requires_propagated_value": true, "result_requires_unpropagated_value": true,
    "momentum_slots": {{"left": 0, "right": 1, "result": {}}}, "coupling": [0.0, -1.0], "color_weight": [1.0, 0.0],
    "accumulation": "sum-into-result-current",
    "lowering": {{"kind": 3, "backend": "ostrel", "tensor_names": ["SSS"], "expression_head": "SSS",
      "full_tensor_network_ready": true, "description": "three-scalar vertex", "kernel": "ss_to_s",
      "input_roles": ["scalar", "scalar"], "output_role": "scalar", "coupling_mode": "complex-coupling"}},
    "full_tensor_network_ready": true}})",
                     legs, slot_ref_json(0), slot_ref_json(1), slot_ref_json(legs), value_ref_json(0, 0, "source"),
                     value_ref_json(1, 1, "source"), value_ref_json(legs, legs, "unpropagated"),
                     value_ref_json(legs + 1, legs, "propagated"), legs);
}

inline std::string root_json(int legs) {
  // The right side is fixed to current 2, the source of leg 3. The left side is the unpropagated
  // value, matching the first input of the amplitude evaluator.
  return fmt::format(R"({{"output_index": 0, "root_id": 0, "kind": "vertex-closure", "left_current_id": {},
    "right_current_id": 2, "left_slot": {}, "right_slot": {}, "left_value_slot": {}, "right_value_slot": {},
    "vertex_kind": 3, "vertex_particles": [25, 25, 25], "coupling": [0.0, -1.0], "color_weight": [1.0, 0.0],
    "contraction": "scalar-product",
    "contraction_ir": {{"name": "scalar-product", "left_basis": "scalar", "right_basis": "scalar",
      "coefficients": [[1.0, 0.0]], "chirality_relation": "any", "metric_signature": null}},
    "coherent_group_id": 0, "helicity_weight": 1.0}})",
                     legs, slot_ref_json(legs), slot_ref_json(2), value_ref_json(legs, legs, "unpropagated"),
                     value_ref_json(2, 2, "source"));
}

// Calls `part` with 0 to count - 1 and puts a comma between the results, none at the end, as JSON
// demands. A count of 0 gives an empty string.
template <typename Part>
std::string joined(int count, Part part) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ",\n    ";
    out += part(i);
  }
  return out;
}

inline std::string capabilities_json(const ToyManifestShape& shape) {
  // Used for both the execution manifest and its stage evaluator set, so the two levels declare
  // the same ids.
  return shape.plane_arena ? fmt::format(R"("{}", "{}")", kPlaneArenaCapability, kOstrelCapability)
                           : fmt::format(R"("{}")", kOstrelCapability);
}

}  // namespace detail

// The complete compiled execution manifest of the toy process under `process_id`.
inline std::string execution_manifest_json(std::string_view process_id = kProcessId, const ToyManifestShape& shape = {}) {
  using namespace detail;
  // Currents and momentum slots number L + 1 and value slots L + 2; the counts in the template
  // below must match the lengths of the lists that `joined` builds.
  const int legs = shape.legs;
  std::string particles = joined(legs, [](int i) {
    return fmt::format(R"({{"label": {}, "index": {}, "pdg": 25, "outgoing_pdg": 25, "role": "{}", "momentum_slot": {}}})",
                       i + 1, i, i < 2 ? "initial" : "final", i);
  });
  // Used for both "final" and "peak", which is what makes "final_equals_peak" true.
  const std::string counts = fmt::format(
      R"({{"amplitude_root_count": 1, "current_count": {}, "interaction_count": 1, "interaction_evaluation_count": 1, "source_count": {}}})",
      legs + 1, legs);
  // Counts source components, momenta and MH: 4 + 20 + 1 = 25 with four legs. The global input
  // vector of the stages is longer by two, as it also holds both values of the combined current.
  const int flattened = legs + 4 * (legs + 1) + 1;
  std::vector<int> real_inputs;
  // Everything after the source components is real: positions 4 to 24 with four legs.
  for (int i = legs; i < flattened; ++i) real_inputs.push_back(i);
  // Carries its own leading comma, since it follows the amplitude stage as the last member of the
  // runtime schema. An empty recurrence leaves no trace.
  const std::string recurrence =
      shape.helicity_recurrence.empty() ? std::string() : ",\n    \"helicity_recurrence\": " + shape.helicity_recurrence;
  // Arguments are named because several values, such as the leg count, the key and the
  // capabilities, appear more than once. The stage count of 2 includes the amplitude stage, and
  // the parameter counts of the set are 0 because each stage counts its own.
  return fmt::format(R"({{
  "schema_version": 3, "kind": "velmorra-runtime-execution", "required_runtime_capabilities": [{capabilities}],
  "process": "{expression}", "key": "{key}", "color_accuracy": "lc", "external_pdg_order": [{pdgs}],
  "compiled": {{"kind": "generic-dag-stage-blueprint", "runtime_available": true, "runtime_unavailable_message": null,
    "stage_evaluators": {{"kind": "generic-dag-stage-evaluator-artifacts", "required_runtime_capabilities": [{capabilities}],
      "runtime_available": true, "runtime_unavailable_message": null, "parameter_count": 0, "value_parameter_count": 0,
      "momentum_parameter_count": 0, "model_parameter_count": 0, "real_valued_inputs": [],
      "parameter_layout": "stage-local-value-momentum", "stage_count": 2, "stages": [{stage}],
      "amplitude_stage": {amplitude}}}}},
  "dag_summary": {{"current_count": {currents}, "source_count": {legs}, "interaction_count": 1, "interaction_evaluation_count": 1,
    "amplitude_root_count": 1, "truncated": false}},
  "materialization_census": {{"abi": "velmorra-fully-resident-materialization-census-v1",
    "basis": "immutable-fully-resident-compiled-dag", "final": {counts}, "peak": {counts}, "final_equals_peak": true}},
  "runtime_schema": {{
    "schema_version": 3, "kind": "velmorra-runtime-execution-plan", "process_key": "{key}", "process": "{expression}",
    "external_particles": [{particles}],
    "model_parameters": [{{"name": "MH", "kind": "mass", "parameter_index": 0, "default": 125.0, "pdg": 25}}],
    "parameter_layout": {{"source_component_parameter_count": {legs}, "momentum_parameter_count": {momenta},
      "model_parameter_count": 1, "parameter_count_if_flattened": {flattened}, "value_component_count": {values},
      "source_components_complex": true, "momentum_components_real": true,
      "real_valued_inputs": [{real_inputs}]}},
    "current_storage": {{"component_count": {currents}, "number_type": "complex", "metadata_compacted": false,
      "current_slots": [{current_slots}]}},
    "value_storage": {{"component_count": {values}, "number_type": "complex", "metadata_compacted": false,
      "value_slots": [{value_slots}]}},
    "source_fill": {{"source_count": {legs}, "sources": [{sources}]}},
    "momentum_slots": [{momentum_slots}],
    "stages": [{{"stage_index": 1, "stage_kind": "current-combine", "subset_size": 2, "input_current_ids": [0, 1],
      "output_current_ids": [{legs}], "input_value_slot_ids": [0, 1], "output_value_slot_ids": [{legs}, {propagated}],
      "interaction_count": 1, "interactions_compacted": false, "interactions": [{interaction}]}}],
    "amplitude_stage": {{"stage_kind": "amplitude-roots", "output_count": 1, "roots": [{root}]}}{recurrence}}},
  "color_contraction_payload": null, "physics_reduction": null, "helicity_sum_execution": null,
  "helicity_selector_executions": [], "color_selector_executions": []
}}
)",
                     fmt::arg("capabilities", capabilities_json(shape)), fmt::arg("expression", kExpression),
                     fmt::arg("key", process_id), fmt::arg("pdgs", fmt::join(std::vector<int>(legs, 25), ", ")),
                     fmt::arg("stage", stage_evaluator_json(shape)), fmt::arg("amplitude", amplitude_evaluator_json(shape)),
                     fmt::arg("counts", counts), fmt::arg("currents", legs + 1), fmt::arg("legs", legs),
                     fmt::arg("momenta", 4 * (legs + 1)), fmt::arg("flattened", flattened),
                     fmt::arg("values", legs + 2), fmt::arg("propagated", legs + 1),
                     fmt::arg("real_inputs", fmt::join(real_inputs, ", ")), fmt::arg("particles", particles),
                     fmt::arg("current_slots", joined(legs + 1, [legs](int i) { return current_slot_json(i, legs); })),
                     fmt::arg("value_slots", joined(legs + 2, [legs](int i) { return value_slot_json(i, legs); })),
                     fmt::arg("sources", joined(legs, [&](int i) { return source_json(i, shape.helicities); })),
                     fmt::arg("momentum_slots", joined(legs + 1, [legs](int i) { return momentum_slot_json(i, legs); })),
                     fmt::arg("interaction", interaction_json(legs)), fmt::arg("root", root_json(legs)),
                     fmt::arg("recurrence", recurrence));
}

// The toy process's "physics.json": one helicity configuration, the colour singlet as one LC flow,
// one reduction group, the model parameter MH.
inline std::string physics_json(std::string_view process_id = kProcessId) {
  // The leg count is fixed at 4, in line with the four PDG codes that "artifact.json" declares for
  // a process.
  std::string particles = detail::joined(4, [](int i) {
    return fmt::format(R"({{"index": {}, "label": {}, "particle": "h", "pdg": 25, "role": "{}", "momentum_slot": {},
     "momentum_components": ["E", "px", "py", "pz"]}})",
                       i, i + 1, i < 2 ? "initial" : "final", i);
  });
  // The reduction group and the representative ids refer to "h0" and "singlet", so a renamed id
  // has to change in all these places. The load tests edit this text by exact match, on
  // "selectors", on the fourth particle and on 125.0, so even its spacing matters to them.
  return fmt::format(R"({{"schema_version": 1, "kind": "velmorra-resolved-physics", "process_id": "{}",
  "process": "{}", "color_accuracy": "lc",
  "coverage": {{"helicities": "complete", "color": "complete", "color_kind": "physical-lc-flows",
    "structural_zero_helicity_count": 0}},
  "external_particles": [{}],
  "helicities": [{{"id": "h0", "index": 0, "values": [0, 0, 0, 0], "computed": true, "structural_zero": false,
    "representative_id": "h0", "coefficient": 1.0}}],
  "color_components": [{{"kind": "lc-flow", "id": "singlet", "index": 0, "word": [], "computed": true,
    "representative_id": "singlet", "coefficient": 1.0}}],
  "reduction": {{"kind": "lc-diagonal", "groups": [{{"id": "group:0", "representative_helicity_id": "h0",
    "representative_color_id": "singlet", "physical_helicity_ids": ["h0"], "physical_color_ids": ["singlet"]}}]}},
  "model_parameters": [{{"name": "MH", "kind": "mass", "default_real": 125.0, "default_imaginary": 0.0,
    "mutable": true}}],
  "selectors": {{"helicity": true, "color_flow": true, "contracted_color": false}}
}}
)",
                     process_id, kExpression, particles);
}

// ---------------------------------------------------------------------------------------------
// The artifact directory.

// One declared payload file.
struct ToyPayload {
  // Relative to the artifact root. It is both the declared path and the place where write() puts
  // the file.
  std::string path;
  std::string role;
  // The source of the declared size and digest, so changing it before writing keeps the
  // declaration true.
  std::string bytes;
  // When unset, the member is left out of the declaration altogether, as for the configuration
  // files.
  std::optional<std::string> process_id = std::nullopt;
  std::string media_type = "application/json";
  // Sets the declared flag and also the file mode that write() applies.
  bool executable = false;
  bool host_target = false;  // declares the host target (evaluator-state payloads must)
};

struct ToyProcess {
  std::string id;
  // Should be the path of one of the artifact's payloads; nothing in this struct ties the two
  // together.
  std::string physics_path;
  // Should name the same ids as the process's execution manifest; add_toy_process replaces the
  // default for the plane arena.
  std::vector<std::string> capabilities = {std::string(kOstrelCapability)};
  // Pasted in unquoted, so it has to be a complete JSON array.
  std::string aliases = "[]";  // JSON text
};

// An artifact of toy processes: "artifact.json" is written from these fields, every payload's
// size and digest computed from its bytes.
struct ToyArtifact {
  std::string kind = "velmorra-process";
  std::vector<ToyProcess> processes;
  // Empty until it is set; toy_artifact points it to the execution manifest of its single process.
  std::string evaluator_manifest_path;
  // Kept apart from the process lists, so a test that changes one usually has to change the other
  // to get past the comparison it is not about.
  std::vector<std::string> runtime_capabilities = {std::string(kOstrelCapability)};
  std::vector<ToyPayload> payloads;
  // Goes into the producer's entry alone. Payloads that declare a target use the host triple
  // whatever this says.
  std::string producer_target = std::string(kHostTriple);

  // "artifact.json" as written.
  std::string manifest_json() const {
    std::vector<std::string> processes_json;
    for (const ToyProcess& p : processes) {
      // The fields are inserted without JSON escaping, so an id or path containing a quote or
      // backslash would give invalid JSON.
      processes_json.push_back(fmt::format(
          R"({{"id": "{}", "expression": "{}", "color_accuracy": "lc", "external_pdgs": [25, 25, 25, 25],
     "physics_path": "{}", "required_runtime_capabilities": [{}], "aliases": {}}})",
          p.id, kExpression, p.physics_path, quoted_ids(p.capabilities), p.aliases));
    }
    std::vector<std::string> payloads_json;
    for (const ToyPayload& p : payloads) {
      // The object is left open here so that optional members can follow; the closing brace is
      // added with the push below. Size and digest are computed afresh on each call, so late edits
      // to the bytes are picked up.
      std::string entry = fmt::format(
          R"({{"path": "{}", "role": "{}", "media_type": "{}", "size_bytes": {}, "sha256": "{}", "executable": {})",
          p.path, p.role, p.media_type, p.bytes.size(), digest_to_text(sha256(std::string_view(p.bytes))),
          p.executable);
      if (p.process_id) entry += fmt::format(R"(, "process_id": "{}")", *p.process_id);
      if (p.host_target) entry += fmt::format(R"(, "target": {{"triple": "{}", "cpu_features": []}})", kHostTriple);
      payloads_json.push_back(entry + "}");
    }
    // The artifact id is a constant and does not follow the contents. The load tests compare it,
    // and they also replace the exact text of the schema version line.
    return fmt::format(R"({{
  "schema_version": 3,
  "kind": "{kind}",
  "artifact_id": "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e",
  "created_utc": "2025-03-14T09:26:53Z",
  "producer": {{"distribution": "velmorra", "version": "0.2.0",
    "versions": {{"python_api": 1, "toml": 1, "compiled_model": 9, "process_artifact": 3, "runtime_physics": 1, "quillara_serialization": null, "c_abi": 1}},
    "target": {{"triple": "{target}", "cpu_features": []}}}},
  "model": {{"name": "sm", "source_kind": "built-in-sm", "content_sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "compiled_schema_version": 9}},
  "configuration": {{"toml_schema_version": 1, "requested_path": "config/requested.toml", "effective_path": "config/effective.toml", "adjustments": []}},
  "processes": [{processes}],
  "runtime": {{"engine": "trindle", "engine_version": "0.2.0", "evaluator_manifest_path": "{evaluator}",
    "required_runtime_capabilities": [{runtime}], "api_bundle_path": null}},
  "payloads": [
    {payloads}
  ],
  "dependencies": [],
  "extensions": {{"artifact_identity": {{"kind": "velmorra-runtime-payload-identity", "schema_version": 1}}}}
}}
)",
                       fmt::arg("kind", kind), fmt::arg("target", producer_target),
                       fmt::arg("processes", fmt::join(processes_json, ",\n    ")),
                       fmt::arg("evaluator", evaluator_manifest_path),
                       fmt::arg("runtime", quoted_ids(runtime_capabilities)),
                       fmt::arg("payloads", fmt::join(payloads_json, ",\n    ")));
  }

  // Writes every payload and "artifact.json" under `directory` (created when missing).
  void write(const std::filesystem::path& directory) const {
    for (const ToyPayload& p : payloads) {
      const std::filesystem::path file = directory / p.path;
      // Creates the directories down to the file, and with them the artifact root.
      std::filesystem::create_directories(file.parent_path());
      write_bytes(file, p.bytes);
      using std::filesystem::perms;
      // Replaces the mode instead of adding to it, so the result does not depend on the umask: the
      // owner may read and write, may also execute where declared, and others get nothing.
      std::filesystem::permissions(file, p.executable ? perms::owner_all : perms::owner_read | perms::owner_write);
    }
    // The manifest is generated at this point, from the same bytes that were just written.
    write_bytes(directory / "artifact.json", manifest_json());
  }

  // Meant for edits before write(). The reference points into the `payloads` vector, so adding a
  // payload may invalidate it.
  ToyPayload& payload(std::string_view path) {
    for (ToyPayload& p : payloads) {
      if (p.path == path) return p;
    }
    // A misspelled path thus fails the test at once instead of leaving the artifact unedited.
    throw std::runtime_error("no toy payload " + std::string(path));
  }

  static void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    // Binary mode keeps line ends as they are, so the file has exactly the size and digest
    // declared for it. An existing file is replaced.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + file.string());
  }

 private:
  static std::string quoted_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    // Adds quotes but does no escaping, which suffices for plain capability ids.
    for (const std::string& id : ids) out.push_back("\"" + id + "\"");
    return fmt::format("{}", fmt::join(out, ", "));
  }
};

// The payloads every toy artifact declares: both configuration files.
inline void add_configuration(ToyArtifact& artifact) {
  // These two paths are also written out in the "configuration" member of manifest_json, so they
  // have to change in both places.
  artifact.payloads.push_back({"config/requested.toml", "configuration-requested", "# requested\n"});
  artifact.payloads.push_back({"config/effective.toml", "configuration-effective", "# effective\n"});
}

// The payloads of one toy process under "processes/{id}": its physics, its execution manifest
// of `shape` and the evaluator applications the manifest names (with their plane applications on
// the plane arena, whose capability the process then also requires).
inline void add_toy_process(ToyArtifact& artifact, std::string_view id, const ToyManifestShape& shape = {}) {
  // The same prefix serves for the physics path in the process entry and for all payload paths,
  // which ties the entry to its files.
  const std::string directory = fmt::format("processes/{}", id);
  artifact.processes.push_back({std::string(id), directory + "/physics.json"});
  if (shape.plane_arena) {
    // The same ids in the same order as capabilities_json writes into the execution manifest.
    artifact.processes.back().capabilities = {std::string(kPlaneArenaCapability), std::string(kOstrelCapability)};
  }
  artifact.payloads.push_back({directory + "/physics.json", "runtime-physics", physics_json(id), std::string(id)});
  // The id doubles as the manifest's key and as the payload's process id, so one artifact can hold
  // several toy processes side by side.
  artifact.payloads.push_back({directory + "/execution.json", "evaluator-manifest", execution_manifest_json(id, shape),
                               std::string(id)});
  // These names have to match the application paths in stage_evaluator_json and
  // amplitude_evaluator_json, which are relative to the process directory.
  std::vector<std::string_view> applications = {"stage1.app", "amplitude.app"};
  // The names that plane_path_of derives from the two applications above.
  if (shape.plane_arena) applications.insert(applications.end(), {"stage1.plane", "amplitude.plane"});
  for (const std::string_view application : applications) {
    // The bytes are a short text naming the application. That is enough for sizes and digests, and
    // it gives each file a digest of its own. The last two values mean not executable and declared
    // for the host target.
    artifact.payloads.push_back({fmt::format("{}/{}", directory, application), "evaluator-state",
                                 fmt::format("application {}", application), std::string(id),
                                 "application/octet-stream", false, true});
  }
}

// The single-process artifact of the toy process, its execution manifest named directly.
inline ToyArtifact toy_artifact(const ToyManifestShape& shape = {}) {
  ToyArtifact artifact;
  add_configuration(artifact);
  add_toy_process(artifact, kProcessId, shape);
  // Must equal the path under which add_toy_process stored the execution manifest.
  artifact.evaluator_manifest_path = fmt::format("processes/{}/execution.json", kProcessId);
  // Has to come after add_toy_process: back() needs a process, and the plane arena may have
  // changed its list by then.
  artifact.runtime_capabilities = artifact.processes.back().capabilities;
  return artifact;
}

}  // namespace trindle::test::toy
