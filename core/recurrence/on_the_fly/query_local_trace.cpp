/*
 * Turns the live part of one query's current table, plus its selected closures, into a flat
 * operation list over a densely packed component arena, with interned tables and identifying
 * digests. The build first gives live currents their indices, arena slots and momentum forms; the
 * source, transition and closure passes then look these up to fill in their operations. Those
 * passes share one exact-factor table and collect digest rows as they emit. Digests, counts and
 * arena shape come afterwards, because they depend on the finished rows and tables.
 */
#include "recurrence/on_the_fly/query_local_trace.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/trace_digests.hpp"

namespace trindle {
namespace live_trace_rules {

// Initial value of the live_index entries. An entry that still holds it after the slot pass
// belongs to a current outside the live set.
constexpr std::uint32_t kNotLive = 0xFFFFFFFF;

// Being noreturn lets value-returning functions such as find_prepared_closure end in this call
// without a return statement.
[[noreturn]] void inconsistent(std::string_view message) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", message);
}

// The role is stored twice, as the enum and as its byte value. The template and evaluator
// arguments are two ID and digest pairs of the same types, so swapping the pairs at a call would
// still compile and yield a wrong key.
PreparedOperationKey executor_key(const OnTheFlyProcessSeed& seed, DirectExecutorRole role, std::uint32_t template_id,
                                  const Sha256Digest& template_digest, std::uint32_t evaluator_binding,
                                  const Sha256Digest& evaluator_digest) {
  return {seed.recurrence_direct_template_catalog_digest,
          role,
          static_cast<std::uint8_t>(role),
          template_id,
          template_digest,
          evaluator_binding,
          evaluator_digest};
}

// Momentum-term lists compared term by term (slot, then coefficient), a proper prefix first.
struct MomentumTermsLess {
  // Gives spans the ordering a map key needs. For example {(0,1)} sorts before {(0,1),(1,1)} as
  // its prefix, and {(0,1),(1,5)} before {(0,1),(2,1)} because the slot decides before the
  // coefficient. Lists are equivalent when they have the same length and equal terms, which is
  // what lets them share a form.
  bool operator()(std::span<const RecurrenceMomentumTerm> a, std::span<const RecurrenceMomentumTerm> b) const noexcept {
    return std::ranges::lexicographical_compare(a, b, [](const RecurrenceMomentumTerm& x, const RecurrenceMomentumTerm& y) {
      return x.source != y.source ? x.source < y.source : x.coefficient < y.coefficient;
    });
  }
};

// The topology's transition witnesses by transition template ID; among equal IDs the first in
// topology order (groups in order, witnesses of a group in order) comes first.
class TransitionWitnessIndex {
 public:
  // Collects pointers into the topology's groups without copying witnesses, so the topology must
  // outlive the index and its groups must not be changed meanwhile.
  explicit TransitionWitnessIndex(const OnTheFlyTemplateTables& topology) {
    for (const auto& [pair, group] : topology.transitions_by_input_pair) {
      for (const OnTheFlyTransitionTemplate& witness : group) entries_.emplace_back(witness.row.id, &witness);
    }
    // Stability keeps the topology order among equal IDs: entries 7(a), 3, 7(b) become 3, 7(a),
    // 7(b), and find(7) gives a. An unstable sort could make the chosen witness, and so the
    // digests in the executor key, arbitrary.
    std::ranges::stable_sort(entries_, {}, &Entry::first);
  }

  // Binary search over the sorted entries. For an absent ID the lower bound is either the end or
  // an entry with a larger ID, so both are tested, the end first because it must not be
  // dereferenced.
  const OnTheFlyTransitionTemplate& find(std::uint32_t transition_template) const {
    const auto found = std::ranges::lower_bound(entries_, transition_template, {}, &Entry::first);
    if (found == entries_.end() || found->first != transition_template) {
      inconsistent("prepared live transition disappeared");
    }
    return *found->second;
  }

 private:
  using Entry = std::pair<std::uint32_t, const OnTheFlyTransitionTemplate*>;
  std::vector<Entry> entries_;
};

// Scans the groups in map order and returns a reference into the topology to the first match. The
// scan runs once per selected closure, unlike transitions, which go through a sorted index.
const OnTheFlyClosureTemplate& find_prepared_closure(const OnTheFlyTemplateTables& topology,
                                                    std::uint32_t closure_template) {
  for (const auto& [pair, group] : topology.closures_by_input_pair) {
    for (const OnTheFlyClosureTemplate& prepared : group) {
      if (prepared.row.id == closure_template) return prepared;
    }
  }
  inconsistent("prepared live closure disappeared");
}

}  // namespace live_trace_rules

// Finds values that were indexed through this function. Closure component blocks are appended to
// the values directly and never indexed, so a value present only in such a block gets a further
// entry here.
std::uint32_t intern_trace_exact_factor(const ExactComplexRational& value, ExactFactorTable& table) {
  if (const auto found = table.index.find(value); found != table.index.end()) return found->second;
  // The size before the append is the new entry's position: with two factors stored, a new value
  // gets ID 2. The range check also comes before either container changes.
  const std::uint32_t id = on_the_fly_u32(table.values.size(), "exact factor count");
  table.values.push_back(value);
  table.index.emplace(value, id);
  return id;
}

// The map is searched by template ID, but the key is filled from the executor record's own
// propagator_id, digests and binding.
PreparedOperationKey lookup_propagator_executor(
    const std::map<std::uint32_t, PropagatorExecutorTemplate>& propagator_executors, const OnTheFlyProcessSeed& seed,
    std::uint32_t propagator_template) {
  const auto found = propagator_executors.find(propagator_template);
  if (found == propagator_executors.end()) live_trace_rules::inconsistent("propagator executor contract is absent");
  const PropagatorExecutorTemplate& executor = found->second;
  return live_trace_rules::executor_key(seed, DirectExecutorRole::Finalization, executor.propagator_id,
                                        executor.semantic_digest, executor.evaluator_binding_id,
                                        executor.binding_semantic_digest);
}

// The invariant covers the range only. An ID in range but outside the live set would give the
// default slot {0, 0}, so callers must pass live IDs.
std::vector<LiveCurrentSlot> live_current_slots(std::span<const std::uint32_t> live_current_ids,
                                                std::span<const LiveCurrentSlot> slot_by_current) {
  std::vector<LiveCurrentSlot> slots;
  slots.reserve(live_current_ids.size());
  for (const std::uint32_t id : live_current_ids) {
    TRINDLE_INVARIANT(id < slot_by_current.size(), "live current arena slot");
    slots.push_back(slot_by_current[id]);
  }
  return slots;
}

// Drops the IDs and keeps the order, so the result is indexed by live index only if the pairs
// arrive in that order.
std::vector<Sha256Digest> live_current_key_digests(
    std::span<const std::pair<std::uint32_t, Sha256Digest>> key_digests) {
  std::vector<Sha256Digest> digests;
  digests.reserve(key_digests.size());
  for (const auto& entry : key_digests) digests.push_back(entry.second);
  return digests;
}

// The pairing owners are taken by value because they end up moved into the trace; the other inputs
// are only read.
QueryLocalTrace build_live_trace(const RecurrenceTemplateView& recurrence_template,
                                 const OnTheFlyTemplateTables& topology, const OnTheFlyProcessSeed& seed,
                                 const DecodedQuery& query, std::span<const LCColorState> color_states,
                                 std::span<const QueryLocalCurrent> currents,
                                 const QueryLocalClosureMap& selected_closures,
                                 std::vector<DiscoveredPairingOwner> pairing_owners,
                                 std::span<const std::uint32_t> live_current_ids,
                                 std::uint64_t constructed_contribution_count) {
  using live_trace_rules::inconsistent;
  using live_trace_rules::kNotLive;

  // Tested before any work, since the owner multiset digest later takes the closure rows and the
  // owners together, one owner per closure.
  if (pairing_owners.size() != selected_closures.size()) {
    inconsistent("selected closures and resolved pairing owners have different sizes");
  }

  QueryLocalTrace trace;
  const std::size_t live_count = live_current_ids.size();

  // Live indices and arena slots, by current ID.
  std::vector<std::uint32_t> live_index(currents.size(), kNotLive);
  // Sized by the whole current table so that a parent's current ID can index it directly; entries
  // of currents that are not live keep the default slot.
  std::vector<LiveCurrentSlot> slot_of(currents.size());
  trace.live_current_keys.reserve(live_count);
  trace.live_current_color_states.reserve(live_count);
  // Running offset of the next free component. Dimensions 4, 4 and 1 give bases 0, 4 and 8 and a
  // final total of 9.
  std::uint32_t component_base = 0;
  for (std::size_t i = 0; i < live_count; ++i) {
    const std::uint32_t id = live_current_ids[i];
    if (id >= currents.size()) inconsistent("live current is absent");
    // The strict comparison also rules out duplicates, which would take two arena slots and leave
    // live_index pointing at the second.
    TRINDLE_INVARIANT(i == 0 || live_current_ids[i - 1] < id, "ascending live current IDs");
    const RecurrenceKey& key = currents[id].key;
    if (key.current_state_template() >= recurrence_template.state_templates.size()) {
      inconsistent("live current state template is absent");
    }
    const std::uint32_t components = recurrence_template.state_templates[key.current_state_template()].dimension;
    // Must precede the cast to 16 bits below, where a dimension of 65536 would become 0.
    if (components > std::numeric_limits<std::uint16_t>::max()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: on-the-fly current component count exceeds u16");
    }
    live_index[id] = on_the_fly_u32(i, "live current count");
    slot_of[id] = {component_base, static_cast<std::uint16_t>(components)};
    // Written as a subtraction so the test itself cannot wrap. At base 4294967290 there is room
    // for 5 more components: 5 passes, 6 fails.
    if (components > std::numeric_limits<std::uint32_t>::max() - component_base) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: on-the-fly current arena exceeds u32 components");
    }
    component_base += components;
    trace.live_current_keys.push_back(key);
    if (key.color_state() >= color_states.size()) inconsistent("live current color state is absent");
    trace.live_current_color_states.push_back(color_states[key.color_state()]);
  }
  // After the loop the offset has passed the last live slot, so it equals the arena's total size.
  trace.arena_shape.current_component_count = component_base;

  // Momentum forms, by live index; equal term lists share one form.
  std::vector<std::uint32_t> form_of(live_count);
  {
    // The keys are spans over the currents' own term lists, not copies, so the currents must stay
    // unchanged while this map is in use. The trace receives its own copy of each distinct list.
    std::map<std::span<const RecurrenceMomentumTerm>, std::uint32_t, live_trace_rules::MomentumTermsLess> forms;
    for (std::size_t i = 0; i < live_count; ++i) {
      const std::span<const RecurrenceMomentumTerm> terms = currents[live_current_ids[i]].key.momentum_terms();
      auto found = forms.find(terms);
      if (found == forms.end()) {
        // Forms are numbered by first appearance in live order: lists A, B, A give form IDs 0, 1,
        // 0.
        found = forms.emplace(terms, on_the_fly_u32(trace.momentum_forms.size(), "momentum form count")).first;
        trace.momentum_forms.emplace_back(terms.begin(), terms.end());
      }
      // Indexed by live index, whereas slot_of is indexed by current ID. Code that holds a current
      // ID therefore goes through live_index to reach the form.
      form_of[i] = found->second;
    }
  }

  ExactFactorTable factors;
  // Interned before any other factor so that it takes ID 0; propagator operations refer to it
  // because they carry no scaling of their own.
  const std::uint32_t unit_factor = intern_trace_exact_factor(ExactComplexRational::one(), factors);

  // Sources.
  for (std::size_t i = 0; i < live_count; ++i) {
    const std::uint32_t id = live_current_ids[i];
    const QueryLocalCurrent& current = currents[id];
    const RecurrenceKey& key = current.key;
    // Composite currents are filled by the transition pass instead.
    if (key.is_composite()) continue;
    const auto* binding = std::get_if<FixedSourceTemplate>(&key.source_binding());
    if (binding == nullptr) inconsistent("selected source has no fixed template binding");
    // The contract depends on both the source template and the current's state template, so the
    // same source template may have different executors for different states.
    const auto contract = topology.source_contracts.find({binding->source_template, key.current_state_template()});
    if (contract == topology.source_contracts.end()) inconsistent("source executor contract is absent");
    TRINDLE_INVARIANT(!key.support_source_slots().empty(), "live source support slot");
    if (!current.source_crossing_phase) inconsistent("source current has no exact factor");
    const CompactSourceContract& c = contract->second;
    // The initialiser is positional and must follow SourceOperation's field order; the literal 0
    // is selector_domain.
    trace.operations.emplace_back(SourceOperation{
        key.support_source_slots().front(), slot_of[id].component_base, form_of[i], binding->source_template,
        key.helicity_ancestry().spin_state, intern_trace_exact_factor(*current.source_crossing_phase, factors), 0,
        live_trace_rules::executor_key(seed, DirectExecutorRole::Source, c.source_template_id,
                                       c.source_semantic_digest, c.evaluator_binding_id, c.binding_semantic_digest)});
  }

  // Bounds the stage loop. If it stays 0 there are no transitions to list and the witness index is
  // not built.
  std::uint32_t maximum_stage = 0;
  for (const std::uint32_t id : live_current_ids) maximum_stage = std::max(maximum_stage, currents[id].stage);

  // Computed once and positioned by live index, which key_digest_of relies on. The digests serve
  // the contribution rows, the closure rows and the current multiset.
  const std::vector<std::pair<std::uint32_t, Sha256Digest>> key_digests =
      current_key_digests(live_current_ids, currents, color_states);
  const auto key_digest_of = [&](std::uint32_t id) -> const Sha256Digest& { return key_digests[live_index[id]].second; };
  // The range test comes first because parent IDs come from contributions and closures, and it
  // guards the lookup behind it.
  const auto is_live = [&](std::uint32_t id) { return id < currents.size() && live_index[id] != kNotLive; };

  // Transitions and propagators, stage by stage.
  std::vector<Sha256Digest> contribution_rows;
  if (maximum_stage > 0) {
    const live_trace_rules::TransitionWitnessIndex witnesses(topology);
    // Ascending stages put the transitions and propagator of an earlier-stage parent ahead of the
    // operations that read its slot.
    for (std::uint32_t stage = 1; stage <= maximum_stage; ++stage) {
      auto walk = walk_selected_currents(live_current_ids);
      while (const std::optional<std::uint32_t> next = next_selected_current_at_stage(walk, currents, stage)) {
        const std::uint32_t id = *next;
        const QueryLocalCurrent& current = currents[id];
        if (current.contributions.empty()) inconsistent("live non-source current has no live contribution");
        const LiveCurrentSlot destination = slot_of[id];
        // Serves twice: it marks the first operation into the destination, and if still true after
        // the loop it shows that every contribution was skipped.
        bool first = true;
        for (const auto& [contribution, coefficient] : current.contributions) {
          // Sums that cancelled stay in the map as zeros. Coefficients 0, 1/2, -1/3 with live
          // parents give two operations with flags 1 and 0, so the flag goes to the first kept
          // contribution, not the first in the map.
          if (coefficient.is_zero()) continue;
          const auto [left, right] = contribution.parents;
          // A parent that is not live has no arena slot or form to read, so its contribution is
          // left out rather than treated as an error.
          if (!is_live(left) || !is_live(right)) continue;
          const ContributionParentColumns& columns = contribution.columns;
          const OnTheFlyTransitionTemplate& witness = witnesses.find(columns.template_transition());
          trace.operations.emplace_back(TransitionOperation{
              slot_of[left].component_base, slot_of[right].component_base, form_of[live_index[left]],
              form_of[live_index[right]], destination.component_base, intern_trace_exact_factor(coefficient, factors),
              0, first ? 1u : 0u,
              live_trace_rules::executor_key(seed, DirectExecutorRole::Contribution, columns.template_transition(),
                                             witness.semantic_digest, witness.row.evaluator_binding_id,
                                             witness.binding_semantic_digest)});
          first = false;
          // Each kept contribution adds one operation, one digest row and one constructed
          // contribution, which keeps the three in step.
          contribution_rows.push_back(
              contribution_row_digest(key_digest_of(id), key_digest_of(left), key_digest_of(right), columns, coefficient));
          const std::span<const std::uint32_t> templates = columns.parent_state_templates();
          const std::span<const std::vector<RecurrenceMomentumTerm>> terms = columns.parent_momentum_terms();
          // Rebuilds the columns with live indices as parents, copying the other fields. With live
          // IDs 2, 5 and 9, parents 2 and 5 and destination 9 become 0, 1 and 2.
          trace.constructed_contributions.push_back(
              {coefficient,
               ContributionParentColumns::create(
                   columns.template_transition(), {live_index[left], live_index[right]},
                   {templates.begin(), templates.end()}, {terms.begin(), terms.end()}, columns.result_state_template(),
                   columns.quantum_flow(), columns.color_contraction(), columns.lc_witness_ordinal(),
                   columns.transition_digest(), columns.input_exchange_factor()),
               live_index[left], live_index[right], live_index[id]});
        }
        // The earlier test catches an empty map; this one catches a map whose entries were all
        // zero or had a parent that is not live.
        if (first) inconsistent("live non-source current has no live contribution");
        // Emitted after the contribution loop because it acts in place on the accumulated sum;
        // contributions added after it would miss the propagator.
        if (const std::optional<std::uint32_t>& propagator = current.key.template_tag()) {
          trace.operations.emplace_back(PropagatorOperation{
              destination.component_base, destination.component_count, 0, form_of[live_index[id]], unit_factor, 0, 0,
              lookup_propagator_executor(topology.propagator_executors, seed, *propagator)});
        }
      }
    }
  }

  // Closures.
  std::vector<Sha256Digest> closure_rows;
  closure_rows.reserve(selected_closures.size());
  for (const auto& [identity, closure] : selected_closures) {
    const OnTheFlyClosureTemplate& prepared =
        live_trace_rules::find_prepared_closure(topology, identity.template_first_id);
    const auto [left, right] = identity.currents;
    // Stricter than for contributions: a closure with a parent outside the live set stops the
    // build instead of being skipped.
    TRINDLE_INVARIANT(is_live(left) && is_live(right), "live closure parent");
    const std::uint16_t components = slot_of[left].component_count;
    // Coefficients pair with components one to one, so both parents and the coefficient list must
    // have the same length.
    if (slot_of[right].component_count != components || closure.component_coefficients.size() != components) {
      inconsistent("closure component coefficients do not match parent dimensions");
    }
    // The block is appended without interning because the operation addresses it as a start and a
    // length, and reused IDs would break it up. With 5 factors stored and 4 components, start is
    // 5, the block fills 5 to 8 and a new aggregate gets ID 9.
    const std::uint32_t start = on_the_fly_u32(factors.values.size(), "closure factor start");
    factors.values.insert(factors.values.end(), closure.component_coefficients.begin(),
                          closure.component_coefficients.end());
    const std::uint32_t aggregate = intern_trace_exact_factor(closure.coefficient, factors);
    // Positional as well: the 0 before the aggregate is the destination, and the three after the
    // component count are reserved, selector_domain and flags.
    trace.operations.emplace_back(ClosureOperation{
        slot_of[left].component_base, slot_of[right].component_base, form_of[live_index[left]],
        form_of[live_index[right]], 0, aggregate, start, components, 0, 0, 0,
        live_trace_rules::executor_key(seed, DirectExecutorRole::Closure, prepared.row.id, prepared.semantic_digest,
                                       prepared.row.evaluator_binding_id, prepared.binding_semantic_digest)});
    closure_rows.push_back(closure_row_digest(key_digest_of(left), key_digest_of(right), closure));
  }

  // Multisets and owner.
  trace.live_current_key_digests = live_current_key_digests(key_digests);
  trace.current_multiset_digest =
      multiset_digest(schema::kOnTheFlyCurrentMultisetDigestTag, trace.live_current_key_digests);
  // Read before the rows are moved into the digest call, after which their size can no longer be
  // relied on.
  const std::size_t transition_count = contribution_rows.size();
  trace.contribution_multiset_digest =
      multiset_digest(schema::kOnTheFlyContributionMultisetDigestTag, std::move(contribution_rows));
  // Needs both the closure rows and the owners, so it must run before the next line moves the rows
  // and before the owners move into the trace.
  const Sha256Digest pairing_owner_multiset = closure_pairing_owner_multiset_digest(closure_rows, pairing_owners);
  trace.closure_multiset_digest = multiset_digest(schema::kOnTheFlyClosureMultisetDigestTag, std::move(closure_rows));
  trace.owner_digest = trace_owner_digest(seed, query, pairing_owner_multiset);

  // Counts and shape.
  const StructuralProofCounts counts{live_count, transition_count, selected_closures.size(), currents.size(),
                                     constructed_contribution_count};
  // Combines the three multiset digests, the owner digest and the counts, so it has to follow
  // them.
  trace.structural_proof_digest =
      structural_proof_digest(trace.current_multiset_digest, trace.contribution_multiset_digest,
                              trace.closure_multiset_digest, trace.owner_digest, counts);
  // The counts entered the proof digest at their original width; here each is narrowed to 32 bits,
  // and one that does not fit ends the build.
  trace.live_current_count = on_the_fly_u32(counts.live_current_count, "live current count");
  trace.live_contribution_count = on_the_fly_u32(counts.live_contribution_count, "live contribution count");
  trace.live_closure_count = on_the_fly_u32(counts.live_closure_count, "live closure count");
  trace.constructed_current_count = on_the_fly_u32(counts.constructed_current_count, "constructed current count");
  trace.constructed_contribution_count =
      on_the_fly_u32(counts.constructed_contribution_count, "constructed contribution count");
  // Valid only once the closure pass is done, as that is the last to add factors, and before the
  // table is moved into the trace.
  trace.arena_shape.exact_factor_count = on_the_fly_u32(factors.values.size(), "exact factor count");
  trace.arena_shape.source_count = on_the_fly_u32(query.source_states.size(), "selected source count");
  // The arena's parameter planes are the template's prepared parameters, which scales and masses
  // index, as every family plan prepares them: a parameter template may prepare none.
  trace.arena_shape.parameter_count = recurrence_template.prepared_parameter_value_count;
  trace.arena_shape.momentum_form_count = on_the_fly_u32(trace.momentum_forms.size(), "momentum form count");
  trace.seed_digest = seed.semantic_digest;
  trace.query_digest = query.semantic_digest;
  // Takes the whole arena shape, so every shape field must have its final value by now; a later
  // change would not be reflected in the digest.
  trace.structural_trace_digest =
      structural_trace_digest(trace.seed_digest, trace.query_digest, trace.structural_proof_digest, trace.arena_shape);

  // Assemble.
  trace.live_current_slots = live_current_slots(live_current_ids, slot_of);
  // The table's index is dropped here; operations need only the values, which they address by
  // position.
  trace.exact_factors = std::move(factors.values);
  trace.pairing_owners = std::move(pairing_owners);
  // These vectors were not reserved to an exact size, so spare capacity is given back before the
  // trace is returned; contents and IDs do not change.
  trace.operations.shrink_to_fit();
  trace.momentum_forms.shrink_to_fit();
  trace.exact_factors.shrink_to_fit();
  trace.pairing_owners.shrink_to_fit();
  trace.constructed_contributions.shrink_to_fit();
  return trace;
}

}  // namespace trindle
