// The load of a "compiled" process into its root `CompiledExecution`: the execution contracts built
// from the manifest alone (topology replays, helicity recurrence, model tables, runtime model
// parameters, normalization, identity and counts), the colour-selector schedules, the nested
// executions loaded by the same load, and the evaluators and Direct-Arena sources of the plane
// arena.
//
// A load is one ordered pass over a manifest that passed the generic runtime schema validation:
// it takes fields out of the manifest as it goes, and the first failure releases everything built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "engine/compiled/load/compiled_stage_services.hpp"

namespace trindle {

struct CompiledColorContractionPayloadManifest;
struct EvaluatorPayloadRoot;
struct ExecutionManifest;
struct ResolvedPhysicsMetadata;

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
CompiledExecution load_compiled_execution_contracts(std::unique_ptr<ExecutionManifest> manifest);

// (0, 0) without an enabled LC topology replay. Else the replay is bound to the physics and the
// evaluators' coherent groups and its selection of every component built (their errors pass on):
// bound A is the largest materialized component count of its source groups, bound B the number of
// components it selects. Artifact "enabled LC topology replay has no authenticated source group",
// "enabled LC topology replay has no authenticated target components".
CompiledReplayBounds compute_lc_topology_replay_bounds(const CompiledExecution& state,
                                                       const CompiledAmplitudeEvaluators& evaluators,
                                                       const ResolvedPhysicsMetadata& physics);

// The colour topology replay's mappings against the amplitude evaluators' gather (Artifact).
void check_color_topology_replay_proof(const CompiledExecution& state);

// The physics checks of a compiled colour-contraction payload (Compatibility), then the payload
// read from the evaluator payload container and decoded; none without a payload.
std::shared_ptr<const RecurrenceColorContraction> load_symmetric_group_fft_diagnostic(
    const std::optional<CompiledColorContractionPayloadManifest>& payload, const EvaluatorPayloadRoot& payload_root,
    const ResolvedPhysicsMetadata& physics);

// The compiled execution of a validated manifest, its nested executions loaded the same way.
std::unique_ptr<CompiledExecution> load_compiled_runtime(std::unique_ptr<ExecutionManifest> manifest,
                                                         const EvaluatorPayloadRoot& payload_root,
                                                         std::shared_ptr<const ResolvedPhysicsMetadata> physics,
                                                         CompiledLoadContext context, CompiledStageServices& services);

// The compiled kind's loader: `load_compiled_runtime` with the top-level context.
class CompiledRuntimeLoader final : public CompiledKindLoader {
 public:
  explicit CompiledRuntimeLoader(CompiledStageServices& services) : services_(services) {}
  std::unique_ptr<CompiledExecution> load(std::unique_ptr<ExecutionManifest> manifest, EvaluatorPayloadRoot payload_root,
                                          std::shared_ptr<const ResolvedPhysicsMetadata> physics) override;

 private:
  CompiledStageServices& services_;
};

}  // namespace trindle
