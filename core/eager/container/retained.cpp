/*
 * Checks borrowed table views while copying them into owned tables, and separately flattens owned
 * tables into shared catalogs of names, records and values. A column is copied only once its shape
 * has been accepted, and the first bad item ends the check. The layout step does not repeat the
 * shape checks, so it relies on being given tables that passed them. Both halves lean on one rule:
 * the element type is the variant index, which picks labels, type codes and value lists alike.
 */
#include "eager/container/retained.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "common/error.hpp"
#include "common/try_reserve.hpp"

namespace trindle {

// The inventory check compares entry i with input table i, so the order matters as much as the
// names. Removing a name without lowering kRetainedTableCount still compiles and leaves an empty
// name in the last slot.
const std::array<std::string_view, kRetainedTableCount> kRetainedTableNames = {
    "bitset_ranges",
    "bitset_words",
    "coherent_groups",
    "color_contraction_entries",
    "color_contraction_metadata",
    "color_open_lines",
    "color_plan_diagnostics",
    "color_replay_contraction_component_groups",
    "color_replay_contraction_entries",
    "color_replay_contraction_metadata",
    "color_replay_mappings",
    "color_replay_metadata",
    "color_replay_permutations",
    "color_replay_physical_groups",
    "color_replay_routes",
    "color_sectors",
    "color_selectors",
    "contraction_coefficients",
    "coupling_orders",
    "couplings",
    "currents",
    "exact_factors",
    "helicity_amplitude_classes",
    "helicity_amplitude_member_domains",
    "helicity_amplitude_members",
    "helicity_domain_states",
    "helicity_domains",
    "helicity_materialization_metadata",
    "helicity_materialized_amplitude_domains",
    "helicity_materialized_amplitude_routes",
    "helicity_materialized_current_map",
    "helicity_materialized_schedules",
    "helicity_materialized_source_routes",
    "helicity_proof_diagnostics",
    "helicity_proof_metadata",
    "helicity_recurrence_classes",
    "helicity_recurrence_members",
    "helicity_residual_currents",
    "helicity_residual_roots",
    "helicity_selectors",
    "helicity_source_mappings",
    "helicity_structural_zero_domains",
    "i32_sequence_ranges",
    "i32_sequence_values",
    "interaction_group_members",
    "interaction_groups",
    "interactions",
    "lc_replay_diagnostics",
    "lc_replay_members",
    "lc_replay_metadata",
    "lc_replay_partitions",
    "lc_replay_permutations",
    "lc_replay_residual_sectors",
    "metadata",
    "model_parameters",
    "momentum_masks",
    "quantum_flows",
    "reduction_members",
    "roots",
    "selected_color_sectors",
    "selected_source_helicities",
    "sources",
    "u32_sequence_ranges",
    "u32_sequence_values",
};

namespace {

// Indexed by the variant index of the column's slice, so the order must follow the alternatives of
// RetainedColumnSlice.
constexpr std::array<std::string_view, 5> kColumnCopyLabels = {
    "retained u8 column", "retained u32 column", "retained u64 column", "retained i32 column", "retained f64 column"};

template <typename Reserve>
void reserve_rows(std::string_view label, std::uint64_t rows, Reserve&& reserve) {
  const std::string_view failure = try_reserve(reserve);
  if (!failure.empty()) fail(ErrorKind::InvalidArgument, "could not reserve {} ({} rows): {}", label, rows, failure);
}

std::string copy_name(std::string_view label, std::size_t row, std::string_view name) {
  std::string out;
  const std::string_view failure = try_reserve([&] { out.reserve(name.size()); });
  if (!failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve {} row {} ({} bytes): {}", label, row, name.size(), failure);
  }
  out.assign(name);
  return out;
}

RetainedColumnValues copy_values(std::string_view table, std::string_view column, const RetainedColumnSlice& slice) {
  return std::visit(
      [&](auto values) -> RetainedColumnValues {
        using Value = std::remove_const_t<typename decltype(values)::element_type>;
        std::vector<Value> out;
        reserve_rows(kColumnCopyLabels[slice.index()], values.size(), [&] { out.reserve(values.size()); });
        for (std::size_t i = 0; i < values.size(); ++i) {
          // NaN and infinities are refused, for f64 columns alone. The reported index counts
          // elements, not rows: with 3 elements per row, element 7 is the second value of row 2.
          if constexpr (std::is_same_v<Value, double>) {
            if (!std::isfinite(values[i])) {
              fail(ErrorKind::InvalidArgument, "retained column {}.{} element {} is not finite", table, column, i);
            }
          }
          out.push_back(values[i]);
        }
        // The vector's type selects the alternative, and both variants list the same types in the
        // same order, so the owned column keeps the type index of its slice.
        return RetainedColumnValues(std::move(out));
      },
      slice);
}

std::size_t slice_size(const RetainedColumnSlice& slice) {
  return std::visit([](auto values) { return values.size(); }, slice);
}

// The shape checks run before any value is copied. The set holds views of the caller's names, not
// copies, so those names must outlive it.
RetainedColumn check_column(std::string_view table, std::uint64_t row_count, std::size_t index,
                            const RetainedColumnView& view, std::unordered_set<std::string_view>& seen) {
  if (view.name.empty()) {
    fail(ErrorKind::InvalidArgument, "retained table {} column {} has an empty name", table, index);
  }
  if (!seen.insert(view.name).second) {
    fail(ErrorKind::InvalidArgument, "retained table {} repeats column {}", table, view.name);
  }
  if (view.elements_per_row == 0) {
    fail(ErrorKind::InvalidArgument, "retained column {}.{} has zero elements per row", table, view.name);
  }
  // Ten rows with 3 elements each need exactly 30 values, and zero rows need an empty slice. A
  // product past 64 bits is refused before it could be compared in wrapped form.
  std::uint64_t expected = 0;
  if (!checked_mul(row_count, view.elements_per_row, expected)) {
    fail(ErrorKind::InvalidArgument, "retained column {}.{} shape exceeds u64", table, view.name);
  }
  const std::size_t found = slice_size(view.values);
  if (found != expected) {
    fail(ErrorKind::InvalidArgument, "retained column {}.{} has {} elements, expected {}", table, view.name, found,
         expected);
  }
  RetainedColumn column;
  column.values = copy_values(table, view.name, view.values);
  column.name = copy_name("retained column name", index, view.name);
  column.elements_per_row = view.elements_per_row;
  return column;
}

}  // namespace

std::vector<RetainedTable> check_retained_table_inventory(std::span<const RetainedTableView> tables) {
  // Comparing the count first is what makes indexing the input by inventory position valid in the
  // loop below.
  if (tables.size() != kRetainedTableCount) {
    fail(ErrorKind::InvalidArgument, "eager lowering retained table inventory has {} entries, expected {}",
         tables.size(), kRetainedTableCount);
  }
  std::vector<RetainedTable> out;
  reserve_rows("retained eager tables", kRetainedTableCount, [&] { out.reserve(kRetainedTableCount); });
  for (std::size_t i = 0; i < kRetainedTableCount; ++i) {
    const RetainedTableView& view = tables[i];
    // With the count already right, a replaced, repeated or swapped table shows up as a mismatch
    // at the first position it disturbs.
    if (view.name != kRetainedTableNames[i]) {
      fail(ErrorKind::InvalidArgument, "eager lowering retained table {} is {}, expected {}", i, view.name,
           kRetainedTableNames[i]);
    }
    if (view.row_count > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "retained table {} row count exceeds u32", view.name);
    }
    RetainedTable table;
    table.row_count = view.row_count;
    reserve_rows("retained eager columns", view.columns.size(), [&] { table.columns.reserve(view.columns.size()); });
    // A fresh set for each table: column names must be unique within a table but may recur in
    // another.
    std::unordered_set<std::string_view> seen;
    for (std::size_t c = 0; c < view.columns.size(); ++c) {
      table.columns.push_back(check_column(view.name, view.row_count, c, view.columns[c], seen));
    }
    table.name = copy_name("retained table name", i, view.name);
    out.push_back(std::move(table));
  }
  return out;
}

namespace {

template <typename Value>
void append_values(std::vector<Value>& to, const std::vector<Value>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Walks the tables twice, first for totals and then to emit records. Take table A with u32 column
// x of 4 values and f64 column y of 2, then table B with u32 column z of 3. The names are A, x, y,
// B, z; B has name index 3 and first column 2; z starts at u32 value 4, because y counts in the
// f64 list.
EagerRetainedTables eager_retained_layout(std::span<const RetainedTable> tables) {
  std::size_t column_total = 0;
  std::uint64_t name_bytes = 0;
  for (const RetainedTable& table : tables) {
    if (__builtin_add_overflow(column_total, table.columns.size(), &column_total)) {
      fail(ErrorKind::Serialization, "retained column count exceeds usize");
    }
    if (!checked_add(name_bytes, table.name.size(), name_bytes)) {
      fail(ErrorKind::Serialization, "text catalog byte count exceeds u64");
    }
    for (const RetainedColumn& column : table.columns) {
      if (!checked_add(name_bytes, column.name.size(), name_bytes)) {
        fail(ErrorKind::Serialization, "text catalog byte count exceeds u64");
      }
    }
  }

  EagerRetainedTables out;
  out.tables.reserve(tables.size());
  out.columns.reserve(column_total);
  out.names.reserve(tables.size() + column_total);

  // Value totals per element type, in elements: the next column's value start.
  std::array<std::uint64_t, 5> value_totals{};
  std::uint64_t name_index = 0;
  std::uint64_t column_index = 0;
  // Appends without looking for duplicates, so equal names in different tables get separate
  // entries. The limit test refuses index 4294967295 itself, leaving 4294967294 as the highest one
  // handed out.
  const auto next_name = [&](const std::string& name) {
    if (name_index >= std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::Serialization, "retained name count exceeds u32");
    }
    out.names.push_back(name);
    return static_cast<std::uint32_t>(name_index++);
  };

  for (std::size_t t = 0; t < tables.size(); ++t) {
    const RetainedTable& table = tables[t];
    if (t > std::numeric_limits<std::uint32_t>::max()) fail(ErrorKind::Serialization, "retained table ID exceeds u32");
    EagerRetainedTable record;
    record.table_index = static_cast<std::uint32_t>(t);
    record.name_index = next_name(table.name);
    record.row_count = table.row_count;
    // Read before the table's columns are emitted, so they fill [first_column, first_column +
    // column_count). A table without columns shares its start with the next table.
    record.first_column = column_index;
    record.column_count = table.columns.size();
    out.tables.push_back(record);

    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const RetainedColumn& column = table.columns[c];
      const std::size_t type = column.values.index();
      EagerRetainedColumn column_record;
      column_record.table_index = record.table_index;
      // The cast cannot lose bits in a stored record: the table and each earlier column took a
      // name, so next_name fails before c can pass u32.
      column_record.column_index = static_cast<std::uint32_t>(c);
      column_record.name_index = next_name(column.name);
      column_record.element_type = static_cast<std::uint8_t>(type + 1);
      column_record.elements_per_row = column.elements_per_row;
      // Must be taken before the total grows below. It counts elements of this type only, not
      // bytes.
      column_record.value_start = value_totals[type];
      column_record.value_count = std::visit([](const auto& values) -> std::uint64_t { return values.size(); },
                                             column.values);
      if (!checked_add(value_totals[type], column_record.value_count, value_totals[type])) {
        fail(ErrorKind::Serialization, "retained value count exceeds u64");
      }
      out.columns.push_back(column_record);
      ++column_index;

      // Values are appended in the order their starts were assigned, which is what makes each
      // value_start true. The std::get index in each case must match the enumerator's value.
      switch (column.type()) {
        case RetainedColumnType::U8: append_values(out.values_u8, std::get<0>(column.values)); break;
        case RetainedColumnType::U32: append_values(out.values_u32, std::get<1>(column.values)); break;
        case RetainedColumnType::U64: append_values(out.values_u64, std::get<2>(column.values)); break;
        case RetainedColumnType::I32: append_values(out.values_i32, std::get<3>(column.values)); break;
        // Keeps the bit pattern rather than converting the number: 1.0 becomes 0x3FF0000000000000,
        // and the sign of -0.0 survives.
        case RetainedColumnType::F64:
          for (const double value : std::get<4>(column.values)) {
            out.values_f64_bits.push_back(std::bit_cast<std::uint64_t>(value));
          }
          break;
      }
    }
  }
  return out;
}

}  // namespace trindle
