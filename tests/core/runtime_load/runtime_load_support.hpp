// The toy process with a helicity recurrence, as typed records, and shortcuts into it.
#pragma once

#include <memory>

#include "records/execution_manifest.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "metadata/runtime_physics.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_helicity.hpp"
#include "validation/validation_support.hpp"

namespace trindle::test {

using toy::ToyMaterialization;

// The four-leg toy manifest carrying the toy recurrence, materialized as asked.
inline std::unique_ptr<ExecutionManifest> toy_recurrence_manifest(ToyMaterialization materialization = ToyMaterialization::None,
                                                                  bool plane_arena = false) {
  const toy::ToyManifestShape shape = toy::toy_recurrence_manifest_shape({4, {0}, materialization}, plane_arena);
  return read_compiled_manifest(toy::execution_manifest_json(toy::kProcessId, shape));
}

// The four-leg toy manifest on the plane arena.
inline std::unique_ptr<ExecutionManifest> toy_plane_arena_manifest() {
  toy::ToyManifestShape shape;
  shape.plane_arena = true;
  return read_compiled_manifest(toy::execution_manifest_json(toy::kProcessId, shape));
}

inline ManifestFactory toy_recurrence_factory(ToyMaterialization materialization) {
  return [materialization] { return toy_recurrence_manifest(materialization); };
}

inline HelicityRecurrenceManifest& recurrence_of(ExecutionManifest& m) { return *m.runtime_schema.helicity_recurrence; }
inline HelicityRecurrenceMaterializationManifest& materialization_of(ExecutionManifest& m) {
  return *recurrence_of(m).materialization;
}

// The toy process's physics, read and resolved.
inline ProcessPhysics toy_physics() {
  const std::string text = toy::physics_json();
  return parse_runtime_physics(bytes_of(text), "physics.json");
}
inline std::shared_ptr<const ResolvedPhysicsMetadata> toy_resolved_physics() {
  return build_resolved_physics_metadata(toy_physics());
}

// `m` as a nested execution: with a reduction of its own (by default the toy physics').
inline std::unique_ptr<ExecutionManifest> as_nested_execution(std::unique_ptr<ExecutionManifest> m,
                                                              std::optional<Reduction> reduction = std::nullopt) {
  m->physics_reduction = reduction ? std::move(*reduction) : toy_physics().reduction;
  return m;
}

// The toy's stage evaluator as two legacy chunks of one output each.
inline void split_stage_evaluator(ExecutionManifest& m) {
  auto half = std::get<EvaluatorManifest::OstrelApplication>(stage_evaluator(m).evaluator);
  half.output_len = 1;
  EvaluatorManifest::Chunked chunked;
  chunked.chunks = {EvaluatorManifest(half), EvaluatorManifest(half)};
  stage_evaluator(m).evaluator = EvaluatorManifest(chunked);
}

// The colour-selector sectors of every output slot of the stage and of the amplitude stage.
inline void name_sectors(ExecutionManifest& m, const std::vector<std::int64_t>& stage,
                         const std::vector<std::int64_t>& amplitude) {
  for (GenericStageOutputSlotManifest& slot : stage_evaluator(m).output_slots) slot.color_selector_domain_ids = stage;
  for (GenericStageOutputSlotManifest& slot : amplitude_evaluator(m).output_slots) slot.color_selector_domain_ids = amplitude;
}

// The toy recurrence's ids: sources 0 to 3 (domains 0 to 3), the combined current 4 (domain 4),
// the complete domain 5, root 0; classes 0 to 3 are the sources', class 4 the combined current's.
inline constexpr std::uint64_t kToyPairDomain = 4;
inline constexpr std::uint64_t kToyCompleteDomain = 5;

}  // namespace trindle::test
