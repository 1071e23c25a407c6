// An owned POSIX file descriptor, and the guarded open and whole read shared by the readers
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

// The text given for a read whose buffer could not be allocated.
inline constexpr std::string_view kAllocationFailedText = "memory allocation failed";

// Reads `fd` from its current offset to its end into `out` (replacing its contents), reserving
// `size_hint` bytes first. Returns nothing on success, else why the read failed: the operating
// system's error text, or `kAllocationFailedText` when memory ran out.
std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::string& out);
std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::vector<std::uint8_t>& out);

}  // namespace trindle
