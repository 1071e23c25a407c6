// The loaded state of a "compiled" process and its load: the execution contracts built from the
// manifest alone (topology replays, helicity recurrence, model tables, runtime model parameters,
// normalization, identity and counts), the colour-selector schedules, the nested executions loaded
// by the same load, and the evaluators and Direct-Arena sources of the plane arena.
//
// A load is one ordered pass over a manifest that passed the generic runtime schema validation:
// it takes fields out of the manifest as it goes, and the first failure releases everything built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/loading/kind_loaders.hpp"
#include "engine/manifest/compiled_route_records.hpp"
#include "engine/manifest/plan_particles.hpp"
#include "engine/manifest/plan_source_records.hpp"
#include "engine/manifest/plan_storage.hpp"
#include "engine/physics/process_physics.hpp"
#include "engine/runtime_load/compiled_selector_executions.hpp"
#include "engine/runtime_load/compiled_stage_services.hpp"
#include "engine/runtime_load/helicity_recurrence_load.hpp"
#include "engine/runtime_load/runtime_model_parameters.hpp"
#include "engine/validation/topology_replay_contract.hpp"

namespace trindle {

struct CompiledColorContractionPayloadManifest;
struct EvaluatorPayloadRoot;
struct ExecutionManifest;
struct ResolvedPhysicsMetadata;

// The factor every result of the process is multiplied by, and its parts.
struct CompiledNormalization {
  double overall_factor = 1.0;  // global coupling factor x colour factor / (average x identical)
  double color_factor = 1.0;    // 1.0 when the colour contraction includes it
  double average_factor = 1.0;
  double identical_factor = 1.0;
  std::int32_t qcd_coupling_power = 0;
  std::int32_t electroweak_coupling_power = 0;

  bool operator==(const CompiledNormalization&) const = default;
};

struct CompiledRuntimeCounts {
  std::uint64_t stages = 0;
  std::uint64_t amplitude_outputs = 0;
  std::uint64_t currents = 0;
  std::uint64_t sources = 0;
  std::uint64_t interactions = 0;
  std::uint64_t momentum_parameters = 0;
  std::uint64_t value_components = 0;
  std::uint64_t stage_local_parameters = 0;  // value components + momentum parameters + model parameters

  bool operator==(const CompiledRuntimeCounts&) const = default;
};

// The derived model parameters and the leaf that computes them.
struct CompiledModelParameterEvaluator {
  std::unique_ptr<CompiledEvaluatorLeaf> evaluator;
  std::vector<std::uint64_t> input_parameter_indices;
  std::vector<GenericDerivedParameterOutputManifest> outputs;
};

struct CompiledColorSelectorExecution {
  std::unique_ptr<CompiledRuntimeState> state;
  std::int64_t materialized_sector_id = 0;
};

struct CompiledRuntimeState final : KindLaneState {
  CompiledRuntimeState();
  ~CompiledRuntimeState() override;
  CompiledRuntimeState(CompiledRuntimeState&&) noexcept;
  CompiledRuntimeState& operator=(CompiledRuntimeState&&) noexcept;

  // Execution contracts.
  LcTopologyReplayContract lc_topology_replay;
  bool lc_topology_replay_enabled = false;
  LcTopologyReplayContract color_topology_replay;
  bool color_topology_replay_enabled = false;
  std::optional<CompiledHelicityRecurrence> helicity_recurrence;
  std::map<std::int32_t, double> particle_masses;                 // by PDG code
  std::map<std::int32_t, std::string> particle_mass_parameters;  // by PDG code
  std::vector<std::uint8_t> incoming;                            // per external particle
  std::vector<GenericRuntimeModelParameterManifest> model_parameters;  // ascending parameter index
  std::vector<double> model_parameter_values;
  std::vector<std::pair<std::string, double>> model_parameter_names;  // (name, default)
  RuntimeModelParameterTable runtime_model_parameters;
  CompiledNormalization normalization;
  std::string process;
  std::string key;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::optional<Reduction> physics_reduction;
  std::vector<GenericSourceRecordManifest> sources;
  std::vector<GenericMomentumSlotManifest> momentum_slots;
  CompiledRuntimeCounts counts;

  std::optional<ColorSelectorScheduleMap> color_selector_schedules;

  // Nested executions.
  std::unique_ptr<CompiledRuntimeState> helicity_sum_execution;
  std::vector<std::unique_ptr<CompiledRuntimeState>> helicity_selector_executions;
  std::map<std::uint64_t, std::size_t> helicity_selector_by_domain;  // domain id -> execution position
  std::vector<std::uint8_t> helicity_selector_nested_runtime;       // per execution
  std::vector<CompiledColorSelectorExecution> color_selector_executions;

  // Evaluators; the last three on the plane-arena route only.
  std::optional<CompiledModelParameterEvaluator> model_parameter_evaluator;
  std::unique_ptr<CompiledAmplitudeEvaluators> amplitude_evaluators;
  std::unique_ptr<CompiledDirectArenaSources> direct_arena_sources;
  std::map<std::int64_t, std::unique_ptr<CompiledSourceOwnership>> source_ownership;  // by colour sector
};

// The two replay bounds a load hands its nested executions; absent below an LC topology replay
// whose bounds cannot be computed.
struct CompiledReplayBounds {
  std::uint64_t bound_a = 0;
  std::uint64_t bound_b = 0;

  bool operator==(const CompiledReplayBounds&) const = default;
};
using CompiledLoadContext = std::optional<CompiledReplayBounds>;
inline constexpr CompiledLoadContext kTopLevelCompiledLoadContext = CompiledReplayBounds{};

// The base state: everything the manifest alone determines. Artifact "an artifact cannot enable LC
// and contracted-color topology replay together", "generic runtime normalization is inconsistent"
// (average and identical factors must be finite and positive, colour and global factors finite),
// "normalization coupling power {} exceeds i32"; the called checks' errors pass on.
CompiledRuntimeState load_compiled_execution_contracts(std::unique_ptr<ExecutionManifest> manifest);

// (0, 0) without an enabled LC topology replay; else the largest lane value and the product of the
// two counts of its selection. Artifact "enabled LC topology replay has no authenticated source
// group", "enabled LC topology replay has no authenticated target components".
CompiledReplayBounds compute_lc_topology_replay_bounds(const CompiledRuntimeState& state,
                                                       const CompiledAmplitudeEvaluators& evaluators,
                                                       const ResolvedPhysicsMetadata& physics,
                                                       CompiledStageServices& services);

// The colour topology replay's mappings against the amplitude evaluators' gather (Artifact).
void check_color_topology_replay_proof(const CompiledRuntimeState& state);

// The physics checks of a compiled colour-contraction payload (Compatibility), then the payload
// read from the evaluator payload container and decoded; none without a payload.
std::shared_ptr<const RecurrenceColorContraction> load_symmetric_group_fft_diagnostic(
    const std::optional<CompiledColorContractionPayloadManifest>& payload, const EvaluatorPayloadRoot& payload_root,
    const ResolvedPhysicsMetadata& physics);

// The compiled runtime state of a validated manifest, its nested executions loaded the same way.
std::unique_ptr<CompiledRuntimeState> load_compiled_runtime(std::unique_ptr<ExecutionManifest> manifest,
                                                            const EvaluatorPayloadRoot& payload_root,
                                                            std::shared_ptr<const ResolvedPhysicsMetadata> physics,
                                                            CompiledLoadContext context, CompiledStageServices& services);

// The compiled kind's loader: `load_compiled_runtime` with the top-level context.
class CompiledRuntimeLoader final : public CompiledKindLoader {
 public:
  explicit CompiledRuntimeLoader(CompiledStageServices& services) : services_(services) {}
  std::unique_ptr<KindLaneState> load(std::unique_ptr<ExecutionManifest> manifest, EvaluatorPayloadRoot payload_root,
                                      std::shared_ptr<const ResolvedPhysicsMetadata> physics) override;

 private:
  CompiledStageServices& services_;
};

}  // namespace trindle
