// The exact tables of a recurrence process's direct plan, with its identities, its public
// colour-flow mapping and the executors of the prepared direct-template catalog, as the artifact
// writer receives them (the dictionary "velmorra-recurrence-exact-sections-v1"); and the pieces of
// the execution-manifest route that read a process's runtime container.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "artifact/payloads.hpp"
#include "engine/recurrence/load/container_context.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {

struct ProcessPhysics;

// One executor of the prepared direct-template catalog, as the exact sections list it.
struct RecurrenceExactExecutor {
  std::uint32_t direct_executor_id = 0;
  std::string role;
  std::string destination_operation;
  std::vector<std::uint32_t> parent_component_counts;
  std::uint32_t destination_component_count = 0;
  std::uint32_t momentum_operand_count = 0;
  std::optional<std::uint32_t> prepared_kernel_id;
  std::optional<std::string> runtime_template;

  bool operator==(const RecurrenceExactExecutor&) const = default;
};

struct RecurrenceExactSections {
  std::string process_id;
  std::string strategy;  // "topology-replay", "all-flow-union", "contracted-color-union"
  std::string semantic_digest;        // the process binding's process semantic digest
  std::string runtime_layout_digest;  // 64 lowercase hexadecimal characters
  // Current arena components, amplitude destinations, parameter values, external sources.
  std::array<std::uint32_t, 4> counts{};
  std::vector<DirectCurrentRow> currents;
  std::vector<DirectSourceRow> sources;
  std::vector<DirectContributionRow> contributions;
  std::vector<DirectFinalizationRow> finalizations;
  std::vector<DirectClosureRow> closures;
  std::vector<DirectRowGroup> row_groups;
  std::vector<DirectMomentumForm> momentum_forms;
  std::vector<DirectMomentumTerm> momentum_terms;
  std::vector<DirectReplayTarget> replay_targets;
  std::vector<std::uint32_t> source_permutations;
  std::vector<std::int32_t> replay_momentum_signs;
  std::vector<std::uint32_t> replay_helicity_map;
  std::vector<DirectAmplitudeDestination> amplitude_destinations;
  std::vector<DirectResolvedHelicity> resolved_helicities;
  std::vector<std::int32_t> public_helicities;
  std::vector<DirectSourceStateAssignment> source_state_assignments;
  std::vector<DirectSourceDispatchVariant> source_dispatch_variants;
  std::vector<DirectSourceEmbedding> source_embeddings;
  std::vector<DirectSourceProjection> source_projections;
  std::vector<DirectResolvedSourceSelection> resolved_source_selections;
  std::vector<ExactComplexRational> exact_factors;
  std::vector<std::uint32_t> public_flow_ids;  // the public colour-flow mapping
  std::vector<RecurrenceExactExecutor> executors;  // catalog order
};

// The container context of `plan` (the manifest's plan or its companion's) under the manifest's
// identities; the helicity-selector role is set exactly when the plan names a helicity dispatch.
// Borrows from both.
RecurrenceContainerContext manifest_container_context(const RecurrenceExecutionManifest& manifest,
                                                      const RecurrencePlanSummary& plan);

// The manifest's runtime options against the plan header: Integrity "recurrence runtime options
// disagree with the direct plan" unless both the point tile size and the workspace MiB are equal.
void check_recurrence_runtime_options(const ::trindle::RecurrenceRuntimeOptions& options,
                                      const DirectRecurrencePlan& plan);

// In order: the kernel pack; the runtime container of the manifest's plan; the pack's
// direct-template catalog (Compatibility "prepared model has no Direct-Arena recurrence template
// catalog; recompile the model", and its reading); Integrity "prepared Direct-Arena catalog digest
// does not match the recurrence plan"; the public colour-flow mapping; then the sections.
// `process_directory` is the absolute process directory inside the artifact root.
RecurrenceExactSections load_recurrence_exact_sections(const VerifiedArtifact& artifact,
                                                       const std::filesystem::path& process_directory,
                                                       const RecurrenceExecutionManifest& manifest,
                                                       const ProcessPhysics& physics);

}  // namespace trindle
