#pragma once
// The model parameters of an eager plan: the parameters-table rows rebuilt as generic records,
// their proof against the process physics, and the maps that source decoding and the runtime
// read (defaults, slots by name, logical slots, particle masses).
//
// A real scalar parameter takes one value slot; a complex one takes one slot per component, its
// components gathered under their common `runtime_name`. The logical parameter of a record is
// named by its `runtime_name` when present, else by its `name`. Every failure is Integrity except
// an unknown kind text (Compatibility); errors of the lookups and of the row decoding pass through.

#include <cstdint>
#include <span>
#include <vector>

#include "eager/plan/plan_v3.hpp"
#include "engine/eager/common/parameter_maps.hpp"
#include "records/plan_particles.hpp"
#include "records/process_physics.hpp"

namespace trindle {

// One record per parameters-table row, in row order, with `pdg` from the i32 column "pdg" of the
// retained table "model_parameters" (the lookups' errors; "retained model-parameter PDGs have the
// wrong row count" unless it holds one value per row). The first row error ends the decoding.
std::vector<GenericRuntimeModelParameterManifest> decode_eager_model_parameters(const EagerPlanV3& plan,
                                                                                const EagerRetainedTables& retained);

// The first step of `check_eager_parameters_against_physics`, which reads the records alone: every
// kind text mapped (Compatibility "unsupported eager model-parameter kind {}") and every logical
// parameter of one kind (Integrity "eager logical parameter has inconsistent kinds").
void check_eager_logical_parameter_kinds(std::span<const GenericRuntimeModelParameterManifest> model_parameters);

// Proves that the records describe the physics model parameters: the records' logical parameters
// (kind by the eager kind text, real and imaginary defaults, a later record overwriting an earlier
// one) against the physics ones, one to one by name, kinds equal and defaults equal as 64-bit
// patterns. Compatibility "unsupported eager model-parameter kind {}" (quoted text); Integrity
// "eager logical parameter has inconsistent kinds", "eager runtime and resolved physics parameter
// counts disagree", "resolved physics parameter is absent from eager runtime", "eager runtime
// parameter {} disagrees with resolved physics: runtime kind={} defaults=({},{}), physics kind={}
// defaults=({},{})" (quoted name, kinds by their enumerator names, defaults as "0x" and 16
// lowercase hexadecimal digits).
void check_eager_parameters_against_physics(std::span<const GenericRuntimeModelParameterManifest> model_parameters,
                                            std::span<const ModelParameter> physics_parameters);

// The `default` of every record, in order.
std::vector<double> eager_parameter_defaults(std::span<const GenericRuntimeModelParameterManifest> model_parameters);

// Record `name` to `parameter_index`: "eager model-parameter names are not unique" when two
// records share a name.
EagerParameterIndexByName parameter_index_by_name(
    std::span<const GenericRuntimeModelParameterManifest> model_parameters);

// Logical parameter name to its slots: a record without `runtime_name` is a scalar (its index, no
// imaginary slot); the others are the "real" and "imag" components of the complex parameter of
// their runtime name. "duplicate eager scalar parameter", "complex eager parameter lacks component
// metadata", "duplicate eager complex parameter component", then per complex parameter in
// ascending name order "complex eager parameter lacks a real slot", "conflicting eager logical
// parameter" (a scalar of the same name).
EagerLogicalParameterSlots build_logical_parameter_slots(
    std::span<const GenericRuntimeModelParameterManifest> model_parameters);

// The particle masses that the "particle_mass" records declare, before source decoding adds the
// masses of massive sources.
struct EagerParticleMassParameters {
  EagerParticleMassValues particle_mass_values;  // PDG code to mass default
  EagerParticleMassNames particle_mass_names;    // PDG code to the mass parameter's name
};

// Over the records of kind text "particle_mass", in order: "particle-mass parameter lacks a
// retained PDG", "invalid or duplicate particle-mass parameter" (a default below zero or not a
// number, -0.0 being accepted, or a PDG seen before).
EagerParticleMassParameters collect_particle_mass_parameters(
    std::span<const GenericRuntimeModelParameterManifest> model_parameters);

}  // namespace trindle
