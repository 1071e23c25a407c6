#include "common/fd.hpp"

#include <cerrno>
#include <unistd.h>

namespace trindle {

int UniqueFd::reset() noexcept {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  // close() must not be retried on EINTR on Linux: the descriptor is released either way.
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace trindle
