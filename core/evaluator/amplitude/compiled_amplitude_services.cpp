/*
 * Adapts the amplitude stage builders to the service interface of the compiled load. A level's
 * evaluators are created first, around their amplitude stage, and are then handed back to the
 * later services, which recover the concrete type and fill in the stage evaluators, the amplitude
 * leaf, the reduction footprint and the workspace. The reducer held in the stage decides whether a
 * symmetric-group reducer and a workspace come out of it.
 */
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

#include <type_traits>
#include <variant>

#include "common/error.hpp"
#include "direct_arena/compiled_engine.hpp"
#include "records/stage_artifacts.hpp"
#include "evaluator/backend/compiled_evaluator_leaf.hpp"

namespace trindle {
namespace {

// The result is const exactly when the argument is, so loading and read-only queries share one
// checked downcast.
template <typename Evaluators>
auto& generic_stages_of(Evaluators& evaluators) {
  using Stages = std::conditional_t<std::is_const_v<Evaluators>, const CompiledGenericStages, CompiledGenericStages>;
  // The pointer form of the cast gives null for another type, so the invariant reports it instead
  // of std::bad_cast being thrown.
  auto* stages = dynamic_cast<Stages*>(&evaluators);
  TRINDLE_INVARIANT(stages != nullptr, "compiled amplitude evaluators of another build");
  return *stages;
}

}  // namespace

std::optional<std::vector<LcLabelPermutation>> CompiledGenericStages::color_replay_gather_mappings() const {
  return clone_optional_complex_vectors(stage.replay_gather ? &*stage.replay_gather : nullptr);
}

bool CompiledGenericStages::reduces_through_symmetric_group_fft() const {
  return std::holds_alternative<AmplitudeReducer::SymmetricGroupFft>(stage.reducer.value);
}

std::unique_ptr<CompiledAmplitudeEvaluators> AmplitudeStageServices::build_amplitude_evaluators(
    const GenericAmplitudeStageManifest& amplitude_stage, const GenericStageEvaluatorArtifactsManifest& artifacts,
    std::shared_ptr<const RecurrenceColorContraction> diagnostic) {
  // The qualified name is needed: inside this class the plain name finds the member function,
  // which hides the namespace one.
  return std::make_unique<CompiledGenericStages>(
      trindle::build_amplitude_evaluators(amplitude_stage, artifacts.amplitude_stage, std::move(diagnostic)));
}

void AmplitudeStageServices::build_generic_stage_evaluators(CompiledAmplitudeEvaluators& evaluators,
                                                            const GenericStageEvaluatorArtifactsManifest& artifacts,
                                                            const EvaluatorPayloadRoot& payload_root) {
  CompiledGenericStages& stages = generic_stages_of(evaluators);
  // Built aside and moved in last, so `stage_evaluators` keeps its previous contents if a stage or
  // the amplitude leaf throws.
  std::vector<StageEvaluator> built;
  built.reserve(artifacts.stages.size());
  for (const GenericSerializedStageEvaluatorManifest& stage : artifacts.stages) {
    built.push_back(build_stage_evaluator(stage, payload_root));
  }
  load_amplitude_evaluator_leaf(stages.stage, artifacts.amplitude_stage, payload_root);
  stages.stage_evaluators = std::move(built);
}

std::unique_ptr<CompiledEvaluatorLeaf> AmplitudeStageServices::load_canonical_evaluator_leaf(
    const EvaluatorManifest& evaluator, const EvaluatorPayloadRoot& payload_root) {
  return load_compiled_evaluator_leaf(evaluator, payload_root);
}

std::shared_ptr<const SymmetricGroupRuntimeReducer> AmplitudeStageServices::symmetric_group_runtime_reducer(
    const CompiledAmplitudeEvaluators& evaluators, std::uint64_t resolved_footprint, std::uint64_t bound_a,
    std::uint64_t bound_b) {
  const CompiledGenericStages& stages = generic_stages_of(evaluators);
  // Recorded before the reducer is looked at, so stages with another reducer get their footprint
  // too; the field is mutable because the evaluators arrive const.
  stages.reduction_scalar_footprint =
      compiled_reduction_scalar_footprint(stages.stage, resolved_footprint, std::pair{bound_a, bound_b});
  const auto* fft = std::get_if<AmplitudeReducer::SymmetricGroupFft>(&stages.stage.reducer.value);
  if (fft == nullptr) return nullptr;
  return std::make_shared<const CompiledSymmetricGroupReducer>(fft->reducer, *stages.reduction_scalar_footprint);
}

void AmplitudeStageServices::prepare_symmetric_group_workspace(CompiledAmplitudeEvaluators& evaluators,
                                                               const CompiledDirectArenaSources& sources) {
  CompiledGenericStages& stages = generic_stages_of(evaluators);
  // Returning before the cast lets stages with other reducers accept sources that are not a
  // Direct-Arena engine.
  if (!stages.reduces_through_symmetric_group_fft()) return;
  const auto* engine = dynamic_cast<const CompiledDirectArenaEngine*>(&sources);
  TRINDLE_INVARIANT(engine != nullptr, "compiled Direct-Arena sources without their engine");
  trindle::prepare_symmetric_group_workspace(stages.stage, engine->point_tile_size());
}

}  // namespace trindle
