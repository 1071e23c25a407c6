// Publishing a lowered eager plan as the eager runtime container: every member is streamed from the
// plan through its section source into a temporary file beside the destination, which is flushed,
// hashed and then renamed over the destination in one step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

// What a publication wrote.
struct PublishedEagerContainer {
  Sha256Digest index_sha256{};       // the kolvex index digest
  Sha256Digest file_sha256{};        // the digest of the whole container file
  std::uint64_t member_count = 0;    // always 45
  std::uint64_t unpacked_size = 0;   // sum of the member lengths, each counting its 64-byte section header
  std::uint64_t container_length = 0;
};

// A look at the container before it is published: called with a descriptor of its own on the
// written and flushed temporary file, the destination (for messages) and the figures the
// publication is about to return. Whatever it throws is the publication's failure.
using EagerContainerCheck = std::function<void(UniqueFd file, const std::filesystem::path& destination,
                                               const PublishedEagerContainer& figures)>;

// Writes `plan` as the eager runtime container and publishes it at `destination` (any file path
// whose directory exists; the artifact writer uses "eager-runtime.kolvex"). `plan_abi` is the ABI
// text of the plan handed over and must be "velmorra-eager-plan-v3" (Compatibility "cannot
// serialize unsupported eager plan ABI {}"). `check`, when given, runs on the flushed temporary
// file before the rename.
//
// Every failure happens before the rename and leaves the destination as it was, with no temporary
// file behind, except a failure to flush the destination's directory after the rename (Artifact
// "could not sync directory {}: {}"), which is reported although the new container is in place.
// The file digest is taken from the flushed temporary file, never by reading the destination back.
PublishedEagerContainer publish_eager_runtime_container(const EagerPlanV3& plan,
                                                        const std::filesystem::path& destination,
                                                        std::string_view plan_abi = kEagerPlanAbi,
                                                        const EagerContainerCheck& check = {});

#ifdef TRINDLE_TEST_HOOKS
namespace eager_publish_testing {
// The file operations of a publication after the container has been written.
enum class Step { Permissions, Sync, Hash, Rename, DirectorySync };
// Test seam: when set, called before each step's system call; a nonzero return is taken as the
// errno of that call, which then is not made. Tests only.
using FaultHook = int (*)(Step step);
void set_fault_hook(FaultHook hook) noexcept;
}  // namespace eager_publish_testing
#endif

}  // namespace trindle
