/*
 * Opens a container by copying the whole file into private memory, hashing it on the way, and
 * working from that copy alone. The snapshot's digest is compared with the caller's expected one
 * before the layout is parsed, and the parser then checks header, footer, index and payload
 * placement in that order. Lookups rely on what the parser has established: strictly sorted
 * canonical paths and member ranges inside the bytes. Member reads return views into the snapshot,
 * so they are valid only as long as the mapping is.
 */
#include "kolvex/reader.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "kolvex/path_clash.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using namespace kolvex;

// The snapshot is filled, and hashed, in pieces of this size.
constexpr std::size_t kSnapshotPiece = 1'048'576;

#ifdef TRINDLE_TEST_HOOKS
// Atomic so that setting the hook and loading it in a snapshot on another thread is not a data
// race.
std::atomic<kolvex_testing::SnapshotHook> g_snapshot_hook{nullptr};
#endif

// The header, the index header and the footer share the layout of their first 16 bytes.
static_assert(kHeaderVersionAt == kIndexVersionAt && kIndexVersionAt == kFooterVersionAt);
static_assert(kHeaderSizeAt == kIndexSizeAt && kIndexSizeAt == kFooterSizeAt);
static_assert(kHeaderFlagsAt == kIndexFlagsAt && kIndexFlagsAt == kFooterFlagsAt);

// Reads eight bytes at the pointer, so callers check the length of the section first.
bool magic_matches(const std::uint8_t* at, const Magic& magic) noexcept {
  return std::equal(magic.begin(), magic.end(), at);
}

// Version 1, then the section's own size, then flags 0.
void check_section(const std::uint8_t* at, std::string_view section, std::uint64_t expected_size) {
  // The kHeader offsets serve the index header and the footer too, which the static assertions
  // above keep valid. The version comes first, so a container of another version is reported as
  // such and not as a wrong size.
  const std::uint16_t version = load_u16_le(at + kHeaderVersionAt);
  if (version != kVersion) fail(ErrorKind::Compatibility, "unsupported kolvex {} version: {}", section, version);
  const std::uint16_t size = load_u16_le(at + kHeaderSizeAt);
  if (size != expected_size) fail(ErrorKind::Compatibility, "unsupported kolvex {} size: {}", section, size);
  const std::uint32_t flags = load_u32_le(at + kHeaderFlagsAt);
  if (flags != 0) fail(ErrorKind::Compatibility, "unknown kolvex {} flags: {}", section, flags);
}

Sha256Digest digest_at(const std::uint8_t* at) noexcept {
  Sha256Digest digest;
  std::copy(at, at + digest.size(), digest.begin());
  return digest;
}

}  // namespace

KolvexSnapshot::~KolvexSnapshot() { release(); }

// The source is left with a null start, so its destructor does not unmap the pages a second time.
KolvexSnapshot::KolvexSnapshot(KolvexSnapshot&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), length_(std::exchange(other.length_, 0)) {}

KolvexSnapshot& KolvexSnapshot::operator=(KolvexSnapshot&& other) noexcept {
  if (this != &other) {
    // The current mapping has to go before its address is overwritten, or it would leak. The
    // self-assignment test keeps this call from unmapping the very pages being assigned.
    release();
    start_ = std::exchange(other.start_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void KolvexSnapshot::release() noexcept {
  // A null start means that nothing is owned, which makes repeated calls harmless.
  if (start_ != nullptr) ::munmap(start_, length_);
  start_ = nullptr;
  length_ = 0;
}

KolvexSnapshotResult snapshot_kolvex_file(UniqueFd file_argument, const fs::path& display_path_argument) {
  // A parameter may live until the end of the caller's full expression, whereas this local ends
  // with the function, on failure as well.
  UniqueFd file = std::move(file_argument);
  const std::string shown = display_path(display_path_argument);

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    // Saved at once, because the calls that build the message may change errno.
    const int error = errno;
    fail(ErrorKind::Artifact, "could not inspect kolvex container {}: {}", shown, os_error_text(error));
  }
  TRINDLE_INVARIANT(info.st_size >= 0, "kolvex container size");
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  // mmap rejects a length of zero, so an empty file gets its own message here.
  if (size == 0) fail(ErrorKind::Artifact, "cannot map empty kolvex container {}", shown);

  // Anonymous memory has no tie to the file, so later writes to the file or its truncation cannot
  // alter the snapshot. The pages stay writable until the fill is done.
  void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    const int error = errno;
    fail(ErrorKind::Artifact,
         "could not allocate the {}-byte anonymous immutable snapshot required for kolvex container {}: {}. Ensure "
         "the process has at least {} bytes of available virtual memory and RAM or swap",
         size, shown, os_error_text(error), size);
  }
  // KolvexSnapshot takes a null start to mean no mapping and would not release it, so this case is
  // unmapped by hand.
  if (start == nullptr) {
    ::munmap(start, size);
    fail(ErrorKind::Artifact, "anonymous memory-mapping returned a null pointer for kolvex container {}", shown);
  }
  // From here the snapshot owns the mapping, and every later failure unmaps it during unwinding.
  KolvexSnapshot snapshot(start, size);
  // Large pages spare the fill most of its page faults. Advice only: the snapshot is the same
  // without it.
  (void)::madvise(start, size, MADV_HUGEPAGE);

  // The descriptor may arrive with its offset anywhere, and the reads below go on from the current
  // offset.
  if (::lseek(file.get(), 0, SEEK_SET) < 0) {
    const int error = errno;
    fail(ErrorKind::Artifact, "could not rewind kolvex container {}: {}", shown, os_error_text(error));
  }
#ifdef TRINDLE_TEST_HOOKS
  // Runs after the size has been fixed and before the first read, so a test can change the file in
  // between.
  if (const auto hook = g_snapshot_hook.load()) hook(file.get());
#endif

  // Each piece is hashed as soon as it has arrived, while it is still in cache.
  Sha256 sha;
  std::uint8_t* const base = snapshot.data();
  // A file of 2,500,000 bytes is taken as two pieces of 1,048,576 and one of 402,848.
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kSnapshotPiece));
    std::size_t got = 0;
    // read may deliver less than was asked for, so the piece is completed before it is hashed.
    while (got < piece) {
      const ssize_t n = ::read(file.get(), base + at + got, piece - got);
      if (n < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        fail(ErrorKind::Artifact, "could not snapshot kolvex container {} into anonymous memory: {}", shown,
             os_error_text(error));
      }
      // End of file before the size reported by fstat means that the file became shorter.
      if (n == 0) {
        fail(ErrorKind::Artifact, "could not snapshot kolvex container {} into anonymous memory: {}", shown,
             "failed to fill whole buffer");
      }
      got += static_cast<std::size_t>(n);
    }
    sha.update(ByteSpan(base + at, piece));
    at += piece;
  }

  // One more read must report end of file. A byte here means that the file is longer than the size
  // taken at the start, and the snapshot would hold only a part of it.
  for (;;) {
    std::uint8_t extra = 0;
    const ssize_t n = ::read(file.get(), &extra, 1);
    if (n == 0) break;
    if (n > 0) fail(ErrorKind::Artifact, "kolvex container {} grew while being snapshotted", shown);
    const int error = errno;
    if (error == EINTR) continue;
    fail(ErrorKind::Artifact, "could not finish snapshotting kolvex container {}: {}", shown, os_error_text(error));
  }
  file.reset();

  // Comes after the last write to the mapping; any later store into it would fault.
  if (::mprotect(start, size, PROT_READ) != 0) {
    const int error = errno;
    fail(ErrorKind::Artifact, "could not make the anonymous kolvex snapshot for {} read-only: {}", shown,
         os_error_text(error));
  }
  return {std::move(snapshot), sha.finish()};
}

// Checks run from the outside in, and each one makes the reads after it valid. Any failure throws,
// so a returned layout has passed them all. Member digests are compared only on request, since
// that hashes every payload.
KolvexLayout parse_kolvex_layout(std::span<const std::uint8_t> bytes, bool verify_member_digests) {
  const std::uint64_t size = bytes.size();
  // With at least 160 bytes the header and footer reads stay in range and the footer offset below
  // cannot wrap.
  if (size < kMinContainerSize) fail(ErrorKind::Integrity, "truncated kolvex container");

  // Header.
  const std::uint8_t* const header = bytes.data();
  if (!magic_matches(header + kHeaderMagicAt, kHeaderMagic)) fail(ErrorKind::Integrity, "invalid kolvex header magic");
  check_section(header, "header", kHeaderSize);
  const std::uint32_t alignment = load_u32_le(header + kHeaderAlignmentAt);
  if (alignment != kAlignment) fail(ErrorKind::Compatibility, "unsupported kolvex payload alignment: {}", alignment);
  if (load_u32_le(header + kHeaderReservedAt) != 0 ||
      !all_zero(bytes.subspan(kHeaderTailReservedAt, kHeaderSize - kHeaderTailReservedAt))) {
    fail(ErrorKind::Integrity, "kolvex header reserved fields must be zero");
  }
  const std::uint64_t index_offset = load_u64_le(header + kHeaderIndexOffsetAt);
  if (index_offset % kAlignment != 0) fail(ErrorKind::Integrity, "kolvex index offset is not payload-aligned");
  const std::uint64_t footer_offset = size - kFooterSize;
  // Also keeps the subtraction that gives index_size from wrapping.
  if (index_offset < kHeaderSize || index_offset >= footer_offset) {
    fail(ErrorKind::Integrity, "kolvex index offset is out of bounds");
  }
  const std::uint64_t member_count = load_u64_le(header + kHeaderMemberCountAt);

  // Footer.
  const std::uint8_t* const footer = header + footer_offset;
  if (!magic_matches(footer + kFooterMagicAt, kFooterMagic)) fail(ErrorKind::Integrity, "invalid kolvex footer magic");
  check_section(footer, "footer", kFooterSize);
  if (load_u64_le(footer + kFooterIndexOffsetAt) != index_offset) {
    fail(ErrorKind::Integrity, "kolvex footer index offset disagrees with header");
  }
  if (load_u64_le(footer + kFooterMemberCountAt) != member_count) {
    fail(ErrorKind::Integrity, "kolvex footer member count disagrees with header");
  }
  if (member_count > kMaxMembers) fail(ErrorKind::Integrity, "kolvex member count exceeds limit: {}", member_count);

  // Index.
  const std::uint64_t index_size = footer_offset - index_offset;
  if (index_size > kMaxIndexSize) fail(ErrorKind::Integrity, "kolvex index exceeds size limit: {} bytes", index_size);
  // The shortest entry has 56 fixed bytes and a one-byte path padded to 8, which makes 64. The
  // test ignores the index header and is therefore loose, but it ties the count to real bytes
  // before memory is reserved for it. The exact fit is settled by the cursor after the loop.
  if (member_count > index_size / kMinIndexBytesPerMember) {
    fail(ErrorKind::Integrity, "kolvex member count cannot fit in index");
  }
  const ByteSpan index = bytes.subspan(index_offset, index_size);
  // Compared with the footer only after the entries are parsed, so a malformed entry is reported
  // by its own message and not as a digest mismatch.
  const Sha256Digest index_sha256 = sha256(index);

  // The offset checks allow a shorter index: a footer that starts 8 bytes after the index offset
  // gives an index_size of 8.
  if (index_size < kIndexHeaderSize) fail(ErrorKind::Integrity, "truncated {}", "kolvex index header");
  if (!magic_matches(index.data() + kIndexMagicAt, kIndexMagic)) {
    fail(ErrorKind::Integrity, "invalid kolvex index magic");
  }
  check_section(index.data(), "index", kIndexHeaderSize);
  if (load_u64_le(index.data() + kIndexReservedAt) != 0) {
    fail(ErrorKind::Integrity, "kolvex index reserved field must be zero");
  }
  if (load_u64_le(index.data() + kIndexMemberCountAt) != member_count) {
    fail(ErrorKind::Integrity, "kolvex index member count disagrees with header");
  }

  KolvexLayout layout;
  PathClashTracker clashes;
  try {
    layout.entries.reserve(static_cast<std::size_t>(member_count));
    clashes.reserve(static_cast<std::size_t>(member_count));
  } catch (const std::exception& error) {
    fail(ErrorKind::Integrity, "could not allocate kolvex index for {} members: {}", member_count, error.what());
  }

  std::uint64_t cursor = kIndexHeaderSize;
  // Hands out the next count bytes of the index. The cursor never passes index_size, so the
  // subtraction cannot wrap, and a length read from the file is tested before it moves the cursor.
  const auto take = [&](std::uint64_t count, std::string_view label) {
    if (index_size - cursor < count) fail(ErrorKind::Integrity, "truncated {}", label);
    const ByteSpan out = index.subspan(cursor, count);
    cursor += count;
    return out;
  };
  // Views the input bytes, as do the paths given to the tracker, so neither depends on the strings
  // in layout.entries.
  std::string_view previous;
  for (std::uint64_t i = 0; i < member_count; ++i) {
    const std::uint8_t* const fixed = take(kEntryFixedSize, "kolvex index entry").data();
    const std::uint32_t path_length = load_u32_le(fixed + kEntryPathLengthAt);
    if (path_length > kMaxPathLength) {
      fail(ErrorKind::Integrity, "kolvex member path exceeds size limit: {} bytes", path_length);
    }
    const std::uint16_t kind_code = load_u16_le(fixed + kEntryKindAt);
    const std::optional<KolvexMemberKind> kind = kolvex_member_kind_from_code(kind_code);
    if (!kind) fail(ErrorKind::Compatibility, "unknown kolvex member kind: {}", kind_code);
    const std::uint16_t flags = load_u16_le(fixed + kEntryFlagsAt);
    if (flags != 0) fail(ErrorKind::Compatibility, "unknown kolvex member flags: {}", flags);

    const std::string_view path = as_text(take(path_length, "kolvex member path"));
    if (!is_valid_utf8(path)) fail(ErrorKind::Integrity, "kolvex member path is not valid UTF-8");
    const KolvexPathCheck check = kolvex_check_logical_path(path);
    if (!check.ok()) throw TrindleError(ErrorKind::Integrity, std::string(check.violation));
    // The path check accepts "a//b" and reduces it to "a/b"; a stored path must already have the
    // reduced form, so that a member has one spelling.
    if (check.canonical != path) fail(ErrorKind::Integrity, "kolvex member path is not canonical: {}", quoted(path));
    // Done before the order check, so a repeated path is reported as a duplicate and not as
    // unsorted.
    switch (clashes.add(path)) {
      case PathClashTracker::Clash::None: break;
      case PathClashTracker::Clash::Duplicate: fail(ErrorKind::Integrity, "duplicate kolvex member path: {}", path);
      case PathClashTracker::Clash::CaseCollision:
        fail(ErrorKind::Integrity, "case-colliding kolvex member path: {}", path);
    }
    // find_kolvex_member does a binary search and depends on this order.
    if (i > 0 && !path_less(previous, path)) fail(ErrorKind::Integrity, "kolvex index paths are not strictly sorted");
    // A path of 10 bytes is followed by 6 zeros, which makes the entry 72 bytes long.
    if (!all_zero(take(pad8(path_length), "kolvex index padding"))) {
      fail(ErrorKind::Integrity, "kolvex index padding must be zero");
    }

    // Offset and length are stored unchecked here; the placement loop below tests them before any
    // payload is touched.
    layout.entries.push_back(KolvexIndexEntry{std::string(path), load_u64_le(fixed + kEntryOffsetAt),
                                              load_u64_le(fixed + kEntryLengthAt),
                                              digest_at(fixed + kEntrySha256At), *kind});
    previous = path;
  }
  if (cursor != index_size) fail(ErrorKind::Integrity, "kolvex index has trailing or missing bytes");
  if (index_sha256 != digest_at(footer + kFooterIndexSha256At)) {
    fail(ErrorKind::Integrity, "kolvex index digest mismatch");
  }

  // Payload placement: each member at the first multiple of 64 after the previous one, zeros between.
  std::uint64_t placed = kHeaderSize;
  // Entries are walked in path order, which must also be the payload order. Members of 100 and 10
  // bytes lie at 64 to 164 and 192 to 202, and the index then starts at 256.
  for (const KolvexIndexEntry& entry : layout.entries) {
    std::uint64_t end = 0;
    // Without this a huge offset plus length could wrap to a small end and pass the bounds check.
    if (!checked_add(entry.offset, entry.length, end)) {
      fail(ErrorKind::Integrity, "kolvex member range overflows u64: {}", entry.path);
    }
    const std::uint64_t expected = pad64(placed);
    if (entry.offset < expected) fail(ErrorKind::Integrity, "overlapping kolvex member payload: {}", entry.path);
    if (entry.offset > expected) fail(ErrorKind::Integrity, "non-canonical kolvex member gap: {}", entry.path);
    // Tested before the padding is read. It also keeps placed at or below index_offset, so pad64
    // stays within its range on the next round.
    if (end > index_offset) fail(ErrorKind::Integrity, "kolvex member payload is out of bounds: {}", entry.path);
    if (!all_zero(bytes.subspan(placed, entry.offset - placed))) {
      fail(ErrorKind::Integrity, "{} must be zero", "kolvex payload padding");
    }
    placed = end;
  }
  // With no members placed is still 64, so the index must follow the header directly.
  if (pad64(placed) != index_offset) {
    fail(ErrorKind::Integrity, "kolvex payload region has a non-canonical trailing gap");
  }
  if (!all_zero(bytes.subspan(placed, index_offset - placed))) {
    fail(ErrorKind::Integrity, "{} must be zero", "kolvex payload padding");
  }

  if (verify_member_digests) {
    for (const KolvexIndexEntry& entry : layout.entries) {
      if (sha256(bytes.subspan(entry.offset, entry.length)) != entry.sha256) {
        fail(ErrorKind::Integrity, "kolvex member digest mismatch: {}", entry.path);
      }
    }
  }

  layout.index_offset = index_offset;
  layout.index_sha256 = index_sha256;
  layout.file_size = size;
  layout.version = load_u16_le(header + kHeaderVersionAt);
  return layout;
}

KolvexContainer open_kolvex_container(UniqueFd file, const fs::path& display_path_argument,
                                      const Sha256Digest& expected_sha256) {
  KolvexSnapshotResult taken = snapshot_kolvex_file(std::move(file), display_path_argument);
  // Compared before parsing, so a file with other contents fails here whatever its structure.
  if (taken.sha256 != expected_sha256) {
    fail(ErrorKind::Integrity, "kolvex container {} payload digest mismatch", display_path(display_path_argument));
  }
  // Member digests are skipped because the digest of the whole file has just been matched. The
  // layout holds copies of the paths and no views, so the snapshot can be moved afterwards.
  KolvexLayout layout = parse_kolvex_layout(taken.snapshot.bytes(), false);
  return KolvexContainer(std::move(taken.snapshot), std::move(layout));
}

const KolvexIndexEntry& find_kolvex_member(const KolvexContainer& container, std::string_view path) {
  // The wanted path is canonicalised like the stored ones, so "a//b" finds "a/b". A malformed path
  // is the caller's error here, hence InvalidArgument and not Integrity.
  const std::string canonical = kolvex_require_logical_path(path, ErrorKind::InvalidArgument);
  const auto& entries = container.layout().entries;
  const auto it = std::lower_bound(entries.begin(), entries.end(), canonical,
                                   [](const KolvexIndexEntry& entry, const std::string& wanted) {
                                     return path_less(entry.path, wanted);
                                   });
  // lower_bound gives the first entry not less than the wanted path, which may be a different
  // member or the end.
  if (it == entries.end() || it->path != canonical) {
    fail(ErrorKind::InvalidArgument, "unknown kolvex member: {}", canonical);
  }
  return *it;
}

std::span<const std::uint8_t> read_kolvex_member(const KolvexContainer& container, std::string_view path) {
  const KolvexIndexEntry& entry = find_kolvex_member(container, path);
  const ByteSpan bytes = container.bytes();
  // Written as a subtraction after the offset test, so that offset plus length is never formed and
  // cannot overflow.
  TRINDLE_INVARIANT(entry.offset <= bytes.size() && entry.length <= bytes.size() - entry.offset,
                    "kolvex member range");
  return bytes.subspan(static_cast<std::size_t>(entry.offset), static_cast<std::size_t>(entry.length));
}

#ifdef TRINDLE_TEST_HOOKS
namespace kolvex_testing {
// A null hook turns the call off again, as the snapshot code tests for it.
void set_snapshot_hook(SnapshotHook hook) noexcept { g_snapshot_hook.store(hook); }
}  // namespace kolvex_testing
#endif

}  // namespace trindle
