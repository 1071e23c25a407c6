/*
 * Checks how lowering turns a program's external sources and helicities into flat tables. Choices
 * made per slot at run time are expanded into each combination, while helicities fixed in the
 * program are carried over as they stand; a replay target then maps the fixed ones through its
 * source permutation. A helicity row holds starts and counts into shared arrays, so the tests read
 * states, selections and public values through those starts.
 */
#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

RecurrenceProgram helicity_sources_on_slots(const std::vector<std::uint32_t>& slots) {
  LoweringProgramBuilder builder;
  for (const std::uint32_t slot : slots) builder.source(slot);
  return builder.build();
}

TEST(DirectExternalSources, SlotsMustBeContiguousFromZero) {
  // A slot may have several sources: {0, 1, 1} covers slots 0 and 1 and counts 2, not 3. In {0, 2}
  // slot 1 has none, and the gap is refused rather than counted.
  EXPECT_EQ(external_source_count(helicity_sources_on_slots({0, 1, 1})), 2u);
  EXPECT_EQ(failure_of([&] { external_source_count(helicity_sources_on_slots({0, 2})); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: source currents do not cover a contiguous external-source domain"}));
  EXPECT_EQ(failure_of([&] { external_source_count(helicity_sources_on_slots({})); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: semantic program contains no source currents"}));
}

TEST(DirectResolvedHelicities, UnionChoicesEnumerateInMixedRadix) {
  // Slot 0: states 10, 11; slot 1: states 20, 21, 22. The last slot varies fastest.
  const std::vector<std::vector<SlotDispatchEntry>> lists{{{10, -1, 0}, {11, 1, 1}},
                                                          {{20, -1, 2}, {21, 0, 3}, {22, 1, 4}}};
  // The slot list sizes multiply, 2 * 3 = 6, and that product must equal the count passed in.
  // Helicity h takes entry h / 3 of slot 0 and entry h % 3 of slot 1, so h = 5 takes entries 1 and
  // 2, which are states 11 and 22.
  const ResolvedHelicityTables out = lower_union_resolved_helicities(lists, 6);
  ASSERT_EQ(out.helicities.size(), 6u);
  const auto states_of = [&](std::size_t h) {
    const DirectResolvedHelicity& row = out.helicities[h];
    EXPECT_EQ(row.id, h);
    EXPECT_EQ(row.source_state_count, 2u);
    EXPECT_EQ(row.source_selection_count, 2u);
    return std::vector<std::uint32_t>{out.source_states[row.source_state_start].state_index,
                                      out.source_states[row.source_state_start + 1].state_index};
  };
  EXPECT_EQ(states_of(0), (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(states_of(1), (std::vector<std::uint32_t>{10, 21}));
  EXPECT_EQ(states_of(3), (std::vector<std::uint32_t>{11, 20}));
  EXPECT_EQ(states_of(5), (std::vector<std::uint32_t>{11, 22}));
  EXPECT_EQ(out.source_selections[out.helicities[5].source_selection_start + 1].variant, 4u);
  EXPECT_EQ(out.public_helicities[out.helicities[3].public_value_start], 1);

  EXPECT_EQ(failure_of([&] { lower_union_resolved_helicities(lists, 4); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: all-flow-union runtime source choices span 6 helicities, expected 4"}));
  const std::vector<std::vector<SlotDispatchEntry>> uncovered{{{10, -1, 0}}, {}};
  // The expected count 0 equals the product 1 * 0, so a count check has nothing to refuse and the
  // empty list of slot 1 is what has to be caught.
  EXPECT_EQ(failure_of([&] { lower_union_resolved_helicities(uncovered, 0); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: all-flow-union runtime source choices do not cover "
                                        "every external source"}));
}

TEST(DirectResolvedHelicities, FixedHelicitiesAreCopiedAndMustCarryPublicValues) {
  LoweringProgramBuilder builder;
  builder.resolved_helicity({{0, 1}, {1, 0}}, {1, -1});
  builder.resolved_helicity({{0, 0}, {1, 1}}, {});
  const RecurrenceProgram program = builder.build();
  // Only the first helicity is passed, because the second has no public values and would make the
  // whole call fail. Nothing is left to choose at run time, so no dispatch selection is written.
  const ResolvedHelicityTables first = lower_fixed_resolved_helicities(std::span(program.resolved_helicities).first(1));
  ASSERT_EQ(first.helicities.size(), 1u);
  EXPECT_EQ(first.helicities[0], (DirectResolvedHelicity{0, 2, 0, 0, 0, 2, 0, 0}));
  EXPECT_EQ(first.public_helicities, (std::vector<std::int32_t>{1, -1}));
  EXPECT_TRUE(first.source_selections.empty());
  // Helicity 1 does name a state for both slots; its empty list of public values is what gets it
  // refused.
  EXPECT_EQ(failure_of([&] { lower_fixed_resolved_helicities(program.resolved_helicities); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: resolved helicity 1 does not cover every external source"}));
}

TEST(DirectTopologyReplay, ReplayTargetsMapResolvedHelicities) {
  // Two legs of one template; helicities (state 0, state 1) and (state 1, state 0)... through
  // sources that each carry state 0 of their slot; the swap maps helicity 0 onto itself.
  LoweringProgramBuilder builder(RecurrenceStrategy::TopologyReplay, 2);
  builder.source(0);
  builder.source(1);
  builder.closure({0, 1}, builder.destination(0));
  builder.resolved_helicity({{0, 0}, {1, 0}}, {1, 1});
  // The permutation {1, 0} exchanges the two slots. The target has to be in the program before the
  // factor table and the selector domains are derived, since the expected row looks up -1 in the
  // one and sector 0 in the other.
  builder.program.replay_targets.push_back(
      replay_target_momentum_maps(0, 0, 1, {1, 0}, {1, -1}, lowering_exact(-1)));
  const RecurrenceProgram program = builder.build();
  const ExactFactorTable factors = seed_exact_factor_table(program);
  const SelectorDomainAssignment selectors = build_selector_domains(program);
  const TopologyReplayTables out = lower_topology_replay(program, factors, selectors.sector_domains);
  ASSERT_EQ(out.targets.size(), 1u);
  EXPECT_EQ(out.targets[0], (DirectReplayTarget{1, 0, 0, 2, 0, 1, exact_factor_id(factors, lowering_exact(-1)), 1,
                                                *selectors.sector_domains[0]}));
  EXPECT_EQ(out.source_permutations, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(out.momentum_signs, (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(out.helicity_map, (std::vector<std::uint32_t>{0}));

  RecurrenceProgram union_program = program;
  union_program.strategy = RecurrenceStrategy::AllFlowUnion;
  EXPECT_EQ(failure_of([&] { lower_topology_replay(union_program, factors, selectors.sector_domains); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: non-replay recurrence program unexpectedly carries replay targets"}));
  RecurrenceProgram stray = program;
  // No source has state 4 on slot 1, so the permutation cannot carry this helicity across to slot
  // 0.
  stray.resolved_helicities[0].source_states[1].state = 4;
  EXPECT_EQ(failure_of([&] { lower_topology_replay(stray, factors, selectors.sector_domains); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: replay target 0 cannot transport source template "
                                        "4294967295 from slot 1 to slot 0"}));
}

}  // namespace
}  // namespace trindle::test
