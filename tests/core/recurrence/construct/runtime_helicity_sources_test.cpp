/*
 * Tests how runtime-helicity sources are resolved against a validated template model. The variants
 * of a contract are checked against the model's source records, sorted by process state, given
 * packed keys and crossing factors, and summed up in one spin class; variant resolution and the
 * comparison of source semantics also have tests of their own. A second group turns the slot and
 * state pairs of a helicity into public values through the leg and state tables, and checks the
 * record that stores both. The model is built once and shared, so the test that edits its flows
 * works on a copy.
 */
#include "recurrence/construct/runtime_helicity_sources.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recurrence/template/template_gate.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

// Validated on first use and kept for the rest of the run. The views taken from it stay usable in
// the tests because the model is static and returned by reference.
const RecurrenceTemplate& runtime_helicity_model() {
  static const RecurrenceTemplate model =
      validate_recurrence_template_input(test::template_input_of(test::colour_ordered_model_template()));
  return model;
}

const ExactComplexRational kRuntimeHelicityOne{ExactRational(1, 1), ExactRational(0, 1)};

// A gluon source state of the model: state index `state`, source 1 (helicity -1, variant 0) or 2
// (helicity +1, variant 1) of contract 0, on the gluon's state 1, outgoing, crossing factor 0.
RuntimeSourceVariant runtime_helicity_gluon(std::uint32_t state, std::int32_t helicity) {
  // Source and helicity go together: -1 selects source 1 and variant 0, +1 selects source 2 and
  // variant 1. The braces below fill the fields by position, so runtime_helicity_gluon(0, -1) is
  // {0, 1, 1, -1, 1, 0, -1, 0, 0, 1, 1}. The helicity appears twice, as spin value and as public
  // helicity.
  const std::uint32_t source = helicity < 0 ? 1 : 2;
  return {state, source, 1, helicity, 1, 0, helicity, source - 1, 0, source, 1};
}

// The model's gluon contract over both states, given in descending state order.
RuntimeHelicityContract runtime_helicity_contract() {
  return {0, 1, {runtime_helicity_gluon(1, 1), runtime_helicity_gluon(0, -1)}};
}

struct RuntimeHelicityResolution {
  test::Outcome outcome;
  // Stays empty when the call is refused, so the outcome has to be checked before this is read.
  std::optional<ResolvedRuntimeHelicityContract> resolved;
};

RuntimeHelicityResolution runtime_helicity_resolve(RuntimeHelicityContract contract, const RecurrenceTemplateView& view,
                                                   std::span<const ExactComplexRational> factors) {
  RuntimeHelicityResolution r;
  r.outcome = outcome_of([&] { r.resolved = resolve_runtime_helicity_contracts(std::move(contract), view, factors); });
  return r;
}

TEST(RuntimeHelicityContract, ResolvesTheGluonContractOfTheModel) {
  const RecurrenceTemplateView& view = runtime_helicity_model().view();
  const std::vector<ExactComplexRational> factors{kRuntimeHelicityOne};
  const RuntimeHelicityResolution r = runtime_helicity_resolve(runtime_helicity_contract(), view, factors);
  ASSERT_EQ(r.outcome, ok());
  const ResolvedRuntimeHelicityContract& resolved = *r.resolved;
  // Sorted by state; the key holds the state index low, the public helicity high.
  const std::vector<ResolvedRuntimeSourceVariant> variants = {
      {kRuntimeHelicityOne, 0xFFFFFFFF00000000ull, 0, 1, 1, 1, -1},
      {kRuntimeHelicityOne, 0x0000000100000001ull, 1, 2, 1, 1, 1}};
  // The high half is the helicity as a 32-bit pattern, so -1 gives 0xFFFFFFFF. As unsigned numbers
  // the key of state 0 is then the larger one, and the expected order therefore follows the state
  // index and not the key.
  EXPECT_EQ(resolved.variants, variants);
  EXPECT_EQ(resolved.source, view.source_records[1]);
  EXPECT_EQ(resolved.contract_id, 0u);
  EXPECT_EQ(resolved.full_state_template, 1u);
  EXPECT_EQ(resolved.spin_class, 0);  // every flow into the gluon has spin state 0
  EXPECT_EQ(resolved.momentum_sign, 1);
}

// The spin class of the gluon contract over edited quantum flows of the model (four of them
// produce the gluon, all of spin state 0).
TEST(RuntimeHelicityContract, SpinClassOfTheFullState) {
  const RecurrenceTemplateView& model = runtime_helicity_model().view();
  struct Case {
    std::string name;
    std::function<void(std::vector<TemplateQuantumFlowRecord>&)> edit;
    std::int32_t variant_spin;  // 0: the states' own helicities
    test::Outcome outcome;
    std::int32_t spin_class;
  };
  // Edits the flows into the gluon in order.
  const auto flows_into_gluon = [](std::vector<std::function<void(TemplateQuantumFlowRecord&)>> edits) {
    return [edits](std::vector<TemplateQuantumFlowRecord>& flows) {
      std::size_t k = 0;
      for (TemplateQuantumFlowRecord& flow : flows) {
        // k counts just the flows that produce state 1, so an edit list shorter than four leaves
        // the later ones as they are. The sentinel case changes one flow, and the other three keep
        // spin state 0.
        if (flow.result_state_template_id != 1) continue;
        if (k < edits.size()) edits[k](flow);
        ++k;
      }
    };
  };
  const auto spin = [](std::int32_t s) { return [s](TemplateQuantumFlowRecord& f) { f.result_spin_state = s; }; };
  // Moves the flow to state 0, which takes it out of the gluon's spin class. Moving all four
  // leaves the class to the spin values of the variants.
  const auto elsewhere = [](TemplateQuantumFlowRecord& f) { f.result_state_template_id = 0; };
  // The smallest int32_t marks a spin class that is not one fixed value. Flows of spin 1 and -1
  // give it, as do variants of spin -1 and 1 when no flow is left; flows or variants that agree
  // give their common spin. Being reserved, it is refused as the spin state of a flow.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {"spin states 1 and -1", flows_into_gluon({spin(1), spin(-1), spin(-1), spin(1)}), 0, ok(), kMin},
      {"one flow of spin state 1", flows_into_gluon({spin(1), elsewhere, elsewhere, elsewhere}), 0, ok(), 1},
      {"no flow, variants of spin 2", flows_into_gluon({elsewhere, elsewhere, elsewhere, elsewhere}), 2, ok(), 2},
      {"no flow, variants of spins -1 and 1", flows_into_gluon({elsewhere, elsewhere, elsewhere, elsewhere}), 0,
       ok(), kMin},
      {"the sentinel", flows_into_gluon({spin(kMin)}), 0,
       invalid_argument("runtime-helicity contract 0 contains the reserved dynamic source-spin sentinel"), 0},
  };
  const std::vector<ExactComplexRational> factors{kRuntimeHelicityOne};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A copy, since the model is shared between tests. The view below is pointed at this vector,
    // so keep it alive until the resolve call has returned.
    std::vector<TemplateQuantumFlowRecord> flows(model.quantum_flow_records.begin(), model.quantum_flow_records.end());
    k.edit(flows);
    RecurrenceTemplateView view = model;
    view.quantum_flow_records = flows;
    RuntimeHelicityContract contract = runtime_helicity_contract();
    if (k.variant_spin != 0) {
      for (RuntimeSourceVariant& variant : contract.variants) variant.spin_value = k.variant_spin;
    }
    const RuntimeHelicityResolution r = runtime_helicity_resolve(std::move(contract), view, factors);
    ASSERT_EQ(r.outcome, k.outcome);
    if (r.resolved) {
      EXPECT_EQ(r.resolved->spin_class, k.spin_class);
    }
  }
}

TEST(RuntimeHelicityContract, RefusesVariantsThatAreNotOneSource) {
  const RecurrenceTemplateView& view = runtime_helicity_model().view();
  struct Case {
    std::string name;
    std::function<void(RuntimeHelicityContract&)> edit;
    test::Outcome outcome;
  };
  // Variant 1 (source 2) is the second one given and the second one sorted.
  const auto second = [](std::function<void(RuntimeSourceVariant&)> edit) {
    return [edit](RuntimeHelicityContract& contract) { edit(contract.variants[0]); };
  };
  // The three inconsistent-variant messages name source 2, even where source_template was changed
  // to 1, so that number comes from source_index. State 6 is absent from the model, while state 2
  // exists and fails later, as not crossing-compatible with state 1.
  const Case cases[] = {
      {"one state twice",
       [](RuntimeHelicityContract& k) { k.variants = {runtime_helicity_gluon(0, -1), runtime_helicity_gluon(0, -1)}; },
       invalid_argument("runtime-helicity contract 0 has an ambiguous process source-state mapping")},
      {"full state", [](RuntimeHelicityContract& k) { k.full_state_template = 6; },
       invalid_argument("runtime-helicity full state is absent")},
      {"contract", second([](RuntimeSourceVariant& v) { v.contract_id = 1; }),
       invalid_argument("runtime-helicity variant 1 is inconsistent with source template 2")},
      {"source template", second([](RuntimeSourceVariant& v) { v.source_template = 1; }),
       invalid_argument("runtime-helicity variant 1 is inconsistent with source template 2")},
      {"source state", second([](RuntimeSourceVariant& v) { v.source_state_template = 0; }),
       invalid_argument("runtime-helicity variant 1 is inconsistent with source template 2")},
      {"effective state", second([](RuntimeSourceVariant& v) { v.process_state_template = 6; }),
       invalid_argument("runtime source effective state is absent")},
      {"crossing", second([](RuntimeSourceVariant& v) { v.process_state_template = 2; }),
       invalid_argument("runtime-helicity full state 1 is not crossing-compatible with process state 2")},
      {"semantics", second([](RuntimeSourceVariant& v) {
         // Index, template and state template move together to source 3. Changing just one of them
         // would be caught earlier as an inconsistent variant, and the comparison of semantics
         // would not be reached.
         v.source_index = 3;  // the quark's source u-m
         v.source_template = 3;
         v.source_state_template = 2;
       }),
       invalid_argument("runtime-helicity contract 0 mixes incompatible source semantics")},
      {"momentum", second([](RuntimeSourceVariant& v) { v.momentum_sign = -1; }),
       invalid_argument("runtime-helicity contract 0 mixes source momentum signs")},
      {"factor", second([](RuntimeSourceVariant& v) { v.crossing_phase_factor = 2; }),
       invalid_argument("runtime source crossing phase factor 2 is absent")},
      {"zero factor", second([](RuntimeSourceVariant& v) { v.crossing_phase_factor = 1; }),
       invalid_argument("runtime source variant requires a nonzero crossing factor")},
      {"no variants", [](RuntimeHelicityContract& k) { k.variants.clear(); },
       test::failure(ErrorKind::Internal, "runtime-helicity contract variants: internal invariant violated")},
  };
  // Index 0 is one, index 1 is zero and index 2 does not exist, so the two factor cases tell a
  // refused value from an absent one.
  const std::vector<ExactComplexRational> factors{kRuntimeHelicityOne, ExactComplexRational{}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RuntimeHelicityContract contract = runtime_helicity_contract();
    k.edit(contract);
    EXPECT_EQ(runtime_helicity_resolve(std::move(contract), view, factors).outcome, k.outcome);
  }
}

TEST(RuntimeSourceVariant, ResolvesANonzeroCrossingFactor) {
  const ExactComplexRational i{ExactRational(0, 1), ExactRational(1, 1)};
  const std::vector<ExactComplexRational> factors{ExactComplexRational{}, i};
  // Refused in the effective state, variant, source template and source state ids, where it stands
  // for a missing value. The process source state is not among them and accepts it.
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Case {
    std::function<void(RuntimeSourceVariant&)> edit;
    test::Outcome outcome;
  };
  const Case cases[] = {
      {[](RuntimeSourceVariant& v) { v.crossing_phase_factor = 0; },
       invalid_argument("runtime source variant requires a nonzero crossing factor")},
      {[](RuntimeSourceVariant& v) { v.crossing_phase_factor = 2; },
       invalid_argument("runtime source crossing phase factor 2 is absent")},
      {[](RuntimeSourceVariant& v) { v.process_state_template = kNone; },
       invalid_argument("runtime source variant reserves the u32 missing-value sentinel")},
      {[](RuntimeSourceVariant& v) { v.variant_id = kNone; },
       invalid_argument("runtime source variant reserves the u32 missing-value sentinel")},
      {[](RuntimeSourceVariant& v) { v.source_template = kNone; },
       invalid_argument("runtime source variant reserves the u32 missing-value sentinel")},
      {[](RuntimeSourceVariant& v) { v.source_state_template = kNone; },
       invalid_argument("runtime source variant reserves the u32 missing-value sentinel")},
      {[](RuntimeSourceVariant& v) { v.process_source_state = kNone; }, ok()},
  };
  for (const Case& k : cases) {
    RuntimeSourceVariant variant = runtime_helicity_gluon(3, -1);
    // The helper sets factor 0, which is zero in this table. Without this line the sentinel cases
    // would not start from a valid variant.
    variant.crossing_phase_factor = 1;
    k.edit(variant);
    EXPECT_EQ(outcome_of([&] { (void)resolve_runtime_source_variant(variant, factors); }), k.outcome);
  }
  // State 3 and public helicity 5 pack to 5 * 2^32 + 3, which is 0x0000000500000003, and factor 1
  // resolves to i. The distinct numbers 7, -2 and 4 show where the effective state, the spin value
  // and the variant id end up.
  RuntimeSourceVariant variant{3, 1, 7, -2, -1, 1, 5, 4, 0, 1, 1};
  EXPECT_EQ(resolve_runtime_source_variant(variant, factors),
            (ResolvedRuntimeSourceVariant{i, 0x0000000500000003ull, 4, 1, 1, 7, -2}));
}

TEST(RuntimeSourceSemantics, ComparesTheSourceColumnsOnly) {
  const TemplateSourceRecord base = runtime_helicity_model().view().source_records[1];
  using Edit = void (*)(TemplateSourceRecord&);
  // These columns may differ between the sources of one contract. Helicity has to be among them,
  // because the two gluon sources that resolve together carry -1 and +1.
  const Edit same[] = {
      [](TemplateSourceRecord& r) { r.id = 9; },
      [](TemplateSourceRecord& r) { r.template_string_id += 1; },
      [](TemplateSourceRecord& r) { r.state_template_id += 1; },
      [](TemplateSourceRecord& r) { r.helicity = -r.helicity; },
      [](TemplateSourceRecord& r) { r.spin_state += 1; },
      [](TemplateSourceRecord& r) { r.lc_color_seed_proof_digest_id += 1; },
      [](TemplateSourceRecord& r) { r.wavefunction_expression_digest_id += 1; },
      [](TemplateSourceRecord& r) { r.evaluator_binding_id += 1; },
      [](TemplateSourceRecord& r) { r.semantic_digest_id += 1; },
  };
  const Edit different[] = {
      [](TemplateSourceRecord& r) { r.crossing_string_id += 1; },
      [](TemplateSourceRecord& r) { r.wavefunction_family_string_id += 1; },
      [](TemplateSourceRecord& r) { r.flavour_flow_id += 1; },
      [](TemplateSourceRecord& r) { r.quantum_number_flow_id += 1; },
      [](TemplateSourceRecord& r) { r.lc_color_seed_shape_string_id += 1; },
      [](TemplateSourceRecord& r) { r.lc_color_seed_operation += 1; },
      [](TemplateSourceRecord& r) { r.lc_color_seed_component_kind += 1; },
      [](TemplateSourceRecord& r) { r.lc_color_seed_component_role += 1; },
      [](TemplateSourceRecord& r) { r.lc_color_seed_provenance_sequence_id += 1; },
      [](TemplateSourceRecord& r) { r.mass_parameter_id += 1; },
      [](TemplateSourceRecord& r) { r.width_parameter_id += 1; },
  };
  for (std::size_t k = 0; k < std::size(same); ++k) {
    TemplateSourceRecord other = base;
    same[k](other);
    EXPECT_TRUE(same_runtime_source_semantics(base, other)) << k;
  }
  for (std::size_t k = 0; k < std::size(different); ++k) {
    TemplateSourceRecord other = base;
    different[k](other);
    EXPECT_FALSE(same_runtime_source_semantics(base, other)) << k;
  }
}

// Two sources of three and two states (rows 0-2 and 3-4), public helicities 10 + row, in place of
// a generated process's.
RecurrenceProcess runtime_helicity_process() {
  RecurrenceProcess process =
      parse_recurrence_builder_input(test::gluon_builder_input(3, RecurrenceStrategy::TopologyReplay));
  process.input.source_states.clear();
  BuilderExternalLegRow first;
  first.source_slot = 0;
  first.source_state_start = 0;
  first.source_state_count = 3;
  BuilderExternalLegRow second = first;
  second.source_slot = 1;
  second.source_state_start = 3;
  second.source_state_count = 2;
  process.input.external_legs = {first, second};
  for (std::uint32_t row = 0; row < 5; ++row) {
    BuilderSourceStateRow state;
    // Row 4 becomes state 4 - 3 = 1 of slot 1 with public helicity 14, so an expected value tells
    // which row was read: slot 1 starts at row 3, and the pair {1, 1} reads row 3 + 1 = 4.
    state.source_slot = row < 3 ? 0 : 1;
    state.state_index = row < 3 ? row : row - 3;
    state.public_helicity = 10 + static_cast<std::int32_t>(row);
    process.input.source_states.push_back(state);
  }
  return process;
}

TEST(ResolvedHelicitySourceStates, ResolvesOneStatePerSlotInOrder) {
  struct Case {
    std::string name;
    std::function<void(RecurrenceProcess&)> edit;
    SourceStateAssignment assignment;
    test::Outcome outcome;
    std::vector<std::int32_t> values;
  };
  // The row read is the leg's start plus the state index. A start of 4 with state 1 asks for row
  // 5, just past a table of 5 rows. A row that is found must still name the slot and the state
  // that were asked for.
  const Case cases[] = {
      {"both sources", {}, {{0, 2}, {1, 1}}, ok(), {12, 14}},
      {"first states", {}, {{0, 0}, {1, 0}}, ok(), {10, 13}},
      {"one pair", {}, {{0, 0}}, invalid_argument("resolved helicity does not cover every external source slot"), {}},
      {"three pairs", {}, {{0, 0}, {1, 0}, {2, 0}},
       invalid_argument("resolved helicity does not cover every external source slot"), {}},
      {"slots swapped", {}, {{1, 0}, {0, 0}},
       invalid_argument("resolved-helicity source-state ancestry is not canonical"), {}},
      {"slot skipped", {}, {{0, 0}, {2, 0}},
       invalid_argument("resolved-helicity source-state ancestry is not canonical"), {}},
      {"state at the count", {}, {{0, 1}, {1, 2}},
       invalid_argument("resolved helicity references absent state 2 for source slot 1"), {}},
      {"start overflows",
       [](RecurrenceProcess& p) {
         // Start plus state index 1 exceeds 64 bits. Unchecked, the sum would wrap to row 0, which
         // exists but belongs to slot 0.
         p.input.external_legs[1].source_state_start = std::numeric_limits<std::uint64_t>::max();
       },
       {{0, 0}, {1, 1}}, invalid_argument("resolved-helicity source-state index overflows"), {}},
      {"row beyond the table", [](RecurrenceProcess& p) { p.input.external_legs[1].source_state_start = 4; },
       {{0, 0}, {1, 1}}, invalid_argument("resolved-helicity source state is absent"), {}},
      {"row of another slot", [](RecurrenceProcess& p) { p.input.source_states[4].source_slot = 0; },
       {{0, 0}, {1, 1}}, invalid_argument("resolved-helicity source-state catalog is inconsistent"), {}},
      {"row of another state", [](RecurrenceProcess& p) { p.input.source_states[2].state_index = 1; },
       {{0, 2}, {1, 1}}, invalid_argument("resolved-helicity source-state catalog is inconsistent"), {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RecurrenceProcess process = runtime_helicity_process();
    // Cases without an edit hold an empty std::function, which would throw bad_function_call if
    // called.
    if (k.edit) k.edit(process);
    // Stays empty when the call throws, which is why the refused cases expect no values.
    std::vector<std::int32_t> values;
    EXPECT_EQ(outcome_of([&] { values = resolve_helicity_source_states(process, k.assignment); }), k.outcome);
    EXPECT_EQ(values, k.values);
  }
}

// The running slot counts every step, also a failing one; a slot beyond the slot table is a fault
// of the caller.
TEST(ResolvedHelicitySourceStates, StepCountsEveryPair) {
  const RecurrenceProcess process = runtime_helicity_process();
  const auto step = [&](RecurrenceSourceState pair, std::uint64_t& running) {
    return outcome_of(
        [&] { (void)next_resolved_helicity_source_state(pair, running, process.input.external_legs, process.input.source_states); });
  };
  // Passed by reference, so it carries over between the steps. {1, 0} fails at slot 0 but moves
  // the count to 1, where the same pair succeeds. {2, 0} then matches the running slot 2, but
  // there are just two legs, so the lookup fails as an internal error and the count still reaches
  // 3.
  std::uint64_t running = 0;
  EXPECT_EQ(step({1, 0}, running), invalid_argument("resolved-helicity source-state ancestry is not canonical"));
  EXPECT_EQ(running, 1u);
  EXPECT_EQ(step({1, 0}, running), ok());
  EXPECT_EQ(step({2, 0}, running), test::failure(ErrorKind::Internal,
                                                 "resolved-helicity source slot: internal invariant violated"));
  EXPECT_EQ(running, 3u);
}

TEST(ResolvedHelicitySourceStates, CheckedRecordNeedsOnePublicValuePerSlot) {
  struct Case {
    SourceStateAssignment assignment;
    std::vector<std::int32_t> values;
    test::Outcome outcome;
  };
  // Also the answer for two empty lists, although their lengths agree: a helicity without sources
  // is refused.
  const test::Outcome unequal = invalid_argument("resolved helicity requires one public value per source-state assignment");
  const Case cases[] = {
      {{}, {}, unequal},
      {{{0, 0}, {1, 0}}, {1, -1, 1}, unequal},
      {{{0, 0}}, {}, unequal},
      {{{0, 0}, {2, 0}}, {1, -1},
       invalid_argument("resolved-helicity source states must cover every source slot in order")},
      {{{0, 1}, {1, 0}}, {1, -1}, ok()},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(outcome_of([&] { (void)check_resolved_helicity_source_states(7, k.assignment, k.values); }), k.outcome);
  }
  SourceStateAssignment assignment{{0, 1}, {1, 0}};
  // Makes room for at least 16 entries where 2 are used. The capacity of 2 checked below shows
  // that the record does not keep the spare room of the list it was given.
  assignment.reserve(16);
  const RecurrenceResolvedHelicity record = check_resolved_helicity_source_states(7, assignment, {1, -1});
  EXPECT_EQ(record, (RecurrenceResolvedHelicity{7, {{0, 1}, {1, 0}}, {1, -1}}));
  EXPECT_EQ(record.source_states.capacity(), 2u);
}

}  // namespace
}  // namespace trindle
