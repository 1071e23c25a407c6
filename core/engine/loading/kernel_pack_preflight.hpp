// The build-time preflight of a prepared kernel pack: proves, before an artifact is published,
// that this build loads the evaluator of every scalar kernel and block variant of the pack with the
// loaders the runtime uses, with the capabilities and input and output counts the pack declares.
#pragma once

#include <cstdint>
#include <filesystem>

namespace trindle {

// Reads, parses and validates the pack manifest at `manifest_path` (Artifact "could not read
// prepared kernel pack {}: {}", Serialization "could not parse prepared kernel pack {}: {}"), then
// loads every evaluator from `payload_root` and releases it again. Returns the number of
// evaluators loaded: every scalar kernel, model-parameter kernels included, and every block
// variant.
std::uint64_t preflight_eager_kernel_pack(const std::filesystem::path& manifest_path,
                                          const std::filesystem::path& payload_root);

}  // namespace trindle
