/*
 * Publishes a plan in two passes through temporary files made for the destination's directory. The
 * encoder writes the plan to a payload file, that file is read back through its own descriptor
 * while the container writer copies it, and the finished container is renamed into place. The
 * payload descriptor must therefore stay open until the container is written. The length check,
 * the permission change and the fsync come before the rename, so a failure in one of them leaves
 * the destination name untouched. The returned summary is built from the layout the writer
 * reports, not from a second reading of the file.
 */
#include "recurrence/builder_bridge/runtime_container_publisher.hpp"

#include <cerrno>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "kolvex/writer.hpp"
#include "recurrence/builder_bridge/publication_files.hpp"
#include "recurrence/direct_plan/color_projection_body.hpp"
#include "recurrence/direct_plan/plan_codec.hpp"

namespace trindle::builder_bridge {
namespace runtime_container_publisher {
namespace {

constexpr std::string_view kPlanMemberPath = "schedule/recurrence-direct-schedule-v2.bin";
constexpr std::string_view kCertificateMemberPath = "proof/recurrence-color-projection-v1.bin";
constexpr std::uint64_t kStreamingBufferSize = 1'048'576;
constexpr mode_t kPublishedMode = 0644;

// The payload file read from its start through the descriptor it was written with.
class PayloadFileReader final : public KolvexReader {
 public:
  explicit PayloadFileReader(int fd) noexcept : fd_(fd) {}

  // pread takes its position from offset_, so reading starts at byte 0 wherever the writes left
  // the descriptor's own position. A short read is passed on as it is and moves offset_ by the
  // bytes really read; 0 means end of file.
  std::size_t read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset_));
      if (n >= 0) {
        offset_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      const int error = errno;
      // An interrupted read delivered nothing and left offset_ alone, so the loop repeats the same
      // request.
      if (error != EINTR) throw TrindleError(ErrorKind::Artifact, os_error_text(error));
    }
  }

 private:
  int fd_;
  std::uint64_t offset_ = 0;
};

// Returns null when no entry has exactly this path. The pointer leads into layout.entries, so the
// layout must outlive it.
const KolvexIndexEntry* find_member(const KolvexLayout& layout, std::string_view path) noexcept {
  for (const KolvexIndexEntry& entry : layout.entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

RecurrenceRuntimeContainerSummary summarize_container(const KolvexLayout& layout, const KolvexIndexEntry& plan) {
  RecurrenceRuntimeContainerSummary summary;
  summary.member_count = layout.entries.size();
  for (const KolvexIndexEntry& entry : layout.entries) {
    // A sum that does not fit u64 trips the invariant instead of wrapping. Members of 100 and 40
    // bytes give 140.
    TRINDLE_INVARIANT(checked_add(summary.unpacked_size, entry.length, summary.unpacked_size),
                      "recurrence runtime container unpacked size");
  }
  summary.container_size = layout.file_size;
  summary.index_sha256 = layout.index_sha256;
  summary.plan_payload_length = plan.length;
  summary.plan_payload_sha256 = plan.sha256;
  if (const KolvexIndexEntry* certificate = find_member(layout, kCertificateMemberPath)) {
    summary.color_projection_certificate = RecurrenceRuntimeMemberSummary{certificate->length, certificate->sha256};
  }
  return summary;
}

}  // namespace
}  // namespace runtime_container_publisher

RecurrenceRuntimeContainerSummary publish_recurrence_runtime_container(
    const std::filesystem::path& destination, const DirectRecurrencePlan& plan,
    std::optional<ByteSpan> color_projection_certificate_body) {
  using namespace runtime_container_publisher;
  std::filesystem::path directory = destination.parent_path();
  if (directory.empty()) directory = ".";

  PublicationTempFile payload(kolvex_create_temp_file(destination, directory));
  std::uint64_t streamed = 0;
  {
    DirectPlanFileSink sink(payload.fd());
    DirectPlanStream stream(sink);
    streamed = DirectPlanCodec::encode(plan, stream);
    // The last bytes may still sit in the stream's buffer, so they are flushed explicitly, while
    // an error can still be reported, before the payload is read back.
    if (const int error = stream.flush(); error != 0) {
      fail(ErrorKind::Artifact, "could not flush recurrence direct-plan temporary payload {}: {}",
           display_path(payload.path()), os_error_text(error));
    }
  }

  PayloadFileReader plan_bytes(payload.fd());
  std::vector<KolvexMember> members;
  members.emplace_back(kPlanMemberPath, KolvexMemberKind::RecurrenceDirectPlan, KolvexReaderSource{plan_bytes});
  if (color_projection_certificate_body) {
    check_color_projection_certificate_body(*color_projection_certificate_body);
    members.emplace_back(kCertificateMemberPath, KolvexMemberKind::RecurrenceColorProjectionCertificate,
                         KolvexBytesSource{*color_projection_certificate_body});
  }
  (void)kolvex_destination_directory(destination);
  kolvex_order_members(members);
  // The index size is computed from the ordered list and handed to the writer with that same list,
  // so members must not change between these calls.
  const std::uint64_t index_size = kolvex_check_limits(members);

  PublicationTempFile container(kolvex_create_temp_file(destination, directory));
  const KolvexLayout layout = kolvex_write_container(container.fd(), members, kStreamingBufferSize, index_size);
  // The container holds its own copy now.
  payload.remove();
  // What the index says of the plan is checked before anything is published.
  const KolvexIndexEntry* plan_entry = find_member(layout, kPlanMemberPath);
  if (plan_entry == nullptr) fail(ErrorKind::Artifact, "direct recurrence KOLVEX has no plan member");
  if (plan_entry->length != streamed) {
    fail(ErrorKind::Artifact,
         "direct recurrence KOLVEX plan length differs from the streamed payload: encoded={}, indexed={}", streamed,
         plan_entry->length);
  }
  // fchmod sets the mode exactly, without the umask, and runs before fsync so that the flush
  // follows the last change made to the file.
  if (::fchmod(container.fd(), kPublishedMode) != 0) {
    throw kolvex_error_context("set permissions on", container.path(), os_error_text(errno));
  }
  while (::fsync(container.fd()) != 0) {
    const int error = errno;
    if (error != EINTR) throw kolvex_error_context("sync", container.path(), os_error_text(error));
  }
  container.close();
  if (const int error = rename_no_replace(container.path(), destination); error != 0) {
    // An existing destination is the caller's choice of path, hence InvalidArgument; other rename
    // errors count as Artifact failures.
    if (error == EEXIST) {
      fail(ErrorKind::InvalidArgument, "recurrence direct-plan destination already exists: {}",
           display_path(destination));
    }
    fail(ErrorKind::Artifact, "could not atomically publish kolvex container {}: {}", display_path(destination),
         os_error_text(error));
  }
  container.published();
  // The new name lives in the directory, not in the file, so the directory needs its own flush for
  // the rename to survive a crash.
  kolvex_sync_directory(directory);
  return summarize_container(layout, *plan_entry);
}

}  // namespace trindle::builder_bridge
