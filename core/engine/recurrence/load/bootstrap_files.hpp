// The two files the recurrence bootstrap fast path reads itself: the artifact-ID prefix of
// "artifact.json" (the rest of that file is never read) and the bootstrap image of a process,
// which is not a declared payload and so gets a guarded open of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trindle {

// A 64-byte header and at most 128 MiB of body.
inline constexpr std::uint64_t kRecurrenceBootstrapMaxBytes = 134'217'792;

// The 82 bytes "artifact.json" must begin with: `{"artifact_id":"`, 64 lowercase hexadecimal
// characters, then `",`.
inline constexpr std::size_t kArtifactIdPrefixBytes = 82;

// The artifact id at the start of the manifest at `manifest_path`, opened without following a
// final link. Artifact "could not open artifact manifest {}: {}"; Security "could not inspect
// artifact manifest {}: {}", "artifact manifest {} is not a regular file"; Serialization
// "artifact manifest {} has no canonical artifact-ID prefix: {}" (short or unreadable); Integrity
// "artifact manifest {} is not canonical at its artifact-ID prefix". Paths are shown in full.
std::string read_artifact_id_prefix(const std::filesystem::path& manifest_path);

// The bytes of the bootstrap image at `bootstrap_path` (inside the canonical `artifact_root`), or
// none when no file has that name. The name must lead through no symbolic link to a regular,
// non-executable file of 1 to `kRecurrenceBootstrapMaxBytes` bytes inside the root, which is the
// same file, unchanged in size, from the first look at the name to the end of the read.
std::optional<std::vector<std::uint8_t>> read_recurrence_bootstrap(const std::filesystem::path& artifact_root,
                                                                   const std::filesystem::path& bootstrap_path);

#ifdef TRINDLE_TEST_HOOKS
namespace bootstrap_file_testing {
// Test seam: when set, `read_recurrence_bootstrap` calls it with the path after the open file has
// been inspected and before the name is inspected again, so a test can replace the file in that
// window. Tests only.
using OpenHook = void (*)(const std::filesystem::path& bootstrap_path);
void set_open_hook(OpenHook hook) noexcept;
// Test seam: when set, `read_recurrence_bootstrap` calls it with the path before it looks at the
// name, so a test can remove the file found by discovery in that window. Tests only.
void set_read_hook(OpenHook hook) noexcept;
}  // namespace bootstrap_file_testing
#endif

}  // namespace trindle
