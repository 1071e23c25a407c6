#pragma once
// The identity of a decoded eager plan: the proof that the plan, its execution manifest and the
// process physics describe one process, and the records the runtime needs beyond the plan,
// rebuilt from the plan's rows, exact-IR texts and retained tables.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eager/plan/plan_v3.hpp"
#include "engine/eager/common/parameter_maps.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "records/plan_particles.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "records/topology_replay.hpp"
#include "records/process_physics.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "records/topology_replay_contract.hpp"
#include "json/json_value.hpp"

namespace trindle {

// The plan's normalization text, parsed: a JSON object (other keys passed over) or an array of up
// to six values in field order; absent fields keep their defaults.
struct EagerRuntimeNormalization {
  double color_factor = 1.0;
  double global_coupling_factor = 1.0;
  double average_factor = 1.0;
  double identical_factor = 1.0;
  std::uint64_t qcd_coupling_power = 0;
  std::uint64_t electroweak_coupling_power = 0;
  bool operator==(const EagerRuntimeNormalization&) const = default;
};

// The normalization text of exact-IR entry `id`: Serialization "could not parse eager {}
// canonical IR {}: {}" (label "runtime normalization") when it does not parse or anything but
// whitespace follows the value.
EagerRuntimeNormalization parse_eager_runtime_normalization(std::string_view text, std::uint32_t id);

struct EagerPlanIdentity {
  std::optional<LcTopologyReplayManifest> lc_topology_replay;
  std::optional<ColorTopologyReplayManifest> color_topology_replay;
  std::string process;
  std::string key;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::vector<GenericSourceRecordManifest> sources;
  std::vector<GenericMomentumSlotManifest> momentum_slots;
  std::vector<std::uint8_t> momentum_leg_negated;  // per external particle: 1 when initial
  LcTopologyReplayContract lc_topology_replay_contract;
  LcTopologyReplayContract color_topology_replay_contract;
  std::vector<GenericRuntimeModelParameterManifest> model_parameters;
  std::vector<double> parameter_defaults;
  std::shared_ptr<const ResolvedPhysicsMetadata> resolved_physics;
  std::uint64_t external_leg_count = 0;
  std::uint64_t common_parameter_count = 0;
  std::uint64_t value_component_count = 0;
  std::uint64_t momentum_component_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t source_count = 0;
  std::uint64_t interaction_count = 0;
  std::uint64_t stage_count = 0;
  std::uint64_t amplitude_count = 0;
  EagerParticleMassValues particle_mass_values;
  EagerParticleMassNames particle_mass_names;
  double global_normalization = 1.0;
  double effective_color_factor = 1.0;
  double average_factor = 1.0;
  double identical_factor = 1.0;
  std::uint64_t qcd_coupling_power = 0;
  std::uint64_t electroweak_coupling_power = 0;
  EagerParameterIndexByName parameter_index_by_name;
  EagerLogicalParameterSlots logical_parameter_slots;
};

// Proves that `plan`, `manifest` and `physics` describe one process and derives the identity
// record; the physics is consumed on every path. Failures: the physics check's; Integrity
// "eager plan-v3 identity does not match its manifest and resolved physics", "eager plan-v3
// decoded counts do not match its DAG summary", "invalid eager runtime normalization IR", "eager
// runtime normalization is not finite"; the normalization text's; the errors of the replay,
// model-parameter, momentum-slot and source steps; Artifact "eager {} layout overflows" and
// "eager common parameter count overflows".
EagerPlanIdentity resolve_eager_plan_identity(const EagerPlanV3& plan, const EagerV3ExecutionManifest& manifest,
                                              ProcessPhysics physics);

// The plan's normalization text (exact-IR entry `normalization_ir_id` of the retained table
// "metadata"), parsed and checked: Integrity "runtime normalization references absent canonical IR
// {}", "invalid eager runtime normalization IR"; the parse's and the lookup's errors.
EagerRuntimeNormalization read_eager_runtime_normalization(const EagerPlanV3& plan);

// The global normalization with `color_factor` (the normalization's own under leading colour, 1
// under a contracted one): global coupling factor × colour factor / (identical × average factor);
// Integrity "eager runtime normalization is not finite" when it is not finite.
double eager_global_normalization(const EagerRuntimeNormalization& normalization, double color_factor);

// The momentum slot of every momenta-table row, in order.
std::vector<GenericMomentumSlotManifest> collect_eager_momentum_slots(const EagerPlanV3& plan,
                                                                     std::uint64_t external_particle_count);

// The source records of every sources-table row, in order, from the retained "currents" metadata;
// the massive sources' mass bindings are added to the two maps.
std::vector<GenericSourceRecordManifest> decode_eager_current_sources(
    const EagerPlanV3& plan, const EagerRetainedTables& retained, const ProcessPhysics& physics,
    const EagerLogicalParameterSlots& logical_parameter_slots, std::span<const double> parameter_defaults,
    EagerParticleMassValues& particle_mass_values, EagerParticleMassNames& particle_mass_names);

// The exact schema of the plan: the identity resolved, then its JSON with `amplitude_stage`.
JsonValue build_eager_exact_schema(const EagerPlanV3& plan, const EagerV3ExecutionManifest& manifest,
                                   ProcessPhysics physics, JsonValue amplitude_stage);

}  // namespace trindle
