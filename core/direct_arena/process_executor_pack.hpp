// A recurrence process's own Direct-Arena executors (a process-executor pack): whether the pack
// belongs to the plan it is loaded with, whether its backend tag is known, and whether its code
// runs on this host. The checks only read; the process-binding reader calls them while it builds
// the process's executor catalog.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "artifact/manifest.hpp"
#include "common/sha256.hpp"
#include "direct_arena/plan_view.hpp"

namespace trindle {

// 0 "jit" (portable OstRel plane applications), 1 "cpp", 2 "asm" (target-native libraries).
enum class RecurrenceProcessExecutorBackend : std::uint8_t { Jit = 0, Cpp = 1, Asm = 2 };

struct RecurrenceProcessExecutorDescriptor {
  std::uint32_t executor_id = 0;
  DirectExecutorRole role = DirectExecutorRole::Source;
};

struct RecurrenceProcessExecutorTarget {
  std::string triple;
  std::vector<std::string> cpu_features;
  bool portable = false;
  RecurrenceProcessExecutorBackend backend = RecurrenceProcessExecutorBackend::Jit;
};

// What the identity check reads of a loaded pack.
struct RecurrenceProcessExecutorPack {
  std::vector<RecurrenceProcessExecutorDescriptor> descriptors;
  Sha256Digest compiled_model_digest{};
  Sha256Digest recurrence_template_catalog_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  Sha256Digest direct_template_catalog_digest{};
  Sha256Digest runtime_layout_digest{};
  RecurrenceProcessExecutorTarget target;
  std::uint32_t executor_count = 0;
};

// The pack against its plan and the digests the recurrence execution manifest records (all
// Integrity): "recurrence process-executor identities disagree with the remapped plan",
// "recurrence process-executor pack repeats an executor ID", "recurrence process-executor pack
// contains an out-of-range executor ID", "recurrence plan references an executor outside its
// complete catalog", "recurrence executor {} is used with multiple roles", "recurrence
// process-executor pack has a missing or extra required executor", "required recurrence executor
// descriptor is absent", "recurrence executor {} has the wrong role".
void check_process_executor_pack_identities(const RecurrenceProcessExecutorPack& pack,
                                            const DirectPlanExecutorView& plan,
                                            const Sha256Digest& expected_pack_digest,
                                            const Sha256Digest& expected_catalog_digest,
                                            const Sha256Digest& expected_runtime_layout_digest);

// Tags 0 to 2; Compatibility "unsupported recurrence process-executor backend tag {}" otherwise.
RecurrenceProcessExecutorBackend parse_process_executor_backend_tag(std::uint8_t tag);

// The executor target against the target declared beside it and the host: Integrity "recurrence
// process-executor CPU features are not sorted and unique"; Compatibility "portable recurrence JIT
// executors have an incompatible target", "target-native recurrence executors are incompatible
// with this host". Target-native code must be for the host triple (`kHostTriple`).
void check_process_executor_target(const RecurrenceProcessExecutorTarget& executor_target,
                                   const Target& declared_target);

}  // namespace trindle
