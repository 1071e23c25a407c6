// The stages of one construction lane: for k = 2 .. n - 1 every composite current of support size k,
// built from disjoint parent pairs through the prepared transitions that accept them, each
// accepted colour result filed as an exact contribution under its recurrence key. Every stage
// reports progress, keeps one contribution per contact orbit, folds mirror-image currents and
// becomes the parents of the stages after it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/color_postings.hpp"
#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/construct/support_buckets.hpp"
#include "recurrence/construct/transient_support.hpp"
#include "recurrence/construct/transition_reflection_proofs.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct StageConstructionDiagnostics {
  std::uint64_t target_size = 0;
  std::uint64_t candidate_parent_pair_count = 0;
  std::uint64_t support_bucket_count = 0;
  std::uint64_t support_bucket_probe_count = 0;
  std::uint64_t support_bucket_cache_hit_count = 0;
  std::uint64_t parent_pair_count = 0;
  std::uint64_t transition_index_hit_count = 0;
  std::uint64_t transition_candidate_count = 0;
  std::uint64_t state_order_count = 0;
  std::uint64_t quantum_match_count = 0;
  std::uint64_t coupling_match_count = 0;
  std::uint64_t structural_reject_count = 0;
  std::uint64_t transition_accept_count = 0;
  std::uint64_t color_shape_match_count = 0;
  std::uint64_t color_result_count = 0;
  std::uint64_t color_target_prune_count = 0;
  std::uint64_t accepted_parent_key_clone_count = 0;
  std::uint64_t current_key_lookup_count = 0;
  std::uint64_t current_key_hit_count = 0;
  std::uint64_t current_insert_count = 0;
  std::uint64_t current_key_clone_count = 0;
  std::uint64_t contribution_attempt_count = 0;
  std::uint64_t contribution_insert_count = 0;
  std::uint64_t contribution_merge_count = 0;
  std::uint64_t support_indexing_nanoseconds = 0;
  std::uint64_t candidate_processing_nanoseconds = 0;

  friend bool operator==(const StageConstructionDiagnostics&, const StageConstructionDiagnostics&) = default;
};

// "StageConstructionDiagnostics { target_size: 2, candidate_parent_pair_count: 3, ... }".
std::string debug_string(const StageConstructionDiagnostics& diagnostics);

// What the stages read, fixed for the lane.
struct StageConstructionContext {
  Sha256Digest context_digest{};
  std::uint32_t source_slot_count = 0;
  const FermionPairingTables* fermion_pairing = nullptr;  // none without pairing data
  const ExternalFermionOrdering* fermion_ordering = nullptr;  // inactive for a process without one
  std::span<const TemplateStateView> states;  // the template's current states
  const PreparedTransitionTable* transitions = nullptr;
  const TransitionReflectionTable* transition_reflections = nullptr;
  std::span<const std::optional<std::uint32_t>> coupling_limits;  // by coupling kind, none when unbounded
  const std::map<std::uint32_t, std::optional<std::uint32_t>>* template_tags = nullptr;  // by current state
  const StructuralDemand* demand = nullptr;
  std::uint64_t stage_index_base = 0;  // the lane's stage offset
  std::uint64_t phase_total = 0;
  std::uint64_t stage_total = 0;
  bool telemetry = false;
  const LoweringProgressObserver* observer = nullptr;  // none: no events
};

// What the stages grow. `pending` holds the lane's own key table and size lists (the caller swaps
// them in per lane) beside the shared currents, interner and resident count.
struct StageConstructionState {
  PendingConstructionState& pending;
  TransientCurrentSupports& supports;
  ColorFragmentIndex& color_targets;
  std::vector<PendingReflectionCertificate>& reflection_certificates;
  ConstructionTelemetry& telemetry;
  std::uint64_t color_target_prune_total = 0;  // cumulative over the construction's stages
};

// One diagnostics record per stage, in stage order; none when n <= 2. Every failure ends the
// construction, the state left as it was at the failure. Messages are InvalidArgument unless the
// called operations raise others: "transient current support domain disagrees with the process",
// "transient current support key is absent", "transient support bucket is absent", "recurrence
// parent-pair total exceeds usize", "recurrence construction stage index exceeds usize", "recurrence
// transition state index is inconsistent", "cannot merge recurrence helicity identities from
// different strategies", "left dynamic color state disappeared", "right dynamic color state
// disappeared", "recurrence current count exceeds u32", "{} exceeds usize" (a labelled counter),
// the six "stage ... underflowed" derivations, "recurrence color-target prune count exceeds usize"
// and the three telemetry folding checks.
std::vector<StageConstructionDiagnostics> construct_recurrence_stages(const StageConstructionContext& context,
                                                                      StageConstructionState& state);

// Adds a stage's counts to the construction telemetry, each with its label, then the three derived
// slots and the two durations.
void fold_stage_construction_diagnostics(const StageConstructionDiagnostics& stage, ConstructionTelemetry& telemetry);

// The pairing support of a composite: of the rules under which its one open line leaves its support,
// those that every fermion parent (a parent with a pairing support) also holds.
std::vector<std::uint32_t> composite_fermion_pairing_support(std::span<const std::uint32_t> endpoint_pairs,
                                                            const std::set<std::uint32_t>& first,
                                                            const std::set<std::uint32_t>& second);

}  // namespace trindle
