// A valid artifact manifest and helpers to write artifact directories for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace trindle::test {

// A valid "artifact.json" of a process-set artifact for this host: two processes (one with an
// alias), one payload (the first process's physics, the two bytes "{}"), no dependencies, the
// identity contract in its extensions.
std::string valid_manifest_json();

// `text` with its single occurrence of `from` replaced by `to` (fails the test when `from` does
// not occur exactly once).
std::string edited(std::string_view text, std::string_view from, std::string_view to);

// Writes `manifest` as "artifact.json" into `directory` (created when missing).
void write_artifact(const std::filesystem::path& directory, std::string_view manifest);

}  // namespace trindle::test
