/*
 * Turns one decoded query into the trace of its contributing currents and closures, in two stages.
 * The first is a sweep that depends on the selected source states, the closure anchor and the
 * reflection mode: it adds the source currents, grows further currents from them and prepares each
 * closure against the anchor, filed by closed colour. The second reads that sweep, which a cache
 * may share between queries, picks the closures of the query's colour, sums those with equal
 * identity, and keeps the live currents or their projection. The sweep has to be taken before the
 * closing, and the closing has to be done before the trace, because live currents are found from
 * the closures. No matching closure means a structurally zero query, which is a result and not an
 * error.
 */
#include "recurrence/on_the_fly/compact_query_construction.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "evaluator/allocation_failure.hpp"
#include "recurrence/color/lc_witness.hpp"
#include "recurrence/construct/closure_phase.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/momentum_terms.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "recurrence/on_the_fly/query_local_projection.hpp"
#include "recurrence/on_the_fly/query_local_sweep.hpp"
#include "recurrence/on_the_fly/query_sweep_cache.hpp"

namespace trindle {
namespace compact_query_construction_rules {

// Integrity is for facts that disagree between inputs prepared earlier, while refuse below gives
// InvalidArgument for a selection or a size that cannot be served. Both add the common prefix, so
// callers pass the bare message.
[[noreturn]] void inconsistent(std::string_view message) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", message);
}

[[noreturn]] void refuse(std::string_view message) {
  fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {}", message);
}

// A folded single trace: the tables' cyclic anchor s, every source adjoint, one trace through every
// source that starts at s, the query closed at s, and s the trace's canonical closure anchor.
bool constructs_in_reflection_mode(const OnTheFlyProcessSeed& seed, const OnTheFlyTemplateTables& tables,
                                   const DecodedQuery& query, bool folded_single_trace) {
  // The cyclic anchor is optional and is dereferenced on the next line, so this test has to stay
  // first.
  if (!folded_single_trace || !tables.cyclic_anchor) return false;
  const std::uint32_t s = *tables.cyclic_anchor;
  if (query.color_components.size() != 1) return false;
  const LCColorComponent& trace = query.color_components.front();
  // The smallest slot is compared with s, not the front one. For a trace kept as its least
  // rotation the two agree: 0,2,1 starts with its minimum 0.
  if (trace.kind() != LCColorComponentKind::Trace || trace.source_slots().size() != seed.source_anchors.size() ||
      std::ranges::min(trace.source_slots()) != s || query.closure_anchor != s) {
    return false;
  }
  if (!std::ranges::all_of(seed.source_anchors,
                           [](const SourceAnchor& a) { return a.color_role == SourceColorRole::Adjoint; })) {
    return false;
  }
  // The canonical anchor is recomputed from the query's colour last, after the cheaper tests have
  // passed.
  return canonical_closure_anchor(tables.cyclic_anchor, seed, query.color_components) == s;
}

// Finds the state by slot, then by index and helicity together. The reference points into the
// seed, so it lives no longer than the seed does.
const SourceState& selected_source_state(const OnTheFlyProcessSeed& seed, const SourceStateSelection& selection) {
  if (selection.source_slot >= seed.source_anchors.size()) {
    refuse("selected source slot is absent from the compact seed");
  }
  // A state with the right index but another helicity does not match and ends in the error below,
  // so a stale helicity is reported and not replaced.
  for (const SourceState& state : seed.source_anchors[selection.source_slot].states) {
    if (state.state_index == selection.state_index && state.public_helicity == selection.public_helicity) return state;
  }
  fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: source slot {} has no state {} with public helicity {}",
       selection.source_slot, selection.state_index, selection.public_helicity);
}

// The propagator template of each current state whose contract applies one.
std::map<std::uint32_t, std::optional<std::uint32_t>> propagator_tags(const OnTheFlyTemplateTables& tables) {
  std::map<std::uint32_t, std::optional<std::uint32_t>> tags;
  for (const auto& [state, contract] : tables.propagator_contracts_by_state) {
    // A state whose contract applies no propagator still gets an entry, holding nullopt. That
    // keeps it distinct from a state with no contract, which is absent from the map.
    tags.emplace(state, contract.first ? std::optional(contract.second) : std::nullopt);
  }
  return tags;
}

// vector<bool> packs its flags and has no contiguous elements to view, so the flags are copied to
// one byte each, 1 or 0, in the same order.
std::vector<std::uint8_t> ordering_flag_bytes(const std::vector<bool>& flags) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(flags.size());
  for (const bool flag : flags) bytes.push_back(flag ? 1 : 0);
  return bytes;
}

// A current meets a pinned helicity when it carries it, or when it is a source of the all-flow
// union whose helicity is not fixed yet.
bool admits_pinned_helicity(const RecurrenceKey& key, std::int32_t pinned) noexcept {
  const HelicityAncestry& identity = key.helicity_ancestry();
  if (identity.spin_state == pinned) return true;
  // The smallest int32 stands for a helicity that is not fixed yet. A composite current holding
  // that value is still turned away, as is a source of another layout.
  return !key.is_composite() && identity.layout == RecurrenceStrategy::AllFlowUnion &&
         identity.spin_state == std::numeric_limits<std::int32_t>::min();
}

// A binding record without pins applies to every pair; one with pins to the pair whose current
// states and helicities are its pinned ones, first and second input.
bool closure_binding_applies(const ClosureQuantumFlowTemplate& binding,
                             const std::array<const RecurrenceKey*, 2>& keys) {
  if (!binding.input_states) return true;
  // Pinned states have to come with pinned spins, since the loop below reads both for each side.
  TRINDLE_INVARIANT(binding.input_spins.has_value(), "pinned closure quantum-flow spins");
  // Sides are compared in the binding's own input order, so the keys must come in as first and
  // second input. The same two currents swapped do not match unless the pins allow it.
  for (std::size_t side = 0; side < 2; ++side) {
    if ((*binding.input_states)[side] != keys[side]->current_state_template() ||
        !admits_pinned_helicity(*keys[side], (*binding.input_spins)[side])) {
      return false;
    }
  }
  return true;
}

// Ordering used to sort a closed colour, so that equal sets of components compare equal whatever
// order a witness lists them in.
bool component_precedes(const LCColorComponent& a, const LCColorComponent& b) noexcept {
  return compare_lc_color_components(a, b) < 0;
}

// One query's construction state: its colour states, current table, key index and closures.
class QueryConstruction {
 public:
  QueryConstruction(const RecurrenceTemplateView& template_catalog, const OnTheFlyProcessSeed& seed,
                    const OnTheFlyTemplateTables& tables, const ResolvedCouplingPolicy& policy,
                    const DecodedQuery& query, bool folded_single_trace, QuerySweepCache* sweeps)
      : template_catalog_(template_catalog), seed_(seed), tables_(tables), policy_(policy), query_(query),
        folded_single_trace_(folded_single_trace), sweeps_(sweeps) {}

  // Gives nullopt when no closure has the query's colour. Closures accumulate in the object, so
  // one object serves one run.
  std::optional<ProvenQueryLocalTrace> run() {
    take_sweep();
    // These are views into the sweep, not copies. The shared pointer held in sweep_ keeps them
    // valid for as long as this object lives.
    currents_ = sweep_->currents;
    colors_ = &sweep_->colors;

    close_anchor();
    // Runs after every closure has been merged, because a later merge could still bring in a
    // smaller lineage.
    for (auto& [identity, closure] : closures_) keep_smallest_wick_lineage(closure);
    // The test is on entries, not on coefficients: a closure whose summed coefficient is zero
    // remains in the map and does not make the query structurally zero.
    if (closures_.empty()) return std::nullopt;
    return trace(sweep_->constructed_contributions);
  }

  // The query's sweep: from the cache when there is one, made there by the first construction of
  // its key.
  void take_sweep() {
    // Source slots and state indices mean something for one seed alone, so the digest is compared
    // before anything is looked up with them.
    if (query_.seed_semantic_digest != seed_.semantic_digest) {
      inconsistent("decoded query belongs to a different compact seed");
    }
    reflection_mode_ = constructs_in_reflection_mode(seed_, tables_, query_, folded_single_trace_);
    // Each source key gets one coupling counter per limit, so the number of limits has to equal
    // the seed's number of hierarchies.
    if (policy_.limits.size() != seed_.coupling_hierarchies.size()) {
      inconsistent("resolved coupling-limit dimension differs from the compact seed");
    }
    // The colour is left out of the key on purpose of sharing: queries that differ in colour alone
    // but agree on the mode use one sweep and part ways in close_anchor. The coupling limits and
    // templates are not in the key either, though the sweep depends on them, so a cache is to be
    // shared among queries that have the same ones.
    QuerySweepKey key{query_.source_states, query_.closure_anchor, reflection_mode_};
    // Without a cache the query owns a private sweep, held through the same pointer type so that
    // the later steps need no second path.
    sweep_ = sweeps_ != nullptr ? sweeps_->sweep_of(key, [&] { return sweep(); })
                                : std::make_shared<const QuerySweep>(sweep());
  }

 private:
  // The source currents of the query's selected states and every current the sweep grows from
  // them, with the constructed contribution count.
  QuerySweep sweep() const {
    QuerySweep built;
    QueryLocalKeyIndex keys;
    // Sources go in first and take the ids 0, 1, 2 and so on in selection order. The key index is
    // needed during growth and is dropped when the sweep is finished.
    for (const SourceStateSelection& selection : query_.source_states) add_source(built, keys, selection);

    const std::map<std::uint32_t, std::optional<std::uint32_t>> tags = propagator_tags(tables_);
    const QueryLocalSweepTables topology{tables_, template_catalog_.state_templates, tags};
    sweep_query_local_currents(seed_, topology, {query_.closure_anchor, policy_.limits, reflection_mode_}, built.colors,
                               built.currents, keys);

    for (const QueryLocalCurrent& current : built.currents) {
      // The room left is compared before adding, so the sum cannot wrap. The total covers every
      // current of the sweep, live or not, and counts zero contributions too.
      if (current.contributions.size() > std::numeric_limits<std::uint64_t>::max() - built.constructed_contributions) {
        refuse("constructed contribution count exceeds usize");
      }
      built.constructed_contributions += current.contributions.size();
    }
    // Comes last, since any current grown above may be a complement of the anchor.
    prepare_closures(built);
    return built;
  }

  // Makes the starting current of one selected source: its template contract gives the initial
  // colour, and its key carries the slot as the whole support, with a zero counter for each
  // coupling limit.
  void add_source(QuerySweep& built, QueryLocalKeyIndex& keys, const SourceStateSelection& selection) const {
    const SourceState& state = selected_source_state(seed_, selection);
    const std::uint32_t slot = selection.source_slot;
    const auto contract = tables_.source_contracts.find({state.source_template_id, state.current_state_template_id});
    if (contract == tables_.source_contracts.end()) inconsistent("selected source has no prepared source contract");
    const std::uint32_t color = intern_dynamic_lc_color_state(
        built.colors, lc_singleton_source_component(contract->second.lc_color_seed,
                                                    contract->second.current_state.color_representation, slot));
    std::optional<CurrentReflectionProof> proof;
    // The proof is the start of the reflection lineage that reflected_closure_factor later demands
    // of a certified parent. Outside reflection mode it stays empty.
    if (reflection_mode_) {
      proof = build_source_reflection_proof(built.colors.states(), color, slot, state.color_seed_proof_digest);
    }
    RecurrenceKey key = RecurrenceKey::create(
        seed_.semantic_digest, false, state.current_state_template_id, color, {slot},
        validate_momentum_terms({{slot, state.momentum_sign}}),
        HelicityAncestry::topology_replay(state.spin_state, {{slot, state.state_index}}), state.flavour_flow,
        state.quantum_number_flow_id, std::vector<std::uint32_t>(policy_.limits.size(), 0),
        FixedSourceTemplate{state.source_template_id}, std::nullopt);
    // The id is the size before the push below, so it equals the position the new current takes.
    // Pushing anything in between would break the key index.
    const std::uint32_t id = on_the_fly_u32(built.currents.size(), "query-local current count");
    // Selecting the same source state twice would give two equal keys. That is reported, because
    // two currents with one key could not be told apart by the index.
    if (!keys.insert(key, id)) inconsistent("selected source construction produced a duplicate current");
    PairingLineage lineage;
    // A source that ends an open line starts with its own slot as the open endpoint. Other sources
    // keep the default lineage, so each source has exactly one lineage and not an empty set.
    if (is_open_line_endpoint(seed_.source_anchors[slot].color_role)) lineage.open_endpoint = slot;
    built.currents.push_back(
        {state.crossing_phase, std::move(key), 0, {std::move(lineage)}, {}, std::move(proof), std::nullopt});
  }

  // The anchor current and every way of closing it against a complement current, in the order
  // the closures are tried, each with its sorted closed colour; the query's colour picks among
  // them. A failure on the way is kept, to be reported after the closures tried before it.
  void prepare_closures(QuerySweep& built) const {
    const std::span<const QueryLocalCurrent> currents = built.currents;
    std::optional<std::uint32_t> anchor;
    // Matches are counted, not just found: zero means that the anchor slot was not selected, and
    // two or more that several of its states were. Either one is refused.
    std::size_t anchors = 0;
    for (std::size_t id = 0; id < currents.size(); ++id) {
      const RecurrenceKey& key = currents[id].key;
      const std::span<const std::uint32_t> support = key.support_source_slots();
      // The anchor has to be a source current whose support is the anchor slot alone, so
      // composites are passed over.
      if (key.is_composite() || support.size() != 1 || support.front() != query_.closure_anchor) continue;
      ++anchors;
      anchor = on_the_fly_u32(id, "closure anchor current ID");
    }
    if (anchors != 1) refuse("decoded closure anchor does not identify exactly one source");
    built.anchor = *anchor;
    // The complement is every other source slot of the seed. With four sources and anchor 1 it is
    // 0, 2, 3.
    std::vector<std::uint32_t> complement_slots;
    for (std::uint32_t slot = 0; slot < seed_.source_anchors.size(); ++slot) {
      if (slot != query_.closure_anchor) complement_slots.push_back(slot);
    }
    const ExternalFermionOrdering fermion_ordering =
        ExternalFermionOrdering::from_flags(ordering_flag_bytes(tables_.fermion_ordering_flags));
    // A TrindleError raised here is stored in the sweep and not thrown, so each query sharing the
    // sweep meets it in close_anchor. Closures pushed before it stay in place. Errors raised above
    // this block, and exceptions of other types, leave at once.
    try {
      for (const std::uint32_t complement : closure_complement_current_ids(currents, complement_slots)) {
        prepare_closures(built, complement, fermion_ordering);
      }
    } catch (const TrindleError& error) {
      built.closure_failure = error;
    }
    // Runs after the catch so that a partly filled list is indexed as well. Indices are appended
    // in rising order, so closures 0 and 2 of one colour give the list 0, 2 and keep their
    // preparation order.
    for (std::size_t k = 0; k < built.closures.size(); ++k) {
      built.closures_by_color[built.closures[k].closed].push_back(static_cast<std::uint32_t>(k));
    }
  }

  // Prepares the closures of the anchor with one complement. A pair of current states with no
  // closure template adds nothing and is no error.
  void prepare_closures(QuerySweep& built, std::uint32_t complement, const ExternalFermionOrdering& ordering) const {
    const std::uint32_t anchor = built.anchor;
    const std::uint32_t ta = built.currents[anchor].key.current_state_template();
    const std::uint32_t tc = built.currents[complement].key.current_state_template();
    // Groups are keyed by the ordered pair, smaller state first, so both input orders are found
    // together. With anchor state 7 and complement state 3 the key is 3, 7, and a template that
    // takes 3 first gets the complement as its first input.
    const auto group = tables_.closures_by_input_pair.find({std::min(ta, tc), std::max(ta, tc)});
    if (group == tables_.closures_by_input_pair.end()) return;
    for (const OnTheFlyClosureTemplate& closure : group->second) {
      std::array<std::uint32_t, 2> inputs{};
      // When both states are equal this branch takes the pair, with the anchor first, so the same
      // two currents are not also entered in the other order.
      if (closure.input_pair[0] == ta && closure.input_pair[1] == tc) {
        inputs = {anchor, complement};
      } else if (ta != tc && closure.input_pair[0] == tc && closure.input_pair[1] == ta) {
        inputs = {complement, anchor};
      } else {
        continue;
      }
      prepare_template(built, closure, complement, inputs, ordering);
    }
  }

  // The complete lineages of the closure of the two inputs, in order.
  PairingLineageSet complete_lineages(std::span<const QueryLocalCurrent> currents,
                                      const std::array<std::uint32_t, 2>& inputs) const {
    const PairingLineageSet combined = combine_pairing_lineages(seed_, currents[inputs[0]].pairing_lineages,
                                                                currents[inputs[1]].pairing_lineages, false);
    // Completeness is worked out first and counted, so the copy below can reserve the exact size
    // and leave the memory request to one guarded place.
    std::vector<bool> complete(combined.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < combined.size(); ++i) {
      complete[i] = pairing_lineage_is_complete(seed_, combined[i]);
      if (complete[i]) ++count;
    }
    PairingLineageSet kept;
    // The guarded block returns an empty reason on success. A failed allocation is turned into a
    // TrindleError, which the caller can store like any other closure failure.
    if (const std::string_view reason = allocation_failure([&] {
          kept.reserve(count);
          for (std::size_t i = 0; i < combined.size(); ++i) {
            if (complete[i]) kept.push_back(combined[i]);
          }
        });
        !reason.empty()) {
      throw err_complete_pairing_lineage_allocation(reason);
    }
    return kept;
  }

  void prepare_template(QuerySweep& built, const OnTheFlyClosureTemplate& closure, std::uint32_t complement,
                        const std::array<std::uint32_t, 2>& inputs, const ExternalFermionOrdering& ordering) const {
    PairingLineageSet lineages = complete_lineages(built.currents, inputs);
    // Without a complete lineage there is nothing to close, so no sign, witness or closure is
    // worked out for this template.
    if (lineages.empty()) return;
    const RecurrenceKey& first = built.currents[inputs[0]].key;
    const RecurrenceKey& second = built.currents[inputs[1]].key;
    if (first.color_state() >= built.colors.size()) inconsistent("closure left color state disappeared");
    if (second.color_state() >= built.colors.size()) inconsistent("closure right color state disappeared");
    // The references stay valid through the loops below because no colour is interned while they
    // are in use.
    const LCColorState& first_color = built.colors.states()[first.color_state()];
    const LCColorState& second_color = built.colors.states()[second.color_state()];

    // Position 0 goes with the identity order and position 1 with the swapped one. The bound
    // matters as well, since the value indexes the two inputs below.
    TRINDLE_INVARIANT((closure.canonical_first_input == 0) == (closure.canonical_order_is_identity != 0) &&
                          closure.canonical_first_input <= 1,
                      "closure canonical input order");
    const std::uint32_t x = inputs[closure.canonical_first_input];
    const std::uint32_t y = inputs[1 - closure.canonical_first_input];
    // With an exchange factor the pair always ends up ascending. Canonical inputs x=2, y=5 give
    // the pair 2, 5 and take the factor, while x=5, y=2 give the same pair with factor one. Both
    // orders can then meet under one closure identity, where their coefficients are added. Without
    // a factor the pair is y, x, so 2, 5 becomes 5, 2.
    std::array<std::uint32_t, 2> pair{y, x};
    ExactComplexRational exchange = ExactComplexRational::one();
    if (x < y && closure.input_exchange_factor) {
      pair = {x, y};
      exchange = *closure.input_exchange_factor;
    }
    // The sign follows the template's input order, first then second, and not the canonical pair
    // chosen above. It is the same for all bindings and witnesses, so it is worked out once.
    const ExactComplexRational fermion_sign =
        external_fermion_ordering_sign(template_catalog_.state_templates, first.current_state_template(),
                                       second.current_state_template(), first.support_source_slots(),
                                       second.support_source_slots(), ordering);

    // The lineages are stored once and the closures of this template refer to them by index. The
    // index is taken before the push, so it names the new entry.
    const auto lineage_index = static_cast<std::uint32_t>(built.complete_lineages.size());
    built.complete_lineages.push_back(std::move(lineages));
    const std::array<const RecurrenceKey*, 2> keys{&first, &second};
    for (const ClosureQuantumFlowTemplate& binding : closure.eligible_quantum_flows) {
      if (!closure_binding_applies(binding, keys)) continue;
      for (const DecodedLcWitness& witness : closure.lc_witnesses) {
        // A witness is written for particular colour shapes on the left and right, so it is
        // applied where both inputs have them and skipped otherwise.
        if (witness.row.left_shape_string_id != first_color.shape_kind() ||
            witness.row.right_shape_string_id != second_color.shape_kind()) {
          continue;
        }
        std::vector<LCColorComponent> closed = apply_lc_closure_witness(witness.witness, first_color, second_color);
        // Sorting is what lets close_anchor compare this colour with the query's by plain equality
        // and use it as a map key.
        std::ranges::sort(closed, component_precedes);
        // The first three members point into the template tables, so the tables have to outlive
        // the sweep, also when a cache holds it.
        built.closures.push_back({&closure, &binding, &witness, complement, inputs[0], pair, exchange, fermion_sign,
                                  lineage_index, std::move(closed)});
      }
    }
  }

  // The closures of the anchor whose closed colour is the query's, or in reflection mode its
  // reflection, in the order they were prepared; then the failure met while preparing them.
  void close_anchor() {
    const QuerySweep& sweep = *sweep_;
    if (!reflection_mode_) {
      // Outside reflection mode equality of colour decides, so a lookup is enough. A colour that
      // is not found closes nothing.
      const auto found = sweep.closures_by_color.find(query_.color_components);
      if (found != sweep.closures_by_color.end()) {
        for (const std::uint32_t k : found->second) close(sweep.closures[k], ExactComplexRational::one());
      }
    } else {
      // In reflection mode a closure of another colour may still serve the query, so the whole
      // list is walked and each closure is tried directly first, then through its reflection.
      for (const QuerySweepClosure& closure : sweep.closures) {
        if (closure.closed == query_.color_components) {
          // A direct match takes factor one and skips the reflection test, so one prepared closure
          // is never entered twice.
          close(closure, ExactComplexRational::one());
          continue;
        }
        const std::optional<ExactComplexRational> factor = reflected_closure_factor(
            currents_, colors_->states(), closure.first_input, sweep.anchor, closure.complement, closure.closed,
            query_.color_components, query_.closure_anchor, seed_.source_anchors.size());
        if (factor) close(closure, *factor);
      }
    }
    // Thrown even if closures were found, because the list stopped at the failure and may lack
    // others. An error met while closing the earlier ones comes out first.
    if (sweep.closure_failure) throw *sweep.closure_failure;
  }

  // Multiplies the six exact factors of one prepared closure and files the result under its
  // identity. Two factors of -1, say from exchange and fermion sign, cancel to 1 when the others
  // are 1.
  void close(const QuerySweepClosure& prepared, const ExactComplexRational& reflection) {
    const OnTheFlyClosureTemplate& closure = *prepared.closure;
    const ClosureQuantumFlowTemplate& binding = *prepared.binding;
    const DecodedLcWitness& witness = *prepared.witness;
    const ExactComplexRational output =
        closure_output_factor(binding.coupling_matches_binding, binding.output_factor_source,
                              binding.binding_coupling.real, binding.binding_coupling.imag);
    const std::array<ExactComplexRational, 6> factors{closure.exact_factor,         output,
                                                      prepared.exchange,            witness.witness.exact_factor,
                                                      prepared.fermion_sign,        reflection};
    const std::optional<std::uint32_t> tag =
        binding.quantum_flow ? std::optional(binding.quantum_flow->id) : std::nullopt;
    // The factors are no part of the identity, so closures that differ in nothing but their
    // factors fall together and are summed.
    insert_closure({closure.row.id, tag, prepared.pair, closure.row.color_contraction_template_id, witness.row.ordinal},
                   closure.component_coefficients, exact_complex_product(factors),
                   sweep_->complete_lineages[prepared.lineages]);
  }

  // The first closure of an identity is stored as it comes. A later one has its coefficient added
  // and its lineages merged in.
  void insert_closure(const QueryLocalClosureIdentity& identity,
                      const std::vector<ExactComplexRational>& component_coefficients,
                      const ExactComplexRational& coefficient, const PairingLineageSet& lineages) {
    const auto found = closures_.find(identity);
    if (found == closures_.end()) {
      closures_.emplace(identity, QueryLocalClosure{identity, component_coefficients, coefficient,
                                                    pairing_lineage_set(lineages)});
      return;
    }
    QueryLocalClosure& closure = found->second;
    // Summing one common coefficient makes sense when the component coefficients are the same, so
    // a difference is an error and is checked before anything is changed.
    if (closure.component_coefficients != component_coefficients) {
      inconsistent("equal closure identities have different component coefficients");
    }
    // Coefficients 1/2 and 1/2 give 1, while 1 and -1 give 0 and leave the entry in place.
    ExactComplexRational::checked_add_assign(closure.coefficient, coefficient);
    merge_pairing_lineages(closure.pairing_lineages, lineages);
  }

  ProvenQueryLocalTrace trace(std::uint64_t constructed_contributions) {
    // Live currents are derived from the closures, so closures_ has to be complete here.
    const std::vector<std::uint32_t> live = live_current_ids(currents_, closures_);
    ProjectionProof proof;
    proof.before = summarize_selected_graph(currents_, closures_.size(), live);
    proof.folded = reflection_mode_;

    // The projection takes a sequence, so the closures are copied out in map order. The map itself
    // stays untouched until a projection is known to exist.
    std::vector<QueryLocalClosure> closure_list;
    closure_list.reserve(closures_.size());
    for (const auto& [identity, closure] : closures_) closure_list.push_back(closure);
    std::optional<QueryLocalProjection> projection = project_query_local_trace(currents_, closure_list, live);

    std::span<const QueryLocalCurrent> graph = currents_;
    std::vector<std::uint32_t> selected;
    if (projection) {
      // The graph now views currents owned by the local projection, which therefore has to last
      // until the trace is built in the return statement. The old live ids do not apply to it, so
      // all of its own ids are selected.
      graph = projection->currents;
      selected = all_projected_current_ids(projection->currents.size());
      // The old closures name currents by their ids before projection, so they are dropped and not
      // mixed with the projected ones.
      closures_.clear();
      for (QueryLocalClosure& closure : projection->closures) {
        // Copied before the call because the closure is moved from in that same call, and its
        // identity must not be read from a moved-from object. Two projected closures with one
        // identity break the invariant.
        const QueryLocalClosureIdentity identity = closure.identity;
        TRINDLE_INVARIANT(closures_.emplace(identity, std::move(closure)).second, "projected closure identity");
      }
    } else {
      selected = live;
    }
    // Uses the same counting as before, on the graph that goes into the trace, so the two
    // summaries can be compared. Without a projection they agree.
    proof.after = summarize_selected_graph(graph, closures_.size(), selected);
    std::vector<DiscoveredPairingOwner> owners =
        projected_pairing_owners(closures_ | std::views::values, [&](const PairingLineage& lineage) {
          return discovered_pairing_owner(seed_, lineage);
        });
    // The contribution count passed on is that of the whole sweep, not that of the selected
    // currents.
    return {build_live_trace(template_catalog_, tables_, seed_, query_, colors_->states(), graph, closures_,
                             std::move(owners), selected, constructed_contributions),
            proof, projection.has_value()};
  }

  // The inputs are held by reference, so they have to outlive this object. As used here it is a
  // temporary within one call.
  const RecurrenceTemplateView& template_catalog_;
  const OnTheFlyProcessSeed& seed_;
  const OnTheFlyTemplateTables& tables_;
  const ResolvedCouplingPolicy& policy_;
  const DecodedQuery& query_;
  const bool folded_single_trace_;
  QuerySweepCache* const sweeps_;
  bool reflection_mode_ = false;
  // The query's sweep, shared with the other queries of its sweep key when there is a cache.
  std::shared_ptr<const QuerySweep> sweep_;
  std::span<const QueryLocalCurrent> currents_;
  // Set by run, like currents_. After take_sweep alone, as in prepare_query_sweep, both are still
  // unset.
  const DynamicLcColorStateInterner* colors_ = nullptr;
  QueryLocalClosureMap closures_;
};

}  // namespace compact_query_construction_rules

// Checks that the seed, the templates, the coupling policy and the query belong together before
// building. The query is moved into the result on both outcomes, a zero one included.
ConstructedQuery construct_compact_query(const CompactQueryContext& context, DecodedQuery query) {
  using compact_query_construction_rules::inconsistent;
  const OnTheFlyProcessSeed& seed = context.seed;
  if (seed.recurrence_direct_template_catalog_digest != context.direct_templates.catalog_digest) {
    inconsistent("compact query direct-template catalog differs from its prepared catalog");
  }
  if (context.coupling_policy.seed_digest != seed.semantic_digest ||
      context.coupling_policy.limits.size() != seed.coupling_hierarchies.size()) {
    inconsistent("resolved coupling policy belongs to a different compact seed");
  }
  // The query has to arrive in canonical form and is not corrected here. The sweep key and the
  // colour comparison work by exact equality, so another spelling of the same query would miss its
  // closures or its shared sweep.
  if (canonicalize_decoded_query(context.template_tables.cyclic_anchor, seed, query) != query) {
    inconsistent("decoded query was not canonicalized at its prepared-grammar boundary");
  }
  std::optional<ProvenQueryLocalTrace> built =
      build_query_local_trace(context.template_catalog, seed, context.template_tables, context.coupling_policy, query,
                              context.folded_single_trace, context.sweeps);
  // A zero query returns with neither trace nor proof, so a reader has to look at the outcome
  // before using either.
  if (!built) return {std::move(query), ConstructedQueryOutcome::StructurallyZero, std::nullopt, std::nullopt};
  if (!built->projection_proof) inconsistent("compact query projection proof was not collected");
  const ConstructedQueryOutcome outcome =
      built->projected ? ConstructedQueryOutcome::Projected : ConstructedQueryOutcome::Traced;
  return {std::move(query), outcome, std::move(built->trace), built->projection_proof};
}

// Has to give the same key as take_sweep builds, or a sweep prepared under one would not be found
// under the other. A change to the key belongs in both places.
QuerySweepKey query_sweep_key(const CompactQueryContext& context, const DecodedQuery& query) {
  using compact_query_construction_rules::constructs_in_reflection_mode;
  return {query.source_states, query.closure_anchor,
          constructs_in_reflection_mode(context.seed, context.template_tables, query, context.folded_single_trace)};
}

// Fills the cache ahead of the query's construction and gives no result. It does nothing without a
// cache, and on the mismatches that construct_compact_query reports it returns silently.
void prepare_query_sweep(const CompactQueryContext& context, const DecodedQuery& query) {
  const OnTheFlyProcessSeed& seed = context.seed;
  if (context.sweeps == nullptr || seed.recurrence_direct_template_catalog_digest != context.direct_templates.catalog_digest ||
      context.coupling_policy.seed_digest != seed.semantic_digest ||
      context.coupling_policy.limits.size() != seed.coupling_hierarchies.size()) {
    return;
  }
  try {
    if (canonicalize_decoded_query(context.template_tables.cyclic_anchor, seed, query) != query) return;
    // Stops after the sweep, without closing anything, since the closures picked depend on the
    // single query while the sweep can serve several.
    compact_query_construction_rules::QueryConstruction(context.template_catalog, seed, context.template_tables,
                                                        context.coupling_policy, query, context.folded_single_trace,
                                                        context.sweeps)
        .take_sweep();
  } catch (const std::exception&) {  // the query's own construction meets the failure and reports it
  }
}

// Runs a fresh construction for one query. The template catalogue digest, the policy's seed digest
// and the canonical form are not compared here but in construct_compact_query, so a direct caller
// has to see to them.
std::optional<ProvenQueryLocalTrace> build_query_local_trace(const RecurrenceTemplateView& template_catalog,
                                                             const OnTheFlyProcessSeed& seed,
                                                             const OnTheFlyTemplateTables& template_tables,
                                                             const ResolvedCouplingPolicy& coupling_policy,
                                                             const DecodedQuery& query, bool folded_single_trace,
                                                             QuerySweepCache* sweeps) {
  return compact_query_construction_rules::QueryConstruction(template_catalog, seed, template_tables,
                                                             coupling_policy, query, folded_single_trace, sweeps)
      .run();
}

// Decides whether a closure of another colour counts for the query through the reflection of its
// certified parent, and with which phase. nullopt means that it does not count. Errors are kept
// for a certificate that contradicts the currents, the colours or the anchor.
std::optional<ExactComplexRational> reflected_closure_factor(std::span<const QueryLocalCurrent> currents,
                                                             std::span<const LCColorState> color_states,
                                                             std::uint32_t first_input, std::uint32_t anchor,
                                                             std::uint32_t complement,
                                                             std::span<const LCColorComponent> closed,
                                                             std::span<const LCColorComponent> query_components,
                                                             std::uint32_t closure_anchor, std::uint64_t source_count) {
  using compact_query_construction_rules::inconsistent;
  if (first_input >= currents.size()) inconsistent("query-local closure reflection parent is absent");
  TRINDLE_INVARIANT(anchor < currents.size() && complement < currents.size(), "query-local closure parent");
  const bool anchor_certified = currents[anchor].reflection_certificate.has_value();
  const bool complement_certified = currents[complement].reflection_certificate.has_value();
  // The phase is read from one certificate, so two certified parents would leave it open which one
  // applies.
  if (anchor_certified && complement_certified) {
    inconsistent("one query-local closure references multiple folded reflection orbits");
  }
  // With no certified parent there is no folded partner, and the closure stands for its own colour
  // alone.
  if (!anchor_certified && !complement_certified) return std::nullopt;
  const QueryLocalCurrent& certified = currents[anchor_certified ? anchor : complement];
  const PendingReflectionCertificate& certificate = *certified.reflection_certificate;
  if (!certified.reflection_proof) inconsistent("certified query-local closure parent has no reflection lineage");
  // The certificate has to describe this very current: its lineage digest must be that of the
  // orbit's first member, and below, its colour digest must be the orbit's identity.
  if (certified.reflection_proof->digest != certificate.first_member_digest) {
    inconsistent("query-local closure reflection lineage differs from its certificate");
  }
  if (certified.key.color_state() >= color_states.size()) {
    inconsistent("query-local closure reflection color is absent");
  }
  if (dynamic_lc_color_identity_digest(color_states[certified.key.color_state()]) != certificate.orbit_identity) {
    inconsistent("query-local closure reflection color differs from its certificate");
  }
  // A fixed point is its own reflection and would be counted twice. Two members are needed, the
  // one that was built and the one it stands for.
  if (certificate.fixed_point || certificate.orbit_size != 2) {
    inconsistent("query-local closure reflection certificate is not a reciprocal two-cycle");
  }
  const auto is_full_trace = [&](std::span<const LCColorComponent> components) {
    return components.size() == 1 && components.front().kind() == LCColorComponentKind::Trace &&
           components.front().source_slots().size() == source_count;
  };
  // With one or two slots any reordering is a rotation of the same trace, so there is no distinct
  // reflection, and the fixed-point check below would report an error. The test has to come before
  // it.
  if (source_count < 3 || !is_full_trace(closed) || !is_full_trace(query_components)) return std::nullopt;
  const std::span<const std::uint32_t> word = closed.front().source_slots();
  // Both lists are checked as permutations of the sources before they are used, the second because
  // it is indexed by slot below.
  validate_permutation(word, source_count, "query-local reflected closure word");
  validate_permutation(certificate.source_permutation, source_count, "query-local closure reflection permutation");
  TRINDLE_INVARIANT(closure_anchor < certificate.source_permutation.size(), "query-local closure anchor slot");
  // Both members of the orbit are closed at the same source, so the reflection must leave that
  // slot where it is.
  if (certificate.source_permutation[closure_anchor] != closure_anchor) {
    inconsistent("query-local closure reflection does not fix its certified anchor");
  }
  // With permutation 0,3,2,1 the word 0,1,2,3 becomes 0,3,2,1. A query with that trace gets the
  // certificate's phase, and any other gets nullopt.
  const LCColorComponent reflected(reflect_source_slots(word, certificate.source_permutation),
                                   LCColorComponentKind::Trace);
  if (reflected == closed.front()) inconsistent("query-local closure reflection maps a trace to a cyclic fixed point");
  if (reflected != query_components.front()) return std::nullopt;
  return certificate.phase;
}

// Leaves the one smallest lineage, so the owner of a closure does not depend on the order in which
// lineages were merged. An empty set is an error, and the check has to come first because resize
// would otherwise invent a lineage.
void keep_smallest_wick_lineage(QueryLocalClosure& closure) {
  PairingLineageSet& lineages = closure.pairing_lineages;
  if (lineages.empty()) {
    compact_query_construction_rules::inconsistent("physical closure has no complete Wick-lineage owner");
  }
  std::ranges::sort(lineages);
  lineages.erase(std::ranges::unique(lineages).begin(), lineages.end());
  lineages.resize(1);
}

// Counts the selected currents and their contributions, with the closure count taken as given. An
// id given twice is counted twice.
SelectedGraphSummary summarize_selected_graph(std::span<const QueryLocalCurrent> currents,
                                              std::uint64_t closure_count,
                                              std::span<const std::uint32_t> selected_ids) {
  std::uint64_t contributions = 0;
  for (const std::uint32_t id : selected_ids) {
    if (id >= currents.size()) compact_query_construction_rules::inconsistent("selected graph current is absent");
    // Contributions that cancelled to zero are left out, so the number can be smaller than the
    // size of the container.
    const std::uint64_t nonzero = static_cast<std::uint64_t>(std::ranges::count_if(
        currents[id].contributions, [](const auto& entry) { return !entry.second.is_zero(); }));
    if (nonzero > std::numeric_limits<std::uint64_t>::max() - contributions) {
      compact_query_construction_rules::refuse("selected graph contribution count exceeds usize");
    }
    contributions += nonzero;
  }
  // The sum is kept in 64 bits while counting and narrowed here, each count under its own label.
  return {on_the_fly_u32(selected_ids.size(), "selected graph current count"),
          on_the_fly_u32(contributions, "selected graph contribution count"),
          on_the_fly_u32(closure_count, "selected graph closure count")};
}

// Gives 0 up to count - 1, so 3 gives 0, 1, 2 and zero gives an empty list.
std::vector<std::uint32_t> all_projected_current_ids(std::uint64_t count) {
  std::vector<std::uint32_t> ids;
  // Memory is reserved when the count fits 32 bits. A larger one skips this, so that an oversized
  // count does not start with an enormous allocation.
  if (count <= std::numeric_limits<std::uint32_t>::max()) ids.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t id = 0; id < count; ++id) ids.push_back(on_the_fly_u32(id, "projected query-local current ID"));
  return ids;
}

// Replaces each slot by its image and keeps the positions: slots 2,0,1 under permutation 0,2,1
// become 1,0,2. It does not test that the permutation is one-to-one, which its caller here has
// done beforehand.
std::vector<std::uint32_t> reflect_source_slots(std::span<const std::uint32_t> slots,
                                                std::span<const std::uint32_t> permutation) {
  std::vector<std::uint32_t> reflected;
  reflected.reserve(slots.size());
  for (const std::uint32_t slot : slots) {
    if (slot >= permutation.size()) {
      compact_query_construction_rules::inconsistent("closure reflection omits a source slot");
    }
    reflected.push_back(permutation[slot]);
  }
  return reflected;
}

// Builds the error without throwing it; complete_lineages throws it. The kind is InvalidArgument,
// as for the other size limits here, not Integrity.
TrindleError err_complete_pairing_lineage_allocation(std::string_view reason) {
  return TrindleError::invalid_argument(
      fmt::format("on-the-fly recurrence: complete pairing-lineage allocation failed: {}", reason));
}

}  // namespace trindle
