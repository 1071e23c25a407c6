/*
 * Searches pairs of currents that close into colour-ordered sectors, and collects the results as
 * pending closures. construct_closure_phase chooses between a sector-by-sector search and a bulk
 * search that evaluates each pair once for all sectors with the same split of source slots. Both
 * index the visible currents by support, pair anchors with complements, and let evaluate produce
 * colour results. Results that match a sector pass through route, which builds the sector-free
 * part, and then file, which adds the sector's proofs and inserts the candidate. finish checks the
 * collected closures and attaches an owner to each sector.
 */
#include "recurrence/construct/closure_phase.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <ranges>
#include <tuple>
#include <utility>

#include "common/error.hpp"
#include "json/json_value.hpp"
#include "recurrence/color/lc_witness.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/closure_destinations.hpp"

namespace trindle {

namespace {

using ComponentList = std::vector<LCColorComponent>;
using ComponentListSet = std::set<ComponentList, LcComponentListLess>;

// A source of the all-flow union whose spin is still open fits any input spin.
bool closure_spin_fits(const RecurrenceKey& key, std::int32_t spin) noexcept {
  // The smallest int32 marks a spin that is still open. It is accepted only for a non-composite
  // current in the all-flow layout; elsewhere the spins must be equal.
  const HelicityAncestry& ancestry = key.helicity_ancestry();
  if (ancestry.spin_state == spin) return true;
  return !key.is_composite() && ancestry.layout == RecurrenceStrategy::AllFlowUnion &&
         ancestry.spin_state == std::numeric_limits<std::int32_t>::min();
}

bool flow_fits(const ClosureQuantumFlow& flow, const RecurrenceKey& first, const RecurrenceKey& second) noexcept {
  // A flow lacking either its states or its spins puts no condition on the pair. Otherwise both
  // are compared by position, so the currents must already be in state order.
  if (!flow.quantum_input_states || !flow.quantum_input_spins) return true;
  const std::array<std::uint32_t, 2>& states = *flow.quantum_input_states;
  const std::array<std::int32_t, 2>& spins = *flow.quantum_input_spins;
  return first.current_state_template() == states[0] && closure_spin_fits(first, spins[0]) &&
         second.current_state_template() == states[1] && closure_spin_fits(second, spins[1]);
}

// The state-ordered parents of anchor `a` and complement `c` under closure `e`: with equal
// templates the complement comes first.
std::array<std::uint32_t, 2> orient_closure_pair(const PreparedClosure& e, std::uint32_t a, std::uint32_t c,
                                                 std::uint32_t sa, std::uint32_t sc) {
  // With input states {9, 4}, sa = 4 and sc = 9 give {c, a}; with {4, 9} they give {a, c}. For sa
  // = sc = 7 the first test already holds, so the result is {c, a}.
  if (e.input_states[0] == sc && e.input_states[1] == sa) return {c, a};
  if (sa != sc && e.input_states[0] == sa && e.input_states[1] == sc) return {a, c};
  // Groups are looked up by the unordered pair of states, so a closure that fits neither order
  // contradicts its own group.
  throw invalid_argument_error("recurrence closure state index is inconsistent");
}

// One closed colour result of a pair, before the search decides its sectors.
struct WitnessResult {
  // Several members refer to locals of evaluate, among them the pairing rules, the order and the
  // base factor. A result is valid only during the accept call; route copies what must last.
  const PreparedClosure& closure;
  const ClosureQuantumFlow& flow;
  const LCColorTransitionWitness& witness;
  std::array<std::uint32_t, 2> state_parents;
  std::span<const std::uint32_t> pairing_rules;
  std::optional<std::uint32_t> pairing_rule;
  const CanonicalParentOrder& order;
  std::array<std::uint32_t, 2> evaluator_permutation;
  const ExactComplexRational& base_factor;
  ComponentList components;
};

// A result with everything but its sector: key (sector open), candidate (no three-line proof, no
// reflection), the pair's pairing rule and the closed components.
struct RoutedClosureCandidate {
  // Stands apart from evaluate's locals, so bulk can store it and file it later, once for each
  // matching sector.
  PendingClosureKey key;
  ClosureCandidate candidate;
  std::optional<std::uint32_t> pairing_rule;
  ComponentList components;
};

// The sectors that share one split of source slots, indexed by their expected components. The
// exact map respects the order of the components and the sorted map ignores it. The sectors list
// also holds sectors that were entered in neither map, so its length is the full count for
// telemetry.
struct BulkClosureBucket {
  std::vector<std::uint32_t> sectors;
  std::map<ComponentList, std::vector<std::uint32_t>, LcComponentListLess> exact_component_sectors;
  std::map<ComponentList, std::vector<std::uint32_t>, LcComponentListLess> sorted_component_sectors;
};

// Gives lists that differ only in order the same key: {B, A} and {A, B} both become {A, B}.
ComponentList sorted_components(std::span<const LCColorComponent> components) {
  ComponentList sorted(components.begin(), components.end());
  std::ranges::sort(sorted, [](const LCColorComponent& a, const LCColorComponent& b) {
    return compare_lc_color_components(a, b) < 0;
  });
  return sorted;
}

// Serves the failure message only. The order of the components is kept, since for some sectors a
// different order is what prevents a match.
JsonValue components_json(std::span<const LCColorComponent> components) {
  JsonArray array;
  for (const LCColorComponent& component : components) {
    JsonObject object;
    object.emplace_back("kind", JsonValue(static_cast<std::uint64_t>(component.kind())));
    object.emplace_back("source_slots", json_u32_array(component.source_slots()));
    array.emplace_back(std::move(object));
  }
  return JsonValue(std::move(array));
}

// Used for the failure message. The array fixes the order of the fields, so the text is the same
// for equal diagnostics.
JsonValue stage_diagnostics_json(std::span<const StageConstructionDiagnostics> stages) {
  JsonArray array;
  for (const StageConstructionDiagnostics& d : stages) {
    const std::pair<std::string_view, std::uint64_t> fields[] = {
        {"target_size", d.target_size},
        {"candidate_parent_pair_count", d.candidate_parent_pair_count},
        {"support_bucket_count", d.support_bucket_count},
        {"support_bucket_probe_count", d.support_bucket_probe_count},
        {"support_bucket_cache_hit_count", d.support_bucket_cache_hit_count},
        {"parent_pair_count", d.parent_pair_count},
        {"transition_index_hit_count", d.transition_index_hit_count},
        {"transition_candidate_count", d.transition_candidate_count},
        {"state_order_count", d.state_order_count},
        {"quantum_match_count", d.quantum_match_count},
        {"coupling_match_count", d.coupling_match_count},
        {"structural_reject_count", d.structural_reject_count},
        {"transition_accept_count", d.transition_accept_count},
        {"color_shape_match_count", d.color_shape_match_count},
        {"color_result_count", d.color_result_count},
        {"color_target_prune_count", d.color_target_prune_count},
        {"accepted_parent_key_clone_count", d.accepted_parent_key_clone_count},
        {"current_key_lookup_count", d.current_key_lookup_count},
        {"current_key_hit_count", d.current_key_hit_count},
        {"current_insert_count", d.current_insert_count},
        {"current_key_clone_count", d.current_key_clone_count},
        {"contribution_attempt_count", d.contribution_attempt_count},
        {"contribution_insert_count", d.contribution_insert_count},
        {"contribution_merge_count", d.contribution_merge_count},
        {"support_indexing_nanoseconds", d.support_indexing_nanoseconds},
        {"candidate_processing_nanoseconds", d.candidate_processing_nanoseconds},
    };
    JsonObject object;
    for (const auto& [name, value] : fields) object.emplace_back(std::string(name), JsonValue(value));
    array.emplace_back(std::move(object));
  }
  return JsonValue(std::move(array));
}

// Holds the state of one search. The support index must be built before any pair list is taken,
// and finish moves the closures out, so an instance serves a single run of topology_replay or
// bulk. The context is held by reference and must outlive it.
class ClosureSearch {
 public:
  ClosureSearch(const ClosurePhaseContext& context, ConstructionTelemetry& telemetry)
      : c_(context),
        telemetry_(telemetry),
        source_count_(table_length_u32("external source slots", context.process->input.external_legs.size())),
        reflections_{context.currents,     context.color_states,  context.reflection_certificates,
                     &context.sectors->v4_sector_words, context.lane_sectors, context.process,
                     context.process_strings} {}

  ClosurePhaseResult topology_replay();
  ClosurePhaseResult bulk();

 private:
  // Without a lane domain each current is visible. Otherwise a lane sees the shared prefix and its
  // own half-open range: with shared_end 10 and a lane from 20 to 30, IDs 9 and 20 are visible
  // while 10 and 30 are not.
  bool visible(std::uint64_t id) const noexcept {
    if (!c_.lane_domain) return true;
    const ConstructionLaneDomain& d = *c_.lane_domain;
    return id < d.shared_end || (d.lane_start <= id && id < d.lane_end);
  }
  void build_support_index();
  std::vector<std::uint32_t> anchors(const std::vector<std::uint32_t>& support) const;
  std::span<const std::uint32_t> complements(const std::vector<std::uint32_t>& support) const;
  const PreparedClosureSector& sector(std::uint32_t id) const;
  const std::vector<PreparedClosure>* closure_group(std::uint32_t a, std::uint32_t c) const;
  std::span<const PreparedClosure> counted_closure_group(std::uint32_t a, std::uint32_t c);
  void count(ConstructionTelemetrySlot slot, std::uint64_t delta, std::string_view label);
  void count_theoretical(std::uint64_t anchors, std::uint64_t complements, std::uint64_t sectors);
  // The anchors are a filtered copy, but the complements view a vector inside support_index_. The
  // index must not change while a PairLists is in use.
  struct PairLists {
    std::vector<std::uint32_t> anchors;
    std::span<const std::uint32_t> complements;
  };
  PairLists counted_pair_lists(const std::vector<std::uint32_t>& closure_slots,
                               const std::vector<std::uint32_t>& current_slots, std::uint64_t sectors);

  template <typename Accept>
  void evaluate(std::uint32_t a, std::uint32_t c, const PreparedClosure& e, Accept&& accept);
  RoutedClosureCandidate route(const WitnessResult& result) const;
  void file(const RoutedClosureCandidate& routed, std::uint32_t sector_id, const PreparedClosureSector& p);

  void search_sector(std::uint32_t sector_id);
  [[noreturn]] void fail_no_closure(std::uint32_t sector_id, const PreparedClosureSector& p,
                                    std::span<const std::uint32_t> anchors, std::span<const std::uint32_t> complements,
                                    std::uint64_t attempts) const;
  ComponentListSet collect_closure_color_attempts(std::span<const std::uint32_t> anchors,
                                                  std::span<const std::uint32_t> complements) const;
  ClosurePhaseResult finish();

  const ClosurePhaseContext& c_;
  ConstructionTelemetry& telemetry_;
  std::uint32_t source_count_;
  ClosureReflectionContext reflections_;
  // Maps a list of source slots to the IDs of the visible currents with that support, in ascending
  // order.
  std::map<std::vector<std::uint32_t>, std::vector<std::uint32_t>> support_index_;
  PendingClosureMap closures_;
  // Scratch space that evaluate clears and refills on each call, so that its capacity can be
  // reused.
  std::vector<std::uint32_t> common_rules_;
};

void ClosureSearch::build_support_index() {
  for (std::size_t id = 0; id < c_.currents.size(); ++id) {
    // Hidden currents are left out here, which is why the pair loops need no visibility test of
    // their own.
    if (!visible(id)) continue;
    const std::span<const std::uint32_t> slots = c_.currents[id].key.support_source_slots();
    support_index_[std::vector<std::uint32_t>(slots.begin(), slots.end())].push_back(static_cast<std::uint32_t>(id));
  }
}

std::vector<std::uint32_t> ClosureSearch::anchors(const std::vector<std::uint32_t>& support) const {
  std::vector<std::uint32_t> out;
  // Anchors are the non-composite currents among those with the given support, so the ascending
  // order of IDs carries over.
  for (const std::uint32_t id : complements(support)) {
    if (!c_.currents[id].key.is_composite()) out.push_back(id);
  }
  return out;
}

std::span<const std::uint32_t> ClosureSearch::complements(const std::vector<std::uint32_t>& support) const {
  const auto found = support_index_.find(support);
  // An unknown support is not an error. The pair loops then run zero times, and the callers decide
  // whether a sector without closures is acceptable.
  if (found == support_index_.end()) return {};
  return found->second;
}

const PreparedClosureSector& ClosureSearch::sector(std::uint32_t id) const {
  const auto found = c_.sectors->sectors.find(id);
  if (found == c_.sectors->sectors.end()) throw invalid_argument_error("prepared closure sector is absent");
  return found->second;
}

// The key is the pair of state templates with the smaller first: templates 9 and 4 look up {4, 9}.
// Which current plays which input is settled later by orient_closure_pair. A null result means
// that no closure joins these states.
const std::vector<PreparedClosure>* ClosureSearch::closure_group(std::uint32_t a, std::uint32_t c) const {
  const std::uint32_t sa = c_.currents[a].key.current_state_template();
  const std::uint32_t sc = c_.currents[c].key.current_state_template();
  const auto found = c_.closures->groups.find({std::min(sa, sc), std::max(sa, sc)});
  return found == c_.closures->groups.end() ? nullptr : &found->second;
}

// The group of the pair, counted as candidates and state matches.
std::span<const PreparedClosure> ClosureSearch::counted_closure_group(std::uint32_t a, std::uint32_t c) {
  const std::vector<PreparedClosure>* group = closure_group(a, c);
  const std::uint64_t n = group ? group->size() : 0;
  // Both counters grow by the same number, because the lookup by state has already ruled out
  // closures of other states.
  count(ConstructionTelemetrySlot::ClosureCandidateCount, n, "telemetry closure-candidate count");
  count(ConstructionTelemetrySlot::ClosureStateMatchCount, n, "telemetry closure-state-match count");
  if (!group) return {};
  return *group;
}

// The anchors and complements of a split, counted as two lookups and their theoretical candidates.
ClosureSearch::PairLists ClosureSearch::counted_pair_lists(const std::vector<std::uint32_t>& closure_slots,
                                                           const std::vector<std::uint32_t>& current_slots,
                                                           std::uint64_t sectors) {
  // Anchors come from the slots on the closure side and complements from the slots on the current
  // side. The two lookups are counted even if one finds nothing.
  PairLists lists{anchors(closure_slots), complements(current_slots)};
  count(ConstructionTelemetrySlot::ClosureSupportLookupCount, 2, "telemetry closure-support lookup count");
  count_theoretical(lists.anchors.size(), lists.complements.size(), sectors);
  return lists;
}

// Does nothing when telemetry is off, so callers need no test.
void ClosureSearch::count(ConstructionTelemetrySlot slot, std::uint64_t delta, std::string_view label) {
  if (c_.telemetry) record_construction_counter(telemetry_[slot], delta, label);
}

void ClosureSearch::count_theoretical(std::uint64_t anchors, std::uint64_t complements, std::uint64_t sectors) {
  if (!c_.telemetry) return;
  // The product of two 64-bit counts fits in 128 bits. Checking after each multiplication brings
  // the running value back within 64 bits before the next one. For 3 anchors, 5 complements, 4
  // closures and 2 sectors the total is 120.
  constexpr unsigned __int128 kLimit = std::numeric_limits<std::uint64_t>::max();
  const unsigned __int128 pairs = static_cast<unsigned __int128>(anchors) * complements;
  if (pairs > kLimit) throw invalid_argument_error("theoretical closure-candidate count exceeds usize");
  unsigned __int128 total = pairs * c_.closures->closure_count;
  if (total > kLimit) throw invalid_argument_error("theoretical closure-candidate count exceeds usize");
  if (sectors != 1) {
    total *= sectors;
    if (total > kLimit) throw invalid_argument_error("theoretical closure-candidate count exceeds usize");
  }
  count(ConstructionTelemetrySlot::ClosureCandidateTheoreticalCount, static_cast<std::uint64_t>(total),
        "telemetry theoretical closure-candidate count");
}

// Calls accept once for each pairing of a fitting flow with a colour witness of matching shape.
// The caller decides in accept which sectors take the result, so both searches share this code. A
// call may yield several results or none.
template <typename Accept>
void ClosureSearch::evaluate(std::uint32_t a, std::uint32_t c, const PreparedClosure& e, Accept&& accept) {
  const std::array<std::uint32_t, 2> parents = orient_closure_pair(
      e, a, c, c_.currents[a].key.current_state_template(), c_.currents[c].key.current_state_template());
  const PendingCurrent& first = c_.currents[parents[0]];
  const PendingCurrent& second = c_.currents[parents[1]];
  // The intersection needs both supports sorted. It leaves the pairing rules that both parents
  // allow, from which the rule for the closure is then selected.
  common_rules_.clear();
  std::ranges::set_intersection(first.fermion_pairing_support, second.fermion_pairing_support,
                                std::back_inserter(common_rules_));
  const std::vector<std::uint32_t> rules = select_closure_pairing_rule(common_rules_, c_.fermion_pairing);
  const FermionPairingRuleRow* rule = resolve_closure_pairing_rule(rules, c_.fermion_pairing);
  const std::optional<std::uint32_t> rule_id = rule ? std::optional<std::uint32_t>(rule->rule_id) : std::nullopt;
  const RecurrenceKey& k1 = first.key;
  const RecurrenceKey& k2 = second.key;

  for (const ClosureQuantumFlow& flow : e.eligible_flows) {
    if (!flow_fits(flow, k1, k2)) continue;
    const ExactComplexRational output = check_closure_binding_coupling(flow);
    // Two orders of the parents are in play from here on. The state order in parents governs
    // flows, colour shapes and the fermion sign, while the canonical order goes into the closure
    // key. The permutation records how the two relate.
    const CanonicalParentOrder order = canonical_parent_order(e, parents[0], parents[1]);
    const std::array<std::uint32_t, 2> permutation =
        closure_evaluator_order_permutation(parents, {order.first, order.second});
    const ExactComplexRational sign =
        external_fermion_ordering_sign(c_.states, k1.current_state_template(), k2.current_state_template(),
                                       k1.support_source_slots(), k2.support_source_slots(), *c_.fermion_ordering);
    // These factors do not depend on the witness, so the product is formed once for each flow.
    // route multiplies in the witness's own factor.
    const std::array<ExactComplexRational, 5> factors{e.exact_factor, order.exchange_factor, e.color_factor, output, sign};
    const ExactComplexRational base = exact_complex_product(factors);
    // Placed after the coupling, order and sign calls, so an error from one of them surfaces even
    // for a closure without witnesses.
    if (e.lc_witnesses.empty()) continue;
    // A colour state is an index into color_states and must be checked before the lookups below.
    if (k1.color_state() >= c_.color_states.size()) throw invalid_argument_error("closure left color state disappeared");
    if (k2.color_state() >= c_.color_states.size()) throw invalid_argument_error("closure right color state disappeared");
    const LCColorState& color1 = c_.color_states[k1.color_state()];
    const LCColorState& color2 = c_.color_states[k2.color_state()];
    for (const LCColorTransitionWitness& w : e.lc_witnesses) {
      // Shapes are compared in state order, left with the first parent and right with the second.
      // A witness for another pair of shapes is passed over, not treated as an error.
      if (w.row.left_shape_string_id != color1.shape_kind() || w.row.right_shape_string_id != color2.shape_kind()) {
        continue;
      }
      WitnessResult result{e, flow, w, parents, rules, rule_id, order, permutation, base,
                           apply_lc_closure_witness(w.witness, color1, color2)};
      // Counted before accept runs, so the counter also includes results that no sector takes.
      count(ConstructionTelemetrySlot::ClosureColorAttemptCount, 1, "telemetry closure-color-attempt count");
      accept(result);
    }
  }
}

// Builds the part of a candidate that is the same for each sector. The sector, the three-line
// proof and the reflection stay open until file.
RoutedClosureCandidate ClosureSearch::route(const WitnessResult& r) const {
  RoutedClosureCandidate routed;
  ClosureCandidate& candidate = routed.candidate;
  const std::array<std::uint8_t, 2> input = r.witness.witness.input_permutation;
  candidate.witness_input_order = {input[0], input[1]};
  std::uint64_t term = 0;
  // The term ID is the start of the closure's witness range plus the ordinal of the witness: start
  // 40 and ordinal 2 give 42. The sum is checked for 64-bit overflow first, and only then for
  // fitting in 32 bits.
  if (!checked_add(r.closure.color_contraction.witness_start, r.witness.row.ordinal, term)) {
    throw invalid_argument_error("closure color-witness term ID overflows");
  }
  if (term > std::numeric_limits<std::uint32_t>::max()) {
    throw invalid_argument_error("closure color-witness term ID exceeds u32");
  }
  candidate.witness_term_id = static_cast<std::uint32_t>(term);
  routed.key.source_state_assignment =
      check_closure_ancestry_coverage(c_.currents[r.state_parents[0]].key.helicity_ancestry(),
                                      c_.currents[r.state_parents[1]].key.helicity_ancestry(), source_count_);
  routed.key.closure_template_id = r.closure.template_closure.id;
  if (r.flow.quantum_flow) routed.key.quantum_flow = r.flow.quantum_flow->id;
  // The key holds the canonical order so that equal pairs meet in one group; the candidate keeps
  // the state order beside it.
  routed.key.parents = {r.order.first, r.order.second};
  candidate.factor = ExactComplexRational::checked_mul(r.base_factor, r.witness.witness.exact_factor);
  candidate.closure_semantic_digest = r.closure.closure_semantic_digest;
  candidate.witness_proof_digest = r.witness.witness.proof_digest;
  candidate.pairing_rules.assign(r.pairing_rules.begin(), r.pairing_rules.end());
  candidate.state_parents = r.state_parents;
  candidate.evaluator_permutation = r.evaluator_permutation;
  routed.pairing_rule = r.pairing_rule;
  // Copied because file needs the components to build the sector's proofs after the witness result
  // is gone.
  routed.components = r.components;
  return routed;
}

void ClosureSearch::file(const RoutedClosureCandidate& routed, std::uint32_t sector_id, const PreparedClosureSector& p) {
  // The reflection and the three-line proof depend on the sector's row, so they are built anew for
  // each sector that takes the result. Either may be absent.
  const std::optional<ClosureReflection> reflection = build_closure_reflection_certificates(
      reflections_, p.row, routed.components, routed.candidate.state_parents[0], routed.candidate.state_parents[1]);
  std::optional<ThreeLineTraversal> three_line =
      build_three_line_closures(routed.components, p.row, p.components, *c_.process, routed.pairing_rule);
  // Works on copies, since bulk may file the same routed candidate again under another sector.
  ClosureCandidate candidate = routed.candidate;
  candidate.three_line = std::move(three_line);
  if (reflection) candidate.reflection = reflection->certificate_id;
  PendingClosureKey key = routed.key;
  key.sector = sector_id;
  insert_closure_candidate(closures_, key, std::move(candidate), reflection);
}

ClosurePhaseResult ClosureSearch::topology_replay() {
  build_support_index();
  // Each sector of the lane must yield a closure of its own; the first one that does not ends the
  // run with an error.
  for (const std::uint32_t s : *c_.lane_sectors) search_sector(s);
  return finish();
}

void ClosureSearch::search_sector(std::uint32_t sector_id) {
  const PreparedClosureSector& p = sector(sector_id);
  const PairLists lists = counted_pair_lists(p.closure_source_slots, p.current_source_slots, 1);
  const std::vector<std::uint32_t>& anchor_ids = lists.anchors;
  const std::span<const std::uint32_t> complement_ids = lists.complements;
  std::uint64_t attempts = 0;
  // Success is judged by the growth of the map. The key includes the sector, and each sector is
  // searched once, so a candidate filed below adds an entry.
  const std::size_t before = closures_.size();
  for (const std::uint32_t a : anchor_ids) {
    for (const std::uint32_t c : complement_ids) {
      const std::span<const PreparedClosure> group = counted_closure_group(a, c);
      // This total serves only the failure message and is kept even when telemetry is off.
      if (!checked_add(attempts, group.size(), attempts)) throw invalid_argument_error("closure-attempt count exceeds usize");
      for (const PreparedClosure& e : group) {
        evaluate(a, c, e, [&](const WitnessResult& result) {
          // A result whose components do not match is dropped without an error; only a sector left
          // with no match at all fails.
          if (closure_components_match_sector(RecurrenceStrategy::TopologyReplay, result.components, p)) {
            file(route(result), sector_id, p);
          }
        });
      }
    }
  }
  if (closures_.size() == before) fail_no_closure(sector_id, p, anchor_ids, complement_ids, attempts);
}

// Repeats the search for the failure message, stopping at the colour results and leaving out
// factors and pairing rules. It uses the uncounted group lookup, so the telemetry does not change.
// The set lists equal results once.
ComponentListSet ClosureSearch::collect_closure_color_attempts(std::span<const std::uint32_t> anchors,
                                                               std::span<const std::uint32_t> complements) const {
  ComponentListSet attempts;
  for (const std::uint32_t a : anchors) {
    for (const std::uint32_t c : complements) {
      const std::vector<PreparedClosure>* group = closure_group(a, c);
      if (!group) continue;
      for (const PreparedClosure& e : *group) {
        const std::array<std::uint32_t, 2> parents = orient_closure_pair(
            e, a, c, c_.currents[a].key.current_state_template(), c_.currents[c].key.current_state_template());
        const RecurrenceKey& k1 = c_.currents[parents[0]].key;
        const RecurrenceKey& k2 = c_.currents[parents[1]].key;
        // One fitting flow is enough, because the colour result does not depend on the flow. Going
        // through the others would only repeat it.
        if (std::ranges::none_of(e.eligible_flows, [&](const ClosureQuantumFlow& f) { return flow_fits(f, k1, k2); })) {
          continue;
        }
        if (k1.color_state() >= c_.color_states.size()) throw invalid_argument_error("closure left color state disappeared");
        if (k2.color_state() >= c_.color_states.size()) {
          throw invalid_argument_error("closure right color state disappeared");
        }
        const LCColorState& color1 = c_.color_states[k1.color_state()];
        const LCColorState& color2 = c_.color_states[k2.color_state()];
        for (const LCColorTransitionWitness& w : e.lc_witnesses) {
          if (w.row.left_shape_string_id != color1.shape_kind() || w.row.right_shape_string_id != color2.shape_kind()) {
            continue;
          }
          attempts.insert(apply_lc_closure_witness(w.witness, color1, color2));
        }
      }
    }
  }
  return attempts;
}

// Gathers what the search had to work with: the colour results it reached, the visible currents
// counted by support size, and their distinct quantum signatures. The expected components stand
// beside the attempts, so the reader can tell a missing pair from a colour mismatch.
void ClosureSearch::fail_no_closure(std::uint32_t sector_id, const PreparedClosureSector& p,
                                    std::span<const std::uint32_t> anchors, std::span<const std::uint32_t> complements,
                                    std::uint64_t attempts) const {
  const ComponentListSet color_attempts = collect_closure_color_attempts(anchors, complements);
  std::map<std::uint64_t, std::uint64_t> by_size;
  using Signature = std::tuple<std::uint32_t, std::int32_t, std::uint32_t, std::vector<std::uint32_t>,
                               std::vector<std::uint32_t>>;
  std::set<Signature> signatures;
  for (std::size_t id = 0; id < c_.currents.size(); ++id) {
    if (!visible(id)) continue;
    const RecurrenceKey& key = c_.currents[id].key;
    // Counts currents by the number of source slots they cover: two currents with 3 slots and one
    // with 4 give {3: 2, 4: 1}.
    ++by_size[key.support_source_slots().size()];
    // Held in a set, so many currents with the same quantum numbers appear as one signature, in a
    // fixed order.
    signatures.emplace(key.current_state_template(), key.helicity_ancestry().spin_state, key.quantum_number_flow(),
                       std::vector<std::uint32_t>(key.flavour_flow().begin(), key.flavour_flow().end()),
                       std::vector<std::uint32_t>(key.coupling_orders().begin(), key.coupling_orders().end()));
  }
  JsonObject sizes;
  for (const auto& [size, n] : by_size) sizes.emplace_back(std::to_string(size), JsonValue(n));
  JsonArray attempt_array;
  for (const ComponentList& list : color_attempts) attempt_array.push_back(components_json(list));
  JsonArray signature_array;
  for (const auto& [state, spin, quantum, flavour, coupling] : signatures) {
    JsonObject object;
    object.emplace_back("current_state_template", JsonValue(static_cast<std::uint64_t>(state)));
    object.emplace_back("spin_state", JsonValue(static_cast<std::int64_t>(spin)));
    object.emplace_back("quantum_number_flow", JsonValue(static_cast<std::uint64_t>(quantum)));
    object.emplace_back("flavour_flow", json_u32_array(flavour));
    object.emplace_back("coupling_orders", json_u32_array(coupling));
    signature_array.emplace_back(std::move(object));
  }
  fail(ErrorKind::InvalidArgument,
       "recurrence builder found no exact closure for physical LC sector {} (anchors={}, complement_currents={}, "
       "state_matched_attempts={}, currents_by_support_size={}, stage_diagnostics={}, expected_color_components={}, "
       "closure_color_attempts={}, support_signatures={})",
       sector_id, anchors.size(), complements.size(), attempts, to_json_text(JsonValue(std::move(sizes))),
       to_json_text(stage_diagnostics_json(c_.stage_diagnostics)), to_json_text(components_json(p.components)),
       to_json_text(JsonValue(std::move(attempt_array))), to_json_text(JsonValue(std::move(signature_array))));
}

ClosurePhaseResult ClosureSearch::bulk() {
  build_support_index();
  // Three sectors with the same split share one bucket, so their pairs are evaluated once and not
  // three times.
  std::map<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>, BulkClosureBucket> buckets;
  for (const std::uint32_t s : *c_.lane_sectors) {
    const PreparedClosureSector& p = sector(s);
    BulkClosureBucket& bucket = buckets[{p.closure_source_slots, p.current_source_slots}];
    bucket.sectors.push_back(s);
    const std::uint8_t kind = p.row.kind;
    if (kind > 2) fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", kind);
    if (kind == 1) {
      // The all-flow layout indexes each sector of kind 1. Otherwise only the first of each set
      // with equal components is entered; the later ones receive no closures here and are tied to
      // it by classify_closure_sector_owners.
      if (c_.layout == RecurrenceStrategy::AllFlowUnion || p.first_of_open_string_set) {
        bucket.sorted_component_sectors[sorted_components(p.components)].push_back(s);
      }
    } else {
      // Kinds 0 and 2 need the components in exactly the expected order.
      bucket.exact_component_sectors[p.components].push_back(s);
    }
  }

  // Each result is stored once, and routing lists its position under each target sector. Positions
  // stay valid while the vector grows, which pointers would not.
  std::vector<RoutedClosureCandidate> routed;
  std::map<std::uint32_t, std::vector<std::size_t>> routing;
  for (const auto& [split, bucket] : buckets) {
    const PairLists lists = counted_pair_lists(split.first, split.second, bucket.sectors.size());
    for (const std::uint32_t a : lists.anchors) {
      for (const std::uint32_t c : lists.complements) {
        for (const PreparedClosure& e : counted_closure_group(a, c)) {
          evaluate(a, c, e, [&](const WitnessResult& result) {
            std::vector<std::uint32_t> targets;
            const auto exact = bucket.exact_component_sectors.find(result.components);
            if (exact != bucket.exact_component_sectors.end()) targets = exact->second;
            // Sorting the components costs a copy, so it is done only if the bucket has sectors
            // that ignore their order.
            if (!bucket.sorted_component_sectors.empty()) {
              const auto sorted = bucket.sorted_component_sectors.find(sorted_components(result.components));
              if (sorted != bucket.sorted_component_sectors.end()) {
                targets.insert(targets.end(), sorted->second.begin(), sorted->second.end());
              }
            }
            // Unmatched results end here, before route runs its checks on them.
            if (targets.empty()) return;
            // The position must be read before the append.
            const std::size_t r = routed.size();
            routed.push_back(route(result));
            for (const std::uint32_t t : targets) routing[t].push_back(r);
          });
        }
      }
    }
  }

  // Filing waits until the search is over and then runs sector by sector in lane order. Within a
  // sector the candidates keep the order in which they were found.
  for (const std::uint32_t s : *c_.lane_sectors) {
    const PreparedClosureSector& p = sector(s);
    const auto list = routing.find(s);
    // A sector without results is passed over here; only the all-flow layout treats that as an
    // error, further down.
    if (list == routing.end()) continue;
    for (const std::size_t r : list->second) {
      // The bucket maps are a shortcut. The matching rule itself is applied again, so a routing
      // key that is too coarse cannot put a closure into the wrong sector.
      if (!closure_components_match_sector(c_.layout, routed[r].components, p)) {
        fail(ErrorKind::InvalidArgument, "bulk color-union closure routing selected non-matching sector {}",
             p.row.sector_id);
      }
      file(routed[r], s, p);
    }
  }

  // The check is limited to this layout because elsewhere a later sector of kind 1 rightly has no
  // closures of its own.
  if (c_.layout == RecurrenceStrategy::AllFlowUnion) {
    std::set<std::uint32_t> realized;
    for (const auto& [key, closure] : closures_) realized.insert(key.sector);
    if (const std::optional<std::uint32_t> missing = find_unrealized_sector(*c_.lane_sectors, realized)) {
      fail(ErrorKind::InvalidArgument,
           "recurrence builder found no exact closure for physical LC sector {} after bulk all-flow closure routing",
           *missing);
    }
  }
  return finish();
}

ClosurePhaseResult ClosureSearch::finish() {
  // Runs before the counters and before the map is moved, so an inconsistent set of closures
  // yields neither totals nor a result.
  check_closure_destinations(closures_, c_.fermion_pairing, c_.sectors->sectors);
  if (c_.telemetry) {
    count(ConstructionTelemetrySlot::ClosureGroupCount, closures_.size(), "telemetry closure-group count");
    count(ConstructionTelemetrySlot::ClosureProofContributionCount, count_closure_proof_contributions(closures_),
          "telemetry closure-proof-contribution count");
  }
  std::map<std::uint32_t, std::uint32_t> owners =
      classify_closure_sector_owners(c_.layout, c_.sectors->sectors, *c_.lane_sectors);
  // Moves closures_ out of the search, which must not be used afterwards.
  return closure_result_sector_domain(std::move(closures_), *c_.lane_sectors, std::move(owners));
}

}  // namespace

// Compares the kind first and the slots only on a tie. For equal kinds, slots {1, 2} come before
// {1, 2, 0}, and both come before {1, 3}.
std::strong_ordering compare_lc_color_components(const LCColorComponent& a, const LCColorComponent& b) noexcept {
  if (const auto kind = a.kind() <=> b.kind(); kind != 0) return kind;
  const std::span<const std::uint32_t> x = a.source_slots();
  const std::span<const std::uint32_t> y = b.source_slots();
  return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

// Orders whole lists by their first differing component, so the same components in another order
// form a different key.
bool LcComponentListLess::operator()(std::span<const LCColorComponent> a,
                                     std::span<const LCColorComponent> b) const noexcept {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                compare_lc_color_components) < 0;
}

ClosurePhaseResult construct_closure_phase(const ClosurePhaseContext& context, ConstructionTelemetry& telemetry) {
  // Each layout other than TopologyReplay takes the bulk search.
  if (context.layout != RecurrenceStrategy::TopologyReplay) return construct_recurrence_closures(context, telemetry);
  return ClosureSearch(context, telemetry).topology_replay();
}

// Runs the bulk search without looking at the layout, which still decides how kind 1 sectors are
// indexed and whether an empty sector is an error.
ClosurePhaseResult construct_recurrence_closures(const ClosurePhaseContext& context, ConstructionTelemetry& telemetry) {
  return ClosureSearch(context, telemetry).bulk();
}

// Each sector owns itself, except in the contracted layout, where sectors of kind 1 with equal
// components up to order share the first of them. If sectors 3, 5 and 8 are such a set, all three
// map to 3.
std::map<std::uint32_t, std::uint32_t> classify_closure_sector_owners(
    RecurrenceStrategy layout, const std::map<std::uint32_t, PreparedClosureSector>& sectors,
    const ConstructionLane& lane_sectors) {
  std::map<std::uint32_t, std::uint32_t> owners;
  std::map<ComponentList, std::uint32_t, LcComponentListLess> first_sector;
  for (const std::uint32_t s : lane_sectors) {
    const auto found = sectors.find(s);
    if (found == sectors.end()) throw invalid_argument_error("prepared closure sector is absent");
    const PreparedClosureSector& p = found->second;
    std::uint32_t owner = s;
    if (layout == RecurrenceStrategy::ContractedColorUnion) {
      const std::uint8_t kind = p.row.kind;
      if (kind > 2) fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", kind);
      if (kind == 1) {
        // try_emplace leaves an existing entry alone, so the owner is the first such sector of the
        // lane and, by the ascending order, the smallest.
        owner = first_sector.try_emplace(sorted_components(p.components), s).first->second;
        // The prepared flag must agree with what this lane shows. A lane that held sector 5
        // without its first sector 3 would make 5 its own owner and fail here.
        if (p.first_of_open_string_set != (owner == s)) {
          throw invalid_argument_error("contracted closure-sector owner classification is inconsistent");
        }
      }
    }
    owners.emplace(s, owner);
  }
  return owners;
}

// Guards the invariants of the result before it is built: closures lie inside the lane, the owner
// map has exactly the lane's sectors as keys, and ownership is one step deep.
ClosurePhaseResult closure_result_sector_domain(PendingClosureMap closures, const ConstructionLane& lane_sectors,
                                                std::map<std::uint32_t, std::uint32_t> sector_owners) {
  for (const auto& [key, closure] : closures) {
    if (!lane_sectors.contains(key.sector)) {
      throw invalid_argument_error("closure result lies outside its exhaustive physical-sector domain");
    }
  }
  // Both containers iterate in ascending order, so comparing them element by element compares the
  // sets.
  const bool same_domain = sector_owners.size() == lane_sectors.size() &&
                           std::ranges::equal(sector_owners | std::views::keys, lane_sectors);
  if (!same_domain) throw invalid_argument_error("closure result has an invalid physical-sector owner domain");
  for (const auto& [s, o] : sector_owners) {
    const auto owner = sector_owners.find(o);
    // An owner must belong to the lane, be no larger than its sector, and own itself. {3: 3, 5: 3}
    // passes; adding 8: 5 fails, because 5 is owned by 3.
    if (!lane_sectors.contains(o) || o > s || owner == sector_owners.end() || owner->second != o) {
      throw invalid_argument_error("closure result has an invalid physical-sector owner domain");
    }
  }
  return ClosurePhaseResult{std::move(closures), lane_sectors, std::move(sector_owners)};
}

// Returns the smallest sector that is missing, so the error names the same one on each run.
// Entries of realized outside sectors are ignored.
std::optional<std::uint32_t> find_unrealized_sector(const std::set<std::uint32_t>& sectors,
                                                    const std::set<std::uint32_t>& realized) {
  for (const std::uint32_t s : sectors) {
    if (!realized.contains(s)) return s;
  }
  return std::nullopt;
}

}  // namespace trindle
