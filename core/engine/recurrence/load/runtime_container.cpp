/*
 * Opens the container of a recurrence plan and returns the plan, remapped and compacted, with its
 * executor catalog. Checks go from the outside in: the references against each other without I/O,
 * the payload declaration, the process binding, the container's index and members, and finally the
 * digests of the decoded plan. Later stages rely on earlier ones, for instance on digest texts
 * already known to be well formed, so the order matters. Primary and companion plans share this
 * path and differ by a role flag in the context.
 */
#include "engine/recurrence/load/runtime_container.hpp"

#include <bit>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "direct_arena/process_executor_pack.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/recurrence/load/process_binding.hpp"
#include "engine/recurrence/load/process_remap.hpp"
#include "engine/recurrence/load/recurrence_sha256.hpp"
#include "kolvex/verified_container.hpp"
#include "recurrence/direct_plan/color_projection_body.hpp"
#include "recurrence/direct_plan/plan_codec.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/plan_records.hpp"

namespace trindle {

namespace rc = recurrence_container;

// The schedule digest alone decides the path, so plans with the same schedule digest name the same
// file.
std::string recurrence_container::container_path(std::string_view schedule_digest) {
  return fmt::format("recurrence/schedules/{}/recurrence-runtime.kolvex", schedule_digest);
}

namespace {

// This is 4294967296, used as an exclusive bound: the largest helicity count accepted is
// 4294967295.
constexpr std::uint64_t kContainerU32Domain = std::uint64_t{1} << 32;

// True when exactly one bit is set over all words and the last word is the one holding it, so each
// process has a single valid spelling. {0, 4} passes; {4, 0} fails for its trailing zero word, {4,
// 1} for its two bits, and an empty list fails before back() is reached.
bool single_process_support(const std::vector<std::uint64_t>& words) noexcept {
  std::uint64_t set_bits = 0;
  for (const std::uint64_t word : words) set_bits += static_cast<std::uint64_t>(std::popcount(word));
  return !words.empty() && words.back() != 0 && set_bits == 1;
}

// The references of execution.json, checked without I/O.
void check_container_references(const RecurrenceContainerContext& context) {
  const RecurrenceRuntimeContainer& container = context.runtime_container;
  const RecurrenceProcessBinding& binding = context.process_binding;
  // Format identity is tested before consistency, so a container of another kind or version is
  // reported as Compatibility and not as Integrity.
  if (container.kind != rc::kKind || container.schema_version != 1 || container.storage_abi != rc::kStorageAbi ||
      container.plan_member_path != rc::kPlanMember) {
    fail(ErrorKind::Compatibility, "unsupported process-ready recurrence schedule contract");
  }
  // The path must be the one derived from the binding's schedule digest. One or two members are
  // allowed at this point; the exact number is settled below, once the certificate is known. The
  // unpacked size may equal the file size but not exceed it.
  if (container.path != rc::container_path(binding.schedule_digest) ||
      (container.member_count != 1 && container.member_count != 2) || container.size_bytes == 0 ||
      container.unpacked_size_bytes == 0 || container.unpacked_size_bytes > container.size_bytes) {
    fail(ErrorKind::Integrity, "process-ready recurrence schedule metadata is inconsistent");
  }
  // Decoded for validation alone; the bytes are dropped and a malformed text throws. No file has
  // been opened yet, so a malformed schedule digest cannot reach the file system through a path
  // built from it.
  for (const std::string* text : {&container.sha256, &container.index_sha256, &binding.schedule_digest,
                                  &binding.native_schedule_semantic_digest, &binding.process_digest,
                                  &binding.process_semantic_digest, &binding.sha256}) {
    decode_recurrence_sha256_hex(*text);
  }
  // The role picks the expected file name, so a primary binding offered for a companion, or the
  // reverse, fails here.
  const std::string_view binding_file = context.helicity_selector_role ? rc::kSelectorBinding : rc::kPrimaryBinding;
  if (binding.abi != rc::kBindingAbi || binding.path != binding_file || binding.process_id != context.process_key ||
      binding.size_bytes == 0 || !single_process_support(binding.process_support_words)) {
    fail(ErrorKind::Integrity, "process-ready recurrence binding metadata is inconsistent");
  }
  check_process_ready_remap(binding.remap);

  const RecurrenceRuntimeContainerMember& member = context.plan_member;
  // The member record repeats the container's size, and the two statements must agree.
  if (member.path != rc::kPlanMember || member.size_bytes == 0 || member.container_size_bytes != container.size_bytes ||
      member.size_bytes > member.container_size_bytes) {
    fail(ErrorKind::Integrity, "process-ready recurrence plan-member metadata is inconsistent");
  }
  decode_recurrence_sha256_hex(member.sha256);
  // Stays zero without a certificate, so the sum below is then the plan's size alone.
  std::uint64_t certificate_size = 0;
  if (const RecurrenceColorProjectionCertificate* certificate = context.projection_certificate) {
    if (certificate->path != rc::kCertificateMember || certificate->schema_version != 1 ||
        certificate->proof_kind != rc::kProofKind || !certificate->publishable || certificate->size_bytes == 0) {
      fail(ErrorKind::Compatibility, "unsupported process-ready recurrence projection certificate");
    }
    decode_recurrence_sha256_hex(certificate->sha256);
    certificate_size = certificate->size_bytes;
  }
  std::uint64_t members_size = 0;
  if (!checked_add(member.size_bytes, certificate_size, members_size)) {
    fail(ErrorKind::Artifact, "recurrence member sizes overflow u64");
  }
  // The sizes must add up exactly. A plan of 1000 bytes with a certificate of 200 needs an
  // unpacked size of 1200 and two members; without the certificate it needs 1000 and one.
  const std::uint64_t expected_members = context.projection_certificate != nullptr ? 2 : 1;
  if (members_size != container.unpacked_size_bytes || container.member_count != expected_members) {
    fail(ErrorKind::Integrity, "process-ready recurrence KOLVEX member inventory is inconsistent");
  }

  const RecurrenceHelicityDispatchReference* dispatch = context.helicity_dispatch;
  // Holds in both directions: a companion without a dispatch is refused, and so is a primary plan
  // that carries one.
  if (context.helicity_selector_role != (dispatch != nullptr)) {
    fail(ErrorKind::Integrity, "process-ready recurrence plan has the wrong helicity-dispatch role");
  }
  if (dispatch != nullptr) {
    // The dispatch has to lie in the same schedule directory as the container, so its path is
    // rebuilt from the digest and compared whole.
    const std::string expected_path =
        fmt::format("recurrence/schedules/{}/{}", binding.schedule_digest, rc::kDispatchFile);
    if (dispatch->abi != rc::kDispatchAbi || dispatch->path != expected_path || dispatch->size_bytes == 0 ||
        dispatch->resolved_helicity_count >= kContainerU32Domain) {
      fail(ErrorKind::Compatibility, "unsupported process-ready recurrence helicity dispatch");
    }
    decode_recurrence_sha256_hex(dispatch->sha256);
    decode_recurrence_sha256_hex(dispatch->base_runtime_layout_digest);
    // The companion's root schedule is bound to its plan and its dispatch, as execution.json's
    // summary of the plan states it.
    check_helicity_selector_schedule_binding(binding.native_schedule_semantic_digest, dispatch->sha256,
                                             binding.schedule_digest);
  }
}

// The container's declaration.
void check_container_declaration(const VerifiedArtifact& artifact, const RecurrenceRuntimeContainer& container) {
  const Payload& declared = find_declared_payload(artifact, container.path);
  // The declaration must name no process, in keeping with a path that depends only on the schedule
  // digest. Size and digest must repeat those of execution.json.
  if (declared.role != PayloadRole::EvaluatorState || declared.media_type != "application/octet-stream" ||
      declared.process_id.has_value() || declared.executable || declared.size_bytes != container.size_bytes ||
      declared.sha256 != container.sha256) {
    fail(ErrorKind::Integrity, "recurrence root schedule disagrees with its authenticated payload");
  }
}

// The container's own index against execution.json.
void check_container_index(const KolvexContainer& opened, const RecurrenceRuntimeContainer& container) {
  const KolvexLayout& layout = opened.layout();
  std::uint64_t unpacked = 0;
  bool sums = true;
  // Once an addition overflows, `sums` stays false and the short circuit skips the remaining
  // additions; the test below then fails whatever `unpacked` holds.
  for (const KolvexIndexEntry& entry : layout.entries) sums = sums && checked_add(unpacked, entry.length, unpacked);
  // The size is compared twice, as the length of the opened bytes and as the layout's own
  // file_size.
  if (opened.bytes().size() != container.size_bytes || layout.file_size != container.size_bytes ||
      layout.index_sha256 != decode_recurrence_sha256_hex(container.index_sha256) ||
      layout.entries.size() != container.member_count || !sums || unpacked != container.unpacked_size_bytes) {
    fail(ErrorKind::Integrity, "recurrence runtime KOLVEX metadata disagrees with execution.json");
  }
}

}  // namespace

RecurrenceRuntimeContainerContents load_recurrence_runtime_container(const VerifiedArtifact& artifact,
                                                                     const std::filesystem::path& process_directory,
                                                                     const RecurrenceContainerContext& context) {
  // Must run first: the steps below build paths and compare digests from these references without
  // testing their form again.
  check_container_references(context);
  const RecurrenceRuntimeContainer& container = context.runtime_container;
  check_container_declaration(artifact, container);
  // Supplies the remap applied to the plan and the executor catalog returned with it.
  ProcessBindingPayload binding = load_recurrence_process_binding(artifact, process_directory, context);

  const std::filesystem::path joined = artifact.root / container.path;
  const KolvexContainer opened = open_verified_kolvex_container(
      open_declared_payload(artifact, container.path), joined, decode_recurrence_sha256_hex(container.sha256));
  check_container_index(opened, container);

  const RecurrenceRuntimeContainerMember& member = context.plan_member;
  const KolvexIndexEntry& plan_entry = find_kolvex_member(opened, rc::kPlanMember);
  // The kind is tested before length and digest, so a member of the wrong type is a Compatibility
  // error even when its size differs too.
  if (plan_entry.kind != KolvexMemberKind::RecurrenceDirectPlan) {
    fail(ErrorKind::Compatibility, "recurrence runtime KOLVEX contains an incompatible plan member");
  }
  // The index entry is matched here, before the member's bytes are read and decoded below.
  if (plan_entry.length != member.size_bytes || plan_entry.sha256 != decode_recurrence_sha256_hex(member.sha256)) {
    fail(ErrorKind::Integrity, "recurrence DirectPlan member disagrees with execution.json");
  }
  if (const RecurrenceColorProjectionCertificate* certificate = context.projection_certificate) {
    const KolvexIndexEntry& entry = find_kolvex_member(opened, rc::kCertificateMember);
    if (entry.kind != KolvexMemberKind::RecurrenceColorProjectionCertificate) {
      fail(ErrorKind::Compatibility, "recurrence runtime KOLVEX contains an incompatible projection certificate");
    }
    if (entry.length != certificate->size_bytes || entry.sha256 != decode_recurrence_sha256_hex(certificate->sha256)) {
      fail(ErrorKind::Integrity, "recurrence color-projection certificate disagrees with execution.json");
    }
    // The body can be checked on its own, before the plan is decoded. The certificate's other
    // check needs the plan's strategy and therefore waits until after decoding.
    check_color_projection_certificate_body(read_kolvex_member(opened, rc::kCertificateMember));
  }

  DirectRecurrencePlan plan = DirectPlanCodec::decode(read_kolvex_member(opened, rc::kPlanMember));
  // A projection certificate belongs to a topology-replay plan alone.
  if (const RecurrenceColorProjectionCertificate* certificate = context.projection_certificate) {
    check_color_projection_certificate_reference(*certificate, recurrence_lc_flow_layout_of(plan.strategy()));
  }
  // Compared on the plan as decoded, before the remap and the compaction change it.
  if (digest_to_text(plan.semantic_digest()) != context.process_binding.native_schedule_semantic_digest) {
    fail(ErrorKind::Integrity, "recurrence native schedule semantic digest disagrees with its process binding");
  }
  if (digest_to_text(plan.prepared_pack_digest()) != context.prepared_pack_digest ||
      digest_to_text(plan.direct_template_catalog_digest()) != context.direct_catalog_digest) {
    fail(ErrorKind::Integrity, "direct recurrence plan authentication digests disagree with execution.json");
  }
  // The remap comes from the binding payload just loaded, and the plan is moved through the call.
  // Compaction follows it, so the executor view checked below belongs to the plan's final form.
  plan = apply_process_remap(std::move(plan), binding.remap);
  plan.compact_for_runtime();

  // The hex check looks at form alone, so a digest of 64 zeros would pass it; the nonzero rule is
  // applied separately here.
  const Sha256Digest pack_digest =
      require_nonzero_digest(decode_recurrence_sha256_hex(context.prepared_pack_digest), "prepared-kernel pack");
  const Sha256Digest catalog_digest =
      require_nonzero_digest(decode_recurrence_sha256_hex(context.direct_catalog_digest), "direct-template catalog");
  // Ties the executor pack to the remapped plan's view, both digests and the runtime layout. It
  // has to precede the return, which moves the plan and the catalog away.
  check_process_executor_pack_identities(process_executor_pack(binding.catalog), plan.executor_view(), pack_digest,
                                         catalog_digest, plan.runtime_layout_digest());
  return {std::move(plan), std::move(binding.catalog)};
}

// Certificate and dispatch become pointers into the optionals of `plan`, or null, so `plan` must
// outlive the returned context. The initialiser goes by position and has to follow the field order
// of the context.
RecurrenceContainerContext process_ready_container_context(const RecurrenceContainerIdentities& identities,
                                                            const RecurrenceProcessReadyPlan& plan,
                                                            bool helicity_selector_role) {
  return RecurrenceContainerContext{
      identities.process_key,
      identities.compiled_model_digest,
      identities.template_catalog_digest,
      identities.prepared_pack_digest,
      identities.direct_catalog_digest,
      plan.runtime_schedule,
      plan.process_binding,
      plan.runtime_container_member,
      plan.color_projection_certificate ? &*plan.color_projection_certificate : nullptr,
      plan.helicity_dispatch ? &*plan.helicity_dispatch : nullptr,
      helicity_selector_role};
}

// Passing true for the role makes the reference checks demand a helicity dispatch and the
// selector's binding file.
RecurrenceRuntimeContainerContents load_helicity_selector_runtime_container(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
    const RecurrenceContainerIdentities& identities, const RecurrenceProcessReadyPlan& companion_plan) {
  return load_recurrence_runtime_container(artifact, process_directory,
                                           process_ready_container_context(identities, companion_plan, true));
}

}  // namespace trindle
