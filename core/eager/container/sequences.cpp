/*
 * Decodes chosen integer sequences out of two paired sections, one of 16-byte range records and
 * one of 4-byte values, into a map keyed by sequence id. The load functions fetch both sections
 * from a container by fixed paths and hand them to the same template that serves the decode
 * functions, whose callers already hold the sections. The whole range catalog is verified first,
 * even when few ids are wanted, and then values are copied for the requested ids.
 */
#include "eager/container/sequences.hpp"

#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "eager/container/format.hpp"

namespace trindle {

namespace {

// A range record is two little-endian u64 words, the start at byte 0 and the count at byte 8, both
// counted in elements rather than bytes.
constexpr std::uint32_t kRangeRecordSize = 16;
constexpr std::uint32_t kValueRecordSize = 4;
// The largest element offset whose byte offset (times 4) still fits 64 bits.
constexpr std::uint64_t kMaxElementOffset = (std::uint64_t{1} << 62) - 1;

// Checks that the ranges tile [0, declared value count) and returns the number of ranges.
std::uint64_t check_sequence_ranges(std::string_view label, const EagerSectionView& ranges,
                                    const EagerSectionView& values) {
  const std::uint64_t range_count = ranges.payload.size() / kRangeRecordSize;
  if (range_count != ranges.record_count) fail(ErrorKind::Integrity, "{} range row count changed unexpectedly", label);
  // Each start must equal the running end, which rules out gaps and overlaps: counts 3, 0 and 2
  // need starts 0, 3 and 3 and a value catalog of 5 records. Empty sequences are therefore
  // allowed, and an empty range catalog needs an empty value catalog.
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < range_count; ++i) {
    const std::uint8_t* record = ranges.payload.data() + i * kRangeRecordSize;
    if (load_u64_le(record) != end) fail(ErrorKind::Integrity, "{} ranges are not contiguous", label);
    if (!checked_add(end, load_u64_le(record + 8), end)) fail(ErrorKind::Artifact, "{} range exceeds u64", label);
  }
  if (end != values.record_count) fail(ErrorKind::Integrity, "{} ranges do not cover their value catalog", label);
  return range_count;
}

template <typename Element>
std::map<std::uint32_t, std::vector<Element>> decode_sequences(std::string_view label, const EagerSectionView& ranges,
                                                               const EagerSectionView& values,
                                                               const EagerSequenceIds& ids) {
  const std::uint64_t range_count = check_sequence_ranges(label, ranges, values);
  std::map<std::uint32_t, std::vector<Element>> out;
  for (const std::uint32_t id : ids) {
    if (id >= range_count) {
      fail(ErrorKind::Integrity, "{} {} is outside a catalog of length {}", label, id, range_count);
    }
    const std::uint64_t offset = std::uint64_t{id} * kRangeRecordSize;
    if (offset > ranges.payload.size() || ranges.payload.size() - offset < kRangeRecordSize) {
      fail(ErrorKind::Integrity, "{} {} range row is out of bounds", label, id);
    }
    const std::uint8_t* record = ranges.payload.data() + offset;
    const std::uint64_t start = load_u64_le(record);
    const std::uint64_t count = load_u64_le(record + 8);
    std::uint64_t end = 0;
    if (!checked_add(start, count, end)) fail(ErrorKind::Artifact, "{} range exceeds usize", label);
    // Has to come before the multiplications by 4 below: an end of 2^62 would wrap to byte 0 and
    // pass the bound.
    if (start > kMaxElementOffset || end > kMaxElementOffset) {
      fail(ErrorKind::Artifact, "{} byte range overflows", label);
    }
    // Since start cannot exceed end, this one test bounds the whole slice. Start 3 with count 2
    // ends at 5, needs a payload of at least 20 bytes and takes 8 bytes from byte 12.
    if (end * kValueRecordSize > values.payload.size()) {
      fail(ErrorKind::Integrity, "{} {} value range is out of bounds", label, id);
    }
    const ByteSpan bytes = values.payload.subspan(start * kValueRecordSize, count * kValueRecordSize);

    std::vector<Element> sequence;
    // The bound above also limits count to a quarter of the payload's bytes, so a range record
    // cannot ask for more memory than its value section justifies.
    const std::string_view failure = try_reserve([&] { sequence.reserve(count); });
    if (!failure.empty()) fail(ErrorKind::Artifact, "could not reserve {} ({} rows): {}", label, count, failure);
    for (std::size_t at = 0; at + kValueRecordSize <= bytes.size(); at += kValueRecordSize) {
      sequence.push_back(load_le<Element>(bytes.data() + at));
    }
    if (sequence.size() != count) fail(ErrorKind::Integrity, "{} {} decoded length changed unexpectedly", label, id);
    out.emplace_hint(out.end(), id, std::move(sequence));
  }
  return out;
}

// Asks for each section with the record size the decoder steps by, so the two must change
// together.
template <typename Element>
std::map<std::uint32_t, std::vector<Element>> load_sequences(const KolvexContainer& container, std::string_view label,
                                                             std::string_view ranges_path, std::string_view values_path,
                                                             const EagerSequenceIds& ids) {
  const EagerSectionView ranges =
      eager_container_section(container, ranges_path, EagerSectionKind::Metadata, kRangeRecordSize);
  const EagerSectionView values =
      eager_container_section(container, values_path, EagerSectionKind::Metadata, kValueRecordSize);
  return decode_sequences<Element>(label, ranges, values, ids);
}

}  // namespace

EagerU32Sequences decode_eager_u32_sequences(std::string_view label, const EagerSectionView& ranges,
                                             const EagerSectionView& values, const EagerSequenceIds& ids) {
  return decode_sequences<std::uint32_t>(label, ranges, values, ids);
}

EagerI32Sequences decode_eager_i32_sequences(std::string_view label, const EagerSectionView& ranges,
                                             const EagerSectionView& values, const EagerSequenceIds& ids) {
  return decode_sequences<std::int32_t>(label, ranges, values, ids);
}

// The paths pick the unsigned catalog pair; the label only reaches error messages.
EagerU32Sequences load_eager_u32_sequences(const KolvexContainer& container, const EagerSequenceIds& ids) {
  return load_sequences<std::uint32_t>(container, "color u32 sequence", "catalogs/u32-sequences/ranges.bin",
                                       "catalogs/u32-sequences/values.bin", ids);
}

EagerI32Sequences load_eager_i32_sequences(const KolvexContainer& container, const EagerSequenceIds& ids) {
  return load_sequences<std::int32_t>(container, "helicity i32 sequence", "catalogs/i32-sequences/ranges.bin",
                                      "catalogs/i32-sequences/values.bin", ids);
}

}  // namespace trindle
