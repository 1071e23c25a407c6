// What the compiled runtime load asks of the parts of the engine that build and run compiled stage
// evaluators: the amplitude evaluators and the loaded model-parameter evaluator leaf, the
// symmetric-group colour reducer and its workspace, the Direct-Arena sources of the fused stages
// with their ownership check per colour sector, the derived model parameters, and the resolution
// of an LC topology replay against the amplitude groups. The load holds what they build behind the
// interfaces below and never looks inside.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/validation/topology_replay_contract.hpp"  // LcLabelPermutation

namespace trindle {

struct ColorSelectorSchedule;
struct CompiledRuntimeState;
struct EvaluatorManifest;
struct EvaluatorPayloadRoot;
struct GenericAmplitudeStageManifest;
struct GenericDerivedParameterOutputManifest;
struct GenericSerializedStageEvaluatorManifest;
struct GenericSourceRecordManifest;
struct GenericStageEvaluatorArtifactsManifest;
struct RecurrenceColorContraction;
struct ResolvedPhysicsMetadata;

// The amplitude evaluators of a compiled process, with their amplitude groups.
class CompiledAmplitudeEvaluators {
 public:
  virtual ~CompiledAmplitudeEvaluators() = default;
  // A copy of the amplitude-level gather mappings of the colour topology replay; none without.
  virtual std::optional<std::vector<LcLabelPermutation>> color_replay_gather_mappings() const = 0;
  // Whether the evaluators replay colour at amplitude level.
  virtual bool has_amplitude_color_replay() const = 0;
};

// One loaded evaluator leaf (the model-parameter evaluator).
class CompiledEvaluatorLeaf {
 public:
  virtual ~CompiledEvaluatorLeaf() = default;
};

class SymmetricGroupRuntimeReducer {
 public:
  virtual ~SymmetricGroupRuntimeReducer() = default;
};

// The source components and prototype planes of the fused stages.
class CompiledDirectArenaSources {
 public:
  virtual ~CompiledDirectArenaSources() = default;
};

// The result of the source ownership check of one colour sector.
class CompiledSourceOwnership {
 public:
  virtual ~CompiledSourceOwnership() = default;
};

// The selection an LC topology replay resolves to: one lane value per entry and two counts.
struct LcTopologyReplaySelection {
  std::vector<std::uint64_t> lane_values;
  std::uint64_t first_count = 0;
  std::uint64_t second_count = 0;
};

struct CompiledDirectArenaSourceInputs {
  std::span<const GenericSerializedStageEvaluatorManifest> stages;
  const GenericStageEvaluatorArtifactsManifest& artifacts;
  const EvaluatorPayloadRoot& payload_root;
  std::span<const GenericSourceRecordManifest> sources;
  std::uint64_t value_component_count = 0;
  std::uint64_t momentum_parameter_count = 0;
  std::uint64_t model_parameter_count = 0;
  std::uint64_t amplitude_output_length = 0;
  std::shared_ptr<const SymmetricGroupRuntimeReducer> reducer;  // none without a child context
};

// Each operation returns its result or throws its own TrindleError, which the load passes on.
class CompiledStageServices {
 public:
  virtual ~CompiledStageServices() = default;

  virtual std::unique_ptr<CompiledAmplitudeEvaluators> build_amplitude_evaluators(
      const GenericAmplitudeStageManifest& amplitude_stage, const GenericStageEvaluatorArtifactsManifest& artifacts,
      std::shared_ptr<const RecurrenceColorContraction> diagnostic) = 0;

  // The coherent groups of the amplitude evaluators, the replay resolved against them and the
  // physics, and its selection.
  virtual LcTopologyReplaySelection resolve_lc_topology_replay_selection(const CompiledRuntimeState& state,
                                                                         const CompiledAmplitudeEvaluators& evaluators,
                                                                         const ResolvedPhysicsMetadata& physics) = 0;

  virtual std::unique_ptr<CompiledEvaluatorLeaf> load_canonical_evaluator_leaf(const EvaluatorManifest& evaluator,
                                                                              const EvaluatorPayloadRoot& payload_root) = 0;

  // Runs the leaf once on the input slots of `values` and writes the derived slots into them.
  virtual void evaluate_derived_model_parameters(const CompiledEvaluatorLeaf& evaluator,
                                                 std::span<const std::uint64_t> input_parameter_indices,
                                                 std::span<const GenericDerivedParameterOutputManifest> outputs,
                                                 std::vector<double>& values) = 0;

  virtual std::shared_ptr<const SymmetricGroupRuntimeReducer> symmetric_group_runtime_reducer(
      const CompiledAmplitudeEvaluators& evaluators, std::uint64_t resolved_footprint, std::uint64_t bound_a,
      std::uint64_t bound_b) = 0;

  virtual std::unique_ptr<CompiledDirectArenaSources> build_compiled_direct_arena_sources(
      const CompiledDirectArenaSourceInputs& inputs) = 0;

  virtual void prepare_symmetric_group_workspace(CompiledAmplitudeEvaluators& evaluators,
                                                 const CompiledDirectArenaSources& sources) = 0;

  virtual std::unique_ptr<CompiledSourceOwnership> check_compiled_direct_source_ownership(
      const CompiledDirectArenaSources& sources, const ColorSelectorSchedule& schedule) = 0;
};

}  // namespace trindle
