// The toy compiled manifest as typed records, with one change per case, and the runner of a table
// of such cases.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "engine/manifest/execution_manifest.hpp"
#include "engine/validation/generic_runtime_validation.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "support/outcome.hpp"

namespace trindle::test {

inline std::unique_ptr<ExecutionManifest> toy_manifest() {
  return read_compiled_manifest(toy::execution_manifest_json());
}

// One field of the toy manifest changed, and what checking it must give.
struct ManifestCase {
  const char* name;
  std::function<void(ExecutionManifest&)> edit;
  Outcome expected;
};

using ManifestCheck = std::function<void(const ExecutionManifest&)>;

// Runs every case on a fresh toy manifest, by default through the whole schema validation.
inline void expect_manifest_cases(std::span<const ManifestCase> cases,
                                  const ManifestCheck& check = validate_generic_runtime_schema) {
  for (const ManifestCase& c : cases) {
    std::unique_ptr<ExecutionManifest> manifest = toy_manifest();
    c.edit(*manifest);
    EXPECT_EQ(outcome_of([&] { check(*manifest); }), c.expected) << c.name;
  }
}

// Shortcuts to the toy manifest's records.
inline ExecutionPlan& plan_of(ExecutionManifest& m) { return m.runtime_schema; }
inline GenericCurrentSlotManifest& current_slot(ExecutionManifest& m, std::size_t i) {
  return m.runtime_schema.current_storage.current_slots.at(i);
}
inline GenericValueSlotManifest& value_slot(ExecutionManifest& m, std::size_t i) {
  return m.runtime_schema.value_storage.value_slots.at(i);
}
inline GenericPropagatorIrManifest& propagator_of(ExecutionManifest& m, std::size_t i) { return *value_slot(m, i).propagator; }
inline GenericSourceRecordManifest& source_record(ExecutionManifest& m, std::size_t i) {
  return m.runtime_schema.source_fill.sources.at(i);
}
inline GenericStageManifest& plan_stage(ExecutionManifest& m) { return m.runtime_schema.stages.at(0); }
inline GenericInteractionManifest& interaction(ExecutionManifest& m) { return plan_stage(m).interactions.at(0); }
inline GenericAmplitudeRootManifest& amplitude_root(ExecutionManifest& m) {
  return m.runtime_schema.amplitude_stage.roots.at(0);
}
inline GenericStageEvaluatorArtifactsManifest& stage_artifacts(ExecutionManifest& m) { return *m.compiled.stage_evaluators; }
inline GenericSerializedStageEvaluatorManifest& stage_evaluator(ExecutionManifest& m) { return stage_artifacts(m).stages.at(0); }
inline GenericSerializedStageEvaluatorManifest& amplitude_evaluator(ExecutionManifest& m) {
  return stage_artifacts(m).amplitude_stage;
}

}  // namespace trindle::test
