/*
 * Grows composite currents stage by stage: stage k joins two existing currents into results that
 * cover k source slots, for k from 2 up to one less than the slot count. Control runs from run
 * through stage, pair and candidate to file, each level rejecting what it can before the next does
 * costlier work. All levels share the pending state, where file either extends a current with an
 * equal key or appends a new one. A stage must finish its contact-orbit selection, reflection and
 * support reconciliation and bucket rebuild, in that order, before the next stage reads its
 * currents as parents.
 */
#include "recurrence/construct/stage_construction.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/construct/candidate_pairs.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/contact_orbit_staging.hpp"
#include "recurrence/construct/contribution_reflection_proofs.hpp"
#include "recurrence/construct/momentum_terms.hpp"
#include "recurrence/construct/row_steps.hpp"
#include "recurrence/construct/stage_helpers.hpp"
#include "recurrence/construct/stage_reflections.hpp"
#include "recurrence/contact_orbit_owner/staged_contributions.hpp"

namespace trindle {

namespace {

// Pair ordinals between two looks at the clock, so the pair loop does not pay for a clock read on
// every pair.
constexpr std::uint64_t kHeartbeatStride = 16384;
// Least time between two progress events inside the pair loop. Both this and the stride must be
// passed, so a fast stage sends only its fixed events.
constexpr auto kHeartbeatInterval = std::chrono::milliseconds(250);

// A source of the all-flow union whose spin is still open matches any input spin.
bool stage_spin_matches(const RecurrenceKey& key, std::int32_t spin) noexcept {
  // The smallest int32 stands for an open spin, and only on a non-composite key of the all-flow
  // layout. On a composite, or under another layout, the same number is compared like any other
  // spin.
  const HelicityAncestry& ancestry = key.helicity_ancestry();
  if (!key.is_composite() && ancestry.layout == RecurrenceStrategy::AllFlowUnion &&
      ancestry.spin_state == std::numeric_limits<std::int32_t>::min()) {
    return true;
  }
  return ancestry.spin_state == spin;
}

// The fields of a candidate transition's result that do not depend on its colour, built at its
// first accepted colour result.
struct CandidateResult {
  std::vector<std::uint32_t> slots;
  HelicityAncestry ancestry;
  std::vector<std::uint32_t> flavour_flow;
  std::vector<RecurrenceMomentumTerm> momentum_terms;
};

// One accepted (pair, transition): what every colour result of it shares.
struct StageCandidate {
  // This reference and the one to the merged support point at objects held by the callers, so a
  // StageCandidate must not outlive the candidate call that builds it.
  const PreparedTransition& t;
  std::uint32_t first;
  std::uint32_t second;
  const TransientSupport& merged;
  // The parents as the contribution row lists them, with the exchange factor for that order. It
  // can differ from first and second, which follow the transition's input order.
  CanonicalParentOrder order;
  std::vector<std::uint32_t> coupling;
  // Stays empty in the last stage and for result states without an entry in the tag table. It is
  // part of the result's key, so it also decides which results share a current.
  std::optional<std::uint32_t> tag;
  // Filled by the first call of file and reused by later colour results. A transition whose colour
  // results are all pruned never pays for these merges.
  std::optional<CandidateResult> fields;
};

// Runs all stages once over a borrowed context and state. Both must outlive the runner, and the
// context's transitions must be non-null on construction because the witness table is certified
// from them there.
class StageRunner {
 public:
  StageRunner(const StageConstructionContext& context, StageConstructionState& state)
      : c_(context), s_(state), p_(state.pending), witnesses_(certify_contact_orbit_witness_table(*context.transitions)) {}

  std::vector<StageConstructionDiagnostics> run();

 private:
  void send(std::uint64_t stage_index, std::uint64_t k, std::uint64_t total, std::uint64_t pairs,
            std::uint64_t prunes) const;
  void stage(std::uint64_t k, std::vector<SupportBucket>& buckets, std::vector<StageConstructionDiagnostics>& out);
  void pair(std::uint32_t a, std::uint32_t b, std::uint64_t k, StageConstructionDiagnostics& d);
  void candidate(const PreparedTransition& t, std::uint32_t a, std::uint32_t b, const TransientSupport& merged,
                 std::uint64_t k, StageConstructionDiagnostics& d);
  void file(StageCandidate& candidate, std::uint64_t k, const LCColorState& result,
            std::optional<CurrentReflectionProof> proof, std::uint32_t witness_ordinal,
            const ExactComplexRational& factor, StageConstructionDiagnostics& d);

  const StageConstructionContext& c_;
  StageConstructionState& s_;
  // Alias of the pending part of s_, so a change made through either name is seen through both.
  PendingConstructionState& p_;
  CertifiedWitnessTable witnesses_;
};

// Does nothing without an observer. Current, contribution and colour-state counts are read from
// the live state at the moment of the call, while pair and prune counts come from the caller. The
// phase index is the stage index plus one, so stage index 4 reports phase 5.
void StageRunner::send(std::uint64_t stage_index, std::uint64_t k, std::uint64_t total, std::uint64_t pairs,
                       std::uint64_t prunes) const {
  if (c_.observer == nullptr || !*c_.observer) return;
  LoweringProgressEvent event;
  event.stage_index = stage_index;
  event.subset_size = k;
  event.candidate_parent_pair_total = total;
  event.step = kRecurrenceStageStep;
  event.phase_index = saturating_add(stage_index, 1);
  event.phase_total = c_.phase_total;
  event.stage_total = c_.stage_total;
  event.candidate_parent_pair_count = pairs;
  event.current_count = p_.currents.size();
  event.contribution_count = p_.resident_contributions.value();
  event.dynamic_color_state_count = p_.color_states.size();
  event.color_target_prune_count = prunes;
  (*c_.observer)(event);
}

// Returns one diagnostics record per stage in ascending k. With four source slots these are the
// stages for k = 2 and k = 3; with two or fewer slots the result is empty, though the domain and
// support checks below still run.
std::vector<StageConstructionDiagnostics> StageRunner::run() {
  const std::uint32_t n = c_.source_slot_count;
  if (s_.supports.domain != n) throw invalid_argument_error("transient current support domain disagrees with the process");
  // Bucket i and size list i both belong to supports of i + 1 slots, hence the k - 1 indexes in
  // the stages.
  std::vector<SupportBucket> buckets(p_.support_size_lists.size());
  const ConstructionClock::time_point indexing = c_.telemetry ? ConstructionClock::now() : ConstructionClock::time_point{};
  for (std::size_t size = 0; size < p_.support_size_lists.size(); ++size) {
    for (const std::uint32_t id : p_.support_size_lists[size]) {
      // Supports are indexed by current ID, so a current listed by size but lacking a support row
      // has to stop here, before the lookup on the next line.
      if (id >= s_.supports.supports.size()) throw invalid_argument_error("transient current support key is absent");
      buckets[size].insert(id, s_.supports.supports[id]);
    }
  }
  if (c_.telemetry) record_phase_duration(s_.telemetry[ConstructionTelemetrySlot::SupportIndexing], indexing);
  std::vector<StageConstructionDiagnostics> out;
  if (n <= 2) return out;
  for (std::uint64_t k = 2; k < n; ++k) stage(k, buckets, out);
  return out;
}

// One stage: pair existing currents, thin the contributions, derive the counters, reconcile, then
// publish the new currents to the buckets. The steps after the pair loop work on the range from
// stage_start to the end, so nothing else may append currents in between.
void StageRunner::stage(std::uint64_t k, std::vector<SupportBucket>& buckets,
                        std::vector<StageConstructionDiagnostics>& out) {
  // Currents are only appended by file, so every index from here on belongs to this stage.
  // Together with the contribution count below, it is the baseline for the insertion counts.
  const std::size_t stage_start = p_.currents.size();
  const std::uint64_t resident_at_start = p_.resident_contributions.value();
  StageConstructionDiagnostics d;
  d.target_size = k;
  TRINDLE_INVARIANT(k - 1 < p_.support_size_lists.size(), "stage size list");
  const auto k32 = static_cast<std::uint32_t>(k);
  const std::uint64_t total = recurrence_parent_pair_total(k32, p_.support_size_lists);
  std::uint64_t stage_index = 0;
  // The base shifts the stage numbers for the observer: k = 2 with a base of 3 gives stage index
  // 4. Overflow is refused instead of wrapping to an earlier stage's number.
  if (!checked_add(k - 1, c_.stage_index_base, stage_index)) {
    throw invalid_argument_error("recurrence construction stage index exceeds usize");
  }
  d.candidate_parent_pair_count = total;
  send(stage_index, k, total, 0, s_.color_target_prune_total);

  ConstructionClock::time_point heartbeat = ConstructionClock::now();
  ConstructionClock::time_point timer = c_.telemetry ? heartbeat : ConstructionClock::time_point{};
  CandidatePairCounters counters;
  // Built from buckets that do not yet hold this stage's results, since those enter the bucket for
  // k only in the rebuild at the end.
  const std::vector<CandidatePairBlock> blocks =
      build_candidate_pair_blocks(k32, p_.support_size_lists, buckets, s_.supports, counters);
  d.support_bucket_count = counters.support_bucket_count;
  d.support_bucket_probe_count = counters.support_bucket_probe_count;
  d.support_bucket_cache_hit_count = counters.support_bucket_cache_hit_count;
  if (c_.telemetry) {
    const ConstructionClock::time_point now = ConstructionClock::now();
    record_phase_duration(d.support_indexing_nanoseconds, timer, now);
    // Restarting the timer here keeps block building out of the candidate-processing time measured
    // after the pair loop.
    timer = now;
  }

  std::uint64_t threshold = kHeartbeatStride;
  CandidateParentPairs pairs(blocks);
  while (const std::optional<CandidateParentPair> next = pairs.next()) {
    // The ordinal is compared with a threshold and not tested for divisibility, because it may
    // step over an exact multiple of the stride.
    if (next->ordinal >= threshold) {
      const ConstructionClock::time_point now = ConstructionClock::now();
      if (now - heartbeat >= kHeartbeatInterval) {
        // The running total does not include this stage until its end, so the stage's own prunes
        // are added for the report.
        send(stage_index, k, total, next->ordinal, saturating_add(s_.color_target_prune_total, d.color_target_prune_count));
        heartbeat = now;
      }
      // Moves to the next multiple of the stride above the ordinal, whether or not an event was
      // sent. At ordinal 40000 the quotient is 2, so the threshold becomes 32768 + 16384 = 49152.
      threshold = saturating_add(next->ordinal / kHeartbeatStride * kHeartbeatStride, kHeartbeatStride);
    }
    pair(next->lower, next->upper, k, d);
  }

  // Needs the stage's full set of contributions, so it can only run after the last pair. It must
  // also come before the counters below, which read the number of contributions still resident.
  if (const std::optional<StageContactOrbitSelection> selection = stage_contact_orbit_contributions(
          stage_start, *c_.transitions, witnesses_, p_.currents, p_.resident_contributions.value())) {
    retain_staged_contributions(contact_orbit_keep_plan(*selection), p_.currents, p_.resident_contributions);
  }
  // These counters are differences of others and are filled only with telemetry on. The
  // accepted-transition count they use is itself recorded only then, so computing them without
  // telemetry would report false rejects.
  if (c_.telemetry) {
    record_phase_duration(d.candidate_processing_nanoseconds, timer);
    // Checked subtraction: a pair of counters that contradict each other throws instead of
    // wrapping to a huge unsigned value.
    const auto less = [](std::uint64_t a, std::uint64_t b, std::string_view message) {
      if (a < b) throw invalid_argument_error(message);
      return a - b;
    };
    const std::uint64_t inserted = less(p_.currents.size(), stage_start, "stage current insertion count underflowed");
    // Each colour result that passes the target check causes one key lookup in file. With 10
    // results and 4 prunes there are 6 lookups; if 2 currents were inserted, the other 4 were
    // hits.
    d.current_key_lookup_count =
        less(d.color_result_count, d.color_target_prune_count, "stage color-target acceptance count underflowed");
    d.current_key_hit_count = less(d.current_key_lookup_count, inserted, "stage current-key hit count underflowed");
    d.structural_reject_count =
        less(d.coupling_match_count, d.transition_accept_count, "stage structural-reject count underflowed");
    d.contribution_insert_count = less(p_.resident_contributions.value(), resident_at_start,
                                       "stage contribution insertion count underflowed");
    // Attempts that did not leave a resident row of their own. The insert count is taken after the
    // contact-orbit selection, so contributions dropped there count here too.
    d.contribution_merge_count =
        less(d.contribution_attempt_count, d.contribution_insert_count, "stage contribution merge count underflowed");
    d.current_insert_count = inserted;
    d.current_key_clone_count = inserted;
  }
  // Marks the end of pairing by reporting the full pair total as processed; the same event is sent
  // again after reconciliation with the counts as they then stand.
  send(stage_index, k, total, total, saturating_add(s_.color_target_prune_total, d.color_target_prune_count));

  std::vector<std::uint32_t>& size_list = p_.support_size_lists[k - 1];
  // Reflections are reconciled first, because the support step reads the current count and the
  // bucket rebuild reads the size list as this step leaves them.
  reconcile_stage_reflections(stage_start, p_, size_list, s_.reflection_certificates, c_.source_slot_count);
  reconcile_transient_current_support(s_.supports, stage_start, p_.currents, p_.currents.size());
  const ConstructionClock::time_point rebuild = c_.telemetry ? ConstructionClock::now() : ConstructionClock::time_point{};
  // Makes this stage's currents available as parents. Without it the next stage would build its
  // pair blocks from a bucket that lacks them.
  rebuild_transient_support_bucket(buckets, k, size_list, s_.supports);
  if (c_.telemetry) record_phase_duration(d.support_indexing_nanoseconds, rebuild);
  // Committed only now, after the last report that adds the stage's count separately; committing
  // earlier would count the stage's prunes twice in those events.
  if (!checked_add(s_.color_target_prune_total, d.color_target_prune_count, s_.color_target_prune_total)) {
    throw invalid_argument_error("recurrence color-target prune count exceeds usize");
  }
  send(stage_index, k, total, total, s_.color_target_prune_total);
  if (c_.telemetry) fold_stage_construction_diagnostics(d, s_.telemetry);
  out.push_back(d);
}

// Finds the transitions for two parent currents. The index is keyed by the ordered pair of their
// state templates, so states 7 and 3 look up {3, 7} whichever parent comes first. Pairs without
// transitions leave before any support is merged.
void StageRunner::pair(std::uint32_t a, std::uint32_t b, std::uint64_t k, StageConstructionDiagnostics& d) {
  record_construction_counter(d.parent_pair_count, 1, "recurrence parent-pair count");
  const std::uint32_t state_a = p_.currents[a].key.current_state_template();
  const std::uint32_t state_b = p_.currents[b].key.current_state_template();
  const auto group = c_.transitions->groups.find({std::min(state_a, state_b), std::max(state_a, state_b)});
  if (group == c_.transitions->groups.end() || group->second.empty()) return;
  record_construction_counter(d.transition_index_hit_count, 1, "recurrence transition-index hit count");
  record_construction_counter(d.transition_candidate_count, group->second.size(),
                              "recurrence transition-candidate count");
  if (a >= s_.supports.supports.size() || b >= s_.supports.supports.size()) {
    throw invalid_argument_error("transient current support key is absent");
  }
  // Depends only on the two parents, so it is merged once and lent to every transition of the
  // group.
  const TransientSupport merged = merge_transient_support(s_.supports.supports[a], s_.supports.supports[b]);
  for (const PreparedTransition& t : group->second) candidate(t, a, b, merged, k, d);
}

// Tests one transition on one pair, cheapest conditions first, then files each colour result that
// survives. A plain mismatch returns quietly; an exception means that the tables or parents
// contradict each other.
void StageRunner::candidate(const PreparedTransition& t, std::uint32_t a, std::uint32_t b,
                            const TransientSupport& merged, std::uint64_t k, StageConstructionDiagnostics& d) {
  record_construction_counter(d.state_order_count, 1, "recurrence state-order count");
  const std::uint32_t state_a = p_.currents[a].key.current_state_template();
  const std::uint32_t state_b = p_.currents[b].key.current_state_template();
  // With parent states 7 and 3 and transition inputs 3 and 7 the match is swapped, and b becomes
  // the first input. Equal states count as direct, so such a pair is not tried in both orders.
  const bool direct = t.input_states[0] == state_a && t.input_states[1] == state_b;
  const bool swapped = !direct && state_a != state_b && t.input_states[0] == state_b && t.input_states[1] == state_a;
  if (!direct && !swapped) throw invalid_argument_error("recurrence transition state index is inconsistent");
  const std::uint32_t first = swapped ? b : a;
  const std::uint32_t second = swapped ? a : b;
  const RecurrenceKey& key1 = p_.currents[first].key;
  const RecurrenceKey& key2 = p_.currents[second].key;
  // A contact-orbit transition applies only to parents its owner lookup accepts. Others leave
  // before the quantum-match counter, so they do not show up there.
  if (t.contact_orbit && !contact_orbit_owner_lookup(t.contact_orbit->owner, t.contact_orbit->input_states, key1, key2)) {
    return;
  }
  if (t.quantum_input_states[0] != key1.current_state_template() || !stage_spin_matches(key1, t.quantum_input_spins[0]) ||
      t.quantum_input_states[1] != key2.current_state_template() || !stage_spin_matches(key2, t.quantum_input_spins[1])) {
    return;
  }
  record_construction_counter(d.quantum_match_count, 1, "recurrence quantum-match count");
  // No value means that the parents' orders plus the transition's own break the coupling limits.
  // The pair is dropped, since this result could not be used within them.
  std::optional<std::vector<std::uint32_t>> coupling = sum_coupling_orders_within_limits(
      key1.coupling_orders(), key2.coupling_orders(), t.coupling_orders, c_.coupling_limits);
  if (!coupling) return;
  record_construction_counter(d.coupling_match_count, 1, "recurrence coupling-match count");
  if (key1.helicity_ancestry().layout != key2.helicity_ancestry().layout) {
    throw invalid_argument_error("cannot merge recurrence helicity identities from different strategies");
  }
  const std::uint32_t result_state = t.template_transition.result_state_template_id;
  // Drops results for which the demand map has no entry with this support, state and spin. Such a
  // drop comes after the coupling match but before acceptance, which is what the structural-reject
  // counter measures.
  if (!support_map_contains(*c_.demand, merged, result_state, t.quantum_flow.result_spin_state)) return;
  if (c_.telemetry) record_construction_counter(d.transition_accept_count, 1, "recurrence transition-accept count");

  StageCandidate accepted{t, first, second, merged, canonical_parent_order(t, first, second), std::move(*coupling), {}, {}};
  // Colour-independent part of the factor, computed once: transition factor, exchange factor,
  // colour factor, output coupling and fermion sign. The sign takes the parents in the
  // transition's input order, while the exchange factor belongs to the canonical order stored in
  // the row.
  const ExactComplexRational output = check_transition_binding_coupling(t);
  const ExactComplexRational sign =
      external_fermion_ordering_sign(c_.states, key1.current_state_template(), key2.current_state_template(),
                                     key1.support_source_slots(), key2.support_source_slots(), *c_.fermion_ordering);
  const std::array<ExactComplexRational, 5> factors{t.exact_factor, accepted.order.exchange_factor, t.color_factor,
                                                    output, sign};
  const ExactComplexRational base = exact_complex_product(factors);

  // Proofs and colour states are copied, not referenced, because file appends currents and interns
  // colour states while the loop below still needs them.
  const std::optional<CurrentReflectionProof> proof1 = p_.currents[first].reflection_proof;
  const std::optional<CurrentReflectionProof> proof2 = p_.currents[second].reflection_proof;
  const std::span<const LCColorState> interned = p_.color_states.states();
  if (key1.color_state() >= interned.size()) throw invalid_argument_error("left dynamic color state disappeared");
  if (key2.color_state() >= interned.size()) throw invalid_argument_error("right dynamic color state disappeared");
  const LCColorState color1 = interned[key1.color_state()];
  const LCColorState color2 = interned[key2.color_state()];
  // Each mask says which parents to read in reversed colour order. The loop dereferences a
  // parent's proof whenever its bit is set, so a bit may be set only for a parent that has a
  // proof.
  const std::vector<std::uint8_t> masks = parent_reversal_masks(proof1.has_value(), proof2.has_value(), color1, color2);
  const auto reflection = c_.transition_reflections->find(t.template_transition.id);
  const TransitionReflectionProof* transition_proof =
      reflection == c_.transition_reflections->end() ? nullptr : &reflection->second;
  // With five source slots, stages k = 2 and k = 3 look up a tag and stage k = 4 does not.
  if (k + 1 < c_.source_slot_count) {
    const auto entry = c_.template_tags->find(result_state);
    if (entry != c_.template_tags->end()) accepted.tag = entry->second;
  }

  // Every matching witness is tried with every mask, so one transition can file several colour
  // results for the same two parents.
  for (const LCColorTransitionWitness& w : t.lc_witnesses) {
    if (w.row.left_shape_string_id != color1.shape_kind() || w.row.right_shape_string_id != color2.shape_kind()) continue;
    record_construction_counter(d.color_shape_match_count, 1, "recurrence color-shape-match count");
    for (const std::uint8_t mask : masks) {
      // Fresh copies for each mask, so that a reversal made for one mask does not carry over to
      // the next.
      LCColorState left = color1;
      LCColorState right = color2;
      ExactComplexRational reversal = ExactComplexRational::one();
      if ((mask & kReverseLeftParent) != 0) {
        left = left.reversed();
        reversal = ExactComplexRational::checked_mul(reversal, proof1->phase);
      }
      if ((mask & kReverseRightParent) != 0) {
        right = right.reversed();
        reversal = ExactComplexRational::checked_mul(reversal, proof2->phase);
      }
      std::optional<LCColorState> result = apply_lc_transition_witness(w.witness, left, right);
      if (!result) continue;
      record_construction_counter(d.color_result_count, 1, "recurrence color-result count");
      // Counted as a result before it is pruned. The counters rely on this order, because prunes
      // are later subtracted from results.
      if (!accept_lc_color_state(s_.color_targets, *result)) {
        record_construction_counter(d.color_target_prune_count, 1, "recurrence color-target prune count");
        continue;
      }
      std::optional<CurrentReflectionProof> proof =
          build_contribution_reflection_proof(*result, proof1, proof2, transition_proof);
      // The witness's own factor and the phases of the reversed parents are the only parts that
      // change between colour results. With neither parent reversed, the phase part is one.
      const ExactComplexRational factor = ExactComplexRational::checked_mul(
          ExactComplexRational::checked_mul(base, w.witness.exact_factor), reversal);
      file(accepted, k, *result, std::move(proof), w.row.ordinal, factor, d);
    }
  }
}

// Records one colour result: finds or creates the current with its key, then adds the factor to
// the contribution row for these parents. References to the parents' keys are used only before the
// append, which may move the currents.
void StageRunner::file(StageCandidate& candidate, std::uint64_t k, const LCColorState& result,
                       std::optional<CurrentReflectionProof> proof, std::uint32_t witness_ordinal,
                       const ExactComplexRational& factor, StageConstructionDiagnostics& d) {
  const PreparedTransition& t = candidate.t;
  std::optional<CandidateResult>& fields = candidate.fields;
  // Interned first because the key holds the colour state's ID and not the state itself.
  const std::uint32_t color_id = intern_dynamic_lc_color_state(p_.color_states, result);
  const RecurrenceKey& key1 = p_.currents[candidate.first].key;
  const RecurrenceKey& key2 = p_.currents[candidate.second].key;
  if (!fields) {
    CandidateResult built;
    built.slots = merge_support_source_slots(key1.support_source_slots(), key2.support_source_slots());
    built.ancestry =
        merge_helicity_identities(key1.helicity_ancestry(), key2.helicity_ancestry(), t.quantum_flow.result_spin_state);
    built.flavour_flow = compose_result_flavour_flow(t, key1, key2);
    built.momentum_terms = momentum_terms_from_pairs(key1.momentum_terms(), key2.momentum_terms());
    fields = std::move(built);
  }
  const std::uint32_t result_state = t.template_transition.result_state_template_id;
  // This key decides what counts as the same current. Results that differ in any of these parts,
  // such as colour, coupling orders or tag, stay separate even with the same parents.
  RecurrenceKey key = RecurrenceKey::create(c_.context_digest, true, result_state, color_id, fields->slots,
                                            fields->momentum_terms, fields->ancestry, fields->flavour_flow,
                                            t.quantum_flow.result_quantum_number_flow_id, candidate.coupling,
                                            NoSourceBinding{}, candidate.tag);
  const std::vector<std::uint32_t> endpoint_pairs =
      fermion_pairing_endpoint_pairs_for_sources(c_.fermion_pairing, c_.states, result_state, key.support_source_slots());
  const std::vector<std::uint32_t> pairing = composite_fermion_pairing_support(
      endpoint_pairs, p_.currents[candidate.first].fermion_pairing_support,
      p_.currents[candidate.second].fermion_pairing_support);

  std::uint32_t id = 0;
  // Another pair, transition or colour route has already reached this key. The current keeps its
  // ID and contributions, its proof is merged with the new one, and its pairing support becomes
  // the union of both.
  if (const std::optional<std::uint32_t> found = p_.keys.find(key)) {
    id = *found;
    merge_current_reflection_proof(p_.currents[id].reflection_proof, proof);
    p_.currents[id].fermion_pairing_support.insert(pairing.begin(), pairing.end());
  } else {
    // The ID is the current's position, so a size of 4294967295 still gives a valid u32 and the
    // next size is refused.
    if (p_.currents.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw invalid_argument_error("recurrence current count exceeds u32");
    }
    id = static_cast<std::uint32_t>(p_.currents.size());
    // The key is entered in the index before it is moved into the current below; afterwards it
    // must not be read.
    p_.keys.insert(key, id);
    PendingCurrent current{std::nullopt, std::move(proof), std::move(key), std::nullopt, {},
                           std::set<std::uint32_t>(pairing.begin(), pairing.end())};
    p_.currents.push_back(std::move(current));
    // The ID goes into the size list and the support table in the same step as the current. Later
    // stages reach the current through these two, so all three must grow together.
    p_.support_size_lists[k - 1].push_back(id);
    push_transient_current_support(s_.supports, id, candidate.merged);
  }

  std::vector<std::uint32_t> parents{candidate.order.first, candidate.order.second};
  ContributionParentColumns columns = ContributionParentColumns::create(
      t.template_transition.id, parents, collect_parent_state_templates(p_.currents, parents),
      collect_parent_slot_entries(p_.currents, parents), result_state, t.template_transition.quantum_flow_template_id,
      t.template_transition.color_contraction_template_id, witness_ordinal, t.quantum_flow_semantic_digest,
      t.template_transition.input_exchange_factor_id);
  // Looked up by ID only after a possible append, so the reference points into the currents as
  // they now stand.
  auto& contributions = p_.currents[id].contributions;
  ContributionKey contribution_key{std::move(parents), std::move(columns)};
  auto entry = contributions.find(contribution_key);
  if (entry == contributions.end()) {
    // The resident count rises only for a new row and must match the rows held, since stage totals
    // are differences of it. Repeated attempts with an equal key add to one factor: 1/2 and then
    // 1/2 leave one row with factor 1. A sum that cancels to zero keeps its row here.
    p_.resident_contributions.add(1);
    entry = contributions.emplace(std::move(contribution_key), ExactComplexRational{}).first;
  }
  ExactComplexRational::checked_add_assign(entry->second, factor);
  record_construction_counter(d.contribution_attempt_count, 1, "recurrence contribution-attempt count");
}

}  // namespace

std::vector<StageConstructionDiagnostics> construct_recurrence_stages(const StageConstructionContext& context,
                                                                      StageConstructionState& state) {
  // Checked before the runner is built, because its constructor already dereferences the
  // transitions. The observer is left out, as a null observer simply means no progress events.
  TRINDLE_INVARIANT(context.fermion_ordering != nullptr && context.transitions != nullptr &&
                        context.transition_reflections != nullptr && context.template_tags != nullptr &&
                        context.demand != nullptr,
                    "stage construction context");
  return StageRunner(context, state).run();
}

// Adds one stage's counters to the run's telemetry. It expects the derived counters to be filled
// in, which is why stage calls it only with telemetry on. The target size and the state-order
// count have no slot here.
void fold_stage_construction_diagnostics(const StageConstructionDiagnostics& stage, ConstructionTelemetry& telemetry) {
  using Slot = ConstructionTelemetrySlot;
  const struct {
    std::uint64_t value;
    Slot slot;
    std::string_view label;
  } folds[] = {
      {stage.support_bucket_count, Slot::SupportBucketCount, "telemetry support-bucket count"},
      {stage.support_bucket_probe_count, Slot::SupportBucketProbeCount, "telemetry support-bucket probe count"},
      {stage.support_bucket_cache_hit_count, Slot::SupportBucketCacheHitCount, "telemetry support-bucket cache-hit count"},
      {stage.candidate_parent_pair_count, Slot::CandidateParentPairTheoreticalCount,
       "telemetry theoretical parent-pair count"},
      {stage.parent_pair_count, Slot::CandidateParentPairVisitedCount, "telemetry visited parent-pair count"},
      {stage.structural_reject_count, Slot::StructuralRejectCount, "telemetry structural-reject count"},
      {stage.transition_index_hit_count, Slot::TransitionIndexHitCount, "telemetry transition-index hit count"},
      {stage.transition_candidate_count, Slot::TransitionCandidateCount, "telemetry transition-candidate count"},
      {stage.quantum_match_count, Slot::QuantumMatchCount, "telemetry quantum-match count"},
      {stage.coupling_match_count, Slot::CouplingMatchCount, "telemetry coupling-match count"},
      {stage.transition_accept_count, Slot::TransitionAcceptCount, "telemetry transition-accept count"},
      {stage.color_shape_match_count, Slot::ColorShapeMatchCount, "telemetry color-shape-match count"},
      {stage.color_result_count, Slot::ColorResultCount, "telemetry color-result count"},
      {stage.color_target_prune_count, Slot::ColorTargetRejectCount, "telemetry color-target-reject count"},
      {stage.accepted_parent_key_clone_count, Slot::AcceptedParentKeyCloneCount,
       "telemetry accepted-parent-key clone count"},
      {stage.current_key_lookup_count, Slot::CurrentKeyLookupCount, "telemetry current-key lookup count"},
      {stage.current_key_hit_count, Slot::CurrentKeyHitCount, "telemetry current-key hit count"},
      {stage.current_insert_count, Slot::CurrentInsertCount, "telemetry current-insert count"},
      {stage.current_key_clone_count, Slot::CurrentKeyCloneCount, "telemetry current-key clone count"},
      {stage.contribution_attempt_count, Slot::ContributionAttemptCount, "telemetry contribution-attempt count"},
      {stage.contribution_insert_count, Slot::ContributionInsertCount, "telemetry contribution-insert count"},
      {stage.contribution_merge_count, Slot::ContributionMergeCount, "telemetry contribution-merge count"},
  };
  for (const auto& fold : folds) record_construction_counter(telemetry[fold.slot], fold.value, fold.label);
  // Records a complement that the stage does not store itself. With 12 bucket probes and 9 cache
  // hits, 3 misses are added; more hits than probes is refused.
  const auto derived = [&](std::uint64_t whole, std::uint64_t part, std::string_view refusal, Slot slot,
                           std::string_view label) {
    if (whole < part) throw invalid_argument_error(refusal);
    record_construction_counter(telemetry[slot], whole - part, label);
  };
  derived(stage.support_bucket_probe_count, stage.support_bucket_cache_hit_count,
          "support-bucket cache-hit count exceeds probes", Slot::SupportBucketCacheMissCount,
          "telemetry support-bucket cache-miss count");
  derived(stage.parent_pair_count, stage.transition_index_hit_count, "transition-index hit count exceeds parent pairs",
          Slot::TransitionIndexMissCount, "telemetry transition-index miss count");
  derived(stage.color_result_count, stage.color_target_prune_count, "color-target prune count exceeds color results",
          Slot::ColorTargetAcceptCount, "telemetry color-target-accept count");
  for (const auto& [slot, value] : {std::pair{Slot::SupportIndexing, stage.support_indexing_nanoseconds},
                                    std::pair{Slot::CandidateProcessing, stage.candidate_processing_nanoseconds}}) {
    // Durations saturate at the u64 maximum instead of going through the counter helper, so a
    // timing sum cannot wrap round to a small value.
    telemetry[slot] = saturating_add(telemetry[slot], value);
  }
}

// Placeholders and arguments are matched by position alone, so a new field has to be added at the
// same place in both lists. The doubled braces print as single ones.
std::string debug_string(const StageConstructionDiagnostics& d) {
  return fmt::format(
      "StageConstructionDiagnostics {{ target_size: {}, candidate_parent_pair_count: {}, support_bucket_count: {}, "
      "support_bucket_probe_count: {}, support_bucket_cache_hit_count: {}, parent_pair_count: {}, "
      "transition_index_hit_count: {}, transition_candidate_count: {}, state_order_count: {}, quantum_match_count: {}, "
      "coupling_match_count: {}, structural_reject_count: {}, transition_accept_count: {}, "
      "color_shape_match_count: {}, color_result_count: {}, color_target_prune_count: {}, "
      "accepted_parent_key_clone_count: {}, current_key_lookup_count: {}, current_key_hit_count: {}, "
      "current_insert_count: {}, current_key_clone_count: {}, contribution_attempt_count: {}, "
      "contribution_insert_count: {}, contribution_merge_count: {}, support_indexing_nanoseconds: {}, "
      "candidate_processing_nanoseconds: {} }}",
      d.target_size, d.candidate_parent_pair_count, d.support_bucket_count, d.support_bucket_probe_count,
      d.support_bucket_cache_hit_count, d.parent_pair_count, d.transition_index_hit_count, d.transition_candidate_count,
      d.state_order_count, d.quantum_match_count, d.coupling_match_count, d.structural_reject_count,
      d.transition_accept_count, d.color_shape_match_count, d.color_result_count, d.color_target_prune_count,
      d.accepted_parent_key_clone_count, d.current_key_lookup_count, d.current_key_hit_count, d.current_insert_count,
      d.current_key_clone_count, d.contribution_attempt_count, d.contribution_insert_count, d.contribution_merge_count,
      d.support_indexing_nanoseconds, d.candidate_processing_nanoseconds);
}

// Keeps the endpoint rules that both parents allow, in the order given. An empty parent set sets
// no limit. For rules 1, 2, 3 with first {2, 3}, an empty second gives 2, 3, while second {3}
// gives just 3.
std::vector<std::uint32_t> composite_fermion_pairing_support(std::span<const std::uint32_t> endpoint_pairs,
                                                            const std::set<std::uint32_t>& first,
                                                            const std::set<std::uint32_t>& second) {
  std::vector<std::uint32_t> support;
  for (const std::uint32_t rule : endpoint_pairs) {
    if ((first.empty() || first.contains(rule)) && (second.empty() || second.contains(rule))) support.push_back(rule);
  }
  return support;
}

}  // namespace trindle
