/*
 * Tests the step that enters one-slot source currents into a pending recurrence construction,
 * together with the helpers that step is built from. The first tests prepare a process and a model
 * template, often edit a copy of one, run construct_source_states into a fresh state, and compare
 * the outcome, the currents and the lookup tables with keys built by hand. The later tests call
 * the helpers directly: runtime dispatch domains, selected coverage, contribution rows, chirality
 * and crossing checks, insertion of a current and interning of its colour state. Refusals are
 * compared by their exact message, so a change of wording or of the order of checks shows up here.
 */
#include "recurrence/construct/source_phase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/source_currents.hpp"
#include "support/construction_driver.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

// The model template's IDs the builder inputs use: current states 1 gluon, 2 left-handed quark, 3
// left-handed antiquark, 4 right-handed quark, 5 right-handed antiquark; sources 1 and 2 the gluon
// of helicity -1 and +1, 3 and 4 the quark's, 5 and 6 the antiquark's.
constexpr std::uint32_t kSourcePhaseGluon = 1;
constexpr std::int32_t kSourcePhaseGluonCode = 21;

// The exact number 1 + 0i, as numerator and denominator pairs. It is the crossing phase expected
// of every fixed source in the unedited processes, and the factor of each expected runtime
// variant.
const ExactComplexRational kSourcePhaseOne{ExactRational(1, 1), ExactRational(0, 1)};

constexpr RecurrenceStrategy kSourcePhaseLayouts[] = {
    RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion, RecurrenceStrategy::ContractedColorUnion};

// A string's ID is its position in the catalog's table. A text that is not in the table fails the
// test without stopping it, and the value returned is then the table's size, which is no string's
// ID.
std::uint32_t source_phase_string_id(const TemplateCatalogView& catalogs, std::string_view text) {
  const auto found = std::find(catalogs.strings.begin(), catalogs.strings.end(), text);
  EXPECT_NE(found, catalogs.strings.end()) << text;
  return static_cast<std::uint32_t>(found - catalogs.strings.begin());
}

// The colour state of a source in `slot`: one component of that slot with its ports.
LCColorState source_phase_color_state(const TemplateCatalogView& catalogs, std::string_view shape,
                                      LCColorComponentKind kind, std::vector<LCColorPort> ports, std::uint32_t slot) {
  return LCColorState(source_phase_string_id(catalogs, shape), std::move(ports), {LCColorComponent({slot}, kind)});
}

LCColorState source_phase_gluon_color(const TemplateCatalogView& catalogs, std::uint32_t slot) {
  // A gluon carries both ports that the quark line's ends carry singly: {0, 1} as on the quark and
  // {0, 0} as on the antiquark, in that order. The order matters because the test compares whole
  // colour states.
  return source_phase_color_state(catalogs, "adjoint-segment", LCColorComponentKind::AdjointSegment,
                                  {{0, 1}, {0, 0}}, slot);
}

// The seed proof digest of model source "g-m", "u-p", ...
Sha256Digest source_phase_seed_digest(std::string_view source) {
  // For source "g-m" the hashed text is the model seed, then ":lc-seed:", then "g-m". The proof
  // comparisons hold only while this spelling matches the one the prepared model was built with.
  return sha256(fmt::format("{}:lc-seed:{}", test::kColourOrderedModelSeed, source));
}

// Runs the phase on a prepared construction (or another process and template of it) into a fresh
// state.
struct SourcePhaseRun {
  // The state is returned even when the run was refused, so that a test can check which currents
  // had been entered before the refusal.
  PendingConstructionState state;
  test::Outcome outcome;
};

SourcePhaseRun source_phase_run(RecurrenceStrategy layout, const test::PreparedConstruction& c,
                                const RecurrenceProcess& process, const TemplateCatalogView& catalogs) {
  // The catalogs are decoded from the process passed in, not taken from the prepared construction,
  // so that edits made to a copied process reach the phase. Decoding runs outside outcome_of, so
  // an error there is not recorded as the phase's outcome.
  const ProcessCatalogView process_catalogs = decode_process_catalogs(process);
  // The state is sized by the number of external legs, one source slot for each leg.
  SourcePhaseRun run{new_pending_construction_state(static_cast<std::uint32_t>(process.input.external_legs.size())),
                     {}};
  run.outcome = outcome_of(
      [&] { construct_source_states(layout, c.context_digest, process, process_catalogs, catalogs, run.state); });
  return run;
}

SourcePhaseRun source_phase_run(const test::PreparedConstruction& c) {
  return source_phase_run(c.layout, c, *c.process, c.template_catalogs);
}

// Every current is entered under its own ID, in its support-size list and nowhere else.
void source_phase_expect_tables(const PendingConstructionState& state) {
  // Filled in the loop to 0, 1, 2, ... so that it can be compared with the support-size list,
  // which has to name the currents in the order they were entered.
  std::vector<std::uint32_t> ids(state.currents.size());
  for (std::uint32_t id = 0; id < ids.size(); ++id) {
    ids[id] = id;
    // Finding each current's key under its own ID, together with the equal table sizes checked
    // after the loop, shows that keys and currents match one to one: no two currents share a key
    // and no key is left over.
    EXPECT_EQ(state.keys.find(state.currents[id].key), id);
    // Source currents are where the recurrence starts, so none has a contribution from parent
    // currents yet.
    EXPECT_TRUE(state.currents[id].contributions.empty());
    EXPECT_FALSE(state.currents[id].reflection_certificate.has_value());
  }
  EXPECT_EQ(state.keys.size(), ids.size());
  // The assertion guards the index on the next line. Since this is a helper, a failure returns
  // from the helper only and the calling test goes on.
  ASSERT_FALSE(state.support_size_lists.empty());
  // A source current is supported by its own slot alone, so all IDs belong in the first list, the
  // one for supports of one slot.
  EXPECT_EQ(state.support_size_lists[0], ids);
  for (std::size_t s = 1; s < state.support_size_lists.size(); ++s) EXPECT_TRUE(state.support_size_lists[s].empty());
}

// The gluon processes: two source states per slot (helicity -1 then +1, sources 1 and 2), slots 0
// and 1 incoming (momentum sign -1). Topology replay and contracted colour union give one current
// per state, all-flow union one per slot, dispatching over both states of the gluon's
// runtime-helicity contract 0 (variants 0 and 1) with the spin class 0 of every flow into the
// gluon.
TEST(SourcePhase, GluonSourcesInEveryLayout) {
  for (const RecurrenceStrategy layout : kSourcePhaseLayouts) {
    SCOPED_TRACE(static_cast<int>(layout));
    const test::PreparedConstruction c = test::prepare_construction(test::gluon_builder_input(4, layout));
    const SourcePhaseRun run = source_phase_run(c);
    ASSERT_EQ(run.outcome, ok());
    const RecurrenceTemplateView& view = c.recurrence_template->view();
    // Taken from source 1 but expected for both helicities, so the comparison relies on sources 1
    // and 2 sharing one quantum-number flow.
    const std::uint32_t quantum_numbers = view.source_records[1].quantum_number_flow_id;
    const std::vector<std::uint32_t> flavour{kSourcePhaseGluonCode};
    const bool all_flow = layout == RecurrenceStrategy::AllFlowUnion;
    ASSERT_EQ(run.state.currents.size(), all_flow ? 4u : 8u);
    source_phase_expect_tables(run.state);
    ASSERT_EQ(run.state.color_states.size(), 4u);
    // Counts the currents across all slots in the order they are entered, slot by slot and then
    // state by state. With two states per slot, slot 2 with state 1 is current 5; under all-flow
    // union the ID equals the slot.
    std::size_t id = 0;
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
      EXPECT_EQ(run.state.color_states.states()[slot], source_phase_gluon_color(c.template_catalogs, slot));
      const std::int32_t sign = slot < 2 ? -1 : 1;
      // Under all-flow union the inner loop runs once per slot, because the slot's two states are
      // variants of a single current instead of two currents.
      for (std::uint32_t state_index = 0; state_index < (all_flow ? 1u : 2u); ++state_index, ++id) {
        const PendingCurrent& current = run.state.currents[id];
        const std::int32_t helicity = state_index == 0 ? -1 : 1;
        std::optional<RecurrenceKey> expected;
        if (all_flow) {
          const std::vector<RecurrenceRuntimeVariant> variants = {
              {kSourcePhaseOne, 0xFFFFFFFF00000000ull, 0, 1, kSourcePhaseGluon, kSourcePhaseGluon, -1},
              {kSourcePhaseOne, 0x0000000100000001ull, 1, 2, kSourcePhaseGluon, kSourcePhaseGluon, 1}};
          // The ancestry names no single source state here, since the choice between the two is
          // left open; the states are listed in the key's dispatch domain instead.
          expected = RecurrenceKey::create(c.context_digest, false, kSourcePhaseGluon, slot, {slot}, {{slot, sign}},
                                           HelicityAncestry::all_flow_union(0), flavour, quantum_numbers, {0},
                                           RuntimeSourceDispatchDomain{0, {1, 2}, variants}, std::nullopt);
          // One current stands for several source states, so it has no crossing phase of its own.
          // The factor is kept per variant, as the first field of each expected row.
          EXPECT_FALSE(current.crossing_phase.has_value());
        } else {
          std::vector<RecurrenceSourceState> pairs{{slot, state_index}};
          HelicityAncestry ancestry = layout == RecurrenceStrategy::TopologyReplay
                                          ? HelicityAncestry::topology_replay(helicity, pairs)
                                          : HelicityAncestry::contracted_color_union(helicity, pairs);
          // Source IDs start at 1, so state 0 takes source template 1 and state 1 takes source
          // template 2.
          expected = RecurrenceKey::create(c.context_digest, false, kSourcePhaseGluon, slot, {slot}, {{slot, sign}},
                                           ancestry, flavour, quantum_numbers, {0},
                                           FixedSourceTemplate{1 + state_index}, std::nullopt);
          EXPECT_EQ(current.crossing_phase, kSourcePhaseOne);
        }
        EXPECT_EQ(current.key, *expected) << id;
        // A gluon's colour is an adjoint word: its proof roots at the seed of the source filling it
        // (the contract's first variant's under all-flow union).
        const Sha256Digest seed = source_phase_seed_digest(state_index == 0 ? "g-m" : "g-p");
        // The slot is passed twice, first as the colour state's ID and then as the source slot.
        // The two agree because each slot adds exactly one new colour state, in slot order; the
        // two helicities of a slot share it.
        EXPECT_EQ(current.reflection_proof,
                  build_source_reflection_proof(run.state.color_states.states(), slot, slot, seed));
        EXPECT_TRUE(current.fermion_pairing_support.empty());
      }
    }
  }
}

// q(0) qbar(1) -> g(2), each source state on its own source's template: the quark (fundamental end
// of slot 0) and the antiquark (antifundamental end of slot 1) carry no reflection proof; every source admits the one pairing rule (a quark's line leaves its support
// under it, none leaves a gluon's); under all-flow union the quark has no runtime-helicity
// contract.
TEST(SourcePhase, QuarkLineSources) {
  for (const RecurrenceStrategy layout : kSourcePhaseLayouts) {
    SCOPED_TRACE(static_cast<int>(layout));
    const test::PreparedConstruction c = test::prepare_construction(test::quark_gluon_builder_input(1, layout));
    const SourcePhaseRun run = source_phase_run(c);
    // Slot 0 holds the quark, whose first source is template 3. The refusal therefore comes before
    // anything has been entered, which is why the list of currents has to be empty.
    if (layout == RecurrenceStrategy::AllFlowUnion) {
      EXPECT_EQ(run.outcome, invalid_argument("source template 3 has no certified runtime-helicity variant"));
      EXPECT_TRUE(run.state.currents.empty());
      continue;
    }
    ASSERT_EQ(run.outcome, ok());
    ASSERT_EQ(run.state.currents.size(), 6u);
    source_phase_expect_tables(run.state);
    const TemplateCatalogView& catalogs = c.template_catalogs;
    // The expected order is the slot order, which makes each colour state's ID equal to its slot.
    // Both helicities of a slot share one state, so six currents need only three.
    const std::vector<LCColorState> colors = {
        source_phase_color_state(catalogs, "fundamental-open-string", LCColorComponentKind::OpenString, {{0, 1}}, 0),
        source_phase_color_state(catalogs, "antifundamental-open-string", LCColorComponentKind::OpenString, {{0, 0}},
                                 1),
        source_phase_gluon_color(catalogs, 2)};
    ASSERT_EQ(std::vector<LCColorState>(run.state.color_states.states().begin(), run.state.color_states.states().end()),
              colors);
    const RecurrenceTemplateView& view = c.recurrence_template->view();
    struct Expected {
      std::uint32_t state;
      std::uint32_t source;
      std::int32_t flavour;
    };
    // Rows stand in current-ID order, two per slot, with state index 0 before 1. Current 3, for
    // example, is slot 1 with state index 1: the left-handed antiquark's state 3, filled by source
    // 6, with flavour -2. Within a slot the sources ascend while the current-state IDs need not.
    const Expected expected[] = {{2, 3, 2}, {4, 4, 2}, {5, 5, -2}, {3, 6, -2}, {1, 1, 21}, {1, 2, 21}};
    for (std::uint32_t id = 0; id < 6; ++id) {
      const std::uint32_t slot = id / 2;
      const std::uint32_t state_index = id % 2;
      const std::int32_t spin = state_index == 0 ? -1 : 1;
      std::vector<RecurrenceSourceState> pairs{{slot, state_index}};
      // The flavour is converted to unsigned before it enters the key, so an antiquark's -2
      // becomes 4294967294. Slots 0 and 1 are incoming and take momentum sign -1, slot 2 takes +1.
      const RecurrenceKey key = RecurrenceKey::create(
          c.context_digest, false, expected[id].state, slot, {slot}, {{slot, slot < 2 ? -1 : 1}},
          layout == RecurrenceStrategy::TopologyReplay ? HelicityAncestry::topology_replay(spin, pairs)
                                                       : HelicityAncestry::contracted_color_union(spin, pairs),
          {static_cast<std::uint32_t>(expected[id].flavour)},
          view.source_records[expected[id].source].quantum_number_flow_id, {0},
          FixedSourceTemplate{expected[id].source}, std::nullopt);
      const PendingCurrent& current = run.state.currents[id];
      EXPECT_EQ(current.key, key) << id;
      EXPECT_EQ(current.crossing_phase, kSourcePhaseOne);
      EXPECT_EQ(current.reflection_proof.has_value(), slot == 2) << id;
      // The set holds pairing rule 0 even for the gluon of this process. In the all-gluon
      // processes above the same set is empty, so it depends on the process and not on the
      // particle alone.
      EXPECT_EQ(current.fermion_pairing_support, std::set<std::uint32_t>{0}) << id;
    }
  }
}

// A source state may sit on another current-state template than its source's canonical one when
// the two are crossing-compatible: the key takes the state's own template under topology replay,
// the contract's full state under all-flow union, whose variant records the state's template as
// the crossed state.
TEST(SourcePhase, KeysTakeTheStatesEffectiveTemplate) {
  for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const test::PreparedConstruction c = test::prepare_construction(test::gluon_builder_input(4, layout));
    const RecurrenceTemplateView& model = c.recurrence_template->view();
    std::vector<TemplateCurrentStateRecord> states(model.current_state_records.begin(),
                                                   model.current_state_records.end());
    // The copy keeps every property of the gluon's state and differs only in its identifiers, so
    // it stays crossing-compatible with the original. Changing the chirality or the basis here
    // would lead to a refusal instead.
    TemplateCurrentStateRecord copy = states[kSourcePhaseGluon];
    // The new ID is the position the copy takes at the end of the table, because templates are
    // looked up by position.
    copy.id = static_cast<std::uint32_t>(states.size());
    copy.template_string_id += 1;  // the identifiers are not compared
    copy.semantic_digest_id += 1;
    states.push_back(copy);
    RecurrenceTemplateView view = model;
    view.current_state_records = states;
    TemplateCatalogView catalogs = c.template_catalogs;
    // The catalogs point at the local view, so the view and the edited state table must both stay
    // alive until the run below has finished.
    catalogs.template_view = &view;
    RecurrenceProcess process = *c.process;
    // Each gluon slot has two rows, so row 1 is slot 0 with helicity +1. Only this state moves to
    // the copied template; its neighbour at row 0 stays on the canonical one and serves as the
    // control.
    process.input.source_states[1].current_state_template_id = copy.id;
    const SourcePhaseRun run = source_phase_run(layout, c, process, catalogs);
    ASSERT_EQ(run.outcome, ok());
    if (layout == RecurrenceStrategy::TopologyReplay) {
      ASSERT_EQ(run.state.currents.size(), 8u);
      EXPECT_EQ(run.state.currents[0].key.current_state_template(), kSourcePhaseGluon);
      EXPECT_EQ(run.state.currents[1].key.current_state_template(), copy.id);
    } else {
      ASSERT_EQ(run.state.currents.size(), 4u);
      EXPECT_EQ(run.state.currents[0].key.current_state_template(), kSourcePhaseGluon);
      // The key names the contract's state, so the moved template can be seen only inside the
      // dispatch domain: variant 1 has the copy as crossed state while its own state remains the
      // gluon's.
      const auto& domain = std::get<RuntimeSourceDispatchDomain>(run.state.currents[0].key.source_binding());
      ASSERT_EQ(domain.variants.size(), 2u);
      EXPECT_EQ(domain.variants[0].crossed_state, kSourcePhaseGluon);
      EXPECT_EQ(domain.variants[1].crossed_state, copy.id);
      EXPECT_EQ(domain.variants[1].state, kSourcePhaseGluon);
    }
  }
}

// A slot without source states gets no current: skipped under topology replay, refused under
// all-flow union after the earlier slots' currents were entered.
TEST(SourcePhase, SlotWithoutStatesIsSkippedExceptUnderAllFlowUnion) {
  for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion}) {
    const test::PreparedConstruction c = test::prepare_construction(test::gluon_builder_input(4, layout));
    RecurrenceProcess process = *c.process;
    // Only the count is cleared. The leg stays in the process, so the last slot keeps its number 3
    // and is not moved up to 2.
    process.input.external_legs[2].source_state_count = 0;
    const SourcePhaseRun run = source_phase_run(layout, c, process, c.template_catalogs);
    std::vector<std::uint32_t> slots;
    // The support of a source current is a single slot, so its first entry tells which slot the
    // current came from.
    for (const PendingCurrent& current : run.state.currents) slots.push_back(current.key.support_source_slots()[0]);
    if (layout == RecurrenceStrategy::TopologyReplay) {
      EXPECT_EQ(run.outcome, ok());
      EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 0, 1, 1, 3, 3}));
    } else {
      EXPECT_EQ(run.outcome,
                invalid_argument("all-flow-union source has no certified runtime-helicity dispatch domain"));
      // Slots are handled in ascending order and a refusal does not undo earlier work, so the
      // currents of slots 0 and 1 remain while slot 3 is never reached.
      EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 1}));
    }
  }
}

// Each case breaks one column of an otherwise valid four-gluon process, and the phase has to name
// that fault instead of entering a wrong current.
TEST(SourcePhase, RefusesBrokenSourceRows) {
  const test::PreparedConstruction c =
      test::prepare_construction(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
  struct Case {
    std::function<void(RecurrenceBuilderInput&)> edit;
    test::Outcome outcome;
  };
  // The table has 4 legs times 2 states, so 8 rows. A leg starting at row 7 with 2 states would
  // reach up to 9, past the end. Source template 7 is one past the model's last source, 6. Current
  // state 2 is a left-handed quark with chirality -1, which contradicts the gluon row's 0.
  const Case cases[] = {
      {[](RecurrenceBuilderInput& in) { in.external_legs[1].source_state_start = 7; },
       invalid_argument("recurrence source-state range range 7..9 exceeds table length 8")},
      {[](RecurrenceBuilderInput& in) {
         // Mode 1 turns on the selected coverage. The last selected pair asks for state 2 of slot
         // 3, but a slot here has only states 0 and 1.
         in.header[0].selected_source_mode = 1;
         in.selected_source_coverage = {{0, 0}, {1, 1}, {2, 0}, {3, 2}};
       },
       invalid_argument("retained recurrence source state is absent")},
      {[](RecurrenceBuilderInput& in) { in.source_states[3].source_template_id = 7; },
       invalid_argument("source template is absent")},
      {[](RecurrenceBuilderInput& in) { in.source_states[4].chirality = 1; },
       invalid_argument("process source chirality 1 does not match effective current-state chirality 0")},
      {[](RecurrenceBuilderInput& in) { in.source_states[5].current_state_template_id = 2; },
       invalid_argument("process source chirality 0 does not match effective current-state chirality -1")},
      {[](RecurrenceBuilderInput& in) { in.source_states[2].crossing_phase_factor_id = 1000; },
       invalid_argument("source crossing phase factor 1000 is absent")},
      {[](RecurrenceBuilderInput& in) { in.source_states[6].momentum_sign = 0; },
       invalid_argument("momentum term 0 has zero coefficient")},
  };
  for (const Case& k : cases) {
    // Every case edits a fresh copy, so no edit carries over to the next case or into the shared
    // construction.
    RecurrenceProcess process = *c.process;
    k.edit(process.input);
    EXPECT_EQ(source_phase_run(c.layout, c, process, c.template_catalogs).outcome, k.outcome);
  }
}

// All-flow-union sources over edited runtime-helicity contracts of the model (contract 0: the
// gluon's variants 0 and 1 of sources 1 and 2).
TEST(SourcePhase, AllFlowUnionRowsFollowTheirContracts) {
  const test::PreparedConstruction c =
      test::prepare_construction(test::gluon_builder_input(4, RecurrenceStrategy::AllFlowUnion));
  const RecurrenceTemplateView& model = c.recurrence_template->view();
  struct Case {
    std::string name;
    std::function<void(std::vector<TemplateRuntimeHelicityContractRecord>&,
                       std::vector<TemplateRuntimeHelicityVariantRecord>&)>
        edit;
    test::Outcome outcome;
  };
  // A second contract of the gluon holding variant 1 alone, or a copy of it.
  const auto split = [](std::vector<TemplateRuntimeHelicityContractRecord>& contracts,
                        std::vector<TemplateRuntimeHelicityVariantRecord>& variants, bool copy) {
    // The second contract starts as a copy of the first, so it differs from it only in its ID and
    // in the range of variants it covers.
    TemplateRuntimeHelicityContractRecord second = contracts[0];
    second.id = 1;
    second.variant_offset = 1;
    second.variant_count = 1;
    // With a copy, variant 2 repeats variant 1 while contract 0 still covers variants 0 and 1.
    // Source template 2 is then reachable through two contracts, which the phase refuses as
    // ambiguous.
    if (copy) {
      second.variant_offset = 2;
      variants.push_back(variants[1]);
      variants[2].id = 2;
    } else {
      // Without a copy, contract 0 shrinks to variant 0 so that the two ranges, 0..1 and 1..2, do
      // not overlap.
      contracts[0].variant_count = 1;
    }
    // The last variant is the one the second contract covers in both branches: variant 1 without a
    // copy, variant 2 with one. Its contract ID must agree with the range that covers it.
    variants.back().contract_id = 1;
    contracts.push_back(second);
  };
  // The stale case sets variant 0's source state to template 0, whereas source 1 has the gluon's
  // template 1. The range case lets a contract claim variants 0..3 from a table of two.
  const Case cases[] = {
      {"two contracts", [&](auto& k, auto& v) { split(k, v, false); }, ok()},
      {"ambiguous", [&](auto& k, auto& v) { split(k, v, true); },
       invalid_argument("source template 2 belongs to ambiguous runtime-helicity variants")},
      {"no contract", [](auto& k, auto&) { k.clear(); },
       invalid_argument("source template 1 has no certified runtime-helicity variant")},
      {"stale", [](auto&, auto& v) { v[0].source_state_template_id = 0; },
       invalid_argument("runtime-helicity variant 0 source-state contract is stale")},
      {"range", [](auto& k, auto&) { k[0].variant_count = 3; },
       invalid_argument("runtime-helicity variants range 0..3 exceeds table length 2")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The records are copied for each case because the edits add, remove and change rows, and the
    // prepared model has to stay as it is for the next case.
    std::vector<TemplateRuntimeHelicityContractRecord> contracts(model.runtime_helicity_contract_records.begin(),
                                                                 model.runtime_helicity_contract_records.end());
    std::vector<TemplateRuntimeHelicityVariantRecord> variants(model.runtime_helicity_variant_records.begin(),
                                                               model.runtime_helicity_variant_records.end());
    k.edit(contracts, variants);
    RecurrenceTemplateView view = model;
    view.runtime_helicity_contract_records = contracts;
    view.runtime_helicity_variant_records = variants;
    TemplateCatalogView catalogs = c.template_catalogs;
    catalogs.template_view = &view;
    const SourcePhaseRun run = source_phase_run(c.layout, c, *c.process, catalogs);
    EXPECT_EQ(run.outcome, k.outcome);
    // Only the split into two contracts is accepted; the refused cases have no finished currents
    // to look at.
    if (k.outcome != ok()) continue;
    // Two currents per slot, the lower contract first, each dispatching over its one variant.
    ASSERT_EQ(run.state.currents.size(), 8u);
    // Current 5, for example, must be slot 2 with domain 1, dispatching over variant 1 alone,
    // which is filled by source template 2.
    for (std::uint32_t id = 0; id < 8; ++id) {
      const auto* domain = std::get_if<RuntimeSourceDispatchDomain>(&run.state.currents[id].key.source_binding());
      ASSERT_NE(domain, nullptr);
      EXPECT_EQ(domain->domain_id, id % 2);
      EXPECT_EQ(domain->source_templates, std::vector<std::uint32_t>{1 + id % 2});
      ASSERT_EQ(domain->variants.size(), 1u);
      EXPECT_EQ(domain->variants[0].variant_id, id % 2);
      EXPECT_EQ(run.state.currents[id].key.support_source_slots()[0], id / 2);
    }
  }
}

// Two variants of a runtime source as the contract resolution gives them: (source state, variant
// ID, source template).
RecurrenceRuntimeVariant source_phase_variant(std::uint32_t state, std::uint32_t variant, std::uint32_t source) {
  // Only the three columns the domain test varies are parameters. The factor is 1 and both
  // current-state templates are the gluon's in every row.
  return {kSourcePhaseOne, state, variant, source, kSourcePhaseGluon, kSourcePhaseGluon, 0};
}

TEST(RuntimeSourceDispatchDomain, ChecksVariantsAndListsEachSourceTemplateOnce) {
  struct Case {
    std::uint32_t domain;
    std::vector<RecurrenceRuntimeVariant> variants;
    test::Outcome outcome;
  };
  // Source states must ascend strictly in row order. Variant IDs need only be distinct: the
  // accepted row has 7, 2, 5. For the IDs 5, 2, 5 the refusal names row 2, where the repeated 5
  // lands once they are sorted to 2, 5, 5.
  const Case cases[] = {
      {0xFFFFFFFF, {source_phase_variant(0, 0, 1)},
       invalid_argument("runtime source-dispatch domain reserves the u32 sentinel")},
      {3, {}, invalid_argument("runtime source-dispatch domain requires concrete variants")},
      {3, {source_phase_variant(1, 0, 1), source_phase_variant(1, 1, 2)},
       invalid_argument("runtime source-state variants are not strictly ordered at row 1")},
      {3, {source_phase_variant(2, 0, 1), source_phase_variant(1, 1, 2)},
       invalid_argument("runtime source-state variants are not strictly ordered at row 1")},
      {3, {source_phase_variant(0, 5, 1), source_phase_variant(1, 2, 2), source_phase_variant(2, 5, 4)},
       invalid_argument("runtime-helicity variant IDs are not strictly ordered at row 2")},
      {3, {source_phase_variant(0, 7, 4), source_phase_variant(1, 2, 1), source_phase_variant(2, 5, 4)}, ok()},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(outcome_of([&] { (void)build_runtime_source_dispatch_domain(k.domain, k.variants); }), k.outcome);
  }
  // The accepted case is picked by position, so it has to remain the last entry of the table.
  const Case& accepted = cases[std::size(cases) - 1];
  const SourceBinding binding = build_runtime_source_dispatch_domain(accepted.domain, accepted.variants);
  // The sources 4, 1, 4 give the list {1, 4}, ascending and without the repeat, while the variants
  // keep their given order.
  EXPECT_EQ(binding, SourceBinding(RuntimeSourceDispatchDomain{3, {1, 4}, accepted.variants}));
}

TEST(GenerationSelectedCoverage, RetainsEveryStateOrTheSelectedOnes) {
  const test::PreparedConstruction c =
      test::prepare_construction(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
  struct Case {
    std::function<void(RecurrenceBuilderInput&)> edit;
    std::uint32_t slot;
    std::vector<std::uint32_t> indexes;
    test::Outcome outcome;
  };
  const auto select = [](std::vector<BuilderSelectedSourceRow> rows) {
    // The rows are captured by value because the returned function runs later, in the case loop,
    // when the parameter no longer exists.
    return [rows](RecurrenceBuilderInput& in) {
      in.header[0].selected_source_mode = 1;
      in.selected_source_coverage = rows;
    };
  };
  // With coverage rows {0, 1}, {1, 0}, {1, 1}, {2, 1}, slot 1 keeps states 0 and 1 and slot 2
  // keeps state 1. A slot without states gives an empty list when nothing is selected, but a slot
  // missing from a selection is refused. The count 0x100000001 does not fit 32 bits and would be
  // cut to 1, so it must be refused and not converted.
  const Case cases[] = {
      {[](RecurrenceBuilderInput&) {}, 2, {0, 1}, ok()},
      {[](RecurrenceBuilderInput& in) { in.external_legs[2].source_state_count = 0; }, 2, {}, ok()},
      {[](RecurrenceBuilderInput&) {}, 4, {}, invalid_argument("recurrence source slot is absent")},
      {[](RecurrenceBuilderInput& in) { in.header[0].selected_source_mode = 2; }, 0, {},
       invalid_argument("header.selected_source_mode must be zero or one, found 2")},
      {select({{0, 1}, {1, 0}, {1, 1}, {2, 1}}), 1, {0, 1}, ok()},
      {select({{0, 1}, {1, 0}, {1, 1}, {2, 1}}), 2, {1}, ok()},
      {select({{0, 1}, {2, 1}}), 1, {},
       invalid_argument("generation-selected recurrence coverage has no state for source slot 1")},
      {[](RecurrenceBuilderInput& in) { in.external_legs[3].source_state_count = 0x100000001ull; }, 3, {},
       invalid_argument("source-state index exceeds the u32 ID domain")},
  };
  for (const Case& k : cases) {
    RecurrenceProcess process = *c.process;
    k.edit(process.input);
    // Starts empty for each case and is assigned only when the call succeeds, which is why the
    // refused cases expect an empty list.
    std::vector<std::uint32_t> indexes;
    EXPECT_EQ(outcome_of([&] { indexes = check_generation_selected_coverage(process, k.slot); }), k.outcome);
    EXPECT_EQ(indexes, k.indexes);
  }
}

TEST(RecurrenceContributionRow, NeedsParentsAndANonzeroFactor) {
  // Builds equal columns anew on each call, so one set can be handed to the builder and another
  // compared with the result.
  const auto columns = [] {
    return ContributionParentColumns::create(1, {4, 2}, {7, 7}, {{{0, 1}}, {{1, 1}}}, 7, 3, 5, 0, Sha256Digest{},
                                             0xFFFFFFFF);
  };
  // The real part is zero but the value is not: the factor check must look at both parts before it
  // refuses.
  const ExactComplexRational imaginary{ExactRational(0, 1), ExactRational(-2, 3)};
  EXPECT_EQ(outcome_of([&] { (void)build_recurrence_contribution_row(0, 9, {}, columns(), imaginary); }),
            invalid_argument("recurrence contribution requires at least one parent current"));
  EXPECT_EQ(outcome_of([&] { (void)build_recurrence_contribution_row(0, 9, {4, 2}, columns(), ExactComplexRational{}); }),
            invalid_argument("recurrence contribution factor must not be zero"));
  std::vector<std::uint32_t> parents{1, 0};
  // The extra capacity is there for the check further down: the stored row must hold room for just
  // its two parents, however much the caller had reserved.
  parents.reserve(64);
  const RecurrenceContributionRow row = build_recurrence_contribution_row(5, 9, parents, columns(), imaginary);
  EXPECT_EQ(row.parents, parents);
  EXPECT_EQ(row.parents.capacity(), 2u);
  EXPECT_EQ(row.factor, imaginary);
  EXPECT_EQ(row.columns, columns());
  EXPECT_EQ(row.id, 5u);
  EXPECT_EQ(row.result_current, 9u);
}

// Current-state records that differ from `base` in the columns `edit` changes.
TemplateCurrentStateRecord source_phase_state(std::function<void(TemplateCurrentStateRecord&)> edit) {
  TemplateCurrentStateRecord r;
  r.id = 1;
  r.template_string_id = 10;
  r.particle_id = 2;
  r.anti_particle_id = -2;
  r.species_string_id = 11;
  r.color_representation = 3;
  r.basis_string_id = 12;
  r.dimension = 2;
  r.chirality = -1;
  r.semantic_digest_id = 13;
  // Passing {} gives an empty std::function, which throws when called, so the base record is
  // returned without an edit in that case.
  if (edit) edit(r);
  return r;
}

TEST(ProcessSourceMatchesCurrentState, ChecksChiralityThenCrossingCompatibility) {
  struct Case {
    std::string name;
    std::function<void(TemplateCurrentStateRecord&)> effective;
    std::int32_t row_chirality;
    test::Outcome final_state;
    test::Outcome initial_state;
  };
  const test::Outcome incompatible =
      invalid_argument("source template 4 and effective current-state template 1 are not crossing-compatible");
  // These changes alone must not break crossing compatibility. The new chirality 1 only has to
  // agree with the process row, and the other cases add one more difference on top.
  const auto identifiers_and_chirality = [](TemplateCurrentStateRecord& r) {
    r.id = 1;
    r.template_string_id = 20;
    r.semantic_digest_id = 21;
    r.chirality = 1;
  };
  // Swapping particle and antiparticle is accepted for an initial-state leg and refused for a
  // final-state one, while another basis is refused for both. The last case also changes the
  // colour, yet the chirality message is expected, so chirality is checked first.
  const Case cases[] = {
      {"identifiers and chirality", identifiers_and_chirality, 1, ok(), ok()},
      {"particle",
       [&](TemplateCurrentStateRecord& r) {
         identifiers_and_chirality(r);
         r.particle_id = -2;
         r.anti_particle_id = 2;
       },
       1, incompatible, ok()},
      {"basis",
       [&](TemplateCurrentStateRecord& r) {
         identifiers_and_chirality(r);
         r.basis_string_id = 14;
       },
       1, incompatible, incompatible},
      {"colour and row chirality",
       [&](TemplateCurrentStateRecord& r) {
         identifiers_and_chirality(r);
         r.color_representation = -3;
       },
       -1, invalid_argument("process source chirality -1 does not match effective current-state chirality 1"),
       invalid_argument("process source chirality -1 does not match effective current-state chirality 1")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Position 0 is the source's canonical template and position 1 the effective one the row
    // names. The calls below differ only in their first argument, which is true for an
    // initial-state leg.
    const std::vector<TemplateCurrentStateRecord> states = {source_phase_state({}), source_phase_state(k.effective)};
    BuilderSourceStateRow row;
    row.chirality = k.row_chirality;
    row.current_state_template_id = 1;
    row.source_template_id = 4;
    EXPECT_EQ(outcome_of([&] { process_source_matches_current_state(false, row, 0, states); }), k.final_state);
    EXPECT_EQ(outcome_of([&] { process_source_matches_current_state(true, row, 0, states); }), k.initial_state);
  }
  // With a single record, position 1 does not exist. It is asked for first as the canonical
  // template and then as the effective one, so that each lookup gives its own message.
  const std::vector<TemplateCurrentStateRecord> states = {source_phase_state({})};
  BuilderSourceStateRow row;
  row.chirality = -1;
  EXPECT_EQ(outcome_of([&] { process_source_matches_current_state(false, row, 1, states); }),
            invalid_argument("source canonical current-state template is absent"));
  row.current_state_template_id = 1;
  EXPECT_EQ(outcome_of([&] { process_source_matches_current_state(false, row, 0, states); }),
            invalid_argument("source effective current-state template is absent"));
}

// Source currents of slot 0 filled by the model's gluon source g-m, with the given proof and
// crossing phase.
struct SourceCurrentsFixture {
  test::PreparedConstruction c =
      test::prepare_construction(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
  PendingConstructionState state = new_pending_construction_state(4);
  // Members are initialised in the order they are declared, and this one reads the construction
  // and writes into the state, so it must stay below both.
  std::uint32_t color = intern_source_color_state(0, view().source_records[1], view().current_state_records,
                                                  c.template_catalogs.digests, state.color_states);

  const RecurrenceTemplateView& view() const { return c.recurrence_template->view(); }

  // The seed is free, so a test can make two proofs for the same colour state and slot whose
  // lineages differ.
  std::optional<CurrentReflectionProof> proof(std::string_view seed) const {
    return build_source_reflection_proof(state.color_states.states(), color, 0, sha256(seed));
  }

  // Only the proof and the crossing phase vary between calls. Neither is part of the key, so two
  // inserted inputs always meet on the same current.
  SourceCurrentInput input(std::optional<CurrentReflectionProof> proof,
                           std::optional<ExactComplexRational> crossing_phase) const {
    const TemplateSourceRecord& source = view().source_records[1];
    return {kSourcePhaseGluon, color, 0, 1,
            HelicityAncestry::topology_replay(-1, {{0, 0}}), source.flavour_flow_id,
            source.quantum_number_flow_id, std::move(proof), FixedSourceTemplate{1}, std::move(crossing_phase)};
  }

  void insert(SourceCurrentInput input) {
    const std::vector<std::uint32_t> orders{0};
    insert_source_current(c.context_digest, std::move(input), orders, nullptr, view(), state);
  }
};

TEST(InsertSourceCurrent, MergesEqualKeysWithEqualCrossingPhases) {
  SourceCurrentsFixture f;
  const std::optional<CurrentReflectionProof> first = f.proof("first seed");
  const std::optional<CurrentReflectionProof> second = f.proof("second seed");
  ASSERT_TRUE(first && second);
  f.insert(f.input(first, kSourcePhaseOne));
  f.insert(f.input(second, kSourcePhaseOne));
  ASSERT_EQ(f.state.currents.size(), 1u);
  source_phase_expect_tables(f.state);
  const std::optional<CurrentReflectionProof>& merged = f.state.currents[0].reflection_proof;
  ASSERT_TRUE(merged.has_value());
  // The merged lineage joins the roots of both proofs in canonical form, so it does not depend on
  // which current was inserted first.
  EXPECT_EQ(merged->lineage, canonical_digest_lineage({first->lineage[0], second->lineage[0]}));
  // The digest has to be computed again over the merged lineage; keeping the first proof's digest
  // would leave it out of step with its contents.
  EXPECT_EQ(merged->digest,
            current_reflection_proof_digest(merged->phase, merged->lineage, merged->color_identity_digest));
  // A merge with a current without proof drops the proof.
  f.insert(f.input(std::nullopt, kSourcePhaseOne));
  EXPECT_FALSE(f.state.currents[0].reflection_proof.has_value());
  EXPECT_EQ(f.state.currents.size(), 1u);
}

TEST(InsertSourceCurrent, RefusesEqualKeysWithDifferentCrossingPhases) {
  const ExactComplexRational two{ExactRational(2, 1), ExactRational(0, 1)};
  // A missing phase does not count as 1: present against absent is refused in either order, just
  // like 1 against 2.
  const std::optional<ExactComplexRational> phases[][2] = {
      {kSourcePhaseOne, two}, {kSourcePhaseOne, std::nullopt}, {std::nullopt, kSourcePhaseOne}};
  for (const auto& [first, second] : phases) {
    SourceCurrentsFixture f;
    f.insert(f.input(f.proof("seed"), first));
    EXPECT_EQ(outcome_of([&] { f.insert(f.input(f.proof("seed"), second)); }),
              invalid_argument("equivalent source currents have different exact factors"));
    // The refused insert must leave the table as it was, with the first current and its phase
    // unchanged.
    EXPECT_EQ(f.state.currents.size(), 1u);
    EXPECT_EQ(f.state.currents[0].crossing_phase, first);
  }
}

TEST(InsertSourceCurrent, RefusesAnAbsentFlavourFlow) {
  SourceCurrentsFixture f;
  SourceCurrentInput input = f.input(std::nullopt, kSourcePhaseOne);
  // The number of flows is the first index past the end, the smallest value that has to be
  // refused.
  input.flavour_flow = static_cast<std::uint32_t>(f.view().flavour_flow_ranges.size());
  EXPECT_EQ(outcome_of([&] { f.insert(std::move(input)); }),
            invalid_argument(fmt::format("source flavour flow sequence {} is absent", f.view().flavour_flow_ranges.size())));
  // The flow is checked before anything is entered, so no partly built current is left behind.
  EXPECT_TRUE(f.state.currents.empty());
}

TEST(InternSourceColorState, NeedsTheCanonicalCurrentState) {
  SourceCurrentsFixture f;
  // A copy, because its state template is overwritten further down.
  TemplateSourceRecord source = f.view().source_records[3];
  // The quark's state in slot 2 is new; the gluon's in slot 0 was interned already.
  EXPECT_EQ(intern_source_color_state(2, source, f.view().current_state_records, f.c.template_catalogs.digests,
                                      f.state.color_states),
            1u);
  // Source 2 has the other helicity but the same colour in the same slot, so it finds the state
  // that source 1 created when the fixture was built.
  EXPECT_EQ(intern_source_color_state(0, f.view().source_records[2], f.view().current_state_records,
                                      f.c.template_catalogs.digests, f.state.color_states),
            0u);
  source.state_template_id = static_cast<std::uint32_t>(f.view().current_state_records.size());
  EXPECT_EQ(outcome_of([&] {
              (void)intern_source_color_state(2, source, f.view().current_state_records, f.c.template_catalogs.digests,
                                              f.state.color_states);
            }),
            invalid_argument("source current-state template is absent"));
  // Only the gluon's and the quark's states are there: neither the repeated lookup nor the refused
  // one has added a state.
  EXPECT_EQ(f.state.color_states.size(), 2u);
}

}  // namespace
}  // namespace trindle
