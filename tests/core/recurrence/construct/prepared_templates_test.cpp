/*
 * Prepares the transitions and closures of small model templates and checks the resulting tables,
 * then the functions that use single prepared rows. The table tests build a PreparationTemplate,
 * change its input records and call transitions() or closures(), which decode the catalogs again
 * and run the preparation. Most of the refusal cases put one bad reference or sequence into an
 * otherwise valid template and compare the whole error message. The last two tests bypass the
 * template and fill prepared rows by hand, to check output factors, parent order and the
 * composition of flavour flows.
 */
#include "recurrence/construct/prepared_templates.hpp"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/template/template_catalogs.hpp"
#include "recurrence/template/template_projections.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Whole numbers over denominator 1, so expected factors can be written as plain integers.
ExactComplexRational prepared_exact(std::int64_t real, std::int64_t imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// A template's tables open to changes (appended sequences are not canonical; nothing here runs the
// gate), with the construction catalogs rebuilt on demand.
struct PreparationTemplate {
  RecurrenceTemplateInput input;
  TemplateCatalogs catalogs;
  TemplateViewProjections projections;
  RecurrenceTemplateView view;

  // `input` is declared before `catalogs` and so is filled before it is read. The catalogs are
  // read once, and names are looked up in them from then on.
  explicit PreparationTemplate(test::TemplateRecordSet set = test::colour_ordered_model_template())
      : input(test::template_input_of(std::move(set))), catalogs(read_template_catalogs(input)) {}
  PreparationTemplate(const PreparationTemplate&) = delete;

  // Projections and view are kept in members, so they outlive the call along with the catalogs
  // decoded from them. A further call overwrites both.
  TemplateCatalogView construction_catalogs() {
    projections = project_template_tables(input);
    view = template_view_over(input, projections, catalogs.strings, catalogs.digests, catalogs.exact_factors);
    return decode_template_catalogs(view);
  }
  // Decoding happens inside the call, so an edit made just before it takes effect, and an error
  // from decoding or from preparation surfaces at the same place.
  PreparedTransitionTable transitions() { return prepare_template_transitions(construction_catalogs()); }
  PreparedClosureTable closures() { return prepare_template_closures(construction_catalogs()); }

  std::uint32_t u32_sequence(const std::vector<std::uint32_t>& values) {
    return test::append_u32_sequence(input, values);
  }
  // The name must match in full, prefix included; the helpers below add the prefix. The reference
  // points into a vector of `input` and may dangle once a row is appended to it.
  template <typename Row>
  Row& named(std::vector<Row>& rows, std::string_view name) {
    for (Row& row : rows) {
      if (catalogs.strings[row.template_string_id] == name) return row;
    }
    throw std::logic_error("no record " + std::string(name));
  }
  TemplateTransitionRecord& transition(std::string_view name) {
    return named(input.transitions, "transition:" + std::string(name));
  }
  TemplateClosureRecord& closure(std::string_view name) { return named(input.closures, "closure:" + std::string(name)); }
  std::uint32_t state(std::string_view name) { return named(input.current_states, "state:" + std::string(name)).id; }
};

TEST(PreparedTransitions, ModelTemplateGroupsAndIndexes) {
  PreparationTemplate t;
  const PreparedTransitionTable table = t.transitions();
  // Three adjoint joins and six quark vertices. With two and one colour witnesses each, they give
  // the 3 * 2 + 6 * 1 = 12 expected next.
  EXPECT_EQ(table.transition_count, 9u);
  // Colour witnesses: two for each of the three adjoint joins, one for each quark vertex.
  EXPECT_EQ(table.lc_witness_count, 12u);
  // One signature for each transition, because no two transitions of this model share a quantum
  // flow. The list holds distinct signatures, as the last case of the refusals test shows.
  EXPECT_EQ(table.transition_signatures.size(), 9u);
  EXPECT_TRUE(std::is_sorted(table.transition_signatures.begin(), table.transition_signatures.end()));
  const std::uint32_t g = t.state("g");
  const std::uint32_t tensor = t.state("aux-T");
  // (g, g): the three-gluon vertex and the wedge into T, in template order.
  const std::vector<PreparedTransition>& gluons = table.groups.at({g, g});
  // A fatal check, since both elements are indexed right after it.
  ASSERT_EQ(gluons.size(), 2u);
  EXPECT_LT(gluons[0].template_transition.id, gluons[1].template_transition.id);
  // Groups are keyed by the lower and then the upper state ID, whatever order the inputs have, so
  // the test has to sort the pair before looking it up.
  EXPECT_EQ(table.groups.at({std::min(g, tensor), std::max(g, tensor)}).size(), 1u);
  // Every location points at its transition.
  ASSERT_EQ(table.locations.size(), 9u);
  for (std::uint32_t id = 0; id < 9; ++id) {
    // Locations are indexed by transition ID. The round trip goes from the ID to a state pair and
    // a position, through the group at that position, and must come back to the same ID.
    const TransitionLocation& location = table.locations[id];
    EXPECT_EQ(location.transition_id, id);
    EXPECT_EQ(table.groups.at({location.lower_input_state, location.upper_input_state})[location.group_position]
                  .template_transition.id,
              id);
  }
  // The vertices are prepared-kernel bindings of the model's own couplings, with no contact orbit.
  for (const auto& [pair, group] : table.groups) {
    for (const PreparedTransition& prepared : group) {
      // check_transition_binding_coupling refuses a transition without this flag, so the model's
      // own vertices have to carry it.
      EXPECT_TRUE(prepared.binding_matches_quantum_flow_coupling);
      EXPECT_FALSE(prepared.contact_orbit.has_value());
      EXPECT_TRUE(prepared.canonical_order_is_identity);
      EXPECT_EQ(prepared.coupling_orders, std::vector<std::uint32_t>{1});  // QCD 1
    }
  }
  // The quark vertex appends the quark's flavour to the left parent's flow.
  const PreparedTransition& quark = table.groups.at({std::min(g, t.state("left-u")), std::max(g, t.state("left-u"))})[0];
  EXPECT_EQ(quark.flavour_operation.kind, FlavourFlowOperationKind::AppendLeftResult);
  EXPECT_EQ(quark.result_flavour, 2u);
  // An append works from a parent's flow and result_flavour, so it has no constant flow to store.
  EXPECT_TRUE(quark.flavour_operation.constant_ancestry.empty());
  // The gluon joins keep a copy of their result's constant flavour: the gluon's or the tensor's.
  for (const PreparedTransition& join : gluons) {
    const std::uint32_t flavour = join.template_transition.result_state_template_id == g ? 21 : 9000021;
    EXPECT_EQ(join.flavour_operation.constant_ancestry, std::vector<std::uint32_t>{flavour});
  }
}

TEST(PreparedTransitions, ContactTransitionsCarryTheirOwners) {
  PreparationTemplate t(test::contact_orbit_template());
  const PreparedTransitionTable table = t.transitions();
  ASSERT_EQ(table.transition_count, 2u);
  for (const auto& [pair, group] : table.groups) {
    for (const PreparedTransition& prepared : group) {
      // A fatal check, because the lines after it dereference the optional.
      ASSERT_TRUE(prepared.contact_orbit.has_value());
      EXPECT_EQ(prepared.contact_orbit->input_states, prepared.input_states);
      // As many applications as the transition has colour witnesses. Only the counts are compared
      // here, not which application goes with which witness.
      EXPECT_EQ(prepared.contact_orbit->applications.size(), prepared.lc_witnesses.size());
    }
  }
}

// IDs 99 and 500 lie past the end of the model's tables and so name no row. One case expects
// success: the order (1, 0) is a valid permutation, while (0, 0) and (1, 1) repeat an input.
TEST(PreparedTransitions, RefusalsAndEdgeCases) {
  using Edit = std::function<void(PreparationTemplate&)>;
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"one input, before its quantum flow",
       [](auto& t) {
         t.transition("ggg").input_state_sequence_id = t.u32_sequence({t.state("g")});
         // A second error on top of the single input. The expected message is about the inputs,
         // which shows that their number is checked before the quantum flow is looked up.
         t.transition("ggg").quantum_flow_template_id = 99;
       },
       test::invalid_argument("direct recurrence requires binary prepared transitions")},
      {"three inputs",
       [](auto& t) { t.transition("ggg").input_state_sequence_id = t.u32_sequence({0, 1, 1}); },
       test::invalid_argument("direct recurrence requires binary prepared transitions")},
      {"an absent quantum flow", [](auto& t) { t.transition("ggg").quantum_flow_template_id = 99; },
       test::invalid_argument("transition quantum-flow template is absent")},
      {"canonical order (1, 0)",
       [](auto& t) { t.transition("ggg").canonical_input_order_sequence_id = t.u32_sequence({1, 0}); }, test::ok()},
      {"canonical order (0, 0)",
       [](auto& t) { t.transition("ggg").canonical_input_order_sequence_id = t.u32_sequence({0, 0}); },
       test::invalid_argument("transition canonical input order is not a binary permutation")},
      {"canonical order (1, 1)",
       [](auto& t) { t.transition("ggg").canonical_input_order_sequence_id = t.u32_sequence({1, 1}); },
       test::invalid_argument("transition canonical input order is not a binary permutation")},
      {"an absent input-exchange factor", [](auto& t) { t.transition("ggg").input_exchange_factor_id = 500; },
       test::invalid_argument("transition input-exchange factor 500 is absent")},
      {"an absent colour contraction", [](auto& t) { t.transition("ggg").color_contraction_template_id = 99; },
       test::invalid_argument("transition color contraction is absent")},
      {"another flavour operation",
       [](auto& t) {
         // Borrows a string that exists but names no operation, so the ID itself resolves and the
         // message ends with that string, "transition:ggg".
         t.input.quantum_flows[t.transition("ggg").quantum_flow_template_id].flavour_flow_operation_string_id =
             t.transition("ggg").template_string_id;
       },
       test::invalid_argument("unsupported quantum-flow flavour operation transition:ggg")},
      {"result states differ",
       [](auto& t) { t.transition("ggg").result_state_template_id = t.state("aux-T"); },
       test::invalid_argument("structural-demand transition and quantum-flow result states differ")},
      {"a repeated transition ID",
       [](auto& t) { t.transition("gg-T").id = t.transition("ggg").id; },
       test::invalid_argument("prepared transition-location index contains duplicate IDs")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new template for each case, so one edit cannot hide or cause the error of the next.
    PreparationTemplate t;
    c.edit(t);
    EXPECT_EQ(outcome_of([&] { (void)t.transitions(); }), c.expected);
  }

  // (1, 0): the canonical first input is 1.
  PreparationTemplate swapped;
  swapped.transition("ggg").canonical_input_order_sequence_id = swapped.u32_sequence({1, 0});
  const std::uint32_t g = swapped.state("g");
  const std::uint32_t ggg = swapped.transition("ggg").id;
  const PreparedTransitionTable table = swapped.transitions();
  for (const PreparedTransition& p : table.groups.at({g, g})) {
    // The (g, g) group also holds gg-T, whose order was not edited.
    if (p.template_transition.id != ggg) continue;
    EXPECT_EQ(p.canonical_first_input, 1);
    EXPECT_FALSE(p.canonical_order_is_identity);
    // A reversed canonical order does not bring an exchange factor with it; the two are set
    // separately.
    EXPECT_FALSE(p.input_exchange_factor.has_value());
  }

  // Inputs (g, T) and (T, g) share one group, in template order at positions 0 and 1.
  PreparationTemplate both;
  const std::uint32_t tensor = both.state("aux-T");
  // Moves gg-T out of the (g, g) group to join Tg-g, whose inputs are (T, g). The ID `g` comes
  // from another template, but both are built from the same records, so it is valid here too.
  both.transition("gg-T").input_state_sequence_id = both.u32_sequence({g, tensor});
  const PreparedTransitionTable shared = both.transitions();
  const std::vector<PreparedTransition>& group = shared.groups.at({std::min(g, tensor), std::max(g, tensor)});
  ASSERT_EQ(group.size(), 2u);
  EXPECT_LT(group[0].template_transition.id, group[1].template_transition.id);
  for (std::size_t k = 0; k < 2; ++k) {
    // The stored position has to follow the place in the shared group, not the order of the
    // transition's own inputs.
    EXPECT_EQ(shared.locations[group[k].template_transition.id].group_position, k);
  }

  // Two transitions of one quantum flow list its signature once.
  PreparationTemplate same;
  // Both transitions result in g, so the check that transition and flow agree on the result state
  // still passes. Nine transitions now use eight flows, hence eight signatures.
  same.transition("Tg-g").quantum_flow_template_id = same.transition("ggg").quantum_flow_template_id;
  EXPECT_EQ(same.transitions().transition_signatures.size(), 8u);
}

TEST(PreparedClosures, GroupsAndEligibleFlows) {
  PreparationTemplate t;
  const PreparedClosureTable table = t.closures();
  EXPECT_EQ(table.closure_count, 5u);
  EXPECT_EQ(table.groups.size(), 3u);  // (g, g) and the two Weyl pairs
  const std::uint32_t quark = t.state("left-u");
  const std::uint32_t antiquark = t.state("left-ubar");
  // Both input orders of a pair are filed under the sorted state IDs, so one lookup finds the two
  // closures.
  const std::vector<PreparedClosure>& pair = table.groups.at({std::min(quark, antiquark), std::max(quark, antiquark)});
  ASSERT_EQ(pair.size(), 2u);
  // The antiquark-quark closure keeps its own input order inside the pair's group.
  bool reversed = false;
  for (const PreparedClosure& closure : pair) {
    ASSERT_EQ(closure.eligible_flows.size(), 1u);  // no eligible flows: one flow-less entry
    EXPECT_FALSE(closure.eligible_flows[0].quantum_flow.has_value());
    // The entry without a flow has nothing to disagree with, and its flag is true, so the coupling
    // check does not refuse a direct closure for a mismatch.
    EXPECT_TRUE(closure.eligible_flows[0].binding_matches_quantum_flow_coupling);
    // Collected over the whole group, so the test does not depend on which of the two closures
    // comes first.
    reversed = reversed || closure.input_states == std::array<std::uint32_t, 2>{antiquark, quark};
  }
  EXPECT_TRUE(reversed);

  using Edit = std::function<void(PreparationTemplate&)>;
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"three inputs", [](auto& t) { t.closure("g-g").input_state_sequence_id = t.u32_sequence({0, 1, 1}); },
       test::invalid_argument("direct recurrence requires binary prepared closures")},
      {"an absent eligible flow", [](auto& t) { t.closure("g-g").eligible_quantum_flow_sequence_id = t.u32_sequence({99}); },
       test::invalid_argument("closure quantum flow is absent")},
      {"an eligible flow with a bad binding coupling",
       [](auto& t) {
         // Flow 0 exists, so the flow lookup succeeds and preparation gets as far as the closure's
         // binding coupling factor, which is the absent one.
         t.closure("g-g").eligible_quantum_flow_sequence_id = t.u32_sequence({0});
         t.closure("g-g").binding_coupling_factor_id = 500;
       },
       test::invalid_argument("closure binding coupling factor 500 is absent")},
      {"an absent colour contraction", [](auto& t) { t.closure("g-g").color_contraction_template_id = 99; },
       test::invalid_argument("closure color contraction is absent")},
      {"canonical order (0, 0)",
       [](auto& t) { t.closure("g-g").canonical_input_order_sequence_id = t.u32_sequence({0, 0}); },
       test::invalid_argument("closure canonical input order is not a binary permutation")},
      {"an absent input-exchange factor", [](auto& t) { t.closure("g-g").input_exchange_factor_id = 500; },
       test::invalid_argument("closure input-exchange factor 500 is absent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreparationTemplate u;
    c.edit(u);
    EXPECT_EQ(outcome_of([&] { (void)u.closures(); }), c.expected);
  }
}

// A direct closure admits every pair of its input states: a prepared closure of the same pair, in
// either order, would close every such pair a second time, into the same amplitudes.
TEST(PreparedClosures, ADirectAndAPreparedClosureOfOnePairAreRefused) {
  // The closures are named by ID in table order and the states in ascending order, so callers must
  // pass a sorted pair.
  const auto message = [](std::uint32_t first, std::uint32_t second, std::uint32_t low, std::uint32_t high) {
    return test::invalid_argument(fmt::format(
        "closures {} and {} both close current states {} and {}: a direct closure must be the only closure of its "
        "pair",
        first, second, low, high));
  };
  // The model's closures are direct; closure k gets flow 0 (a prepared closure) and, with `copy`, a flow-less
  // copy of itself is appended.
  const auto edited = [](PreparationTemplate& t, std::string_view name, bool prepared, bool copy) {
    // With no flag set the model is accepted, even though two direct closures share the quark
    // pair. The refusals below come from a direct and a prepared closure meeting in one pair.
    TemplateClosureRecord& closure = t.closure(name);
    if (copy) {
      // The twin is copied before the original gets its flow, so it stays direct. Its ID is the
      // row count before the append, which is the position it will take.
      TemplateClosureRecord twin = closure;
      twin.id = static_cast<std::uint32_t>(t.input.closures.size());
      t.input.closures.push_back(twin);
    }
    // Looked up again because push_back may have moved the rows and left `closure` dangling. The
    // twin has the same name but comes later, so the search finds the original.
    if (prepared) t.closure(name).eligible_quantum_flow_sequence_id = t.u32_sequence({0});
  };
  {
    SCOPED_TRACE("a flow-less copy after a prepared (g, g) closure");
    PreparationTemplate t;
    // The original is now prepared and its twin, the last row, is direct. Both inputs are g, so
    // the message names the same state twice.
    edited(t, "g-g", true, true);
    const std::uint32_t g = t.state("g");
    EXPECT_EQ(outcome_of([&] { (void)t.closures(); }),
              message(t.closure("g-g").id, static_cast<std::uint32_t>(t.input.closures.size() - 1), g, g));
  }
  {
    SCOPED_TRACE("the quark-antiquark pair: the antiquark-quark closure prepared");
    PreparationTemplate t;
    // Only the antiquark-quark closure gets a flow; the other stays direct. They take their inputs
    // in opposite orders and are still refused, because the pair is compared without regard to
    // order.
    edited(t, "left-ubar-u", true, false);
    const std::uint32_t quark = t.state("left-u");
    const std::uint32_t antiquark = t.state("left-ubar");
    EXPECT_EQ(outcome_of([&] { (void)t.closures(); }),
              message(t.closure("left-u-ubar").id, t.closure("left-ubar-u").id, std::min(quark, antiquark),
                      std::max(quark, antiquark)));
  }
  {
    SCOPED_TRACE("two prepared closures of one pair stay");
    PreparationTemplate t;
    edited(t, "g-g", true, true);
    // The twin takes over the original's flow sequence, so no direct closure is left in the pair.
    // Two prepared closures are accepted, even with the same flow.
    t.input.closures.back().eligible_quantum_flow_sequence_id = t.closure("g-g").eligible_quantum_flow_sequence_id;
    EXPECT_EQ(outcome_of([&] { (void)t.closures(); }), test::ok());
  }
}

TEST(BindingCouplingChecks, OutputFactors) {
  PreparedTransition transition;
  // The coupling 3i has real part 0 and imaginary part 3. Source 1 therefore selects a zero
  // component and is refused, source 2 gives the real factor 3, and source 0 ignores the coupling
  // and gives 1.
  transition.binding_coupling = prepared_exact(0, 3);
  transition.binding_matches_quantum_flow_coupling = true;
  ClosureQuantumFlow flow;
  flow.binding_coupling = prepared_exact(0, 3);
  // The last case has an unsupported source and a mismatch together. The mismatch is reported, so
  // the flag is checked before the source.
  const struct {
    std::uint8_t source;
    bool matches;
    test::Outcome expected;
    ExactComplexRational factor;
  } cases[] = {
      {2, true, test::ok(), prepared_exact(3)},
      {1, true, test::invalid_argument("{} selects a zero binding-coupling component"), {}},
      {0, true, test::ok(), prepared_exact(1)},
      {3, true, test::invalid_argument("unsupported output-factor source 3"), {}},
      {3, false, test::invalid_argument("{} binding coupling does not match its quantum-flow coupling witness"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    // The transition and the closure flow get the same settings, since both check functions must
    // give the same result for them.
    transition.template_transition.output_factor_source = c.source;
    transition.binding_matches_quantum_flow_coupling = c.matches;
    flow.output_factor_source = c.source;
    flow.binding_matches_quantum_flow_coupling = c.matches;
    for (const std::string label : {"transition", "closure"}) {
      ExactComplexRational factor;
      const test::Outcome outcome = outcome_of([&] {
        factor = label == "transition" ? check_transition_binding_coupling(transition)
                                       : check_closure_binding_coupling(flow);
      });
      test::Outcome expected = c.expected;
      // Some messages name the kind of row being checked, and the label is filled in here. The
      // message for an unsupported source has no placeholder and stays as it is.
      if (const auto hole = expected.message.find("{}"); hole != std::string::npos) {
        expected.message.replace(hole, 2, label);
      }
      EXPECT_EQ(outcome, expected) << label;
      // A refused call assigns nothing, so the factor is compared only after success.
      if (outcome == test::ok()) {
        EXPECT_EQ(factor, c.factor);
      }
    }
  }
  // Source 0 is 1 even for a zero coupling.
  transition.binding_coupling = {};
  // The loop left this flag false and the source at 3. Both are set again so that the zero
  // coupling is the only thing on trial.
  transition.binding_matches_quantum_flow_coupling = true;
  transition.template_transition.output_factor_source = 0;
  EXPECT_EQ(check_transition_binding_coupling(transition), prepared_exact(1));
}

TEST(BindingCouplingChecks, ParentOrderAndFlavourFlows) {
  PreparedTransition exchanging;
  // With an exchange factor the parents are put in ascending ID order, and the factor applies only
  // if that swaps them: (7, 4) becomes (4, 7) with -1, while (4, 7) stays with 1.
  exchanging.input_exchange_factor = prepared_exact(-1);
  EXPECT_EQ(canonical_parent_order(exchanging, 7, 4), (CanonicalParentOrder{4, 7, prepared_exact(-1)}));
  EXPECT_EQ(canonical_parent_order(exchanging, 4, 7), (CanonicalParentOrder{4, 7, prepared_exact(1)}));
  PreparedTransition swapped;
  // Without an exchange factor the order follows input positions, not IDs. First input 1 turns (7,
  // 4) into (4, 7) and (4, 7) into (7, 4), both with factor 1.
  swapped.canonical_first_input = 1;
  swapped.canonical_order_is_identity = false;
  EXPECT_EQ(canonical_parent_order(swapped, 7, 4), (CanonicalParentOrder{4, 7, prepared_exact(1)}));
  EXPECT_EQ(canonical_parent_order(swapped, 4, 7), (CanonicalParentOrder{7, 4, prepared_exact(1)}));

  // Keys of a contracted-colour-union construction (flows kept) and of an all-flow union (one flavour).
  const auto key = [](std::vector<std::uint32_t> flow, bool all_flow) {
    // The ancestry decides how much flow composition keeps: the whole flow for the contracted
    // colour union, a single flavour for the all-flow union.
    return RecurrenceKey::create({}, true, 0, 0, {0}, {},
                                 all_flow ? HelicityAncestry::all_flow_union(0)
                                          : HelicityAncestry::contracted_color_union(0, {{0, 0}}),
                                 std::move(flow), 0, {}, NoSourceBinding{}, std::nullopt);
  };
  PreparedTransition append_left;
  append_left.flavour_operation.kind = FlavourFlowOperationKind::AppendLeftResult;
  append_left.result_flavour = 5;
  // The left flow already ends in the result flavour 5, so it is not appended again. With 6 below,
  // {3, 5} grows to {3, 5, 6}. The right parent's 9 plays no part in either.
  EXPECT_EQ(compose_result_flavour_flow(append_left, key({3, 5}, false), key({9}, false)),
            (std::vector<std::uint32_t>{3, 5}));
  append_left.result_flavour = 6;
  EXPECT_EQ(compose_result_flavour_flow(append_left, key({3, 5}, false), key({9}, false)),
            (std::vector<std::uint32_t>{3, 5, 6}));
  // With all-flow keys the history {3, 5} is dropped and only the result flavour 6 remains.
  EXPECT_EQ(compose_result_flavour_flow(append_left, key({3, 5}, true), key({9}, true)),
            std::vector<std::uint32_t>{6});
  // The copy keeps result flavour 6. The right parent's flow {6} already ends in it, so it comes
  // back unchanged, and the left parent's 3 is ignored.
  PreparedTransition append_right = append_left;
  append_right.flavour_operation.kind = FlavourFlowOperationKind::AppendRightResult;
  EXPECT_EQ(compose_result_flavour_flow(append_right, key({3}, false), key({6}, false)), std::vector<std::uint32_t>{6});
  PreparedTransition concat;
  concat.flavour_operation.kind = FlavourFlowOperationKind::ConcatLeftRightResult;
  concat.result_flavour = 2;
  // Left flow, right flow and result flavour are joined in that order. Unlike the appends,
  // concatenation keeps a repeated flavour, giving three entries of 2.
  EXPECT_EQ(compose_result_flavour_flow(concat, key({2}, false), key({2}, false)),
            (std::vector<std::uint32_t>{2, 2, 2}));
  PreparedTransition constant;
  // A constant operation ignores both parents and returns its stored flow {4, 8}. With all-flow
  // keys only the last entry, 8, is kept.
  constant.flavour_operation = {FlavourFlowOperationKind::ConstantResult, {4, 8}};
  EXPECT_EQ(compose_result_flavour_flow(constant, key({2}, false), key({2}, false)), (std::vector<std::uint32_t>{4, 8}));
  EXPECT_EQ(compose_result_flavour_flow(constant, key({2}, true), key({2}, true)), std::vector<std::uint32_t>{8});
}

}  // namespace
}  // namespace trindle
