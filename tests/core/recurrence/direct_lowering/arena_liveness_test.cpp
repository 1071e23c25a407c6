// The phases over the three-leg program, table by table, and the Direct-Arena liveness.
#include <cstring>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

TEST(DirectLoweringPhases, ThreeLegProgramLowersToItsTables) {
  const LoweringTemplate tmpl;
  const RecurrenceProgram program = three_leg_lowering_program();
  const LoweredPhases out = run_lowering_phases(program, tmpl.view(), lowering_mapping());

  // Legs 0 and 1 die when current 3 is produced (event 2), which touches current 3's first event:
  // current 3 gets fresh components.
  EXPECT_EQ(out.arena.current_arena_components, 16u);
  const std::vector<DirectCurrentRow> currents{
      {0, DirectNodeKind::Source, 0, 0, 0, 4, 0, 0, 0, 1, 0, kDirectRowAbsent},
      {1, DirectNodeKind::Source, 0, 0, 4, 4, 2, 0, 0, 1, 1, kDirectRowAbsent},
      {2, DirectNodeKind::Source, 0, 0, 8, 4, 3, 0, 0, 2, 2, kDirectRowAbsent},
      {3, DirectNodeKind::Propagated, 1, 0, 12, 4, 1, 0, 1, 2, kDirectRowAbsent, 0},
  };
  EXPECT_EQ(out.currents, currents);
  // Forms in list order: [(0,1)], [(0,1),(1,1)], [(1,1)], [(2,1)].
  const std::vector<DirectMomentumForm> forms{{0, 1}, {1, 2}, {3, 1}, {4, 1}};
  EXPECT_EQ(out.forms.forms, forms);

  // One then the closure's block of four 2s.
  ASSERT_EQ(out.factors.values.size(), 5u);
  EXPECT_EQ(out.factors.values[0], lowering_exact(1));
  EXPECT_EQ(out.factors.values[4], lowering_exact(2));

  ASSERT_EQ(out.contributions.size(), 1u);
  const DirectContributionRow contribution{0, 4, 0, 2, 12, 0, 0, kDirectContributionOverwrite};
  EXPECT_EQ(std::memcmp(&out.contributions[0].row, &contribution, sizeof contribution), 0);
  ASSERT_EQ(out.finalizations.size(), 1u);
  EXPECT_EQ(out.finalizations[0].executor, 2u);
  ASSERT_EQ(out.closures.size(), 1u);
  const DirectClosureRow closure{12, 8, 1, 3, 0, 0, 1, 4, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&out.closures[0].row, &closure, sizeof closure), 0);
  EXPECT_EQ(out.proof_groups.at(0).direct_row, 0u);

  const std::vector<DirectRowGroup> groups{
      {0, DirectExecutorRole::Source, DirectDestinationOperation::Initialize, 0, 0, 3},
      {1, DirectExecutorRole::Contribution, DirectDestinationOperation::Add, 1, 0, 1},
      {1, DirectExecutorRole::Finalization, DirectDestinationOperation::FinalizeInPlace, 2, 0, 1},
      {2, DirectExecutorRole::Closure, DirectDestinationOperation::ClosureAdd, 3, 0, 1},
  };
  EXPECT_EQ(out.row_groups, groups);
  const std::vector<DirectAmplitudeDestination> destinations{{0, 1, 0, 0, kDirectRowAbsent, 0}};
  EXPECT_EQ(out.destinations, destinations);
}

TEST(DirectArenaLiveness, EventsFollowReadsAndClosures) {
  // Current 4 joins current 3 with leg 2 and nothing reads it; leg 2 feeds current 4 and a
  // closure with current 3.
  LoweringProgramBuilder builder;
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  builder.propagated({{0, 1}});
  builder.propagated({{3, 2}});
  builder.closure({3, 2}, builder.destination(0));
  const RecurrenceProgram program = builder.build();
  const std::vector<std::uint32_t> counts(5, 2);
  const DirectArenaComponentCatalog catalog = build_direct_arena_component_catalog(program, counts);
  // Unread: lives at its own production event (stage 2). Closure parents: to the closure event 4
  // (largest stage 2, plus one, as an event plus one).
  EXPECT_EQ(catalog.assignments[4].first_live_step, 3u);
  EXPECT_EQ(catalog.assignments[4].last_live_step, 3u);
  EXPECT_EQ(catalog.assignments[2].last_live_step, 4u);
  EXPECT_EQ(catalog.assignments[3].last_live_step, 4u);
  EXPECT_EQ(catalog.assignments[0].last_live_step, 2u);
}

TEST(DirectArenaLiveness, ArenaSizeIsTheIntervalPackingOfFiveCurrents) {
  // Widths 2, 2, 4, 2, 4; events c0 [1,2], c1 [1,2], c2 [1,3], c3 [2,3], c4 [3,3]. Legs take
  // 0-2, 2-4, 4-8; c3 touches legs 0 and 1 at event 2 and takes 8-10; at event 3 legs 0 and 1
  // are released (last event 2 < 3) and c4 reuses their merged range 0-4.
  LoweringProgramBuilder builder;
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  builder.propagated({{0, 1}});
  builder.propagated({{3, 2}});
  const RecurrenceProgram program = builder.build();
  const std::vector<std::uint32_t> widths{2, 2, 4, 2, 4};
  const DirectArenaComponentCatalog catalog = build_direct_arena_component_catalog(program, widths);
  EXPECT_EQ(catalog.current_arena_components, 10u);
  std::vector<std::uint32_t> bases;
  for (const DirectArenaAssignment& a : catalog.assignments) bases.push_back(a.physical_offset);
  EXPECT_EQ(bases, (std::vector<std::uint32_t>{0, 2, 4, 8, 0}));
}

TEST(DirectArenaLiveness, RefusesNonDenseIdsAndWideStatesFirst) {
  RecurrenceProgram program = three_leg_lowering_program();
  program.currents[2].id = 5;
  EXPECT_EQ(failure_of([&] { build_direct_arena_component_catalog(program, std::vector<std::uint32_t>(4, 4)); }),
            (Failure{"InvalidArgument", "direct-arena lowering requires dense semantic current IDs"}));

  LoweringTemplate wide;
  wide.states[0].dimension = 65536;
  EXPECT_EQ(failure_of([&] { direct_arena_component_counts(three_leg_lowering_program(), wide.view()); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: current 0 state dimension 65536 exceeds the direct-row u16 "
                     "component domain"}));
  EXPECT_EQ(failure_of([&] { build_direct_arena_component_catalog(three_leg_lowering_program(), {}); }),
            (Failure{"InvalidArgument", "direct-arena component-count catalog has 0 rows for 4 currents"}));
  EXPECT_EQ(failure_of([&] { arena_assignment_for_current({}, 3); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: arena assignment for semantic current 3 is absent"}));
}

}  // namespace
}  // namespace trindle::test
