/*
 * Validates a recurrence plan summary and its nested records: ABI names, capabilities, the runtime
 * container, the process binding with its remaps, and the helicity dispatch. The plan summary
 * check drives the work, testing container and binding on their own before comparing the digests,
 * paths and sizes they share. Its context says whether this is a helicity-selector plan, which
 * decides the binding path, the digest to match and whether a dispatch must exist. Failures are
 * reported by throwing, and small text, permutation and bijection checks are reused throughout.
 */
#include <algorithm>
#include <limits>
#include <vector>

#include "artifact/text_rules.hpp"  // digest_to_text
#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/text.hpp"
#include "json/json_value.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/manifest_ids.hpp"

namespace trindle {
namespace {

using namespace recurrence_ids;

constexpr std::string_view kContainerKind = "velmorra-recurrence-runtime-container";
constexpr std::string_view kContainerStorageAbi = "kolvex-v1";
constexpr std::string_view kSchedulesPrefix = "recurrence/schedules/";
constexpr std::string_view kContainerSuffix = "/recurrence-runtime.kolvex";
// The prefix has 21 characters, the digest 64 and the suffix 26, which add up to 111. Changing
// either text means changing this number, or the path test refuses the canonical path.
constexpr std::size_t kContainerPathLength = 111;  // prefix, 64 hexadecimal characters, suffix
constexpr std::string_view kPlanMemberPath = "schedule/recurrence-direct-schedule-v2.bin";

constexpr std::string_view kProcessBindingAbi = "velmorra-recurrence-process-binding-v4";
constexpr std::string_view kPrimaryBindingPath = "recurrence-binding.bin";
constexpr std::string_view kSelectorBindingPath = "helicity-selector-binding.bin";

constexpr std::string_view kHelicityDispatchAbi = "velmorra-recurrence-helicity-dispatch-v1";
constexpr std::string_view kHelicityDispatchFile = "recurrence-helicity-dispatch-v1.bin";

constexpr std::uint64_t kU32Domain = std::uint64_t{1} << 32;

bool is_unit_sign(std::int32_t sign) noexcept { return sign == 1 || sign == -1; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts and identifiers.

Sha256Digest check_recurrence_sha256_text(std::string_view text, std::string_view label) {
  // Callers in this file discard the returned digest and use the call for its exception. Accepting
  // lowercase alone gives a digest one spelling, so later checks can compare digests as plain
  // strings.
  const std::optional<Sha256Digest> digest = sha256_from_lower_hex(text);
  if (!digest) fail(ErrorKind::Artifact, "{} SHA-256 must be 64 lowercase hexadecimal characters", label);
  return *digest;
}

void check_recurrence_nonempty_text(std::string_view text, std::string_view label) {
  if (text.empty()) fail(ErrorKind::Artifact, "{} is empty", label);
}

void check_recurrence_color_capabilities(std::span<const std::string> capabilities, std::string_view color_accuracy,
                                         bool symmetric_group_fft, bool companion_present, std::string_view label) {
  // The required list is rebuilt from the arguments and compared whole, so a missing, extra,
  // repeated or unsorted capability fails. For lc with a companion and no transform it holds the
  // lc color, direct-arena and selector-companion entries, in that order.
  std::vector<std::string_view> expected;
  if (color_accuracy == "lc") {
    expected.push_back("trindle.recurrence-color.lc.v1");
  } else if (color_accuracy == "nlc" || color_accuracy == "full") {
    expected.push_back("trindle.recurrence-color.contracted.v1");
  } else {
    fail(ErrorKind::Compatibility, "{} has unsupported recurrence color accuracy {}", label, quoted(color_accuracy));
  }
  expected.push_back("trindle.recurrence-direct-arena.complex-f64.v1");
  if (symmetric_group_fft) expected.push_back("trindle.color-contraction.symmetric-group-fft.v1");
  if (companion_present) expected.push_back("trindle.recurrence-helicity-selector-companion.v2");
  // Entries are pushed in order of decision, not of text: the symmetric-group entry is added third
  // but sorts first. Without the sort, a correctly ordered list would be refused.
  std::sort(expected.begin(), expected.end());
  if (!std::equal(capabilities.begin(), capabilities.end(), expected.begin(), expected.end())) {
    fail(ErrorKind::Compatibility, "{} must require exactly {}", label, quoted_list(expected));
  }
}

// Reports the first ABI name that differs from its constant. Names and labels are paired by
// position, so a new ABI needs an entry at the same index in both arrays.
void check_recurrence_direct_arena_abis(const RecurrenceDirectArenaAbis& abis, std::string_view label) {
  const std::pair<std::string_view, std::string_view> checks[] = {
      {abis.builder_input_abi, kBuilderInputAbi},     {abis.recurrence_plan_abi, kRecurrencePlanAbi},
      {abis.runtime_layout_abi, kRuntimeLayoutAbi},   {abis.direct_template_abi, kDirectTemplateAbi},
      {abis.direct_backend_abi, kDirectBackendAbi},
  };
  static constexpr std::string_view kLabels[] = {"builder input", "plan", "runtime layout", "direct template",
                                                 "direct backend"};
  for (std::size_t i = 0; i < std::size(checks); ++i) {
    if (checks[i].first != checks[i].second) {
      fail(ErrorKind::Compatibility, "{} has unsupported Direct-Arena v2 {} ABI {}; regenerate the recurrence artifact",
           label, kLabels[i], quoted(checks[i].first));
    }
  }
}

void check_recurrence_summary_abis(const RecurrenceSummary& summary) {
  if (summary.builder_input_abi != kBuilderInputAbi) {
    fail(ErrorKind::Compatibility, "unsupported {} ABI {}", "recurrence builder input", quoted(summary.builder_input_abi));
  }
  if (summary.template_input_abi != kTemplateInputAbi) {
    fail(ErrorKind::Compatibility, "unsupported {} ABI {}", "recurrence template input",
         quoted(summary.template_input_abi));
  }
}

// ---------------------------------------------------------------------------------------------
// Plan summaries.

void check_recurrence_plan_summary(const RecurrencePlanSummary& plan, const RecurrencePlanContext& context) {
  // Kind and ABI names are tested before digests and nested records, so an artifact of another
  // format is reported as incompatible and not as corrupt.
  if (plan.kind != kExecutionKind) fail(ErrorKind::Compatibility, "unsupported recurrence plan kind {}", quoted(plan.kind));
  check_recurrence_direct_arena_abis({plan.builder_input_abi, plan.recurrence_plan_abi, plan.runtime_layout_abi,
                                      plan.direct_template_abi, plan.direct_backend_abi},
                                     "nested recurrence plan");
  check_recurrence_sha256_text(plan.builder_input_sha256, "recurrence builder input");
  check_recurrence_sha256_text(plan.prepared_kernel_pack_digest, "nested recurrence prepared-kernel pack");
  check_recurrence_sha256_text(plan.direct_template_catalog_digest, "nested recurrence direct-template catalog");
  if (plan.prepared_kernel_pack_digest != context.prepared_kernel_pack_digest) {
    throw TrindleError::integrity("recurrence prepared-kernel pack digest differs between execution and plan metadata");
  }
  if (plan.direct_template_catalog_digest != context.direct_template_catalog_digest) {
    throw TrindleError::integrity(
        "recurrence direct-template catalog digest differs between execution and plan metadata");
  }
  check_recurrence_color_capabilities(plan.required_runtime_capabilities, context.color_accuracy,
                                      context.symmetric_group_fft, context.companion_present, "nested recurrence plan");
  // Together with the opposite test below, this makes a dispatch present exactly when the context
  // asks for a selector plan. The dispatch check further down can therefore key on presence alone.
  if (context.helicity_selector_plan && !plan.helicity_dispatch) {
    throw TrindleError::integrity("recurrence helicity-selector plan requires a helicity dispatch");
  }
  if (!context.helicity_selector_plan && plan.helicity_dispatch) {
    throw TrindleError::integrity("primary recurrence plan must not carry a helicity dispatch");
  }
  check_runtime_container_reference(plan.runtime_schedule);
  const RecurrenceProcessBinding& binding = plan.process_binding;
  check_process_binding_reference(binding, context.process_id,
                                  context.helicity_selector_plan ? kSelectorBindingPath : kPrimaryBindingPath);
  const RecurrenceInspectionSummary& inspection = plan.inspection_summary;
  check_recurrence_inspection_summary(inspection, context.process_id, context.color_accuracy);

  // A primary plan binds the inspected schedule through schedule_digest. In a selector plan that
  // field holds an identity derived from the base schedule and the dispatch, so the inspected
  // schedule is matched with native_schedule_semantic_digest instead.
  const std::string& bound_schedule =
      context.helicity_selector_plan ? binding.native_schedule_semantic_digest : binding.schedule_digest;
  if (bound_schedule != inspection.schedule_digest || binding.process_semantic_digest != inspection.semantic_digest ||
      inspection.semantic_digest != plan.builder_input_sha256) {
    throw TrindleError::integrity("recurrence schedule/process binding disagrees with inspection metadata");
  }
  // The container check fixed the length, prefix and suffix of this path; the full comparison now
  // pins the 64 characters between them. The root digest names the directory for both plan roles.
  if (plan.runtime_schedule.path != fmt::format("{}{}{}", kSchedulesPrefix, binding.schedule_digest, kContainerSuffix)) {
    throw TrindleError::integrity("recurrence root schedule path disagrees with its binding digest");
  }
  if (plan.helicity_dispatch) check_helicity_dispatch_reference(*plan.helicity_dispatch, binding, inspection);

  // The member inventory of the runtime container.
  const RecurrenceRuntimeContainerMember& member = inspection.runtime_container_member;
  const std::optional<RecurrenceColorProjectionCertificate>& certificate = inspection.color_projection_certificate;
  // The container totals are recomputed from the members. A plan member of 1000 bytes with a
  // certificate of 24 requires a member count of 2 and an unpacked size of 1024; without the
  // certificate they are 1 and 1000. The sum is overflow-checked because a wrapped total could
  // match a wrong declaration.
  std::uint64_t unpacked = member.size_bytes;
  if (certificate && !checked_add(unpacked, certificate->size_bytes, unpacked)) {
    throw TrindleError::artifact("recurrence runtime member sizes overflow u64");
  }
  const RecurrenceRuntimeContainer& container = plan.runtime_schedule;
  if (member.path != container.plan_member_path || member.container_size_bytes != container.size_bytes ||
      container.member_count != (certificate ? 2u : 1u) || container.unpacked_size_bytes != unpacked) {
    throw TrindleError::integrity("Direct-Arena v2 plan member metadata disagrees with its recurrence runtime container");
  }
}

// Judges the container record on its own: constants, path shape, bounds and digest format.
// Agreement with the binding and the inspected members is left to the plan summary check.
void check_runtime_container_reference(const RecurrenceRuntimeContainer& container) {
  if (container.kind != kContainerKind) {
    fail(ErrorKind::Compatibility, "unsupported recurrence runtime container kind {}", quoted(container.kind));
  }
  if (container.schema_version != 1) {
    fail(ErrorKind::Compatibility, "unsupported recurrence runtime container schema {}", container.schema_version);
  }
  if (container.storage_abi != kContainerStorageAbi) {
    fail(ErrorKind::Compatibility, "unsupported {} ABI {}", "recurrence runtime storage", quoted(container.storage_abi));
  }
  // The length test leaves exactly 64 characters between prefix and suffix, so the two cannot
  // overlap in a shorter path. Refusing paired dots keeps parent-directory steps out of the middle
  // part.
  const std::string_view path = container.path;
  if (path.size() != kContainerPathLength || !path.starts_with(kSchedulesPrefix) || !path.ends_with(kContainerSuffix) ||
      path.find("..") != std::string_view::npos) {
    throw TrindleError::security("recurrence root schedule path is not canonical");
  }
  if (container.plan_member_path != kPlanMemberPath) {
    fail(ErrorKind::Security, "Direct-Arena v2 schedule member path must be exactly {}", quoted(kPlanMemberPath));
  }
  // One member is the plan alone; two means a color-projection certificate comes with it. The plan
  // summary check decides which count applies.
  if (container.member_count != 1 && container.member_count != 2) {
    throw TrindleError::integrity("Direct-Arena v2 recurrence runtime container must declare one or two members");
  }
  if (container.size_bytes == 0) throw TrindleError::artifact("recurrence runtime container size must be positive");
  // The unpacked size may equal the container size but not exceed it: a container of 4096 bytes
  // accepts 1 to 4096.
  if (container.unpacked_size_bytes == 0 || container.unpacked_size_bytes > container.size_bytes) {
    throw TrindleError::artifact("recurrence runtime unpacked size is outside canonical bounds");
  }
  check_recurrence_sha256_text(container.sha256, "recurrence runtime container");
  check_recurrence_sha256_text(container.index_sha256, "recurrence runtime index");
}

// The expected path is an argument because primary and selector plans use different binding files.
// Digests are tested here for format; the plan summary check matches the schedule and semantic
// digests with the inspection.
void check_process_binding_reference(const RecurrenceProcessBinding& binding, std::string_view process_id,
                                     std::string_view binding_path) {
  if (binding.abi != kProcessBindingAbi || binding.path != binding_path) {
    throw TrindleError::compatibility("unsupported recurrence process-binding contract");
  }
  if (binding.process_id != process_id) throw TrindleError::integrity("recurrence process binding has the wrong process ID");
  check_recurrence_sha256_text(binding.schedule_digest, "recurrence root schedule");
  check_recurrence_sha256_text(binding.native_schedule_semantic_digest, "recurrence native schedule semantic digest");
  check_recurrence_sha256_text(binding.process_digest, "recurrence process");
  check_recurrence_sha256_text(binding.process_semantic_digest, "recurrence process semantic binding");
  check_recurrence_sha256_text(binding.sha256, "recurrence process-binding payload");
  check_process_remap(binding.remap);
  const std::vector<std::uint64_t>& words = binding.process_support_words;
  std::uint64_t set_bits = 0;
  for (const std::uint64_t word : words) set_bits += static_cast<std::uint64_t>(__builtin_popcountll(word));
  // One bit may be set over all words and the last word must not be zero, so the bit lies in the
  // last word. Words 0, 4 pass; 4, 0 fails on the trailing zero and 1, 4 on its two bits. The
  // empty test comes first because back() needs an element.
  if (words.empty() || words.back() == 0 || set_bits != 1 || binding.size_bytes == 0) {
    throw TrindleError::integrity("recurrence process binding has invalid support words or size metadata");
  }
}

// The length of the source-slot permutation sets n, against which the sign lists and the offset
// table are measured. An n of zero passes this part when the lists are empty and the offsets hold
// the single value 0.
void check_process_remap(const RecurrenceProcessRemap& remap) {
  check_recurrence_sha256_text(remap.bijection_digest, "recurrence process bijection");
  check_dense_zero_based_permutation(remap.source_slots, "recurrence source-slot remap");
  const std::size_t n = remap.source_slots.size();
  const auto valid_signs = [n](const std::vector<std::int32_t>& signs) {
    return signs.size() == n && std::all_of(signs.begin(), signs.end(), is_unit_sign);
  };
  if (!valid_signs(remap.source_momentum_signs) || !valid_signs(remap.source_helicity_signs)) {
    throw TrindleError::integrity("recurrence process binding has invalid source signs");
  }
  // State lists are stored end to end, slot k owning the indices from offsets[k] up to offsets[k +
  // 1]. For n of 2, offsets 0, 2, 3 and indices 1, 0, 0 give slot 0 the list 1, 0 and slot 1 the
  // list 0. Testing the size n + 1 first guarantees that front() and back() have an element.
  const std::vector<std::uint32_t>& offsets = remap.source_state_offsets;
  const std::span<const std::uint32_t> indices = remap.source_state_indices;
  if (offsets.size() != n + 1 || offsets.front() != 0 || offsets.back() != indices.size() ||
      !std::is_sorted(offsets.begin(), offsets.end())) {
    fail(ErrorKind::Integrity, "{} offsets are invalid", "recurrence source-state remap");
  }
  // Ascending offsets that end at the index count keep these subspans in range. Numbering restarts
  // at zero for each slot, and equal neighboring offsets give an empty list, which passes.
  for (std::size_t k = 0; k < n; ++k) {
    check_dense_zero_based_permutation(indices.subspan(offsets[k], offsets[k + 1] - offsets[k]),
                                       "recurrence source-state remap");
  }
  check_dense_zero_based_permutation(remap.public_flow_ids, "recurrence public-flow remap");
  check_dense_zero_based_permutation(remap.physical_sector_ids, "recurrence physical-sector remap");
  check_sparse_bijection(remap.state_templates, "recurrence state-template remap");
  check_sparse_bijection(remap.source_templates, "recurrence source-template remap");
  check_sparse_bijection(remap.direct_executors, "recurrence direct-executor remap");
  check_sparse_bijection(remap.parameter_slots, "recurrence parameter-slot remap");
}

// The map covers identifiers below count and lists just the moved ones, so no changes means the
// identity. Sources must ascend strictly and no entry may map to itself, which leaves one way to
// write a given map.
void check_sparse_bijection(const RecurrenceSparseBijection& bijection, std::string_view label) {
  const auto& changes = bijection.changes;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto [from, to] = changes[i];
    if (from >= bijection.count || to >= bijection.count || from == to || (i > 0 && from <= changes[i - 1].first)) {
      fail(ErrorKind::Integrity, "{} contains a noncanonical change", label);
    }
  }
  // Every identifier outside the changes maps to itself, so the map is a permutation exactly
  // when the changed identifiers are mapped onto themselves: the targets, sorted, are the
  // sources (which ascend).
  std::vector<std::uint32_t> targets;
  targets.reserve(changes.size());
  for (const auto& change : changes) targets.push_back(change.second);
  std::sort(targets.begin(), targets.end());
  // With a count of 5, changes 1 to 3 and 3 to 1 give sorted targets 1, 3 and match the sources.
  // The single change 1 to 3 fails with target 3 against source 1: nothing would map to 1, and
  // both 1 and 3 would map to 3.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (targets[i] != changes[i].first) fail(ErrorKind::Integrity, "{} is not a dense zero-based permutation", label);
  }
}

// A list of n values that lie below n and do not repeat must be a permutation, so no final scan of
// seen is needed. 2, 0, 1 passes, 1, 2, 3 fails on range and 0, 0, 1 on repetition; an empty list
// passes.
void check_dense_zero_based_permutation(std::span<const std::uint32_t> values, std::string_view label) {
  if (values.size() >= kU32Domain) fail(ErrorKind::Artifact, "{} count exceeds the u32 identifier domain", label);
  std::vector<bool> seen(values.size());
  for (const std::uint32_t value : values) {
    // The range test must run first, since it guards the index into seen.
    if (value >= values.size() || seen[value]) fail(ErrorKind::Integrity, "{} is not a dense zero-based permutation", label);
    seen[value] = true;
  }
}

// Ties the dispatch to the inspected base plan through the layout digest and helicity counts, and
// to the binding's root digest through the derived identity. The plan summary check calls it after
// the binding has passed its own format checks.
void check_helicity_dispatch_reference(const RecurrenceHelicityDispatchReference& dispatch,
                                       const RecurrenceProcessBinding& binding,
                                       const RecurrenceInspectionSummary& inspection) {
  if (dispatch.abi != kHelicityDispatchAbi) {
    fail(ErrorKind::Compatibility, "unsupported {} ABI {}", "recurrence helicity-dispatch", quoted(dispatch.abi));
  }
  check_recurrence_sha256_text(dispatch.sha256, "recurrence helicity-dispatch payload");
  check_recurrence_sha256_text(dispatch.base_runtime_layout_digest, "recurrence helicity-dispatch base runtime layout");
  if (dispatch.size_bytes == 0 || dispatch.resolved_helicity_count >= kU32Domain) {
    throw TrindleError::artifact("recurrence helicity-dispatch size or resolved-helicity count is outside its wire domain");
  }
  // One count is compared with both the resolved and the retained helicities, so the base schedule
  // must retain all it resolved: 16 resolved with 12 retained fails whatever the dispatch
  // declares.
  if (dispatch.base_runtime_layout_digest != inspection.runtime_layout_digest ||
      dispatch.resolved_helicity_count != inspection.schedule.resolved_helicity_count ||
      dispatch.resolved_helicity_count != inspection.schedule.retained_helicity_count) {
    throw TrindleError::integrity(
        "recurrence helicity dispatch disagrees with its base runtime layout or helicity domain");
  }
  check_helicity_selector_schedule_binding(inspection.schedule_digest, dispatch.sha256, binding.schedule_digest);
  // The dispatch sits in the same digest-named directory as the runtime container, so one root
  // digest locates both.
  if (dispatch.path != fmt::format("{}{}/{}", kSchedulesPrefix, binding.schedule_digest, kHelicityDispatchFile)) {
    throw TrindleError::security("recurrence helicity-dispatch path is not canonical");
  }
}

// Recomputes the root digest from the two inputs and compares text. A malformed input digest makes
// the recomputation throw, while a malformed root digest shows up as a plain mismatch.
void check_helicity_selector_schedule_binding(std::string_view base_schedule_digest, std::string_view dispatch_sha256,
                                              std::string_view schedule_digest) {
  if (helicity_selector_schedule_identity(base_schedule_digest, dispatch_sha256) != schedule_digest) {
    throw TrindleError::integrity("recurrence helicity-selector root digest does not bind its Direct plan and dispatch");
  }
}

// Derives the root digest as the SHA-256 of a JSON text holding the base schedule digest, a
// contract name and the dispatch ABI and digest. Key names and constants are hashed too, so
// changing one gives a new identity for the same inputs, and existing bindings stop matching.
std::string helicity_selector_schedule_identity(std::string_view base_schedule_digest,
                                                std::string_view dispatch_sha256) {
  check_recurrence_sha256_text(base_schedule_digest, "recurrence helicity-selector base schedule");
  check_recurrence_sha256_text(dispatch_sha256, "recurrence helicity-selector dispatch");
  // Members in byte order of their keys.
  JsonObject dispatch;
  dispatch.emplace_back("abi", JsonValue(std::string(kHelicityDispatchAbi)));
  dispatch.emplace_back("sha256", JsonValue(std::string(dispatch_sha256)));
  JsonObject identity;
  identity.emplace_back("base_schedule_digest", JsonValue(std::string(base_schedule_digest)));
  identity.emplace_back("contract", JsonValue(std::string(schema::kRecurrenceSelectorScheduleIdentityContract)));
  identity.emplace_back("helicity_dispatch", JsonValue(std::move(dispatch)));
  return digest_to_text(sha256(to_json_text(JsonValue(std::move(identity)))));
}

}  // namespace trindle
