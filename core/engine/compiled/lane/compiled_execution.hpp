// One compiled execution level: everything the compiled runtime load builds from one execution
// manifest, and everything the evaluations of the "compiled" kind read and reuse at run time. The
// root level is the first member of the runtime object for every execution kind (the other kinds
// use its identity, shape and parameter members); a level owns its nested levels: the helicity-sum
// execution, the helicity-selector executions and the colour-selector executions by sector.
//
// After assembly a level's identity, shape, contracts, lanes and routes do not change; model
// parameter updates write its parameter table, masses and normalization factor, rebinding for a
// process alias writes its physics, replay mappings, reduction override and PDG order once, and
// evaluations write only the caches and buffers marked as such.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/loading/kind_loaders.hpp"
#include "records/compiled_route_records.hpp"
#include "records/plan_particles.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "records/selector_schedule_mode.hpp"
#include "records/process_physics.hpp"
#include "engine/physics/selections.hpp"
#include "engine/compiled/load/compiled_selector_executions.hpp"
#include "engine/compiled/load/compiled_stage_services.hpp"
#include "engine/compiled/load/helicity_recurrence_load.hpp"
#include "engine/compiled/load/runtime_model_parameters.hpp"
#include "records/topology_replay_contract.hpp"

namespace trindle {

struct LcTopologyReplaySelection;
struct MaterializedHelicityDirectTotalPlans;
struct MaterializedHelicitySchedule;
struct ResolvedLcTopologyReplay;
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

// The overall factor and the product of the normalization couplings when the load finished; a
// model-parameter update scales the factor by the ratio of the current product to this one.
// `coupling_product` is absent when a coupling with a nonzero power is not available.
struct LoadNormalization {
  double overall_factor = 1.0;
  std::optional<double> coupling_product;

  bool operator==(const LoadNormalization&) const = default;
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

// The LC topology replay selection cached for one resolved request.
struct CachedReplaySelection {
  SelectionComponents request;
  std::shared_ptr<const LcTopologyReplaySelection> selection;
};

struct CompiledExecution final : KindLaneState {
  CompiledExecution();
  ~CompiledExecution() override;
  CompiledExecution(CompiledExecution&&) noexcept;
  CompiledExecution& operator=(CompiledExecution&&) noexcept;

  // Identity and shape.
  std::string process;  // the representative process
  std::string key;      // the representative process key
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::uint64_t external_leg_count = 0;
  std::vector<std::uint8_t> incoming;  // per external particle
  CompiledRuntimeCounts counts;

  // Parameters and normalization. The parameter table holds one value per plan record, at its
  // `parameter_index`; settable parameters are reached by name through `runtime_model_parameters`,
  // every record by its `name` through `runtime_parameter_index`.
  std::vector<GenericRuntimeModelParameterManifest> model_parameters;  // ascending parameter index
  std::vector<double> model_parameter_values;
  std::vector<std::pair<std::string, double>> model_parameter_names;  // (name, default)
  RuntimeModelParameterTable runtime_model_parameters;
  std::map<std::string, std::uint64_t, std::less<>> runtime_parameter_index;
  std::optional<CompiledModelParameterEvaluator> model_parameter_evaluator;
  std::map<std::int32_t, double> particle_masses;                 // by PDG code
  std::map<std::int32_t, std::string> particle_mass_parameters;  // by PDG code
  CompiledNormalization normalization;
  LoadNormalization load_normalization;

  // Generic DAG records.
  std::vector<GenericSourceRecordManifest> sources;
  std::vector<GenericMomentumSlotManifest> momentum_slots;

  // Topology replay. The LC contract's `label_permutations` are the mappings in force; the base
  // permutations stay as loaded, so that an alias relabels them from scratch.
  LcTopologyReplayContract lc_topology_replay;
  bool lc_topology_replay_enabled = false;
  std::shared_ptr<const std::vector<LcLabelPermutation>> lc_base_label_permutations;
  LcTopologyReplayContract color_topology_replay;
  bool color_topology_replay_enabled = false;
  // Filled on first use and emptied by every rebinding of the replay's inputs.
  std::shared_ptr<const ResolvedLcTopologyReplay> lc_replay_cache;
  std::optional<CachedReplaySelection> lc_replay_selection_cache;

  // Helicity lane.
  std::optional<CompiledHelicityRecurrence> helicity_recurrence;
  // By resolved helicity position; absent when the level has no helicity lane.
  std::optional<std::vector<std::shared_ptr<const MaterializedHelicitySchedule>>> helicity_schedules;
  std::unique_ptr<CompiledExecution> helicity_sum_execution;
  std::vector<std::unique_ptr<CompiledExecution>> helicity_selector_executions;
  std::map<std::uint64_t, std::size_t> selector_domain_lanes;         // domain id -> execution position
  std::vector<SelectorScheduleMode> helicity_selector_schedule_modes;  // per execution
  // The direct-total plans of the lane's Direct-Arena totals, built by the calls that need them.
  std::unique_ptr<MaterializedHelicityDirectTotalPlans> helicity_direct_total_plans;

  // Colour selection: per materialized sector, the active chunks of every stage and of the
  // amplitude evaluator.
  std::optional<ColorSelectorScheduleMap> compiled_color_selector;
  std::map<std::int64_t, std::unique_ptr<CompiledExecution>> color_selector_executions;  // by materialized sector

  // Evaluators; on the plane-arena route only.
  std::unique_ptr<CompiledAmplitudeEvaluators> amplitude_evaluators;
  std::unique_ptr<CompiledDirectArenaSources> direct_arena_sources;
  std::map<std::int64_t, std::unique_ptr<CompiledSourceOwnership>> source_ownership;  // by colour sector

  // Resolved physics and the level's own reduction, which replaces the physics' reduction here.
  std::optional<Reduction> physics_reduction;
  std::shared_ptr<const ResolvedPhysicsMetadata> resolved_physics;

  // Per-call buffers, kept between calls and lent to one call at a time.
  std::vector<std::complex<double>> state_buffer;
  bool state_stale = false;
  std::vector<double> retained_totals;
  std::vector<double> replay_momenta;
  std::vector<double> routed_replay_momenta;
  std::vector<double> routed_replay_values;
  // The plane-native reduction scratch of the compiled Direct-Arena route (real, imaginary).
  std::vector<double> plane_scratch_real;
  std::vector<double> plane_scratch_imag;
};

// Visits the nested levels of `execution` in the order every walk over a runtime tree uses: the
// helicity-sum execution, the helicity-selector executions in order, then the colour-selector
// executions in ascending sector order.
template <typename Execution, typename Visit>
void for_each_nested_execution(Execution& execution, Visit&& visit) {
  if (execution.helicity_sum_execution) visit(*execution.helicity_sum_execution);
  for (auto& nested : execution.helicity_selector_executions) visit(*nested);
  for (auto& [sector, nested] : execution.color_selector_executions) visit(*nested);
}

}  // namespace trindle
