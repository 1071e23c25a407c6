/*
 * Exercises the fusion of adjacent contribution row groups into one interaction stage, and of a
 * following closure group into the same stage. StageFixture holds a small set of rows and
 * capabilities that fuses as it stands; a test edits it first and then calls build(), which turns
 * its current state into capability records. Structural tests compare the dispatch entries and the
 * program that was built. Numerical tests run the groups one by one and through the stage from
 * equal arenas and compare the results.
 */
#include "recurrence/direct_plan/interaction_stages.hpp"

#include <cstdint>
#include <functional>
#include <tuple>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/executor_fixture.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "recurrence/direct_plan/fanout_program.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::ExecutorArena;

// One point. Vectors e1 at 0 and e2 at 4 (momentum planes 0 and 1), tensors at 8 and 14, the
// stage outputs X at 20 and Y at 24, a closing leg at 36, wedge outputs at 40 and 46. The colour
// rows write X and Y from (e1, e2); the tensor-vector rows contract the tensor at 8 with e1 (the
// colour class's side 0) and the tensor at 14 with e2 (side 1), each class writing Y and X in its own
// order; the wedge rows line up with the colour rows. The closure rows close X and Y against the
// leg into amplitudes 0 and 1 with component factors 8 .. 11.
constexpr std::uint32_t kStagesComponents = 52;
// The three scales have different values, so a stage that applied one group's scale to another
// group's rows would give different currents.
constexpr DirectIntrinsicScale kStagesColorScale{0, 0, 0.3, 0.4};
constexpr DirectIntrinsicScale kStagesTensorVectorScale{1, 0, -0.6, 0.2};
constexpr DirectIntrinsicScale kStagesWedgeScale{1, 1, 1.1, -0.5};

// Names the groups a test can put in the fixture's order. Reader is a contribution group one stage
// later that reads an output of the stage, which has to keep the closure from being absorbed.
enum class StageGroup { Color, TensorVector, Wedge, Closure, Reader };

// Has the signature of a closure executor but another address. It lets a test show that the
// closure group is recognised by its entry function and not by its role alone; the tests only
// build with it and do not run it.
extern "C" std::int32_t stages_other_closure(void*, const void*, std::uint64_t, std::uint64_t, DirectWorkspaceView,
                                             DirectMomentumView, DirectSplitPlanes, DirectSplitPlanes) {
  return 0;
}

// The default state is a colour group followed by a tensor-vector group that line up. Tests change
// the public members before build(), and whoever changes order or destinations must also bring the
// overwrite flags up to date through apply_flags() or use_order().
struct StageFixture {
  // The exact factors of the colour and tensor-vector rows are all different, 1 to 6, so the
  // factors found in a built target show which rows it was made from.
  std::vector<DirectContributionRow> color{{0, 4, 0, 1, 20, 2, 0, 0}, {0, 4, 0, 1, 24, 4, 0, 0}};
  // The class of tensor 8 writes 24 and then 20, the class of tensor 14 writes 20 and then 24.
  // Partner rows therefore have to be matched by destination, since matching by position would
  // swap the factors 5 and 6.
  std::vector<DirectContributionRow> tensor_vector{
      {8, 0, 0, 0, 24, 5, 0, 0}, {8, 0, 0, 0, 20, 6, 0, 0}, {14, 4, 1, 1, 20, 3, 0, 0}, {14, 4, 1, 1, 24, 1, 0, 0}};
  std::vector<DirectContributionRow> wedge{{0, 4, 0, 1, 40, 2, 0, 0}, {0, 4, 0, 1, 46, 4, 0, 0}};
  std::vector<DirectContributionRow> reader{{20, 36, 0, 1, 40, 0, 0, 1}};
  // The first row has the stage output as parent0 and the second as parent1, so the closing leg
  // must be recognised on either side.
  std::vector<DirectClosureRow> closure{{20, 36, 0, 1, 0, 0, 8, 4, 0, 0, 0}, {36, 24, 0, 1, 1, 3, 8, 4, 0, 0, 0}};
  std::vector<DirectCurrentRow> currents;
  std::vector<StageGroup> order{StageGroup::Color, StageGroup::TensorVector};
  // Of the three capabilities only this one has an interaction program; the other two leave it
  // null. The stage takes its kernel from here.
  DirectFusedCapability color_capability{&kStagesColorScale,
                                         4,
                                         4,
                                         run_color_ordered_interaction_program,
                                         fused_color_ordered_three_vector_fanout,
                                         4,
                                         0,
                                         DirectFusedCapability::kColorOrdered,
                                         true,
                                         0};
  DirectFusedCapability tv_capability{&kStagesTensorVectorScale,
                                      6,
                                      4,
                                      nullptr,
                                      fused_antisymmetric_tensor_vector_fanout,
                                      4,
                                      1,
                                      DirectFusedCapability::kTensorVector,
                                      false,
                                      0};
  DirectFusedCapability wedge_capability{&kStagesWedgeScale,
                                         4,
                                         4,
                                         nullptr,
                                         fused_vector_wedge_vector_fanout,
                                         6,
                                         2,
                                         DirectFusedCapability::kVectorWedge,
                                         false,
                                         0};
  SingletonHandleKind tv_handle = SingletonHandleKind::Contribution;
  DirectExecutorFn closure_entry = execute_closure_reduce_rows;
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  // A plain number handed to the builder and not a count of the rows above, so a test can reach
  // the size threshold for large plans without creating a million rows.
  std::uint64_t contribution_count = 8;

  StageFixture() {
    const auto current = [](DirectNodeKind kind, std::uint16_t stage, std::uint32_t base, std::uint16_t count,
                            std::uint32_t last_use) {
      // Fields not set here keep their defaults. A test that needs a finalized output sets
      // finalization_row itself.
      DirectCurrentRow row;
      row.node_kind = kind;
      row.stage = stage;
      row.component_base = base;
      row.component_count = count;
      row.last_use = last_use;
      return row;
    };
    using enum DirectNodeKind;
    // Tests refer to these rows by index: 4 is the output at 20 and 5 the output at 24. Their last
    // use is stage 2, the stage of the closure group, which is what allows the closure to be
    // absorbed.
    currents = {current(Source, 0, 0, 4, 1),     current(Source, 0, 4, 4, 1),     current(Propagated, 0, 8, 6, 1),
                current(Propagated, 0, 14, 6, 1), current(Propagated, 1, 20, 4, 2), current(Propagated, 1, 24, 4, 2),
                current(Source, 0, 36, 4, 2),     current(Propagated, 1, 40, 6, 3), current(Propagated, 1, 46, 6, 3)};
    apply_flags();
  }

  // Anything other than the three fusable groups falls through to the reader rows. Closure rows
  // have another type, so callers must leave the Closure group out.
  std::vector<DirectContributionRow>& rows_of(StageGroup group) {
    switch (group) {
      case StageGroup::Color: return color;
      case StageGroup::TensorVector: return tensor_vector;
      case StageGroup::Wedge: return wedge;
      default: return reader;
    }
  }

  // The initialize flag on the first row, in group order, writing each destination.
  void apply_flags() {
    // One set serves all groups, so exactly one row per destination carries the flag. In the
    // default order both colour rows get it and the four tensor-vector rows, which write 20 and 24
    // again, get 0.
    std::unordered_set<std::uint32_t> written;
    for (const StageGroup group : order) {
      if (group == StageGroup::Closure || group == StageGroup::Reader) continue;
      for (DirectContributionRow& row : rows_of(group)) {
        // The whole flag word is replaced, so a case that sets a flag by hand has to do so after
        // the last call of this method.
        row.flags = written.insert(row.destination).second ? kDirectContributionOverwrite : 0u;
      }
    }
  }

  // With another group in front, the first writer of a destination may change, so the flags are
  // worked out again. With the tensor-vector group first, its rows 0 and 1 carry the flag and the
  // colour rows add to them.
  void use_order(std::vector<StageGroup> groups) {
    order = std::move(groups);
    apply_flags();
  }

  // The appended group writes amplitudes and no currents, so the overwrite flags need no update.
  // The contribution count stays at 8, far below the large-plan threshold.
  void make_terminal() {
    strategy = RecurrenceStrategy::ContractedColorUnion;
    order.push_back(StageGroup::Closure);
  }

  // Makes one record per entry of order, so record i, dispatch entry i and order[i] all speak of
  // the same group. Calling it again after build() gives the same records as long as the fixture
  // is unchanged.
  std::vector<DirectExecutorCapabilityRecord> records() {
    std::vector<DirectExecutorCapabilityRecord> out;
    for (const StageGroup group : order) {
      DirectExecutorCapabilityRecord record;
      record.executor = static_cast<std::uint32_t>(out.size());
      // Fusable groups share stage 1. The reader and the closure move to stage 2 below, after the
      // outputs have been written.
      record.stage = 1;
      record.handle_kind = SingletonHandleKind::Contribution;
      record.raw_role = DirectExecutorRole::Contribution;
      record.role = DirectExecutorRole::Contribution;
      switch (group) {
        case StageGroup::Color:
          record.context = const_cast<DirectIntrinsicScale*>(&kStagesColorScale);
          record.entry = execute_color_ordered_three_vector_rows;
          record.fused = color_capability;
          break;
        case StageGroup::TensorVector:
          // The handle kind is a fixture member so that a test can present this group as something
          // other than a plain contribution handle, while its role stays Contribution.
          record.handle_kind = tv_handle;
          record.context = const_cast<DirectIntrinsicScale*>(&kStagesTensorVectorScale);
          record.entry = execute_antisymmetric_tensor_vector_rows;
          record.fused = tv_capability;
          break;
        case StageGroup::Wedge:
          record.context = const_cast<DirectIntrinsicScale*>(&kStagesWedgeScale);
          record.entry = execute_vector_wedge_vector_rows;
          record.fused = wedge_capability;
          break;
        // The reader uses the colour executor but gets no fused capability, so it is not a
        // candidate for fusion itself.
        case StageGroup::Reader:
          record.stage = 2;
          record.context = const_cast<DirectIntrinsicScale*>(&kStagesColorScale);
          record.entry = execute_color_ordered_three_vector_rows;
          break;
        case StageGroup::Closure:
          record.stage = 2;
          record.handle_kind = SingletonHandleKind::Other;
          record.raw_role = DirectExecutorRole::Closure;
          record.role = DirectExecutorRole::Closure;
          record.entry = closure_entry;
          record.closure_rows = closure;
          break;
      }
      // rows_of() has no answer for a closure group, whose rows were already set in the switch.
      if (group != StageGroup::Closure) record.contribution_rows = rows_of(group);
      out.push_back(record);
    }
    return out;
  }

  DirectInteractionStages build() {
    const std::vector<DirectExecutorCapabilityRecord> built = records();
    return build_interaction_stages(built, currents, contribution_count, strategy);
  }
};

ExecutorArena stages_arena() {
  // One point and twelve factors: the closures read component factors 8 to 11, the highest index
  // in use. The fixed seed makes each call return the same contents.
  ExecutorArena arena(1, kStagesComponents, 2, 2, 2, 12);
  arena.randomize(41);
  return arena;
}

std::int32_t run_stage_record(const DirectExecutorCapabilityRecord& record, ExecutorArena& arena) {
  // The two row types have no common pointer type, so one branch is cast to const void*, which is
  // also what the entry function takes.
  const void* rows = record.role == DirectExecutorRole::Closure ? static_cast<const void*>(record.closure_rows.data())
                                                                : record.contribution_rows.data();
  const std::uint64_t count =
      record.role == DirectExecutorRole::Closure ? record.closure_rows.size() : record.contribution_rows.size();
  return record.entry(record.context, rows, count, 1, arena.workspace(), arena.momentum_view(), arena.parameters(),
                      arena.factors());
}

// Runs every group by itself, and then the same groups through their dispatch and stages; returns
// both arenas.
std::pair<ExecutorArena, ExecutorArena> run_with_and_without_stages(StageFixture& fixture,
                                                                     const DirectInteractionStages& built) {
  // Rebuilt from the same fixture state that build() saw, so the dispatch entries can be read by
  // the same index.
  const std::vector<DirectExecutorCapabilityRecord> records = fixture.records();
  const ExecutorArena initial = stages_arena();
  // Both arenas start as copies of one random state. Rows without the overwrite flag add to their
  // destination, so different starting contents could look like a difference in the stage.
  ExecutorArena by_rows = initial;
  for (const DirectExecutorCapabilityRecord& record : records) EXPECT_EQ(run_stage_record(record, by_rows), 0);
  ExecutorArena staged = initial;
  // A group either runs by itself, or is the place where its stage runs, or is passed over because
  // that stage has already done its work. Keeping the plan order matters for groups that stay
  // outside the stage, such as a wedge left on its own.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DirectRowGroupDispatch dispatch = built.dispatch[i];
    if (dispatch.kind == DirectRowGroupDispatch::kRunGroup) {
      EXPECT_EQ(run_stage_record(records[i], staged), 0);
    } else if (dispatch.kind == DirectRowGroupDispatch::kRunStage) {
      run_direct_interaction_stage(built.stages, dispatch.index, staged.workspace(), staged.momentum_view(),
                                   staged.parameters(), staged.factors());
    }
  }
  return {std::move(by_rows), std::move(staged)};
}

void expect_same_stage_currents(const ExecutorArena& a, const ExecutorArena& b) {
  // All 52 components are compared, inputs included, so a stage that writes outside its outputs is
  // noticed too.
  for (std::uint32_t c = 0; c < kStagesComponents; ++c) EXPECT_TRUE(test::near_complex(a.current(c, 0), b.current(c, 0))) << c;
}

// Used where the closure is part of the stage: the amplitudes are the results that must agree, and
// the stage's output currents are not compared.
void expect_same_stage_amplitudes(const ExecutorArena& a, const ExecutorArena& b) {
  for (std::uint32_t d = 0; d < 2; ++d) EXPECT_TRUE(test::near_complex(a.amplitude(d, 0), b.amplitude(d, 0))) << d;
}

using StageDispatch = DirectRowGroupDispatch;

TEST(InteractionStages, ColorOrderedAndTensorVectorGroupsBecomeOneStage) {
  StageFixture fixture;
  const DirectInteractionStages built = fixture.build();
  // The entry {1, 0} runs stage 0 at the first member, and {2, 0} marks the second group as
  // covered by stage 0.
  EXPECT_EQ(built.dispatch, (std::vector<StageDispatch>{{1, 0}, {2, 0}}));
  ASSERT_EQ(built.stages.size(), 1u);
  const DirectInteractionStage& stage = built.stages[0];
  EXPECT_EQ(stage.members, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(stage.terminal_closure_present, 0u);
  EXPECT_FALSE(stage.terminal.has_value());
  // Two colour rows plus four tensor-vector rows.
  EXPECT_EQ(stage.total_rows, 6u);
  EXPECT_EQ(stage.kernel, &run_color_ordered_interaction_program);
  EXPECT_EQ(stage.bundle.color, &kStagesColorScale);
  EXPECT_EQ(stage.bundle.vector_wedge, nullptr);
  EXPECT_EQ(stage.bundle.tensor_vector, &kStagesTensorVectorScale);

  // One entry with both tensor parts: the side-0 partner (tensor 8) was found first.
  const InteractionProgram& program = stage.program;
  // Both colour rows have the same parents and momenta and so form one class. The two
  // tensor-vector classes attach to its two sides and add no entries of their own.
  ASSERT_EQ(program.entries.size(), 1u);
  const InteractionEntry& entry = program.entries[0];
  EXPECT_EQ(entry.kind, 0);
  EXPECT_EQ(entry.left_tensor, 8u);
  EXPECT_EQ(entry.right_tensor, 14u);
  EXPECT_EQ(entry.orientation, 1);
  EXPECT_EQ(std::tie(entry.left_vector, entry.right_vector, entry.left_momentum, entry.right_momentum),
            std::make_tuple(0u, 4u, 0u, 1u));
  // The output ranges are half-open index ranges into the target lists: vector targets 0 and 1
  // belong to this entry, and without a wedge the tensor range is empty.
  EXPECT_EQ(std::tie(entry.vector_output_start, entry.vector_output_end, entry.tensor_output_start,
                     entry.tensor_output_end),
            std::make_tuple(0u, 2u, 0u, 0u));
  // Each target takes the factors of the partner rows writing its destination.
  ASSERT_EQ(program.vector_targets.size(), 2u);
  const auto target = [](const InteractionVectorTarget& t) {
    return std::make_tuple(t.destination, t.vertex_factor, t.first_factor, t.second_factor, t.overwrite);
  };
  // Destination 20 has factor 2 in its colour row, 6 in the row of tensor 8 and 3 in the row of
  // tensor 14. The overwrite mark comes from the colour row, the first writer.
  EXPECT_EQ(target(program.vector_targets[0]), std::make_tuple(20u, 2u, 6u, 3u, std::uint8_t{1}));
  EXPECT_EQ(target(program.vector_targets[1]), std::make_tuple(24u, 4u, 5u, 1u, std::uint8_t{1}));
  EXPECT_TRUE(program.tensor_targets.empty());
  EXPECT_FALSE(program.closing_vector.has_value());
  // These are upper bounds for what the stage touches: the output at 24 with four components ends
  // at 28, and the highest exact factor is 6, so seven factors are needed.
  EXPECT_EQ(std::tie(program.required_components, program.required_momentum_planes, program.required_parameters,
                     program.required_factors),
            std::make_tuple(28u, 2u, 1u, 7u));
  EXPECT_EQ(program.reversed_order, 0);
  EXPECT_TRUE(program.lane_groups.empty());  // one entry, too few for a group of eight

  const auto [by_rows, staged] = run_with_and_without_stages(fixture, built);
  expect_same_stage_currents(by_rows, staged);
}

TEST(InteractionStages, ReversedMembersAndTheLargePlanWedge) {
  // The tensor-vector group first: the stage stands at it and runs reversed.
  {
    StageFixture fixture;
    fixture.use_order({StageGroup::TensorVector, StageGroup::Color});
    const DirectInteractionStages built = fixture.build();
    EXPECT_EQ(built.dispatch, (std::vector<StageDispatch>{{1, 0}, {2, 0}}));
    ASSERT_EQ(built.stages.size(), 1u);
    // The order has to be recorded in the program because the overwrite flags now sit on the
    // tensor-vector rows.
    EXPECT_EQ(built.stages[0].program.reversed_order, 1);
    const auto [by_rows, staged] = run_with_and_without_stages(fixture, built);
    expect_same_stage_currents(by_rows, staged);
  }
  // The wedge joins only a contracted-colour plan of at least 1000000 contribution rows.
  struct WedgeCase {
    const char* what;
    RecurrenceStrategy strategy;
    std::uint64_t contributions;
    bool member;
  };
  // The three cases enclose the rule: both conditions met, the count one below the limit, and the
  // count reached with another strategy.
  const WedgeCase cases[] = {
      {"large contracted-colour plan", RecurrenceStrategy::ContractedColorUnion, 1000000, true},
      {"one row fewer", RecurrenceStrategy::ContractedColorUnion, 999999, false},
      {"topology replay", RecurrenceStrategy::TopologyReplay, 1000000, false},
  };
  for (const WedgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    StageFixture fixture;
    fixture.use_order({StageGroup::Color, StageGroup::TensorVector, StageGroup::Wedge});
    fixture.strategy = c.strategy;
    fixture.contribution_count = c.contributions;
    const DirectInteractionStages built = fixture.build();
    ASSERT_EQ(built.stages.size(), 1u);
    const DirectInteractionStage& stage = built.stages[0];
    // As a member the wedge adds its two rows to the total, 6 + 2 = 8, and its outputs raise the
    // component bound to 46 + 6 = 52. Its scale raises the number of parameters needed from 1 to
    // 2.
    if (c.member) {
      EXPECT_EQ(built.dispatch, (std::vector<StageDispatch>{{1, 0}, {2, 0}, {2, 0}}));
      EXPECT_EQ(stage.members, (std::vector<std::uint32_t>{0, 1, 2}));
      EXPECT_EQ(stage.bundle.vector_wedge, &kStagesWedgeScale);
      ASSERT_EQ(stage.program.tensor_targets.size(), 2u);
      EXPECT_EQ(stage.program.tensor_targets[1].destination, 46u);
      EXPECT_EQ(stage.program.tensor_targets[1].factor, 4u);
      EXPECT_EQ(stage.program.tensor_targets[1].overwrite, 1);
      EXPECT_EQ(stage.program.entries[0].tensor_output_end, 2u);
      EXPECT_EQ(stage.program.required_components, 52u);
      EXPECT_EQ(stage.program.required_parameters, 2u);
      EXPECT_EQ(stage.total_rows, 8u);
    } else {
      // The wedge keeps the dispatch entry {0, 0} and runs as a group of its own after the stage;
      // the colour and tensor-vector pair is still fused.
      EXPECT_EQ(built.dispatch, (std::vector<StageDispatch>{{1, 0}, {2, 0}, {0, 0}}));
      EXPECT_EQ(stage.members, (std::vector<std::uint32_t>{0, 1}));
      EXPECT_TRUE(stage.program.tensor_targets.empty());
    }
    const auto [by_rows, staged] = run_with_and_without_stages(fixture, built);
    expect_same_stage_currents(by_rows, staged);
  }
}

TEST(InteractionStages, CandidatesThatDoNotLineUpRunGroupByGroup) {
  struct DropCase {
    const char* what;
    std::function<void(StageFixture&)> edit;
  };
  // Puts the wedge among the candidates. The cases using it then spoil one property of the wedge,
  // and the expected result is that no stage is built at all, not a stage without the wedge.
  const auto large_wedge = [](StageFixture& f) {
    f.use_order({StageGroup::Color, StageGroup::TensorVector, StageGroup::Wedge});
    f.strategy = RecurrenceStrategy::ContractedColorUnion;
    f.contribution_count = 1000000;
  };
  // Changes the destination in both groups together, so they still line up and only the new
  // position can be the reason for the refusal. From 22, four components overlap the output at
  // 20..24; from 0xFFFFFFFD, the end passes the 32-bit range.
  const auto move_destination = [](StageFixture& f, std::uint32_t from, std::uint32_t to) {
    for (auto* rows : {&f.color, &f.tensor_vector}) {
      for (DirectContributionRow& row : *rows) {
        if (row.destination == from) row.destination = to;
      }
    }
  };
  // Each case starts from a fixture that would fuse and breaks one condition. Flags are edited
  // directly, without apply_flags(), because recomputing them would undo the edit.
  const DropCase cases[] = {
      {"groups not adjacent", [](auto& f) { f.use_order({StageGroup::Color, StageGroup::Closure, StageGroup::TensorVector}); }},
      {"one group", [](auto& f) { f.use_order({StageGroup::Color}); }},
      {"capability flag bit 0", [](auto& f) { f.tv_capability.flags = 1; }},
      {"one kind twice", [](auto& f) { f.tv_capability.intrinsic_kind = DirectFusedCapability::kColorOrdered; }},
      {"a wedge without tensor-vector group", [](auto& f) { f.use_order({StageGroup::Color, StageGroup::Wedge}); }},
      {"tensor-vector group without contribution handle", [](auto& f) { f.tv_handle = SingletonHandleKind::Other; }},
      {"initialize flag on a later writer", [](auto& f) { f.tensor_vector[0].flags = kDirectContributionOverwrite; }},
      {"initialize flag missing", [](auto& f) { f.color[0].flags = 0; }},
      {"no interaction program", [](auto& f) { f.color_capability.interaction_program = nullptr; }},
      {"a certified-reuse row", [](auto& f) { f.color[1].flags |= kDirectContributionCertifiedReuse; }},
      {"overlapping destinations", [&](auto& f) { move_destination(f, 24, 22); }},
      {"destination beyond u32", [&](auto& f) { move_destination(f, 24, 0xFFFFFFFD); }},
      {"large-plan wedge of another width", [&](auto& f) { large_wedge(f), f.wedge_capability.destination_components = 5; }},
      {"large-plan wedge reading momenta", [&](auto& f) { large_wedge(f), f.wedge_capability.reads_momenta = true; }},
      {"large-plan wedge with other factors", [&](auto& f) { large_wedge(f), f.wedge[1].exact_factor = 9; }},
      {"large-plan wedge with other parents", [&](auto& f) { large_wedge(f), f.wedge[0].parent1 = 8, f.wedge[1].parent1 = 8; }},
      {"repeated destination in a colour class",
       [&](auto& f) {
         // Both colour rows now write 20. The flags are worked out again so that they are
         // consistent and the repeated destination is what remains to be refused.
         f.color[1].destination = 20;
         f.apply_flags();
       }},
      {"both colour sides match one class",
       [](auto& f) {
         // Both sides of the colour class become vector 0 with momentum 0, so the class of tensor
         // 8, which contracts that vector, fits either side and the choice is ambiguous.
         for (DirectContributionRow& row : f.color) row.parent1 = 0, row.momentum1 = 0;
       }},
      {"no colour side matches",
       [](auto& f) {
         // Rows 2 and 3 contract the vector at 4, now with momentum 0. The colour class has (0, 0)
         // and (4, 1), so the pair (4, 0) matches neither side.
         for (std::size_t r = 2; r < 4; ++r) f.tensor_vector[r].momentum1 = 0;
       }},
      {"absent momentum", [](auto& f) { f.color[0].momentum0 = f.color[1].momentum0 = kDirectRowAbsent; }},
      {"absent vertex factor", [](auto& f) { f.color[1].exact_factor = kDirectRowAbsent; }},
      {"absent contraction factor", [](auto& f) { f.tensor_vector[1].exact_factor = kDirectRowAbsent; }},
      {"a tensor base written by the wedge",
       [&](auto& f) {
         large_wedge(f);
         // The wedge output would then cover 14..20, the components of the tensor that the
         // tensor-vector rows read in the same stage.
         f.wedge[0].destination = 14;
       }},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.what);
    StageFixture fixture;
    c.edit(fixture);
    const DirectInteractionStages built = fixture.build();
    EXPECT_TRUE(built.stages.empty());
    // Value-initialised entries mean that a group runs by itself, and there must be one for each
    // group in the order.
    EXPECT_EQ(built.dispatch, std::vector<StageDispatch>(fixture.order.size()));
  }
}

TEST(InteractionStages, TerminalClosureReplacesTheClosureGroup) {
  StageFixture fixture;
  fixture.make_terminal();
  const DirectInteractionStages built = fixture.build();
  // The closure group is covered by stage 0 just like the second member, so its own executor is
  // not called.
  EXPECT_EQ(built.dispatch, (std::vector<StageDispatch>{{1, 0}, {2, 0}, {2, 0}}));
  ASSERT_EQ(built.stages.size(), 1u);
  const DirectInteractionStage& stage = built.stages[0];
  EXPECT_EQ(stage.terminal_closure_present, 1u);
  EXPECT_EQ(stage.terminal_closure_group, 2u);
  ASSERT_TRUE(stage.terminal.has_value());
  ASSERT_EQ(stage.terminal->entries.size(), 2u);
  const auto closure = [](const TerminalInteractionClosure& t) {
    return std::make_tuple(t.source_component, t.destination, t.factor);
  };
  // The source is the stage output whichever parent it was: 20 is parent0 of the first closure
  // row, 24 is parent1 of the second. Destination and factor are taken from the row.
  EXPECT_EQ(closure(stage.terminal->entries[0]), std::make_tuple(20u, 0u, 0u));
  EXPECT_EQ(closure(stage.terminal->entries[1]), std::make_tuple(24u, 1u, 3u));
  // The highest amplitude destination is 1, so two amplitudes are needed.
  EXPECT_EQ(stage.terminal->amplitude_components, 2u);
  ASSERT_TRUE(stage.program.closing_vector.has_value());
  EXPECT_EQ(stage.program.closing_vector->current_base, 36u);
  EXPECT_EQ(stage.program.closing_vector->factor_base, 8u);
  // The closing leg raises the bounds of the program: it ends at 36 + 4 = 40, beyond the outputs,
  // and its component factors end at 8 + 4 = 12.
  EXPECT_EQ(stage.program.required_components, 40u);
  EXPECT_EQ(stage.program.required_factors, 12u);

  const auto [by_rows, staged] = run_with_and_without_stages(fixture, built);
  expect_same_stage_amplitudes(by_rows, staged);
}

TEST(InteractionStages, TerminalClosureIsDroppedUnlessItClosesEveryOutputAlone) {
  struct TerminalCase {
    const char* what;
    std::function<void(StageFixture&)> edit;
  };
  // Each edit breaks one condition for absorbing the closure. Removing the last closure row, for
  // instance, leaves the output at 24 unclosed, and a last use of 3 means that the output at 20 is
  // still wanted after the closure stage.
  const TerminalCase cases[] = {
      {"topology replay", [](auto& f) { f.strategy = RecurrenceStrategy::TopologyReplay; }},
      {"no currents", [](auto& f) { f.currents.clear(); }},
      {"two closure groups", [](auto& f) { f.order.push_back(StageGroup::Closure); }},
      {"another closure executor", [](auto& f) { f.closure_entry = stages_other_closure; }},
      {"two rows into one amplitude", [](auto& f) { f.closure[1].destination = 0; }},
      {"both parents stage outputs", [](auto& f) { f.closure[1].parent0 = 20; }},
      {"an output left open", [](auto& f) { f.closure.pop_back(); }},
      {"another closing leg", [](auto& f) { f.closure[1].parent0 = 0; }},
      {"another component-factor start", [](auto& f) { f.closure[1].component_factor_start = 4; }},
      {"a finalized output", [](auto& f) { f.currents[5].finalization_row = 0; }},
      {"an output read after the closure stage", [](auto& f) { f.currents[4].last_use = 3; }},
      {"a later contribution reads an output", [](auto& f) { f.order.push_back(StageGroup::Reader); }},
      {"closure component count", [](auto& f) { f.closure[0].component_count = 2; }},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.what);
    StageFixture fixture;
    fixture.make_terminal();
    // The edit has to follow make_terminal(), which sets the strategy and appends the closure
    // group; the topology-replay case would otherwise be overwritten.
    c.edit(fixture);
    const DirectInteractionStages built = fixture.build();
    // Losing the closure does not cost the stage: the colour and tensor-vector groups stay fused,
    // and entry 2, the closure group, goes back to running by itself.
    ASSERT_EQ(built.stages.size(), 1u);
    EXPECT_EQ(built.stages[0].terminal_closure_present, 0u);
    EXPECT_FALSE(built.stages[0].terminal.has_value());
    EXPECT_FALSE(built.stages[0].program.closing_vector.has_value());
    EXPECT_EQ(built.dispatch[2], StageDispatch{});
  }
}

TEST(InteractionStages, StageIndexBeyondTheListIsRefused) {
  StageFixture fixture;
  const DirectInteractionStages built = fixture.build();
  ExecutorArena arena = stages_arena();
  // One stage was built, so index 1 is the first one out of range. It has to end in an Integrity
  // failure with this exact message before the list is read.
  EXPECT_EQ(test::failure_of([&] {
              run_direct_interaction_stage(built.stages, 1, arena.workspace(), arena.momentum_view(),
                                           arena.parameters(), arena.factors());
            }),
            (test::Failure{"Integrity", "direct interaction stage index is out of bounds"}));
}

}  // namespace
}  // namespace trindle
