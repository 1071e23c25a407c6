/*
 * Decodes the retained tables in one pass over their descriptors, holding every stored position
 * against a running cursor, so a gap, overlap or reordering ends the decode. The table and column
 * records come first; each column's values then go through decode_retained_column_values, which
 * checks the range and copies the values only when the column is one the runtime reads. The
 * results wait in a vector parallel to the column records until the whole catalog has passed. Only
 * then does lay_out_values join them into one flat list per primitive and replace each record's
 * stored start by its start in that list.
 */
#include "engine/eager/decode/retained_decoder.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "engine/eager/decode/catalog_decoders.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/eager/decode/member_access.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_retained_decode {
namespace {

// Table and column records share this size; the table padding below runs up to its end.
constexpr std::uint32_t kDescriptorRecordSize = 40;
constexpr std::uint8_t kLargestPrimitive = 5;
// The name cursor is tested against this before each increment, as one more step would wrap it to
// 0 and make later name indices look canonical.
constexpr std::uint32_t kLastNamePosition = UINT32_MAX;

// By primitive - 1.
constexpr std::array<std::string_view, 5> kValuePaths = {"retained/values-u8.bin", "retained/values-u32.bin",
                                                         "retained/values-u64.bin", "retained/values-i32.bin",
                                                         "retained/values-f64-bits.bin"};
// Both the record size of each value member and the factor from value positions to byte offsets.
// The index is shared with the paths, the labels and the variant alternatives: element type 4
// gives index 3, hence i32 and 4 bytes.
constexpr std::array<std::uint32_t, 5> kValueWidths = {1, 4, 8, 4, 8};
constexpr std::array<std::string_view, 5> kValueLabels = {"retained u8", "retained u32", "retained u64",
                                                          "retained i32", "retained f64 bits"};

// A byte range inside one record, `end` exclusive: 32 to 40 covers the last eight bytes of a
// 40-byte record.
struct ZeroBytes {
  std::uint64_t start;
  std::uint64_t end;
};
constexpr std::array<ZeroBytes, 1> kTablePadding = {{{32, 40}}};
constexpr std::array<ZeroBytes, 2> kColumnPadding = {{{13, 16}, {20, 24}}};

// The records of a descriptor member (kind Metadata, 40 bytes), their padding checked first.
template <typename Row, std::size_t N>
std::vector<Row> decode_descriptors(const KolvexContainer& container, std::string_view path,
                                    std::string_view padding_label, const std::array<ZeroBytes, N>& padding) {
  return decode_eager_member_records<Row>(container, path, EagerSectionKind::Metadata, kDescriptorRecordSize,
                                          [&](ByteSpan record) {
                                            for (const ZeroBytes& zero : padding) {
                                              check_zero_bytes(record, zero.start, zero.end, padding_label);
                                            }
                                          });
}

// `count` little-endian `Stored` elements from byte `start` of `payload`, each taken as a `Value`.
template <typename Value, typename Stored = Value>
std::vector<Value> copy_values(std::string_view label, ByteSpan payload, std::uint64_t start, std::uint64_t count) {
  // Both branches put one stored element into one value slot, so the sizes must agree; the pair
  // that differs in type is double over uint64_t.
  static_assert(sizeof(Value) == sizeof(Stored));
  std::vector<Value> values = reserve_eager_member_rows<Value>(label, count);
  // The product cannot overflow here: the caller has already formed it with checked_mul from the
  // same width.
  const ByteSpan bytes = payload.subspan(start, count * sizeof(Stored));  // inside the payload, checked
  if constexpr (std::endian::native == std::endian::little) {
    // Stored little-endian: the bytes are the values.
    values.resize(bytes.size() / sizeof(Stored));
    // An empty vector may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  } else {
    // On a big-endian host each element is loaded with its byte order corrected before its bits
    // are taken as a Value.
    for (std::size_t at = 0; at + sizeof(Stored) <= bytes.size(); at += sizeof(Stored)) {
      values.push_back(std::bit_cast<Value>(load_le<Stored>(bytes.data() + at)));
    }
  }
  check_eager_member_row_count(label, values.size(), count);
  return values;
}

// Gives the same answer whether or not the values were copied out, so the catalog loop can compare
// it with the descriptor in both cases.
std::uint64_t value_count_of(const EagerRetainedValues& values) {
  return std::visit(
      [](const auto& list) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(list)>, EagerRetainedNotMaterialized>) {
          return list.value_count;
        } else {
          return list.size();
        }
      },
      values);
}

template <typename Value>
void append_values(std::vector<Value>& list, const std::vector<Value>& values) {
  list.insert(list.end(), values.begin(), values.end());
}

// Lays the decoded columns' values into the flat value lists of `out` (each reserved at its final
// size) and points every column record at its run, or marks it as not materialized.
void lay_out_values(std::vector<EagerRetainedColumn>& columns, const std::vector<EagerRetainedValues>& decoded,
                    EagerRetainedTables& out) {
  // Indexed by variant alternative. The not-materialized alternative has index 5 and is left out
  // of the sums, so no list reserves room for values it will not receive.
  std::array<std::uint64_t, 5> totals{};
  for (const EagerRetainedValues& values : decoded) {
    if (values.index() < totals.size()) totals[values.index()] += value_count_of(values);  // within the members
  }
  out.values_u8 = reserve_eager_member_rows<std::uint8_t>(kValueLabels[0], totals[0]);
  out.values_u32 = reserve_eager_member_rows<std::uint32_t>(kValueLabels[1], totals[1]);
  out.values_u64 = reserve_eager_member_rows<std::uint64_t>(kValueLabels[2], totals[2]);
  out.values_i32 = reserve_eager_member_rows<std::int32_t>(kValueLabels[3], totals[3]);
  out.values_f64_bits = reserve_eager_member_rows<std::uint64_t>(kValueLabels[4], totals[4]);

  // Relies on decoded[i] belonging to columns[i]. Suppose three u32 columns have 3, 4 and 2
  // values, stored at 0, 3 and 7, and the middle one is not copied out: their starts become 0, the
  // not-materialized marker, and 3.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const EagerRetainedValues& values = decoded[i];
    // Overwrites the stored start in place, so the contiguity checks against the stored starts
    // must be finished before this runs.
    std::uint64_t& start = columns[i].value_start;
    switch (values.index()) {
      case 0:
        start = out.values_u8.size();
        append_values(out.values_u8, std::get<0>(values));
        break;
      case 1:
        start = out.values_u32.size();
        append_values(out.values_u32, std::get<1>(values));
        break;
      case 2:
        start = out.values_u64.size();
        append_values(out.values_u64, std::get<2>(values));
        break;
      case 3:
        start = out.values_i32.size();
        append_values(out.values_i32, std::get<3>(values));
        break;
      case 4:
        start = out.values_f64_bits.size();
        // The flat list keeps bit patterns, so the bits are carried over and the number is not
        // converted: 1.0 is appended as 0x3FF0000000000000, not as 1.
        for (const double value : std::get<4>(values)) {
          out.values_f64_bits.push_back(std::bit_cast<std::uint64_t>(value));
        }
        break;
      // Distinct from an empty materialized column, which gets an ordinary list position and has a
      // count of 0.
      default: start = kEagerRetainedValuesNotMaterialized; break;
    }
  }
}

}  // namespace
}  // namespace eager_retained_decode

// The prefix rule ignores the column name; the other tables need an exact match on both names. A
// column that gives false here is still validated but reaches the runtime without values, so new
// code that reads another column needs that column added here.
bool is_materialized_retained_column(std::string_view table, std::string_view column) noexcept {
  if (table.starts_with("lc_replay_") || table.starts_with("color_replay_")) return true;
  if (table == "coherent_groups") return column == "color_sector_id";
  if (table == "metadata") return column == "normalization_ir_id";
  if (table == "model_parameters") return column == "pdg";
  if (table == "currents") {
    return column == "chirality" || column == "particle_id" || column == "source_helicity" ||
           column == "source_leg_label" || column == "spin_state_sequence_id" ||
           column == "helicity_ancestry_bitset_id";
  }
  return false;
}

// Checks the range in values first, for both kinds of column, and then in bytes for a column that
// is copied. It can be called with a single descriptor and does not depend on the cursors of the
// catalog loop.
EagerRetainedValues decode_retained_column_values(const EagerRetainedValueMembers& members,
                                                  const EagerRetainedColumn& column, bool materialized) {
  using namespace eager_retained_decode;
  // Must come before the subtraction below: an element type of 0 would wrap and index far outside
  // the arrays.
  if (column.element_type < 1 || column.element_type > kLargestPrimitive) {
    fail(ErrorKind::Compatibility, "unknown retained primitive kind {}", column.element_type);
  }
  const std::size_t primitive = column.element_type - 1u;
  const std::string_view label = kValueLabels[primitive];
  const EagerSectionView& member = members[primitive];

  std::uint64_t end = 0;
  if (!checked_add(column.value_start, column.value_count, end)) {
    fail(ErrorKind::Artifact, "{} range exceeds u64", label);
  }
  // `end` is exclusive, so equality is allowed: in a member of 10 values, start 6 with count 4
  // passes and count 5 fails.
  if (end > member.record_count) fail(ErrorKind::Integrity, "{} range exceeds its primitive catalog", label);
  // Returns before any byte arithmetic, so the payload of such a column is not read.
  if (!materialized) return EagerRetainedNotMaterialized{column.value_count};

  // For a u32 column with start 3 and count 2 the bytes start at 12, number 8 and end at 20.
  const std::uint64_t width = kValueWidths[primitive];
  std::uint64_t byte_start = 0;
  std::uint64_t byte_count = 0;
  std::uint64_t byte_end = 0;
  if (!checked_mul(column.value_start, width, byte_start)) {
    fail(ErrorKind::Artifact, "{} byte offset exceeds usize", label);
  }
  if (!checked_mul(column.value_count, width, byte_count)) {
    fail(ErrorKind::Artifact, "{} byte count exceeds usize", label);
  }
  if (!checked_add(byte_start, byte_count, byte_end)) fail(ErrorKind::Artifact, "{} byte range exceeds usize", label);
  // copy_values takes its subspan without a bounds test and depends on this one.
  if (byte_end > member.payload.size()) {
    fail(ErrorKind::Integrity, "{} byte range exceeds its primitive payload", label);
  }
  // The primitive is 0 to 4 here, so the default case is the f64 column, loaded as u64 words and
  // reinterpreted as doubles.
  switch (primitive) {
    case 0: return copy_values<std::uint8_t>(label, member.payload, byte_start, column.value_count);
    case 1: return copy_values<std::uint32_t>(label, member.payload, byte_start, column.value_count);
    case 2: return copy_values<std::uint64_t>(label, member.payload, byte_start, column.value_count);
    case 3: return copy_values<std::int32_t>(label, member.payload, byte_start, column.value_count);
    default: return copy_values<double, std::uint64_t>(label, member.payload, byte_start, column.value_count);
  }
}

EagerRetainedTables decode_eager_retained_catalog(const KolvexContainer& container) {
  using namespace eager_retained_decode;
  EagerRetainedTables out;
  out.names = decode_eager_text_catalog(container, "retained/name");
  out.tables =
      decode_descriptors<EagerRetainedTable>(container, "retained/tables.bin", "retained table padding", kTablePadding);
  // Kept in a local vector because the loop needs the starts as stored, while lay_out_values
  // rewrites them at the end.
  std::vector<EagerRetainedColumn> columns = decode_descriptors<EagerRetainedColumn>(
      container, "retained/columns.bin", "retained column padding", kColumnPadding);
  EagerRetainedValueMembers members;
  for (std::size_t p = 0; p < members.size(); ++p) {
    // With the value width as record size, a member's record_count is its number of values, the
    // unit of value_start and of the cursors.
    members[p] = eager_container_section(container, kValuePaths[p], EagerSectionKind::Metadata, kValueWidths[p]);
  }

  // The running positions: per primitive, in the column records, in the names.
  std::array<std::uint64_t, 5> cursors{};
  std::uint64_t column_position = 0;
  std::uint32_t name_position = 0;
  std::vector<EagerRetainedValues> decoded =
      reserve_eager_member_rows<EagerRetainedValues>("retained table columns", columns.size());

  for (std::size_t t = 0; t < out.tables.size(); ++t) {
    const EagerRetainedTable& table = out.tables[t];
    const std::uint32_t table_id = narrow_count_to_u32(t, "retained table ID");
    // All three positions must continue where the previous table stopped. If table 0 has two
    // columns, it uses names 0, 1 and 2, so table 1 must have index 1, first column 2 and name 3.
    if (table.table_index != table_id || table.first_column != column_position || table.name_index != name_position) {
      fail(ErrorKind::Integrity, "retained table descriptors are not canonical and contiguous");
    }
    // Bounds the table's run of column records before the loop below indexes them.
    check_eager_range(columns.size(), table.first_column, table.column_count, "retained table columns");
    if (name_position == kLastNamePosition) fail(ErrorKind::Artifact, "retained name count exceeds u32");
    const std::string& table_name = catalog_text(out.names, name_position, "retained table name");
    ++name_position;

    for (std::uint64_t c = 0; c < table.column_count; ++c) {
      const EagerRetainedColumn& column = columns[table.first_column + c];
      const std::uint32_t column_id = narrow_count_to_u32(c, "retained column ID");
      // The column index restarts at 0 in each table, while the name position runs on across
      // tables. Zero elements per row is refused, but a table with zero rows is accepted when its
      // columns have a value count of 0.
      if (column.table_index != table_id || column.column_index != column_id || column.name_index != name_position ||
          column.elements_per_row == 0) {
        fail(ErrorKind::Integrity, "retained column descriptor is not canonical");
      }
      std::uint64_t shape = 0;
      // Three elements per row over four rows require a value count of 12.
      if (!checked_mul(column.elements_per_row, table.row_count, shape)) {
        fail(ErrorKind::Artifact, "retained column shape exceeds u64");
      }
      if (shape != column.value_count) {
        fail(ErrorKind::Integrity, "retained column shape does not match its value count");
      }
      if (column.element_type < 1 || column.element_type > kLargestPrimitive) {
        fail(ErrorKind::Compatibility, "unknown retained primitive kind {}", column.element_type);
      }
      // Each primitive has its own cursor, since its values lie in a member of their own: a u8
      // column of 5, a u32 column of 2 and a u8 column of 3 must start at 0, 0 and 5.
      std::uint64_t& cursor = cursors[column.element_type - 1u];
      if (column.value_start != cursor) fail(ErrorKind::Integrity, "retained primitive ranges are not contiguous");
      const std::string& column_name = catalog_text(out.names, name_position, "retained column name");

      EagerRetainedValues values =
          decode_retained_column_values(members, column, is_materialized_retained_column(table_name, column_name));
      if (value_count_of(values) != column.value_count) {
        fail(ErrorKind::Integrity, "retained decoded value count changed unexpectedly");
      }
      // Exactly one entry per column record, in record order; lay_out_values pairs the two vectors
      // by index.
      decoded.push_back(std::move(values));
      if (!checked_add(cursor, column.value_count, cursor)) {
        fail(ErrorKind::Artifact, "retained primitive cursor exceeds u64");
      }
      if (name_position == kLastNamePosition) fail(ErrorKind::Artifact, "retained name count exceeds u32");
      ++name_position;
    }
    if (!checked_add(column_position, table.column_count, column_position)) {
      fail(ErrorKind::Artifact, "retained column cursor exceeds u64");
    }
  }

  // The cursor checks exclude gaps between runs but not leftovers after the last one. Here every
  // cursor must have reached the end of its catalog: a u8 member of 9 values whose columns claim 8
  // is rejected.
  bool reachable = column_position == columns.size() && name_position == out.names.size();
  for (std::size_t p = 0; p < members.size(); ++p) reachable = reachable && cursors[p] == members[p].record_count;
  if (!reachable) fail(ErrorKind::Integrity, "retained catalogs contain unreachable trailing data");

  // Must precede the move below, as it edits the column records in place.
  lay_out_values(columns, decoded, out);
  out.columns = std::move(columns);
  return out;
}

}  // namespace trindle
