#include "common/fd.hpp"

#include <array>
#include <cerrno>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path_components.hpp"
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

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
#ifdef O_PATH
// A directory on the way is only searched, so only search permission is needed, as for a lookup.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// How often a name that was a directory again by the time it was inspected is opened anew.
constexpr int kDirectoryOpenAttempts = 4;

// Opens `name` in `directory` with `flags`; returns 0, or the errno of the failure with ELOOP for a
// symbolic link. With O_DIRECTORY the system refuses a link as it refuses a file, with ENOTDIR, so
// the name is inspected to tell them apart.
int open_component(int directory, const char* name, int flags, UniqueFd& out) {
  for (int attempt = 1;; ++attempt) {
    out = UniqueFd(::openat(directory, name, flags));
    if (out) return 0;
    const int error = errno;
    if (error != ENOTDIR || (flags & O_DIRECTORY) == 0) return error;
    struct stat info {};
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return error;
    if (S_ISLNK(info.st_mode)) return ELOOP;
    // A directory renamed into place between the open and the inspection.
    if (!S_ISDIR(info.st_mode) || attempt == kDirectoryOpenAttempts) return error;
  }
}

// Walks `path`, staying beneath `root` when one is given; with `to_directory` the last component
// is opened as the ones before it are.
PathWalk walk(std::string_view path, std::optional<std::string_view> root, bool to_directory = false) {
  if (path.find('\0') != std::string_view::npos) return {UniqueFd(), EINVAL, 0};
  const std::vector<PathComponent> components = path_component_ranges(path);
  if (components.empty()) return {UniqueFd(), ENOENT, 0};
  if (root) {
    const std::vector<std::string_view> names = path_components(path);
    const std::optional<std::size_t> below = components_below(path_components(*root), names);
    if (!below) return {UniqueFd(), EXDEV, 0};
    for (std::size_t i = names.size() - *below; i < names.size(); ++i) {
      if (names[i] == "..") return {UniqueFd(), EXDEV, components[i].end};
    }
  }
  const auto name = [&](const PathComponent& c) { return std::string(path.substr(c.begin, c.end - c.begin)); };
  UniqueFd directory;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    UniqueFd opened;
    const int from = directory ? directory.get() : AT_FDCWD;
    if (const int error = open_component(from, name(components[i]).c_str(), kDirectoryFlags, opened)) {
      return {UniqueFd(), error, components[i].end};
    }
    directory = std::move(opened);
  }
  const PathComponent& last = components.back();
  // A trailing "/" or "/." asks the last component to be a directory, as it does of open().
  const int flags = to_directory ? kDirectoryFlags : path.size() > last.end ? kFileFlags | O_DIRECTORY : kFileFlags;
  UniqueFd file;
  if (const int error = open_component(directory ? directory.get() : AT_FDCWD, name(last).c_str(), flags, file)) {
    return {UniqueFd(), error, path.size()};
  }
  return {std::move(file), 0, 0};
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
  return UniqueFd(::open(path.c_str(), kFileFlags));
}

PathWalk open_no_follow_walk(const std::filesystem::path& path) { return walk(path.native(), std::nullopt); }

PathWalk open_directory_no_follow_walk(const std::filesystem::path& path) {
  return walk(path.native(), std::nullopt, true);
}

PathWalk open_no_follow_beneath(const std::filesystem::path& root, const std::filesystem::path& path) {
  return walk(path.native(), root.native());
}

std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::string& out) {
  return read_to_end_into(fd, size_hint, out);
}

std::optional<std::string> read_to_end(int fd, std::uint64_t size_hint, std::vector<std::uint8_t>& out) {
  return read_to_end_into(fd, size_hint, out);
}

}  // namespace trindle
