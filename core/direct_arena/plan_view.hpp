// What binding executors to a direct recurrence plan reads of the plan: its executor count, its
// identities, its strategy, how many source rows it has and its row groups. The plan gives this
// view of itself; the view borrows the row groups.
#pragma once

#include <cstdint>
#include <span>

#include "common/sha256.hpp"
#include "arena_plan/plan_tables.hpp"
#include "arena_plan/recurrence_strategy.hpp"

namespace trindle {

struct DirectPlanExecutorView {
  std::uint32_t direct_executor_count = 0;
  Sha256Digest prepared_pack_digest{};
  Sha256Digest direct_template_catalog_digest{};
  Sha256Digest runtime_layout_digest{};
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  std::uint64_t source_row_count = 0;
  std::span<const DirectRowGroup> row_groups;
};

}  // namespace trindle
