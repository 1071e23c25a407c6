/*
 * Checks how row groups, row tables and an executor binding are joined into capability records,
 * one for each group and in group order. The fixture holds a small consistent set of tables, and
 * its build call hands them to the builder. One test reads the resulting records field by field;
 * the other damages one entry at a time and expects a particular error. Records point into the
 * fixture's tables and scale, so the fixture has to outlive them.
 */
#include "recurrence/direct_plan/capability_records.hpp"

#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/intrinsic_executors.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::ok;
using test::outcome_of;

// Only the address of this entry matters, since building records compares and stores entries and
// the tests here never run it.
extern "C" std::int32_t capability_source_entry(void*, const void*, std::uint64_t, std::uint64_t, DirectWorkspaceView,
                                                DirectMomentumView, DirectSplitPlanes, DirectSplitPlanes) {
  return 0;
}

// Executors: 0 the in-process colour-ordered vertex (fused), 1 the closure reduce, 2 a source, 3
// the identity finalization.
struct CapabilityFixture {
  // Handle 0 and the fused descriptor refer to the scale inside this member. A copied fixture
  // would still point at the scale of the object it was copied from, so each test builds its own
  // in place.
  OwnedContributionIntrinsic color{{1, 3, 0.5, 0.0}, RecurrenceContributionIntrinsic::ColorOrderedThreeVector};
  std::vector<DirectContributionRow> contributions{{0, 4, 0, 1, 8, 0, 0, 1}, {0, 4, 0, 1, 12, 0, 0, 1},
                                                   {8, kDirectRowAbsent, 4, kDirectRowAbsent, 16, 0, 0, 2}};
  std::vector<DirectClosureRow> closures{{8, 16, 0, 1, 0, 0, 0, 4, 0, 0, 0}, {12, 16, 0, 1, 1, 0, 0, 4, 0, 0, 0}};
  // The fields run stage, role, operation, executor, first row, row count. Groups 1 and 2 split
  // the three contribution rows into 0 to 1 and row 2, and group 2 names no executor. The order
  // here is the order of the records that the tests index.
  std::vector<DirectRowGroup> groups{
      {0, DirectExecutorRole::Source, DirectDestinationOperation::Initialize, 2, 0, 2},
      {1, DirectExecutorRole::Contribution, DirectDestinationOperation::Add, 0, 0, 2},
      {1, DirectExecutorRole::Contribution, DirectDestinationOperation::Add, kDirectRowAbsent, 2, 1},
      {1, DirectExecutorRole::Finalization, DirectDestinationOperation::FinalizeInPlace, 3, 0, 0},
      {2, DirectExecutorRole::Closure, DirectDestinationOperation::ClosureAdd, 1, 0, 2},
  };
  DirectExecutorBinding binding;

  CapabilityFixture() {
    binding.handles = {{DirectExecutorRole::Contribution, &color.scale, execute_color_ordered_three_vector_rows},
                       {DirectExecutorRole::Closure, nullptr, execute_closure_reduce_rows},
                       {DirectExecutorRole::Source, nullptr, capability_source_entry},
                       {DirectExecutorRole::Finalization, nullptr, execute_identity_finalize_in_place_rows}};
    // These vectors run parallel to the handles, indexed by executor number. Executor 0 is the
    // contribution executor, so only slot 0 is filled: four destination components and kind 0,
    // which must agree with its fused descriptor.
    binding.contribution_metadata = {{4, 0}, {}, {}, {}};
    binding.fused_descriptors = {fused_contribution_descriptor(color), {}, {}, {}};
  }

  std::vector<DirectExecutorCapabilityRecord> build() const {
    return build_direct_capability_records({contributions, closures, groups}, binding);
  }
};

TEST(CapabilityRecords, OneRecordPerRowGroupWithItsHandleRowsAndCapability) {
  const CapabilityFixture fixture;
  const std::vector<DirectExecutorCapabilityRecord> records = fixture.build();
  ASSERT_EQ(records.size(), 5u);
  const auto handle = [](const DirectExecutorCapabilityRecord& r) { return r.handle_kind; };
  EXPECT_EQ(handle(records[0]), SingletonHandleKind::Other);
  EXPECT_EQ(records[0].raw_role, DirectExecutorRole::Source);
  EXPECT_EQ(records[0].entry, &capability_source_entry);
  // A source group has a row range too, here two rows, but it must not be taken for a range in the
  // contribution table.
  EXPECT_TRUE(records[0].contribution_rows.empty());

  const DirectExecutorCapabilityRecord& vertex = records[1];
  EXPECT_EQ(handle(vertex), SingletonHandleKind::Contribution);
  EXPECT_EQ(vertex.raw_role, DirectExecutorRole::Contribution);
  EXPECT_EQ(vertex.context, &fixture.color.scale);
  // Comparing the data pointers shows that the record views the fixture's table and does not copy
  // it. Group 1 starts at row 0, so its view starts at the table's first element.
  EXPECT_EQ(vertex.contribution_rows.data(), fixture.contributions.data());
  EXPECT_EQ(vertex.contribution_rows.size(), 2u);
  EXPECT_EQ(vertex.executor, 0u);
  EXPECT_EQ(vertex.stage, 1u);
  ASSERT_TRUE(vertex.fused.has_value());
  EXPECT_EQ(vertex.fused->scale, &fixture.color.scale);
  EXPECT_EQ(vertex.fused->interaction_program, &run_color_ordered_interaction_program);
  EXPECT_EQ(vertex.fused->kernel, &fused_color_ordered_three_vector_fanout);
  EXPECT_EQ(vertex.fused->intrinsic_kind, DirectFusedCapability::kColorOrdered);
  EXPECT_EQ(vertex.fused->parameter_reference, 4u);
  EXPECT_EQ(vertex.fused->destination_components, 4u);
  EXPECT_TRUE(vertex.fused->reads_momenta);
  EXPECT_EQ(vertex.fused->flags, 0);

  // The certified-reuse group keeps its rows and holds no handle.
  EXPECT_EQ(handle(records[2]), SingletonHandleKind::Absent);
  // Group 2 starts at row 2, so its view begins two elements into the same table. Having no handle
  // does not drop the rows.
  EXPECT_EQ(records[2].contribution_rows.data(), fixture.contributions.data() + 2);
  EXPECT_FALSE(records[2].fused.has_value());
  EXPECT_EQ(handle(records[3]), SingletonHandleKind::Other);
  EXPECT_EQ(records[3].raw_role, DirectExecutorRole::Finalization);
  EXPECT_EQ(handle(records[4]), SingletonHandleKind::Other);
  EXPECT_EQ(records[4].entry, &execute_closure_reduce_rows);
  EXPECT_EQ(records[4].closure_rows.size(), 2u);
  EXPECT_EQ(records[4].role, DirectExecutorRole::Closure);
}

TEST(CapabilityRecords, RowRangesHandlesAndMetadataAreChecked) {
  struct RecordCase {
    const char* what;
    std::function<void(CapabilityFixture&)> edit;
    test::Outcome outcome;
  };
  // Each edit changes one field of an otherwise valid fixture, and the first case proves that the
  // unedited one builds. For the overflow, 2^64 - 1 plus two rows wraps to 1, so the sum itself
  // must be checked. Three closure rows exceed a table of two, and start 2 plus count 2 reaches 4
  // in a contribution table of three. Emptied metadata and metadata that disagrees with the
  // descriptor give different errors.
  const RecordCase cases[] = {
      {"as built", [](auto&) {}, ok()},
      {"row range overflows", [](auto& f) { f.groups[0].row_start = std::numeric_limits<std::uint64_t>::max(); },
       integrity("direct interaction row range overflows usize")},
      {"closure rows past the table", [](auto& f) { f.groups[4].row_count = 3; },
       integrity("direct interaction closure rows are absent")},
      {"contribution rows past the table", [](auto& f) { f.groups[2].row_count = 2; },
       integrity("direct interaction contribution rows are absent")},
      {"closure group on a contribution executor", [](auto& f) { f.groups[4].executor = 0; },
       integrity("direct recurrence executor 0 has role Contribution, expected Closure")},
      {"capability without metadata", [](auto& f) { f.binding.contribution_metadata[0] = {}; },
       integrity("direct contribution executor 0 has no authenticated execution metadata")},
      {"metadata of kind 1", [](auto& f) { f.binding.contribution_metadata[0].kind = 1; },
       integrity("direct interaction capability conflicts with authenticated contribution metadata")},
      {"metadata of another width", [](auto& f) { f.binding.contribution_metadata[0].destination_components = 6; },
       integrity("direct interaction capability conflicts with authenticated contribution metadata")},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case keeps one edit from leaking into the next.
    CapabilityFixture fixture;
    c.edit(fixture);
    EXPECT_EQ(outcome_of([&] { fixture.build(); }), c.outcome);
  }
  // A source group without executor holds no handle; one with an unloaded executor fails.
  CapabilityFixture fixture;
  fixture.groups[0].executor = kDirectRowAbsent;
  EXPECT_EQ(fixture.build()[0].handle_kind, SingletonHandleKind::Absent);
  // The binding has four handles, so index 7 is past the end. Unlike the absent marker, it is an
  // error and not a group without a handle.
  fixture.groups[0].executor = 7;
  EXPECT_EQ(outcome_of([&] { fixture.build(); }),
            test::failure(ErrorKind::Evaluation, "direct recurrence executor 7 is not loaded"));
}

}  // namespace
}  // namespace trindle
