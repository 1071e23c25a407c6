/*
 * Closes and unlinks temporary files, and renames them on Linux or macOS with the kernel's own
 * no-replace flag, so no separate existence check can race with the rename.
 */
#include "recurrence/builder_bridge/publication_files.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__) && !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28)))
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

namespace trindle::builder_bridge {
namespace publication_files {
namespace {

// The system calls stop at the first NUL, so such a path would silently name a different, shorter
// one.
bool path_has_nul(const std::filesystem::path& path) noexcept {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace
}  // namespace publication_files

void PublicationTempFile::remove() noexcept {
  // The descriptor is closed even after `published`; only the unlink is skipped.
  temp_.file.reset();
  if (removed_) return;
  // Set before the unlink, so a second call, such as the destructor's, cannot delete a newer file
  // of that name.
  removed_ = true;
  ::unlink(temp_.path.c_str());
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  if (publication_files::path_has_nul(from) || publication_files::path_has_nul(to)) return EINVAL;
#if defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 0;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
#else
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
#endif
  return errno;
}

}  // namespace trindle::builder_bridge
