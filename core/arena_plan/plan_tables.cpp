/*
 * Turns stored range and role numbers into checked values, or fails with InvalidArgument.
 */
#include "arena_plan/plan_tables.hpp"

#include "common/error.hpp"

namespace trindle {

TableRange checked_table_range(std::uint64_t start, std::uint64_t count, std::uint64_t table_length,
                               std::string_view label) {
  std::uint64_t end = 0;
  // Overflow is tested first because a wrapped end could pass the length test: start 2^64 - 1 plus
  // count 2 would wrap to 1.
  if (!checked_add(start, count, end)) {
    fail(ErrorKind::InvalidArgument, "{} range start {} plus count {} exceeds u64", label, start, count);
  }
  if (end > table_length) {
    fail(ErrorKind::InvalidArgument, "{} range {}..{} exceeds table length {}", label, start, end, table_length);
  }
  return {start, end};
}

DirectExecutorRole decode_direct_executor_role(std::uint16_t value) {
  if (value > 3) {
    fail(ErrorKind::InvalidArgument, "{}unknown direct-executor-role discriminant {}", kDirectPlanPrefix, value);
  }
  return static_cast<DirectExecutorRole>(value);
}

}  // namespace trindle
