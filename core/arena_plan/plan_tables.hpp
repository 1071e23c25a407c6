// Shared pieces of the direct plan's tables: the checked range of rows inside a table, the
// executor role as stored (u16), and the row-group record.
#pragma once

#include <cstdint>
#include <string_view>

#include "arena_plan/abi.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {

// The prefix of every violation of a direct plan's own rules.
inline constexpr std::string_view kDirectPlanPrefix = "recurrence direct plan: ";

// The half-open index range [start, end) of a table.
struct TableRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const noexcept { return end - start; }
  bool empty() const noexcept { return start == end; }
  friend bool operator==(const TableRange&, const TableRange&) = default;
};

// start .. start + count inside a table of `table_length` rows; an end equal to the length is
// accepted. InvalidArgument, unprefixed: "{label} range start {} plus count {} exceeds u64" when
// the end overflows, "{label} range {start}..{end} exceeds table length {}" when it passes the
// table.
TableRange checked_table_range(std::uint64_t start, std::uint64_t count, std::uint64_t table_length,
                               std::string_view label);

// The same check with a label made by `label()` only when the range fails (see DeferredLabel).
template <typename Label>
TableRange checked_table_range_with(std::uint64_t start, std::uint64_t count, std::uint64_t table_length,
                                    const Label& label) {
  if (start <= table_length && count <= table_length - start) return {start, start + count};
  return checked_table_range(start, count, table_length, label());
}

// A stored role: 0 to 3, else InvalidArgument "recurrence direct plan: unknown
// direct-executor-role discriminant {}".
DirectExecutorRole decode_direct_executor_role(std::uint16_t value);

// What a row group does to its destinations; always the number of its role.
enum class DirectDestinationOperation : std::uint16_t { Initialize = 0, Add = 1, FinalizeInPlace = 2, ClosureAdd = 3 };

// A batch of consecutive rows of one role's table, run by one direct executor, or internally when
// `executor` is kDirectRowAbsent.
struct DirectRowGroup {
  std::uint16_t stage = 0;
  DirectExecutorRole role = DirectExecutorRole::Source;
  DirectDestinationOperation operation = DirectDestinationOperation::Initialize;
  std::uint32_t executor = kDirectRowAbsent;
  std::uint64_t row_start = 0;
  std::uint32_t row_count = 0;

  friend bool operator==(const DirectRowGroup&, const DirectRowGroup&) = default;
};

}  // namespace trindle
