// Member access of the eager runtime container decode: single-column members, fixed-width record
// fields, reserved bytes and declared counts. Every member reader fetches its member with
// `eager_container_section` (eager/container/format.hpp), reserves its declared row count, decodes
// record by record and compares the rows it decoded with the declared count.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "eager/container/format.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

// The values of a member whose rows are single u32 (kind `kind`), u64 (kind Metadata) or i32
// (kind Metadata) values, in row order. Errors: the section's, Artifact "could not reserve {} ({}
// rows): {}" (the path), Integrity "{} decoded row count changed unexpectedly" (the path).
std::vector<std::uint32_t> read_eager_u32_column(const KolvexContainer& container, std::string_view path,
                                                 EagerSectionKind kind);
std::vector<std::uint64_t> read_eager_u64_column(const KolvexContainer& container, std::string_view path);
// "catalogs/i32-sequences/values.bin".
std::vector<std::int32_t> read_eager_i32_column(const KolvexContainer& container);

// An empty vector with room for `count` rows of the member at `path` (Artifact "could not reserve
// {} ({} rows): {}").
template <typename Row>
std::vector<Row> reserve_eager_member_rows(std::string_view path, std::uint64_t count);

// Integrity "{} decoded row count changed unexpectedly" unless `decoded` equals `declared`.
void check_eager_member_row_count(std::string_view path, std::uint64_t decoded, std::uint64_t declared);

// The rows of the member at `path` (section kind `kind`, `record_size` bytes a record) in file
// order: each record's bytes go to `check_record` before the record is decoded.
template <typename Row, typename CheckRecord>
std::vector<Row> decode_eager_member_records(const KolvexContainer& container, std::string_view path,
                                             EagerSectionKind kind, std::uint32_t record_size,
                                             CheckRecord&& check_record);

// A little-endian field at `offset` of a fixed-width record: Integrity "truncated eager
// fixed-width record" when it does not fit, "eager fixed-width record offset overflow" when offset
// + 8 overflows (u64 reader).
std::uint32_t read_record_u32(ByteSpan record, std::uint64_t offset);
std::uint64_t read_record_u64(ByteSpan record, std::uint64_t offset);

// Bytes [start, end) of `record` must be zero: Integrity "truncated {}" when the range is reversed
// or passes the record's end, "{} must be zero" for a nonzero byte (`name` in both).
void check_zero_bytes(ByteSpan record, std::uint64_t start, std::uint64_t end, std::string_view name);

// Integrity "{} count {} does not match declared count {}" unless equal.
void check_declared_count(std::string_view name, std::uint64_t actual, std::uint64_t declared);

// `value` as u32, else Artifact "{} exceeds u32" (`name`).
std::uint32_t narrow_count_to_u32(std::uint64_t value, std::string_view name);

// ---------------------------------------------------------------------------------------------

[[noreturn]] void fail_eager_member_reservation(std::string_view path, std::uint64_t count, std::string_view failure);

}  // namespace trindle

#include "evaluator/allocation_failure.hpp"

namespace trindle {

template <typename Row>
std::vector<Row> reserve_eager_member_rows(std::string_view path, std::uint64_t count) {
  std::vector<Row> rows;
  const std::string_view failure = allocation_failure([&] { rows.reserve(static_cast<std::size_t>(count)); });
  if (!failure.empty()) fail_eager_member_reservation(path, count, failure);
  return rows;
}

template <typename Row, typename CheckRecord>
std::vector<Row> decode_eager_member_records(const KolvexContainer& container, std::string_view path,
                                             EagerSectionKind kind, std::uint32_t record_size,
                                             CheckRecord&& check_record) {
  const EagerSectionView section = eager_container_section(container, path, kind, record_size);
  std::vector<Row> rows = reserve_eager_member_rows<Row>(path, section.record_count);
  for (std::uint64_t offset = 0; offset + record_size <= section.payload.size(); offset += record_size) {
    const ByteSpan record = section.payload.subspan(offset, record_size);
    check_record(record);
    decode_eager_record(record, rows.emplace_back());
  }
  check_eager_member_row_count(path, rows.size(), section.record_count);
  return rows;
}

}  // namespace trindle
