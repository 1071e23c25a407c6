// The transition and closure tables of the on-the-fly template tables, on the colour-ordered model
// template with single columns changed and on the certified contact-orbit template.
#include "recurrence/construct/on_the_fly_template_rows.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/construct/on_the_fly_template_test_model.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"

namespace trindle::on_the_fly_template_rows_test {

using on_the_fly_template_test::EditableModel;
using test::outcome_of;

// Must lie beyond the end of each table it is used against. The expected messages spell out 5000,
// and 5001 for the second of two bad IDs, so a change here has to be made there too.
constexpr std::uint32_t kRowsAbsentId = 5000;

// Builds whole numbers only; both denominators are 1.
ExactComplexRational rows_exact(std::int64_t real, std::int64_t imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// The prefix belongs to refusals worded by the table code. Failed look-ups of factors, sequences
// and digests carry only their label, so the cases for them call test::invalid_argument directly.
test::Outcome rows_refused(const std::string& text) { return test::invalid_argument("on-the-fly recurrence: " + text); }

// The entry of transition row `id` in `map`.
const OnTheFlyTransitionTemplate& transition_entry_of(const OnTheFlyTransitionMap& map, std::uint32_t id) {
  // The map is keyed by input states, so a row ID has to be searched for. The result refers into
  // `map`, which must outlive it: a caller that passes a temporary map has to copy the entry or
  // use it within the same statement.
  for (const auto& [key, group] : map) {
    for (const OnTheFlyTransitionTemplate& entry : group) {
      if (entry.row.id == id) return entry;
    }
  }
  // A missing entry throws, so the test fails here with the row ID in the message.
  throw std::logic_error("no transition entry " + std::to_string(id));
}

// The same search and the same lifetime rule as for transitions.
const OnTheFlyClosureTemplate& closure_entry_of(const OnTheFlyClosureMap& map, std::uint32_t id) {
  for (const auto& [key, group] : map) {
    for (const OnTheFlyClosureTemplate& entry : group) {
      if (entry.row.id == id) return entry;
    }
  }
  throw std::logic_error("no closure entry " + std::to_string(id));
}

using ModelEdit = std::function<void(EditableModel&)>;
// A named change to a fresh model and the outcome that building the table must then have. Both
// refusal tests use it.
struct RowsCase {
  std::string name;
  ModelEdit edit;
  test::Outcome expected;
};

// The cases follow the order in which a row's columns are read. Where a case breaks two columns,
// the expected message belongs to the one read first, so moving a step in the table code shows up
// here.
TEST(OnTheFlyTransitionTable, RefusesInTheOrderOfTheSteps) {
  // The return type is spelled out because a deduced one would copy the row, and the edits would
  // then be lost.
  const auto ggg = [](EditableModel& m) -> TemplateTransitionRecord& { return m.transition("ggg"); };
  const RowsCase cases[] = {
      {"one input, before its quantum flow",
       [&](EditableModel& m) {
         // The list is too short and the flow is absent as well; the message about the inputs
         // shows that they are counted before the flow is looked up.
         ggg(m).input_state_sequence_id = m.u32_sequence({m.state("g")});
         ggg(m).quantum_flow_template_id = kRowsAbsentId;
       },
       rows_refused("on-the-fly transition must be binary")},
      {"three inputs, before its quantum flow",
       [&](EditableModel& m) {
         ggg(m).input_state_sequence_id = m.u32_sequence({1, 1, 1});
         ggg(m).quantum_flow_template_id = kRowsAbsentId;
       },
       rows_refused("on-the-fly transition must be binary")},
      {"an absent quantum flow", [&](EditableModel& m) { ggg(m).quantum_flow_template_id = kRowsAbsentId; },
       rows_refused("transition quantum flow is absent")},
      {"one spin", [&](EditableModel& m) { m.flow_of(ggg(m)).input_spin_sequence_id = m.i32_sequence({0}); },
       rows_refused("on-the-fly quantum flow must be binary")},
      {"inputs (4, 9) against quantum-flow inputs (9, 4)",
       [&](EditableModel& m) {
         // Both lists hold the same two states, so this fails only because they are compared
         // position by position.
         ggg(m).input_state_sequence_id = m.u32_sequence({4, 9});
         m.flow_of(ggg(m)).input_state_sequence_id = m.u32_sequence({9, 4});
       },
       rows_refused("transition and quantum-flow input states disagree")},
      {"a canonical order (0, 0)",
       [&](EditableModel& m) { ggg(m).canonical_input_order_sequence_id = m.u32_sequence({0, 0}); },
       rows_refused("transition canonical input order is not binary")},
      {"an absent input-exchange factor", [&](EditableModel& m) { ggg(m).input_exchange_factor_id = kRowsAbsentId; },
       test::invalid_argument("transition input exchange factor 5000 is absent")},
      {"an absent colour contraction",
       [&](EditableModel& m) { ggg(m).color_contraction_template_id = kRowsAbsentId; },
       rows_refused("transition color contraction is absent")},
      {"the quantum coupling before the binding coupling",
       [&](EditableModel& m) {
         // The second bad ID is 5001, so the number in the message, besides the label, tells which
         // factor was looked up first.
         m.flow_of(ggg(m)).exact_coupling_factor_id = kRowsAbsentId;
         ggg(m).binding_coupling_factor_id = kRowsAbsentId + 1;
       },
       test::invalid_argument("quantum coupling factor 5000 is absent")},
      {"the binding coupling before the exact factor",
       [&](EditableModel& m) {
         // With the case before, this fixes the order quantum coupling, binding coupling, exact
         // factor.
         ggg(m).binding_coupling_factor_id = kRowsAbsentId;
         ggg(m).exact_factor_id = kRowsAbsentId + 1;
       },
       test::invalid_argument("transition binding coupling factor 5000 is absent")},
      {"an absent exact factor", [&](EditableModel& m) { ggg(m).exact_factor_id = kRowsAbsentId; },
       test::invalid_argument("transition exact factor 5000 is absent")},
      {"an absent colour coefficient",
       [&](EditableModel& m) {
         // The damage sits in the contraction row and not in the transition. The contraction is
         // found, and the failure comes when its coefficient is resolved.
         m.input.color_contractions.at(ggg(m).color_contraction_template_id).exact_coefficient_factor_id = kRowsAbsentId;
       },
       test::invalid_argument("transition color contraction factor 5000 is absent")},
      {"a closure binding", [&](EditableModel& m) { m.binding_of(ggg(m).evaluator_binding_id).contract_kind = 3; },
       rows_refused("transition evaluator binding has the wrong role")},
      {"an absent quantum semantic digest",
       [&](EditableModel& m) { m.flow_of(ggg(m)).semantic_digest_id = kRowsAbsentId; },
       test::invalid_argument("quantum semantic digest 5000 is absent")},
      {"an operation in capitals",
       [&](EditableModel& m) { m.flow_of(ggg(m)).flavour_flow_operation_string_id = m.string("CONSTANT-RESULT"); },
       rows_refused("unsupported quantum-flow flavour operation \"CONSTANT-RESULT\"")},
      {"an operation with a trailing blank",
       [&](EditableModel& m) { m.flow_of(ggg(m)).flavour_flow_operation_string_id = m.string("constant-result "); },
       rows_refused("unsupported quantum-flow flavour operation \"constant-result \"")},
      {"an operation with a quote and a line break",
       [&](EditableModel& m) { m.flow_of(ggg(m)).flavour_flow_operation_string_id = m.string("a\"b\n"); },
       rows_refused("unsupported quantum-flow flavour operation \"a\\\"b\\n\"")},
      {"an empty result flavour",
       [&](EditableModel& m) { m.flow_of(ggg(m)).result_flavour_flow_id = m.flavour_flow({}); },
       rows_refused("quantum result flavour ancestry is empty")},
      {"an absent result flavour", [&](EditableModel& m) { m.flow_of(ggg(m)).result_flavour_flow_id = kRowsAbsentId; },
       test::invalid_argument("quantum result flavour sequence 5000 is absent")},
      {"an absent transition digest", [&](EditableModel& m) { ggg(m).semantic_digest_id = kRowsAbsentId; },
       test::invalid_argument("transition semantic digest 5000 is absent")},
      {"an absent binding digest",
       [&](EditableModel& m) { m.binding_of(ggg(m).evaluator_binding_id).semantic_digest_id = kRowsAbsentId; },
       test::invalid_argument("transition evaluator binding digest 5000 is absent")},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, because an edit may touch rows, such as flows and bindings, that
    // belong to no single transition.
    EditableModel m;
    c.edit(m);
    // The whole table is built, not just the edited row, and a refusal of one row refuses the
    // build.
    EXPECT_EQ(outcome_of([&] { m.transitions(); }), c.expected);
  }
}

// One gluon vertex gets values that differ from an untouched row in its order, exchange factor,
// exact factor, flavour and operation, so that each decoded field can be traced back to its own
// column.
TEST(OnTheFlyTransitionTable, DecodesEachTransition) {
  EditableModel m;
  // The reference stays usable during the edits below, since they append to the sequence, factor
  // and string tables and not to the transitions.
  TemplateTransitionRecord& ggg = m.transition("ggg");
  const std::uint32_t id = ggg.id;
  ggg.canonical_input_order_sequence_id = m.u32_sequence({1, 0});
  ggg.input_exchange_factor_id = m.factor(rows_exact(-1));
  ggg.exact_factor_id = m.factor(rows_exact(6));
  m.flow_of(ggg).result_flavour_flow_id = m.flavour_flow({22});
  m.flow_of(ggg).flavour_flow_operation_string_id = m.string("concat-left-right-result");
  const OnTheFlyTransitionMap map = m.transitions();
  const OnTheFlyTransitionTemplate& entry = transition_entry_of(map, id);
  const std::uint32_t g = m.state("g");
  EXPECT_EQ(entry.input_pair, (std::array<std::uint32_t, 2>{g, g}));
  // The order {1, 0} puts input 1 first, so the identity flag is 0. The input pair keeps its
  // stored order either way; the canonical order is recorded beside it.
  EXPECT_EQ(entry.canonical_first_input, 1u);
  EXPECT_EQ(entry.canonical_order_is_identity, 0u);
  EXPECT_EQ(entry.input_exchange_factor, rows_exact(-1));
  // 6 times the adjoint join's colour coefficient.
  const TemplateColorContractionRecord& contraction = m.input.color_contractions.at(ggg.color_contraction_template_id);
  const ExactComplexRational coefficient = m.catalogs().exact_factors.at(contraction.exact_coefficient_factor_id);
  // Only the row's exact factor and the colour coefficient are multiplied. The exchange factor -1
  // stays out of the product and is kept in its own field.
  EXPECT_EQ(entry.exact_factor, ExactComplexRational::checked_mul(rows_exact(6), coefficient));
  EXPECT_EQ(entry.result_flavour_ancestry, std::vector<std::int32_t>{22});
  EXPECT_EQ(entry.result_flavour, 22);
  EXPECT_EQ(entry.flavour_operation, QuantumFlowFlavourOperation::ConcatLeftRightResult);
  EXPECT_EQ(entry.coupling_orders, std::vector<std::uint32_t>{1});
  // The witnesses come from the colour contraction that the row names, and all of that
  // contraction's witnesses are decoded.
  EXPECT_EQ(entry.lc_witnesses.size(), contraction.witness_count);
  EXPECT_FALSE(entry.contact_orbit.has_value());  // its contact-orbit step list is empty

  // An untouched quark vertex: no input exchange, its own flavour operation, the identity order.
  const OnTheFlyTransitionTemplate& plain = transition_entry_of(map, m.transition("left-ug").id);
  // No exchange factor is kept as an empty optional and not as the number 1.
  EXPECT_EQ(plain.input_exchange_factor, std::nullopt);
  EXPECT_EQ(plain.flavour_operation, QuantumFlowFlavourOperation::AppendLeftResult);
  EXPECT_EQ(plain.canonical_order_is_identity, 1u);
}

// A coupling that differs from the binding's is not an error: the entry is built and the flag
// records the difference.
TEST(OnTheFlyTransitionTable, CouplingMatchesItsBindingByValue) {
  struct Case {
    std::string name;
    // The new factor for the quantum flow, if any, is added to the factor table under an ID of its
    // own.
    std::optional<ExactComplexRational> quantum;  // none: the model's shared factor ID
    std::optional<ExactComplexRational> binding;
    bool matches;
  };
  // The second case matches because the model's own coupling has the value 1, now found under two
  // IDs. The conjugates 1 + i and 1 - i agree in their real part and modulus, so only the sign of
  // the imaginary part can tell them apart.
  const Case cases[] = {
      {"one factor ID", std::nullopt, std::nullopt, true},
      {"two IDs of one value", rows_exact(1), std::nullopt, true},
      {"conjugates", rows_exact(1, 1), rows_exact(1, -1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditableModel m;
    TemplateTransitionRecord& ggg = m.transition("ggg");
    // The first two cases rest on this: the untouched model names one factor ID on both sides.
    EXPECT_EQ(m.flow_of(ggg).exact_coupling_factor_id, ggg.binding_coupling_factor_id);
    if (c.quantum) m.flow_of(ggg).exact_coupling_factor_id = m.factor(*c.quantum);
    if (c.binding) ggg.binding_coupling_factor_id = m.factor(*c.binding);
    const std::uint32_t id = ggg.id;
    EXPECT_EQ(transition_entry_of(m.transitions(), id).coupling_matches_binding, c.matches);
  }
}

TEST(OnTheFlyTransitionTable, FilesUnderTheOrderedInputPairInRowOrder) {
  // Two transitions with the inputs (3, 7) and (7, 3) share the key (3, 7) in template row order.
  EditableModel m;
  TemplateTransitionRecord& first = m.transition("ggg");
  TemplateTransitionRecord& second = m.transition("left-ug");
  // The expected group order below assumes that the vertex with the reversed inputs has the lower
  // row ID.
  ASSERT_LT(first.id, second.id);
  first.input_state_sequence_id = m.u32_sequence({7, 3});
  // The flow's inputs change together with the row's, because a transition whose states differ
  // from those of its flow is refused.
  m.flow_of(first).input_state_sequence_id = m.u32_sequence({7, 3});
  second.input_state_sequence_id = m.u32_sequence({3, 7});
  m.flow_of(second).input_state_sequence_id = m.u32_sequence({3, 7});
  const std::uint32_t ids[] = {first.id, second.id};
  const OnTheFlyTransitionMap map = m.transitions();
  // The key is the pair in ascending order, so both transitions are found under (3, 7), and at()
  // would throw if the pair had not been filed there.
  const std::vector<OnTheFlyTransitionTemplate>& group = map.at({3, 7});
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].row.id, ids[0]);
  // The key drops the input order but the entry keeps it. That (7, 3) comes first also shows that
  // a group is not sorted by its input pairs.
  EXPECT_EQ(group[0].input_pair, (std::array<std::uint32_t, 2>{7, 3}));
  EXPECT_EQ(group[1].row.id, ids[1]);
  EXPECT_EQ(group[1].input_pair, (std::array<std::uint32_t, 2>{3, 7}));
  // Every transition of the template is filed once, in row order within its key.
  std::size_t filed = 0;
  for (const auto& [key, entries] : map) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      EXPECT_EQ(key, (InputStatePair{std::min(entries[k].input_pair[0], entries[k].input_pair[1]),
                                     std::max(entries[k].input_pair[0], entries[k].input_pair[1])}));
      if (k > 0) {
        // Strictly rising IDs also rule out that one row appears twice in a group.
        EXPECT_LT(entries[k - 1].row.id, entries[k].row.id);
      }
    }
    filed += entries.size();
  }
  // An entry's input pair fixes its key and the IDs rise strictly within a key, so no row is
  // counted twice. Equal totals then mean that none is missing.
  EXPECT_EQ(filed, m.input.transitions.size());
}

TEST(OnTheFlyTransitionTable, CertifiedTransitionsCarryTheirContactOrbitOwners) {
  EditableModel m(test::contact_orbit_template());
  const OnTheFlyTransitionMap map = m.transitions();
  // The expected tables come from the shared fixture; only their keys, group sizes and
  // contact-orbit owners are compared here.
  const OnTheFlyTemplateTables expected = test::contact_orbit_owner_tables();
  // Equal sizes, together with at() on every expected key in the loop, make the two key sets
  // equal.
  ASSERT_EQ(map.size(), expected.transitions_by_input_pair.size());
  for (const auto& [key, group] : expected.transitions_by_input_pair) {
    ASSERT_EQ(map.at(key).size(), group.size());
    for (std::size_t k = 0; k < group.size(); ++k) {
      // Two empty optionals compare equal, so without this check the comparison below could pass
      // with no owner on either side.
      ASSERT_TRUE(map.at(key)[k].contact_orbit.has_value());
      EXPECT_EQ(map.at(key)[k].contact_orbit, group[k].contact_orbit);
    }
  }
}

// The closure counterpart of the transition cases, with the steps that a closure adds: component
// coefficients and a list of eligible quantum flows that may have several members.
TEST(OnTheFlyClosureTable, RefusesInTheOrderOfTheSteps) {
  const auto gg = [](EditableModel& m) -> TemplateClosureRecord& { return m.closure("g-g"); };
  // A quantum flow of the template with three input states or a single spin.
  const auto damaged_flow = [](EditableModel& m, bool states) {
    // The flow is borrowed from the gluon vertex. The damage would make the transition table fail
    // as well, but these cases build only the closures, so the closure's own check is the one that
    // answers.
    TemplateQuantumFlowRecord& flow = m.flow_of(m.transition("ggg"));
    // True gives three input states and false a single spin. Either one makes the flow non-binary,
    // and both lead to the same message.
    if (states) {
      flow.input_state_sequence_id = m.u32_sequence({1, 1, 1});
    } else {
      flow.input_spin_sequence_id = m.i32_sequence({0});
    }
    return m.transition("ggg").quantum_flow_template_id;
  };
  const RowsCase cases[] = {
      {"one input", [&](EditableModel& m) { gg(m).input_state_sequence_id = m.u32_sequence({1}); },
       rows_refused("on-the-fly closure must be binary")},
      {"an absent coupling-order set, before the coefficients",
       [&](EditableModel& m) {
         // Both columns use the ID 5000, so here the label alone shows that the coupling-order set
         // is decoded before the coefficients.
         gg(m).coupling_order_set_id = kRowsAbsentId;
         gg(m).component_coefficient_sequence_id = m.u32_sequence({kRowsAbsentId});
       },
       test::invalid_argument("coupling-order set 5000 is absent")},
      {"an absent component coefficient",
       [&](EditableModel& m) { gg(m).component_coefficient_sequence_id = m.u32_sequence({0, kRowsAbsentId}); },
       test::invalid_argument("closure component coefficient factor 5000 is absent")},
      {"a canonical order (1, 1)",
       [&](EditableModel& m) { gg(m).canonical_input_order_sequence_id = m.u32_sequence({1, 1}); },
       rows_refused("closure canonical input order is not binary")},
      {"an absent input-exchange factor", [&](EditableModel& m) { gg(m).input_exchange_factor_id = kRowsAbsentId; },
       test::invalid_argument("closure input exchange factor 5000 is absent")},
      {"an absent colour contraction", [&](EditableModel& m) { gg(m).color_contraction_template_id = kRowsAbsentId; },
       rows_refused("closure color contraction is absent")},
      {"the binding coupling before the exact factor",
       [&](EditableModel& m) {
         // As for transitions, the binding coupling is resolved first; 5001 would appear in the
         // message if the exact factor were.
         gg(m).binding_coupling_factor_id = kRowsAbsentId;
         gg(m).exact_factor_id = kRowsAbsentId + 1;
       },
       test::invalid_argument("closure binding coupling factor 5000 is absent")},
      {"an absent colour coefficient",
       [&](EditableModel& m) {
         m.input.color_contractions.at(gg(m).color_contraction_template_id).exact_coefficient_factor_id = kRowsAbsentId;
       },
       test::invalid_argument("closure color contraction factor 5000 is absent")},
      {"a vertex binding", [&](EditableModel& m) { m.binding_of(gg(m).evaluator_binding_id).contract_kind = 1; },
       rows_refused("closure evaluator binding has the wrong role")},
      {"an absent eligible quantum flow",
       [&](EditableModel& m) { gg(m).eligible_quantum_flow_sequence_id = m.u32_sequence({0, kRowsAbsentId}); },
       rows_refused("closure quantum flow is absent")},
      {"an eligible quantum flow of three states",
       [&](EditableModel& m) { gg(m).eligible_quantum_flow_sequence_id = m.u32_sequence({damaged_flow(m, true)}); },
       rows_refused("closure quantum flow must be binary")},
      {"an eligible quantum flow of one spin",
       [&](EditableModel& m) { gg(m).eligible_quantum_flow_sequence_id = m.u32_sequence({damaged_flow(m, false)}); },
       rows_refused("closure quantum flow must be binary")},
      {"an absent quantum coupling",
       [&](EditableModel& m) {
         // The flow's own coupling is resolved while its closure entry is prepared, so the label
         // in the message is the closure's and not the transition's.
         m.flow_of(m.transition("ggg")).exact_coupling_factor_id = kRowsAbsentId;
         gg(m).eligible_quantum_flow_sequence_id = m.u32_sequence({m.transition("ggg").quantum_flow_template_id});
       },
       test::invalid_argument("closure quantum coupling factor 5000 is absent")},
      {"an absent closure digest", [&](EditableModel& m) { gg(m).semantic_digest_id = kRowsAbsentId; },
       test::invalid_argument("closure semantic digest 5000 is absent")},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The borrowed flow belongs to the model and is damaged in place, so the cases cannot share
    // one model.
    EditableModel m;
    c.edit(m);
    EXPECT_EQ(outcome_of([&] { m.closures(); }), c.expected);
  }
}

// The list of eligible flows decides what a closure carries: one default entry when the list is
// empty, otherwise one entry for each ID in the list.
TEST(OnTheFlyClosureTable, EligibleQuantumFlowsOrTheDefaultEntry) {
  EditableModel m;
  TemplateClosureRecord& closure = m.closure("left-u-ubar");
  const std::uint32_t id = closure.id;
  // The value 2i differs from the model's usual coupling 1, so the entries below show which
  // coupling they were given.
  closure.binding_coupling_factor_id = m.factor(rows_exact(0, 2));
  closure.output_factor_source = 2;

  // Without eligible quantum flows: the one default entry.
  const OnTheFlyClosureTemplate plain = closure_entry_of(m.closures(), id);
  ASSERT_EQ(plain.eligible_quantum_flows.size(), 1u);
  // The default entry has no flow, states or spins. Its coupling is the binding coupling 2i
  // itself, so it counts as matching, and the output factor source 2 is taken from the closure
  // row.
  EXPECT_EQ(plain.eligible_quantum_flows[0],
            (ClosureQuantumFlowTemplate{rows_exact(0, 2), std::nullopt, std::nullopt, std::nullopt, 2, true}));

  // The (g, g) vertex's flow twice: two equal entries, its states kept though they are not the
  // closure's (left-handed quark and antiquark). The pair's other closure is prepared too: a direct
  // closure must be the only closure of its pair.
  TemplateTransitionRecord& ggg = m.transition("ggg");
  const std::uint32_t flow_id = ggg.quantum_flow_template_id;
  // A repeated ID is kept: entries are neither merged nor dropped, so the list's length is the
  // number of entries.
  closure.eligible_quantum_flow_sequence_id = m.u32_sequence({flow_id, flow_id});
  m.closure("left-ubar-u").eligible_quantum_flow_sequence_id = closure.eligible_quantum_flow_sequence_id;
  const OnTheFlyClosureTemplate twice = closure_entry_of(m.closures(), id);
  const std::uint32_t g = m.state("g");
  // The entry carries the binding coupling 2i and not the flow's own coupling. That one is 1, so
  // the last field is false; the states and spins are those of the flow.
  const ClosureQuantumFlowTemplate expected{
      rows_exact(0, 2), m.input.quantum_flows.at(flow_id), std::array<std::uint32_t, 2>{g, g},
      std::array<std::int32_t, 2>{0, 0}, 2, false};
  EXPECT_EQ(twice.eligible_quantum_flows, (std::vector<ClosureQuantumFlowTemplate>{expected, expected}));
  // The closure's own inputs are unaffected by the states of its flows.
  EXPECT_EQ(twice.input_pair, (std::array<std::uint32_t, 2>{m.state("left-u"), m.state("left-ubar")}));
}

TEST(OnTheFlyClosureTable, DecodesEachClosure) {
  EditableModel m;
  TemplateClosureRecord& closure = m.closure("g-g");
  // An empty coefficient list is accepted and gives an empty vector, in contrast to an empty
  // result flavour of a transition, which is refused.
  closure.component_coefficient_sequence_id = m.u32_sequence({});
  closure.canonical_input_order_sequence_id = m.u32_sequence({1, 0});
  closure.input_exchange_factor_id = m.factor(rows_exact(-1));
  const std::uint32_t id = closure.id;
  const OnTheFlyClosureTemplate entry = closure_entry_of(m.closures(), id);
  EXPECT_TRUE(entry.component_coefficients.empty());
  // As for transitions, the order {1, 0} gives the first input 1 and an identity flag of 0.
  EXPECT_EQ(entry.canonical_first_input, 1u);
  EXPECT_EQ(entry.canonical_order_is_identity, 0u);
  EXPECT_EQ(entry.input_exchange_factor, rows_exact(-1));
  // The right-handed pair closure keeps its two coefficients.
  EXPECT_EQ(closure_entry_of(m.closures(), m.closure("right-u-ubar").id).component_coefficients,
            (std::vector<ExactComplexRational>{rows_exact(1), rows_exact(1)}));
}

TEST(OnTheFlyClosureTable, FilesReversedInputsUnderTheOrderedPairInRowOrder) {
  // Inputs (8, 2) go under (2, 8) keeping their stored order; a later closure of (2, 8) follows.
  EditableModel m;
  TemplateClosureRecord& first = m.closure("g-g");
  TemplateClosureRecord& second = m.closure("left-u-ubar");
  // The closure with the reversed inputs has to be the earlier row for the group order below to
  // hold.
  ASSERT_LT(first.id, second.id);
  // Changing the closure's own list is enough here. A transition's inputs must agree with those of
  // its quantum flow, but a closure's need not.
  first.input_state_sequence_id = m.u32_sequence({8, 2});
  second.input_state_sequence_id = m.u32_sequence({2, 8});
  const std::uint32_t ids[] = {first.id, second.id};
  const OnTheFlyClosureMap map = m.closures();
  const std::vector<OnTheFlyClosureTemplate>& group = map.at({2, 8});
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].row.id, ids[0]);
  // The stored order (8, 2) survives in the entry, although the key is (2, 8).
  EXPECT_EQ(group[0].input_pair, (std::array<std::uint32_t, 2>{8, 2}));
  EXPECT_EQ(group[1].row.id, ids[1]);
}

// The function takes the next ID off `remaining`, so the calls depend on each other and their
// order matters.
TEST(OnTheFlyClosureTable, NextEligibleQuantumFlowConsumesOneIdAtATime) {
  EditableModel m;
  const TemplateCatalogView& catalogs = m.catalogs();
  const RecurrenceTemplateView& view = *catalogs.template_view;
  // The absent ID sits in the middle, so that the list can be seen to go on after a refusal.
  const std::vector<std::uint32_t> ids{3, 0, kRowsAbsentId, 1};
  std::span<const std::uint32_t> remaining = ids;
  const ExactComplexRational coupling = rows_exact(1);
  // Each call shortens `remaining` from the front; the span refers into `ids`, which must stay
  // alive and unchanged meanwhile.
  const auto next = [&] { return next_closure_quantum_flow_template(remaining, view, catalogs, coupling, 1); };
  ASSERT_EQ(next()->quantum_flow, view.quantum_flow_records[3]);
  ASSERT_EQ(next()->quantum_flow, view.quantum_flow_records[0]);
  EXPECT_EQ(outcome_of(next), rows_refused("closure quantum flow is absent"));
  // The refused ID has been taken off as well: four IDs less three calls leave one. Calling again
  // therefore moves on and does not meet the same refusal twice.
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_TRUE(next()->coupling_matches_binding);
  // An exhausted list gives an empty optional and no error, which is how a caller knows where to
  // stop.
  EXPECT_EQ(next(), std::nullopt);
}

// A direct closure admits every pair of its input states: a prepared closure of the same pair, in
// either order, would close every such pair a second time, into the same amplitudes.
TEST(OnTheFlyClosureTable, ADirectAndAPreparedClosureOfOnePairAreRefused) {
  // The message names the closures in row order and the states in ascending order, whichever way
  // round each closure stores its inputs.
  const auto message = [](std::uint32_t first, std::uint32_t second, std::uint32_t low, std::uint32_t high) {
    return rows_refused(fmt::format(
        "closures {} and {} both close current states {} and {}: a direct closure must be the only closure of its "
        "pair",
        first, second, low, high));
  };
  // The model's closures are direct; closure `name` gets the (g, g) vertex's flow (a prepared closure) and,
  // with `copy`, a flow-less copy of itself is appended.
  const auto edited = [](EditableModel& m, std::string_view name, bool prepared, bool copy) {
    // The copy is made before the flow is set, so the twin stays without flows. In the opposite
    // order it would take over the flow list and both closures would be prepared.
    if (copy) {
      // A copy by value, because push_back may move the rows that a reference would point to.
      TemplateClosureRecord twin = m.closure(name);
      // The ID is the size before the append, which is the position that the new row gets.
      twin.id = static_cast<std::uint32_t>(m.input.closures.size());
      m.input.closures.push_back(twin);
    }
    if (prepared) {
      m.closure(name).eligible_quantum_flow_sequence_id =
          m.u32_sequence({m.transition("ggg").quantum_flow_template_id});
    }
  };
  {
    SCOPED_TRACE("a flow-less copy after a prepared (g, g) closure");
    EditableModel m;
    edited(m, "g-g", true, true);
    const std::uint32_t g = m.state("g");
    // The twin is the last row, so its ID is the number of closures less one. Here the prepared
    // closure comes first and the direct one second.
    EXPECT_EQ(outcome_of([&] { m.closures(); }),
              message(m.closure("g-g").id, static_cast<std::uint32_t>(m.input.closures.size() - 1), g, g));
  }
  {
    SCOPED_TRACE("the quark-antiquark pair: the antiquark-quark closure prepared");
    EditableModel m;
    // The reverse of the case above: the direct closure is the earlier row and the prepared one
    // follows. The two also store their states in opposite order, so they meet only under the
    // ordered pair.
    edited(m, "left-ubar-u", true, false);
    const std::uint32_t quark = m.state("left-u");
    const std::uint32_t antiquark = m.state("left-ubar");
    // The smaller state ID is worked out here, so the test does not depend on which of the two
    // states the model lists first.
    EXPECT_EQ(outcome_of([&] { m.closures(); }),
              message(m.closure("left-u-ubar").id, m.closure("left-ubar-u").id, std::min(quark, antiquark),
                      std::max(quark, antiquark)));
  }
  {
    SCOPED_TRACE("two prepared closures of one pair stay");
    EditableModel m;
    edited(m, "g-g", true, true);
    // The twin now names the same flow list as the original. Even with identical flows the two
    // closures are accepted, because neither of them is direct.
    m.input.closures.back().eligible_quantum_flow_sequence_id = m.closure("g-g").eligible_quantum_flow_sequence_id;
    EXPECT_EQ(outcome_of([&] { m.closures(); }), test::ok());
  }
}

}  // namespace trindle::on_the_fly_template_rows_test
