/*
 * Tests how groups of contribution rows are compiled into steps and then run. Neighbouring rows
 * with equal parents form a run, runs are batched into fused steps, and a lone row between runs
 * becomes a direct step. The executor and the kernel given to each record do no arithmetic: they
 * append to a shared log string, from which the order of calls is read. Running a group that was
 * not compiled returns false, while inconsistent input raises an integrity error.
 */
#include "recurrence/direct_plan/singleton_fanout.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/intrinsic_executors.hpp"
#include "recurrence/direct_plan/fanout_program.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::outcome_of;

// The calls made while running a group, as "d<offset>+<count>" and "f<runs>".
std::string singleton_call_log;

extern "C" std::int32_t singleton_logging_executor(void*, const void* rows, std::uint64_t row_count, std::uint64_t,
                                                   DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                                   DirectSplitPlanes) {
  singleton_call_log += "d" + std::to_string(static_cast<const DirectContributionRow*>(rows)->destination) + "+" +
                        std::to_string(row_count) + " ";
  return 0;
}

void singleton_logging_kernel(const DirectIntrinsicScale&, const DirectWorkspaceView&, const DirectMomentumView&,
                              const DirectSplitPlanes&, const DirectSplitPlanes&, const FusedFanoutView& view) {
  singleton_call_log += "f" + std::to_string(view.run_count) + " ";
}

// Rows of parents (p, p + 1) for each class id in order; the destination is the row's position.
std::vector<DirectContributionRow> singleton_rows(const std::vector<std::uint32_t>& classes) {
  std::vector<DirectContributionRow> rows;
  for (const std::uint32_t c : classes) {
    // rows.size() is read before the row is appended, so the first destination is 0. Rows of one
    // class differ in nothing but the destination.
    rows.push_back({c, c + 1, 0, 1, static_cast<std::uint32_t>(rows.size()), c % 2, 0, 1});
  }
  return rows;
}

const DirectIntrinsicScale singleton_scale{};

SingletonFanoutRecord singleton_record(const std::vector<DirectContributionRow>& rows) {
  SingletonFanoutRecord record;
  record.handle_kind = SingletonHandleKind::Contribution;
  // The record points into the caller's vector, so that vector must outlive the build.
  record.rows = rows.data();
  record.row_count = rows.size();
  record.raw_handle_kind = SingletonHandleKind::Contribution;
  record.entry = singleton_logging_executor;
  record.fused = {&singleton_scale, 1, 1, singleton_logging_kernel, 1, 0, true, true};
  record.executor = 4;
  return record;
}

SingletonFanoutProgram compile_singleton(const std::vector<SingletonFanoutRecord>& records) {
  return build_singleton_fanout_groups(records, 400, 2, 0, 2);
}

TEST(SingletonFanoutGroups, RunsBecomeFusedStepsAndSingleRowsDirectSteps) {
  // 3 equal, 1 different, 2 equal.
  const std::vector<DirectContributionRow> rows = singleton_rows({7, 7, 7, 3, 9, 9});
  const SingletonFanoutProgram program = compile_singleton({singleton_record(rows)});
  ASSERT_TRUE(program.groups[0]);
  ASSERT_EQ(program.steps.size(), 3u);
  // The values are fused or not, first row, row count, run count and first run. Rows 0 to 2 are
  // one run, starting at run 0; the last step takes rows 4 and 5 as run 1.
  EXPECT_EQ(program.steps[0], (SingletonFanoutStep{true, 0, 3, 1, 0}));
  EXPECT_EQ(program.steps[1], (SingletonFanoutStep{false, 3, 1, 0, 0}));
  EXPECT_EQ(program.steps[2], (SingletonFanoutStep{true, 4, 2, 1, 1}));
  EXPECT_EQ(program.runs[0].row_count, 3u);

  singleton_call_log.clear();
  EXPECT_TRUE(run_singleton_fanout_group(program, 0, rows.data(), rows.size(), {}, {}, {}, {}));
  // d3+1 is the direct call for the single row with destination 3, between two fused calls of one
  // run each.
  EXPECT_EQ(singleton_call_log, "f1 d3+1 f1 ");
  EXPECT_EQ(outcome_of([&] { run_singleton_fanout_group(program, 0, rows.data(), 5, {}, {}, {}, {}); }),
            integrity("singleton fanout rows changed after cold compilation"));
  EXPECT_FALSE(run_singleton_fanout_group(program, 1, rows.data(), rows.size(), {}, {}, {}, {}));
}

TEST(SingletonFanoutGroups, BatchesHoldAtMost64Runs) {
  std::vector<std::uint32_t> classes;
  // 65 pairs make 130 rows: the first 64 runs fill a step of 128 rows, and run 64 goes into a
  // second step at row 128. Doubling k keeps the parents (2k, 2k + 1) of one pair apart from those
  // of the next.
  for (std::uint32_t k = 0; k < 65; ++k) classes.insert(classes.end(), {2 * k, 2 * k});
  const std::vector<DirectContributionRow> rows = singleton_rows(classes);
  const SingletonFanoutProgram program = compile_singleton({singleton_record(rows)});
  ASSERT_EQ(program.steps.size(), 2u);
  EXPECT_EQ(program.steps[0], (SingletonFanoutStep{true, 0, 128, 64, 0}));
  EXPECT_EQ(program.steps[1], (SingletonFanoutStep{true, 128, 2, 1, 64}));
}

TEST(SingletonFanoutGroups, GroupsWithoutRunsOrWithCertifiedReuseStayUncompiled) {
  const std::vector<DirectContributionRow> different = singleton_rows({1, 3, 5});
  std::vector<DirectContributionRow> reuse = singleton_rows({7, 7});
  // One flagged row is enough to leave the whole group uncompiled, though its two rows have equal
  // parents.
  reuse[1].flags |= kDirectContributionCertifiedReuse;
  const std::vector<DirectContributionRow> fine = singleton_rows({7, 7});
  SingletonFanoutRecord no_handle = singleton_record(fine);
  no_handle.handle_kind = SingletonHandleKind::Absent;
  // The scan ends at the first record without a handle.
  const SingletonFanoutProgram program = compile_singleton(
      {singleton_record(different), singleton_record(reuse), singleton_record(fine), no_handle, singleton_record(fine)});
  EXPECT_FALSE(program.groups[0]);
  EXPECT_FALSE(program.groups[1]);
  EXPECT_TRUE(program.groups[2]);
  // Group 4 has the same rows as the compiled group 2 and is left out because it follows the
  // record without a handle.
  EXPECT_FALSE(program.groups[4]);
  EXPECT_EQ(program.steps.size(), 1u);
  EXPECT_FALSE(run_singleton_fanout_group(program, 0, different.data(), different.size(), {}, {}, {}, {}));

  SingletonFanoutRecord raw_other = singleton_record(fine);
  raw_other.raw_handle_kind = SingletonHandleKind::Other;
  EXPECT_EQ(outcome_of([&] { compile_singleton({raw_other}); }),
            integrity("singleton fanout group has a non-contribution raw handle"));
  std::vector<DirectContributionRow> far_parent = singleton_rows({7, 7});
  // This equals the 400 that compile_singleton passes, while the parents in the other rows reach
  // 129 at most. The whole compile fails instead of skipping the group.
  far_parent[0].parent1 = 400;
  EXPECT_EQ(outcome_of([&] { compile_singleton({singleton_record(far_parent)}); }),
            integrity("direct fused fanout parent component span is incompatible with its intrinsic"));
}

}  // namespace
}  // namespace trindle
