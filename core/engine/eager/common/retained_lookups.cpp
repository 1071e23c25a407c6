/*
 * Resolves names and ids from a decoded plan into values. A table lookup yields a small reference
 * that the column accessors take; they find the column, check its primitive and slice the value
 * list shared by the columns of that primitive, and the scalar accessors add a shape check on top.
 * Catalog lookups go from an id to its range and then to a bounds-checked run of values. Content
 * that does not match the request fails with an error naming the table, column or label, while
 * index relations inside the retained record are held as invariants. Spans and references point
 * into the plan or tables, so those must outlive them; the i32 and u32 sequences are copies.
 */
#include "engine/eager/common/retained_lookups.hpp"

#include "common/error.hpp"
#include "engine/eager/decode/retained_decoder.hpp"

namespace trindle {

namespace {

// Names are stored once in a shared list, and tables and columns carry an index into it. A bad
// index is treated as a broken invariant, not as an Integrity error.
const std::string& retained_name(const EagerRetainedTables& tables, std::uint32_t index) {
  TRINDLE_INVARIANT(index < tables.names.size(), "retained name index");
  return tables.names[index];
}

std::span<const EagerRetainedColumn> columns_of(const EagerRetainedTableRef& view) {
  const EagerRetainedTables& tables = *view.tables;
  const EagerRetainedTable& table = *view.table;
  // Comparing the count with what is left after first_column avoids a sum that could wrap. With 6
  // columns, first_column 4 and column_count 3, the test is 3 <= 2 and fails. The first comparison
  // must come first, or the subtraction itself would underflow.
  TRINDLE_INVARIANT(table.first_column <= tables.columns.size() &&
                        table.column_count <= tables.columns.size() - table.first_column,
                    "retained column range");
  return std::span<const EagerRetainedColumn>(tables.columns).subspan(table.first_column, table.column_count);
}

// The values of `column` in the value list of its primitive; only materialized columns are
// looked up, and the decode proved their runs lie inside the lists.
template <typename Value>
std::span<const Value> column_values(const std::vector<Value>& values, const EagerRetainedColumn& column) {
  // The marker for values that were not materialized sits in value_start itself, so it has to be
  // ruled out before that field is used as an offset.
  TRINDLE_INVARIANT(column.value_start != kEagerRetainedValuesNotMaterialized &&
                        column.value_start <= values.size() && column.value_count <= values.size() - column.value_start,
                    "retained column values");
  return std::span<const Value>(values).subspan(column.value_start, column.value_count);
}

// Joins the name lookup with the primitive check. Each accessor below must pair the type given
// here with the matching value list, because value_start is an offset into that list alone and
// would select unrelated values in another.
const EagerRetainedColumn& typed_column(const EagerRetainedTableRef& table, std::string_view name,
                                        EagerRetainedElementType type, std::string_view type_name) {
  const EagerRetainedColumn& column = retained_column(table, name);
  if (column.element_type != static_cast<std::uint8_t>(type)) {
    fail(ErrorKind::Integrity, "retained eager column {}.{} is not {}", table.name, name, type_name);
  }
  return column;
}

template <typename Value>
Value scalar_of(const EagerRetainedTableRef& table, std::string_view name, std::span<const Value> values) {
  // The column's value count and the table's row count are separate stored numbers, so both are
  // tested; an empty column is caught here too, before values[0] is read.
  if (values.size() != 1 || table.row_count() != 1) {
    fail(ErrorKind::Integrity, "retained eager scalar {}.{} has the wrong shape", table.name, name);
  }
  return values[0];
}

template <typename Value>
std::span<const Value> catalog_run(const std::vector<EagerRange>& ranges, const std::vector<Value>& values,
                                   std::uint32_t id, std::string_view label, auto&& absent) {
  // The callback lets each catalog word its own error. It has to throw: if it returned, the next
  // line would index ranges out of bounds.
  if (id >= ranges.size()) absent();
  return eager_run(std::span<const Value>(values), ranges[id].start, ranges[id].count, label);
}

}  // namespace

// A linear scan that goes on after the first match, since stopping there would hide a second table
// of the same name. Each call repeats the scan, so code that reads several columns should keep the
// returned reference.
EagerRetainedTableRef retained_table(const EagerRetainedTables& tables, std::string_view name) {
  const EagerRetainedTable* found = nullptr;
  for (const EagerRetainedTable& table : tables.tables) {
    if (retained_name(tables, table.name_index) != name) continue;
    if (found != nullptr) fail(ErrorKind::Integrity, "retained eager table {} is duplicated", name);
    found = &table;
  }
  if (found == nullptr) fail(ErrorKind::Integrity, "retained eager table {} is absent", name);
  // The name is taken from the tables' own list, not from the argument, so the reference stays
  // valid when the caller passed a temporary string.
  return EagerRetainedTableRef{&tables, found, retained_name(tables, found->name_index)};
}

const EagerRetainedColumn& retained_column(const EagerRetainedTableRef& table, std::string_view name) {
  const EagerRetainedColumn* found = nullptr;
  for (const EagerRetainedColumn& column : columns_of(table)) {
    if (retained_name(*table.tables, column.name_index) != name) continue;
    if (found != nullptr) fail(ErrorKind::Integrity, "retained eager column {}.{} has a non-canonical shape", table.name, name);
    found = &column;
  }
  if (found == nullptr) fail(ErrorKind::Integrity, "retained eager column {}.{} is absent", table.name, name);
  // Accessors return a flat span without a width, so 2 elements per row over 3 rows would look
  // like 6 rows of one. Wider columns are therefore refused here.
  if (found->elements_per_row != 1) {
    fail(ErrorKind::Integrity, "retained eager column {}.{} has a non-canonical shape", table.name, name);
  }
  return *found;
}

std::span<const std::uint32_t> retained_u32_column(const EagerRetainedTableRef& table, std::string_view name) {
  return column_values(table.tables->values_u32, typed_column(table, name, EagerRetainedElementType::U32, "u32"));
}
std::span<const std::uint64_t> retained_u64_column(const EagerRetainedTableRef& table, std::string_view name) {
  return column_values(table.tables->values_u64, typed_column(table, name, EagerRetainedElementType::U64, "u64"));
}
std::span<const std::int32_t> retained_i32_column(const EagerRetainedTableRef& table, std::string_view name) {
  return column_values(table.tables->values_i32, typed_column(table, name, EagerRetainedElementType::I32, "i32"));
}
std::span<const std::uint8_t> retained_u8_column(const EagerRetainedTableRef& table, std::string_view name) {
  return column_values(table.tables->values_u8, typed_column(table, name, EagerRetainedElementType::U8, "u8"));
}

std::uint8_t retained_u8_scalar(const EagerRetainedTableRef& table, std::string_view name) {
  return scalar_of(table, name, retained_u8_column(table, name));
}
std::uint32_t retained_u32_scalar(const EagerRetainedTableRef& table, std::string_view name) {
  return scalar_of(table, name, retained_u32_column(table, name));
}
std::uint64_t retained_u64_scalar(const EagerRetainedTableRef& table, std::string_view name) {
  return scalar_of(table, name, retained_u64_column(table, name));
}

void check_eager_run(std::uint64_t start, std::uint64_t count, std::uint64_t length, std::string_view label) {
  std::uint64_t end = 0;
  // The sum is checked before the comparison because a wrapped end would be small and pass as in
  // bounds. An end equal to the length is valid: start 5, count 3 fits a length of 8 but not 7. An
  // empty run may start at the very end.
  if (!checked_add(start, count, end)) fail(ErrorKind::Artifact, "eager {} range overflows", label);
  if (end > length) fail(ErrorKind::Integrity, "eager {} range is out of bounds", label);
}

const std::string& eager_catalog_string(std::span<const std::string> strings, std::uint32_t id,
                                        std::string_view label) {
  if (id >= strings.size()) fail(ErrorKind::Integrity, "{} string {} is absent", label, id);
  return strings[id];
}

// Returns a copy, so the caller may keep or change it independently of the plan.
std::vector<std::int32_t> eager_i32_sequence(const EagerPlanV3& plan, std::uint32_t id) {
  const auto values = catalog_run(plan.i32_sequences.ranges, plan.i32_sequences.values, id, "i32 sequence", [] {
    throw TrindleError::integrity("retained current references absent i32 sequence");
  });
  return {values.begin(), values.end()};
}

std::vector<std::uint32_t> eager_u32_sequence(const EagerPlanV3& plan, std::uint32_t id, std::string_view label) {
  const auto values = catalog_run(plan.u32_sequences.ranges, plan.u32_sequences.values, id, label, [&] {
    fail(ErrorKind::Integrity, "eager metadata references absent {}", label);
  });
  return {values.begin(), values.end()};
}

// Unlike the sequence accessors this returns a view of the plan's words, valid only while the
// plan's word list is unchanged.
std::span<const std::uint64_t> eager_bitset_words(const EagerPlanV3& plan, std::uint32_t id) {
  return catalog_run(plan.bitsets.ranges, plan.bitsets.words, id, "bitset", [] {
    throw TrindleError::integrity("eager metadata references absent bitset");
  });
}

}  // namespace trindle
