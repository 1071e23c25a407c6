// The retained tables of the eager runtime container ("retained/"): named tables of the lowering
// input whose columns hold `width` values per table row of one primitive type, stored in one of
// five value members. The names of the tables and their columns share one text catalog ("retained/
// name": table 0's name, its columns' names, table 1's name, ...); the column records follow table
// by table, and each value member holds its columns' runs back to back in that order.
//
// The decode checks that every descriptor is canonical and that every value is reachable, but
// copies out only the values of the columns the runtime reads (`is_materialized_retained_column`);
// of every other column it keeps the value count alone.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "eager/container/format.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

class KolvexContainer;

// The value members "retained/values-u8.bin", "-u32", "-u64", "-i32" and "-f64-bits.bin",
// indexed by primitive - 1 (`EagerRetainedElementType`).
using EagerRetainedValueMembers = std::array<EagerSectionView, 5>;

// A column whose values were not copied out: the number of values it has.
struct EagerRetainedNotMaterialized {
  std::uint64_t value_count = 0;
  bool operator==(const EagerRetainedNotMaterialized&) const = default;
};

// A column's values; the alternative's index is the variant tag: U8, U32, U64, I32, F64Bits (the
// binary64 values of the stored bit patterns), NotMaterialized.
using EagerRetainedValues = std::variant<std::vector<std::uint8_t>, std::vector<std::uint32_t>,
                                         std::vector<std::uint64_t>, std::vector<std::int32_t>,
                                         std::vector<double>, EagerRetainedNotMaterialized>;

// The `value_start` of a column record of a decoded `EagerRetainedTables` whose values were not
// copied out: such a column owns nothing of its value list, only its `value_count` is kept.
inline constexpr std::uint64_t kEagerRetainedValuesNotMaterialized = UINT64_MAX;

// True for the columns the runtime reads: every column of a table whose name begins with
// "lc_replay_" or "color_replay_", "coherent_groups".color_sector_id,
// "metadata".normalization_ir_id, "model_parameters".pdg, and "currents".chirality, particle_id,
// source_helicity, source_leg_label, spin_state_sequence_id and helicity_ancestry_bitset_id.
// Names compare bytewise.
bool is_materialized_retained_column(std::string_view table, std::string_view column) noexcept;

// The values of `column` (a record of "retained/columns.bin" with a primitive of 1 to 5), or
// NotMaterialized with its value count. The value range must lie inside its member for every
// column (Artifact "{} range exceeds u64"; Integrity "{} range exceeds its primitive catalog");
// copying checks the byte range (Artifact "{} byte offset exceeds usize", "{} byte count exceeds
// usize", "{} byte range exceeds usize"; Integrity "{} byte range exceeds its primitive payload"),
// reserves (Artifact "could not reserve {} ({} rows): {}") and counts what it copied (Integrity
// "{} decoded row count changed unexpectedly"). The label is the primitive's: "retained u8",
// "retained u32", "retained u64", "retained i32" or "retained f64 bits".
EagerRetainedValues decode_retained_column_values(const EagerRetainedValueMembers& members,
                                                  const EagerRetainedColumn& column, bool materialized);

// The retained catalog, checked whole. The result keeps every table record, column record and
// name as stored; its value lists hold the values of the materialized columns only, column after
// column, and each column record's `value_start` is its start in the list of its primitive, or
// `kEagerRetainedValuesNotMaterialized` for a column that was not copied out (its `value_count`
// stays the stored count).
//
// Errors, besides the members': Integrity "{} must be zero" ("retained table padding", "retained
// column padding"), "retained table descriptors are not canonical and contiguous", "retained
// column descriptor is not canonical", "retained column shape does not match its value count",
// "retained primitive ranges are not contiguous", "{} {} is outside a catalog of length {}"
// ("retained table name", "retained column name"), "retained decoded value count changed
// unexpectedly", "retained catalogs contain unreachable trailing data", "{} range {}..{} exceeds
// length {}" ("retained table columns"); Compatibility "unknown retained primitive kind {}";
// Artifact "{} exceeds u32" ("retained table ID", "retained column ID"), "retained name count
// exceeds u32", "retained column shape exceeds u64", "retained primitive cursor exceeds u64",
// "retained column cursor exceeds u64", "{} range exceeds usize" ("retained table columns"),
// "could not reserve {} ({} rows): {}"; and those of `decode_retained_column_values`.
EagerRetainedTables decode_eager_retained_catalog(const KolvexContainer& container);

}  // namespace trindle
