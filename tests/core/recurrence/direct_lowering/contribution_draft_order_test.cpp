#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recurrence/direct_lowering/direct_row_drafts.hpp"

namespace trindle::test {
namespace {

DirectContributionDraft order_draft(std::uint32_t id, std::uint16_t stage, std::uint32_t executor,
                                    std::uint32_t parent0, std::uint32_t flags = 0) {
  DirectContributionDraft draft;
  draft.contribution_id = id;
  draft.result_current = id;
  draft.stage = stage;
  draft.executor = executor;
  draft.row.parent0 = parent0;
  draft.row.parent1 = 7;
  draft.row.momentum0 = 1;
  draft.row.momentum1 = 2;
  draft.row.flags = flags;
  return draft;
}

std::vector<std::uint32_t> order_ids(const std::vector<DirectContributionDraft>& drafts) {
  std::vector<std::uint32_t> ids;
  for (const DirectContributionDraft& draft : drafts) ids.push_back(draft.contribution_id);
  return ids;
}

TEST(ContributionDraftOrder, SharedInputRowsComeFirstWithinTheirExecutor) {
  // Executor 5 on stage 1: drafts 2 and 3 share parents and momenta, draft 1 has a smaller parent 0
  // but no partner, so it follows them.
  std::vector<DirectContributionDraft> drafts = {order_draft(1, 1, 5, 0), order_draft(3, 1, 5, 9),
                                                 order_draft(2, 1, 5, 9), order_draft(0, 0, 6, 4)};
  sort_contribution_drafts(drafts);
  EXPECT_EQ(order_ids(drafts), (std::vector<std::uint32_t>{0, 2, 3, 1}));
  EXPECT_EQ(drafts[1].not_shared_input, 0u);
  EXPECT_EQ(drafts[2].not_shared_input, 0u);
  EXPECT_EQ(drafts[3].not_shared_input, 1u);
  EXPECT_EQ(drafts[0].row.flags, 0u);  // the sort leaves the flags alone
}

TEST(ContributionDraftOrder, ScaleCopyRowsFollowTheirStagesExecutorRowsAndShareNoInput) {
  // Two scale-copy rows with equal fields neither count as shared input nor move before the stage's
  // executor rows; the next stage's rows follow them.
  const std::uint32_t scale_copy = 3;
  std::vector<DirectContributionDraft> drafts = {
      order_draft(4, 1, kDirectRowAbsent, 0, scale_copy), order_draft(5, 1, kDirectRowAbsent, 0, scale_copy),
      order_draft(6, 2, 1, 0), order_draft(7, 1, 9, 3)};
  sort_contribution_drafts(drafts);
  EXPECT_EQ(order_ids(drafts), (std::vector<std::uint32_t>{7, 4, 5, 6}));
  EXPECT_EQ(drafts[1].not_shared_input, 1u);
  EXPECT_EQ(drafts[2].not_shared_input, 1u);
  EXPECT_EQ(drafts[1].row.flags, scale_copy);
}

// A scale copy of `stage` from the arena range at `source` into the one at `destination`.
DirectContributionDraft copy_draft(std::uint32_t id, std::uint16_t stage, std::uint32_t source,
                                   std::uint32_t destination, std::uint32_t domain = 0) {
  DirectContributionDraft draft = order_draft(id, stage, kDirectRowAbsent, source, 3);
  draft.row.destination = destination;
  draft.row.selector_domain = domain;
  return draft;
}

TEST(ContributionDraftOrder, AScaleCopyOfACopiedRangeFollowsTheCopyThatWritesIt) {
  // Stage 1 holds the chain 50 -> 40 -> 30 -> 20 (copies 10, 11, 12), which selector domain and
  // parent 0 alone would run backwards, a copy by zero of its own destination (13) and an unchained
  // copy (14). Stage 2 reads range 20 again (15), which at that stage is another current's.
  std::vector<DirectContributionDraft> drafts = {
      copy_draft(12, 1, 30, 20), copy_draft(15, 2, 20, 80), copy_draft(11, 1, 40, 30), copy_draft(13, 1, 60, 60),
      copy_draft(10, 1, 50, 40, 2), copy_draft(14, 1, 5, 70), order_draft(7, 1, 9, 3)};
  sort_contribution_drafts(drafts);
  EXPECT_EQ(order_ids(drafts), (std::vector<std::uint32_t>{7, 14, 13, 10, 11, 12, 15}));
  std::vector<std::uint32_t> depths;
  for (const DirectContributionDraft& draft : drafts) depths.push_back(draft.copy_depth);
  EXPECT_EQ(depths, (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 2, 0}));

  // Copies that read each other (no accepted relations do) still sort, after the rest of their stage.
  drafts = {copy_draft(21, 1, 90, 91), copy_draft(20, 1, 91, 90), copy_draft(22, 1, 5, 70)};
  sort_contribution_drafts(drafts);
  EXPECT_EQ(drafts[0].contribution_id, 22u);
}

}  // namespace
}  // namespace trindle::test
