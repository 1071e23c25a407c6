// The file steps the build-time publications share: a temporary file beside the destination that
// is removed unless it was published, and the rename that moves it to its destination only when
// nothing is there yet.
#pragma once

#include <filesystem>
#include <utility>

#include "kolvex/writer.hpp"

namespace trindle::builder_bridge {

// A temporary file made by kolvex_create_temp_file. When the guard ends, the file is closed and,
// unless it was renamed to its destination (`published`), removed; a failed removal is ignored.
class PublicationTempFile {
 public:
  explicit PublicationTempFile(KolvexTempFile temp) noexcept : temp_(std::move(temp)) {}
  ~PublicationTempFile() { remove(); }
  PublicationTempFile(const PublicationTempFile&) = delete;
  PublicationTempFile& operator=(const PublicationTempFile&) = delete;

  int fd() const noexcept { return temp_.file.get(); }
  const std::filesystem::path& path() const noexcept { return temp_.path; }

  // Closes the descriptor (a failed close is ignored: the file was flushed before).
  void close() noexcept { temp_.file.reset(); }
  // Closes and removes the file now.
  void remove() noexcept;
  // The file now lives at its destination: nothing is left to remove.
  void published() noexcept { removed_ = true; }

 private:
  KolvexTempFile temp_;
  bool removed_ = false;
};

// Renames `from` to `to` in one step that fails with EEXIST when anything (a file, a directory, a
// dangling symbolic link) is at `to`, rather than replacing it. 0, or the errno of the failure
// (EINVAL for a path holding a NUL byte, or where the file system cannot rename without
// replacing).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

}  // namespace trindle::builder_bridge
