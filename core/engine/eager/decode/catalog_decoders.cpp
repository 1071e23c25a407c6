/*
 * Reads the container's shared catalogs into vectors and, in separate functions, checks that their
 * parts agree. Text catalogs are checked while they are decoded, because their strings are cut
 * from the bytes at once. Bitset and sequence catalogs come back as read, so their ranges must go
 * through the coverage check before code relies on them. That check walks the ranges with a
 * running position, which proves that each value belongs to exactly one run.
 */
#include "engine/eager/decode/catalog_decoders.hpp"

#include <bit>

#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/eager/decode/member_access.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_catalog_decode {
namespace {

constexpr std::uint32_t kRangeRecordSize = 16;
constexpr std::uint32_t kExactFactorRecordSize = 40;
// Inclusive bound: a source byte of 0 or 1 is accepted.
constexpr std::uint8_t kLargestExactFactorSource = 1;
constexpr std::string_view kExactFactorsPath = "catalogs/exact-factors.bin";

// The two bases whose members are named "{base}-ranges.bin" and "{base}-bytes.bin".
bool uses_dash_paths(std::string_view base) { return base == "metadata/identity" || base == "retained/name"; }

// Gives "retained/name-ranges.bin" for the base "retained/name", but "catalogs/strings/ranges.bin"
// for "catalogs/strings".
std::string member_path(std::string_view base, std::string_view member) {
  std::string path(base);
  path += uses_dash_paths(base) ? '-' : '/';
  path += member;
  return path;
}

void check_utf8(std::string_view base, std::string_view text) {
  std::string problem;
  if (!utf8_text_or_problem(text, problem)) fail(ErrorKind::Integrity, "{} contains invalid UTF-8: {}", base, problem);
}

}  // namespace
}  // namespace eager_catalog_decode

std::vector<std::string> decode_eager_text_catalog(const KolvexContainer& container, std::string_view base) {
  using namespace eager_catalog_decode;
  const std::vector<EagerRange> ranges = decode_eager_catalog_ranges(container, member_path(base, "ranges.bin"));
  const EagerSectionView bytes =
      eager_container_section(container, member_path(base, "bytes.bin"), EagerSectionKind::Metadata, 1);
  // The section is opened with a record size of 1, so its record count is the number of bytes.
  const std::uint64_t length = bytes.record_count;
  // Runs before any text is cut, so a catalog with gaps or overlaps fails without building
  // strings.
  check_catalog_ranges_cover(base, ranges, length);

  std::vector<std::string> texts = reserve_eager_member_rows<std::string>(base, ranges.size());
  const std::string_view all = as_text(bytes.payload);
  for (const EagerRange& range : ranges) {
    const std::uint64_t end = check_eager_range(length, range.start, range.count, base);
    const std::string_view text = all.substr(range.start, end - range.start);
    // Each text is checked by itself, not the byte member as a whole. A range border could split a
    // multi-byte character: the two bytes of "é" divided between two ranges tile correctly, yet
    // neither half is valid UTF-8.
    check_utf8(base, text);
    texts.emplace_back(text);
  }
  return texts;
}

std::vector<EagerRange> decode_eager_catalog_ranges(const KolvexContainer& container, std::string_view path) {
  using namespace eager_catalog_decode;
  // The per-record check is empty because a single range can't be judged alone; whether it fits
  // depends on its neighbours and on the length of the value member.
  return decode_eager_member_records<EagerRange>(container, path, EagerSectionKind::Metadata, kRangeRecordSize,
                                                 [](ByteSpan) {});
}

// position is where the next range must start. For ranges (0, 3) and (3, 2) it goes 0, 3, 5, which
// covers a length of 5; if the second range were (4, 1), it would fail because 4 is not 3. A range
// with count 0 is allowed and leaves position as it is, so empty entries keep their own id.
void check_catalog_ranges_cover(std::string_view label, std::span<const EagerRange> ranges, std::uint64_t length) {
  std::uint64_t position = 0;
  for (const EagerRange& range : ranges) {
    if (range.start != position) fail(ErrorKind::Integrity, "{} ranges are not contiguous", label);
    // Writes the new end into position. A wrapped sum has to be refused, since it could land on
    // the start of a later range and make a broken catalog look contiguous.
    if (!checked_add(range.start, range.count, position)) fail(ErrorKind::Artifact, "{} range exceeds u64", label);
  }
  if (position != length) fail(ErrorKind::Integrity, "{} ranges do not cover their value catalog", label);
}

const std::string& catalog_text(std::span<const std::string> catalog, std::uint32_t id, std::string_view label) {
  if (id >= catalog.size()) {
    fail(ErrorKind::Integrity, "{} {} is outside a catalog of length {}", label, id, catalog.size());
  }
  return catalog[id];
}

std::vector<EagerExactFactorRow> decode_eager_exact_factors(const KolvexContainer& container) {
  using namespace eager_catalog_decode;
  return decode_eager_member_records<EagerExactFactorRow>(
      container, kExactFactorsPath, EagerSectionKind::ExactFactors, kExactFactorRecordSize, [](ByteSpan record) {
        // The bounds are half-open: 4 to 8 means bytes 4 to 7, and 29 to 32 means bytes 29 to 31.
        // The source byte at 28 lies just before the second gap.
        check_zero_bytes(record, 4, 8, "exact factor padding");
        check_zero_bytes(record, 29, 32, "exact factor padding");
        const std::uint8_t source = record[28];
        if (source > kLargestExactFactorSource) {
          // An unknown source is reported as Compatibility, unlike the padding errors, which are
          // Integrity.
          fail(ErrorKind::Compatibility, "unknown exact-factor source {}", source);
        }
      });
}

// The three members are read independently, so at this point the numbers of ranges and populations
// may still differ.
EagerBitsetCatalog decode_eager_bitset_catalog(const KolvexContainer& container) {
  EagerBitsetCatalog bitsets;
  bitsets.ranges = decode_eager_catalog_ranges(container, "catalogs/bitsets/ranges.bin");
  bitsets.populations = read_eager_u64_column(container, "catalogs/bitsets/populations.bin");
  bitsets.words = read_eager_u64_column(container, "catalogs/bitsets/words.bin");
  return bitsets;
}

EagerSequenceCatalog<std::uint32_t> decode_eager_u32_sequence_catalog(const KolvexContainer& container) {
  EagerSequenceCatalog<std::uint32_t> sequences;
  sequences.ranges = decode_eager_catalog_ranges(container, "catalogs/u32-sequences/ranges.bin");
  sequences.values =
      read_eager_u32_column(container, "catalogs/u32-sequences/values.bin", EagerSectionKind::Metadata);
  return sequences;
}

EagerSequenceCatalog<std::int32_t> decode_eager_i32_sequence_catalog(const KolvexContainer& container) {
  EagerSequenceCatalog<std::int32_t> sequences;
  sequences.ranges = decode_eager_catalog_ranges(container, "catalogs/i32-sequences/ranges.bin");
  // This reader takes no path, unlike the u32 one, which is given its member path and section
  // kind.
  sequences.values = read_eager_i32_column(container);
  return sequences;
}

void check_eager_bitset_catalog(std::span<const EagerRange> ranges, std::span<const std::uint64_t> populations,
                                std::span<const std::uint64_t> words) {
  check_catalog_ranges_cover("bitset", ranges, words.size());
  // Must precede the loop, which uses one index for both lists.
  if (ranges.size() != populations.size()) {
    fail(ErrorKind::Integrity, "bitset range and population catalogs have different lengths");
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const EagerRange& range = ranges[i];
    // Turns the range into a checked end for the slice, so the subtraction below can't underflow.
    const std::uint64_t end = check_eager_range(words.size(), range.start, range.count, "bitset words");
    std::uint64_t bits = 0;
    for (const std::uint64_t word : words.subspan(range.start, end - range.start)) {
      // Sums over the whole run: words 0b1011 and 0b1 give 3 + 1 = 4, which must equal the stored
      // population. A bitset without words must have population 0.
      bits += static_cast<std::uint64_t>(std::popcount(word));
    }
    if (bits != populations[i]) {
      fail(ErrorKind::Integrity, "bitset {} population {} does not match its {} set bits", i, populations[i], bits);
    }
  }
}

// Stops at the first failure, so the order decides which error is reported when several catalogs
// are damaged.
void check_eager_catalog_coverage(const EagerBitsetCatalog& bitsets, const EagerSequenceCatalog<std::uint32_t>& u32,
                                  const EagerSequenceCatalog<std::int32_t>& i32) {
  check_eager_bitset_catalog(bitsets.ranges, bitsets.populations, bitsets.words);
  check_catalog_ranges_cover("u32 sequence", u32.ranges, u32.values.size());
  check_catalog_ranges_cover("i32 sequence", i32.ranges, i32.values.size());
}

// Compares only the numbers of entries; the texts themselves were checked when they were decoded.
void check_eager_text_catalog_counts(const EagerPlanMetadata& metadata, std::span<const std::string> strings,
                                     std::span<const std::string> exact_ir,
                                     std::span<const std::string> semantic_limitations) {
  check_declared_count("string catalog", strings.size(), metadata.string_count);
  check_declared_count("exact IR catalog", exact_ir.size(), metadata.exact_ir_count);
  check_declared_count("semantic limitation catalog", semantic_limitations.size(),
                       metadata.semantic_limitation_count);
}

}  // namespace trindle
