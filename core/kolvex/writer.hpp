// Writing kolvex containers and publishing them atomically beside their destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "kolvex/format.hpp"

namespace trindle {

// A caller-owned stream of member bytes.
class KolvexReader {
 public:
  virtual ~KolvexReader() = default;
  // Fills at most `buffer.size()` bytes and returns their count, 0 at the end of the data. A read
  // error is thrown as a TrindleError whose message is the error text.
  virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
};

// Bytes borrowed from the caller; they must stay valid until the write returns.
struct KolvexBytesSource {
  std::span<const std::uint8_t> bytes;
};
// A regular file (symbolic links followed) whose whole content is the payload.
struct KolvexFileSource {
  std::filesystem::path path;
};
// A stream read to its end.
struct KolvexReaderSource {
  std::reference_wrapper<KolvexReader> reader;
};
using KolvexMemberSource = std::variant<KolvexBytesSource, KolvexFileSource, KolvexReaderSource>;

// One member to be written. Its path is always canonical: construction applies the logical path
// rule and fails with InvalidArgument when the path breaks it.
class KolvexMember {
 public:
  KolvexMember(std::string_view path, KolvexMemberKind kind, KolvexMemberSource source);

  const std::string& path() const noexcept { return path_; }
  KolvexMemberKind kind() const noexcept { return kind_; }
  const KolvexMemberSource& source() const noexcept { return source_; }

 private:
  std::string path_;
  KolvexMemberSource source_;
  KolvexMemberKind kind_;
};

struct KolvexPublishOptions {
  std::uint64_t buffer_size = 1'048'576;  // the streaming buffer
  std::uint32_t mode = 0644;              // permission bits of the published file
};

// The exact index size the writer will produce for these members (index header, entries, paths
// and padding), after checking the member count, path length and index size limits.
std::uint64_t kolvex_check_limits(std::span<const KolvexMember> members);

// Writes a complete container into `file` (open, writable, seekable; borrowed), members in the
// given order, streaming each through a buffer of `buffer_size` bytes. `expected_index_size` is
// what kolvex_check_limits returned for the same members. Leaves the file positioned at its end.
// Paths, kinds, order and duplicates are the caller's to check.
KolvexLayout kolvex_write_container(int file, std::span<const KolvexMember> members, std::uint64_t buffer_size,
                                    std::uint64_t expected_index_size);

struct KolvexTempFile {
  std::filesystem::path path;
  UniqueFd file;
};

// Creates a new, empty file ".{name}.{pid}.{counter}.tmp" in `directory`, where name is the
// destination's file name, exclusively and with mode 0600.
KolvexTempFile kolvex_create_temp_file(const std::filesystem::path& destination,
                                       const std::filesystem::path& directory);

// Flushes a directory's entries to stable storage; Artifact "could not sync directory {}: {}" when
// it cannot be opened or flushed.
void kolvex_sync_directory(const std::filesystem::path& directory);

// Artifact "could not {action} {target}: {error}".
TrindleError kolvex_error_context(std::string_view action, const std::filesystem::path& target,
                                  std::string_view error);

// The directory `destination` lies in ("." for a bare file name); InvalidArgument "kolvex
// destination directory does not exist: {}" unless it is an existing directory.
std::filesystem::path kolvex_destination_directory(const std::filesystem::path& destination);

// Sorts the members by path and refuses repeated and case-colliding paths (InvalidArgument
// "duplicate kolvex member path: {}", "case-colliding kolvex member path: {}").
void kolvex_order_members(std::vector<KolvexMember>& members);

// Sorts and checks the members, writes them to a temporary file beside `destination`, flushes it
// and renames it over `destination`, then flushes the directory. On a failure before the rename
// the temporary file is removed and the destination is untouched. A failure to flush the
// directory after the rename is reported too, although the destination then holds the container.
KolvexLayout kolvex_publish_container(const std::filesystem::path& destination, std::vector<KolvexMember> members,
                                      const KolvexPublishOptions& options = {});

#ifdef TRINDLE_TEST_HOOKS
namespace kolvex_testing {
// Test seam: when set, called before every write of the container writer; a nonzero return is
// taken as the errno of that write, which then is not made. Tests only.
using WriteFaultHook = int (*)();
void set_write_fault_hook(WriteFaultHook hook) noexcept;
}  // namespace kolvex_testing
#endif

}  // namespace trindle
