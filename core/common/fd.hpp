// An owned POSIX file descriptor, and the guarded opens and whole read shared by the readers
// of files inside an artifact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trindle {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor; returns the errno of a failed close, else 0.
  int reset() noexcept;

 private:
  int fd_ = -1;
};

// Opens an existing file read-only and close-on-exec, without following a symbolic link in the
// last component (the open then fails with ELOOP) and without waiting for a FIFO's writer or a
// device (O_NONBLOCK; it changes nothing for a regular file). On failure the descriptor is
// invalid and errno tells why; a path holding a NUL byte fails with EINVAL.
UniqueFd open_no_follow(const std::filesystem::path& path) noexcept;

// How an open that walks a path ended: the file named by its last component, opened, or why and
// where the walk stopped.
struct PathWalk {
  UniqueFd file;
  // Why the walk stopped (0 when `file` is valid): the errno of the call that failed; ELOOP when
  // a component, a directory's or the last, is a symbolic link; EXDEV when the path leaves the
  // directory it must stay beneath.
  int error = 0;
  // The length of the path's text up to the end of the component where the walk stopped, the
  // whole path for the last component; 0 for a path that does not begin with that directory.
  std::size_t reached = 0;
};

// Opens `path` as `open_no_follow` opens it, but without following a symbolic link in any of its
// components: from "/" for an absolute path, or the working directory for a relative one, each
// directory is opened from the descriptor of the one before it (O_NOFOLLOW | O_DIRECTORY), then
// the last component. The file opened is so the one reached through real directories, whatever
// is renamed meanwhile. A path holding a NUL byte fails with EINVAL.
PathWalk open_no_follow_walk(const std::filesystem::path& path);

// Opens the directory `path` names only to search it (O_PATH where the system has it), walking as
// `open_no_follow_walk` does: no component, the last included, may be a symbolic link.
PathWalk open_directory_no_follow_walk(const std::filesystem::path& path);

// The same for a path that must stay beneath the directory `root`: the path must begin with the
// components of `root` and none after them may be "..", else it fails with EXDEV before it opens
// anything.
PathWalk open_no_follow_beneath(const std::filesystem::path& root, const std::filesystem::path& path);

// The text given for a read whose buffer could not be allocated.
inline constexpr std::string_view kAllocationFailedText = "memory allocation failed";

// Reads `fd` from its current offset to its end into `out` (replacing its contents), reserving
// `size_hint` bytes first. Returns nothing on success, else why the read failed: the operating
// system's error text, or `kAllocationFailedText` when memory ran out.
std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::string& out);
std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::vector<std::uint8_t>& out);

}  // namespace trindle
