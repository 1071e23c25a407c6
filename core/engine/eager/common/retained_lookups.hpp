#pragma once
// Typed lookups into a decoded eager plan's retained tables and catalogs, shared by the decoders
// of sources, model parameters and replay metadata. Every lookup fails with its own Integrity
// message (range overflows are Artifact); names compare byte for byte.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eager/plan/plan_v3.hpp"

namespace trindle {

// A retained table with its name (the descriptors stay in the plan's retained record).
struct EagerRetainedTableRef {
  const EagerRetainedTables* tables = nullptr;
  const EagerRetainedTable* table = nullptr;
  std::string_view name;
  std::uint64_t row_count() const { return table->row_count; }
};

// The table named `name`: "retained eager table {} is absent", or "... is duplicated" when a
// later table carries the same name.
EagerRetainedTableRef retained_table(const EagerRetainedTables& tables, std::string_view name);

// The column named `name` of `table`: "retained eager column {}.{} is absent", or "... has a
// non-canonical shape" when a later column carries the same name or its width is not 1.
const EagerRetainedColumn& retained_column(const EagerRetainedTableRef& table, std::string_view name);

// The values of a width-1 column of the named primitive (borrowed from the plan): the column's
// errors, then "retained eager column {}.{} is not u32" (u64, i32, u8) for another primitive.
std::span<const std::uint32_t> retained_u32_column(const EagerRetainedTableRef& table, std::string_view name);
std::span<const std::uint64_t> retained_u64_column(const EagerRetainedTableRef& table, std::string_view name);
std::span<const std::int32_t> retained_i32_column(const EagerRetainedTableRef& table, std::string_view name);
std::span<const std::uint8_t> retained_u8_column(const EagerRetainedTableRef& table, std::string_view name);

// The single value of a one-row table's column: the column errors above, then "retained eager
// scalar {}.{} has the wrong shape" unless the column holds one value and the table one row.
std::uint8_t retained_u8_scalar(const EagerRetainedTableRef& table, std::string_view name);
std::uint32_t retained_u32_scalar(const EagerRetainedTableRef& table, std::string_view name);
std::uint64_t retained_u64_scalar(const EagerRetainedTableRef& table, std::string_view name);

// Items [start, start + count) of a catalog's values: Artifact "eager {} range overflows" (label)
// when the end overflows, Integrity "eager {} range is out of bounds" when it passes the values.
void check_eager_run(std::uint64_t start, std::uint64_t count, std::uint64_t length, std::string_view label);
template <typename Value>
std::span<const Value> eager_run(std::span<const Value> values, std::uint64_t start, std::uint64_t count,
                                 std::string_view label) {
  check_eager_run(start, count, values.size(), label);
  return values.subspan(start, count);
}

// Entry `id` of the string catalog: "{} string {} is absent" (label, id).
const std::string& eager_catalog_string(std::span<const std::string> strings, std::uint32_t id,
                                        std::string_view label);

// The catalog accessors: the values of sequence or bitset `id`. An absent id fails with the
// accessor's message ("retained current references absent i32 sequence", "eager metadata
// references absent {}" with the label, "eager metadata references absent bitset"); a range end
// that overflows with Artifact "eager {} range overflows", one past the values with Integrity
// "eager {} range is out of bounds" (labels "i32 sequence", the caller's, "bitset").
std::vector<std::int32_t> eager_i32_sequence(const EagerPlanV3& plan, std::uint32_t id);
std::vector<std::uint32_t> eager_u32_sequence(const EagerPlanV3& plan, std::uint32_t id, std::string_view label);
std::span<const std::uint64_t> eager_bitset_words(const EagerPlanV3& plan, std::uint32_t id);

}  // namespace trindle
