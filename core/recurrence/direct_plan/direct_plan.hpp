// The direct recurrence plan: a fixed header and 27 flat tables that describe one process's
// recurrence as the Direct-Arena runtime executes it, built only from parts, validated on
// construction and identified by its runtime-layout digest.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "direct_arena/plan_view.hpp"
#include "arena_plan/direct_rows.hpp"
#include "arena_plan/plan_tables.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/program/closure_proof.hpp"

namespace trindle {

// How a current is filled: by exactly one source row, or by contributions.
enum class DirectNodeKind : std::uint16_t { Source = 0, Propagated = 1 };

// One current: `component_count` complex components of the arena from `component_base`, live over
// the inclusive schedule interval [first_use, last_use].
struct DirectCurrentRow {
  std::uint32_t semantic_id = 0;
  DirectNodeKind node_kind = DirectNodeKind::Source;
  std::uint16_t stage = 0;
  std::uint32_t state_template = 0;
  std::uint32_t component_base = 0;
  std::uint16_t component_count = 0;
  std::uint32_t momentum_form = 0;
  std::uint32_t selector_domain = 0;
  std::uint32_t first_use = 0;
  std::uint32_t last_use = 0;
  std::uint32_t source_row = kDirectRowAbsent;
  std::uint32_t finalization_row = kDirectRowAbsent;

  friend bool operator==(const DirectCurrentRow&, const DirectCurrentRow&) = default;
};

// Σ coefficient × p(source) over terms [term_start, + term_count).
struct DirectMomentumForm {
  std::uint64_t term_start = 0;
  std::uint32_t term_count = 0;
  friend bool operator==(const DirectMomentumForm&, const DirectMomentumForm&) = default;
};

struct DirectMomentumTerm {
  std::uint32_t source = 0;
  std::int32_t coefficient = 0;
  friend bool operator==(const DirectMomentumTerm&, const DirectMomentumTerm&) = default;
};

// A set of physical LC sectors: bit b of word w is sector 64·w + b; one all-ones word is every
// sector.
struct DirectSelectorDomain {
  std::uint64_t word_start = 0;
  std::uint32_t word_count = 0;
  friend bool operator==(const DirectSelectorDomain&, const DirectSelectorDomain&) = default;
};

// A public colour flow evaluated by replaying a representative flow.
struct DirectReplayTarget {
  std::uint32_t public_flow = 0;
  std::uint32_t representative = 0;
  std::uint64_t permutation_start = 0;
  std::uint32_t permutation_count = 0;
  std::uint64_t helicity_map_start = 0;
  std::uint32_t helicity_map_count = 0;
  std::uint32_t phase_factor = 0;
  std::uint32_t multiplicity = 0;
  std::uint32_t selector_domain = 0;
  friend bool operator==(const DirectReplayTarget&, const DirectReplayTarget&) = default;
};

// One output slot, summing closures [closure_start, + closure_count).
struct DirectAmplitudeDestination {
  std::uint64_t closure_start = 0;
  std::uint32_t closure_count = 0;
  std::uint32_t id = 0;
  std::uint32_t sector = 0;
  std::uint32_t helicity = kDirectRowAbsent;
  std::uint32_t selector_domain = 0;
  friend bool operator==(const DirectAmplitudeDestination&, const DirectAmplitudeDestination&) = default;
};

// One resolved helicity configuration.
struct DirectResolvedHelicity {
  std::uint64_t source_state_start = 0;
  std::uint32_t source_state_count = 0;
  std::uint64_t source_selection_start = 0;
  std::uint32_t source_selection_count = 0;
  std::uint64_t public_value_start = 0;
  std::uint32_t public_value_count = 0;
  std::uint32_t id = 0;
  std::uint32_t selector_domain = 0;
  friend bool operator==(const DirectResolvedHelicity&, const DirectResolvedHelicity&) = default;
};

struct DirectSourceStateAssignment {
  std::uint32_t source_slot = 0;
  std::uint32_t state_index = 0;
  friend bool operator==(const DirectSourceStateAssignment&, const DirectSourceStateAssignment&) = default;
};

// Component `source_component` of a dispatched source is component `full_component` of its current.
struct DirectSourceProjection {
  std::uint32_t source_component = 0;
  std::uint32_t full_component = 0;
  friend bool operator==(const DirectSourceProjection&, const DirectSourceProjection&) = default;
};

// What is active in one physical LC sector.
struct SelectorSectorCensus {
  std::uint32_t sector = 0;
  std::uint64_t active_currents = 0;
  std::uint64_t active_semantic_components = 0;
  std::uint64_t active_sources = 0;
  std::uint64_t active_contributions = 0;
  std::uint64_t active_finalizations = 0;
  std::uint64_t active_closures = 0;
  std::uint64_t active_amplitude_destinations = 0;
  friend bool operator==(const SelectorSectorCensus&, const SelectorSectorCensus&) = default;
};

// Everything a plan holds but its runtime-layout digest, owned.
struct DirectRecurrencePlanParts {
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  std::uint32_t point_tile_size = 0;
  std::uint32_t workspace_mib = 0;
  std::uint32_t current_arena_components = 0;
  std::uint32_t physical_lc_sectors = 0;
  std::uint64_t retained_helicities = 0;
  std::uint32_t amplitude_destination_count = 0;
  std::uint32_t parameter_value_count = 0;
  std::uint32_t external_source_count = 0;
  std::uint32_t state_template_count = 0;
  std::uint32_t source_template_count = 0;
  std::uint32_t dispatch_domain_count = 0;
  std::uint32_t runtime_helicity_contract_count = 0;
  std::uint32_t runtime_helicity_variant_count = 0;
  std::uint32_t direct_executor_count = 0;
  Sha256Digest semantic_digest{};
  Sha256Digest prepared_pack_digest{};
  Sha256Digest direct_template_catalog_digest{};
  Sha256Digest closure_proof_completeness_digest{};
  std::uint64_t closure_candidate_domain_count = 0;
  Sha256Digest closure_candidate_domain_digest{};

  std::vector<DirectCurrentRow> currents;
  std::vector<DirectSourceRow> sources;
  std::vector<DirectContributionRow> contributions;
  std::vector<DirectFinalizationRow> finalizations;
  std::vector<DirectClosureRow> closures;
  std::vector<DirectRowGroup> row_groups;
  std::vector<DirectMomentumForm> momentum_forms;
  std::vector<DirectMomentumTerm> momentum_terms;
  std::vector<DirectSelectorDomain> selector_domains;
  std::vector<std::uint64_t> selector_words;
  std::vector<DirectReplayTarget> replay_targets;
  std::vector<std::uint32_t> source_permutations;
  std::vector<std::int32_t> replay_momentum_signs;
  std::vector<std::uint32_t> replay_helicity_map;
  std::vector<DirectAmplitudeDestination> amplitude_destinations;
  std::vector<DirectResolvedHelicity> resolved_helicities;
  std::vector<DirectSourceStateAssignment> source_state_assignments;
  std::vector<DirectSourceDispatchVariant> source_dispatch_variants;
  std::vector<DirectSourceEmbedding> source_embeddings;
  std::vector<DirectSourceProjection> source_projections;
  std::vector<DirectResolvedSourceSelection> resolved_source_selections;
  std::vector<std::int32_t> public_helicities;
  std::vector<ExactComplexRational> exact_factors;
  std::vector<ClosureProofContribution> closure_proof_contributions;
  std::vector<ClosureProofGroup> closure_proof_groups;
  std::vector<ReflectionCertificate> reflection_certificates;
  std::vector<ThreeLineTraversalCertificate> three_line_certificates;
};

class DirectRecurrencePlan {
 public:
  // Marks the initializing contribution of every propagated current that has none, validates the
  // parts (validate_direct_plan_parts) and computes the runtime-layout digest.
  static DirectRecurrencePlan from_parts(DirectRecurrencePlanParts parts);

  // The parts back, for a complete plan; Internal "runtime-compacted DirectRecurrencePlan cannot be
  // converted back into complete parts" for a compacted one.
  DirectRecurrencePlanParts into_parts() &&;

  // Releases the four closure-proof tables for good; the digest stays valid.
  void compact_for_runtime() noexcept;
  bool is_runtime_compacted() const noexcept { return compacted_; }

  const Sha256Digest& runtime_layout_digest() const noexcept { return runtime_layout_digest_; }

  // The parts as held (a compacted plan's closure-proof tables are empty), for the checks that
  // read a plan as its validation does.
  const DirectRecurrencePlanParts& parts() const noexcept { return parts_; }

  // What binding the prepared executor catalog reads of the plan; borrows the row groups.
  DirectPlanExecutorView executor_view() const noexcept;

  // See selector_domain_contains_sector and selector_sector_census below.
  bool selector_domain_contains_sector(std::uint32_t domain, std::uint32_t sector) const;
  SelectorSectorCensus selector_sector_census(std::uint32_t sector) const;

  RecurrenceStrategy strategy() const noexcept { return parts_.strategy; }
  std::uint32_t point_tile_size() const noexcept { return parts_.point_tile_size; }
  std::uint32_t workspace_mib() const noexcept { return parts_.workspace_mib; }
  std::uint32_t current_arena_components() const noexcept { return parts_.current_arena_components; }
  std::uint32_t physical_lc_sectors() const noexcept { return parts_.physical_lc_sectors; }
  std::uint64_t retained_helicities() const noexcept { return parts_.retained_helicities; }
  std::uint32_t amplitude_destination_count() const noexcept { return parts_.amplitude_destination_count; }
  std::uint32_t parameter_value_count() const noexcept { return parts_.parameter_value_count; }
  std::uint32_t external_source_count() const noexcept { return parts_.external_source_count; }
  std::uint32_t state_template_count() const noexcept { return parts_.state_template_count; }
  std::uint32_t source_template_count() const noexcept { return parts_.source_template_count; }
  std::uint32_t dispatch_domain_count() const noexcept { return parts_.dispatch_domain_count; }
  std::uint32_t runtime_helicity_contract_count() const noexcept { return parts_.runtime_helicity_contract_count; }
  std::uint32_t runtime_helicity_variant_count() const noexcept { return parts_.runtime_helicity_variant_count; }
  std::uint32_t direct_executor_count() const noexcept { return parts_.direct_executor_count; }
  const Sha256Digest& semantic_digest() const noexcept { return parts_.semantic_digest; }
  const Sha256Digest& prepared_pack_digest() const noexcept { return parts_.prepared_pack_digest; }
  const Sha256Digest& direct_template_catalog_digest() const noexcept { return parts_.direct_template_catalog_digest; }
  const Sha256Digest& closure_proof_completeness_digest() const noexcept {
    return parts_.closure_proof_completeness_digest;
  }
  std::uint64_t closure_candidate_domain_count() const noexcept { return parts_.closure_candidate_domain_count; }
  const Sha256Digest& closure_candidate_domain_digest() const noexcept {
    return parts_.closure_candidate_domain_digest;
  }

  std::span<const DirectCurrentRow> currents() const noexcept { return parts_.currents; }
  std::span<const DirectSourceRow> sources() const noexcept { return parts_.sources; }
  std::span<const DirectContributionRow> contributions() const noexcept { return parts_.contributions; }
  std::span<const DirectFinalizationRow> finalizations() const noexcept { return parts_.finalizations; }
  std::span<const DirectClosureRow> closures() const noexcept { return parts_.closures; }
  std::span<const DirectRowGroup> row_groups() const noexcept { return parts_.row_groups; }
  std::span<const DirectMomentumForm> momentum_forms() const noexcept { return parts_.momentum_forms; }
  std::span<const DirectMomentumTerm> momentum_terms() const noexcept { return parts_.momentum_terms; }
  std::span<const DirectSelectorDomain> selector_domains() const noexcept { return parts_.selector_domains; }
  std::span<const std::uint64_t> selector_words() const noexcept { return parts_.selector_words; }
  std::span<const DirectReplayTarget> replay_targets() const noexcept { return parts_.replay_targets; }
  std::span<const std::uint32_t> source_permutations() const noexcept { return parts_.source_permutations; }
  std::span<const std::int32_t> replay_momentum_signs() const noexcept { return parts_.replay_momentum_signs; }
  std::span<const std::uint32_t> replay_helicity_map() const noexcept { return parts_.replay_helicity_map; }
  std::span<const DirectAmplitudeDestination> amplitude_destinations() const noexcept {
    return parts_.amplitude_destinations;
  }
  std::span<const DirectResolvedHelicity> resolved_helicities() const noexcept { return parts_.resolved_helicities; }
  std::span<const DirectSourceStateAssignment> source_state_assignments() const noexcept {
    return parts_.source_state_assignments;
  }
  std::span<const DirectSourceDispatchVariant> source_dispatch_variants() const noexcept {
    return parts_.source_dispatch_variants;
  }
  std::span<const DirectSourceEmbedding> source_embeddings() const noexcept { return parts_.source_embeddings; }
  std::span<const DirectSourceProjection> source_projections() const noexcept { return parts_.source_projections; }
  std::span<const DirectResolvedSourceSelection> resolved_source_selections() const noexcept {
    return parts_.resolved_source_selections;
  }
  std::span<const std::int32_t> public_helicities() const noexcept { return parts_.public_helicities; }
  std::span<const ExactComplexRational> exact_factors() const noexcept { return parts_.exact_factors; }
  std::span<const ClosureProofContribution> closure_proof_contributions() const noexcept {
    return parts_.closure_proof_contributions;
  }
  std::span<const ClosureProofGroup> closure_proof_groups() const noexcept { return parts_.closure_proof_groups; }
  std::span<const ReflectionCertificate> reflection_certificates() const noexcept {
    return parts_.reflection_certificates;
  }
  std::span<const ThreeLineTraversalCertificate> three_line_certificates() const noexcept {
    return parts_.three_line_certificates;
  }

 private:
  DirectRecurrencePlan(DirectRecurrencePlanParts parts, const Sha256Digest& digest) noexcept;

  DirectRecurrencePlanParts parts_;
  Sha256Digest runtime_layout_digest_{};
  bool compacted_ = false;
};

// Whether domain `domain` contains `sector`. InvalidArgument, prefixed: "physical selector sector
// is out of bounds", "selector domain is absent", "selector-domain word range overflows usize",
// "selector-domain word range is out of bounds".
bool selector_domain_contains_sector(const DirectRecurrencePlanParts& parts, std::uint32_t domain,
                                     std::uint32_t sector);

// What is active in `sector`: "physical selector sector is out of bounds", the membership errors,
// "selector current count overflows u64", "selector semantic component count overflows u64".
SelectorSectorCensus selector_sector_census(const DirectRecurrencePlanParts& parts, std::uint32_t sector);

// SHA-256 of the header, the 23 runtime tables and the closure-proof completeness digest, streamed;
// "semantic digest must not be all zero" (unprefixed) for an all-zero result.
Sha256Digest runtime_layout_digest(const DirectRecurrencePlanParts& parts);

}  // namespace trindle
