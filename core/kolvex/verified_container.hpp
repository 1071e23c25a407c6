// Opening a kolvex container from a verified open file (a declared payload of an artifact).
#pragma once

#include <filesystem>

#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

// Reads the whole file once into a private snapshot, hashes it and, when the SHA-256 is not
// `expected_sha256`, fails with Integrity "kolvex container {} payload digest mismatch" (the
// display path in the hole) and releases the bytes; otherwise parses header, index and footer
// (their failures pass through). Takes ownership of `file` and closes it whatever the outcome.
KolvexContainer open_verified_kolvex_container(UniqueFd file, const std::filesystem::path& display_path,
                                               const Sha256Digest& expected_sha256);

}  // namespace trindle
