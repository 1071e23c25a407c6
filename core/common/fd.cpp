#include "common/fd.hpp"

#include <array>
#include <cerrno>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "common/text.hpp"

namespace trindle {
namespace {

template <typename Bytes>
std::optional<std::string> read_to_end_into(int fd, std::uint64_t size_hint, Bytes& out) {
  try {
    out.clear();
    // A hint larger than the address space is left to the reads to refuse.
    if (size_hint <= out.max_size()) out.reserve(static_cast<std::size_t>(size_hint));
    std::array<char, 65536> buffer;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        return os_error_text(error);
      }
      if (n == 0) return std::nullopt;
      out.insert(out.end(), buffer.data(), buffer.data() + n);
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  out = Bytes();
  return std::string(kAllocationFailedText);
}

}  // namespace

int UniqueFd::reset() noexcept {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  // close() must not be retried on EINTR on Linux: the descriptor is released either way.
  return ::close(fd) == 0 ? 0 : errno;
}

UniqueFd open_no_follow(const std::filesystem::path& path) noexcept {
  if (path.native().find('\0') != std::string::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::string& out) {
  return read_to_end_into(fd, size_hint, out);
}

std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::vector<std::uint8_t>& out) {
  return read_to_end_into(fd, size_hint, out);
}

}  // namespace trindle
