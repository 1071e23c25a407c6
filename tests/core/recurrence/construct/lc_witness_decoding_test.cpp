/*
 * Tests the reading of template tables into typed recurrence objects: names, exact factors,
 * coupling orders, color-transition witnesses and source color seeds, then the row lookups that
 * serve closures and parent currents. One hand-written template holds the tables, which refer to
 * each other by ids and by start-and-count ranges, and a view points into its vectors. Refusal
 * cases begin with valid rows and alter fields until a particular check fails. The view reads the
 * vectors in place, so a changed element is seen at once, but a vector must not grow after it has
 * been attached.
 */
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/row_steps.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// A small template by hand: strings "0", "1", "QCD", "QED", "shape"; one digest; the factor 1;
// coupling-order sets {QCD: 2, QED: 1} and {QCD: 1, QCD: 3}; u32 sequences [] and the witness's
// port lists ([0, 0, 1, 0], [0, 1], six values, [2, 0]); one colour contraction owning the witness.
struct WitnessTemplate {
  std::string pool = "01QCDQEDshape";
  // Each pair is a start and a length in the pool: {5, 3} cuts out "QED" and {8, 5} cuts out
  // "shape". Other rows name a string by its place in this list, so "shape" is 4.
  std::vector<TemplateStringRange> string_ranges{{0, 1}, {1, 1}, {2, 3}, {5, 3}, {8, 5}};
  std::vector<TemplateDigestRecord> digests{{0, Sha256Digest{7}}};
  std::vector<TemplateExactFactorRecord> factors{{0, 1, 1, 0, 1}};
  // Each row is an id, a start and a count: {1, 2, 2} builds set 1 from the terms at positions 2
  // and 3.
  std::vector<TemplateIdentifiedRange> coupling_ranges{{0, 0, 2}, {1, 2, 2}};
  // Each row is a set id, a name string id and an order, so {0, 3, 1} gives QED order 1 in set 0.
  std::vector<TemplateCouplingOrderTermRecord> coupling_terms{{0, 2, 2}, {0, 3, 1}, {1, 2, 1}, {1, 2, 3}};
  // Ranges may overlap: sequence 3 covers the first six values, across sequences 1 and 2. Six is
  // not a multiple of four and is more than two, so it is the wrong length both for port pairings
  // and for the inputs of a binary flow.
  std::vector<TemplateIdentifiedRange> sequence_ranges{{0, 0, 0}, {1, 0, 4}, {2, 4, 2}, {3, 0, 6}, {4, 6, 2}};
  std::vector<std::uint32_t> sequence_values{0, 0, 1, 0, 0, 1, 2, 0};  // then [0, 1] and [0, 0]
  std::vector<TemplateIdentifiedRange> spin_ranges{{0, 0, 2}};
  std::vector<std::int32_t> spin_values{1, -1};
  // Flavour flow 0 is the only one, so a flavour sequence that names 1 points at nothing.
  std::vector<TemplateIdentifiedRange> flavour_ranges{{0, 0, 1}};
  std::vector<std::int32_t> flavour_values{21};
  std::vector<TemplateQuantumFlowRecord> flows;
  std::vector<TemplateCurrentStateRecord> states;
  std::vector<TemplateColorContractionRecord> contractions;
  std::vector<TemplateLcColorTransitionWitnessRecord> witnesses;
  // Points into the members above. A copy of this struct would carry a view of the first object's
  // vectors, so tests that need a variant build a new object and edit that.
  RecurrenceTemplateView view;

  // Each vector reaches its final size before it is attached to the view. Growing one later could
  // move its storage and leave the view pointing at freed memory.
  WitnessTemplate() {
    TemplateQuantumFlowRecord flow;  // states [0, 1] (sequence 5), spins [1, -1], flavours [0, 0]
    flow.input_state_sequence_id = 5;
    flow.input_spin_sequence_id = 0;
    flow.input_flavour_sequence_id = 6;
    flow.input_quantum_sequence_id = 6;
    flows = {flow};
    // The four values appended below land at positions 8 to 11, so sequence 5 reads [0, 1] and
    // sequence 6 reads [0, 0]. The flow above already refers to both ids.
    sequence_ranges.push_back({5, 8, 2});
    sequence_ranges.push_back({6, 10, 2});
    sequence_values.insert(sequence_values.end(), {0, 1, 0, 0});
    TemplateCurrentStateRecord state;
    state.color_representation = 3;
    states = {state};
    view.i32_sequence_ranges = spin_ranges;
    view.i32_sequence_values = spin_values;
    view.flavour_flow_ranges = flavour_ranges;
    view.flavour_flow_values = flavour_values;
    view.quantum_flow_records = flows;
    view.current_state_records = states;
    TemplateLcColorTransitionWitnessRecord witness;
    witness.component_operation = 0;  // a join
    witness.result_component_kind = 0;
    witness.result_component_role = 0;
    witness.result_shape_string_id = 4;
    // Sequence 1, [0, 0, 1, 0], is one pairing: port 0 of parent 0 with port 0 of parent 1.
    // Sequence 2, [0, 1], exposes port 1 of parent 0, which is not paired, so the two lists do not
    // clash.
    witness.input_port_pairing_sequence_id = 1;
    witness.result_port_binding_sequence_id = 2;
    witnesses = {witness};
    TemplateColorContractionRecord contraction;
    contraction.witness_start = 0;
    contraction.witness_count = 1;
    contractions = {contraction};
    view.string_ranges = string_ranges;
    // The pool is kept as characters while the view takes bytes. Reading characters through an
    // unsigned byte type is allowed by the aliasing rules, so no copy is needed.
    view.string_bytes = std::span(reinterpret_cast<const std::uint8_t*>(pool.data()), pool.size());
    view.digest_records = digests;
    view.exact_factor_records = factors;
    view.coupling_order_ranges = coupling_ranges;
    view.coupling_order_terms = coupling_terms;
    view.u32_sequence_ranges = sequence_ranges;
    view.u32_sequence_values = sequence_values;
    view.color_contraction_records = contractions;
    view.lc_color_transition_witness_records = witnesses;
  }
};

// Each name enters the catalog once, and its place there is the index into a decoded set: set 0
// becomes {2, 1}, which is QCD 2 and QED 1.
TEST(ConstructionTemplateCatalogs, DecodeAndCouplingOrders) {
  const WitnessTemplate t;
  const TemplateCatalogView catalogs = decode_template_catalogs(t.view);
  EXPECT_EQ(catalogs.strings, (std::vector<std::string_view>{"0", "1", "QCD", "QED", "shape"}));
  ASSERT_EQ(catalogs.exact_factors.size(), 1u);
  EXPECT_EQ(catalogs.exact_factors[0], (ExactComplexRational{ExactRational(1, 1), ExactRational(0, 1)}));
  // Three rows name QCD: one entry.
  EXPECT_EQ(catalogs.coupling_order_names, (std::vector<std::string_view>{"QCD", "QED"}));
  EXPECT_EQ(decode_coupling_order_set(catalogs, 0), (std::vector<std::uint32_t>{2, 1}));
  // Set 1 has the QCD orders 1 and 3 and no QED term. The 3 replaces the 1 instead of adding to
  // it, and a name without a term counts as 0.
  EXPECT_EQ(decode_coupling_order_set(catalogs, 1), (std::vector<std::uint32_t>{3, 0}));  // the later term wins
  EXPECT_EQ(outcome_of([&] { (void)decode_coupling_order_set(catalogs, 2); }),
            test::invalid_argument("coupling-order set 2 is absent"));

  WitnessTemplate zero;
  // The constructor has already attached the digests, but clearing the value now still reaches the
  // decoder because the view holds no copy.
  zero.digests[0].value = {};
  EXPECT_EQ(outcome_of([&] { (void)decode_template_catalogs(zero.view); }),
            test::invalid_argument("semantic digest must not be all zero"));
  WitnessTemplate unnamed;
  unnamed.coupling_terms[1].name_string_id = 9;
  EXPECT_EQ(outcome_of([&] { (void)decode_template_catalogs(unnamed.view); }),
            test::invalid_argument("coupling-order name string 9 is absent"));
  // A term naming a string that is no coupling-order name of the catalog.
  TemplateCatalogView stale = catalogs;
  // Set 0 also names QED. With that name gone from the copied catalog its term has no index to go
  // to, and the decoder must refuse it, or the order would be lost unnoticed.
  stale.coupling_order_names = {"QCD"};
  EXPECT_EQ(outcome_of([&] { (void)decode_coupling_order_set(stale, 0); }),
            test::invalid_argument("coupling-order name disappeared"));
}

TEST(ConstructionTemplateCatalogs, LcWitnessRows) {
  const WitnessTemplate t;
  const TemplateCatalogView catalogs = decode_template_catalogs(t.view);
  ASSERT_EQ(color_contraction_witness_rows(t.view, 0).size(), 1u);
  EXPECT_EQ(outcome_of([&] { (void)color_contraction_witness_rows(t.view, 1); }),
            test::invalid_argument("color-contraction template is absent"));

  // The decoded witness keeps its source row next to the typed form. Four sequence values make one
  // pairing and two make one binding; the shape stays the string id 4 and is not turned into text.
  const LCColorTransitionWitness decoded = decode_lc_color_witness(catalogs, t.witnesses[0]);
  EXPECT_EQ(decoded.row, t.witnesses[0]);
  ASSERT_EQ(decoded.witness.wiring.input_port_pairings().size(), 1u);
  EXPECT_EQ(decoded.witness.wiring.input_port_pairings()[0], (LCPortPairing{0, 0, 1, 0}));
  EXPECT_EQ(decoded.witness.wiring.result_port_bindings().size(), 1u);
  EXPECT_EQ(decoded.witness.result_shape_kind, 4u);

  using Edit = std::function<void(TemplateLcColorTransitionWitnessRecord&)>;
  // Each edit spoils one field of a valid row. Several cases rest on the sequence table: 3 has six
  // values, 7 is one past the last id, 4 reads [2, 0] and so names parent 2, and 1 used as a
  // result binding exposes the two ports that are already paired. Adding a sequence 7 to the
  // template would break the case that expects it to be absent.
  const struct {
    Edit edit;
    std::string message;
  } cases[] = {
      {[](auto& w) { w.input_permutation = 2; }, "invalid LC witness permutation 2"},
      {[](auto& w) { w.result_component_kind = 3; }, "unsupported LC color component kind 3"},
      {[](auto& w) { w.input_port_pairing_sequence_id = 3; },
       "LC witness input-port pairing sequence is not divisible by four"},
      {[](auto& w) { w.input_port_pairing_sequence_id = 7; }, "LC witness input-port pairings sequence 7 is absent"},
      {[](auto& w) { w.result_port_binding_sequence_id = 4; }, "LC color parent-port parent index must be zero or one"},
      {[](auto& w) { w.result_port_binding_sequence_id = 1; },
       "an LC color parent port is both paired and exposed as a result port"},
      {[](auto& w) { w.component_operation = 6; }, "unsupported LC color component operation 6"},
      {[](auto& w) { w.result_component_role = 3; }, "unsupported LC color component role 3"},
      {[](auto& w) { w.exact_factor_id = 1; }, "LC witness factor 1 is absent"},
      {[](auto& w) { w.proof_digest_id = 1; }, "LC witness proof digest 1 is absent"},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps one edit from carrying over into the next.
    TemplateLcColorTransitionWitnessRecord row = t.witnesses[0];
    c.edit(row);
    EXPECT_EQ(outcome_of([&] { (void)decode_lc_color_witness(catalogs, row); }), test::invalid_argument(c.message));
  }
  // A closure without result kind or shape decodes; an empty pairing list gives no pairings.
  TemplateLcColorTransitionWitnessRecord close = t.witnesses[0];
  close.component_operation = 5;
  // 0xFF and 0xFFFFFFFF mean no kind and no shape, and role 2 goes with them. Sequence 0 exists
  // with a count of zero, so both port lists are empty; that is valid, unlike an id that is not in
  // the table.
  close.result_component_kind = 0xFF;
  close.result_component_role = 2;
  close.result_shape_string_id = 0xFFFFFFFF;
  close.input_port_pairing_sequence_id = 0;
  close.result_port_binding_sequence_id = 0;
  const LCColorTransitionWitness closed = decode_lc_color_witness(catalogs, close);
  EXPECT_TRUE(closed.witness.wiring.input_port_pairings().empty());
  EXPECT_FALSE(closed.witness.result_shape_kind.has_value());
}

// The operation and the component fields have to agree: a singleton seed needs both a kind and a
// role, while an empty seed marks both as absent, with 0xFF and 2.
TEST(ConstructionTemplateCatalogs, LcSourceSeeds) {
  // Digest 0 is the only entry, so proof digest id 1 is out of range in the table below.
  const std::vector<Sha256Digest> digests{Sha256Digest{3}};
  TemplateSourceRecord singleton;
  singleton.lc_color_seed_operation = 1;
  singleton.lc_color_seed_component_kind = 0;
  singleton.lc_color_seed_component_role = 0;
  singleton.lc_color_seed_shape_string_id = 4;
  const LcColorSourceSeed seed = decode_lc_color_source_records(digests, singleton);
  EXPECT_EQ(seed.operation, LcSourceSeedOperation::Singleton);
  EXPECT_EQ(seed.component_kind, LCColorComponentKind::OpenString);
  EXPECT_EQ(seed.shape_kind, 4u);
  TemplateSourceRecord empty;
  // The operation keeps its default value, which decodes as Empty.
  empty.lc_color_seed_component_kind = 0xFF;
  empty.lc_color_seed_component_role = 2;
  EXPECT_EQ(decode_lc_color_source_records(digests, empty).operation, LcSourceSeedOperation::Empty);

  using Edit = std::function<void(TemplateSourceRecord&)>;
  // The last row leaves the kind valid and marks only the role as absent, so one missing half is
  // enough for a refusal.
  const struct {
    Edit edit;
    std::string message;
  } cases[] = {
      {[](auto& s) { s.lc_color_seed_operation = 2; }, "unsupported LC source seed operation 2"},
      {[](auto& s) { s.lc_color_seed_component_kind = 3; }, "unsupported LC color component kind 3"},
      {[](auto& s) { s.lc_color_seed_component_role = 3; }, "unsupported LC color component role 3"},
      {[](auto& s) { s.lc_color_seed_proof_digest_id = 1; }, "source color proof digest 1 is absent"},
      {[](auto& s) { s.lc_color_seed_component_role = 2; }, "a singleton LC source seed requires component kind and role"},
  };
  for (const auto& c : cases) {
    TemplateSourceRecord row = singleton;
    c.edit(row);
    EXPECT_EQ(outcome_of([&] { (void)decode_lc_color_source_records(digests, row); }), test::invalid_argument(c.message));
  }
  // The mirror case: the kind is still absent, but role 1 declares half a component, which an
  // empty seed may not do.
  TemplateSourceRecord declared = empty;
  declared.lc_color_seed_component_role = 1;
  EXPECT_EQ(outcome_of([&] { (void)decode_lc_color_source_records(digests, declared); }),
            test::invalid_argument("an empty LC source seed cannot declare a component"));
}

// The flow is resolved through several tables: state sequence 5 gives [0, 1], spin sequence 0
// gives [1, -1], and flavour sequence 6 names flavour flow 0 for both parents. The later edits to
// t are seen through catalogs, which is decoded only once.
TEST(ConstructionRowSteps, EligibleQuantumFlowsAndSources) {
  WitnessTemplate t;
  const TemplateCatalogView catalogs = decode_template_catalogs(t.view);
  const EligibleQuantumFlow eligible = next_closure_eligible_quantum_flow(catalogs, 0, 0);
  EXPECT_EQ(eligible.input_states, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(eligible.input_spins, (std::array<std::int32_t, 2>{1, -1}));
  EXPECT_TRUE(eligible.coupling_matches_binding);  // the flow's factor 0 is the binding's
  EXPECT_EQ(outcome_of([&] { (void)next_closure_eligible_quantum_flow(catalogs, 1, 0); }),
            test::invalid_argument("closure quantum flow is absent"));
  // The last argument is the factor id of the binding, checked apart from the factor of the flow;
  // the template has factor 0 alone.
  EXPECT_EQ(outcome_of([&] { (void)next_closure_eligible_quantum_flow(catalogs, 0, 3); }),
            test::invalid_argument("closure binding coupling factor 3 is absent"));
  // Three input states: refused before any factor is read.
  t.flows[0].input_state_sequence_id = 3;
  // Sequence 3 has six entries where a binary flow needs two. Factor 9 is absent as well, so
  // getting the message about binary contracts shows which check comes first.
  t.flows[0].exact_coupling_factor_id = 9;
  EXPECT_EQ(outcome_of([&] { (void)next_closure_eligible_quantum_flow(catalogs, 0, 0); }),
            test::invalid_argument("direct recurrence requires binary quantum-flow contracts"));
  // With two input states again, the lookup goes on to the factor and finds 9 missing.
  t.flows[0].input_state_sequence_id = 5;
  EXPECT_EQ(outcome_of([&] { (void)next_closure_eligible_quantum_flow(catalogs, 0, 0); }),
            test::invalid_argument("closure quantum-flow coupling factor 9 is absent"));
  // The factor has to be valid again before the flavour edit, or its error could hide the one
  // expected next. Sequence 5 reads [0, 1], so the second parent asks for flavour flow 1.
  t.flows[0].exact_coupling_factor_id = 0;
  t.flows[0].input_flavour_sequence_id = 5;  // flavour flow 1 is absent
  EXPECT_EQ(outcome_of([&] { (void)next_closure_eligible_quantum_flow(catalogs, 0, 0); }),
            test::invalid_argument("quantum parent flavour sequence 1 is absent"));

  // The representation comes from the current-state record that the source state names, and record
  // 0 holds 3. The slot passed in must equal the state's own slot, 2.
  BuilderSourceStateRow state;
  state.source_slot = 2;
  EXPECT_EQ(next_fermion_ordering_source_representation(t.view, state, 2), 3);
  EXPECT_EQ(outcome_of([&] { (void)next_fermion_ordering_source_representation(t.view, state, 1); }),
            test::invalid_argument("fermion-ordering source state belongs to a different source slot"));
  // The template has a single current state, with id 0, so 1 is the first absent id.
  state.current_state_template_id = 1;
  EXPECT_EQ(outcome_of([&] { (void)next_fermion_ordering_source_representation(t.view, state, 2); }),
            test::invalid_argument("fermion-ordering source current state is absent from the template"));

  // A pairing has to be in all three sets: 1 occurs only in the first and 7 only in the second,
  // which leaves 3 and 5.
  EXPECT_EQ(intersect_parent_pairing_sets({1, 3, 5}, {3, 5, 7}, {5, 3}), (std::set<std::uint32_t>{3, 5}));
}

TEST(ConstructionRowSteps, ParentColumnsOfPendingCurrents) {
  // Only the state template and the slot vary. The slot goes into the key twice, once as a
  // one-element list and once in the momentum term {slot, -1}, and that term is what the slot
  // entries return.
  const auto current = [](std::uint32_t state_template, std::uint32_t slot) {
    return PendingCurrent{std::nullopt, std::nullopt,
                          RecurrenceKey::create({}, true, state_template, 0, {slot}, {{slot, -1}},
                                                HelicityAncestry::all_flow_union(0), {}, 0, {}, NoSourceBinding{},
                                                std::nullopt),
                          std::nullopt, {}, {}};
  };
  const std::vector<PendingCurrent> currents{current(4, 0), current(7, 2)};
  // The parents are listed against storage order to show that the results follow this list: parent
  // 1 comes first and gives template 7 and the term {2, -1}, then parent 0 gives template 4.
  const std::vector<std::uint32_t> parents{1, 0};
  EXPECT_EQ(collect_parent_state_templates(currents, parents), (std::vector<std::uint32_t>{7, 4}));
  const auto entries = collect_parent_slot_entries(currents, parents);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (std::vector<RecurrenceMomentumTerm>{{2, -1}}));
  // A parent outside the current storage is the caller's fault.
  const std::vector<std::uint32_t> outside{0, 2};
  // Two currents are stored, so index 2 is one past the end. Only the kind of the outcome is
  // compared, leaving the message free to change; it is Internal, while a bad template row gives
  // an invalid argument.
  EXPECT_EQ(outcome_of([&] { (void)collect_parent_state_templates(currents, outside); }).kind, "Internal");
  EXPECT_EQ(outcome_of([&] { (void)collect_parent_slot_entries(currents, outside); }).kind, "Internal");
}

}  // namespace
}  // namespace trindle
