// The query-local trace of swept queries over the hand-built template tables of the colour-ordered
// model: the operations in their order with their fields and executor keys, the interned momentum
// forms and exact factors, the dropped contributions, the arena, every refusal, and the digests'
// independence of input order and their sensitivity to the work.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/on_the_fly/query_local_sweep.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"
#include "recurrence/on_the_fly/trace_digests.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::query_local_trace_test {

using test::OnTheFlyTablesFixture;

// The fixture is built on the first call and then shared, const, by the tests in this program. A
// Query copies its tables from it, so an edit to q.tables in one test does not reach another.
const OnTheFlyTablesFixture& model() {
  static const OnTheFlyTablesFixture fixture;
  return fixture;
}

// Expected outcome of an integrity failure. The fixed prefix is part of the message compared, so
// callers pass only the text after it.
test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }

// Both arguments are integers over denominator 1, the second being the imaginary part: exact(0, 1)
// is i, and exact(17, 3) is 17 + 3i, not 17/3.
ExactComplexRational exact(ExactInteger real, ExactInteger imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// A digest whose bytes are all equal, so a test can supply recognisable, distinct digests without
// hashing anything.
Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// The fields of a key, to rebuild it with some changed.
struct KeyParts {
  Sha256Digest context;
  bool composite;
  std::uint32_t state_template;
  std::uint32_t color_state;
  std::vector<std::uint32_t> support;
  std::vector<RecurrenceMomentumTerm> terms;
  HelicityAncestry ancestry;
  std::vector<std::uint32_t> flavour_flow;
  std::uint32_t quantum_flow;
  std::vector<std::uint32_t> coupling_orders;
  SourceBinding binding;
  // A source is created without a tag. Where a composite has one, it is the ID under which its
  // propagator executor is looked up.
  std::optional<std::uint32_t> tag;
};

// Replaces the key of a current by a copy with some parts edited, going through
// RecurrenceKey::create again. Only current.key changes: the contributions, the reflection proof
// and the Query's key index keep what they held, so an edited query is meant for build_live_trace
// and not for another sweep.
void rekey(QueryLocalCurrent& current, const std::function<void(KeyParts&)>& edit) {
  const RecurrenceKey& k = current.key;
  // The initialisers are positional and must follow the field order of KeyParts. The ranges are
  // copied into vectors owned by p, so nothing in p refers to the old key when it is overwritten
  // below.
  KeyParts p{k.context_digest(),
             k.is_composite(),
             k.current_state_template(),
             k.color_state(),
             {k.support_source_slots().begin(), k.support_source_slots().end()},
             {k.momentum_terms().begin(), k.momentum_terms().end()},
             k.helicity_ancestry(),
             {k.flavour_flow().begin(), k.flavour_flow().end()},
             k.quantum_number_flow(),
             {k.coupling_orders().begin(), k.coupling_orders().end()},
             k.source_binding(),
             k.template_tag()};
  edit(p);
  current.key = RecurrenceKey::create(p.context, p.composite, p.state_template, p.color_state, p.support, p.terms,
                                      p.ancestry, p.flavour_flow, p.quantum_flow, p.coupling_orders, p.binding, p.tag);
}

// One query: its sources, its sweep, its closures (made by hand: the anchor source against each
// current over the other slots that a template closure accepts) and everything the trace reads.
struct Query {
  OnTheFlyProcessSeed seed;
  OnTheFlyTemplateTables tables;
  // Propagator tag by state template, handed to the sweep. An entry holding nullopt differs from a
  // missing entry: the constructor adds the former for a contract whose flag is set but which has
  // no tag.
  std::map<std::uint32_t, std::optional<std::uint32_t>> tags;
  DynamicLcColorStateInterner colors;
  // The position in this vector is the current ID used by contributions, closures, the live set
  // and the key index. Sources are added first, so with in_order slots the source of slot s has ID
  // s.
  std::vector<QueryLocalCurrent> currents;
  QueryLocalKeyIndex keys;
  std::uint32_t anchor = 0;
  QueryLocalClosureMap closures;
  // Runs parallel to the iteration order of closures: the owner at position i belongs to the i-th
  // closure in map order.
  std::vector<DiscoveredPairingOwner> owners;
  // IDs of the live currents in increasing order. The position of an ID here is its live index,
  // and live_index searches it as a sorted range.
  std::vector<std::uint32_t> live;
  DecodedQuery query;
  // Starts out on the shared fixture. Tests point its state_templates at vectors of their own,
  // which then have to stay alive for as long as the query is traced.
  RecurrenceTemplateView view = model().view();

  // The tables are built from the member seed, because process has already been moved from. This
  // depends on seed being declared before tables, since members are initialised in declaration
  // order.
  explicit Query(OnTheFlyProcessSeed process) : seed(std::move(process)), tables(model().tables(seed)) {
    for (const auto& [state, contract] : tables.propagator_contracts_by_state) {
      if (contract.first) tags[state] = contract.second;
    }
    query.seed_semantic_digest = seed.semantic_digest;
    // The two filled digests are arbitrary but distinct. The second one is what the trace must
    // report as its query digest.
    query.structural_selector_digest = filled(0x3C);
    query.semantic_digest = filled(0x5A);
  }

  // Appends the current of one source slot: the state selects the source contract, the contract
  // gives the colour component, and the interned colour goes into a key over this slot alone. Its
  // coupling orders are zero, one for each hierarchy of the seed. The function returns void
  // because the ASSERT macros require it, and a failed ASSERT leaves only this function.
  void add_source(std::uint32_t slot, std::uint32_t state_index) {
    const SourceAnchor& source = seed.source_anchors.at(slot);
    const SourceState& state = source.states.at(state_index);
    const CompactSourceContract& contract =
        tables.source_contracts.at({state.source_template_id, state.current_state_template_id});
    // The colour state has to be interned before the key is made, as the key stores its ID, and
    // before the reflection proof, which reads the interned states.
    const std::uint32_t color = intern_dynamic_lc_color_state(
        colors,
        lc_singleton_source_component(contract.lc_color_seed, contract.current_state.color_representation, slot));
    RecurrenceKey key = RecurrenceKey::create(
        seed.semantic_digest, false, state.current_state_template_id, color, {slot}, {{slot, state.momentum_sign}},
        HelicityAncestry::topology_replay(state.spin_state, {{slot, state.state_index}}), state.flavour_flow,
        state.quantum_number_flow_id, std::vector<std::uint32_t>(seed.coupling_hierarchies.size(), 0),
        FixedSourceTemplate{state.source_template_id}, std::nullopt);
    PairingLineage lineage;
    // Only a source whose colour role is an open line endpoint records its slot in the lineage;
    // for other roles open_endpoint stays unset.
    if (is_open_line_endpoint(source.color_role)) lineage.open_endpoint = slot;
    // Taken before the push_back, so it is the index the new current is about to get. The key
    // index must be given the same number, and it must be given the key before the key is moved
    // into the current.
    const auto id = static_cast<std::uint32_t>(currents.size());
    ASSERT_TRUE(keys.insert(key, id));
    currents.push_back({state.crossing_phase, std::move(key), 0, {std::move(lineage)}, {},
                        build_source_reflection_proof(colors.states(), color, slot, state.color_seed_proof_digest),
                        std::nullopt});
    query.source_states.push_back({slot, state_index, 0});
  }

  // Sources in `slots` order, slot s in state `states[s]`, then the sweep closed at `closure_anchor`.
  void sweep(const std::vector<std::uint32_t>& states, const std::vector<std::uint32_t>& slots,
             std::uint32_t closure_anchor) {
    // The states are looked up by slot and not by position in slots, so reordering slots changes
    // the current IDs but not which state a slot is in.
    for (const std::uint32_t slot : slots) add_source(slot, states[slot]);
    anchor = closure_anchor;
    query.closure_anchor = closure_anchor;
    const QueryLocalSweepTables topology{tables, model().view().state_templates, tags};
    // Composites are appended to the same currents, colours and key index that already hold the
    // sources, so the sources must all be in place before this call.
    sweep_query_local_currents(seed, topology, {anchor, seed.coupling_limits, false}, colors, currents, keys);
  }

  // Goes through the query's own view and not the fixture, so it follows a test that has replaced
  // the state templates.
  std::uint32_t dimension_of(std::uint32_t id) const {
    return view.state_templates[currents[id].key.current_state_template()].dimension;
  }

  // The closure of `anchor_id` against `other`, by the template's first closure of their states.
  void close(std::uint32_t anchor_id, std::uint32_t other, const ExactComplexRational& coefficient,
             std::vector<ExactComplexRational> components) {
    const std::uint32_t a = currents[anchor_id].key.current_state_template();
    const std::uint32_t b = currents[other].key.current_state_template();
    // The table is keyed by the two state templates with the smaller ID first, whichever side the
    // anchor is on. For templates 7 and 3 the lookup uses {3, 7}, while the closure identity below
    // still names the anchor current first.
    const auto group = tables.closures_by_input_pair.find({std::min(a, b), std::max(a, b)});
    ASSERT_NE(group, tables.closures_by_input_pair.end());
    QueryLocalClosure closure;
    closure.identity = {group->second.front().row.id, std::nullopt, {anchor_id, other}, 0, 0};
    closure.component_coefficients = std::move(components);
    closure.coefficient = coefficient;
    // The identity doubles as the map key, so closing the same pair again with the same template
    // replaces the earlier coefficient and components.
    closures.insert_or_assign(closure.identity, std::move(closure));
  }

  // Every accepted closure of the anchor source against the currents over all other slots, with
  // coefficient 1 and components (1, -1, -1, -1, ...); then the live set and one owner per closure.
  void close_all() {
    std::vector<std::uint32_t> complement;
    for (std::uint32_t slot = 0; slot < seed.source_anchors.size(); ++slot) {
      if (slot != anchor) complement.push_back(slot);
    }
    // Finds the source current by its support, which is exactly the anchor slot, so it works
    // whatever order the sources were added in.
    std::optional<std::uint32_t> anchor_id;
    for (std::uint32_t id = 0; id < currents.size(); ++id) {
      const auto support = currents[id].key.support_source_slots();
      if (support.size() == 1 && support[0] == anchor) anchor_id = id;
    }
    ASSERT_TRUE(anchor_id.has_value());
    for (const std::uint32_t other : closure_complement_current_ids(currents, complement)) {
      const std::uint32_t a = currents[*anchor_id].key.current_state_template();
      const std::uint32_t b = currents[other].key.current_state_template();
      // Pairs of states without a template closure are skipped here, because close() treats a
      // missing template as a test failure.
      if (!tables.closures_by_input_pair.contains({std::min(a, b), std::max(a, b)})) continue;
      // The component list is sized from one parent, and the trace refuses a closure whose
      // component coefficients do not match its parents' dimensions, so unequal pairs are left
      // out.
      if (dimension_of(other) != dimension_of(*anchor_id)) continue;
      std::vector<ExactComplexRational> components(dimension_of(other), exact(-1));
      components.front() = exact(1);
      close(*anchor_id, other, exact(1), std::move(components));
    }
    finish();
  }

  // The live set and owners of the closures as they stand.
  void finish() {
    // Must run after the last change to closures: the live set is derived from them, and the owner
    // list has to be as long as the closure map or the trace is refused.
    live = live_current_ids(currents, closures);
    owners.clear();
    PairingLineage lineage;
    // A seed with pairing classes gets the one pair {0, 1}. The same lineage is used for each
    // closure below, so the owners of one query are all equal.
    if (!seed.pairing_classes.empty()) lineage.pairs = {{0, 1}};
    for (std::size_t i = 0; i < closures.size(); ++i) owners.push_back(discovered_pairing_owner(seed, lineage));
  }

  // Builds a fresh trace from the members as they stand, without refreshing live or owners. That
  // lets a test edit one part and see how the trace reacts. The argument is a count that is only
  // reported and hashed into the proof.
  QueryLocalTrace trace(std::uint64_t constructed_contributions = 0) const {
    return build_live_trace(view, tables, seed, query, colors.states(), currents, closures, owners, live,
                            constructed_contributions);
  }

  // Position of a current in the live set, found by binary search. With live = {0, 2, 5}, ID 5
  // gives 2. The ID must be live: for an absent one the result is the position of the next larger
  // ID, or live.size().
  std::uint32_t live_index(std::uint32_t id) const {
    return static_cast<std::uint32_t>(std::ranges::lower_bound(live, id) - live.begin());
  }
};

// Helicities - - + + ... for n gluons.
std::vector<std::uint32_t> gluon_states(std::uint32_t n) {
  // State index 1 for each slot, then 0 for the first two: n = 5 gives {0, 0, 1, 1, 1}. The bound
  // on n in the loop keeps n below 2 within the vector.
  std::vector<std::uint32_t> states(n, 1);
  for (std::uint32_t slot = 0; slot < n && slot < 2; ++slot) states[slot] = 0;
  return states;
}

// The numbers 0 to n - 1. Besides slot orders it also serves as a list of current IDs in the arena
// test.
std::vector<std::uint32_t> in_order(std::uint32_t n) {
  std::vector<std::uint32_t> slots(n);
  for (std::uint32_t slot = 0; slot < n; ++slot) slots[slot] = slot;
  return slots;
}

// A ready query for n gluons. The sweep has to come first, since close_all looks among the swept
// currents for those that complete the anchor.
Query gluons(std::uint32_t n, std::uint32_t anchor) {
  Query q(model().gluon_seed(n));
  q.sweep(gluon_states(n), in_order(n), anchor);
  q.close_all();
  return q;
}

Query quarks(const std::vector<std::uint32_t>& slots) {
  Query q(model().quark_antiquark_gluons_seed());
  // The states belong to slots 0 to 3, and the anchor is slot 0. The slots argument therefore only
  // decides which current ID each source receives.
  q.sweep({0, 1, 1, 0}, slots, 0);
  q.close_all();
  return q;
}

// Copies the operations of one kind out of the trace, keeping their relative order. It says
// nothing about how they interleave with other kinds; tests that care about that walk
// trace.operations directly.
template <typename Operation>
std::vector<Operation> operations_of(const QueryLocalTrace& trace) {
  std::vector<Operation> found;
  for (const TraceOperation& operation : trace.operations) {
    if (const auto* op = std::get_if<Operation>(&operation)) found.push_back(*op);
  }
  return found;
}

TEST(QueryLocalTrace, SourcesOnlyGiveSourceOperationsAndTheirClosure) {
  Query q(model().gluon_seed(2));
  q.sweep(gluon_states(2), in_order(2), 1);
  // A factor other than 1 on the second source takes factor ID 1, so the closure's component block
  // has to start at 2 and cannot be mistaken for the source factors.
  q.currents[1].source_crossing_phase = exact(-1);
  // Current 1 is the anchor and is named first, so in the closure operation and in its digest row
  // the parents appear in the order 1, 0.
  q.close(1, 0, exact(1), {exact(1), exact(-1), exact(-1), exact(-1)});
  q.finish();
  ASSERT_EQ(q.live, (std::vector<std::uint32_t>{0, 1}));
  const QueryLocalTrace trace = q.trace();

  ASSERT_EQ(trace.operations.size(), 3u);
  EXPECT_TRUE(operations_of<TransitionOperation>(trace).empty());
  EXPECT_TRUE(operations_of<PropagatorOperation>(trace).empty());
  EXPECT_TRUE(trace.constructed_contributions.empty());
  EXPECT_EQ(trace.live_contribution_count, 0u);
  // A unit factor is ID 0; the closure's block follows the source factor -1, and its aggregate 1
  // is the unit's ID.
  EXPECT_EQ(trace.exact_factors,
            (std::vector<ExactComplexRational>{exact(1), exact(-1), exact(1), exact(-1), exact(-1), exact(-1)}));
  const std::vector<SourceOperation> sources = operations_of<SourceOperation>(trace);
  ASSERT_EQ(sources.size(), 2u);
  for (std::uint32_t slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    const SourceOperation& op = sources[slot];
    const RecurrenceKey& key = q.currents[slot].key;
    const std::uint32_t source_template = std::get<FixedSourceTemplate>(key.source_binding()).source_template;
    const CompactSourceContract& contract = q.tables.source_contracts.at({source_template, key.current_state_template()});
    // The slot number can stand for several fields because the numberings coincide here. Source 1
    // starts at component 4, has the second momentum form and uses factor ID 1, which is its phase
    // -1; source 0 starts at 0 and uses the unit, ID 0.
    EXPECT_EQ(op, (SourceOperation{slot, 4 * slot, slot, source_template, key.helicity_ancestry().spin_state, slot, 0,
                                   {q.seed.recurrence_direct_template_catalog_digest, DirectExecutorRole::Source, 0,
                                    contract.source_template_id, contract.source_semantic_digest,
                                    contract.evaluator_binding_id, contract.binding_semantic_digest}}));
  }
  const ClosureOperation& closure = std::get<ClosureOperation>(trace.operations.back());
  const OnTheFlyClosureTemplate& prepared = q.tables.closures_by_input_pair.begin()->second.front();
  // The parents start at components 4 and 0 and have momentum forms 1 and 0, anchor first. The
  // factor block starts at ID 2 with 4 entries, and the aggregate factor 1 is ID 0.
  EXPECT_EQ(closure, (ClosureOperation{4, 0, 1, 0, 0, 0, 2, 4, 0, 0, 0,
                                       {q.seed.recurrence_direct_template_catalog_digest, DirectExecutorRole::Closure, 3,
                                        prepared.row.id, prepared.semantic_digest, prepared.row.evaluator_binding_id,
                                        prepared.binding_semantic_digest}}));
  // The parameter planes are the prepared parameters the scales and masses index.
  EXPECT_EQ(trace.arena_shape, (TraceArenaShape{2, 4, q.view.prepared_parameter_value_count, 8, 1, 2, 6}));
  // Base and component count of each live current. The bases are running sums of the counts: 0,
  // then 0 + 4, for a total of 8 components.
  EXPECT_EQ(trace.live_current_slots, (std::vector<LiveCurrentSlot>{{0, 4}, {4, 4}}));
  EXPECT_EQ(trace.live_current_keys, (std::vector<RecurrenceKey>{q.currents[0].key, q.currents[1].key}));
  EXPECT_EQ(trace.live_current_color_states, std::vector<LCColorState>(q.colors.states().begin(), q.colors.states().end()));
  EXPECT_EQ(trace.pairing_owners, q.owners);
  EXPECT_EQ(trace.seed_digest, q.seed.semantic_digest);
  EXPECT_EQ(trace.query_digest, q.query.semantic_digest);
  EXPECT_EQ((std::vector<std::uint32_t>{trace.live_current_count, trace.live_closure_count,
                                        trace.constructed_current_count}),
            (std::vector<std::uint32_t>{2, 1, 2}));
  EXPECT_EQ(trace.live_current_key_digests,
            (std::vector<Sha256Digest>{current_key_digest(q.currents[0].key, q.colors.states()),
                                       current_key_digest(q.currents[1].key, q.colors.states())}));

  // The summary digests over the trace's own parts, the proof's counts in their order.
  const std::vector<Sha256Digest> rows{
      closure_row_digest(trace.live_current_key_digests[1], trace.live_current_key_digests[0], q.closures.begin()->second)};
  EXPECT_EQ(trace.current_multiset_digest,
            multiset_digest(schema::kOnTheFlyCurrentMultisetDigestTag, trace.live_current_key_digests));
  // With no composites there are no contributions, yet the empty multiset still has a digest of
  // its own, made under the contribution tag.
  EXPECT_EQ(trace.contribution_multiset_digest, multiset_digest(schema::kOnTheFlyContributionMultisetDigestTag, {}));
  EXPECT_EQ(trace.closure_multiset_digest, multiset_digest(schema::kOnTheFlyClosureMultisetDigestTag, rows));
  // The owner digest combines closure rows with owners by position, so both lists must be in
  // closure map order.
  EXPECT_EQ(trace.owner_digest,
            trace_owner_digest(q.seed, q.query, closure_pairing_owner_multiset_digest(rows, q.owners)));
  // A second trace that differs only in the constructed contribution count. The multiset and owner
  // digests used below come from the first trace, which shows that they do not depend on that
  // count.
  const QueryLocalTrace counted = q.trace(5);
  // The counts are 2 live currents, 0 live contributions, 1 live closure, 2 constructed currents
  // and 5 constructed contributions.
  EXPECT_EQ(counted.structural_proof_digest,
            structural_proof_digest(trace.current_multiset_digest, trace.contribution_multiset_digest,
                                    trace.closure_multiset_digest, trace.owner_digest, {2, 0, 1, 2, 5}));
  EXPECT_EQ(counted.structural_trace_digest, structural_trace_digest(q.seed.semantic_digest, q.query.semantic_digest,
                                                                     counted.structural_proof_digest, trace.arena_shape));
  EXPECT_EQ(counted.constructed_contribution_count, 5u);
}

TEST(QueryLocalTrace, UnitFactorIsIdZeroEvenWhenUnused) {
  Query q(model().gluon_seed(2));
  q.sweep(gluon_states(2), in_order(2), 1);
  q.currents[0].source_crossing_phase = exact(-1);
  q.currents[1].source_crossing_phase = exact(0, 1);
  // The live set is given by hand because nothing is closed. Closures and owners are then both
  // empty, so their sizes still agree. With phases -1 and i no operation uses the factor 1, and it
  // must hold ID 0 all the same.
  q.live = {0, 1};
  const QueryLocalTrace trace = q.trace();
  EXPECT_EQ(trace.exact_factors, (std::vector<ExactComplexRational>{exact(1), exact(-1), exact(0, 1)}));
  const std::vector<SourceOperation> sources = operations_of<SourceOperation>(trace);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].exact_factor, 1u);
  EXPECT_EQ(sources[1].exact_factor, 2u);
}

// The aggregate factor of a closure is interned after its block: a value equal to one of its own
// components gets an ID of its own, one interned before reuses that ID.
TEST(QueryLocalTrace, ClosureAggregateFactorFollowsItsBlock) {
  // The unit is ID 0 and the block 2, 3, 5, 7 takes IDs 1 to 4. An aggregate of 3 gets a new ID 5
  // and not the 2 of its equal component; 1 reuses ID 0; 11 gets ID 5.
  const struct {
    std::string name;
    ExactComplexRational aggregate;
    std::uint32_t id;
  } cases[] = {{"equal to a component", exact(3), 5}, {"interned before", exact(1), 0}, {"new", exact(11), 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query q(model().gluon_seed(2));
    q.sweep(gluon_states(2), in_order(2), 1);
    q.close(1, 0, c.aggregate, {exact(2), exact(3), exact(5), exact(7)});
    q.finish();
    const QueryLocalTrace trace = q.trace();
    const ClosureOperation& closure = std::get<ClosureOperation>(trace.operations.back());
    // The block can start at 1 only because both source phases are 1 here and share the unit's ID.
    EXPECT_EQ(closure.component_factor_start, 1u);
    EXPECT_EQ(closure.exact_factor, c.id);
    EXPECT_EQ(trace.exact_factors[c.id], c.aggregate);
    EXPECT_EQ(std::vector<ExactComplexRational>(trace.exact_factors.begin() + 1, trace.exact_factors.begin() + 5),
              (std::vector<ExactComplexRational>{exact(2), exact(3), exact(5), exact(7)}));
    // Six factors when the aggregate is new, five when it reuses the unit.
    EXPECT_EQ(trace.arena_shape.exact_factor_count, trace.exact_factors.size());
  }
}

// The key of the executor of a transition: the first witness of its template in topology order.
PreparedOperationKey transition_key(const Query& q, std::uint32_t transition) {
  // One transition template may have several witnesses with different digests, even under
  // different state pairs, so the first match in map order decides the key. Scanning in another
  // order could give another key.
  for (const auto& [pair, group] : q.tables.transitions_by_input_pair) {
    for (const OnTheFlyTransitionTemplate& witness : group) {
      if (witness.row.id == transition) {
        return {q.seed.recurrence_direct_template_catalog_digest, DirectExecutorRole::Contribution, 1, transition,
                witness.semantic_digest, witness.row.evaluator_binding_id, witness.binding_semantic_digest};
      }
    }
  }
  // The function returns a value, so the fatal ASSERT macros cannot be used. The failure is
  // recorded and an empty key is returned, which then goes into the caller's comparison.
  ADD_FAILURE() << "no witness of transition " << transition;
  return {};
}

std::vector<RecurrenceMomentumTerm> terms_of(const Query& q, std::uint32_t id) {
  const auto terms = q.currents[id].key.momentum_terms();
  return {terms.begin(), terms.end()};
}

// Five gluons closed at slot 0: sources, then the composites stage by stage, each current's
// transitions in its map order (the first kept one flagged) followed by its propagator, then the
// closures. One current keeps three of its four contributions, its first zeroed.
TEST(QueryLocalTrace, OperationsOfFiveGluons) {
  Query q = gluons(5, 0);
  // A current with exactly four contributions is needed so that three remain after one is zeroed.
  const auto four =
      std::ranges::find_if(q.live, [&q](std::uint32_t id) { return q.currents[id].contributions.size() == 4; });
  ASSERT_NE(four, q.live.end());
  // Zeroing the first entry in map order, not a later one, makes the test tell "first kept" from
  // "first": the flag has to move to the second entry. The live set is not recomputed.
  q.currents[*four].contributions.begin()->second = exact(0);
  const QueryLocalTrace trace = q.trace();
  ASSERT_FALSE(q.closures.empty());

  // Component bases by live index; the current at each base.
  std::map<std::uint32_t, std::uint32_t> current_at;
  std::uint32_t base = 0;
  for (std::size_t i = 0; i < q.live.size(); ++i) {
    EXPECT_EQ(trace.live_current_slots[i], (LiveCurrentSlot{base, static_cast<std::uint16_t>(q.dimension_of(q.live[i]))}));
    current_at[base] = q.live[i];
    base += q.dimension_of(q.live[i]);
  }
  EXPECT_EQ(trace.arena_shape.current_component_count, base);
  EXPECT_EQ(trace.arena_shape.lorentz_component_count, 4u);
  EXPECT_EQ(trace.arena_shape.amplitude_count, 1u);

  // Cursor over the whole operation list. Each expected operation advances it by one, so a
  // missing, extra or misplaced operation shifts what follows and fails a check.
  std::size_t next = 0;
  const auto at = [&](std::size_t i) -> const TraceOperation& { return trace.operations.at(i); };
  for (const std::uint32_t id : q.live) {
    if (q.currents[id].key.is_composite()) continue;
    ASSERT_TRUE(std::holds_alternative<SourceOperation>(at(next++)));
  }
  // Counts across all stages and is not reset for each current, because constructed_contributions
  // is one flat list in the order of the transition operations.
  std::size_t contribution = 0;
  // With the anchor set aside, four slots are left to combine, giving stages 1 to 3. If a later
  // stage existed, its operations would be found by the closure loop at the end and fail there.
  for (std::uint32_t stage = 1; stage < 4; ++stage) {
    for (const std::uint32_t id : q.live) {
      const QueryLocalCurrent& current = q.currents[id];
      if (current.stage != stage) continue;
      SCOPED_TRACE(id);
      const LiveCurrentSlot slot = trace.live_current_slots[q.live_index(id)];
      std::vector<std::uint32_t> flags;
      for (const auto& [entry, coefficient] : current.contributions) {
        // A zero coefficient emits no operation, so neither cursor moves.
        if (coefficient.is_zero()) continue;
        const auto* op = std::get_if<TransitionOperation>(&at(next++));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(current_at.at(op->destination), id);
        EXPECT_EQ(current_at.at(op->parent_0), entry.parents[0]);
        EXPECT_EQ(current_at.at(op->parent_1), entry.parents[1]);
        EXPECT_EQ(trace.momentum_forms.at(op->momentum_0), terms_of(q, entry.parents[0]));
        EXPECT_EQ(trace.momentum_forms.at(op->momentum_1), terms_of(q, entry.parents[1]));
        EXPECT_EQ(trace.exact_factors.at(op->exact_factor), coefficient);
        EXPECT_EQ(op->selector_domain, 0u);
        EXPECT_EQ(op->executor_key, transition_key(q, entry.columns.template_transition()));
        flags.push_back(op->flags);
        const ConstructedContribution& constructed = trace.constructed_contributions.at(contribution++);
        EXPECT_EQ(constructed.exact_factor, coefficient);
        // Three numberings meet here: the map entry holds current IDs, the operation holds
        // component bases, and the constructed contribution holds live indices, also inside its
        // own parent columns.
        EXPECT_EQ(constructed.left_parent, q.live_index(entry.parents[0]));
        EXPECT_EQ(constructed.right_parent, q.live_index(entry.parents[1]));
        EXPECT_EQ(constructed.destination, q.live_index(id));
        const auto parent_ids = constructed.contribution.parent_current_ids();
        EXPECT_EQ(std::vector<std::uint32_t>(parent_ids.begin(), parent_ids.end()),
                  (std::vector<std::uint32_t>{constructed.left_parent, constructed.right_parent}));
        EXPECT_EQ(constructed.contribution.parent_state_templates()[1],
                  q.currents[entry.parents[1]].key.current_state_template());
        EXPECT_EQ(constructed.contribution.transition_digest(), entry.columns.transition_digest());
        EXPECT_EQ(constructed.contribution.lc_witness_ordinal(), entry.columns.lc_witness_ordinal());
      }
      ASSERT_FALSE(flags.empty());
      // Exactly one flag of 1, on the first transition emitted for the current, and 0 on the rest.
      std::vector<std::uint32_t> expected(flags.size(), 0);
      expected.front() = 1;
      EXPECT_EQ(flags, expected);
      if (id == *four) {
        EXPECT_EQ(flags, (std::vector<std::uint32_t>{1, 0, 0}));
      }
      if (const auto& propagator = current.key.template_tag()) {
        const auto* op = std::get_if<PropagatorOperation>(&at(next++));
        ASSERT_NE(op, nullptr);
        // The momentum form is taken from the operation itself, so this comparison checks the
        // other fields only. The form is checked by content just below.
        EXPECT_EQ(*op, (PropagatorOperation{slot.component_base, slot.component_count, 0, op->momentum_form, 0, 0, 0,
                                            lookup_propagator_executor(q.tables.propagator_executors, q.seed,
                                                                       *propagator)}));
        EXPECT_EQ(trace.momentum_forms.at(op->momentum_form), terms_of(q, id));
      }
    }
  }
  EXPECT_EQ(contribution, trace.constructed_contributions.size());
  EXPECT_EQ(trace.live_contribution_count, contribution);
  std::size_t closures = 0;
  // Whatever the cursor has not consumed must be closures, which proves that they come last and
  // that nothing else follows them.
  for (; next < trace.operations.size(); ++next) {
    const auto* op = std::get_if<ClosureOperation>(&at(next));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->destination, 0u);
    EXPECT_EQ(op->executor_key.role, DirectExecutorRole::Closure);
    ++closures;
  }
  EXPECT_EQ(closures, q.closures.size());
  EXPECT_EQ(trace.live_closure_count, closures);
}

// Equal momentum-term lists (a gluon and the tensor current over the same slots) share one form;
// forms are numbered in increasing current ID.
TEST(QueryLocalTrace, EqualMomentumTermsShareOneForm) {
  const Query q = gluons(5, 0);
  const QueryLocalTrace trace = q.trace();
  // The test numbers the distinct term lists itself with an ordered map. The comparator is spelled
  // out, by source and then coefficient, so that equal lists land on the same entry.
  std::map<std::vector<RecurrenceMomentumTerm>, std::uint32_t, std::function<bool(const std::vector<RecurrenceMomentumTerm>&, const std::vector<RecurrenceMomentumTerm>&)>>
      expected([](const auto& a, const auto& b) {
        return std::ranges::lexicographical_compare(a, b, [](const auto& x, const auto& y) {
          return std::pair(x.source, x.coefficient) < std::pair(y.source, y.coefficient);
        });
      });
  std::map<std::uint32_t, std::uint32_t> form_of;  // by component base
  bool shared = false;
  for (std::size_t i = 0; i < q.live.size(); ++i) {
    const auto terms = q.currents[q.live[i]].key.momentum_terms();
    // The ID offered is the number of distinct lists seen so far, computed before the insertion:
    // the third distinct list gets 2. For a list already present, emplace changes nothing and
    // returns the entry with its old ID.
    const auto [entry, fresh] =
        expected.emplace(std::vector<RecurrenceMomentumTerm>(terms.begin(), terms.end()),
                         static_cast<std::uint32_t>(expected.size()));
    shared = shared || !fresh;
    form_of[trace.live_current_slots[i].component_base] = entry->second;
  }
  // Without at least one repeated list the test would pass even if forms were never shared.
  EXPECT_TRUE(shared);
  ASSERT_EQ(trace.momentum_forms.size(), expected.size());
  for (const auto& [terms, id] : expected) EXPECT_EQ(trace.momentum_forms[id], terms);
  for (const TransitionOperation& op : operations_of<TransitionOperation>(trace)) {
    EXPECT_EQ(op.momentum_0, form_of.at(op.parent_0));
    EXPECT_EQ(op.momentum_1, form_of.at(op.parent_1));
  }
  for (const PropagatorOperation& op : operations_of<PropagatorOperation>(trace)) {
    EXPECT_EQ(op.momentum_form, form_of.at(op.component_base));
  }
}

// A contribution with a zero coefficient or a parent outside the live set is dropped; a composite
// left with none fails.
TEST(QueryLocalTrace, DeadContributionsAreDropped) {
  Query base = gluons(5, 0);
  // A live composite with at least two contributions, one of whose parents is a composite too.
  std::optional<std::uint32_t> target;
  // Keeps overwriting target, so the last such current in the live set is used.
  for (const std::uint32_t id : base.live) {
    if (base.currents[id].contributions.size() >= 2) target = id;
  }
  ASSERT_TRUE(target.has_value());
  const std::size_t transitions = base.trace().live_contribution_count;
  const std::size_t kept = base.currents[*target].contributions.size();

  Query zero = base;
  zero.currents[*target].contributions.begin()->second = exact(0);
  EXPECT_EQ(zero.trace().live_contribution_count, transitions - 1);

  // Without the first contribution's left parent in the live set, every contribution naming it is dropped.
  Query dead = base;
  const std::uint32_t parent = dead.currents[*target].contributions.begin()->first.parents[0];
  std::size_t naming = 0;
  for (const std::uint32_t id : dead.live) {
    // The parent's own contributions are left out here and added through own below. Counting them
    // in both places would subtract one twice if it named the parent itself.
    if (id == parent) continue;
    for (const auto& [entry, coefficient] : dead.currents[id].contributions) {
      if (entry.parents[0] == parent || entry.parents[1] == parent) ++naming;
    }
  }
  // Once the parent is no longer live it is not a destination either, so the contributions that
  // feed it disappear too. For a source parent this is 0.
  std::size_t own = dead.currents[parent].contributions.size();
  // Only the live set shrinks. The current stays in currents, so the IDs of the others and the
  // parents named in contributions remain valid.
  std::erase(dead.live, parent);
  const QueryLocalTrace without = dead.trace();
  EXPECT_EQ(without.live_contribution_count, transitions - naming - own);
  for (const ConstructedContribution& c : without.constructed_contributions) {
    // The indices in a constructed contribution refer to the shortened live set, so they are
    // turned back into current IDs before being compared with the removed parent.
    for (const std::uint32_t p : {c.left_parent, c.right_parent, c.destination}) EXPECT_NE(dead.live.at(p), parent);
  }

  Query none = base;
  // With all its coefficients zero a live composite would have no transition to start it, so the
  // trace is refused instead of emitting it without input.
  for (auto& [entry, coefficient] : none.currents[*target].contributions) coefficient = exact(0);
  EXPECT_EQ(test::outcome_of([&] { none.trace(); }), inconsistent("live non-source current has no live contribution"));
  EXPECT_GE(kept, 2u);
}

TEST(QueryLocalTrace, RefusesEveryInconsistency) {
  using Edit = std::function<void(Query&)>;
  // The first composite live current, and one with a propagator template.
  const auto composite = [](const Query& q) {
    for (const std::uint32_t id : q.live) {
      if (q.currents[id].key.is_composite()) return id;
    }
    return 0u;
  };
  std::vector<TemplateStateView> wide(model().view().state_templates.begin(), model().view().state_templates.end());
  // 65536 is one more than a u16 can hold. The vector is declared outside the cases because the
  // edit that uses it runs later and captures it by reference.
  for (TemplateStateView& state : wide) state.dimension = 65536;
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"owners", [](Query& q) { q.owners.push_back(q.owners.front()); },
       inconsistent("selected closures and resolved pairing owners have different sizes")},
      {"absent current", [](Query& q) { q.live.push_back(static_cast<std::uint32_t>(q.currents.size())); },
       inconsistent("live current is absent")},
      {"absent state template", [](Query& q) { rekey(q.currents[1], [](KeyParts& k) { k.state_template = 1000; }); },
       inconsistent("live current state template is absent")},
      {"wide state", [&wide](Query& q) { q.view.state_templates = wide; },
       test::invalid_argument("on-the-fly recurrence: on-the-fly current component count exceeds u16")},
      {"absent colour state",
       [](Query& q) { rekey(q.currents[2], [](KeyParts& k) { k.color_state = 1000; }); },
       inconsistent("live current color state is absent")},
      {"runtime source",
       [](Query& q) {
         // Current 1 is the source of slot 1. Its ancestry is changed along with its binding, and
         // the template ID is read from the fixed binding while the assignment that replaces it is
         // still being evaluated.
         rekey(q.currents[1], [](KeyParts& k) {
           k.ancestry = HelicityAncestry::all_flow_union(k.ancestry.spin_state);
           k.binding = RuntimeSourceDispatchDomain{0, {std::get<FixedSourceTemplate>(k.binding).source_template}, {}};
         });
       },
       inconsistent("selected source has no fixed template binding")},
      {"source contract", [](Query& q) { q.tables.source_contracts.clear(); },
       inconsistent("source executor contract is absent")},
      {"source factor", [](Query& q) { q.currents[3].source_crossing_phase.reset(); },
       inconsistent("source current has no exact factor")},
      {"no contributions", [composite](Query& q) { q.currents[composite(q)].contributions.clear(); },
       inconsistent("live non-source current has no live contribution")},
      {"transition", [](Query& q) { q.tables.transitions_by_input_pair.clear(); },
       inconsistent("prepared live transition disappeared")},
      {"propagator", [](Query& q) { q.tables.propagator_executors.clear(); },
       inconsistent("propagator executor contract is absent")},
      {"closure", [](Query& q) { q.tables.closures_by_input_pair.clear(); },
       inconsistent("prepared live closure disappeared")},
      {"closure components",
       [](Query& q) { q.closures.begin()->second.component_coefficients.pop_back(); },
       inconsistent("closure component coefficients do not match parent dimensions")},
      {"counts", [](Query&) {}, test::invalid_argument("on-the-fly recurrence: structural proof count exceeds u32")},
      {"parent columns",
       [composite](Query& q) {
         auto& contributions = q.currents[composite(q)].contributions;
         // Map keys are const in place, so the entry is taken out as a node, changed and put back.
         // The new columns describe one parent while the entry still names two, hence the lengths
         // 2, 1, 1 in the message.
         auto node = contributions.extract(contributions.begin());
         const ContributionParentColumns& c = node.key().columns;
         const auto terms = c.parent_momentum_terms();
         node.key().columns = ContributionParentColumns::create(
             c.template_transition(), {c.parent_current_ids()[0]}, {c.parent_state_templates()[0]}, {terms[0]},
             c.result_state_template(), c.quantum_flow(), c.color_contraction(), c.lc_witness_ordinal(),
             c.transition_digest(), c.input_exchange_factor());
         contributions.insert(std::move(node));
       },
       test::invalid_argument("recurrence contribution parent columns have lengths 2, 1, 1")},
      {"dead closure parent", [](Query& q) { std::erase(q.live, q.closures.begin()->first.currents[1]); },
       test::failure(ErrorKind::Internal, "live closure parent: internal invariant violated")},
      {"reserved propagator template",
       [composite](Query& q) { rekey(q.currents[composite(q)], [](KeyParts& k) { k.tag = 0xFFFFFFFF; }); },
       test::invalid_argument("on-the-fly recurrence: propagator template uses the reserved absent id")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh query, so one edit cannot hide or cause the failure of the
    // next.
    Query q = gluons(4, 0);
    c.edit(q);
    // 2^32 is one more than the largest u32. This case leaves the query untouched, and the other
    // cases pass 0.
    const std::uint64_t constructed = c.name == "counts" ? std::uint64_t{1} << 32 : 0;
    EXPECT_EQ(test::outcome_of([&] { q.trace(constructed); }), c.expected);
  }
}

// 65537 currents of 65535 components fill a u32 arena exactly; one more current overflows it.
TEST(QueryLocalTrace, RefusesAnArenaBeyondU32) {
  Query q(model().gluon_seed(2));
  q.sweep(gluon_states(2), in_order(2), 1);
  std::vector<TemplateStateView> wide(q.view.state_templates.begin(), q.view.state_templates.end());
  for (TemplateStateView& state : wide) state.dimension = 65535;
  q.view.state_templates = wide;
  // All entries are copies of source 0. That is enough, as only the sum of their components
  // matters: 65537 * 65535 = 4294967295, which is 0xFFFFFFFF.
  q.currents.resize(65537, q.currents[0]);
  q.live = in_order(65537);
  EXPECT_EQ(q.trace().arena_shape.current_component_count, 0xFFFFFFFFu);
  q.currents.push_back(q.currents[0]);
  // 65537 is the ID of the current just appended. The sum would become 4295032830, past the
  // largest u32.
  q.live.push_back(65537);
  EXPECT_EQ(test::outcome_of([&] { q.trace(); }),
            test::invalid_argument("on-the-fly recurrence: on-the-fly current arena exceeds u32 components"));
}

TEST(QueryLocalTrace, LooksUpPropagatorExecutors) {
  const Query q = gluons(3, 0);
  // Guards the dereference of begin() on the next line.
  ASSERT_FALSE(q.tables.propagator_executors.empty());
  const auto& [id, executor] = *q.tables.propagator_executors.begin();
  EXPECT_EQ(lookup_propagator_executor(q.tables.propagator_executors, q.seed, id),
            (PreparedOperationKey{q.seed.recurrence_direct_template_catalog_digest, DirectExecutorRole::Finalization, 2,
                                  executor.propagator_id, executor.semantic_digest, executor.evaluator_binding_id,
                                  executor.binding_semantic_digest}));
  EXPECT_EQ(test::outcome_of([&] { lookup_propagator_executor(q.tables.propagator_executors, q.seed, 0xFFFFFFFF); }),
            inconsistent("propagator executor contract is absent"));
}

struct Digests {
  Sha256Digest current, contribution, closure, owner, proof, trace;
  // Compares all six digests at once, so a new digest added to the struct is covered without
  // further change.
  friend bool operator==(const Digests&, const Digests&) = default;
};

Digests digests_of(const QueryLocalTrace& t) {
  // Positional, in the declaration order of Digests. Swapping two entries would still compile,
  // since they have the same type.
  return {t.current_multiset_digest, t.contribution_multiset_digest, t.closure_multiset_digest,
          t.owner_digest,            t.structural_proof_digest,      t.structural_trace_digest};
}

// The tables of a query with its current IDs and colour-state IDs reversed, every reference
// renumbered: the same work, its contributions, closures and owners met in other orders.
struct Reversed {
  std::vector<LCColorState> colors;
  std::vector<QueryLocalCurrent> currents;
  QueryLocalClosureMap closures;
  std::vector<DiscoveredPairingOwner> owners;
  std::vector<std::uint32_t> live;

  // Colour states are copied in reverse, so state c is found at last_color - c, and currents
  // likewise. The parts have to be renumbered together: keys hold colour IDs, while contributions,
  // closures and the live set hold current IDs.
  explicit Reversed(const Query& q) : colors(q.colors.states().rbegin(), q.colors.states().rend()) {
    const auto last_current = static_cast<std::uint32_t>(q.currents.size() - 1);
    const auto last_color = static_cast<std::uint32_t>(colors.size() - 1);
    // Reverses an ID: with ten currents, 0 becomes 9 and 9 becomes 0.
    const auto moved = [last_current](std::uint32_t id) { return last_current - id; };
    // The test compares before it decrements, so the body sees the IDs from last_current down to
    // 0. Appending in that order puts old ID i at position last_current - i, which is moved(i).
    for (std::uint32_t id = last_current + 1; id-- > 0;) {
      QueryLocalCurrent current = q.currents[id];
      rekey(current, [last_color](KeyParts& k) { k.color_state = last_color - k.color_state; });
      // The parent IDs are part of the map key and also sit inside the columns, so the entries are
      // rebuilt instead of edited. Left and right parent keep their places; only the order in
      // which entries are met can change.
      current.contributions.clear();
      for (const auto& [entry, coefficient] : q.currents[id].contributions) {
        const ContributionParentColumns& c = entry.columns;
        const std::array<std::uint32_t, 2> parents{moved(entry.parents[0]), moved(entry.parents[1])};
        const auto states = c.parent_state_templates();
        const auto terms = c.parent_momentum_terms();
        current.contributions.emplace(
            QueryLocalContribution{
                ContributionParentColumns::create(c.template_transition(), {parents[0], parents[1]},
                                                  {states.begin(), states.end()}, {terms.begin(), terms.end()},
                                                  c.result_state_template(), c.quantum_flow(), c.color_contraction(),
                                                  c.lc_witness_ordinal(), c.transition_digest(),
                                                  c.input_exchange_factor()),
                parents},
            coefficient);
      }
      currents.push_back(std::move(current));
    }
    // Owners are matched to closures by position, and renumbering can change the map order of the
    // closures. Keying them by the new identity for a moment lets them be read out again in the
    // new order.
    std::map<QueryLocalClosureIdentity, DiscoveredPairingOwner> owner_of;
    std::size_t position = 0;
    for (const auto& [identity, closure] : q.closures) {
      QueryLocalClosure copy = closure;
      copy.identity.currents = {moved(identity.currents[0]), moved(identity.currents[1])};
      owner_of.emplace(copy.identity, q.owners.at(position++));
      closures.emplace(copy.identity, std::move(copy));
    }
    for (const auto& entry : owner_of) owners.push_back(entry.second);
    // Renumbering an increasing list makes it decreasing, so inserting at the front restores the
    // increasing order. Live {0, 2, 5} with last ID 5 gives 5, 3, 0 and ends as {0, 3, 5}.
    for (const std::uint32_t id : q.live) live.insert(live.begin(), moved(id));
  }

  // Uses the tables, seed and query of the original and replaces only the renumbered parts, so a
  // difference in the result can come from numbering alone.
  QueryLocalTrace trace(const Query& q, std::uint64_t constructed_contributions) const {
    return build_live_trace(q.view, q.tables, q.seed, q.query, colors, currents, closures, owners, live,
                            constructed_contributions);
  }
};

// The same work under other current and colour-state IDs has the same digests; its operations are
// numbered differently and its live currents come in reverse order.
TEST(QueryLocalTrace, DigestsIgnoreInputOrder) {
  std::vector<Query> queries;
  queries.push_back(gluons(5, 0));
  queries.push_back(quarks({0, 1, 2, 3}));
  for (const Query& q : queries) {
    SCOPED_TRACE(q.seed.source_anchors.size());
    // With a single closure there would be no closure order to change.
    ASSERT_GT(q.closures.size(), 1u);
    // Both traces get the same count 7, because the constructed contribution count is hashed into
    // the proof.
    const QueryLocalTrace a = q.trace(7);
    const QueryLocalTrace b = Reversed(q).trace(q, 7);
    EXPECT_EQ(digests_of(a), digests_of(b));
    EXPECT_EQ(a.live_contribution_count, b.live_contribution_count);
    EXPECT_EQ(a.arena_shape, b.arena_shape);
    // Confirms that the renumbering did alter the trace, so the equal digests above are not simply
    // two identical runs.
    EXPECT_NE(a.operations, b.operations);
    // A key digest takes the colour states along with the key, so it does not depend on the colour
    // ID. The lists match once one of them is read backwards.
    EXPECT_EQ(a.live_current_key_digests,
              std::vector<Sha256Digest>(b.live_current_key_digests.rbegin(), b.live_current_key_digests.rend()));
  }
}

// Each change of a key, a contribution, a closure or the shape changes the digests it enters and
// the structural digests above them.
TEST(QueryLocalTrace, DigestsFollowTheWork) {
  const Query base = gluons(4, 0);
  const Digests before = digests_of(base.trace());
  const auto composite = [](const Query& q) {
    for (const std::uint32_t id : q.live) {
      if (q.currents[id].key.is_composite()) return id;
    }
    return 0u;
  };
  const struct {
    std::string name;
    std::function<void(Query&)> edit;
    // Which of the three multiset digests the edit must change. The flags set to false are checked
    // as strictly as the others.
    bool current, contribution, closure;
  } cases[] = {
      {"key",
       [](Query& q) {
         // The key belongs to the closure's second parent, a composite. It enters the current
         // digest itself, the rows of the contributions that produce it and the closure row, so
         // all three change.
         rekey(q.currents[q.closures.begin()->first.currents[1]], [](KeyParts& k) { k.quantum_flow += 1; });
       },
       true, true, true},
      {"contribution",
       [composite](Query& q) { q.currents[composite(q)].contributions.begin()->second = exact(17, 3); }, false,
       true, false},
      {"closure", [](Query& q) { q.closures.begin()->second.coefficient = exact(5); }, false, false, true},
      {"closure component", [](Query& q) { q.closures.begin()->second.component_coefficients.back() = exact(9); },
       false, false, true},
      {"shape", [](Query& q) { q.view.prepared_parameter_value_count += 1; }, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query q = base;
    c.edit(q);
    const Digests after = digests_of(q.trace());
    EXPECT_EQ(after.current != before.current, c.current);
    EXPECT_EQ(after.contribution != before.contribution, c.contribution);
    EXPECT_EQ(after.closure != before.closure, c.closure);
    // The proof digest must move exactly when one of the three multisets does. The shape edit
    // leaves it alone.
    EXPECT_EQ(after.proof != before.proof, c.current || c.contribution || c.closure);
    // Even the shape edit must change this one, as the arena shape is hashed into the trace digest
    // beside the proof.
    EXPECT_NE(after.trace, before.trace);
  }
  // The constructed contribution count enters the proof.
  EXPECT_NE(digests_of(base.trace(1)).proof, before.proof);
}

}  // namespace trindle::query_local_trace_test
