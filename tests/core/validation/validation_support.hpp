// The toy compiled manifest as typed records, with one change per case, and the runner of a table
// of such cases.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "records/execution_manifest.hpp"
#include "engine/compiled/validation/generic_runtime_validation.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "support/outcome.hpp"

namespace trindle::test {

inline constexpr std::string_view kReplayProofDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline LcTopologyReplaySectorPermutationManifest replay_permutation(std::int64_t sector,
                                                             std::vector<std::pair<std::uint64_t, std::uint64_t>> labels,
                                                             double weight = 0.5, std::int8_t sign = 1) {
  LcTopologyReplaySectorPermutationManifest p;
  p.sector_id = sector;
  p.weight = weight;
  p.sign = sign;
  p.factor = std::vector<double>{weight * sign, 0.0};
  for (const auto& [representative, sector_label] : labels) p.label_permutation.push_back({representative, sector_label});
  return p;
}

// A version 2 replay of three physical sectors: one proven group with representative 0 covering
// sectors 0 (identity) and 1 (legs 1 and 2 swapped), and residual sector 2.
inline LcTopologyReplayManifest two_sector_group() {
  LcTopologyReplayManifest m;
  m.enabled = true;
  m.mode = "external-label-permutation";
  m.contract_version = 2;
  m.physical_sector_count = 3;
  m.replayed_sector_count = 2;
  m.materialized_sector_ids = {0, 2};
  m.residual_sector_ids = {2};
  LcTopologyReplayGroupManifest& g = m.groups.emplace_back();
  g.representative_sector_id = 0;
  g.materialized_sector_id = 0;
  g.active_sector_ids = {0, 1};
  g.proof = LcTopologyReplayProofManifest{"proven", "relabel-orbit", std::string(kReplayProofDigest)};
  g.sector_permutations = {replay_permutation(0, {}, 1.0), replay_permutation(1, {{1, 2}, {2, 1}})};
  return m;
}

// The same replay as a contracted-colour replay of an "nlc" artifact.
inline ColorTopologyReplayManifest two_sector_color_replay() {
  const LcTopologyReplayManifest lc = two_sector_group();
  return {true, lc.mode, 3, "nlc", lc.physical_sector_count, lc.replayed_sector_count, lc.materialized_sector_ids,
          lc.residual_sector_ids, lc.groups};
}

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
using ManifestFactory = std::function<std::unique_ptr<ExecutionManifest>()>;

// Runs every case on a fresh manifest (by default the toy manifest), by default through the whole
// schema validation.
inline void expect_manifest_cases(std::span<const ManifestCase> cases,
                                  const ManifestCheck& check = validate_generic_runtime_schema,
                                  const ManifestFactory& make = toy_manifest) {
  for (const ManifestCase& c : cases) {
    std::unique_ptr<ExecutionManifest> manifest = make();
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
