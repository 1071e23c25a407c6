// The kolvex container: a file of named, 64-byte-aligned binary members, an index of their
// paths, kinds, ranges and SHA-256 digests, and a footer carrying the index digest.
//
//   header (64) | payloads, each at a multiple of 64 | index header (32) | entries | footer (64)
//
// All integers are little-endian. The byte offsets of every record are the constants below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"

namespace trindle {

// What a member holds. The codes are stored in the index; 0, 6 and codes above 10 are refused.
enum class KolvexMemberKind : std::uint16_t {
  OstrelApplication = 1,
  QuillaraExactState = 2,
  NativeLibrary = 3,
  EagerRuntimeMetadata = 4,
  EagerRuntimeTable = 5,
  RecurrenceDirectPlan = 7,
  RecurrenceColorProjectionCertificate = 8,
  OnTheFlyProcessSeed = 9,
  ColorContraction = 10,
};

// The variant's name ("OstrelApplication", ...), used wherever a kind is displayed.
std::string_view kolvex_member_kind_name(KolvexMemberKind kind) noexcept;

// The kind with this stored code, or nothing for a code that names no kind.
std::optional<KolvexMemberKind> kolvex_member_kind_from_code(std::uint16_t code) noexcept;

// One decoded index entry.
struct KolvexIndexEntry {
  std::string path;  // canonical logical path
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  Sha256Digest sha256{};
  KolvexMemberKind kind = KolvexMemberKind::OstrelApplication;

  friend bool operator==(const KolvexIndexEntry&, const KolvexIndexEntry&) = default;
};

// The table of contents of one container, as the writer produced it or the reader validated it.
struct KolvexLayout {
  std::vector<KolvexIndexEntry> entries;  // in path order
  std::uint64_t index_offset = 0;
  Sha256Digest index_sha256{};
  std::uint64_t file_size = 0;
  std::uint16_t version = 0;

  friend bool operator==(const KolvexLayout&, const KolvexLayout&) = default;
};

namespace kolvex {

inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::uint64_t kAlignment = 64;
inline constexpr std::uint64_t kHeaderSize = 64;
inline constexpr std::uint64_t kIndexHeaderSize = 32;
inline constexpr std::uint64_t kEntryFixedSize = 56;
inline constexpr std::uint64_t kFooterSize = 64;
inline constexpr std::uint64_t kMinContainerSize = kHeaderSize + kIndexHeaderSize + kFooterSize;  // 160

inline constexpr std::uint64_t kMaxMembers = 1'000'000;
inline constexpr std::uint64_t kMaxPathLength = 4096;
inline constexpr std::uint64_t kMaxIndexSize = 268'435'456;
// Every entry takes at least this many bytes of index, which bounds a plausible member count.
inline constexpr std::uint64_t kMinIndexBytesPerMember = 64;

using Magic = std::array<std::uint8_t, 8>;
inline constexpr Magic kHeaderMagic = {'K', 'O', 'L', 'V', 'E', 'X', 0, 0};
inline constexpr Magic kIndexMagic = {'K', 'O', 'L', 'I', 'D', 'X', 0, 0};
inline constexpr Magic kFooterMagic = {'K', 'O', 'L', 'E', 'N', 'D', 0, 0};

// Header field offsets.
inline constexpr std::size_t kHeaderMagicAt = 0;
inline constexpr std::size_t kHeaderVersionAt = 8;
inline constexpr std::size_t kHeaderSizeAt = 10;
inline constexpr std::size_t kHeaderFlagsAt = 12;
inline constexpr std::size_t kHeaderAlignmentAt = 16;
inline constexpr std::size_t kHeaderReservedAt = 20;  // u32
inline constexpr std::size_t kHeaderIndexOffsetAt = 24;
inline constexpr std::size_t kHeaderMemberCountAt = 32;
inline constexpr std::size_t kHeaderTailReservedAt = 40;  // 24 bytes

// Index header field offsets (relative to the index offset).
inline constexpr std::size_t kIndexMagicAt = 0;
inline constexpr std::size_t kIndexVersionAt = 8;
inline constexpr std::size_t kIndexSizeAt = 10;
inline constexpr std::size_t kIndexFlagsAt = 12;
inline constexpr std::size_t kIndexMemberCountAt = 16;
inline constexpr std::size_t kIndexReservedAt = 24;

// Index entry field offsets (relative to the entry).
inline constexpr std::size_t kEntryPathLengthAt = 0;
inline constexpr std::size_t kEntryKindAt = 4;
inline constexpr std::size_t kEntryFlagsAt = 6;
inline constexpr std::size_t kEntryOffsetAt = 8;
inline constexpr std::size_t kEntryLengthAt = 16;
inline constexpr std::size_t kEntrySha256At = 24;

// Footer field offsets (relative to the footer, the last 64 bytes).
inline constexpr std::size_t kFooterMagicAt = 0;
inline constexpr std::size_t kFooterVersionAt = 8;
inline constexpr std::size_t kFooterSizeAt = 10;
inline constexpr std::size_t kFooterFlagsAt = 12;
inline constexpr std::size_t kFooterIndexOffsetAt = 16;
inline constexpr std::size_t kFooterMemberCountAt = 24;
inline constexpr std::size_t kFooterIndexSha256At = 32;

// x rounded up to a multiple of 64; x must leave room for that.
inline std::uint64_t pad64(std::uint64_t x) {
  TRINDLE_INVARIANT(x <= UINT64_MAX - (kAlignment - 1), "kolvex alignment range");
  return (x + kAlignment - 1) & ~(kAlignment - 1);
}

// The number of zero bytes that follow a path of this length in its index entry (0 to 7).
inline constexpr std::uint64_t pad8(std::uint64_t x) noexcept { return (8 - x % 8) % 8; }

// The index bytes taken by one entry whose path has this length.
inline constexpr std::uint64_t entry_size(std::uint64_t path_length) noexcept {
  return kEntryFixedSize + path_length + pad8(path_length);
}

// Byte-wise unsigned order of logical paths; a proper prefix sorts first.
inline bool path_less(std::string_view a, std::string_view b) noexcept { return a.compare(b) < 0; }

// The path with A-Z mapped to a-z and every other byte unchanged.
std::string ascii_lower(std::string_view path);

// The bytes 0 to 63 of a header, 0 to 31 of an index header and 0 to 63 of a footer.
std::array<std::uint8_t, kHeaderSize> encode_header(std::uint64_t index_offset, std::uint64_t member_count) noexcept;
std::array<std::uint8_t, kIndexHeaderSize> encode_index_header(std::uint64_t member_count) noexcept;
std::array<std::uint8_t, kFooterSize> encode_footer(std::uint64_t index_offset, std::uint64_t member_count,
                                                    const Sha256Digest& index_sha256) noexcept;

// The 56-byte fixed part of an index entry; the path and its padding follow it.
std::array<std::uint8_t, kEntryFixedSize> encode_entry_fixed(const KolvexIndexEntry& entry);

}  // namespace kolvex

// The logical path rule. On success `canonical` holds the canonical path and `violation` is
// empty; otherwise `violation` holds the rule's message. Callers attach their own error kind.
struct KolvexPathCheck {
  std::string canonical;
  std::string_view violation;

  bool ok() const noexcept { return violation.empty(); }
};

KolvexPathCheck kolvex_check_logical_path(std::string_view path);

// The canonical path, or throws the rule's message with `kind`.
std::string kolvex_require_logical_path(std::string_view path, ErrorKind kind);

}  // namespace trindle
