/*
 * Drives the schedule functions of the compiled Direct-Arena with hand-written leaves, small
 * enough to trace on paper. A leaf here is two lists of component numbers, what it reads and what
 * it writes, plus a footprint; no kernel runs. The cases go through four steps: checking which
 * leaves a schedule picks, giving current components physical planes by lifetime, checking that
 * the planes of one stage do not alias, and sizing the tiles. Refusals are compared by exact text
 * through failure_of, so rewording a message in the checked code breaks these tests.
 */
#include "direct_arena/schedule.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::Failure;
using Components = std::vector<std::uint64_t>;

// The first list is read, the second written, and both hold current component numbers. The
// footprint stays at 4 except in the tile-sizing test, which passes 12.
CompiledLeafLiveness current_leaf(Components reads, Components writes, std::uint64_t footprint = 4) {
  CompiledLeafLiveness leaf;
  leaf.live_inputs = std::move(reads);
  leaf.current_outputs = std::move(writes);
  leaf.leaf_local_footprint = footprint;
  return leaf;
}

// The second list goes to amplitude_outputs and current_outputs stays empty, so its numbers are
// amplitude planes: amplitude_leaf({4}, {0}) reads component 4 and writes plane 0, which has
// nothing to do with component 0.
CompiledLeafLiveness amplitude_leaf(Components reads, Components writes) {
  CompiledLeafLiveness leaf;
  leaf.live_inputs = std::move(reads);
  leaf.amplitude_outputs = std::move(writes);
  leaf.leaf_local_footprint = 4;
  return leaf;
}

// Sources own 0 and 1; stage 0 makes 2 from 0 and 3 from 1; stage 1 makes 4 from 2 and 3; the
// amplitude leaves write plane 0 from 4 and plane 2 from 3.
struct ScheduleFixture {
  std::vector<std::vector<CompiledLeafLiveness>> stages = {
      {current_leaf({0}, {2}), current_leaf({1}, {3})},
      {current_leaf({2, 3}, {4})},
  };
  std::vector<CompiledLeafLiveness> amplitude = {amplitude_leaf({4}, {0}), amplitude_leaf({3}, {2})};
  Components sources = {0, 1};

  // Built anew on each call of check, so a test may edit the stages first and the next check sees
  // the edit.
  std::vector<CompiledStageLeaves> views() const { return {stages.begin(), stages.end()}; }
  // The 5 passed on is the number of current components, 0 to 4. The default of 3 amplitude planes
  // is one more than the leaves fill: they write 0 and 2, so plane 1 stays unwritten under any
  // schedule.
  CompiledScheduleCheck check(std::vector<Components> stage_schedules, Components amplitude_schedule,
                              std::uint64_t amplitude_planes = 3) const {
    const std::vector<CompiledStageLeaves> leaves = views();
    return check_compiled_schedule(leaves, amplitude, 5, sources, amplitude_planes, stage_schedules, amplitude_schedule);
  }
};

TEST(CompiledSchedule, FullAndPartialSchedules) {
  const ScheduleFixture f;
  const CompiledScheduleCheck full = f.check({{0, 1}, {0}}, {0, 1});
  EXPECT_EQ(full.unwritten_amplitude_planes, (Components{1}));
  EXPECT_EQ(full.stage_schedules, (std::vector<Components>{{0, 1}, {0}}));
  // An empty amplitude schedule leaves every plane unwritten.
  EXPECT_EQ(f.check({{}, {}}, {}).unwritten_amplitude_planes, (Components{0, 1, 2}));
  // Stage 0 runs leaf 1 alone, making 3 from 1. That is enough for amplitude leaf 1, which reads 3
  // and writes plane 2, so a partial schedule passes as long as the inputs of the chosen leaves
  // exist.
  EXPECT_EQ(f.check({{1}, {}}, {1}).unwritten_amplitude_planes, (Components{0, 1}));
}

TEST(CompiledSchedule, RefusalsInOrder) {
  const auto integrity = [](std::string message) { return Failure{"Integrity", std::move(message)}; };
  // In the "missing input" row stage 0 runs only leaf 0, so component 2 exists and 3 does not. The
  // leaf of stage 1 reads both, and the message lists just the absent one, [3].
  const struct {
    const char* what;
    // One list of leaf indices per stage. The fixture has two stages, of two leaves and one leaf,
    // so {{0, 1}} is a list short and index 2 in stage 0 is out of bounds.
    std::vector<Components> stages;
    // Left empty where the stages are at fault. In the "amplitude input" row stage 1 runs nothing,
    // so component 4 is not made although amplitude leaf 0 reads it.
    Components amplitude;
    // Lowered to 2 in the last row: the planes are then 0 and 1, while amplitude leaf 1 writes
    // plane 2.
    std::uint64_t amplitude_planes;
    Failure failure;
  } cases[] = {
      {"stage count", {{0, 1}}, {}, 3, integrity("compiled Direct-Arena schedule has the wrong stage count")},
      {"repeated", {{0, 0}, {}}, {}, 3,
       integrity("compiled Direct-Arena stage 0 schedule is not sorted, unique, and in bounds")},
      {"descending", {{1, 0}, {}}, {}, 3,
       integrity("compiled Direct-Arena stage 0 schedule is not sorted, unique, and in bounds")},
      {"beyond", {{0, 2}, {}}, {}, 3,
       integrity("compiled Direct-Arena stage 0 schedule is not sorted, unique, and in bounds")},
      {"missing input", {{0}, {0}}, {}, 3,
       integrity("compiled Direct-Arena stage 1 leaf 0 is missing prerequisite current components [3]")},
      {"amplitude order", {{0, 1}, {0}}, {1, 0}, 3,
       integrity("compiled Direct-Arena amplitude schedule is not sorted, unique, and in bounds")},
      {"amplitude input", {{0, 1}, {}}, {0}, 3,
       integrity("compiled Direct-Arena amplitude leaf 0 is missing prerequisite current components [4]")},
      {"amplitude planes", {{0, 1}, {0}}, {0, 1}, 2,
       integrity("compiled Direct-Arena amplitude schedule exceeds canonical output planes")},
  };
  const ScheduleFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparison covers the kind of failure as well as its message.
    EXPECT_EQ(failure_of([&] { f.check(c.stages, c.amplitude, c.amplitude_planes); }), c.failure);
  }
}

TEST(CompiledSchedule, ProducersAndSourceOwnership) {
  ScheduleFixture f;
  // A leaf reading another leaf's output of its own stage is refused even when scheduled after it.
  ScheduleFixture same_stage;
  // Leaf 0 still makes 2 in this stage, but outputs become available from the next stage on.
  same_stage.stages[0][1] = current_leaf({2}, {3});
  EXPECT_EQ(failure_of([&] { same_stage.check({{0, 1}, {0}}, {}); }).message,
            "compiled Direct-Arena stage 0 leaf 1 is missing prerequisite current components [2]");
  ScheduleFixture twice;
  // Component 2 already comes from leaf 0 of stage 0. Both inputs of the new leaf are present, so
  // the refusal is about the second producer and not about a missing input.
  twice.stages[1][0] = current_leaf({2, 3}, {2});
  EXPECT_EQ(failure_of([&] { twice.check({{0, 1}, {0}}, {}); }).message,
            "compiled Direct-Arena stage 1 leaf 0 duplicates producer for current component 2");
  // Three ways to break ownership: 0 named twice, 5 past the last component 4, and 2, which a leaf
  // of stage 0 already makes.
  for (const Components& sources : {Components{0, 0}, Components{0, 5}, Components{0, 2}}) {
    f.sources = sources;
    EXPECT_EQ(failure_of([&] { f.check({{0, 1}, {0}}, {}); }).message,
              "compiled Direct-Arena source ownership aliases or exceeds produced current storage");
  }
}

// ---------------------------------------------------------------------------------------------
// Liveness.

TEST(CompiledLiveness, SharesPlanesOfDisjointLifetimes) {
  // Component 0 lives [0, 1], 1 lives [0, 2], 2 lives [1, 3], 3 lives [2, 4] (4 = amplitude stage).
  const std::vector<std::vector<CompiledLeafLiveness>> stages = {
      {current_leaf({0}, {2})}, {current_leaf({1, 2}, {3})}, {current_leaf({2}, {4})}};
  // Sources count as stage 0 and the three stages as 1 to 3, so this leaf gives components 3 and 4
  // their last use at 4. Without a reader a component has no lifetime end and is refused.
  const std::vector<CompiledLeafLiveness> amplitude = {amplitude_leaf({3, 4}, {0})};
  const std::vector<CompiledStageLeaves> views(stages.begin(), stages.end());
  const CurrentLivenessAssignment assignment = assign_compiled_current_liveness(views, amplitude, Components{0, 1}, 5);
  // 0 -> plane 0, 1 -> 1, 2 (defined at 1, while 0 is still in use at 1) -> 2, 3 (defined at 2:
  // 0 ended at 1) -> 0, 4 (defined at 3: 1 ended at 2) -> 1.
  EXPECT_EQ(assignment.physical_planes, (std::vector<std::uint32_t>{0, 1, 2, 0, 1}));
  EXPECT_EQ(assignment.physical_plane_count, 3u);
  // Counts components, not planes: five lifetimes fit on three planes.
  EXPECT_EQ(assignment.lifetime_count, 5u);
}

TEST(CompiledLiveness, LowestFreedPlaneIsReused) {
  const std::vector<std::vector<CompiledLeafLiveness>> shared = {
      {current_leaf({0}, {1})}, {current_leaf({1}, {2})}, {current_leaf({2}, {3})}};
  const std::vector<CompiledLeafLiveness> reads_all = {amplitude_leaf({3}, {0})};
  std::vector<CompiledStageLeaves> views(shared.begin(), shared.end());
  // 0: [0,1], 1: [1,2], 2: [2,3], 3: [3,4]: [1,2] and [3,4] share plane 1, [1,2] and [2,3] do not.
  EXPECT_EQ(assign_compiled_current_liveness(views, reads_all, Components{0}, 4).physical_planes,
            (std::vector<std::uint32_t>{0, 1, 0, 1}));
  // Planes 0, 1, 2 in use; 0 is freed while 1 and 2 stay active: the next lifetime takes 0, not 3.
  const std::vector<std::vector<CompiledLeafLiveness>> stages = {{current_leaf({0}, {})}, {current_leaf({1, 2}, {3})}};
  // The first of the new stages writes nothing and serves to end component 0 at 1. Components 1
  // and 2 live [0, 2] and 3 lives [2, 3], so 3 can take plane 0 but neither of the others.
  const std::vector<CompiledLeafLiveness> amplitude = {amplitude_leaf({3}, {0})};
  views.assign(stages.begin(), stages.end());
  const CurrentLivenessAssignment assignment = assign_compiled_current_liveness(views, amplitude, Components{0, 1, 2}, 4);
  EXPECT_EQ(assignment.physical_planes, (std::vector<std::uint32_t>{0, 1, 2, 0}));
  EXPECT_EQ(assignment.physical_plane_count, 3u);
}

TEST(CompiledLiveness, Refusals) {
  const auto refusal = [](std::vector<std::vector<CompiledLeafLiveness>> stages, std::vector<CompiledLeafLiveness> amplitude,
                          Components sources, std::uint64_t count) {
    const std::vector<CompiledStageLeaves> views(stages.begin(), stages.end());
    return failure_of([&] { assign_compiled_current_liveness(views, amplitude, sources, count); });
  };
  // A source component that nothing reads.
  EXPECT_EQ(refusal({{current_leaf({0}, {2})}}, {amplitude_leaf({2}, {0})}, {0, 1}, 3),
            (Failure{"Integrity", "compiled Direct-Arena current component 1 has a definition but no lifetime end"}));
  // Component 5 is outside the 3 components counted here; an absent component and one used too
  // early share a message.
  EXPECT_EQ(refusal({{current_leaf({5}, {2})}}, {amplitude_leaf({2}, {0})}, {0}, 3).message,
            "compiled Direct-Arena current stage input component 5 is absent or used before its producer");
  // A source counts as a producer, so a leaf that writes 0 is the second one.
  EXPECT_EQ(refusal({{current_leaf({0}, {0})}}, {amplitude_leaf({0}, {0})}, {0}, 3).message,
            "compiled Direct-Arena current stage output component 0 has multiple producers");
  // A consumer in its producer's stage: its use comes before the stage's definitions.
  EXPECT_EQ(refusal({{current_leaf({0}, {1}), current_leaf({1}, {2})}}, {amplitude_leaf({2}, {0})}, {0}, 3).message,
            "compiled Direct-Arena current stage input component 1 is absent or used before its producer");
  EXPECT_EQ(refusal({}, {}, {}, 2).message, "compiled Direct-Arena stage liveness has no live current components");
}

TEST(CompiledLiveness, StagePlaneAliasing) {
  CurrentLivenessAssignment assignment;
  // Set by hand to force sharing: components 0 and 2 are on plane 0, 1 and 3 on plane 1, and 4 has
  // no plane.
  assignment.physical_planes = {0, 1, 0, 1, kNoPhysicalCurrent};
  assignment.physical_plane_count = 2;
  // The rows follow from that table: inputs 0 and 2 meet on plane 0, outputs 1 and 3 on plane 1,
  // input 0 and output 2 on plane 0. The fourth row writes the same component from two leaves,
  // which has its own message.
  const struct {
    std::vector<CompiledLeafLiveness> leaves;
    const char* message;
  } cases[] = {
      {{current_leaf({0, 2}, {1})}, "stage X aliases distinct live input current components"},
      {{current_leaf({0}, {1}), current_leaf({0}, {3})}, "stage X aliases distinct output current components"},
      {{current_leaf({0}, {2})}, "stage X aliases an input and output current component"},
      {{current_leaf({0}, {1}), current_leaf({0}, {1})}, "stage X repeats an output current component"},
      {{current_leaf({4}, {1})}, "compiled Direct-Arena canonical current component 4 has no physical liveness assignment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { check_stage_plane_aliasing(assignment, c.leaves, "stage X"); }), (Failure{"Integrity", c.message}));
  }
  // Components 0 and 1 are on different planes. That 2 and 3 share those planes does not matter,
  // since no leaf here names them.
  EXPECT_NO_THROW(check_stage_plane_aliasing(assignment, std::vector{current_leaf({0}, {1})}, "stage X"));
}

TEST(CompiledProductionScheduleTest, SizesTheTiles) {
  const std::vector<std::vector<CompiledLeafLiveness>> stages = {{current_leaf({0}, {1}, 12)}};
  std::vector<CompiledLeafLiveness> amplitude = {amplitude_leaf({1}, {0})};
  // This 3 is the persistent part of the sum of 18 below; the leaf footprints of 12 and 4 enter
  // neither sum.
  amplitude[0].persistent_scalar_count = 3;
  const std::vector<CompiledStageLeaves> views(stages.begin(), stages.end());
  // momenta 8 + 2 x 2 planes + 2 x 1 amplitude + 3 persistent + 1 zero = 18; source 8 + 2 x 2 + 1 = 13.
  const CompiledProductionSchedule single = plan_compiled_production_schedule(views, amplitude, 2, 2, 8, 1, true, 500);
  EXPECT_EQ(single, (CompiledProductionSchedule{1, 1, 18, 3, 13, 13, 0}));
  const CompiledProductionSchedule tiled = plan_compiled_production_schedule(views, amplitude, 2, 2, 8, 1, false, 500);
  // With the flag false the capacities rise from 1 to 32, and the last argument, 500, stands where
  // the flag gave 13 in the fifth field and 0 in the last.
  EXPECT_EQ(tiled, (CompiledProductionSchedule{32, 32, 18, 3, 500, 13, 500}));
  // A reduction too large for the cache budget shrinks only the full tile.
  const CompiledProductionSchedule large = plan_compiled_production_schedule(views, amplitude, 2, 2, 8, 1, false, 40'000);
  EXPECT_EQ(large.effective_tile_capacity, 32u);
  EXPECT_EQ(large.full_tile_capacity, 8u);
  // One stage without leaves, not an empty list of stages: the inner braces make one empty vector.
  // The amplitude list is empty too, so there is no leaf to size a tile for.
  const std::vector<std::vector<CompiledLeafLiveness>> empty_stages = {{}};
  const std::vector<CompiledStageLeaves> no_leaves(empty_stages.begin(), empty_stages.end());
  EXPECT_EQ(failure_of([&] { plan_compiled_production_schedule(no_leaves, {}, 1, 1, 0, 1, true, 0); }).message,
            "compiled Direct-Arena production schedule has no evaluator leaves");
}

}  // namespace
}  // namespace trindle
