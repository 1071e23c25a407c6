// The amplitude stages of the compiled runtime load: what the load holds for a level's amplitude
// evaluators (the amplitude stage and the level's generic stage evaluators), and the stage-building
// services that build them. The Direct-Arena sources of the fused stages and their ownership checks
// come from the services given at construction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/compiled/load/compiled_stage_services.hpp"
#include "evaluator/amplitude/amplitude_stage.hpp"
#include "evaluator/stage/stage_evaluator.hpp"

namespace trindle {

// A level's amplitude stage with its generic stage evaluators, in stage order.
class CompiledGenericStages final : public CompiledAmplitudeEvaluators {
 public:
  explicit CompiledGenericStages(GenericAmplitudeStage stage) : stage(std::move(stage)) {}

  std::optional<std::vector<LcLabelPermutation>> color_replay_gather_mappings() const override;
  bool has_amplitude_color_replay() const override { return stage.replay_gather.has_value(); }
  std::span<const CoherentAmplitudeGroup> coherent_groups() const override { return stage.coherent_groups; }
  bool reduces_through_symmetric_group_fft() const override;

  GenericAmplitudeStage stage;
  std::vector<StageEvaluator> stage_evaluators;
  // The f64 scalars the Direct-Arena route reserves for the reductions, recorded when the load
  // configures the route (`AmplitudeStageServices::symmetric_group_runtime_reducer`).
  mutable std::optional<std::uint64_t> reduction_scalar_footprint;
};

// The symmetric-group reduction of a stage with its reduction scalar footprint, as the
// Direct-Arena sources receive it.
struct CompiledSymmetricGroupReducer final : SymmetricGroupRuntimeReducer {
  CompiledSymmetricGroupReducer(std::shared_ptr<const SymmetricGroupColorReduction> reduction, std::uint64_t footprint)
      : reduction(std::move(reduction)), footprint(footprint) {}
  std::uint64_t reduction_scalar_values_per_point() const override { return footprint; }
  std::shared_ptr<const SymmetricGroupColorReduction> reduction;
  std::uint64_t footprint = 0;
};

class AmplitudeStageServices final : public CompiledStageServices {
 public:
  // `direct_arena` builds the Direct-Arena sources and checks their ownership; not owned.
  explicit AmplitudeStageServices(CompiledStageServices& direct_arena) noexcept : direct_arena_(direct_arena) {}

  // `build_amplitude_evaluators` of the artifacts' amplitude stage evaluator.
  std::unique_ptr<CompiledAmplitudeEvaluators> build_amplitude_evaluators(
      const GenericAmplitudeStageManifest& amplitude_stage, const GenericStageEvaluatorArtifactsManifest& artifacts,
      std::shared_ptr<const RecurrenceColorContraction> diagnostic) override;

  // Every serialized stage through `build_stage_evaluator`, in order, then the amplitude leaf.
  void build_generic_stage_evaluators(CompiledAmplitudeEvaluators& evaluators,
                                      const GenericStageEvaluatorArtifactsManifest& artifacts,
                                      const EvaluatorPayloadRoot& payload_root) override;

  std::unique_ptr<CompiledEvaluatorLeaf> load_canonical_evaluator_leaf(const EvaluatorManifest& evaluator,
                                                                      const EvaluatorPayloadRoot& payload_root) override;

  // Records the reduction scalar footprint (`compiled_reduction_scalar_footprint` with the resolved
  // footprint and the two bounds as the routed counts); the stage's symmetric-group reduction with
  // that footprint, or none for the other reducers.
  std::shared_ptr<const SymmetricGroupRuntimeReducer> symmetric_group_runtime_reducer(
      const CompiledAmplitudeEvaluators& evaluators, std::uint64_t resolved_footprint, std::uint64_t bound_a,
      std::uint64_t bound_b) override;

  std::unique_ptr<CompiledDirectArenaSources> build_compiled_direct_arena_sources(
      const CompiledDirectArenaSourceInputs& inputs) override {
    return direct_arena_.build_compiled_direct_arena_sources(inputs);
  }

  // Nothing for the leading-colour and contraction reducers. A symmetric-group stage gets its
  // workspace for exactly the point tile of the sources' Direct-Arena route
  // (`trindle::prepare_symmetric_group_workspace`, whose errors pass on).
  void prepare_symmetric_group_workspace(CompiledAmplitudeEvaluators& evaluators,
                                         const CompiledDirectArenaSources& sources) override;

  std::unique_ptr<CompiledSourceOwnership> check_compiled_direct_source_ownership(
      const CompiledDirectArenaSources& sources, const ColorSelectorSchedule& schedule) override {
    return direct_arena_.check_compiled_direct_source_ownership(sources, schedule);
  }

 private:
  CompiledStageServices& direct_arena_;
};

}  // namespace trindle
