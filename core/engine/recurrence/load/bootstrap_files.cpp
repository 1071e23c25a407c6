/*
 * Reads two small files under strict checks: a fixed-length prefix of the manifest, and a whole
 * bootstrap image. The image is inspected by name, resolved against the root, opened, inspected
 * again through the descriptor and then once more by name, so that the checks and the bytes
 * concern one file. Both readers share a loop that separates a short file from a read error. Only
 * a missing bootstrap name gives an empty result; other failures throw.
 */
#include "engine/recurrence/load/bootstrap_files.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "artifact/artifact_path.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

#ifdef TRINDLE_TEST_HOOKS
std::atomic<bootstrap_file_testing::OpenHook> g_bootstrap_open_hook{nullptr};
std::atomic<bootstrap_file_testing::OpenHook> g_bootstrap_read_hook{nullptr};
#endif

// These 16 characters, the 64 of the id and the closing quote and comma add up to the 82 bytes of
// the prefix.
constexpr std::string_view kArtifactIdKeyPrefix = "{\"artifact_id\":\"";

bool has_execute_bit(mode_t mode) noexcept { return (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0; }

// Reads into `out` until it is full, the end of the file or a failure (errno kept); returns the
// count read.
std::size_t read_until_full(int fd, std::uint8_t* out, std::size_t size, bool& failed) noexcept {
  // A single read may return fewer bytes than asked for, so the loop continues from the bytes
  // already stored.
  std::size_t done = 0;
  failed = false;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // End of file is not a failure; the caller sees it as a count below the size. An interrupted
      // read matches no branch and is simply tried again.
      break;
    } else if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  return done;
}

}  // namespace

#ifdef TRINDLE_TEST_HOOKS
void bootstrap_file_testing::set_open_hook(OpenHook hook) noexcept { g_bootstrap_open_hook.store(hook); }
void bootstrap_file_testing::set_read_hook(OpenHook hook) noexcept { g_bootstrap_read_hook.store(hook); }
#endif

std::string read_artifact_id_prefix(const std::filesystem::path& manifest_path) {
  const std::string shown = display_path(manifest_path);
  UniqueFd file = open_no_follow(manifest_path);
  if (!file) {
    // errno is copied first, since building the message may make calls that overwrite it.
    const int error = errno;
    fail(ErrorKind::Artifact, "could not open artifact manifest {}: {}", shown, os_error_text(error));
  }
  struct stat info {};
  // Inspecting the descriptor, not the path, ties the result to the file that will be read.
  if (::fstat(file.get(), &info) != 0) {
    const int error = errno;
    fail(ErrorKind::Security, "could not inspect artifact manifest {}: {}", shown, os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) fail(ErrorKind::Security, "artifact manifest {} is not a regular file", shown);

  std::array<std::uint8_t, kArtifactIdPrefixBytes> prefix{};
  bool failed = false;
  const std::size_t count = read_until_full(file.get(), prefix.data(), prefix.size(), failed);
  if (failed) {
    const int error = errno;
    fail(ErrorKind::Serialization, "artifact manifest {} has no canonical artifact-ID prefix: {}", shown,
         os_error_text(error));
  }
  if (count != prefix.size()) {
    fail(ErrorKind::Serialization, "artifact manifest {} has no canonical artifact-ID prefix: {}", shown,
         "unexpected end of file");
  }
  const std::string_view text(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  // The full count was required above, so this takes characters 16 to 79, and the ending test
  // below covers 80 and 81.
  const std::string_view id = text.substr(kArtifactIdKeyPrefix.size(), 64);
  if (!text.starts_with(kArtifactIdKeyPrefix) || !is_lower_hex(id, 64) || !text.ends_with("\",")) {
    fail(ErrorKind::Integrity, "artifact manifest {} is not canonical at its artifact-ID prefix", shown);
  }
  return std::string(id);
}

std::optional<std::vector<std::uint8_t>> read_recurrence_bootstrap(const std::filesystem::path& artifact_root,
                                                                   const std::filesystem::path& bootstrap_path) {
  const std::string shown = display_path(bootstrap_path);
#ifdef TRINDLE_TEST_HOOKS
  if (const auto hook = g_bootstrap_read_hook.load()) hook(bootstrap_path);
#endif
  // lstat does not follow a link in the last component but does follow links in the directories
  // before it, so the path is checked on its own first.
  reject_symlinked_path(bootstrap_path);

  struct stat first {};
  if (::lstat(bootstrap_path.c_str(), &first) != 0) {
    const int error = errno;
    // Absence is a normal outcome here, whereas a name that exists but cannot be inspected is an
    // error.
    if (error == ENOENT) return std::nullopt;
    fail(ErrorKind::Artifact, "could not inspect recurrence bootstrap {}: {}", shown, os_error_text(error));
  }
  if (!S_ISREG(first.st_mode)) {
    fail(ErrorKind::Security, "recurrence bootstrap {} must be a regular non-symlink file", shown);
  }
  const auto size = static_cast<std::uint64_t>(first.st_size);
  // The bound is applied before the buffer is sized from this value, so a huge file cannot cause a
  // huge allocation.
  if (size < 1 || size > kRecurrenceBootstrapMaxBytes) {
    fail(ErrorKind::Artifact, "recurrence bootstrap {} has {} bytes; expected 1..={}", shown, size,
         kRecurrenceBootstrapMaxBytes);
  }
  if (has_execute_bit(first.st_mode)) fail(ErrorKind::Security, "recurrence bootstrap {} must not be executable", shown);

  // c_str() ends at the first NUL for the system call, so realpath would resolve a shorter path
  // than the one given.
  if (bootstrap_path.native().find('\0') != std::string::npos) {
    fail(ErrorKind::Security, "could not resolve recurrence bootstrap {}: {}", shown, "path contains a NUL byte");
  }
  // With a null buffer, realpath allocates the result with malloc, hence the copy into a string
  // and the free.
  char* resolved = ::realpath(bootstrap_path.c_str(), nullptr);
  if (resolved == nullptr) {
    const int error = errno;
    fail(ErrorKind::Security, "could not resolve recurrence bootstrap {}: {}", shown, os_error_text(error));
  }
  const std::string canonical(resolved);
  std::free(resolved);
  // The comparison is between path texts, so artifact_root must already be canonical; a root
  // spelled through a link would not match the resolved path.
  if (!lies_within(artifact_root.native(), canonical)) {
    fail(ErrorKind::Security, "recurrence bootstrap {} escapes the artifact root", shown);
  }

  UniqueFd file = open_no_follow(bootstrap_path);
  if (!file) {
    const int error = errno;
    fail(ErrorKind::Artifact, "could not open recurrence bootstrap {}: {}", shown, os_error_text(error));
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) {
    const int error = errno;
    fail(ErrorKind::Security, "could not inspect opened recurrence bootstrap {}: {}", shown, os_error_text(error));
  }
  // The size from the first look is the reference for the rest of the function: the opened file
  // must match it here, and the bytes read must match it at the end.
  if (!S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) != size) {
    fail(ErrorKind::Integrity, "recurrence bootstrap {} changed while being opened", shown);
  }

#ifdef TRINDLE_TEST_HOOKS
  if (const auto hook = g_bootstrap_open_hook.load()) hook(bootstrap_path);
#endif

  // The name must still lead, through no link, to the file that was opened.
  reject_symlinked_path(bootstrap_path);
  struct stat named {};
  if (::lstat(bootstrap_path.c_str(), &named) != 0) {
    const int error = errno;
    fail(ErrorKind::Security, "could not re-inspect recurrence bootstrap {}: {}", shown, os_error_text(error));
  }
  if (!S_ISREG(named.st_mode)) {
    fail(ErrorKind::Security, "recurrence bootstrap {} is not a regular non-symlink file", shown);
  }
  // Device and inode together identify a file, and the open descriptor keeps the inode from being
  // reused during the comparison.
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    fail(ErrorKind::Security, "recurrence bootstrap {} was replaced while being opened", shown);
  }

  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    fail(ErrorKind::Artifact, "could not allocate {} recurrence bootstrap bytes: {}", size, kAllocationFailedText);
  }
  // One byte more than the size: a file that grew is caught without reading all of it.
  bool failed = false;
  const std::size_t count = read_until_full(file.get(), bytes.data(), bytes.size(), failed);
  if (failed) {
    const int error = errno;
    fail(ErrorKind::Artifact, "could not read recurrence bootstrap {}: {}", shown, os_error_text(error));
  }
  // For a size of 100 the buffer holds 101 bytes: a count of 99 means the file shrank and 101
  // means it grew, and both are refused.
  if (count != size) fail(ErrorKind::Integrity, "recurrence bootstrap {} changed while being read", shown);
  // Drops the spare byte, which was never filled when the count equals the size.
  bytes.resize(count);
  file.reset();
  return bytes;
}

}  // namespace trindle
