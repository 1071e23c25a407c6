// The validation of a direct recurrence plan's parts: every invariant of the plan in a fixed order,
// the first violation reported as InvalidArgument "recurrence direct plan: {}".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// Throws InvalidArgument "recurrence direct plan: {message}".
[[noreturn]] void fail_direct_plan(std::string_view message);

template <typename... Args>
[[noreturn]] void fail_direct_plan(fmt::format_string<Args...> format, Args&&... args) {
  fail_direct_plan(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Every check below, in order; the first failure.
void validate_direct_plan_parts(const DirectRecurrencePlanParts& parts);

// Construction's first two steps: marks bit 0 on the first contribution row of every propagated
// current that no row initializes, then validates (with the lookups shared between the two).
void mark_and_validate_direct_plan_parts(DirectRecurrencePlanParts& parts);

// value < bound, else "{label} {value} is out of bounds {bound}".
void check_index_bound(std::string_view label, std::uint64_t value, std::uint64_t bound);

// length < 2^32, else "{label} length exceeds u32".
void check_length_u32(std::string_view label, std::uint64_t length);

// Both present or both missing, else "{label} in row {row} has mismatched optional fields".
void check_optional_pair(std::uint32_t parent1, std::uint32_t momentum1, std::string_view label, std::uint64_t row);

// One (start, count) range of a partition.
struct DirectPartitionRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// The ranges partition a table of `target_length` rows in order: "{label} range {i} overflows u64",
// "{label} range {i} is out of bounds", "{label} range {i} does not continue the canonical
// partition", "{label} ranges cover {} items, expected {}".
template <typename Row, typename Start, typename Count>
void check_table_partition(std::string_view label, std::span<const Row> rows, Start Row::*start, Count Row::*count,
                           std::uint64_t target_length) {
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t range_start = rows[i].*start;
    std::uint64_t end = 0;
    if (!checked_add(range_start, std::uint64_t{rows[i].*count}, end)) {
      fail_direct_plan("{} range {} overflows u64", label, i);
    }
    if (end > target_length) fail_direct_plan("{} range {} is out of bounds", label, i);
    if (range_start != expected) fail_direct_plan("{} range {} does not continue the canonical partition", label, i);
    expected = end;
  }
  if (expected != target_length) {
    fail_direct_plan("{} ranges cover {} items, expected {}", label, expected, target_length);
  }
}

// No arena component is claimed by two currents live at the same time: "arena component {} is
// shared by live currents {} and {}".
void check_arena_liveness(const DirectRecurrencePlanParts& parts);

// The row groups cover each role's table once, in (stage, role) order, with the role's operation
// and a valid executor or none where the group runs internally.
void check_row_groups(const DirectRecurrencePlanParts& parts);

// Every contribution row targets a propagated current of its group's stage; every propagated
// current has contributions, exactly one of which initializes it.
void check_contribution_targets(const DirectRecurrencePlanParts& parts);

// The closure rows are exactly the runtime closures certified by the persisted closure proof.
void check_closure_proof_rows(const DirectRecurrencePlanParts& parts);

}  // namespace trindle
