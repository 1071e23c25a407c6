// Relation discovery inside the direct lowering: currents that are exact multiples (+1, -1 or 0) of
// an earlier current, found by a discoverer or taken from numerical relation evidence; in mode
// "certified-reuse" the contributions of each certified current are replaced by one scale-copy row
// of its representative's arena range.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/direct_lowering/direct_lowering_options.hpp"
#include "recurrence/direct_lowering/direct_row_drafts.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/program/relation_discovery_interface.hpp"

namespace trindle {

// What relation discovery tells the caller of the lowering.
struct RelationDiscoveryOutcome {
  std::string color_accuracy;
  // "recurrence-exact-rational-row-vector-replay-v1" when the discoverer ran, else the evidence's
  // certificate algorithm.
  std::string replay_algorithm;
  // The discoverer's results, or the certificates taken from the evidence with its counters.
  RelationDiscoveryResults results;
  // Copies from the evidence; empty without evidence.
  std::string rejection_decision_sha256;
  std::string certificate_set_sha256;
  std::string runtime_parameter_schema_sha256;
  std::string candidate_observation_batch_sha256;
  std::string verification_observation_batch_sha256;
  std::uint64_t numerical_candidate_count = 0;
  std::uint64_t verification_rejected_count = 0;
  // "exact-certified-applied" or "diagnostic-only".
  std::string status;
  std::uint64_t seed = 0;
  std::uint64_t certificate_count = 0;
  std::uint64_t applied_relation_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t contribution_count_before = 0;
  std::uint64_t contribution_count_without_certified = 0;
  std::uint64_t contribution_count_after = 0;
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  std::uint32_t precision_digits = 0;
  std::uint32_t probe_count = 0;
  std::uint32_t verification_probe_count = 0;
  RelationDiscoveryMode mode = RelationDiscoveryMode::Off;
};

// Nothing in mode "off". Otherwise builds one candidate row per current from the drafts, takes the
// relations from the options' evidence or from `discoverer` (the engine's own discovery,
// `discover_recurrence_relations`, when empty), and in mode "certified-reuse" rewrites
// `contributions`. Refusals are InvalidArgument
// "recurrence direct lowering: {}"; the discoverer's errors pass through unchanged.
std::optional<RelationDiscoveryOutcome> relation_discovery(
    const RecurrenceProgram& program, const Sha256Digest& schedule_semantic_digest,
    std::span<const DirectArenaAssignment> assignments, const MomentumFormTable& momentum_forms,
    std::span<const std::uint32_t> current_selector_domains, std::vector<DirectContributionDraft>& contributions,
    std::span<const DirectFinalizationDraft> finalizations, ExactFactorTable& factors,
    const DirectLoweringOptions& options, const RecurrenceRelationDiscoverer& discoverer);

}  // namespace trindle
