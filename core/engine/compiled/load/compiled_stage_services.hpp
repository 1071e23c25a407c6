// What the compiled runtime load asks of the parts of the engine that build and run compiled stage
// evaluators: the amplitude evaluators with their coherent amplitude groups, the loaded
// model-parameter evaluator leaf, the symmetric-group colour reducer and its workspace, and the
// Direct-Arena sources of the fused stages with their ownership check per colour sector. The load
// holds what they build behind the interfaces below and looks inside only through them.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/physics/lc_topology_replay.hpp"  // CoherentAmplitudeGroup
#include "records/topology_replay_contract.hpp"  // LcLabelPermutation

namespace trindle {

struct ColorSelectorSchedule;
struct EvaluatorManifest;
struct EvaluatorPayloadRoot;
struct GenericAmplitudeStageManifest;
struct GenericSerializedStageEvaluatorManifest;
struct GenericSourceRecordManifest;
struct GenericStageEvaluatorArtifactsManifest;
struct RecurrenceColorContraction;

// The amplitude evaluators of a compiled process, with their amplitude groups.
class CompiledAmplitudeEvaluators {
 public:
  virtual ~CompiledAmplitudeEvaluators() = default;
  // A copy of the amplitude-level gather mappings of the colour topology replay; none without.
  virtual std::optional<std::vector<LcLabelPermutation>> color_replay_gather_mappings() const = 0;
  // Whether the evaluators replay colour at amplitude level.
  virtual bool has_amplitude_color_replay() const = 0;
  // The coherent amplitude groups of the amplitude roots, one per coherent group id.
  virtual std::span<const CoherentAmplitudeGroup> coherent_groups() const = 0;
  // Whether the stage reduces its amplitudes through the symmetric-group colour transform.
  virtual bool reduces_through_symmetric_group_fft() const = 0;
};

// One loaded evaluator leaf (the model-parameter evaluator).
class CompiledEvaluatorLeaf {
 public:
  virtual ~CompiledEvaluatorLeaf() = default;
  // Complex outputs per point.
  virtual std::uint64_t output_count() const = 0;
  // Evaluates `point_count` points, their complex inputs point-major, into `outputs`
  // (point_count × output_count values); the evaluator's own failures are its TrindleErrors.
  virtual void evaluate_mapped(std::uint64_t point_count, std::span<const std::complex<double>> inputs,
                               std::span<std::complex<double>> outputs) = 0;
};

// The symmetric-group colour reduction of a stage, as the Direct-Arena sources receive it.
class SymmetricGroupRuntimeReducer {
 public:
  virtual ~SymmetricGroupRuntimeReducer() = default;
  // The f64 scalars per point that the Direct-Arena route reserves for the stage's reductions,
  // which size its tile.
  virtual std::uint64_t reduction_scalar_values_per_point() const = 0;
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

  // The generic stage evaluators of a level's serialized stages and its amplitude evaluator leaf,
  // held by `evaluators`; the helicity lane, the profiled route and the generic DAG run on them.
  // Services that build none leave the evaluators as they are.
  virtual void build_generic_stage_evaluators(CompiledAmplitudeEvaluators& /*evaluators*/,
                                              const GenericStageEvaluatorArtifactsManifest& /*artifacts*/,
                                              const EvaluatorPayloadRoot& /*payload_root*/) {}

  virtual std::unique_ptr<CompiledEvaluatorLeaf> load_canonical_evaluator_leaf(const EvaluatorManifest& evaluator,
                                                                              const EvaluatorPayloadRoot& payload_root) = 0;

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
