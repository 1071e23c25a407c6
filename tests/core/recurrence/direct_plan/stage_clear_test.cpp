/*
 * Clears one stage of a recurrence plan's current arena and checks which slots became zero. The
 * arena starts with no zero in it, so a zero found later was written by the clear. The plan has
 * one propagated current in stage 1 and one in stage 2, which lets a test tell the chosen stage
 * from its neighbour. Later checks pass a sector to narrow the clear, then views and point counts
 * that must be refused before a slot is written.
 */
#include "recurrence/direct_plan/stage_clear.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;

// Six components of pitch 8, every slot holding 1 + its index (imaginary: its negative).
struct StageClearArena {
  static constexpr std::uint32_t kPitch = 8;
  std::vector<double> re, im;
  StageClearArena() : re(6 * kPitch), im(6 * kPitch) {
    // Starting at 1 keeps slot 0 nonzero too; otherwise it would look cleared from the outset.
    for (std::size_t i = 0; i < re.size(); ++i) re[i] = 1.0 + static_cast<double>(i), im[i] = -re[i];
  }
  // A shorter length than the vectors really have lets a test present an arena that is too small
  // without touching memory out of range.
  DirectWorkspaceView view(std::uint64_t length = 6 * kPitch) {
    return {re.data(), im.data(), length, nullptr, nullptr, 0, kPitch};
  }
  // How many slots of component `c` are zero in both planes.
  int zeros(std::uint32_t c) const {
    int count = 0;
    for (std::uint32_t p = 0; p < kPitch; ++p) count += re[c * kPitch + p] == 0.0 && im[c * kPitch + p] == 0.0;
    return count;
  }
};

// Four legs, two sectors: sources at bases 0..3, propagated current 4 at stage 1 and 5 at stage 2.
DirectRecurrencePlan stage_clear_plan(std::uint32_t stage2_domain = 0) {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 4);
  parts.physical_lc_sectors = 2;
  parts.currents[5].selector_domain = stage2_domain;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

TEST(DirectStageClear, ZeroesTheActivePointsOfThePropagatedCurrentsOfOneStage) {
  const DirectRecurrencePlan plan = stage_clear_plan();
  StageClearArena arena;
  clear_direct_stage_currents(arena.view(), plan, 2, 3, false, 0);
  for (std::uint32_t c = 0; c < 5; ++c) EXPECT_EQ(arena.zeros(c), 0) << c;
  EXPECT_EQ(arena.zeros(5), 3);
  // Slot 43 is point 3 of component 5, the first point after the three active ones, and still
  // holds 43 + 1.
  EXPECT_EQ(arena.re[5 * 8 + 3], 44.0);

  clear_direct_stage_currents(arena.view(), plan, 1, 8, false, 0);
  EXPECT_EQ(arena.zeros(4), 8);
  // Stage 0 holds only sources: nothing is touched.
  clear_direct_stage_currents(arena.view(), plan, 0, 8, false, 0);
  for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(arena.zeros(c), 0) << c;
}

TEST(DirectStageClear, SelectedClearTakesOnlyCurrentsWhoseDomainHoldsTheSector) {
  const DirectRecurrencePlan plan = stage_clear_plan(1);  // domain 1 is sector 0 alone
  StageClearArena arena;
  clear_direct_stage_currents(arena.view(), plan, 2, 8, true, 1);
  EXPECT_EQ(arena.zeros(5), 0);
  // With selection off the sector argument has no effect: the same sector 1 that spared current 5
  // above now lets it be cleared.
  clear_direct_stage_currents(arena.view(), plan, 2, 8, false, 1);
  EXPECT_EQ(arena.zeros(5), 8);

  StageClearArena selected;
  clear_direct_stage_currents(selected.view(), plan, 2, 8, true, 0);
  EXPECT_EQ(selected.zeros(5), 8);
  EXPECT_EQ(test::outcome_of([&] { clear_direct_stage_currents(selected.view(), plan, 2, 8, true, 4096); }).kind,
            error_kind_name(ErrorKind::InvalidArgument));
}

TEST(DirectStageClear, RefusesPointCountsAndArenasTheCurrentsDoNotFit) {
  const DirectRecurrencePlan plan = stage_clear_plan();
  StageClearArena arena;
  const auto run = [&](DirectWorkspaceView view, std::uint32_t points) {
    return test::outcome_of([&] { clear_direct_stage_currents(view, plan, 2, points, false, 0); });
  };
  EXPECT_EQ(run(arena.view(), 0),
            test::invalid_argument("direct recurrence current arena clear requires an active count within its "
                                   "physical pitch"));
  EXPECT_EQ(run(arena.view(), 9),
            test::invalid_argument("direct recurrence current arena clear requires an active count within its "
                                   "physical pitch"));
  // Five components end at slot 40, exactly where current 5 begins.
  EXPECT_EQ(run(arena.view(5 * 8), 8),
            test::invalid_argument("direct recurrence current arena clear range is out of bounds"));
  // 47 slots are not a whole number of pitches of 8, so the storage length is refused before the
  // range is considered.
  EXPECT_EQ(run(arena.view(6 * 8 - 1), 8),
            test::invalid_argument("direct recurrence current arena split storage has an inconsistent length"));
  // The refused calls left current 5 as it was built.
  EXPECT_EQ(arena.zeros(5), 0);
}

}  // namespace
}  // namespace trindle
