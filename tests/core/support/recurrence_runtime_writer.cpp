/*
 * Writes a matching container and binding payload to disk and fills the records that quote their
 * sizes and digests. `write_recurrence_runtime` settles the schedule digest first, publishes the
 * container, reads it back and declares it, then builds, writes and declares the binding. Edits
 * reach the written files, while the binding's digests and remap in the records come from the
 * unedited spec. The returned records then feed `context()`, which points into them, and
 * `describe_recurrence_runtime`, which copies them into a manifest.
 */
#include "support/recurrence_runtime_writer.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/platform.hpp"
#include "kolvex/writer.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

// The reference returned points into `payloads`, so a later append may leave it dangling;
// `write_recurrence_runtime` therefore copies the result.
const Payload& declare_artifact_payload(const std::filesystem::path& root, std::vector<Payload>& payloads,
                                        const std::string& path, std::string_view bytes, PayloadRole role,
                                        std::optional<std::string> process) {
  const fs::path file = root / path;
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
  Payload payload;
  payload.path = path;
  payload.role = role;
  payload.media_type = role == PayloadRole::EvaluatorState ? "application/octet-stream" : "application/json";
  payload.size_bytes = bytes.size();
  payload.sha256 = digest_to_text(sha256(bytes));
  // Only evaluator-state payloads name a target; for other roles the field keeps its default.
  if (role == PayloadRole::EvaluatorState) payload.target = Target{std::string(kHostTriple), {}};
  payload.process_id = std::move(process);
  return payloads.emplace_back(std::move(payload));
}

// With the default 8 rows the body is 32 + 4 + 8 + 32 = 76 bytes and the digest starts at offset
// 44; with 0 rows it is 68 bytes and the digest starts at 36.
std::vector<std::uint8_t> color_projection_certificate_body(std::size_t rows) {
  // The length is explicit because the text ends in two NUL bytes (30 characters + 2 = 32); a view
  // built from the pointer alone would stop at the first NUL.
  const std::string_view magic{"VELMO-COLOR-PROJECTION-BODY-V1\0\0", 32};
  // Magic, version 1, the rows, then the SHA-256 of everything before it.
  std::vector<std::uint8_t> body(32 + 4 + rows + 32);
  std::memcpy(body.data(), magic.data(), magic.size());
  store_le<std::uint32_t>(body.data() + 32, 1);
  // Row bytes run 1, 8, 15 and so on, up to 50 for 8 rows. The cast keeps the low byte, so row 37
  // (260) is stored as 4.
  for (std::size_t i = 0; i < rows; ++i) body[36 + i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Sha256Digest digest = sha256(std::span<const std::uint8_t>(body).first(36 + rows));
  std::memcpy(body.data() + 36 + rows, digest.data(), digest.size());
  return body;
}

// The map yields one record per executor in ascending id order, whatever the order of the row
// groups. If several groups share an executor, `emplace` keeps the role of the first one.
std::vector<std::vector<std::uint8_t>> intrinsic_executor_records(const DirectRecurrencePlan& plan) {
  std::map<std::uint32_t, DirectExecutorRole> used;
  for (const DirectRowGroup& group : plan.row_groups()) {
    // Groups without an executor are skipped, so ids in the result may have gaps; each record
    // carries its own id.
    if (group.executor != kDirectRowAbsent) used.emplace(group.executor, group.role);
  }
  std::vector<std::vector<std::uint8_t>> records;
  for (const auto& [executor, role] : used) {
    const auto role_byte = static_cast<std::uint8_t>(role);
    switch (role) {
      case DirectExecutorRole::Source:
        // A source passes no intrinsic body, unlike the three roles below.
        records.push_back(executor_record(executor, role_byte, 0, 4));
        break;
      case DirectExecutorRole::Contribution:
        // The scale travels as the bit pattern of the double 1.0 (0x3FF0000000000000), not as the
        // integer 1.
        records.push_back(executor_record(
            executor, role_byte, 1, 4,
            intrinsic_record_body(1, std::bit_cast<std::uint64_t>(1.0), 0, 0xFFFFFFFF,
                                  "trindle.recurrence-intrinsic.color-ordered-three-vector.v1")));
        break;
      case DirectExecutorRole::Finalization:
        records.push_back(executor_record(executor, role_byte, 1, 4,
                                          intrinsic_record_body(0, 0, 0, 0xFFFFFFFF, "trindle.identity-finalize-in-place.v1")));
        break;
      case DirectExecutorRole::Closure:
        records.push_back(executor_record(executor, role_byte, 1, 4,
                                          intrinsic_record_body(0, 0, 0, 0xFFFFFFFF, "trindle.closure-reduce.v1:sum")));
        break;
    }
  }
  return records;
}

// The certificate and dispatch are passed as pointers into this object, null when absent. The
// records must therefore outlive the context and must not be moved or have those members reset
// while it is in use.
RecurrenceContainerContext RecurrenceRuntimeRecords::context() const {
  return RecurrenceContainerContext{process_key,
                                    compiled_model_digest,
                                    template_catalog_digest,
                                    prepared_pack_digest,
                                    direct_catalog_digest,
                                    container,
                                    binding,
                                    member,
                                    certificate ? &*certificate : nullptr,
                                    dispatch ? &*dispatch : nullptr,
                                    selector_role};
}

BindingPayloadSpec binding_payload_spec(const DirectRecurrencePlan& plan, const RecurrenceRuntimeOptions& options) {
  // The digest options must parse as lower-case hex, because the results are dereferenced
  // directly.
  const Sha256Digest schedule = *sha256_from_lower_hex(options.schedule_digest);
  const Sha256Digest process_semantic = options.process_semantic_digest
                                            ? *sha256_from_lower_hex(*options.process_semantic_digest)
                                            : sha256(std::string_view("process semantic"));
  const Sha256Digest process = sha256(std::string_view("process"));
  BindingPayloadSpec spec;
  spec.process_key = options.process_key;
  // The identity remap takes its domain sizes from the plan. It is built even when the options
  // supply a remap, since `value_or` evaluates its argument either way.
  spec.remap = options.remap.value_or(identity_process_remap(
      plan.external_source_count(), static_cast<std::uint32_t>(plan.replay_targets().size()),
      plan.physical_lc_sectors(), plan.state_template_count(), plan.source_template_count(),
      plan.direct_executor_count(), plan.parameter_value_count()));
  // The entries are positional and must follow the field order of the digests; two swapped entries
  // would still compile.
  spec.digests = {schedule,
                  process_semantic,
                  *sha256_from_lower_hex(options.compiled_model_digest),
                  *sha256_from_lower_hex(options.template_catalog_digest),
                  plan.prepared_pack_digest(),
                  plan.direct_template_catalog_digest(),
                  options.runtime_layout.value_or(plan.runtime_layout_digest()),
                  process};
  spec.records = options.records.value_or(intrinsic_executor_records(plan));
  return spec;
}

// Appends the container's declaration and then the binding's to `payloads`, or only the binding's
// when `declare_container` is false.
RecurrenceRuntimeRecords write_recurrence_runtime(const fs::path& root, std::vector<Payload>& payloads,
                                                  const DirectRecurrencePlan& plan,
                                                  const std::vector<std::uint8_t>& plan_payload,
                                                  const RecurrenceRuntimeOptions& given) {
  // A companion's root schedule binds its plan and its dispatch payload.
  RecurrenceRuntimeOptions options = given;
  if (options.selector_role) {
    // This has to come before any path is formed: the digest names the container's directory,
    // appears in the dispatch path and goes into the binding.
    options.schedule_digest =
        helicity_selector_schedule_identity(digest_to_text(plan.semantic_digest()), options.dispatch_sha256);
  }
  RecurrenceRuntimeRecords records;
  records.process_key = options.process_key;
  records.compiled_model_digest = options.compiled_model_digest;
  records.template_catalog_digest = options.template_catalog_digest;
  records.prepared_pack_digest = digest_to_text(plan.prepared_pack_digest());
  records.direct_catalog_digest = digest_to_text(plan.direct_template_catalog_digest());
  records.selector_role = options.selector_role;

  // The container.
  const std::string container_path =
      fmt::format("recurrence/schedules/{}/recurrence-runtime.kolvex", options.schedule_digest);
  // This body is used only when `certificate` is set; otherwise it is neither stored nor counted
  // in the unpacked size.
  const std::vector<std::uint8_t> certificate_body =
      options.certificate_body.value_or(color_projection_certificate_body());
  std::vector<KolvexMember> members;
  members.emplace_back("schedule/recurrence-direct-schedule-v2.bin", options.plan_kind,
                       KolvexBytesSource{plan_payload});
  if (options.certificate) {
    members.emplace_back("proof/recurrence-color-projection-v1.bin",
                         KolvexMemberKind::RecurrenceColorProjectionCertificate, KolvexBytesSource{certificate_body});
  }
  const fs::path container_file = root / container_path;
  fs::create_directories(container_file.parent_path());
  const KolvexLayout layout = kolvex_publish_container(container_file, std::move(members));
  // Reading the file back gives the size and digest of the actual container bytes. An edit then
  // changes those bytes, while `layout` keeps describing the container as published, so the member
  // count and index digest below do not follow the edit.
  std::string container_bytes = read_file(container_file);
  if (options.edit_container) {
    std::vector<std::uint8_t> edited(container_bytes.begin(), container_bytes.end());
    options.edit_container(edited);
    container_bytes.assign(edited.begin(), edited.end());
  }
  // The container is written either way. Without `declare_container` its declaration lands in this
  // local list, which still supplies the size and digest for the records.
  std::vector<Payload> undeclared;
  const Payload container_payload =
      declare_artifact_payload(root, options.declare_container ? payloads : undeclared, container_path, container_bytes,
                               PayloadRole::EvaluatorState, std::nullopt);

  RecurrenceRuntimeContainer& container = records.container;
  container.kind = "velmorra-recurrence-runtime-container";
  container.schema_version = 1;
  container.storage_abi = "kolvex-v1";
  container.path = container_path;
  container.plan_member_path = "schedule/recurrence-direct-schedule-v2.bin";
  container.size_bytes = container_payload.size_bytes;
  container.sha256 = container_payload.sha256;
  container.member_count = layout.entries.size();
  // The sum of the member bodies, without container overhead: a 1000-byte plan with the default
  // 76-byte certificate gives 1076.
  container.unpacked_size_bytes = plan_payload.size() + (options.certificate ? certificate_body.size() : 0);
  container.index_sha256 = digest_to_text(layout.index_sha256);

  // The last field repeats the container size, so this must follow the assignment of
  // `container.size_bytes`.
  records.member = {"schedule/recurrence-direct-schedule-v2.bin", plan_payload.size(),
                    digest_to_text(sha256(std::span<const std::uint8_t>(plan_payload))), container.size_bytes};
  if (options.certificate) {
    records.certificate = RecurrenceColorProjectionCertificate{
        "proof/recurrence-color-projection-v1.bin", 1, "exact-rectangular-sum-projection", true,
        certificate_body.size(), digest_to_text(sha256(std::span<const std::uint8_t>(certificate_body)))};
  }
  // Only the reference is filled in; no dispatch file is written here, so a test that needs one
  // has to supply it.
  if (options.selector_role) {
    records.dispatch = RecurrenceHelicityDispatchReference{
        "velmorra-recurrence-helicity-dispatch-v1",
        fmt::format("recurrence/schedules/{}/recurrence-helicity-dispatch-v1.bin", options.schedule_digest),
        64, options.dispatch_sha256, digest_to_text(plan.runtime_layout_digest()), 1};
  }

  // The binding payload.
  // The records above describe the payload as built from the plan; edits change only the payload.
  const BindingPayloadSpec base = binding_payload_spec(plan, options);
  BindingPayloadSpec spec = base;
  if (options.edit_binding) options.edit_binding(spec);
  records.binding_bytes = write_binding_payload(spec);

  // The separate name lets a selector's binding sit in the same process directory as the ordinary
  // one without replacing it.
  const std::string binding_file = options.selector_role ? "helicity-selector-binding.bin" : "recurrence-binding.bin";
  const std::string binding_path = fmt::format("processes/{}/{}", options.process_key, binding_file);
  const Payload binding_payload = declare_artifact_payload(root, payloads, binding_path, as_text(records.binding_bytes),
                                                           PayloadRole::EvaluatorState, options.process_key);
  records.process_directory = root / "processes" / options.process_key;

  RecurrenceProcessBinding& binding = records.binding;
  binding.abi = "velmorra-recurrence-process-binding-v4";
  binding.process_id = options.process_key;
  binding.schedule_digest = options.schedule_digest;
  binding.native_schedule_semantic_digest = digest_to_text(plan.semantic_digest());
  // Taken from `base`, so an `edit_binding` that changes a digest makes the payload disagree with
  // this record.
  binding.process_digest = digest_to_text(base.digests.process);
  binding.process_semantic_digest = digest_to_text(base.digests.process_semantic);
  binding.process_support_words = base.support_words;
  binding.remap = base.remap;
  // Just the file name, relative to `process_directory`, whereas the container's path is relative
  // to the artifact root.
  binding.path = binding_file;
  // Size and digest come from the bytes as written, so they do follow `edit_binding`.
  binding.size_bytes = binding_payload.size_bytes;
  binding.sha256 = binding_payload.sha256;
  return records;
}

// Sets only the fields below and leaves the rest of `manifest`, such as its runtime metadata, as
// the caller made it. The certificate and dispatch references are not copied here; they are
// available through `context()`.
void describe_recurrence_runtime(RecurrenceExecutionManifest& manifest, const RecurrenceRuntimeRecords& records) {
  manifest.key = records.process_key;
  manifest.compiled_model_digest = records.compiled_model_digest;
  manifest.recurrence_template_catalog_digest = records.template_catalog_digest;
  manifest.prepared_kernel_pack_digest = records.prepared_pack_digest;
  manifest.direct_template_catalog_digest = records.direct_catalog_digest;
  manifest.kernel_pack = {"model/eager-kernel-pack.json", "model/eager-kernels"};
  manifest.plan.runtime_schedule = records.container;
  manifest.plan.process_binding = records.binding;
  manifest.plan.inspection_summary.runtime_container_member = records.member;
}

}  // namespace trindle::test
