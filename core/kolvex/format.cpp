/*
 * Defines what may go into a kolvex container and the bytes of its fixed-size records. Member
 * paths are reduced to one canonical spelling or rejected with a message, and the clash tracker
 * compares them without regard to ASCII case. The encoders start from zero-filled arrays and store
 * fields at the offsets named in the header, so reserved bytes come out as the zeros that
 * parse_kolvex_layout insists on. A layout change therefore has to be made in the offsets, the
 * encoders and the parser together.
 */
#include "kolvex/format.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "kolvex/path_clash.hpp"

namespace trindle {

std::string_view kolvex_member_kind_name(KolvexMemberKind kind) noexcept {
  switch (kind) {
    case KolvexMemberKind::OstrelApplication: return "OstrelApplication";
    case KolvexMemberKind::QuillaraExactState: return "QuillaraExactState";
    case KolvexMemberKind::NativeLibrary: return "NativeLibrary";
    case KolvexMemberKind::EagerRuntimeMetadata: return "EagerRuntimeMetadata";
    case KolvexMemberKind::EagerRuntimeTable: return "EagerRuntimeTable";
    case KolvexMemberKind::RecurrenceDirectPlan: return "RecurrenceDirectPlan";
    case KolvexMemberKind::RecurrenceColorProjectionCertificate: return "RecurrenceColorProjectionCertificate";
    case KolvexMemberKind::OnTheFlyProcessSeed: return "OnTheFlyProcessSeed";
    case KolvexMemberKind::ColorContraction: return "ColorContraction";
  }
  // Reached only by a value outside the enumerators, which a cast can produce. The switch has no
  // default, so compilers can warn when a new kind lacks a name.
  return "unknown";
}

std::optional<KolvexMemberKind> kolvex_member_kind_from_code(std::uint16_t code) noexcept {
  switch (code) {
    // The cast runs only for codes listed here, so the result is a declared enumerator. A new kind
    // must be added to this list as well, or the parser refuses containers that use it.
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10:
      return static_cast<KolvexMemberKind>(code);
    default:
      return std::nullopt;
  }
}

KolvexPathCheck kolvex_check_logical_path(std::string_view path) {
  KolvexPathCheck result;
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    result.violation = "kolvex logical path must be non-empty and contain no NUL";
    return result;
  }
  for (const char c : path) {
    // Plain char may be signed, in which case bytes from 0x80 up are negative and would pass the
    // comparison without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) {
      result.violation = "kolvex logical path must use the portable ASCII evaluator-path subset";
      return result;
    }
  }
  if (path.find('\\') != std::string_view::npos) {
    result.violation = "kolvex logical path must use POSIX '/' separators";
    return result;
  }
  if (path.front() == '/') {
    result.violation = "kolvex logical path must be relative";
    return result;
  }
  std::string canonical;
  canonical.reserve(path.size());
  std::size_t start = 0;
  // The bound is inclusive so that a path ending in '/' yields one last empty component, which is
  // skipped like "." and the gap in "//". For "a//./b/" the components are "a", "", ".", "b" and
  // "", giving "a/b". The last round sets start to size + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      result.violation = "kolvex logical path must not contain '..'";
      return result;
    }
    if (!canonical.empty()) canonical.push_back('/');
    canonical.append(component);
  }
  // Paths such as "." or "./" pass the earlier checks but leave no component behind.
  if (canonical.empty()) {
    result.violation = "kolvex logical path must name a member";
    return result;
  }
  result.canonical = std::move(canonical);
  return result;
}

std::string kolvex_require_logical_path(std::string_view path, ErrorKind kind) {
  KolvexPathCheck check = kolvex_check_logical_path(path);
  if (!check.ok()) throw TrindleError(kind, std::string(check.violation));
  // A member of a local is not moved implicitly on return, so the move is spelled out to avoid a
  // copy.
  return std::move(check.canonical);
}

namespace kolvex {

// Compares byte ranges instead of calling tolower, so the result does not depend on the process
// locale.
std::string ascii_lower(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Bytes 20 to 23 and 40 to 63 are not stored to and stay zero.
std::array<std::uint8_t, kHeaderSize> encode_header(std::uint64_t index_offset,
                                                    std::uint64_t member_count) noexcept {
  std::array<std::uint8_t, kHeaderSize> out{};
  std::copy(kHeaderMagic.begin(), kHeaderMagic.end(), out.begin() + kHeaderMagicAt);
  store_le<std::uint16_t>(out.data() + kHeaderVersionAt, kVersion);
  store_le<std::uint16_t>(out.data() + kHeaderSizeAt, static_cast<std::uint16_t>(kHeaderSize));
  store_le<std::uint32_t>(out.data() + kHeaderFlagsAt, 0);
  store_le<std::uint32_t>(out.data() + kHeaderAlignmentAt, static_cast<std::uint32_t>(kAlignment));
  store_le<std::uint64_t>(out.data() + kHeaderIndexOffsetAt, index_offset);
  store_le<std::uint64_t>(out.data() + kHeaderMemberCountAt, member_count);
  return out;
}

std::array<std::uint8_t, kIndexHeaderSize> encode_index_header(std::uint64_t member_count) noexcept {
  std::array<std::uint8_t, kIndexHeaderSize> out{};
  std::copy(kIndexMagic.begin(), kIndexMagic.end(), out.begin() + kIndexMagicAt);
  store_le<std::uint16_t>(out.data() + kIndexVersionAt, kVersion);
  store_le<std::uint16_t>(out.data() + kIndexSizeAt, static_cast<std::uint16_t>(kIndexHeaderSize));
  store_le<std::uint32_t>(out.data() + kIndexFlagsAt, 0);
  store_le<std::uint64_t>(out.data() + kIndexMemberCountAt, member_count);
  return out;
}

// The digest must cover the index header and all entries, from index_offset up to the footer,
// because the parser hashes that range.
std::array<std::uint8_t, kFooterSize> encode_footer(std::uint64_t index_offset, std::uint64_t member_count,
                                                    const Sha256Digest& index_sha256) noexcept {
  std::array<std::uint8_t, kFooterSize> out{};
  std::copy(kFooterMagic.begin(), kFooterMagic.end(), out.begin() + kFooterMagicAt);
  store_le<std::uint16_t>(out.data() + kFooterVersionAt, kVersion);
  store_le<std::uint16_t>(out.data() + kFooterSizeAt, static_cast<std::uint16_t>(kFooterSize));
  store_le<std::uint32_t>(out.data() + kFooterFlagsAt, 0);
  store_le<std::uint64_t>(out.data() + kFooterIndexOffsetAt, index_offset);
  store_le<std::uint64_t>(out.data() + kFooterMemberCountAt, member_count);
  std::copy(index_sha256.begin(), index_sha256.end(), out.begin() + kFooterIndexSha256At);
  return out;
}

std::array<std::uint8_t, kEntryFixedSize> encode_entry_fixed(const KolvexIndexEntry& entry) {
  // Keeps the narrowing of the path length to 32 bits lossless and matches the limit the parser
  // applies.
  TRINDLE_INVARIANT(entry.path.size() <= kMaxPathLength, "kolvex member path length");
  std::array<std::uint8_t, kEntryFixedSize> out{};
  store_le<std::uint32_t>(out.data() + kEntryPathLengthAt, static_cast<std::uint32_t>(entry.path.size()));
  store_le<std::uint16_t>(out.data() + kEntryKindAt, static_cast<std::uint16_t>(entry.kind));
  store_le<std::uint16_t>(out.data() + kEntryFlagsAt, 0);
  store_le<std::uint64_t>(out.data() + kEntryOffsetAt, entry.offset);
  store_le<std::uint64_t>(out.data() + kEntryLengthAt, entry.length);
  std::copy(entry.sha256.begin(), entry.sha256.end(), out.begin() + kEntrySha256At);
  return out;
}

PathClashTracker::Clash PathClashTracker::add(std::string_view path) {
  // The first path with a given lower-cased form stays in the map, and later ones are compared
  // with it alone. After "Lib/a", adding "lib/A" finds the key "lib/a" with a different spelling
  // and gives CaseCollision, while "Lib/a" again gives Duplicate.
  const auto [it, inserted] = seen_.try_emplace(ascii_lower(path), path);
  if (inserted) return Clash::None;
  return it->second == path ? Clash::Duplicate : Clash::CaseCollision;
}

}  // namespace kolvex
}  // namespace trindle
