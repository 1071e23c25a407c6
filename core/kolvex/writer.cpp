/*
 * Builds a container in a temporary file next to its destination and renames it into place once
 * its bytes are on disk. Ordering and limit checks run first, and the index size they yield is
 * compared with what is really written. The write itself leaves a blank header, streams the
 * aligned payloads while gathering an entry for each, then writes index and footer from those
 * entries and fills in the header last. One buffer serves payload streaming and then the index.
 * Errors travel as exceptions, and publishing removes the temporary file when one occurs before
 * the rename succeeds.
 */
#include "kolvex/writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "kolvex/path_clash.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using namespace kolvex;

// Only a name that already exists uses up an attempt and leads to another; other open errors end
// the search at once.
constexpr int kTempAttempts = 128;

// Numbers the temporary files of this process.
std::atomic<std::uint64_t> g_temp_counter{0};

#ifdef TRINDLE_TEST_HOOKS
std::atomic<kolvex_testing::WriteFaultHook> g_write_fault_hook{nullptr};
#endif

// System calls stop at the first NUL, so "a\0b" would silently act on "a"; callers test this
// before passing c_str().
bool has_nul(const fs::path& path) noexcept { return path.native().find('\0') != std::string::npos; }

// The output file: every write writes all of its bytes; every failure names what was being done.
class Output {
 public:
  // Borrows the descriptor: nothing here closes it, so it must stay open as long as this object is
  // used.
  explicit Output(int fd) noexcept : fd_(fd) {}

  void write_all(ByteSpan data, std::string_view label) {
    while (!data.empty()) {
      // POSIX leaves counts above SSIZE_MAX implementation-defined, and the result could not be
      // represented in ssize_t.
      const std::size_t want = std::min<std::size_t>(data.size(), SSIZE_MAX);
#ifdef TRINDLE_TEST_HOOKS
      // Consulted on each pass of the loop, so also before the retry that follows a partial or
      // interrupted write.
      if (const auto hook = g_write_fault_hook.load()) {
        if (const int error = hook()) {
          fail(ErrorKind::Artifact, "short write while writing {}: {}", label, os_error_text(error));
        }
      }
#endif
      const ssize_t n = ::write(fd_, data.data(), want);
      if (n < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        fail(ErrorKind::Artifact, "short write while writing {}: {}", label, os_error_text(error));
      }
      // Without this a write that accepts nothing would repeat forever, since the data would never
      // shrink.
      if (n == 0) fail(ErrorKind::Artifact, "short write while writing {}: failed to write whole buffer", label);
      // A partial write is normal: if 60 of 100 bytes were taken, the next pass offers the
      // remaining 40.
      data = data.subspan(static_cast<std::size_t>(n));
    }
  }

  void write_zeros(std::uint64_t count, std::string_view label) {
    static constexpr std::uint8_t kZeros[kAlignment] = {};
    // The zeros come from one block of kAlignment bytes, so a run may not be longer; padding needs
    // at most kAlignment - 1, and the blank header has to fit too.
    TRINDLE_INVARIANT(count <= sizeof kZeros, "kolvex zero run length");
    write_all(ByteSpan(kZeros, static_cast<std::size_t>(count)), label);
  }

  std::uint64_t position(std::string_view label) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) fail(ErrorKind::Artifact, "could not read {}: {}", label, os_error_text(errno));
    return static_cast<std::uint64_t>(at);
  }

  void seek(std::uint64_t offset) {
    // Checked before the cast, because a larger value would turn negative as a signed 64-bit
    // offset.
    TRINDLE_INVARIANT(offset <= static_cast<std::uint64_t>(INT64_MAX), "kolvex output offset");
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      fail(ErrorKind::Artifact, "could not seek kolvex output: {}", os_error_text(errno));
    }
  }

  void truncate(std::uint64_t length) {
    TRINDLE_INVARIANT(length <= static_cast<std::uint64_t>(INT64_MAX), "kolvex output length");
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      const int error = errno;
      if (error == EINTR) continue;
      fail(ErrorKind::Artifact, "could not truncate kolvex output: {}", os_error_text(error));
    }
  }

  // Pads with zeros up to the next multiple of 64.
  void align() {
    const std::uint64_t at = position("kolvex output position");
    // At 130 the remainder is 2, so 62 zeros lead to 192; at 128 nothing is written.
    if (at % kAlignment != 0) write_zeros(kAlignment - at % kAlignment, "kolvex payload padding");
  }

 private:
  int fd_;
};

// Gathers the index bytes in the streaming buffer, hashing and writing each full buffer.
class IndexSink {
 public:
  // The buffer is borrowed and must not be empty, or append would copy nothing and loop forever.
  IndexSink(Output& out, std::span<std::uint8_t> buffer) noexcept : out_(out), buffer_(buffer) {}

  void append(ByteSpan bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(buffer_.size() - used_, bytes.size());
      std::memcpy(buffer_.data() + used_, bytes.data(), n);
      used_ += n;
      bytes = bytes.subspan(n);
      // Flushing as soon as the buffer fills leaves room for at least one byte on the next pass.
      // With 16 bytes, 10 of them used, appending 24 copies 6 and flushes, copies 16 and flushes,
      // then keeps 2.
      if (used_ == buffer_.size()) flush();
    }
  }

  void flush() {
    if (used_ == 0) return;
    const ByteSpan chunk(buffer_.data(), used_);
    sha_.update(chunk);
    out_.write_all(chunk, "kolvex index");
    used_ = 0;
  }

  Sha256Digest finish() {
    // The last partial chunk must be hashed and written before the digest is taken; the caller
    // also relies on it when reading the file position next.
    flush();
    return sha_.finish();
  }

 private:
  Output& out_;
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  Sha256 sha_;
};

// Streams one member's bytes into the output, hashing them on the way; fills `entry`'s length
// and digest.
void stream_member(Output& out, const KolvexMember& member, std::span<std::uint8_t> buffer,
                   KolvexIndexEntry& entry) {
  Sha256 sha;
  std::uint64_t count = 0;
  const auto emit = [&](ByteSpan chunk) {
    // The condition performs the addition as well as checking it for overflow; a stream's total
    // length is not known beforehand.
    TRINDLE_INVARIANT(checked_add(count, chunk.size(), count), "kolvex member length");
    sha.update(chunk);
    out.write_all(chunk, "kolvex member payload");
  };
  const auto read_failed = [&](std::string_view error) {
    fail(ErrorKind::Artifact, "could not read kolvex member {}: {}", member.path(), error);
  };

  if (const auto* bytes = std::get_if<KolvexBytesSource>(&member.source())) {
    // Borrowed bytes go out directly without being copied; the buffer only sets the step. 2,500
    // bytes with a 1,000-byte buffer give chunks of 1,000, 1,000 and 500.
    for (std::size_t at = 0; at < bytes->bytes.size(); at += buffer.size()) {
      emit(bytes->bytes.subspan(at, std::min(buffer.size(), bytes->bytes.size() - at)));
    }
  } else if (const auto* file = std::get_if<KolvexFileSource>(&member.source())) {
    struct stat info {};
    if (has_nul(file->path) || ::stat(file->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      fail(ErrorKind::InvalidArgument, "kolvex member source is not a file: {}", display_path(file->path));
    }
    const UniqueFd source(::open(file->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) throw kolvex_error_context("open kolvex member source", file->path, os_error_text(errno));
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
      if (n < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        read_failed(os_error_text(error));
      }
      // The recorded length counts what was read up to here, not the size stat reported, so it
      // matches the written bytes even if the file changed in between.
      if (n == 0) break;
      emit(ByteSpan(buffer.data(), static_cast<std::size_t>(n)));
    }
  } else {
    KolvexReader& reader = std::get<KolvexReaderSource>(member.source()).reader.get();
    for (;;) {
      std::size_t n = 0;
      // Catches TrindleError alone, to add the member's path to the message; the error becomes
      // Artifact whatever its kind was. Other exceptions pass through.
      try {
        n = reader.read(buffer);
      } catch (const TrindleError& error) {
        read_failed(error.message());
      }
      // A count beyond the buffer would make the next span reach past its end.
      TRINDLE_INVARIANT(n <= buffer.size(), "kolvex member reader count");
      if (n == 0) break;
      emit(ByteSpan(buffer.data(), n));
    }
  }
  entry.length = count;
  entry.sha256 = sha.finish();
}

}  // namespace

KolvexMember::KolvexMember(std::string_view path, KolvexMemberKind kind, KolvexMemberSource source)
    : path_(kolvex_require_logical_path(path, ErrorKind::InvalidArgument)), source_(std::move(source)), kind_(kind) {}

// An empty list gives just kIndexHeaderSize. The limit is tested after each addition, so the sum
// stops at the first member that exceeds it.
std::uint64_t kolvex_check_limits(std::span<const KolvexMember> members) {
  if (members.size() > kMaxMembers) {
    fail(ErrorKind::InvalidArgument, "kolvex member count exceeds limit: {}", members.size());
  }
  std::uint64_t size = kIndexHeaderSize;
  for (const KolvexMember& member : members) {
    const std::uint64_t length = member.path().size();
    if (length > kMaxPathLength) {
      fail(ErrorKind::InvalidArgument, "kolvex member path exceeds size limit: {} bytes", length);
    }
    size += entry_size(length);
    if (size > kMaxIndexSize) fail(ErrorKind::InvalidArgument, "kolvex index exceeds size limit");
  }
  return size;
}

KolvexLayout kolvex_write_container(int file, std::span<const KolvexMember> members, std::uint64_t buffer_size,
                                    std::uint64_t expected_index_size) {
  // With a zero-sized buffer the loop over borrowed bytes would never advance, and a file read
  // would return 0 and look like the end of the data.
  TRINDLE_INVARIANT(buffer_size >= 1, "kolvex streaming buffer size");
  Output out(file);

  out.seek(0);
  out.truncate(0);
  // Reserves the header's place; its real content needs the index offset, which is known only
  // after the payloads.
  out.write_zeros(kHeaderSize, "kolvex header");

  std::vector<std::uint8_t> buffer;
  try {
    // Comes before the narrowing cast, so an oversized request cannot wrap to a small allocation;
    // the throw is turned into the Artifact error below.
    if (buffer_size > buffer.max_size()) throw std::length_error("buffer size exceeds the address space");
    buffer.resize(static_cast<std::size_t>(buffer_size));
  } catch (const std::exception& error) {
    fail(ErrorKind::Artifact, "could not allocate {} byte kolvex streaming buffer: {}", buffer_size, error.what());
  }
  KolvexLayout layout;
  try {
    layout.entries.reserve(members.size());
  } catch (const std::exception& error) {
    fail(ErrorKind::Artifact, "could not allocate kolvex index for {} members: {}", members.size(), error.what());
  }

  for (const KolvexMember& member : members) {
    // Must precede reading the offset, so that the entry points at the payload and not its
    // padding. A 100-byte member at 64 ends at 164, and the next starts at 192.
    out.align();
    KolvexIndexEntry entry;
    entry.path = member.path();
    entry.kind = member.kind();
    entry.offset = out.position("kolvex member offset");
    stream_member(out, member, buffer, entry);
    layout.entries.push_back(std::move(entry));
  }

  out.align();
  layout.index_offset = out.position("kolvex index offset");

  // The payloads are written, so their buffer is free to be reused here.
  IndexSink index(out, buffer);
  index.append(encode_index_header(layout.entries.size()));
  for (const KolvexIndexEntry& entry : layout.entries) {
    static constexpr std::uint8_t kZeros[8] = {};
    index.append(encode_entry_fixed(entry));
    index.append(as_bytes(entry.path));
    // This padding is part of the index digest and of the size compared below.
    index.append(ByteSpan(kZeros, static_cast<std::size_t>(pad8(entry.path.size()))));
  }
  layout.index_sha256 = index.finish();

  const std::uint64_t index_end = out.position("kolvex index end");
  // Catches a member list that differs from the one checked, or a size calculation that no longer
  // matches what is written here.
  if (index_end - layout.index_offset != expected_index_size) {
    fail(ErrorKind::Integrity, "kolvex index size disagrees with preflight");
  }

  out.write_all(encode_footer(layout.index_offset, layout.entries.size(), layout.index_sha256), "kolvex footer");
  layout.file_size = out.position("kolvex file size");

  // Written last, so a write cut short before this point leaves zeros where the header belongs.
  out.seek(0);
  out.write_all(encode_header(layout.index_offset, layout.entries.size()), "kolvex header");
  // The header write left the position just behind the header; this returns it to the end of the
  // file.
  out.seek(layout.file_size);
  out.truncate(layout.file_size);

  layout.version = kVersion;
  return layout;
}

KolvexTempFile kolvex_create_temp_file(const fs::path& destination, const fs::path& directory) {
  const fs::path name = destination.filename();
  // A destination ending in a slash has an empty file name.
  if (name.empty() || name == "." || name == "..") {
    fail(ErrorKind::InvalidArgument, "kolvex destination must name a file");
  }
  const long pid = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    // Relaxed order is enough: only the distinctness of the numbers matters, and no other data is
    // published through them.
    const std::uint64_t counter = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    fs::path path = directory / fmt::format(".{}.{}.{}.tmp", name.native(), pid, counter);
    if (has_nul(path)) throw kolvex_error_context("create temporary kolvex container", path, os_error_text(EINVAL));
    // O_EXCL refuses a name that exists, even as a symbolic link, so the file is always newly
    // created.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return {std::move(path), UniqueFd(fd)};
    const int error = errno;
    if (error == EEXIST) continue;
    throw kolvex_error_context("create temporary kolvex container", path, os_error_text(error));
  }
  fail(ErrorKind::Artifact, "could not allocate a unique temporary kolvex path for {}", display_path(destination));
}

void kolvex_sync_directory(const fs::path& directory) {
  const auto failed = [&](int error) {
    fail(ErrorKind::Artifact, "could not sync directory {}: {}", display_path(directory), os_error_text(error));
  };
  if (has_nul(directory)) failed(EINVAL);
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) failed(errno);
  // A rename is durable only once the directory holding the name has been flushed.
  while (::fsync(fd.get()) != 0) {
    const int error = errno;
    if (error != EINTR) failed(error);
  }
}

// Returns the error instead of throwing it, so call sites must write the throw themselves.
TrindleError kolvex_error_context(std::string_view action, const fs::path& target, std::string_view error) {
  return make_error(ErrorKind::Artifact, "could not {} {}: {}", action, display_path(target), error);
}

fs::path kolvex_destination_directory(const fs::path& destination) {
  fs::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";
  struct stat info {};
  if (has_nul(directory) || ::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fail(ErrorKind::InvalidArgument, "kolvex destination directory does not exist: {}", display_path(directory));
  }
  return directory;
}

void kolvex_order_members(std::vector<KolvexMember>& members) {
  // Sorting first makes the order in the file depend on the paths and not on the order the caller
  // gave.
  std::stable_sort(members.begin(), members.end(),
                   [](const KolvexMember& a, const KolvexMember& b) { return path_less(a.path(), b.path()); });
  PathClashTracker clashes;
  clashes.reserve(members.size());
  for (const KolvexMember& member : members) {
    switch (clashes.add(member.path())) {
      case PathClashTracker::Clash::None: break;
      case PathClashTracker::Clash::Duplicate:
        fail(ErrorKind::InvalidArgument, "duplicate kolvex member path: {}", member.path());
      case PathClashTracker::Clash::CaseCollision:
        fail(ErrorKind::InvalidArgument, "case-colliding kolvex member path: {}", member.path());
    }
  }
}

KolvexLayout kolvex_publish_container(const fs::path& destination, std::vector<KolvexMember> members,
                                      const KolvexPublishOptions& options) {
  // These checks need no output, so a bad destination, path clash or exceeded limit is reported
  // before a temporary file exists.
  const fs::path directory = kolvex_destination_directory(destination);
  kolvex_order_members(members);
  const std::uint64_t index_size = kolvex_check_limits(members);

  KolvexTempFile temp = kolvex_create_temp_file(destination, directory);
  KolvexLayout layout;
  try {
    layout = kolvex_write_container(temp.file.get(), members, options.buffer_size, index_size);
    // Set explicitly because the file was created with 0600; unlike the mode given to open, this
    // one is not reduced by the umask.
    if (::fchmod(temp.file.get(), static_cast<mode_t>(options.mode)) != 0) {
      throw kolvex_error_context("set permissions on", temp.path, os_error_text(errno));
    }
    // Must finish before the rename, or a crash could leave the destination name on incomplete
    // content.
    while (::fsync(temp.file.get()) != 0) {
      const int error = errno;
      if (error != EINTR) throw kolvex_error_context("sync", temp.path, os_error_text(error));
    }
    temp.file.reset();
    if (::rename(temp.path.c_str(), destination.c_str()) != 0) {
      const int error = errno;
      fail(ErrorKind::Artifact, "could not atomically publish kolvex container {}: {}", display_path(destination),
           os_error_text(error));
    }
  } catch (...) {
    // Reached with the file still open or, after a failed rename, already closed. The result of
    // unlink is ignored so that the original error is what the caller sees.
    temp.file.reset();
    ::unlink(temp.path.c_str());
    throw;
  }
  // Outside the try because the temporary name is gone after the rename, leaving nothing to clean
  // up.
  kolvex_sync_directory(directory);
  return layout;
}

#ifdef TRINDLE_TEST_HOOKS
namespace kolvex_testing {
void set_write_fault_hook(WriteFaultHook hook) noexcept { g_write_fault_hook.store(hook); }
}  // namespace kolvex_testing
#endif

}  // namespace trindle
