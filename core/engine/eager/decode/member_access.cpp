/*
 * Reads single-column members and the fields of fixed-width records, testing bounds before bytes
 * are loaded. The three public column readers share `read_column`, which fetches the section,
 * reserves the declared rows, loads the values and compares the two counts. The record helpers
 * work on bytes the caller already holds and throw when a field does not fit.
 */
#include "engine/eager/decode/member_access.hpp"

#include "common/error.hpp"
#include "engine/eager/decode/decode_checks.hpp"

namespace trindle {

namespace {

template <typename Value>
std::vector<Value> read_column(const KolvexContainer& container, std::string_view path, EagerSectionKind kind) {
  const EagerSectionView section = eager_container_section(container, path, kind, sizeof(Value));
  std::vector<Value> values = reserve_eager_member_rows<Value>(path, section.record_count);
  // Only whole values are loaded: a 10-byte payload of u32 values yields those at offsets 0 and 4,
  // then stops because 8 + 4 passes the end. The row count check after the loop catches a payload
  // that disagrees with its declared count.
  for (std::uint64_t offset = 0; offset + sizeof(Value) <= section.payload.size(); offset += sizeof(Value)) {
    values.push_back(load_le<Value>(section.payload.data() + offset));
  }
  check_eager_member_row_count(path, values.size(), section.record_count);
  return values;
}

}  // namespace

void fail_eager_member_reservation(std::string_view path, std::uint64_t count, std::string_view failure) {
  fail(ErrorKind::Artifact, "could not reserve {} ({} rows): {}", path, count, failure);
}

void check_eager_member_row_count(std::string_view path, std::uint64_t decoded, std::uint64_t declared) {
  if (decoded != declared) fail(ErrorKind::Integrity, "{} decoded row count changed unexpectedly", path);
}

std::vector<std::uint32_t> read_eager_u32_column(const KolvexContainer& container, std::string_view path,
                                                 EagerSectionKind kind) {
  return read_column<std::uint32_t>(container, path, kind);
}

std::vector<std::uint64_t> read_eager_u64_column(const KolvexContainer& container, std::string_view path) {
  return read_column<std::uint64_t>(container, path, EagerSectionKind::Metadata);
}

std::vector<std::int32_t> read_eager_i32_column(const KolvexContainer& container) {
  return read_column<std::int32_t>(container, "catalogs/i32-sequences/values.bin", EagerSectionKind::Metadata);
}

std::uint32_t read_record_u32(ByteSpan record, std::uint64_t offset) {
  // Comparing what is left after `offset` avoids an addition that could wrap. In an 8-byte record
  // offset 4 fits, while offset 5 leaves 3 bytes and fails. The first test keeps the subtraction
  // from going below zero.
  if (offset > record.size() || record.size() - offset < 4) {
    throw TrindleError::integrity("truncated eager fixed-width record");
  }
  return load_u32_le(record.data() + offset);
}

std::uint64_t read_record_u64(ByteSpan record, std::uint64_t offset) {
  std::uint64_t end = 0;
  // An offset of 2^64 - 4 would wrap to an end of 4 and pass the size test below, so overflow is
  // refused first and gets its own message.
  if (!checked_add(offset, 8, end)) throw err_eager_record_offset_overflow();
  if (end > record.size()) throw TrindleError::integrity("truncated eager fixed-width record");
  return load_u64_le(record.data() + offset);
}

void check_zero_bytes(ByteSpan record, std::uint64_t start, std::uint64_t end, std::string_view name) {
  // An empty range passes, even at the very end of the record. The range is checked in full before
  // the loop indexes any byte.
  if (end < start || end > record.size()) fail(ErrorKind::Integrity, "truncated {}", name);
  for (std::uint64_t i = start; i < end; ++i) {
    if (record[i] != 0) fail(ErrorKind::Integrity, "{} must be zero", name);
  }
}

void check_declared_count(std::string_view name, std::uint64_t actual, std::uint64_t declared) {
  if (actual != declared) {
    fail(ErrorKind::Integrity, "{} count {} does not match declared count {}", name, actual, declared);
  }
}

std::uint32_t narrow_count_to_u32(std::uint64_t value, std::string_view name) {
  if (value > UINT32_MAX) fail(ErrorKind::Artifact, "{} exceeds u32", name);
  return static_cast<std::uint32_t>(value);
}

}  // namespace trindle
