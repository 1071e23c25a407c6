/*
 * Turns small nested test specs into flat replay tables and then into named, typed columns for a
 * plan's retained catalog. The `present_` builders flatten nested vectors into shared arrays,
 * where a parent row finds its children by a start and a count, so the append order defines the
 * ranges. The `_retained_tables` functions then read one struct field at a time across the rows,
 * turning row storage into column storage. Rows refer to factors, strings and sequences by ID, so
 * a caller first adds those with the `append_plan_` functions and puts the returned IDs into the
 * specs. The IDs and counts passed in are stored as given, without cross-checks.
 */
#include "support/eager_replay_tables.hpp"

#include <functional>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace trindle::test {

namespace {

// A width-1 column of `Value`s: `field` (a member pointer, or std::identity) of every row.
template <typename Value, typename Row, typename Field>
RetainedColumn replay_column(std::string name, const std::vector<Row>& rows, Field field) {
  std::vector<Value> values;
  values.reserve(rows.size());
  // `std::invoke` on a member pointer reads that field of the row, while `std::identity` yields
  // the row itself, which lets a plain vector of IDs become a column too. `Value` is named at the
  // call, so the stored element type is chosen there and not deduced from the field.
  for (const Row& row : rows) values.push_back(static_cast<Value>(std::invoke(field, row)));
  // Width 1 means one value per row, so the column's length equals the row count that the callers
  // take from the same vector.
  return {std::move(name), std::move(values), 1};
}

// One-row counterpart of `replay_column`, for the metadata tables, whose row count is fixed at 1.
// The explicit `Value` at the call fixes the column's element type.
template <typename Value>
RetainedColumn replay_scalar(std::string name, Value value) {
  return {std::move(name), std::vector<Value>{value}, 1};
}

// Catalog IDs are 32-bit positions. The cast keeps only the low 32 bits, so an ID equals its
// position only while the catalog has fewer than 2^32 entries.
std::uint32_t appended_id(std::size_t size) { return static_cast<std::uint32_t>(size); }

// Appends `permutation` to `pairs`; returns its (start, count).
std::pair<std::uint64_t, std::uint64_t> append_pairs(std::vector<ReplayLabelPair>& pairs,
                                                     const std::vector<ReplayLabelPair>& permutation) {
  // The start has to be taken before the insert, which changes the size. With 2 pairs already
  // stored, a permutation of 3 returns (2, 3) and the next one starts at 5. An empty permutation
  // returns the current size with count 0.
  const std::uint64_t start = pairs.size();
  // `permutation` must be a different vector from `pairs`, since a range insert may not take its
  // iterators from the container it grows.
  pairs.insert(pairs.end(), permutation.begin(), permutation.end());
  return {start, permutation.size()};
}

// Flattens the mappings into two shared arrays, permutations and routes, with independent offsets.
// For a mapping with 2 pairs and 1 route followed by one with no pairs and 3 routes, the rows are
// {0, 2, 0, 1} and {2, 0, 1, 3}.
void lay_out_color_mappings(ColorReplayTables& tables, const std::vector<ColorReplayMappingSpec>& mappings) {
  for (const ColorReplayMappingSpec& mapping : mappings) {
    const auto [permutation_start, permutation_count] = append_pairs(tables.permutations, mapping.permutation);
    // `tables.routes.size()` is this mapping's route start only because its routes are appended
    // after the row is written.
    tables.mappings.push_back({permutation_start, permutation_count, tables.routes.size(), mapping.routes.size()});
    tables.routes.insert(tables.routes.end(), mapping.routes.begin(), mapping.routes.end());
  }
  // Matches the number of mapping rows because `tables` arrives here without any.
  tables.mapping_count = mappings.size();
}

}  // namespace

// Flattens two levels: groups to members, and members to label pairs. Groups with 2 members and 1
// member give partitions with member ranges (0, 2) and (2, 1), while the permutation offsets run
// on across group boundaries. With no groups the result still counts as present, with empty
// partitions and members.
LcReplayTables present_lc_replay_tables(std::uint8_t replay_kind, std::uint32_t physical_sector_ids_sequence_id,
                                        std::uint32_t materialized_sector_ids_sequence_id,
                                        const std::vector<LcReplayGroupSpec>& groups,
                                        std::vector<std::uint32_t> residual_sector_ids) {
  LcReplayTables tables;
  tables.present = 1;
  tables.replay_kind = replay_kind;
  tables.physical_sector_ids_sequence_id = physical_sector_ids_sequence_id;
  tables.materialized_sector_ids_sequence_id = materialized_sector_ids_sequence_id;
  for (const LcReplayGroupSpec& group : groups) {
    // The partition row goes in before its members, so `tables.members.size()` is the index its
    // first member will take. The inner loop finishes a group before the next begins, which keeps
    // each member range contiguous.
    tables.partitions.push_back({group.representative_sector_id, group.materialized_sector_id, tables.members.size(),
                                 group.members.size(), group.proof_algorithm_string_id, group.proof_digest_string_id});
    for (const LcReplayMemberSpec& member : group.members) {
      const auto [start, count] = append_pairs(tables.permutations, member.permutation);
      tables.members.push_back({member.sector_id, member.factor_id, member.sign, start, count});
    }
  }
  tables.residual_sector_ids = std::move(residual_sector_ids);
  return tables;
}

// Tables are pushed in ascending name order, so a new one belongs at its sorted place and not at
// the end. Each row count comes from the same vector as the table's columns, which keeps the two
// equal.
std::vector<RetainedTable> lc_replay_retained_tables(const LcReplayTables& t) {
  using Partition = LcReplayPartitionRow;
  using Member = LcReplayMemberRow;
  using Pair = ReplayLabelPair;
  std::vector<RetainedTable> out;
  out.push_back({"lc_replay_members",
                 t.members.size(),
                 {replay_column<std::uint32_t>("sector_id", t.members, &Member::sector_id),
                  replay_column<std::uint32_t>("factor_id", t.members, &Member::factor_id),
                  replay_column<std::int32_t>("sign", t.members, &Member::sign),
                  replay_column<std::uint64_t>("permutation_start", t.members, &Member::permutation_start),
                  replay_column<std::uint64_t>("permutation_count", t.members, &Member::permutation_count)}});
  // Written with one row even for a default-constructed `LcReplayTables`. The absent form is
  // therefore a row with `present` 0 and missing sequence IDs, next to four tables of zero rows.
  out.push_back({"lc_replay_metadata",
                 1,
                 {replay_scalar<std::uint8_t>("present", t.present),
                  replay_scalar<std::uint8_t>("replay_kind", t.replay_kind),
                  replay_scalar<std::uint32_t>("physical_sector_ids_sequence_id", t.physical_sector_ids_sequence_id),
                  replay_scalar<std::uint32_t>("materialized_sector_ids_sequence_id",
                                               t.materialized_sector_ids_sequence_id)}});
  out.push_back({"lc_replay_partitions",
                 t.partitions.size(),
                 {replay_column<std::uint32_t>("representative_sector_id", t.partitions,
                                               &Partition::representative_sector_id),
                  replay_column<std::uint32_t>("materialized_sector_id", t.partitions,
                                               &Partition::materialized_sector_id),
                  replay_column<std::uint64_t>("member_start", t.partitions, &Partition::member_start),
                  replay_column<std::uint64_t>("member_count", t.partitions, &Partition::member_count),
                  replay_column<std::uint32_t>("proof_algorithm_string_id", t.partitions,
                                               &Partition::proof_algorithm_string_id),
                  replay_column<std::uint32_t>("proof_digest_string_id", t.partitions,
                                               &Partition::proof_digest_string_id)}});
  out.push_back({"lc_replay_permutations",
                 t.permutations.size(),
                 {replay_column<std::uint32_t>("representative_label", t.permutations, &Pair::representative_label),
                  replay_column<std::uint32_t>("sector_label", t.permutations, &Pair::sector_label)}});
  out.push_back({"lc_replay_residual_sectors",
                 t.residual_sector_ids.size(),
                 {replay_column<std::uint32_t>("sector_id", t.residual_sector_ids, std::identity{})}});
  return out;
}

// Fills only the group ID pair; the two index fields keep their missing-ID defaults.
ColorReplayEntryRow expanded_color_replay_entry(std::uint32_t left_group_id, std::uint32_t right_group_id,
                                                std::uint32_t weight_factor_id, std::uint32_t symmetry_factor_id) {
  ColorReplayEntryRow row;
  row.left_group_id = left_group_id;
  row.right_group_id = right_group_id;
  row.weight_factor_id = weight_factor_id;
  row.symmetry_factor_id = symmetry_factor_id;
  return row;
}

// Mirror of `expanded_color_replay_entry`: it fills the index pair and leaves the group ID pair at
// the missing ID.
ColorReplayEntryRow repeated_color_replay_entry(std::uint32_t left_group_index, std::uint32_t right_group_index,
                                                std::uint32_t weight_factor_id, std::uint32_t symmetry_factor_id) {
  ColorReplayEntryRow row;
  row.left_group_index = left_group_index;
  row.right_group_index = right_group_index;
  row.weight_factor_id = weight_factor_id;
  row.symmetry_factor_id = symmetry_factor_id;
  return row;
}

ColorReplayTables present_color_replay_tables(std::vector<ColorReplayPhysicalGroupRow> groups,
                                              const std::vector<ColorReplayMappingSpec>& mappings,
                                              std::vector<ColorReplayEntryRow> entries) {
  ColorReplayTables tables;
  tables.present = 1;
  tables.contract_version = 1;
  // Must come before the move on the next line, after which `groups` no longer holds the rows to
  // count.
  tables.physical_group_count = groups.size();
  tables.physical_groups = std::move(groups);
  // Also sets `mapping_count`, so the builder does not assign it here.
  lay_out_color_mappings(tables, mappings);
  tables.contraction_present = 1;
  // The contraction covers all physical groups. `repeated` and `component_count` stay at their
  // default 0, which is the expanded form.
  tables.group_count = tables.physical_group_count;
  tables.includes_color_factor = 1;
  tables.entries = std::move(entries);
  return tables;
}

// Starts from the expanded form and switches it to repeated, so `group_count` remains the total
// over all components and not the size of one block. With 4 groups in 2 components it stays 4, and
// `component_group_ids` should hold 4 IDs. The entries should come from
// `repeated_color_replay_entry`.
ColorReplayTables present_repeated_color_replay_tables(std::vector<ColorReplayPhysicalGroupRow> groups,
                                                       const std::vector<ColorReplayMappingSpec>& mappings,
                                                       std::uint64_t component_count,
                                                       std::vector<std::uint32_t> component_group_ids,
                                                       std::vector<ColorReplayEntryRow> entries) {
  ColorReplayTables tables = present_color_replay_tables(std::move(groups), mappings, std::move(entries));
  tables.repeated = 1;
  tables.component_count = component_count;
  tables.component_group_ids = std::move(component_group_ids);
  return tables;
}

// The push order is the name order here as well: the three contraction tables precede mappings and
// metadata, and permutations precede physical groups.
std::vector<RetainedTable> color_replay_retained_tables(const ColorReplayTables& t) {
  using Group = ColorReplayPhysicalGroupRow;
  using Mapping = ColorReplayMappingRow;
  using Route = ColorReplayRouteRow;
  using Entry = ColorReplayEntryRow;
  using Pair = ReplayLabelPair;
  std::vector<RetainedTable> out;
  out.push_back({"color_replay_contraction_component_groups",
                 t.component_group_ids.size(),
                 {replay_column<std::uint32_t>("group_id", t.component_group_ids, std::identity{})}});
  // Both entry forms share this table, so all six columns are written and the unused pair carries
  // the missing ID.
  out.push_back({"color_replay_contraction_entries",
                 t.entries.size(),
                 {replay_column<std::uint32_t>("left_group_id", t.entries, &Entry::left_group_id),
                  replay_column<std::uint32_t>("right_group_id", t.entries, &Entry::right_group_id),
                  replay_column<std::uint32_t>("left_group_index", t.entries, &Entry::left_group_index),
                  replay_column<std::uint32_t>("right_group_index", t.entries, &Entry::right_group_index),
                  replay_column<std::uint32_t>("weight_factor_id", t.entries, &Entry::weight_factor_id),
                  replay_column<std::uint32_t>("symmetry_factor_id", t.entries, &Entry::symmetry_factor_id)}});
  out.push_back({"color_replay_contraction_metadata",
                 1,
                 {replay_scalar<std::uint8_t>("present", t.contraction_present),
                  replay_scalar<std::uint64_t>("group_count", t.group_count),
                  replay_scalar<std::uint8_t>("includes_color_factor", t.includes_color_factor),
                  replay_scalar<std::uint8_t>("repeated", t.repeated),
                  replay_scalar<std::uint64_t>("component_count", t.component_count)}});
  out.push_back({"color_replay_mappings",
                 t.mappings.size(),
                 {replay_column<std::uint64_t>("permutation_start", t.mappings, &Mapping::permutation_start),
                  replay_column<std::uint64_t>("permutation_count", t.mappings, &Mapping::permutation_count),
                  replay_column<std::uint64_t>("route_start", t.mappings, &Mapping::route_start),
                  replay_column<std::uint64_t>("route_count", t.mappings, &Mapping::route_count)}});
  // The counts come from the stored fields and not from the vectors' sizes. A test that changes
  // only `physical_group_count` therefore gets a metadata row that disagrees with the physical
  // groups table.
  out.push_back({"color_replay_metadata",
                 1,
                 {replay_scalar<std::uint8_t>("present", t.present),
                  replay_scalar<std::uint32_t>("contract_version", t.contract_version),
                  replay_scalar<std::uint64_t>("physical_group_count", t.physical_group_count),
                  replay_scalar<std::uint64_t>("mapping_count", t.mapping_count)}});
  out.push_back({"color_replay_permutations",
                 t.permutations.size(),
                 {replay_column<std::uint32_t>("representative_label", t.permutations, &Pair::representative_label),
                  replay_column<std::uint32_t>("sector_label", t.permutations, &Pair::sector_label)}});
  out.push_back({"color_replay_physical_groups",
                 t.physical_groups.size(),
                 {replay_column<std::uint32_t>("group_id", t.physical_groups, &Group::group_id),
                  replay_column<std::uint32_t>("color_sector_id", t.physical_groups, &Group::color_sector_id),
                  replay_column<std::uint32_t>("color_word_sequence_id", t.physical_groups,
                                               &Group::color_word_sequence_id),
                  replay_column<std::uint32_t>("helicity_values_sequence_id", t.physical_groups,
                                               &Group::helicity_values_sequence_id),
                  replay_column<std::uint32_t>("helicity_weight_factor_id", t.physical_groups,
                                               &Group::helicity_weight_factor_id)}});
  out.push_back({"color_replay_routes",
                 t.routes.size(),
                 {replay_column<std::uint32_t>("source_group_id", t.routes, &Route::source_group_id),
                  replay_column<std::uint32_t>("target_group_id", t.routes, &Route::target_group_id),
                  replay_column<std::uint32_t>("factor_id", t.routes, &Route::factor_id)}});
  return out;
}

// Joining two sorted lists keeps the whole sorted without a sort, because each "color_" name comes
// before each "lc_" name. Swapping the two calls' results would break that order.
std::vector<RetainedTable> replay_retained_tables(const LcReplayTables& lc, const ColorReplayTables& color) {
  std::vector<RetainedTable> out = color_replay_retained_tables(color);
  std::vector<RetainedTable> lc_tables = lc_replay_retained_tables(lc);
  // Move iterators hand over the tables' contents instead of copying the columns; `lc_tables` is
  // not used afterwards.
  out.insert(out.end(), std::make_move_iterator(lc_tables.begin()), std::make_move_iterator(lc_tables.end()));
  return out;
}

// Adds a factor row and its text, such as "(0.5, -0.25)" for 0.5 - 0.25i. Nothing is looked up
// first, so appending the same value twice gives two factor IDs and two strings.
std::uint32_t append_plan_factor(EagerPlanV3& plan, std::complex<double> value) {
  EagerExactFactorRow row;
  // Taken before the push, so the size is the index the row will get. The string append in between
  // touches a different catalog and leaves this ID valid.
  row.factor_id = appended_id(plan.exact_factors.size());
  row.real = value.real();
  row.imag = value.imag();
  row.canonical_string_id = append_plan_string(plan, fmt::format("({}, {})", value.real(), value.imag()));
  plan.exact_factors.push_back(row);
  return row.factor_id;
}

std::uint32_t append_plan_string(EagerPlanV3& plan, std::string text) {
  plan.strings.push_back(std::move(text));
  // The size is read after the push, hence the minus one. Equal texts are not merged and get
  // separate IDs.
  return appended_id(plan.strings.size() - 1);
}

// The returned ID is the index of the range, not of the first value. On an empty catalog, {0, 1}
// and then {5} give ranges (0, 2) and (2, 1) with IDs 0 and 1. An empty sequence still gets an ID,
// with a range of length 0.
std::uint32_t append_plan_u32_sequence(EagerPlanV3& plan, const std::vector<std::uint32_t>& values) {
  auto& sequences = plan.u32_sequences;
  // The range is recorded before the values go in, while the flat array's size is still this
  // sequence's start.
  sequences.ranges.push_back({sequences.values.size(), values.size()});
  sequences.values.insert(sequences.values.end(), values.begin(), values.end());
  return appended_id(sequences.ranges.size() - 1);
}

// Works like the u32 version on a separate catalog. Both number their ranges from 0, so an ID from
// one must not be used for the other.
std::uint32_t append_plan_i32_sequence(EagerPlanV3& plan, const std::vector<std::int32_t>& values) {
  auto& sequences = plan.i32_sequences;
  sequences.ranges.push_back({sequences.values.size(), values.size()});
  sequences.values.insert(sequences.values.end(), values.begin(), values.end());
  return appended_id(sequences.ranges.size() - 1);
}

}  // namespace trindle::test
