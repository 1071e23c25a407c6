/*
 * Turns the reduction rows of a decoded plan into coherent amplitude groups and, for an accuracy
 * other than "lc", into the contraction that links them. Leading colour reads one sector per group
 * from the retained tables before the group loop; contracted colour links the finished groups
 * after it. The row order of `plan.reduction_groups` ties the parts together: the sector column is
 * read by row, and contraction entries are translated from group ids to row positions. Failures
 * leave through `fail`, so a caller gets a whole binding or none.
 */
#include "engine/eager/load/reduction_binding.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "engine/eager/load/exact_text.hpp"

namespace trindle {
namespace {

constexpr std::string_view kCoherentGroupTable = "coherent_groups";
constexpr std::string_view kColorSectorColumn = "color_sector_id";

// An empty run counts as matching, so a group without amplitude or selector entries passes the
// kind check.
bool entries_of_kind(std::span<const EagerReductionEntryRow> entries, EagerReductionEntryKind kind) {
  return std::all_of(entries.begin(), entries.end(), [kind](const EagerReductionEntryRow& entry) {
    return entry.entry_kind == static_cast<std::uint8_t>(kind);
  });
}

// Tables and columns store an index into one shared name list. An index outside it is treated as a
// broken invariant and not as a reported plan error.
const std::string& retained_name_at(const EagerRetainedTables& retained, std::uint32_t index) {
  TRINDLE_INVARIANT(index < retained.names.size(), "retained name index");
  return retained.names[index];
}

// Returns null for a missing name, which leaves the choice of error to the caller. The pointer
// refers into `retained` and is valid only as long as that object is.
const EagerRetainedTable* first_retained_table(const EagerRetainedTables& retained, std::string_view name) {
  for (const EagerRetainedTable& table : retained.tables) {
    if (retained_name_at(retained, table.name_index) == name) return &table;
  }
  return nullptr;
}

const EagerRetainedColumn* first_retained_column(const EagerRetainedTables& retained, const EagerRetainedTable& table,
                                                 std::string_view name) {
  // The count is held to what remains after the start, because adding start and count could wrap.
  // The first comparison must come first, or the subtraction itself would wrap. With 10 columns,
  // start 8 and count 3, the remainder is 2 and the check fails.
  TRINDLE_INVARIANT(table.first_column <= retained.columns.size() &&
                        table.column_count <= retained.columns.size() - table.first_column,
                    "retained column range");
  // The columns of the tables lie in one list. Searching just this table's run keeps a column of
  // the same name in another table from being picked up.
  const std::span<const EagerRetainedColumn> columns =
      std::span<const EagerRetainedColumn>(retained.columns).subspan(table.first_column, table.column_count);
  for (const EagerRetainedColumn& column : columns) {
    if (retained_name_at(retained, column.name_index) == name) return &column;
  }
  return nullptr;
}

// The contraction of the plan's colour-contraction entries over `groups` (built from the plan's
// reduction-group rows, in row order).
GenericColorContraction bind_color_contraction(const EagerPlanV3& plan,
                                               std::span<const CoherentAmplitudeGroup> groups) {
  // Group id to row position; the plan validation has excluded repeated ids.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> position_of;
  position_of.reserve(plan.reduction_groups.size());
  for (std::uint64_t g = 0; g < plan.reduction_groups.size(); ++g) {
    position_of.emplace_back(plan.reduction_groups[g].coherent_group_id, g);
  }
  // Sorting by id makes the pairs a lookup table while each keeps its original row. Ids 7, 3, 5
  // give (7,0), (3,1), (5,2), sorted to (3,1), (5,2), (7,0), so id 5 still resolves to position 2.
  std::stable_sort(position_of.begin(), position_of.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto position = [&](std::uint32_t id) -> std::optional<std::uint64_t> {
    const auto found = std::lower_bound(position_of.begin(), position_of.end(), id,
                                        [](const auto& entry, std::uint32_t key) { return entry.first < key; });
    // The search yields the first id not below the key, which need not be the key: among 3, 5, 7 a
    // search for 4 stops at 5. Without the comparison an unknown group would silently become its
    // neighbour.
    if (found == position_of.end() || found->first != id) return std::nullopt;
    return found->second;
  };

  const std::span<const EagerReductionEntryRow> range =
      eager_run(std::span<const EagerReductionEntryRow>(plan.reduction_entries), plan.color_contraction_entries.start,
                plan.color_contraction_entries.count, "color contraction");
  std::vector<GenericContractionEntry> pairs;
  pairs.reserve(range.size());
  for (const EagerReductionEntryRow& entry : range) {
    if (entry.entry_kind != static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction)) {
      fail(ErrorKind::Integrity, "eager color-contraction range contains another entry kind");
    }
    const EagerExactFactorRow& weight =
        finite_exact_factor(plan.exact_factors, entry.third, "color-contraction weight");
    // The missing-id marker is tested before the lookup because it is not a factor index; such an
    // entry counts once, unscaled.
    const double symmetry = entry.fourth == kEagerMissingId
                                ? 1.0
                                : exact_factor_real(plan.exact_factors, entry.fourth, "color symmetry factor");
    const std::optional<std::uint64_t> left = position(entry.first);
    if (!left) fail(ErrorKind::Integrity, "color contraction references an unknown left group");
    const std::optional<std::uint64_t> right = position(entry.second);
    if (!right) fail(ErrorKind::Integrity, "color contraction references an unknown right group");
    pairs.push_back({*left, *right, weight.real, weight.imag, symmetry});
  }
  // The positions in `pairs` come from the plan's rows, so `groups` must hold one group per row in
  // the same order.
  return union_find_components(groups, groups.size(), std::move(pairs));
}

}  // namespace

// Goes from table name to column to value run and settles each step before the next is read. The
// column holds no group ids; row i of `plan.reduction_groups` supplies the id for value i. Groups
// 7 and 3 with values 0 and 1 give {3: 1, 7: 0}.
std::map<std::uint32_t, std::uint32_t> coherent_group_color_sectors(const EagerPlanV3& plan) {
  const EagerRetainedTables& retained = plan.retained;
  const EagerRetainedTable* table = first_retained_table(retained, kCoherentGroupTable);
  if (table == nullptr) fail(ErrorKind::Integrity, "eager coherent-group table is absent");
  const EagerRetainedColumn* column = first_retained_column(retained, *table, kColorSectorColumn);
  if (column == nullptr) fail(ErrorKind::Integrity, "eager coherent-group color-sector column is absent");
  // With one element per row the value count is also a row count, which the coverage comparison
  // below relies on.
  if (column->elements_per_row != 1) {
    fail(ErrorKind::Integrity, "eager coherent-group color-sector column is not scalar");
  }
  // The type must be settled before `value_start` is used, because that offset is applied to the
  // u32 values.
  if (column->element_type != static_cast<std::uint8_t>(EagerRetainedElementType::U32)) {
    fail(ErrorKind::Integrity, "eager coherent-group color-sector column has the wrong primitive type");
  }
  // Equality with the number of reduction groups is what lets the loop below index
  // `plan.reduction_groups` with a row of the column.
  if (column->value_count != plan.reduction_groups.size() || column->value_count != table->row_count) {
    fail(ErrorKind::Integrity, "eager coherent-group color-sector coverage is inconsistent");
  }
  // The decoder materializes this column and proves its run lies inside the u32 values.
  TRINDLE_INVARIANT(column->value_start <= retained.values_u32.size() &&
                        column->value_count <= retained.values_u32.size() - column->value_start,
                    "coherent-group color-sector values");
  const std::span<const std::uint32_t> sectors =
      std::span<const std::uint32_t>(retained.values_u32).subspan(column->value_start, column->value_count);

  std::map<std::uint32_t, std::uint32_t> by_group;
  for (std::size_t row = 0; row < sectors.size(); ++row) {
    // If an id did repeat, the later row would replace the earlier sector.
    by_group.insert_or_assign(plan.reduction_groups[row].coherent_group_id, sectors[row]);
  }
  return by_group;
}

// The accuracy is compared as exact text, so "LC" would be handled as contracted colour. The
// binding is built locally and returned only after the last check.
EagerReductionBinding bind_eager_reduction_groups(const EagerPlanV3& plan, std::string_view color_accuracy) {
  const bool leading_color = color_accuracy == kEagerLeadingColorAccuracy;
  std::map<std::uint32_t, std::uint32_t> color_sectors;
  if (leading_color) color_sectors = coherent_group_color_sectors(plan);

  const std::span<const EagerReductionEntryRow> entries(plan.reduction_entries);
  EagerReductionBinding binding;
  binding.groups.reserve(plan.reduction_groups.size());
  for (const EagerReductionGroupRow& row : plan.reduction_groups) {
    const std::span<const EagerReductionEntryRow> amplitudes =
        eager_run(entries, row.amplitude_entry_start, row.amplitude_entry_count, "amplitude members");
    const std::span<const EagerReductionEntryRow> selectors =
        eager_run(entries, row.selector_entry_start, row.selector_entry_count, "selector members");
    // Selector entries are checked for their kind but not copied: the group takes its members from
    // the amplitude run alone.
    if (!entries_of_kind(amplitudes, EagerReductionEntryKind::Amplitude) ||
        !entries_of_kind(selectors, EagerReductionEntryKind::Selector)) {
      fail(ErrorKind::Integrity, "eager reduction group range has inconsistent entry kinds");
    }
    CoherentAmplitudeGroup group;
    group.root_positions.reserve(amplitudes.size());
    for (const EagerReductionEntryRow& entry : amplitudes) group.root_positions.push_back(entry.first);
    group.group_id = row.coherent_group_id;
    group.helicity_raw_sum_weight =
        exact_factor_real(plan.exact_factors, row.helicity_weight_factor_id, "helicity weight");
    group.all_sector_raw_sum_weight =
        exact_factor_real(plan.exact_factors, row.all_sector_weight_factor_id, "all-sector weight");
    if (leading_color) {
      const auto sector = color_sectors.find(row.coherent_group_id);
      if (sector == color_sectors.end()) {
        fail(ErrorKind::Integrity, "eager LC coherent group {} has no color-sector identity", row.coherent_group_id);
      }
      // The group holds a list of signed 64-bit sector ids, so the u32 is widened, which cannot
      // change its value.
      group.color_sector_ids = {static_cast<std::int64_t>(sector->second)};
    }
    binding.groups.push_back(std::move(group));
  }
  // This has to wait for the loop because the contraction works over the complete list of groups.
  // Under leading colour `contraction` stays without a value.
  if (!leading_color) binding.contraction = bind_color_contraction(plan, binding.groups);
  return binding;
}

}  // namespace trindle
