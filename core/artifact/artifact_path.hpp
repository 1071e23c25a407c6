// Checks on the file-system paths that lead into an artifact.
#pragma once

#include <cstddef>
#include <filesystem>

namespace trindle {

// Fails unless neither the path nor any of its ancestors is a symbolic link. The ancestors are
// the path itself, its parent, the parent's parent and so on, down to "/" for an absolute path
// and the empty path for a relative one; they are inspected without following links from the
// shortest to the longest, and one that cannot be inspected (a missing name, say) is skipped.
// Each is inspected up to the end of its last component, so that a trailing "/" or "/." does
// not make the inspection follow a link there.
// The first link found, which is the outermost one, fails with
// Security "artifact path {path} contains a symlink at {ancestor}".
void reject_symlinked_path(const std::filesystem::path& path);

// The directory named by the first `length` bytes of `path` (the working directory when there are
// none), reached by a walk that follows no symbolic link: each directory is opened from the one
// before it, from "/" or the working directory. `canonical` is the absolute path walked, without
// "." or ".." components (a "..", which the walk took to the real parent, takes the last name off).
// When the walk stops, `canonical` is empty and `error` says why: ELOOP at a symbolic link,
// `reached` then the length of `path` up to the end of the link's name.
struct WalkedDirectory {
  std::filesystem::path canonical;
  int error = 0;
  std::size_t reached = 0;
};
WalkedDirectory walk_to_directory(const std::filesystem::path& path, std::size_t length);

// Fails as `reject_symlinked_path` does for a link found at the ancestor made of the first
// `ancestor_length` bytes of `path` (the place where a walk of it met a link).
[[noreturn]] void fail_symlinked_path(const std::filesystem::path& path, std::size_t ancestor_length);

}  // namespace trindle
