/*
 * Lowers source currents whose helicity is chosen at run time and checks the resulting tables,
 * then breaks one input at a time and checks the refusal. A fixture holds a valid program with its
 * template tables; lower() builds the arena, selectors, momentum forms and factors from their
 * present state and feeds the currents one by one into shared tables. A test therefore edits the
 * fixture before it calls lower(). Factor ids in the result are positions in the fixture's
 * interned list, which lower() fills last.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "recurrence/direct_lowering/runtime_dispatch_sources.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// The helicity fills the high word and the state the low word. The inner cast wraps a negative
// helicity to unsigned, so dispatch_key(0, 1) is 0x0000000100000000 and dispatch_key(1, -1) is
// 0xFFFFFFFF00000001.
constexpr std::uint64_t dispatch_key(std::uint32_t state, std::int32_t helicity) {
  return (std::uint64_t{static_cast<std::uint32_t>(helicity)} << 32) | state;
}

// The three-leg program under all-flow-union, every source dispatched through contract 0: variant 0
// (source template 0, helicity +1) and variant 1 (source template 1, helicity -1), both of state 0
// and crossed into state 0. The template gives both contract variants the same four embedding rows
// (factor 0, = 1) and one projection row each, so crossed state 0 is owned twice with equal rows.
struct RuntimeDispatchCase {
  LoweringTemplate tmpl;
  std::vector<TemplateRuntimeHelicityContractView> contracts{{0, 2, 0, 0}};
  std::vector<TemplateRuntimeHelicityVariantView> variants{{0, 4, 0, 1, 0, 0, 0, 0}, {4, 4, 1, 1, 1, 0, 1, 0}};
  std::vector<TemplateRuntimeSourceEmbeddingView> embeddings;
  std::vector<TemplateRuntimeSourceProjectionView> projections{{0, 0, 0}, {1, 0, 0}};
  RecurrenceProgram program = three_leg_lowering_program(RecurrenceStrategy::AllFlowUnion);
  PreparedDirectTemplateMapping mapping = lowering_mapping();

  RuntimeDispatchCase() {
    tmpl.sources = {{0, 0, 0}, {1, 0, 0}};
    for (std::uint32_t variant = 0; variant < 2; ++variant) {
      // Variant v owns rows 4 * v to 4 * v + 3, the ranges that its start and count name above.
      // Each row ties component c to component c, an identity embedding.
      for (std::uint32_t c = 0; c < 4; ++c) embeddings.push_back({variant, c, c, 0});
    }
    for (std::uint32_t id = 0; id < 3; ++id) {
      RecurrenceCurrent& current = program.currents[id];
      current.source_kind = kRecurrenceRuntimeDispatchSource;
      // The factor of such a source comes from its runtime variants, and one left here is refused.
      current.source_factor.reset();
      current.runtime_helicity_contract = 0;
      current.advertised_source_templates = {0, 1};
      current.runtime_variants = {{lowering_exact(1), dispatch_key(0, 1), 0, 0, 0, 0, 0},
                                  {lowering_exact(2), dispatch_key(1, -1), 1, 1, 0, 0, 1}};
    }
  }

  RuntimeDispatchSourceTables lower(std::vector<std::uint32_t> currents = {0, 1, 2}) {
    RecurrenceTemplateView view = tmpl.view();
    view.runtime_helicity_contracts = contracts;
    view.runtime_helicity_variants = variants;
    view.runtime_source_embeddings = embeddings;
    view.runtime_source_projections = projections;
    const DirectArenaComponentCatalog arena =
        build_direct_arena_component_catalog(program, direct_arena_component_counts(program, view));
    const SelectorDomainAssignment selectors = build_selector_domains(program);
    const MomentumFormTable forms = intern_momentum_forms(program, external_source_count(program));
    ExactFactorTable factors = seed_exact_factor_table(program);
    const DirectRowDraftInputs inputs{program, view, mapping, arena.assignments, forms, selectors};
    RuntimeDispatchSourceTables tables;
    tables.slot_dispatch.resize(external_source_count(program));
    // The factor table and the output tables carry over from one current to the next, so row
    // starts run on across currents, and a current listed twice finds its slot taken.
    for (const std::uint32_t id : currents) lower_runtime_dispatch_source(inputs, program.currents[id], factors, tables);
    interned = factors.values;
    return tables;
  }

  std::vector<ExactComplexRational> interned;
};

TEST(RuntimeDispatchSources, OneRowPerCurrentAndOneVariantPerRuntimeChoice) {
  RuntimeDispatchCase fixture;
  const RuntimeDispatchSourceTables tables = fixture.lower();
  ASSERT_EQ(tables.sources.size(), 3u);
  ASSERT_EQ(tables.variants.size(), 6u);
  // std::find gives the end for a value that was never interned, and the id then equals
  // interned.size(), which the ASSERT_LT below catches for the factor 2.
  const auto interned_id = [&](const ExactComplexRational& value) {
    return static_cast<std::uint32_t>(std::find(fixture.interned.begin(), fixture.interned.end(), value) -
                                      fixture.interned.begin());
  };
  const std::uint32_t one = interned_id(lowering_exact(1));
  const std::uint32_t two = interned_id(lowering_exact(2));
  ASSERT_LT(two, fixture.interned.size());
  for (std::uint32_t s = 0; s < 3; ++s) {
    const DirectSourceDraft& source = tables.sources[s];
    // The row names no executor of its own because the variants carry them, one for each runtime
    // choice.
    EXPECT_EQ(source.executor, kDirectRowAbsent);
    EXPECT_EQ(source.row.external_slot, s);
    EXPECT_EQ(source.row.template_index, 0u);
    EXPECT_EQ(source.row.exact_factor, one);
    EXPECT_EQ(source.row.selector_domain, 0u);
    for (std::uint32_t v = 0; v < 2; ++v) {
      // Variants lie in current order, two for each: current 2 has 4 and 5, and with four
      // embedding rows apiece variant 5 starts at embedding 20.
      const DirectSourceDispatchVariant& variant = tables.variants[2 * s + v];
      EXPECT_EQ(variant.source_row, s);
      EXPECT_EQ(variant.runtime_variant, v);
      EXPECT_EQ(variant.source_state_index, v);
      EXPECT_EQ(variant.source_template, v);
      EXPECT_EQ(variant.crossed_spin_state, static_cast<std::int32_t>(v));
      EXPECT_EQ(variant.direct_executor, 0u);
      EXPECT_EQ(variant.crossing_factor, v == 0 ? one : two);  // interned across the plan
      EXPECT_EQ(variant.embedding_start, 4u * (2 * s + v));
      EXPECT_EQ(variant.embedding_count, 4u);
      EXPECT_EQ(variant.projection_start, 2 * s + v);
      EXPECT_EQ(variant.projection_count, 1u);  // the first owner's rows
    }
    // Sorted by key: helicity +1 before helicity -1 (as unsigned high words).
    ASSERT_EQ(tables.slot_dispatch[s].size(), 2u);
    for (std::uint32_t k = 0; k < 2; ++k) {
      const SlotDispatchEntry& entry = tables.slot_dispatch[s][k];
      EXPECT_EQ(entry.source_state, k);
      EXPECT_EQ(entry.public_helicity, k == 0 ? 1 : -1);
      // The entry points into the plan's variant table, not the contract's: choice 1 of slot 2 is
      // variant 5.
      EXPECT_EQ(entry.dispatch_variant, 2 * s + k);
    }
  }
  for (const DirectSourceEmbedding& row : tables.embeddings) EXPECT_EQ(row.factor, one);
  // Row 5 is component 1 of current 0's second variant, whose rows start at 4.
  EXPECT_EQ(tables.embeddings[5].full_component, 1u);
  EXPECT_EQ(tables.embeddings[5].source_component, 1u);
}

TEST(RuntimeDispatchSources, RefusesInconsistentSourcesAndContracts) {
  // One edit to an otherwise valid fixture and the refusal it must give. The default lowers the
  // three sources once; listing current 0 twice is itself a fault.
  struct DispatchFault {
    std::string message;
    std::function<void(RuntimeDispatchCase&)> edit;
    std::vector<std::uint32_t> currents = {0, 1, 2};
  };
  // Edits to the embedding rows depend on their layout: embeddings[6] is component 2 of variant 1
  // and then differs from row 2, while embeddings[2] lies in variant 0's range but is marked as
  // variant 1's.
  const std::vector<DispatchFault> faults = {
      {"all-flow-union source slot 0 repeats a source-state variant",
       [](auto& f) { f.program.currents[0].runtime_variants[1].source_state_key = dispatch_key(0, 1); }},
      {"all-flow-union source slot 0 has more than one dispatch current",
       [](auto&) {}, {0, 0}},
      {"runtime-helicity contract gives crossed state 0 incompatible embeddings",
       [](auto& f) { f.embeddings[6].exact_factor = 1; }},
      {"source-dispatch variant 0 embedding does not cover its full current",
       [](auto& f) {
         // Both variants are emptied alike so that the two owners of crossed state 0 still agree,
         // leaving coverage as the thing to fail.
         f.variants[0].embedding_count = 0;
         f.variants[0].projection_count = 0;
         f.variants[1].embedding_count = 0;
         f.variants[1].projection_count = 0;
       }},
      {"all-flow-union source current 0 must take its factor from runtime dispatch",
       [](auto& f) { f.program.currents[0].source_factor = lowering_exact(1); }},
      {"all-flow-union source current 0 has no runtime variants",
       [](auto& f) { f.program.currents[0].runtime_variants.clear(); }},
      {"source current 0 references absent runtime-helicity contract 1",
       [](auto& f) { f.program.currents[0].runtime_helicity_contract = 1; }},
      {"runtime-helicity contract variants range 0..3 exceeds table length 2",
       [](auto& f) { f.contracts[0].variant_count = 3; }},
      {"source current 0 runtime variant 0 is absent from its advertised source-template catalog",
       [](auto& f) { f.program.currents[0].advertised_source_templates = {1}; }},
      {"source current 0 runtime variant 1 is outside contract 0",
       [](auto& f) { f.contracts[0].variant_count = 1; }},
      {"source current 0 runtime variant 1 disagrees with its prepared contract",
       [](auto& f) { f.variants[1].source_template = 0; }},
      {"runtime source evaluator binding 1 has the wrong direct role",
       [](auto& f) { f.tmpl.sources[1].evaluator_binding = 1; }},
      {"runtime-helicity contract has no embedding for crossed state 1",
       [](auto& f) {
         // State 1 has to exist for the index to be valid; neither contract variant crosses into
         // it, so no embedding is found.
         f.tmpl.states.push_back({4});
         f.program.currents[0].runtime_variants[0].crossed_state = 1;
       }},
      {"runtime variant 0 owns a stale embedding row", [](auto& f) { f.embeddings[2].variant = 1; }},
  };
  for (const DispatchFault& fault : faults) {
    RuntimeDispatchCase fixture;
    fault.edit(fixture);
    EXPECT_EQ(failure_of([&] { fixture.lower(fault.currents); }),
              (Failure{"InvalidArgument", "recurrence direct lowering: " + fault.message}))
        << fault.message;
  }
}

}  // namespace
}  // namespace trindle::test
