// The recurrence program: what recurrence construction builds for one process (currents,
// contributions, finalizations, closure terms, the destination, replay and helicity tables and the
// closure proof) and what the direct lowering turns into a direct plan. Plain data: construction
// fills it, its validation checks it, everything else reads it.
//
// Every table's rows carry their position as ID. Every error is InvalidArgument, unprefixed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle {

// "topology-replay", "all-flow-union", "contracted-color-union".
std::string_view recurrence_strategy_name(RecurrenceStrategy strategy) noexcept;

// 0, 1, 2; else "unknown recurrence strategy discriminant {}".
RecurrenceStrategy decode_recurrence_strategy(std::uint32_t discriminant);

// One entry of a local source-state ancestry, or of a resolved helicity's source states.
struct RecurrenceSourceState {
  std::uint32_t slot = 0;
  std::uint32_t state = 0;
  friend auto operator<=>(const RecurrenceSourceState&, const RecurrenceSourceState&) = default;
};

// The helicity identity of a current: the strategy it was built under (`kind`), its owner and its
// local source-state ancestry (strictly increasing slots; always empty for kind 1).
struct RecurrenceHelicityIdentity {
  std::uint32_t kind = 0;
  std::uint32_t owner = 0;
  std::vector<RecurrenceSourceState> ancestry;
  friend bool operator==(const RecurrenceHelicityIdentity&, const RecurrenceHelicityIdentity&) = default;
};

// coefficient × p(source slot).
struct RecurrenceMomentumTerm {
  std::uint32_t source = 0;
  std::int32_t coefficient = 0;
  friend bool operator==(const RecurrenceMomentumTerm&, const RecurrenceMomentumTerm&) = default;
};

// How a source current is filled.
inline constexpr std::uint32_t kRecurrenceFixedSourceTemplate = 1;
inline constexpr std::uint32_t kRecurrenceRuntimeDispatchSource = 2;

// One runtime choice of a runtime-dispatch source current. The source-state key holds the
// source-state index in its low 32 bits and the public helicity value in its high 32 bits.
struct RecurrenceRuntimeVariant {
  ExactComplexRational crossing_factor;
  std::uint64_t source_state_key = 0;
  std::uint32_t variant_id = 0;
  std::uint32_t source_template = 0;
  std::uint32_t state = 0;
  std::uint32_t crossed_state = 0;
  std::int32_t crossed_spin_state = 0;
  friend bool operator==(const RecurrenceRuntimeVariant&, const RecurrenceRuntimeVariant&) = default;
};

struct RecurrenceCurrent {
  std::uint32_t id = 0;
  std::uint32_t kind = 0;  // 0 a source current, anything else a propagated one
  std::optional<ExactComplexRational> source_factor;
  std::uint64_t contribution_start = 0;
  std::uint64_t contribution_count = 0;
  std::optional<std::uint32_t> finalization;
  std::optional<std::uint32_t> propagator_template;
  std::uint32_t state_template = 0;
  std::uint32_t dynamic_color_state = 0;
  RecurrenceHelicityIdentity helicity_identity;
  std::vector<std::uint32_t> support_source_slots;
  // What the direct lowering reads besides.
  std::vector<RecurrenceMomentumTerm> momentum_terms;
  Sha256Digest template_catalog_digest{};
  std::uint32_t source_kind = 0;  // kRecurrenceFixedSourceTemplate or kRecurrenceRuntimeDispatchSource
  std::uint32_t source_template = 0;
  std::uint32_t runtime_helicity_contract = 0;
  bool local_ancestry = false;
  std::int32_t spin_state = 0;
  std::vector<std::uint32_t> advertised_source_templates;
  std::vector<RecurrenceRuntimeVariant> runtime_variants;

  friend bool operator==(const RecurrenceCurrent&, const RecurrenceCurrent&) = default;
};

struct RecurrenceContribution {
  std::uint32_t id = 0;
  std::uint32_t result_current = 0;
  std::vector<std::uint32_t> parent_current_ids;
  std::vector<std::uint32_t> semantic_parent_state_templates;  // the canonical parent states
  std::uint32_t result_state_template = 0;
  ExactComplexRational factor;
  // What the direct lowering reads besides.
  std::vector<std::vector<RecurrenceMomentumTerm>> parent_momenta;  // one per parent
  std::uint32_t transition_template = 0;
  std::uint32_t quantum_flow = 0;
  std::uint32_t quantum_flow_witness = 0;
  std::uint32_t output_projection = 0;
  std::uint32_t color_contraction = 0;
  std::uint32_t color_witness_ordinal = 0;
  Sha256Digest runtime_coupling_digest{};

  friend bool operator==(const RecurrenceContribution&, const RecurrenceContribution&) = default;
};

struct RecurrenceFinalization {
  std::uint32_t id = 0;
  std::uint32_t current = 0;
  std::optional<std::uint32_t> propagator_template;
  ExactComplexRational factor;
  friend bool operator==(const RecurrenceFinalization&, const RecurrenceFinalization&) = default;
};

struct RecurrenceReplayTarget {
  std::uint32_t id = 0;
  std::uint32_t representative_sector = 0;  // the materialized sector whose amplitudes are replayed
  std::uint32_t physical_sector = 0;        // the sector the replay gives
  std::vector<std::uint32_t> source_permutation;
  std::vector<std::int32_t> momentum_signs;  // -1 or 1, one per source
  ExactComplexRational phase_factor;         // never zero
  friend bool operator==(const RecurrenceReplayTarget&, const RecurrenceReplayTarget&) = default;
};

struct RecurrenceResolvedHelicity {
  std::uint32_t id = 0;
  std::vector<RecurrenceSourceState> source_states;  // entry k for source slot k
  std::vector<std::int32_t> public_helicities;
  friend bool operator==(const RecurrenceResolvedHelicity&, const RecurrenceResolvedHelicity&) = default;
};

struct RecurrenceAmplitudeDestination {
  std::uint32_t id = 0;
  std::uint32_t physical_sector = 0;
  std::optional<std::uint32_t> resolved_helicity;  // present for a fixed-helicity destination
  std::uint64_t closure_start = 0;
  std::uint64_t closure_count = 0;
  friend bool operator==(const RecurrenceAmplitudeDestination&, const RecurrenceAmplitudeDestination&) = default;
};

struct RecurrenceClosureTerm {
  std::uint32_t id = 0;
  std::uint32_t destination = 0;
  std::vector<std::uint32_t> parent_current_ids;
  std::uint32_t template_id = 0;
  std::optional<std::uint32_t> color_witness_term;
  ExactComplexRational factor;
  std::optional<std::uint32_t> quantum_flow_witness;
  friend bool operator==(const RecurrenceClosureTerm&, const RecurrenceClosureTerm&) = default;
};

struct ClosureTargetDomainCertificate {
  std::vector<std::uint32_t> structural_zero_sectors;
  SemanticDigest semantic_digest;
  std::uint32_t sector_count = 0;
  std::uint32_t resolved_helicity_count = 0;
};

struct RecurrenceProgram {
  // The program over these tables (storage trimmed, no certificates), validated; on failure the
  // tables are released with the error.
  static RecurrenceProgram create(RecurrenceStrategy strategy, std::uint32_t physical_sector_count,
                                  std::uint64_t public_helicity_count,
                                  std::vector<LCColorState> dynamic_color_states,
                                  std::vector<RecurrenceCurrent> currents,
                                  std::vector<RecurrenceContribution> contributions,
                                  std::vector<RecurrenceFinalization> finalizations,
                                  std::vector<RecurrenceReplayTarget> replay_targets,
                                  std::vector<RecurrenceResolvedHelicity> resolved_helicities,
                                  std::vector<RecurrenceAmplitudeDestination> amplitude_destinations,
                                  std::vector<RecurrenceClosureTerm> closure_terms, ClosureProofBundle closure_proofs);

  // Every invariant the lowering relies on, in a fixed order; the first violation. An absent
  // closure proof reads as an empty one. Changes nothing.
  void validate() const;

  std::optional<std::vector<std::uint8_t>> color_projection_certificate;
  std::vector<LCColorState> dynamic_color_states;
  std::vector<RecurrenceCurrent> currents;
  std::vector<RecurrenceContribution> contributions;
  std::vector<RecurrenceFinalization> finalizations;
  std::vector<RecurrenceReplayTarget> replay_targets;
  std::vector<RecurrenceResolvedHelicity> resolved_helicities;
  std::vector<RecurrenceAmplitudeDestination> amplitude_destinations;
  std::vector<RecurrenceClosureTerm> closure_terms;
  std::uint64_t public_helicity_count = 0;  // the retained helicities
  std::optional<ClosureTargetDomainCertificate> closure_target_domain_certificate;
  // The verified closure proof; absent until construction has built it.
  std::optional<ClosureProofBundle> closure_proofs;
  std::uint32_t physical_sector_count = 0;
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
};

// The source states of the parents' helicity identities (kind 1 adds none), sorted by slot then
// state: "closure parent current is absent", "closure parent helicity ancestries overlap".
std::vector<RecurrenceSourceState> closure_helicity_ancestry(std::span<const std::uint32_t> parents,
                                                             std::span<const RecurrenceCurrent> currents);

// The program's closure proof against its closure terms and destinations.
void validate_program_closure_proofs(const RecurrenceProgram& program);

// A checked replay target, lists as given: "recurrence replay target requires a source
// permutation", "recurrence replay target requires one signed momentum map per source",
// "recurrence replay target factor must not be zero".
RecurrenceReplayTarget replay_target_momentum_maps(std::uint32_t id, std::uint32_t representative_sector,
                                                   std::uint32_t physical_sector,
                                                   std::vector<std::uint32_t> source_permutation,
                                                   std::vector<std::int32_t> momentum_signs,
                                                   const ExactComplexRational& phase_factor);

// The helicity identities of kinds 0 and 2: "local source-state ancestry length {} exceeds u32",
// "local source-state ancestry are not strictly ordered at row {}".
RecurrenceHelicityIdentity closure_ancestry_domain_tag0(std::uint32_t owner, std::vector<RecurrenceSourceState> ancestry);
RecurrenceHelicityIdentity closure_ancestry_domain_tag2(std::uint32_t owner, std::vector<RecurrenceSourceState> ancestry);
// Kind 1: the owner alone.
RecurrenceHelicityIdentity all_flow_helicity_identity(std::uint32_t owner);

// "closure target-domain certificate is restricted to contracted color", "closure target-domain
// certificate disagrees with its recurrence domain", "closure target-domain certificate marks an
// active sector as structural zero". Replaces a certificate attached earlier.
RecurrenceProgram check_closure_target_domain_certificate(RecurrenceProgram program,
                                                          ClosureTargetDomainCertificate certificate);

// "recurrence color-projection certificate is empty", "recurrence color projection is restricted
// to topology replay". Replaces a body attached earlier.
RecurrenceProgram attach_color_projection_certificate(RecurrenceProgram program, std::vector<std::uint8_t> body);

// The live interval of one current in the Direct-Arena.
struct DirectArenaCurrentInterval {
  std::uint64_t first_use = 0;
  std::uint64_t last_use = 0;
  std::uint32_t current_id = 0;
  std::uint32_t component_count = 0;
  friend bool operator==(const DirectArenaCurrentInterval&, const DirectArenaCurrentInterval&) = default;
};

// One interval per current in table order; the first failure ends it: "direct-arena lowering
// requires dense semantic current IDs", "direct-arena current {} starts at {} after its last use
// {}", "direct-arena current {} has no components". The three vectors are indexed by current ID;
// a current beyond one of them is "direct-arena current {} has no liveness or component row".
std::vector<DirectArenaCurrentInterval> direct_arena_current_intervals(std::span<const RecurrenceCurrent> currents,
                                                                       std::span<const std::uint32_t> component_counts,
                                                                       std::span<const std::uint64_t> first_use,
                                                                       std::span<const std::uint64_t> last_use);

// "recurrence Direct-Arena component count overflows u64" (Artifact).
TrindleError err_recurrence_direct_arena_component_count_overflows_u64();

}  // namespace trindle
