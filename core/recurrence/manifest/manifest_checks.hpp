// The load-time rules of a recurrence plan summary and the records it holds: pure, read-only
// checks that return nothing or throw the first failing rule's TrindleError. Each runs its steps
// in a fixed order; the order is part of the behaviour.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/sha256.hpp"
#include "recurrence/manifest/plan_summary.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Texts and identifiers.

// Artifact "{label} SHA-256 must be 64 lowercase hexadecimal characters" unless `text` is 64
// characters of 0-9 and a-f; the decoded digest otherwise.
Sha256Digest check_recurrence_sha256_text(std::string_view text, std::string_view label);

// Artifact "{label} is empty".
void check_recurrence_nonempty_text(std::string_view text, std::string_view label);

// The runtime capabilities of a recurrence process, exactly and in ascending byte order: the
// colour capability of the accuracy ("lc"; "nlc" or "full"), the Direct-Arena capability, the
// symmetric-group FFT capability and the helicity-selector companion capability when flagged.
void check_recurrence_color_capabilities(std::span<const std::string> capabilities, std::string_view color_accuracy,
                                         bool symmetric_group_fft, bool companion_present, std::string_view label);

// The five Direct-Arena v2 interface identifiers, in the order builder input, plan, runtime
// layout, direct template, direct backend.
struct RecurrenceDirectArenaAbis {
  std::string_view builder_input_abi;
  std::string_view recurrence_plan_abi;
  std::string_view runtime_layout_abi;
  std::string_view direct_template_abi;
  std::string_view direct_backend_abi;
};
void check_recurrence_direct_arena_abis(const RecurrenceDirectArenaAbis& abis, std::string_view label);

// The builder-input and template-input ABIs of the recurrence summary.
void check_recurrence_summary_abis(const RecurrenceSummary& summary);

// ---------------------------------------------------------------------------------------------
// Plan summaries.

// What a plan is checked against: the manifest's identities and the derived flags.
struct RecurrencePlanContext {
  std::string_view process_id;  // the manifest's `key`
  std::string_view prepared_kernel_pack_digest;
  std::string_view direct_template_catalog_digest;
  std::string_view color_accuracy;
  bool symmetric_group_fft = false;
  bool companion_present = false;
  bool helicity_selector_plan = false;  // the companion's plan, which carries a helicity dispatch
};

void check_recurrence_plan_summary(const RecurrencePlanSummary& plan, const RecurrencePlanContext& context);

void check_runtime_container_reference(const RecurrenceRuntimeContainer& container);
// `binding_path` is "recurrence-binding.bin" for a primary plan and
// "helicity-selector-binding.bin" for a helicity-selector plan.
void check_process_binding_reference(const RecurrenceProcessBinding& binding, std::string_view process_id,
                                     std::string_view binding_path);
void check_process_remap(const RecurrenceProcessRemap& remap);
// Canonical changes (first elements strictly increasing, both below `count`, never a fixed
// point) describing a permutation of 0 to count - 1. Costs memory in the changes, not in `count`.
void check_sparse_bijection(const RecurrenceSparseBijection& bijection, std::string_view label);
// Every value 0 to size - 1 exactly once.
void check_dense_zero_based_permutation(std::span<const std::uint32_t> values, std::string_view label);

void check_helicity_dispatch_reference(const RecurrenceHelicityDispatchReference& dispatch,
                                       const RecurrenceProcessBinding& binding,
                                       const RecurrenceInspectionSummary& inspection);

// The schedule digest that binds a base schedule and its helicity dispatch payload: the SHA-256
// (64 lowercase hexadecimal characters) of the compact JSON text of
// {"base_schedule_digest": base, "contract": schema::kRecurrenceSelectorScheduleIdentityContract,
//  "helicity_dispatch": {"abi": "velmorra-recurrence-helicity-dispatch-v1", "sha256": dispatch}}.
std::string helicity_selector_schedule_identity(std::string_view base_schedule_digest,
                                                std::string_view dispatch_sha256);
// Integrity "recurrence helicity-selector root digest does not bind its Direct plan and dispatch"
// unless `schedule_digest` is that identity of the base schedule and the dispatch payload.
void check_helicity_selector_schedule_binding(std::string_view base_schedule_digest, std::string_view dispatch_sha256,
                                              std::string_view schedule_digest);

// ---------------------------------------------------------------------------------------------
// Inspection summaries.

void check_recurrence_inspection_summary(const RecurrenceInspectionSummary& inspection, std::string_view process_id,
                                         std::string_view color_accuracy);
void check_retained_helicity_counts(std::uint64_t retained_helicity_count, std::uint64_t resolved_helicity_count);
void check_recurrence_construction_summary(const RecurrenceConstructionSummary& construction,
                                           std::uint64_t current_count, std::uint64_t contribution_count);
void check_recurrence_direct_arena_summary(const RecurrenceDirectArenaSummary& arena, RecurrenceLcFlowLayout layout);
void check_selector_work_certificate(const RecurrenceSelectorWorkCertificate& certificate,
                                     RecurrenceLcFlowLayout layout, const RecurrenceScheduleSummary& schedule,
                                     std::uint64_t semantic_component_count, std::uint64_t sector_count);
void check_runtime_container_member(const RecurrenceRuntimeContainerMember& member);
void check_color_projection_certificate_reference(const RecurrenceColorProjectionCertificate& certificate,
                                                  RecurrenceLcFlowLayout layout);
void check_structural_zero_sector_certificate(const RecurrenceStructuralZeroPhysicalSectorCertificate& certificate,
                                              std::uint64_t sector_count, std::uint64_t resolved_helicity_count);
void check_generation_timings(const RecurrenceGenerationTimings& timings);

// ---------------------------------------------------------------------------------------------
// Relation discovery.

void check_relation_discovery_summary(const RecurrenceRelationDiscoverySummary& summary,
                                      std::string_view color_accuracy, RecurrenceLcFlowLayout layout,
                                      std::uint64_t current_count, std::uint64_t contribution_count);
void check_relation_certificate_sample(const RecurrenceRelationCertificateSample& sample, std::uint64_t current_count);

}  // namespace trindle
