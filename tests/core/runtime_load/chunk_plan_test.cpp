/*
 * Checks how the compiled evaluators of a small manifest become a plan that says which currents
 * and roots each evaluator chunk produces and reads. One test reads the finished plan and one
 * feeds output ranges straight to their check. The other two spoil the manifest in one way per
 * table row and compare the resulting error. The full text is compared, so rewording a loader
 * message means changing it here too.
 */
#include "engine/compiled/load/chunk_plan.hpp"

#include <gtest/gtest.h>

#include "runtime_load/runtime_load_support.hpp"

namespace trindle {
namespace {

using test::amplitude_evaluator;
using test::ManifestCase;
using test::stage_evaluator;
using test::value_slot;

// Drops the returned plan, which gives the manifest tables a plain check that either returns or
// throws. The stage evaluators are dereferenced here, so a manifest passed in must have them.
void build_plan_of(const ExecutionManifest& m) { build_compiled_chunk_plan(*m.compiled.stage_evaluators, m.runtime_schema); }

TEST(CompiledChunkPlan, MapsChunksToTheCurrentsAndRootsTheyProduceAndRead) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  const CompiledChunkPlan plan = build_compiled_chunk_plan(*m->compiled.stage_evaluators, m->runtime_schema);
  ASSERT_EQ(plan.stages.size(), 1u);
  // The single stage chunk makes current 4 from currents 0 and 1, and the single amplitude chunk
  // makes root 0 from currents 2 and 4. Current 4 links the two lists, as an output of the stage
  // and an ancestor of the amplitude.
  EXPECT_EQ(plan.stages[0].chunk_outputs, std::vector<IdList>{{4}});
  EXPECT_EQ(plan.stages[0].chunk_ancestors, (std::vector<IdList>{{0, 1}}));  // momentum and model inputs add nothing
  EXPECT_EQ(plan.amplitude_chunk_roots, std::vector<IdList>{{0}});
  EXPECT_EQ(plan.amplitude_chunk_ancestors, (std::vector<IdList>{{2, 4}}));

  // An output slot straddling two chunks puts its current into both.
  test::split_stage_evaluator(*m);
  // Only one slot is kept, and it is stretched to end at output 2, so it covers outputs 0 and 1.
  // After the split these lie in different chunks, hence current 4 is listed once for each.
  stage_evaluator(*m).output_slots.resize(1);
  stage_evaluator(*m).output_slots[0].output_stop = 2;
  const CompiledChunkPlan split = build_compiled_chunk_plan(*m->compiled.stage_evaluators, m->runtime_schema);
  EXPECT_EQ(split.stages[0].chunk_outputs, (std::vector<IdList>{{4}, {4}}));
}

// Ranges have to start at 0, each begin where the one before ends, and finish at the length.
// {0,2},{2,4} fits length 4, {0,2},{3,4} leaves output 2 out, and {0,4} stops short of length 5.
// An empty range passes at the end, as in {0,4},{4,4}, but not at the front, and an empty list is
// refused even for length 0.
TEST(CompiledChunkPlan, ChunkRangesTileTheOutputsWithOnlyTheLastEmpty) {
  const struct {
    std::vector<ChunkRange> ranges;
    std::uint64_t length;
    bool consistent;
  } cases[] = {
      {{{0, 4}, {4, 4}}, 4, true},  {{{0, 2}, {2, 4}}, 4, true}, {{{0, 0}, {0, 4}}, 4, false},
      {{{0, 2}, {3, 4}}, 4, false}, {{{1, 4}}, 4, false},         {{{0, 4}}, 5, false},
      {{}, 0, false},
  };
  for (const auto& c : cases) {
    const test::Outcome expected =
        c.consistent ? test::ok() : test::artifact("helicity recurrence evaluator \"e\" has inconsistent chunk output ranges");
    EXPECT_EQ(test::outcome_of([&] { check_chunk_output_ranges(c.ranges, c.length, "e"); }), expected)
        << c.ranges.size() << " ranges of " << c.length;
  }
}

TEST(CompiledChunkPlan, RefusesStorageAndOutputsItCannotMap) {
  const ManifestCase cases[] = {
      {"a value slot of a stale current", [](ExecutionManifest& m) { value_slot(m, 5).current_id = 9; },
       test::artifact("value slot 5 has stale current 9 or component coverage")},
      {"a value slot beyond the components", [](ExecutionManifest& m) { value_slot(m, 5).component_stop = 7; },
       test::artifact("value slot 5 has stale current 4 or component coverage")},
      {"a repeated value slot", [](ExecutionManifest& m) { value_slot(m, 5).value_slot_id = 4; },
       test::artifact("runtime schema repeats value slot 4")},
      {"overlapping value slots", [](ExecutionManifest& m) { value_slot(m, 5).component_start = 4; },
       test::artifact("value slot 5 overlaps another global value component range")},
      {"a stage output of no current", [](ExecutionManifest& m) { stage_evaluator(m).output_slots[1].current_id = -1; },
       test::artifact("helicity recurrence stage 1 has a non-current output slot")},
      {"a stage output beyond the evaluator", [](ExecutionManifest& m) { stage_evaluator(m).output_slots[1].output_stop = 3; },
       test::artifact("helicity recurrence stage 1 has a stale current or output range")},
      {"an amplitude output of a current", [](ExecutionManifest& m) { amplitude_evaluator(m).output_slots[0].current_id = 0; },
       test::artifact("helicity recurrence amplitude evaluator has an invalid output slot")},
      {"an amplitude output slot of two indices for one output",
       [](ExecutionManifest& m) { amplitude_evaluator(m).output_slots[0].component_stop = 2; },
       test::artifact("helicity recurrence amplitude evaluator has inconsistent output mapping")},
      {"an amplitude output index beyond the evaluator",
       [](ExecutionManifest& m) {
         // The range [1, 2) is one index wide, so it agrees with the evaluator's single output and
         // passes the width check that refuses the row above. Index 1 itself is past that output,
         // which is reported with the same text as an overlap.
         amplitude_evaluator(m).output_slots[0].component_start = 1;
         amplitude_evaluator(m).output_slots[0].component_stop = 2;
       },
       test::artifact("helicity recurrence amplitude evaluator has overlapping output slots")},
      {"two amplitude slots of one output",
       [](ExecutionManifest& m) { amplitude_evaluator(m).output_slots.push_back(amplitude_evaluator(m).output_slots[0]); },
       test::artifact("helicity recurrence amplitude evaluator has overlapping output slots")},
      {"a root of an unmapped output index", [](ExecutionManifest& m) { test::amplitude_root(m).output_index = 1; },
       test::artifact("helicity recurrence amplitude root 0 is not covered by an evaluator output slot")},
  };
  test::expect_manifest_cases(cases, build_plan_of);
}

TEST(CompiledChunkPlan, ReadsEachChunksValueInputsThroughTheOwnedComponents) {
  // A value input names its source twice, by value slot and by global component, and both must
  // lead to the same current. Component 40 has no owner at all, while component 2 has one that is
  // not the slot's current, so the two rows end in different errors. Parameter indices must cover
  // the evaluator's inputs once each, with no repeat and no gap.
  const ManifestCase cases[] = {
      {"a global parameter layout", [](ExecutionManifest& m) { stage_evaluator(m).parameter_layout = "global-value-momentum"; },
       test::artifact("compiled selector stage \"stage 1\" requires stage-local input metadata")},
      {"a parameter count beside the evaluator's", [](ExecutionManifest& m) { stage_evaluator(m).parameter_count = 8; },
       test::artifact("compiled selector stage \"stage 1\" evaluator input count does not match its parameter layout")},
      {"two components of one input", [](ExecutionManifest& m) { stage_evaluator(m).input_components[1].parameter_index = 0; },
       test::artifact("compiled selector stage \"stage 1\" has duplicate or stale input-component metadata")},
      {"an input without a component", [](ExecutionManifest& m) { stage_evaluator(m).input_components.pop_back(); },
       test::artifact("compiled selector stage \"stage 1\" has incomplete input-component metadata")},
      {"an input of another kind", [](ExecutionManifest& m) { stage_evaluator(m).input_components[0].kind = "constant"; },
       test::artifact("compiled selector stage \"stage 1\" has unsupported input kind \"constant\"")},
      {"a value input of no value slot", [](ExecutionManifest& m) { stage_evaluator(m).input_components[0].source_id = 9; },
       test::artifact("compiled selector stage \"stage 1\" references absent value slot 9")},
      {"a value input beyond the components",
       [](ExecutionManifest& m) { amplitude_evaluator(m).input_components[1].global_component = 40; },
       test::artifact("compiled selector stage \"amplitude roots\" references unowned global value component 40")},
      {"a value input owned by another current",
       [](ExecutionManifest& m) { stage_evaluator(m).input_components[0].global_component = 2; },
       test::artifact("compiled selector stage \"stage 1\" value-slot and global-component dependencies disagree")},
  };
  test::expect_manifest_cases(cases, build_plan_of);
}

}  // namespace
}  // namespace trindle
