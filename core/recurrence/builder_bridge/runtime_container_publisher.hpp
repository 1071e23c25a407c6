// Publication of the recurrence runtime container ("recurrence-runtime.kolvex"): a lowered direct
// plan streamed as its payload into a temporary file, copied with the optional colour-projection
// certificate into a kolvex container written beside the destination, flushed to storage and moved
// to the destination in one step that never replaces anything already there.
//
// Members, in index order: "proof/recurrence-color-projection-v1.bin" (kind 8, only with a
// certificate body) and "schedule/recurrence-direct-schedule-v2.bin" (kind 7, the plan payload).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle::builder_bridge {

// A member's length and SHA-256 as the container index records them.
struct RecurrenceRuntimeMemberSummary {
  std::uint64_t length = 0;
  Sha256Digest sha256{};

  friend bool operator==(const RecurrenceRuntimeMemberSummary&, const RecurrenceRuntimeMemberSummary&) = default;
};

struct RecurrenceRuntimeContainerSummary {
  std::uint64_t member_count = 0;    // 1, or 2 with the certificate
  std::uint64_t unpacked_size = 0;   // the members' payload lengths, summed
  std::uint64_t container_size = 0;  // the published file's length
  Sha256Digest index_sha256{};
  std::uint64_t plan_payload_length = 0;  // the bytes streamed, equal to the plan member's indexed length
  Sha256Digest plan_payload_sha256{};     // the plan member's digest from the index
  std::optional<RecurrenceRuntimeMemberSummary> color_projection_certificate;

  friend bool operator==(const RecurrenceRuntimeContainerSummary&, const RecurrenceRuntimeContainerSummary&) = default;
};

// Publishes `plan` (and the certificate body, when given) at `destination`; its directory is the
// destination's parent, "." for a bare file name. In order, the first failure ending the call:
//   - the temporary payload file (kolvex_create_temp_file; a missing directory fails here);
//   - the payload streamed by DirectPlanCodec::encode (a runtime-compacted plan is refused before
//     any byte is written), then the stream's last bytes flushed to the file: Artifact "could not
//     flush recurrence direct-plan temporary payload {}: {}" (the temporary path, the error);
//   - the certificate body checked by check_color_projection_certificate_body (Integrity);
//   - InvalidArgument "kolvex destination directory does not exist: {}", the member order and
//     kolvex_check_limits;
//   - the temporary container written by kolvex_write_container through a 1 MiB buffer, its index
//     checked against the stream: Artifact "direct recurrence KOLVEX has no plan member", "direct
//     recurrence KOLVEX plan length differs from the streamed payload: encoded={}, indexed={}";
//   - permission bits 0644 and the flush to storage: Artifact "could not set permissions on {}: {}",
//     "could not sync {}: {}" (the temporary path);
//   - the no-replace rename: InvalidArgument "recurrence direct-plan destination already exists: {}"
//     when anything is at the destination, else Artifact "could not atomically publish kolvex
//     container {}: {}";
//   - the directory flush: Artifact "could not sync directory {}: {}" (the container is then in
//     place).
// No temporary file survives the call; before the rename the destination is never touched. The
// payload is never held in memory: it goes to its file through the codec's 1 MiB buffer and is
// copied from there into the container.
RecurrenceRuntimeContainerSummary publish_recurrence_runtime_container(
    const std::filesystem::path& destination, const DirectRecurrencePlan& plan,
    std::optional<ByteSpan> color_projection_certificate_body);

}  // namespace trindle::builder_bridge
