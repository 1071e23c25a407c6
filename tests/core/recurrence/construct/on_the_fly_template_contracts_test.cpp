// Compact source contracts and propagator executor templates of the on-the-fly template tables: the
// model tables fixture's seeds checked against the colour-ordered model, with the seed or the
// template changed.
#include "recurrence/construct/on_the_fly_template_contracts.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/construct/on_the_fly_template_test_model.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::on_the_fly_template_contracts_test {

using on_the_fly_template_test::EditableModel;
using test::outcome_of;

// One fixture, built on the first call, serves the whole file. It is const, and the tests edit
// their own copies of its anchors, so no case can affect a later one.
const test::OnTheFlyTablesFixture& contracts_fixture() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// Refusals worded by the contract code are integrity outcomes with this prefix. Failed digest
// look-ups come back as plain invalid arguments without it, so those cases spell out their
// outcome.
test::Outcome contract_refused(const std::string& text) { return test::integrity("on-the-fly recurrence: " + text); }

TEST(CompactSourceContracts, AnchorsWithoutStatesGiveNothing) {
  EditableModel m;
  EXPECT_TRUE(m.source_contracts({}).empty());
  std::vector<SourceAnchor> anchors = contracts_fixture().gluon_seed(3).source_anchors;
  // The anchors themselves stay in the list, which shows that contracts come from the states and
  // not from the anchors.
  for (SourceAnchor& anchor : anchors) anchor.states.clear();
  EXPECT_TRUE(m.source_contracts(anchors).empty());
}

TEST(CompactSourceContracts, OneContractPerSourceAndCurrentState) {
  // Every gluon anchor names the same two (source, state) pairs; q qbar g g adds four of its own.
  EditableModel m;
  for (const OnTheFlyProcessSeed& seed :
       {contracts_fixture().gluon_seed(2), contracts_fixture().quark_antiquark_gluons_seed()}) {
    const std::map<CompactSourceKey, CompactSourceContract> contracts = m.source_contracts(seed.source_anchors);
    // The tables prepared for the same seed must hold an equal map, so the contracts built here
    // alone agree with those of a full preparation.
    EXPECT_EQ(contracts, contracts_fixture().tables(seed).source_contracts);
    // The anchor count tells the two seeds apart. Two gluon anchors with two states each make four
    // visits but only two keys, hence 2; the other seed has those two keys and four more, hence 6.
    EXPECT_EQ(contracts.size(), seed.source_anchors.size() == 2 ? 2u : 6u);
  }
  const OnTheFlyProcessSeed seed = contracts_fixture().gluon_seed(2);
  const SourceState& minus = seed.source_anchors[0].states[0];
  // The map needs a name because `contract` below refers into it; a temporary map would be gone
  // after that statement.
  const std::map<CompactSourceKey, CompactSourceContract> gluon_contracts = m.source_contracts(seed.source_anchors);
  const CompactSourceContract& contract =
      gluon_contracts.at({minus.source_template_id, minus.current_state_template_id});
  const TemplateSourceRecord& source = m.source("g-m");
  EXPECT_EQ(contract.source_template_id, source.id);
  EXPECT_EQ(contract.evaluator_binding_id, source.evaluator_binding_id);
  // The contract holds the whole current-state row, not just its ID, so every column takes part in
  // this comparison.
  EXPECT_EQ(contract.current_state, m.input.current_states.at(m.state("g")));
  EXPECT_EQ(contract.source_semantic_digest, minus.source_semantic_digest);
  EXPECT_EQ(contract.lc_color_seed.proof_digest, minus.color_seed_proof_digest);
}

// Each case breaks the model or the seed state in one place, apart from the one that breaks two to
// show which check answers first.
TEST(CompactSourceContracts, RefusesAStaleOrForeignSeedInTheOrderOfTheChecks) {
  using Edit = std::function<void(EditableModel&, SourceState&)>;
  // Covers a source row found at its position but carrying another ID, a flavour flow that is not
  // there, and a state whose quantum-number flow or chirality disagrees with its source.
  const std::string stale = "compact source-state contract is stale";
  // Covers the flavour ancestry and the three digests of the state. The ancestry is compared in
  // length as well as in value, and one flipped bit in a digest is enough.
  const std::string evidence = "compact source-state semantic evidence differs from the template catalog";
  struct Case {
    std::string name;
    // Takes both sides of the comparison, so that a case can damage the template or the seed.
    Edit edit;
    test::Outcome expected;
  };
  const Case cases[] = {
      {"an absent source", [](EditableModel&, SourceState& s) { s.source_template_id = 5000; },
       contract_refused("compact source template is absent")},
      {"an absent current state", [](EditableModel&, SourceState& s) { s.current_state_template_id = 5000; },
       contract_refused("compact current-state template is absent")},
      {"a source row at another ID", [](EditableModel& m, SourceState&) { m.source("g-m").id = 99; },
       contract_refused(stale)},
      {"a source with an absent flavour flow",
       [](EditableModel& m, SourceState&) { m.source("g-m").flavour_flow_id = 5000; }, contract_refused(stale)},
      {"another quantum-number flow, before any digest",
       [](EditableModel&, SourceState& s) {
         // Both the flow ID and a digest are wrong here. The stale message shows that the IDs are
         // compared before the digest evidence.
         s.quantum_number_flow_id += 1;
         s.source_semantic_digest[0] ^= 1;
       },
       contract_refused(stale)},
      {"another chirality", [](EditableModel&, SourceState& s) { s.chirality = -1; }, contract_refused(stale)},
      {"a flavour ancestry one value short", [](EditableModel&, SourceState& s) { s.flavour_flow.pop_back(); },
       contract_refused(evidence)},
      {"another flavour", [](EditableModel&, SourceState& s) { s.flavour_flow.back() += 1; },
       contract_refused(evidence)},
      {"a source digest off by one byte", [](EditableModel&, SourceState& s) { s.source_semantic_digest[0] ^= 1; },
       contract_refused(evidence)},
      {"a current-state digest off by one byte",
       [](EditableModel&, SourceState& s) { s.current_semantic_digest[31] ^= 1; }, contract_refused(evidence)},
      {"a colour seed digest off by one byte",
       [](EditableModel&, SourceState& s) { s.color_seed_proof_digest[7] ^= 0x80; }, contract_refused(evidence)},
      {"an absent source digest", [](EditableModel& m, SourceState&) { m.source("g-m").semantic_digest_id = 5000; },
       test::invalid_argument("source semantic digest 5000 is absent")},
      {"a vertex binding",
       [](EditableModel& m, SourceState&) { m.binding_of(m.source("g-m").evaluator_binding_id).contract_kind = 1; },
       contract_refused("source evaluator binding has the wrong role")},
      {"an absent binding", [](EditableModel& m, SourceState&) { m.source("g-m").evaluator_binding_id = 5000; },
       contract_refused("source evaluator binding is absent")},
      {"an absent binding digest",
       [](EditableModel& m, SourceState&) {
         m.binding_of(m.source("g-m").evaluator_binding_id).semantic_digest_id = 5000;
       },
       test::invalid_argument("source evaluator semantic digest 5000 is absent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model and a fresh copy of the anchors for each case, since the edit changes them in
    // place.
    EditableModel m;
    std::vector<SourceAnchor> anchors = contracts_fixture().gluon_seed(2).source_anchors;
    // Seed edits change the second anchor's first state, after the first anchor's states passed.
    c.edit(m, anchors[1].states[0]);
    EXPECT_EQ(outcome_of([&] { m.source_contracts(anchors); }), c.expected);
  }
}

TEST(CompactSourceContracts, ChecksTheStateAgainstItsSourcesCanonicalState) {
  // A gluon state claiming the tensor's current state, with the tensor's evidence: the crossing
  // check refuses it.
  EditableModel m;
  std::vector<SourceAnchor> anchors = contracts_fixture().gluon_seed(2).source_anchors;
  SourceState& state = anchors[0].states[0];
  const std::uint32_t tensor = m.state("aux-T");
  state.current_state_template_id = tensor;
  // The digest moves together with the ID. Left at the gluon's value it would be a mismatch of the
  // semantic evidence in its own right, and the case would no longer isolate the crossing check.
  state.current_semantic_digest = m.catalogs().digests.at(m.input.current_states.at(tensor).semantic_digest_id);
  EXPECT_EQ(outcome_of([&] { m.source_contracts(anchors); }),
            test::invalid_argument(fmt::format(
                "source template {} and effective current-state template {} are not crossing-compatible",
                state.source_template_id, tensor)));
}

TEST(CompactSourceContracts, EqualKeysMustCarryEqualContracts) {
  EditableModel m;
  const OnTheFlyProcessSeed seed = contracts_fixture().gluon_seed(2);
  // The pair is copied out on purpose: the map is a temporary that ends with this statement, so a
  // reference into it would dangle.
  const auto [key, contract] = *m.source_contracts(seed.source_anchors).begin();
  std::map<CompactSourceKey, CompactSourceContract> contracts;
  insert_compact_source_contract(contracts, key, contract);
  // Repeating an equal contract is accepted and adds nothing, which is what lets several anchors
  // name the same source and state.
  insert_compact_source_contract(contracts, key, contract);
  EXPECT_EQ(contracts.size(), 1u);
  // Each edit changes one field: a plain ID, a digest byte, a column of the nested current state
  // and the operation of the nested colour seed. Together they show that equality reaches into the
  // nested records.
  const std::vector<std::function<void(CompactSourceContract&)>> edits = {
      [](CompactSourceContract& c) { c.evaluator_binding_id += 1; },
      [](CompactSourceContract& c) { c.binding_semantic_digest[3] ^= 1; },
      [](CompactSourceContract& c) { c.current_state.dimension += 1; },
      [](CompactSourceContract& c) { c.lc_color_seed.operation = LcSourceSeedOperation::Empty; },
  };
  for (const auto& edit : edits) {
    CompactSourceContract other = contract;
    edit(other);
    EXPECT_EQ(outcome_of([&] { insert_compact_source_contract(contracts, key, other); }),
              contract_refused("equal compact source identities have different prepared contracts"));
    // A refused insertion must leave the first contract in place. The later edits depend on it,
    // because they all run against the same map.
    EXPECT_EQ(contracts.at(key), contract);
  }
}

using PropagatorContracts = std::map<std::uint32_t, std::pair<bool, std::uint32_t>>;

// The keys of `contracts` are current states, and each value says whether a propagator applies and
// which one. The result is keyed by propagator ID instead.
std::map<std::uint32_t, PropagatorExecutorTemplate> executors_of(EditableModel& m, const PropagatorContracts& contracts) {
  const TemplateCatalogView& catalogs = m.catalogs();
  return build_propagator_executor_templates(*catalogs.template_view, catalogs.digests, contracts);
}

// The model's gluon propagator copied until the template has ten propagator rows.
EditableModel& with_ten_propagators(EditableModel& m) {
  // A copy and not a reference, because push_back may move the rows while the loop still reads
  // this one.
  const TemplatePropagatorRecord gluon = m.input.propagators.at(1);
  while (m.input.propagators.size() < 10) {
    m.input.propagators.push_back(gluon);
    // The ID must equal the row's position: the tenth row gets 10 - 1 = 9, the ID used in the test
    // below. The other columns stay the gluon's, so the copies share its binding and digests.
    m.input.propagators.back().id = static_cast<std::uint32_t>(m.input.propagators.size() - 1);
  }
  return m;
}

TEST(PropagatorExecutorTemplates, OneExecutorPerApplyingPropagatorById) {
  EditableModel m;
  with_ten_propagators(m);
  // The tensor's propagator (row 0) does not apply and has no binding; nothing is looked at.
  ASSERT_EQ(m.input.propagators[0].applies_propagator, 0);
  // The flag is read before the ID: state 3 names propagator 5000, which does not exist, and still
  // nothing is refused.
  EXPECT_TRUE(executors_of(m, {{0, {false, 0}}, {3, {false, 5000}}}).empty());

  // Filled in state order, keyed by propagator: (2, 9) and (5, 1) give the keys 1 and 9.
  const std::map<std::uint32_t, PropagatorExecutorTemplate> executors =
      executors_of(m, {{2, {true, 9}}, {5, {true, 1}}, {7, {true, 1}}});
  const std::vector<std::uint32_t> keys{executors.begin()->first, std::prev(executors.end())->first};
  // States 5 and 7 both name propagator 1, so three contracts give two executors.
  EXPECT_EQ(executors.size(), 2u);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{1, 9}));
  const TemplateCatalogView& catalogs = m.catalogs();
  const TemplatePropagatorRecord& gluon = m.input.propagators[1];
  const TemplateEvaluatorBindingRecord& binding = m.input.evaluator_bindings.at(gluon.evaluator_binding_id);
  EXPECT_EQ(executors.at(1), (PropagatorExecutorTemplate{catalogs.digests.at(gluon.semantic_digest_id),
                                                         catalogs.digests.at(binding.semantic_digest_id), 1,
                                                         binding.id}));
  // Row 9 is a copy of the gluon's row, so its own ID is what sets this executor apart from the
  // one under key 1.
  EXPECT_EQ(executors.at(9).propagator_id, 9u);
}

TEST(PropagatorExecutorTemplates, RefusesAbsentRows) {
  struct Case {
    std::string name;
    std::function<void(EditableModel&)> edit;
    PropagatorContracts contracts;
    test::Outcome expected;
  };
  // Propagator 0 exists but has no binding, so claiming that it applies gets past the row look-up
  // and fails at the binding. The last case shows a difference from source contracts, where the
  // binding's kind is checked: here it only has to be present with a digest.
  const Case cases[] = {
      {"an absent propagator", [](EditableModel&) {}, {{1, {true, 10}}},
       contract_refused("propagator executor template is absent")},
      {"an applying propagator without binding", [](EditableModel&) {}, {{1, {true, 0}}},
       contract_refused("propagator executor binding is absent")},
      {"an absent propagator digest", [](EditableModel& m) { m.input.propagators[1].semantic_digest_id = 5000; },
       {{1, {true, 1}}}, test::invalid_argument("propagator semantic digest 5000 is absent")},
      {"an absent binding digest",
       [](EditableModel& m) { m.binding_of(m.input.propagators[1].evaluator_binding_id).semantic_digest_id = 5000; },
       {{1, {true, 1}}}, test::invalid_argument("propagator evaluator semantic digest 5000 is absent")},
      {"a binding of another kind is not checked",
       [](EditableModel& m) { m.binding_of(m.input.propagators[1].evaluator_binding_id).contract_kind = 9; },
       {{1, {true, 1}}}, test::ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edits change the model in place, so each case starts from a new one. It is not padded to
    // ten rows here, which leaves propagator 10 absent.
    EditableModel m;
    c.edit(m);
    EXPECT_EQ(outcome_of([&] { executors_of(m, c.contracts); }), c.expected);
  }
}

}  // namespace trindle::on_the_fly_template_contracts_test
