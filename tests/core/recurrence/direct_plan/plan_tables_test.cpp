/*
 * Pins the bounds check that turns a start, a count and a table length into a range, and the
 * decoding of stored role numbers, with the exact error text for input just past each limit.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "arena_plan/plan_tables.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

TEST(DirectPlanTables, CheckedTableRange) {
  EXPECT_EQ(checked_table_range(5, 0, 5, "current rows"), (TableRange{5, 5}));
  EXPECT_EQ(checked_table_range(2, 3, 5, "current rows"), (TableRange{2, 5}));
  EXPECT_EQ(outcome_of([] { checked_table_range(5, 1, 5, "current rows"); }),
            test::invalid_argument("current rows range 5..6 exceeds table length 5"));
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // top + 1 wraps to 0 in 64 bits, which would pass a plain comparison of end against length, so
  // the sum needs an overflow check of its own.
  EXPECT_EQ(outcome_of([&] { checked_table_range(top, 1, top, "current rows"); }),
            test::invalid_argument("current rows range start 18446744073709551615 plus count 1 exceeds u64"));
  EXPECT_EQ(checked_table_range(top, 0, top, "current rows").size(), 0u);
}

TEST(DirectPlanTables, StoredExecutorRoles) {
  EXPECT_EQ(decode_direct_executor_role(0), DirectExecutorRole::Source);
  EXPECT_EQ(decode_direct_executor_role(3), DirectExecutorRole::Closure);
  // 4 is the first number past Closure, which is stored as 3.
  EXPECT_EQ(outcome_of([] { decode_direct_executor_role(4); }),
            test::invalid_argument("recurrence direct plan: unknown direct-executor-role discriminant 4"));
  EXPECT_EQ(outcome_of([] { decode_direct_executor_role(65535); }),
            test::invalid_argument("recurrence direct plan: unknown direct-executor-role discriminant 65535"));
}

}  // namespace
}  // namespace trindle
