// The on-the-fly template tables as a whole: the steps in order, the contact-orbit index, the
// closure-domain check, the propagator contracts by state, a failed preparation keeping nothing, and
// the built tables against the hand-built ones of the model tables fixture, from the builder's
// template and from the one its semantic catalog loads as.
#include "recurrence/construct/on_the_fly_template_tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/construct/on_the_fly_template_test_model.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/template_codes.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"

namespace trindle::on_the_fly_template_tables_test {

using on_the_fly_template_test::EditableModel;
using test::ModelTemplateForm;
using test::OnTheFlyTablesFixture;
using test::outcome_of;

// Both fixtures are function-local statics, so the first call builds the two of them whichever
// form it asks for, and later calls return the same objects. Tests share them through a const
// reference: a test that needs a changed seed edits its own copy, and a changed template goes
// through an EditableModel.
const OnTheFlyTablesFixture& tables_fixture(ModelTemplateForm form = ModelTemplateForm::Built) {
  static const OnTheFlyTablesFixture built;
  static const OnTheFlyTablesFixture loaded(ModelTemplateForm::LoadedCatalog);
  return form == ModelTemplateForm::Built ? built : loaded;
}

// Puts the recurrence prefix in front of the text, so a case names only what follows it. The cases
// for an absent sequence or digest call test::invalid_argument directly, because their expected
// text is given without this prefix.
test::Outcome tables_refused(ErrorKind kind, const std::string& text) {
  return test::failure(kind, "on-the-fly recurrence: " + text);
}

// ---------------------------------------------------------------------------------------------
// Member-by-member comparison.

void expect_same_witnesses(const std::vector<DecodedLcWitness>& a, const std::vector<DecodedLcWitness>& b) {
  // The loop indexes b by a's size, so unequal lengths must stop here. ASSERT returns from this
  // helper only: the caller goes on to compare its remaining members, which leaves one run
  // reporting as many differences as it can.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(a[k].row, b[k].row);
    const LCColorWitness& x = a[k].witness;
    const LCColorWitness& y = b[k].witness;
    EXPECT_EQ(x.exact_factor, y.exact_factor);
    EXPECT_EQ(x.proof_digest, y.proof_digest);
    EXPECT_TRUE(x.wiring == y.wiring);
    EXPECT_EQ(x.result_shape_kind, y.result_shape_kind);
    EXPECT_EQ(x.input_permutation, y.input_permutation);
    EXPECT_EQ(x.reverse_parent_mask, y.reverse_parent_mask);
    EXPECT_EQ(x.component_operation, y.component_operation);
    EXPECT_EQ(x.result_component_kind, y.result_component_kind);
    EXPECT_EQ(x.result_component_role, y.result_component_role);
  }
}

// Takes the row ID of the first argument as the trace, so a mismatch deep inside a group can be
// tied to one transition. Witnesses have their own helper, which adds the witness position to that
// trace.
void expect_same_transition(const OnTheFlyTransitionTemplate& a, const OnTheFlyTransitionTemplate& b) {
  SCOPED_TRACE(a.row.id);
  EXPECT_EQ(a.row, b.row);
  EXPECT_EQ(a.quantum_flow, b.quantum_flow);
  EXPECT_EQ(a.input_pair, b.input_pair);
  EXPECT_EQ(a.input_spins, b.input_spins);
  EXPECT_EQ(a.canonical_first_input, b.canonical_first_input);
  EXPECT_EQ(a.canonical_order_is_identity, b.canonical_order_is_identity);
  EXPECT_EQ(a.input_exchange_factor, b.input_exchange_factor);
  EXPECT_EQ(a.exact_factor, b.exact_factor);
  EXPECT_EQ(a.binding_coupling, b.binding_coupling);
  EXPECT_EQ(a.coupling_matches_binding, b.coupling_matches_binding);
  EXPECT_EQ(a.coupling_orders, b.coupling_orders);
  expect_same_witnesses(a.lc_witnesses, b.lc_witnesses);
  EXPECT_EQ(a.contact_orbit, b.contact_orbit);
  EXPECT_EQ(a.quantum_semantic_digest, b.quantum_semantic_digest);
  EXPECT_EQ(a.semantic_digest, b.semantic_digest);
  EXPECT_EQ(a.binding_semantic_digest, b.binding_semantic_digest);
  EXPECT_EQ(a.result_flavour_ancestry, b.result_flavour_ancestry);
  EXPECT_EQ(a.result_flavour, b.result_flavour);
  EXPECT_EQ(a.flavour_operation, b.flavour_operation);
}

// Eligible quantum flows and witnesses are compared in order, not as sets, so a builder that found
// the same entries in another sequence would fail here.
void expect_same_closure(const OnTheFlyClosureTemplate& a, const OnTheFlyClosureTemplate& b) {
  SCOPED_TRACE(a.row.id);
  EXPECT_EQ(a.row, b.row);
  EXPECT_EQ(a.input_pair, b.input_pair);
  EXPECT_EQ(a.canonical_first_input, b.canonical_first_input);
  EXPECT_EQ(a.canonical_order_is_identity, b.canonical_order_is_identity);
  EXPECT_EQ(a.input_exchange_factor, b.input_exchange_factor);
  EXPECT_EQ(a.exact_factor, b.exact_factor);
  EXPECT_EQ(a.coupling_orders, b.coupling_orders);
  EXPECT_EQ(a.component_coefficients, b.component_coefficients);
  EXPECT_EQ(a.eligible_quantum_flows, b.eligible_quantum_flows);
  expect_same_witnesses(a.lc_witnesses, b.lc_witnesses);
  EXPECT_EQ(a.semantic_digest, b.semantic_digest);
  EXPECT_EQ(a.binding_semantic_digest, b.binding_semantic_digest);
}

// Walks two maps of groups in step and hands entries at equal positions to `compare`. The order
// inside a group is part of the contract, since a ContactOrbitTransitionRef finds its transition
// by input pair and position; a reordered group would leave such references pointing at another
// entry.
template <typename Map, typename Compare>
void expect_same_groups(const Map& a, const Map& b, Compare compare) {
  // Only x is tested against its end in the loop below, so equal sizes are what keep y from
  // running past the last group.
  ASSERT_EQ(a.size(), b.size());
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    // After one differing key the iterators no longer pair up related groups, so the walk stops
    // here instead of reporting a mismatch for each group that follows.
    ASSERT_EQ(x->first, y->first);
    ASSERT_EQ(x->second.size(), y->second.size());
    for (std::size_t k = 0; k < x->second.size(); ++k) compare(x->second[k], y->second[k]);
  }
}

// The transition and closure groups go through the helpers above, which name the entry that
// differs; the other members are compared whole with ==. A fatal mismatch in one group map ends
// that helper alone, so the members after it are still checked.
void expect_same_tables(const OnTheFlyTemplateTables& a, const OnTheFlyTemplateTables& b) {
  EXPECT_EQ(a.contact_orbit_transition_index, b.contact_orbit_transition_index);
  EXPECT_EQ(a.cyclic_anchor, b.cyclic_anchor);
  EXPECT_EQ(a.fermion_ordering_flags, b.fermion_ordering_flags);
  EXPECT_EQ(a.has_fermion_ordering_flag, b.has_fermion_ordering_flag);
  expect_same_groups(a.transitions_by_input_pair, b.transitions_by_input_pair, expect_same_transition);
  EXPECT_EQ(a.current_word_reversal_proofs, b.current_word_reversal_proofs);
  expect_same_groups(a.closures_by_input_pair, b.closures_by_input_pair, expect_same_closure);
  EXPECT_EQ(a.propagator_contracts_by_state, b.propagator_contracts_by_state);
  EXPECT_EQ(a.source_contracts, b.source_contracts);
  EXPECT_EQ(a.propagator_executors, b.propagator_executors);
}

// ---------------------------------------------------------------------------------------------

TEST(OnTheFlyTemplateTables, BuildTheHandBuiltTablesOfTheModelSeeds) {
  // The loaded template carries the digests its catalog computed over its rows.
  ASSERT_NE(tables_fixture(ModelTemplateForm::LoadedCatalog).view().catalog_digest,
            tables_fixture().view().catalog_digest);
  // Each form is compared with tables from its own fixture, not with those of the other form: the
  // digests differ between the two, and the entries carry digests that the comparison includes.
  for (const ModelTemplateForm form : {ModelTemplateForm::Built, ModelTemplateForm::LoadedCatalog}) {
    const OnTheFlyTablesFixture& model = tables_fixture(form);
    const std::pair<std::string, OnTheFlyProcessSeed> seeds[] = {
        {"four gluons", model.gluon_seed(4)},
        {"five gluons", model.gluon_seed(5)},
        {"six gluons", model.gluon_seed(6)},
        {"q qbar g g", model.quark_antiquark_gluons_seed()},
    };
    for (const auto& [name, seed] : seeds) {
      SCOPED_TRACE(name + (form == ModelTemplateForm::Built ? "" : ", loaded from its catalog"));
      const OnTheFlyTemplateTables built = build_on_the_fly_template_tables(model.view(), model.catalogs(), seed);
      // Every transition of the model is in them, and the five applying propagators.
      std::size_t transitions = 0;
      // Transitions are spread over the input-pair groups, so the total is summed across them. It
      // is checked against the template's record count apart from the member comparison, which
      // alone would pass if both sides had dropped the same transition.
      for (const auto& [key, group] : built.transitions_by_input_pair) transitions += group.size();
      EXPECT_EQ(transitions, model.view().transition_records.size());
      EXPECT_EQ(built.propagator_executors.size(), 5u);
      EXPECT_EQ(built.fermion_ordering_flags.size(), seed.source_anchors.size());
      // `built` comes from the builder under test and the right-hand side from the fixture's own
      // construction for the same seed, so every seed and form is checked member by member.
      expect_same_tables(built, model.tables(seed));
    }
  }
}

TEST(OnTheFlyTemplateTables, AnEmptyTemplateAndSeedGiveEmptyTables) {
  test::TemplateBuilder builder(Sha256Digest{1}, Sha256Digest{2}, Sha256Digest{3});
  EditableModel m(builder.finish());
  const OnTheFlyProcessSeed seed;
  const OnTheFlyTemplateTables tables = m.tables(seed);
  EXPECT_TRUE(tables.contact_orbit_transition_index.empty());
  EXPECT_TRUE(tables.transitions_by_input_pair.empty());
  EXPECT_TRUE(tables.current_word_reversal_proofs.empty());
  EXPECT_TRUE(tables.closures_by_input_pair.empty());
  EXPECT_TRUE(tables.propagator_contracts_by_state.empty());
  EXPECT_TRUE(tables.source_contracts.empty());
  EXPECT_TRUE(tables.propagator_executors.empty());
  EXPECT_TRUE(tables.fermion_ordering_flags.empty());
  EXPECT_FALSE(tables.has_fermion_ordering_flag);
  // The anchor is compared with a direct call on the same empty inputs instead of a fixed value,
  // so this test ties the table to find_cyclic_anchor without settling what that returns here.
  EXPECT_EQ(tables.cyclic_anchor, find_cyclic_anchor(m.view(), m.catalogs(), seed));
}

TEST(OnTheFlyTemplateTables, FlagsAndAnchorComeFromTheSeed) {
  // A colour-singlet fermion in slot 0 raises its flag.
  EditableModel m;
  // A copy, because the fixture is shared by the other tests; the role change below must not reach
  // it.
  OnTheFlyProcessSeed seed = tables_fixture().quark_antiquark_gluons_seed();
  seed.source_anchors[0].color_role = SourceColorRole::Singlet;
  const OnTheFlyTemplateTables flagged = m.tables(seed);
  // The flags run in anchor order: only the anchor at index 0 was changed, so only the first of
  // the four is true, and that one is enough to set the summary flag.
  EXPECT_EQ(flagged.fermion_ordering_flags, (std::vector<bool>{true, false, false, false}));
  EXPECT_TRUE(flagged.has_fermion_ordering_flag);
  EXPECT_EQ(flagged.cyclic_anchor, std::nullopt);
  // A gluon closure turned into a direct contraction anchors a pure gluon process at slot 0.
  m.closure("g-g").equivalence_class_string_id = m.string("direct-contraction");
  // The edited closure is seen because m.tables builds again from the current model on each call.
  // The same model gives slot 0 for the gluon seed and no anchor for the quark seed below, so the
  // anchor depends on template and seed together.
  EXPECT_EQ(m.tables(tables_fixture().gluon_seed(4)).cyclic_anchor, 0u);
  EXPECT_EQ(m.tables(tables_fixture().quark_antiquark_gluons_seed()).cyclic_anchor, std::nullopt);
}

TEST(OnTheFlyTemplateTables, PropagatorContractsByStateKeepEveryRow) {
  EditableModel m;
  const OnTheFlyTemplateTables tables = m.tables(tables_fixture().gluon_seed(2));
  // Equal sizes mean that each propagator row of the unedited model has a state of its own. The
  // edit further down breaks exactly this.
  ASSERT_EQ(tables.propagator_contracts_by_state.size(), m.input.propagators.size());
  for (const TemplatePropagatorRecord& row : m.input.propagators) {
    // The value pairs the row's applies flag, turned into a bool, with its ID. Rows that do not
    // apply are expected here too, although they get no executor.
    EXPECT_EQ(tables.propagator_contracts_by_state.at(row.state_template_id),
              (std::pair<bool, std::uint32_t>{row.applies_propagator != 0, row.id}));
  }
  // Two rows of current state 12 fail, though the first of them does not apply.
  m.input.propagators[0].state_template_id = 12;
  m.input.propagators[3].state_template_id = 12;
  // Guards the premise of the case: if row 0 applied, the refusal below would no longer show that
  // a row which does not apply still counts towards the duplicate.
  ASSERT_EQ(m.input.propagators[0].applies_propagator, 0);
  EXPECT_EQ(outcome_of([&] { m.tables(tables_fixture().gluon_seed(2)); }),
            tables_refused(ErrorKind::InvalidArgument, "current state 12 has multiple propagator contracts"));
}

// ---------------------------------------------------------------------------------------------
// The contact-orbit transition index.

// A transition entry of `id`, with the first contact-orbit owner of the certified template when
// `owner`.
OnTheFlyTransitionTemplate indexed_transition(std::uint32_t id, bool owner) {
  // The certified tables are built once and kept, as each call needs only a copy of one contact
  // orbit from them. Their first group must start with an entry that owns an orbit, otherwise the
  // entries made with `owner` would own none.
  static const OnTheFlyTemplateTables certified = test::contact_orbit_owner_tables();
  OnTheFlyTransitionTemplate entry;
  entry.row.id = id;
  // Without `owner` the entry keeps its default contact orbit, which the index passes over.
  if (owner) entry.contact_orbit = certified.transitions_by_input_pair.begin()->second.front().contact_orbit;
  return entry;
}

TEST(OnTheFlyTemplateTables, ContactOrbitIndexListsOwnersByTransitionId) {
  OnTheFlyTransitionMap map;
  map[{1, 9}] = {indexed_transition(8, true)};
  map[{2, 5}] = {indexed_transition(4, false), indexed_transition(3, true)};
  // The result is ordered by transition ID, not by input pair: 3 under {2, 5} comes before 8 under
  // {1, 9}. Transition 3 has position 1 because positions count every entry of the group,
  // including transition 4, which owns nothing and is not listed.
  EXPECT_EQ(contact_orbit_transition_index(map),
            (std::vector<ContactOrbitTransitionRef>{{{2, 5}, 1, 3}, {{1, 9}, 0, 8}}));

  // Duplicate IDs: refused once an owner needs the index, not looked for without one.
  map[{4, 4}] = {indexed_transition(4, false)};
  // The repeated ID is 4, and neither entry with it owns an orbit. Uniqueness is therefore
  // required of all transitions as soon as the map holds one owner, not just of those that are
  // listed.
  EXPECT_EQ(outcome_of([&] { contact_orbit_transition_index(map); }),
            tables_refused(ErrorKind::Integrity, "contact-orbit transition index contains duplicate IDs"));
  OnTheFlyTransitionMap plain;
  plain[{1, 1}] = {indexed_transition(4, false), indexed_transition(4, false)};
  EXPECT_TRUE(contact_orbit_transition_index(plain).empty());
}

TEST(OnTheFlyTemplateTables, CertifiedTemplateIndexesItsContactOrbitTransitions) {
  EditableModel m(test::contact_orbit_template());
  // A default seed is enough, as the transitions, and with them the contact-orbit index, come from
  // the template alone.
  const OnTheFlyTemplateTables tables = m.tables(OnTheFlyProcessSeed{});
  const OnTheFlyTemplateTables expected = test::contact_orbit_owner_tables();
  ASSERT_EQ(tables.contact_orbit_transition_index.size(), 2u);
  EXPECT_EQ(tables.contact_orbit_transition_index, expected.contact_orbit_transition_index);
  for (const ContactOrbitTransitionRef& ref : tables.contact_orbit_transition_index) {
    // Follows a reference the way a reader of the index would, by input pair and then position.
    // Both lookups use at(), so a stale reference throws and fails the test instead of reading out
    // of bounds.
    const OnTheFlyTransitionTemplate& entry = tables.transitions_by_input_pair.at(ref.input_pair).at(ref.position);
    EXPECT_EQ(entry.row.id, ref.transition_id);
    EXPECT_EQ(entry.contact_orbit, expected.transitions_by_input_pair.at(ref.input_pair).at(ref.position).contact_orbit);
  }
  // Its three propagators do not apply: contracts by state, no executor.
  EXPECT_EQ(tables.propagator_contracts_by_state.size(), 3u);
  EXPECT_TRUE(tables.propagator_executors.empty());
}

// ---------------------------------------------------------------------------------------------
// The closure-domain check.

TEST(OnTheFlyTemplateTables, ClosureDomainMustHoldEveryClosureOnceUnchanged) {
  // This model only supplies the state IDs that the cases capture. Each case damages a fresh model
  // of its own, passed as a parameter, and relies on equal models giving equal IDs.
  EditableModel m;
  const std::uint32_t g = m.state("g");
  const InputStatePair gluons{g, g};
  // Closure groups are keyed with the lower state ID first. With the two in the wrong order,
  // map[left] would create an empty group and the front() calls below would be undefined.
  const InputStatePair left{std::min(m.state("left-u"), m.state("left-ubar")),
                            std::max(m.state("left-u"), m.state("left-ubar"))};
  using Damage = std::function<void(EditableModel&, OnTheFlyClosureMap&)>;
  // A case changes the model, the closure map or both, and gives the outcome of the check. The
  // first one changes nothing, to show that the refusals come from the damage.
  struct Case {
    std::string name;
    Damage damage;
    test::Outcome expected;
  };
  const auto integrity = [](const std::string& text) { return tables_refused(ErrorKind::Integrity, text); };
  const Case cases[] = {
      {"the closures as built", [](EditableModel&, OnTheFlyClosureMap&) {}, test::ok()},
      {"one row twice and another missing",
       [&](EditableModel&, OnTheFlyClosureMap& map) {
         // One closure is added and one removed, so the total stays at five and the count check
         // passes. Only the search for repeated rows can notice this damage.
         map[left].push_back(map[left].front());
         map.erase(gluons);
       },
       integrity("prepared closure domain repeats an authenticated row")},
      {"four rows for five closures", [&](EditableModel&, OnTheFlyClosureMap& map) { map.erase(gluons); },
       integrity("prepared closure domain has 4 rows, expected 5")},
      {"six rows for five closures",
       [&](EditableModel&, OnTheFlyClosureMap& map) { map[gluons].push_back(map[gluons].front()); },
       integrity("prepared closure domain has 6 rows, expected 5")},
      {"an unknown row", [&](EditableModel&, OnTheFlyClosureMap& map) { map[gluons].front().row.id = 5; },
       integrity("prepared closure domain contains an unknown row")},
      {"a changed column", [&](EditableModel&, OnTheFlyClosureMap& map) { map[gluons].front().row.output_factor_source = 1; },
       integrity("prepared closure row differs from its authenticated template")},
      {"an authenticated pair of one state",
       [&](EditableModel& m, OnTheFlyClosureMap& map) {
         // The model's row and its copy in the map get the same new sequence. Had only one
         // changed, the comparison of the rows would refuse first and the check of the pair's
         // length would not be reached.
         const std::uint32_t one = m.u32_sequence({g});
         m.closure("g-g").input_state_sequence_id = one;
         map[gluons].front().row.input_state_sequence_id = one;
       },
       integrity("authenticated closure input-state pair is not binary")},
      {"an absent authenticated pair",
       [&](EditableModel& m, OnTheFlyClosureMap& map) {
         // Changed on both sides for the same reason as above, so that the rows agree and the
         // failure comes from looking up the sequence.
         m.closure("g-g").input_state_sequence_id = 5000;
         map[gluons].front().row.input_state_sequence_id = 5000;
       },
       test::invalid_argument("closure input states sequence 5000 is absent")},
      {"a stored pair reversed",
       [&](EditableModel&, OnTheFlyClosureMap& map) { std::ranges::reverse(map[left].front().input_pair); },
       integrity("prepared closure parent-state pair differs from its authenticated template")},
      {"a closure under another key",
       [&](EditableModel&, OnTheFlyClosureMap& map) {
         // The closure keeps its stored pair {g, g} and only its key changes, so the key has to be
         // checked as well as the pair. The emptied group is then erased, which leaves five rows
         // under the map.
         map[{0, g}] = std::move(map[gluons]);
         map.erase(gluons);
       },
       integrity("prepared closure parent-state pair differs from its authenticated template")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditableModel model;
    // The map is taken before the damage, so it holds the closures as they were built. A later
    // edit of the model does not reach it, which is why some cases edit both.
    OnTheFlyClosureMap map = model.closures();
    c.damage(model, map);
    EXPECT_EQ(outcome_of([&] { check_on_the_fly_closure_domain(model.view(), map); }), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// A failed preparation.

TEST(OnTheFlyTemplateTables, AFailedPreparationKeepsNothingAndTheNextBuildsAgain) {
  using Edit = std::function<void(EditableModel&, OnTheFlyProcessSeed&)>;
  struct Case {
    std::string name;
    Edit edit;
    test::Outcome expected;
  };
  const Case cases[] = {
      {"a transition, before a later step",
       [](EditableModel& m, OnTheFlyProcessSeed& seed) {
         // Two faults at once: the transition's flow is absent and the seed's source state is
         // changed. The expected text is the transition's, which shows that transitions are
         // prepared before the seed's states are checked.
         m.transition("ggg").quantum_flow_template_id = 5000;
         seed.source_anchors[0].states[0].chirality = 1;
       },
       tables_refused(ErrorKind::InvalidArgument, "transition quantum flow is absent")},
      {"a closure",
       [](EditableModel& m, OnTheFlyProcessSeed&) {
         // The sequence has two entries but names input 0 twice, so a length check alone would
         // accept it; a binary order has to name both inputs.
         m.closure("g-g").canonical_input_order_sequence_id = m.u32_sequence({0, 0});
       },
       tables_refused(ErrorKind::InvalidArgument, "closure canonical input order is not binary")},
      {"the propagators of a state",
       [](EditableModel& m, OnTheFlyProcessSeed&) { m.input.propagators[2].state_template_id = 1; },
       tables_refused(ErrorKind::InvalidArgument, "current state 1 has multiple propagator contracts")},
      {"an anchor out of its slot",
       [](EditableModel&, OnTheFlyProcessSeed& seed) { seed.source_anchors[1].source_slot = 7; },
       tables_refused(ErrorKind::Integrity, "fermion-ordering source anchor disagrees with its slot")},
      {"a stale seed",
       [](EditableModel&, OnTheFlyProcessSeed& seed) { seed.source_anchors[3].states[1].quantum_number_flow_id += 1; },
       tables_refused(ErrorKind::Integrity, "compact source-state contract is stale")},
      {"a propagator executor",
       [](EditableModel& m, OnTheFlyProcessSeed&) { m.input.propagators[1].semantic_digest_id = 5000; },
       test::invalid_argument("propagator semantic digest 5000 is absent")},
  };
  const OnTheFlyRuntimeIdentity identity = tables_fixture().identity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditableModel m;
    OnTheFlyProcessSeed seed = tables_fixture().gluon_seed(4);
    c.edit(m, seed);
    // The build is tried directly first. The call through ensure_global_topology below expects the
    // same outcome, so the error must come through with its kind and text unchanged.
    EXPECT_EQ(outcome_of([&] { m.tables(seed); }), c.expected);

    OnTheFlyProcessPreparation preparation;
    EXPECT_EQ(outcome_of([&] { ensure_global_topology(preparation, m.view(), identity, seed); }), c.expected);
    // Tables, coupling policy and build time must all be unset. One left behind by the failed
    // attempt could be taken for finished work by the next call.
    EXPECT_FALSE(preparation.template_tables || preparation.resolved_coupling_policy ||
                 preparation.topology_build_time);
    EXPECT_EQ(preparation.preparation_count, 0u);

    // The retry uses an unedited model and seed but the same preparation object, so anything kept
    // from the failure would show in the checks that follow.
    EditableModel intact;
    const OnTheFlyProcessSeed good = tables_fixture().gluon_seed(4);
    ensure_global_topology(preparation, intact.view(), identity, good);
    // The count is 1 and not 2, because the failed attempt did not count as a preparation.
    EXPECT_EQ(preparation.preparation_count, 1u);
    ASSERT_TRUE(preparation.template_tables.has_value());
    expect_same_tables(*preparation.template_tables, tables_fixture().tables(good));
  }
}

}  // namespace trindle::on_the_fly_template_tables_test
