/*
 * Turns the outcome of a direct recurrence lowering into a tree of Python dicts and lists, to be
 * built with the interpreter lock held. The top-level builder at the end consumes the outcome by
 * value and nests the sections made by the helpers above it, among them the inspection summary,
 * which in turn embeds the relation-discovery report. Helpers hand back a new reference, or null
 * on failure, and chains of `||` stop at the first failing step. Partly built dicts sit in `Ref`,
 * so an early return drops them. Some outcome fields are emptied or moved along the way, which
 * fixes the order of the sections.
 */
#include "lib/lowering_report.hpp"

#include <string>
#include <utility>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "lib/errors.hpp"
#include "lib/recurrence_exact_sections_dict.hpp"
#include "lib/result_dict.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle::py {
namespace lowering_report {

using builder_bridge::DirectLoweringOutcome;
using builder_bridge::LoweredPlanTable;
using builder_bridge::LoweringTiming;
using builder_bridge::RelationDiscoveryReportSummary;
using Slot = ConstructionTelemetrySlot;

// Limits how many certificates are written out in full; the total count is still reported beside
// them. With 20 certificates the list holds the first 16, the count says 20 and the truncated flag
// is true; with exactly 16 the flag is false.
constexpr std::size_t kCertificateSampleBound = 16;

// Adjacent literals are joined with nothing between them, so the space that ends the first two
// pieces is part of the sentence.
constexpr std::string_view kFollowUpBoundary =
    "Direct-plan-v2 retains dense semantic current descriptors and exact closure bindings; exact certified reuse "
    "removes interaction rows and emits one scale-copy row per relation. Direct-Arena lifetime allocation continues "
    "to own physical component recycling.";
// Pins the length of the joined text, so a lost space or a reworded phrase stops the build until
// this number is changed deliberately too. An edit that keeps the length passes unnoticed.
static_assert(kFollowUpBoundary.size() == 255);

// The report's operation counters, in report order.
constexpr std::pair<const char*, Slot> kOperationCounters[] = {
    {"support_bucket_count", Slot::SupportBucketCount},
    {"support_bucket_probe_count", Slot::SupportBucketProbeCount},
    {"support_bucket_cache_hit_count", Slot::SupportBucketCacheHitCount},
    {"support_bucket_cache_miss_count", Slot::SupportBucketCacheMissCount},
    {"candidate_parent_pair_theoretical_count", Slot::CandidateParentPairTheoreticalCount},
    {"candidate_parent_pair_visited_count", Slot::CandidateParentPairVisitedCount},
    {"structural_feasible_support_count", Slot::StructuralFeasibleSupportCount},
    {"structural_decomposition_count", Slot::StructuralDecompositionCount},
    {"structural_forward_transition_probe_count", Slot::StructuralForwardTransitionProbeCount},
    {"structural_demand_support_count", Slot::StructuralDemandSupportCount},
    {"structural_demand_state_count", Slot::StructuralDemandStateCount},
    {"structural_reject_count", Slot::StructuralRejectCount},
    {"transition_index_hit_count", Slot::TransitionIndexHitCount},
    {"transition_index_miss_count", Slot::TransitionIndexMissCount},
    {"transition_candidate_count", Slot::TransitionCandidateCount},
    {"quantum_match_count", Slot::QuantumMatchCount},
    {"coupling_match_count", Slot::CouplingMatchCount},
    {"transition_accept_count", Slot::TransitionAcceptCount},
    {"color_shape_match_count", Slot::ColorShapeMatchCount},
    {"color_result_count", Slot::ColorResultCount},
    {"color_target_accept_count", Slot::ColorTargetAcceptCount},
    {"color_target_reject_count", Slot::ColorTargetRejectCount},
    {"color_acceptance_cache_hit_count", Slot::ColorAcceptanceCacheHitCount},
    {"color_acceptance_cache_miss_count", Slot::ColorAcceptanceCacheMissCount},
    {"color_fragment_bucket_count", Slot::ColorFragmentBucketCount},
    {"color_fragment_hash_lookup_count", Slot::ColorFragmentHashLookupCount},
    {"color_posting_incidence_count", Slot::ColorPostingIncidenceCount},
    {"color_sparse_posting_bucket_count", Slot::ColorSparsePostingBucketCount},
    {"color_dense_posting_bucket_count", Slot::ColorDensePostingBucketCount},
    {"color_sparse_posting_bytes", Slot::ColorSparsePostingBytes},
    {"color_dense_posting_bytes", Slot::ColorDensePostingBytes},
    {"accepted_parent_key_clone_count", Slot::AcceptedParentKeyCloneCount},
    {"current_key_lookup_count", Slot::CurrentKeyLookupCount},
    {"current_key_hit_count", Slot::CurrentKeyHitCount},
    {"current_insert_count", Slot::CurrentInsertCount},
    {"current_key_clone_count", Slot::CurrentKeyCloneCount},
    {"indexed_hash_lookup_count", Slot::IndexedHashLookupCount},
    {"contribution_attempt_count", Slot::ContributionAttemptCount},
    {"contribution_insert_count", Slot::ContributionInsertCount},
    {"contribution_merge_count", Slot::ContributionMergeCount},
    {"closure_candidate_theoretical_count", Slot::ClosureCandidateTheoreticalCount},
    {"closure_candidate_count", Slot::ClosureCandidateCount},
    {"closure_support_lookup_count", Slot::ClosureSupportLookupCount},
    {"closure_state_match_count", Slot::ClosureStateMatchCount},
    {"closure_color_attempt_count", Slot::ClosureColorAttemptCount},
    {"closure_group_count", Slot::ClosureGroupCount},
    {"closure_proof_contribution_count", Slot::ClosureProofContributionCount},
    {"constructed_current_count", Slot::ConstructedCurrentCount},
    {"constructed_contribution_count", Slot::ConstructedContributionCount},
    {"constructed_interaction_count", Slot::ConstructedInteractionCount},
    {"constructed_dynamic_color_state_count", Slot::ConstructedDynamicColorStateCount},
    {"emitted_current_count", Slot::EmittedCurrentCount},
    {"emitted_contribution_count", Slot::EmittedContributionCount},
    {"emitted_interaction_count", Slot::EmittedInteractionCount},
    {"emitted_finalization_count", Slot::EmittedFinalizationCount},
    {"emitted_closure_count", Slot::EmittedClosureCount},
};
// The array takes its size from its rows, so this catches a row added or dropped by accident. It
// doesn't catch a name paired with the wrong slot, nor a changed order, which have to be checked
// by eye.
static_assert(std::size(kOperationCounters) == 56);

// The result is empty when the allocation fails. Callers often take the raw pointer before testing
// the `Ref`; that works because the test comes first in the `||` chain and the pointer is not used
// after it fails.
Ref new_dict() { return Ref::steal(PyDict_New()); }

// `dict_set_object` is given a reference to keep throughout this code, so None needs one of its
// own here instead of the borrowed singleton.
bool set_none(PyObject* dict, const char* key) { return dict_set_object(dict, key, Py_NewRef(Py_None)); }

// The key is written either way, so a reader can tell "absent" (None) from a missing key. A
// present but empty string is still written as text, because the test is on the optional and not
// on its content.
bool set_optional_text(PyObject* dict, const char* key, const std::optional<std::string>& text) {
  return text ? dict_set_str(dict, key, *text) : set_none(dict, key);
}

// Unsigned subtraction below zero would wrap to a huge count, so the result stops at 0: 100 and 60
// give 40, while 60 and 100 give 0.
std::uint64_t saturating_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The one definition of a schedule's row total, used for the persisted union and for the single
// sectors alike so that the two can be compared. Currents, components and amplitude destinations
// are not rows here: 4 sources, 10 contributions, 6 finalizations and 2 closures make 22.
std::uint64_t row_count(std::uint64_t sources, std::uint64_t contributions, std::uint64_t finalizations,
                        std::uint64_t closures) {
  return sources + contributions + finalizations + closures;  // unsigned, wrapping as the runtime's sum
}

// A zero count is replaced by 1, so an empty final table yields the peak itself and not infinity
// or NaN: 7 over 0 gives 7.0, 0 over 0 gives 0.0, and 12 over 8 gives 1.5.
double ratio(std::uint64_t peak, std::uint64_t count) {
  return static_cast<double>(peak) / static_cast<double>(count == 0 ? 1 : count);
}

// The kind, schema version and storage ABI are fixed text; the member count, unpacked size and
// index digest come from the summary, with the digest turned from its binary form into text.
PyObject* runtime_container_dict(const builder_bridge::RecurrenceRuntimeContainerSummary& summary) {
  Ref dict = new_dict();
  if (!dict || !dict_set_str(dict.get(), "kind", "velmorra-recurrence-runtime-container") ||
      !dict_set_u64(dict.get(), "schema_version", 1) || !dict_set_str(dict.get(), "storage_abi", "kolvex-v1") ||
      !dict_set_u64(dict.get(), "member_count", summary.member_count) ||
      !dict_set_u64(dict.get(), "unpacked_size_bytes", summary.unpacked_size) ||
      !dict_set_string(dict.get(), "index_sha256", digest_to_text(summary.index_sha256))) {
    return nullptr;
  }
  return dict.release();
}

// Counts are read from the sizes of the lowered plan's tables, so they describe the plan as
// finally laid out. The retained helicity count is the exception: it is a field of its own beside
// the resolved helicity table.
PyObject* schedule_dict(const DirectLoweringOutcome& o) {
  Ref dict = new_dict();
  if (!dict || !dict_set_u64(dict.get(), "current_count", o.table_size(LoweredPlanTable::Currents)) ||
      !dict_set_u64(dict.get(), "source_row_count", o.table_size(LoweredPlanTable::Sources)) ||
      !dict_set_u64(dict.get(), "contribution_count", o.table_size(LoweredPlanTable::Contributions)) ||
      !dict_set_u64(dict.get(), "finalization_count", o.table_size(LoweredPlanTable::Finalizations)) ||
      !dict_set_u64(dict.get(), "closure_term_count", o.table_size(LoweredPlanTable::Closures)) ||
      !dict_set_u64(dict.get(), "amplitude_destination_count", o.table_size(LoweredPlanTable::AmplitudeDestinations)) ||
      !dict_set_u64(dict.get(), "replay_target_count", o.table_size(LoweredPlanTable::ReplayTargets)) ||
      !dict_set_u64(dict.get(), "resolved_helicity_count", o.table_size(LoweredPlanTable::ResolvedHelicities)) ||
      !dict_set_u64(dict.get(), "retained_helicity_count", o.retained_helicity_count) ||
      !dict_set_u64(dict.get(), "exact_factor_count", o.table_size(LoweredPlanTable::ExactFactors))) {
    return nullptr;
  }
  return dict.release();
}

// Sets the work of the whole persisted plan beside the work of each representative sector. It
// reads `o.representatives`, so it has to run before `inspection_summary_dict` empties that list.
PyObject* selector_work_certificate_dict(const DirectLoweringOutcome& o) {
  const std::uint64_t sources = o.table_size(LoweredPlanTable::Sources);
  const std::uint64_t contributions = o.table_size(LoweredPlanTable::Contributions);
  const std::uint64_t finalizations = o.table_size(LoweredPlanTable::Finalizations);
  const std::uint64_t closures = o.table_size(LoweredPlanTable::Closures);
  // The four row tables are read into locals first because they are both reported one by one and
  // added into `row_count`, which keeps the total consistent with its parts.
  Ref union_dict = new_dict();
  if (!union_dict || !dict_set_u64(union_dict.get(), "current_count", o.table_size(LoweredPlanTable::Currents)) ||
      !dict_set_u64(union_dict.get(), "semantic_component_count", o.semantic_component_count) ||
      !dict_set_u64(union_dict.get(), "source_row_count", sources) ||
      !dict_set_u64(union_dict.get(), "contribution_count", contributions) ||
      !dict_set_u64(union_dict.get(), "finalization_count", finalizations) ||
      !dict_set_u64(union_dict.get(), "closure_count", closures) ||
      !dict_set_u64(union_dict.get(), "row_count", row_count(sources, contributions, finalizations, closures))) {
    return nullptr;
  }
  // Starts empty and grows by appending, so the list never holds unset slots if a later entry
  // fails. With no representatives the report carries an empty list.
  Ref representatives = Ref::steal(PyList_New(0));
  if (!representatives) return nullptr;
  // Entries keep the order of the outcome's list. Their counts are taken as stored, and only
  // `row_count` is computed here, from the same four kinds of row as in the union.
  for (const builder_bridge::RepresentativeSectorWork& work : o.representatives) {
    Ref entry = new_dict();
    PyObject* e = entry.get();
    if (!entry || !dict_set_u32(e, "representative_sector_id", work.representative_sector_id) ||
        !dict_set_u64(e, "public_flow_count", work.public_flow_count) ||
        !dict_set_u64(e, "current_count", work.current_count) ||
        !dict_set_u64(e, "semantic_component_count", work.semantic_component_count) ||
        !dict_set_u64(e, "source_row_count", work.source_row_count) ||
        !dict_set_u64(e, "contribution_count", work.contribution_count) ||
        !dict_set_u64(e, "finalization_count", work.finalization_count) ||
        !dict_set_u64(e, "closure_count", work.closure_count) ||
        !dict_set_u64(e, "amplitude_destination_count", work.amplitude_destination_count) ||
        !dict_set_u64(e, "row_count",
                      row_count(work.source_row_count, work.contribution_count, work.finalization_count,
                                work.closure_count)) ||
        !list_append(representatives.get(), entry.release())) {
      return nullptr;
    }
  }
  Ref dict = new_dict();
  // `release` passes ownership of both parts to the new dict. Should an earlier step in the chain
  // fail, the parts have not been released yet and their `Ref` still frees them.
  if (!dict || !dict_set_u64(dict.get(), "schema_version", 1) ||
      !dict_set_str(dict.get(), "binding", "runtime_layout_digest") ||
      !dict_set_object(dict.get(), "persisted_union", union_dict.release()) ||
      !dict_set_object(dict.get(), "representatives", representatives.release())) {
    return nullptr;
  }
  return dict.release();
}

// Compares the peaks reached while the plan was being built with the sizes of the finished tables,
// to show how much was held at once beyond what was kept.
PyObject* construction_dict(const DirectLoweringOutcome& o) {
  const builder_bridge::LoweringProgressPeaks& peaks = o.progress_peaks;
  std::uint64_t candidate_pairs = 0;
  // Adds up the peaks of the separate stages, so the reported candidate pair count is a sum over
  // stages and not the highest single stage: peaks of 5 and 7 are reported as 12.
  for (const auto& [stage, count] : peaks.stage_candidate_pair_peaks) candidate_pairs += count;
  Ref dict = new_dict();
  PyObject* d = dict.get();
  // The ratios divide by the final `Currents` and `Contributions` table sizes. A peak of 12
  // currents against a final table of 8 gives 1.5; an empty final table is handled by `ratio`.
  if (!dict || !dict_set_u64(d, "peak_current_count", peaks.peak_current_count) ||
      !dict_set_u64(d, "peak_contribution_count", peaks.peak_contribution_count) ||
      !dict_set_str(d, "peak_contribution_count_semantics", "resident-pending-contributions-v1") ||
      !dict_set_u64(d, "peak_dynamic_color_state_count", peaks.peak_dynamic_color_state_count) ||
      !dict_set_u64(d, "color_target_prune_count", peaks.color_target_prune_count) ||
      !dict_set_u64(d, "candidate_parent_pair_count", candidate_pairs) ||
      !dict_set_f64(d, "peak_to_final_current_ratio",
                    ratio(peaks.peak_current_count, o.table_size(LoweredPlanTable::Currents))) ||
      !dict_set_f64(d, "peak_to_final_contribution_ratio",
                    ratio(peaks.peak_contribution_count, o.table_size(LoweredPlanTable::Contributions)))) {
    return nullptr;
  }
  return dict.release();
}

// Describes how the semantic components are laid out in the arena, together with the sizes of the
// plan's momentum, selector and row group tables.
PyObject* direct_arena_dict(const DirectLoweringOutcome& o) {
  Ref dict = new_dict();
  PyObject* d = dict.get();
  // Reuse is the number of semantic components beyond those the arena holds: 100 components in an
  // arena of 40 give 60. An arena at least as large as the component count gives 0. The footprint
  // policy is "selector-active-max-v1" for topology replay alone, and "persisted-arena-v1" for any
  // other strategy. The packed and scatter byte counts are constant zeros, not measurements.
  if (!dict || !dict_set_u64(d, "semantic_component_count", o.semantic_component_count) ||
      !dict_set_u32(d, "current_arena_components", o.current_arena_components) ||
      !dict_set_u64(d, "arena_component_reuse_count",
                    saturating_difference(o.semantic_component_count, o.current_arena_components)) ||
      !dict_set_u64(d, "momentum_form_count", o.table_size(LoweredPlanTable::MomentumForms)) ||
      !dict_set_u64(d, "selector_domain_count", o.table_size(LoweredPlanTable::SelectorDomains)) ||
      !dict_set_str(d, "cache_footprint_policy",
                    o.strategy == RecurrenceStrategy::TopologyReplay ? "selector-active-max-v1" : "persisted-arena-v1") ||
      !dict_set_u64(d, "row_group_count", o.table_size(LoweredPlanTable::RowGroups)) ||
      !dict_set_u64(d, "packed_input_bytes", 0) || !dict_set_u64(d, "packed_output_bytes", 0) ||
      !dict_set_u64(d, "scatter_bytes", 0)) {
    return nullptr;
  }
  return dict.release();
}

PyObject* bridge_timings_dict(const DirectLoweringOutcome& o) {
  // Names are matched to `timings_seconds` by position, so this order has to follow that array.
  // The same array is read again under hyphenated names in `generation_profile_dict`; a new or
  // moved timing has to be changed in both lists.
  static constexpr const char* kNames[] = {"python_extraction", "catalog_authentication", "semantic_construction",
                                           "direct_lowering",   "serialization",          "native_total"};
  Ref dict = new_dict();
  if (!dict) return nullptr;
  // Runs over the names and not the timings, so the outcome must hold at least as many timings as
  // there are names here.
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (!dict_set_f64(dict.get(), kNames[i], o.timings_seconds[i])) return nullptr;
  }
  return dict.release();
}

// Takes the outcome by mutable reference because it empties the representative list after use.
// Optional parts are left out of the dict altogether when they are absent, unlike in the top-level
// report, which writes None for them.
PyObject* inspection_summary_dict(DirectLoweringOutcome& o) {
  Ref dict = new_dict();
  PyObject* d = dict.get();
  // The four section builders at the end of the chain may return null, and their result is passed
  // on untested; `dict_set_object` has to treat that as a failure and leave the builder's
  // exception pending.
  if (!dict || !dict_set_str(d, "execution_mode", "recurrence") ||
      !dict_set_str(d, "recurrence_plan_abi", "velmorra-recurrence-plan-v2") ||
      !dict_set_str(d, "runtime_layout_abi", "velmorra-recurrence-runtime-layout-v2") ||
      !dict_set_str(d, "direct_template_abi", "velmorra-recurrence-direct-template-v1") ||
      !dict_set_str(d, "process_id", o.process_id) ||
      !dict_set_str(d, "lc_flow_layout", recurrence_strategy_name(o.strategy)) ||
      !dict_set_u64(d, "prepared_kernel_count", o.prepared_kernel_count) ||
      !dict_set_u32(d, "parameter_count", o.parameter_value_count) ||
      !dict_set_u32(d, "sector_count", o.physical_lc_sectors) ||
      !dict_set_u32(d, "direct_executor_count", o.direct_executor_count) ||
      !dict_set_str(d, "semantic_digest", o.plan_semantic_digest) ||
      !dict_set_str(d, "runtime_layout_digest", o.plan_runtime_layout_digest) ||
      !dict_set_object(d, "schedule", schedule_dict(o)) ||
      !dict_set_object(d, "selector_work_certificate", selector_work_certificate_dict(o)) ||
      !dict_set_object(d, "construction", construction_dict(o)) ||
      !dict_set_object(d, "direct_arena", direct_arena_dict(o))) {
    return nullptr;
  }
  // The representatives have just been written into the work certificate and are not needed again
  // below. Moved above that chain, this line would leave the certificate with an empty list and no
  // error.
  o.representatives = {};
  // The key appears only when relation discovery has a result. The summary is made on the spot as
  // a temporary, which lives until the report has been built from it.
  if (o.relation_discovery &&
      !dict_set_object(d, "relation_discovery",
                       build_relation_discovery_report(builder_bridge::summarize_relation_discovery(*o.relation_discovery)))) {
    return nullptr;
  }
  const builder_bridge::RecurrenceRuntimeContainerSummary& container = o.runtime_container;
  // Two sizes are given: `size_bytes` and the digest belong to the plan payload, while
  // `container_size_bytes` is that of the container around it.
  Ref member = new_dict();
  if (!member || !dict_set_str(member.get(), "path", "schedule/recurrence-direct-schedule-v2.bin") ||
      !dict_set_u64(member.get(), "size_bytes", container.plan_payload_length) ||
      !dict_set_string(member.get(), "sha256", digest_to_text(container.plan_payload_sha256)) ||
      !dict_set_u64(member.get(), "container_size_bytes", container.container_size) ||
      !dict_set_object(d, "runtime_container_member", member.release())) {
    return nullptr;
  }
  // Written only when the container carries such a certificate; its length and digest come from
  // the container summary, the rest is fixed text.
  if (const auto& certificate = container.color_projection_certificate) {
    Ref entry = new_dict();
    PyObject* e = entry.get();
    if (!entry || !dict_set_str(e, "path", "proof/recurrence-color-projection-v1.bin") ||
        !dict_set_u64(e, "schema_version", 1) || !dict_set_str(e, "proof_kind", "exact-rectangular-sum-projection") ||
        !dict_set_bool(e, "publishable", true) || !dict_set_u64(e, "size_bytes", certificate->length) ||
        !dict_set_string(e, "sha256", digest_to_text(certificate->sha256)) ||
        !dict_set_object(d, "color_projection_certificate", entry.release())) {
      return nullptr;
    }
  }
  // Here the certificate is reduced to the number of its sectors. The sector IDs themselves are
  // listed only in the entry of the same name at the top level of the report, built from the same
  // certificate.
  if (const auto& certificate = o.structural_zero_certificate) {
    Ref entry = new_dict();
    PyObject* e = entry.get();
    if (!entry || !dict_set_str(e, "proof_kind", "complete-recurrence-closure-target-domain-v1") ||
        !dict_set_str(e, "semantic_digest", certificate->semantic_digest) ||
        !dict_set_u32(e, "sector_count", certificate->sector_count) ||
        !dict_set_u32(e, "resolved_helicity_count", certificate->resolved_helicity_count) ||
        !dict_set_u64(e, "certified_structural_zero_sector_count", certificate->sector_ids.size()) ||
        !dict_set_object(d, "structural_zero_physical_sector_certificate", entry.release())) {
      return nullptr;
    }
  }
  // Added after the optional entries, so it comes last in the dict's insertion order.
  if (!dict_set_object(d, "generation_timings_seconds", bridge_timings_dict(o))) return nullptr;
  return dict.release();
}

// Gathers timings, operation counters and byte sizes into one profile. It reads only telemetry,
// timings and the container summary, which is why it can still run after the top-level builder has
// moved other fields out of the outcome.
PyObject* generation_profile_dict(const DirectLoweringOutcome& o) {
  // Matched by position to `timings_seconds`, like the underscore names in `bridge_timings_dict`.
  // The third name ends in "-total" here, so the two sets of keys can't be converted into each
  // other just by swapping the separators.
  static constexpr const char* kBridgeNames[] = {"python-extraction", "catalog-authentication",
                                                 "semantic-construction-total", "direct-lowering", "serialization",
                                                 "native-total"};
  Ref timings = new_dict();
  if (!timings) return nullptr;
  // Relies on the duration slots coming first in the telemetry, with the name table in the same
  // order. The values are divided by 1e9 to become seconds, so a slot of 2500000000 is reported as
  // 2.5. Slots past this bound are not durations and must not be scaled this way.
  for (std::size_t i = 0; i < kConstructionDurationSlotCount; ++i) {
    const std::string name(kConstructionTelemetrySlotNames[i]);
    if (!dict_set_f64(timings.get(), name.c_str(), static_cast<double>(o.telemetry.slots[i]) / 1e9)) return nullptr;
  }
  // Writes into the same dict as the loop above, so a bridge name equal to a slot name would
  // replace that slot's entry. These values are already in seconds and are not divided.
  for (std::size_t i = 0; i < std::size(kBridgeNames); ++i) {
    if (!dict_set_f64(timings.get(), kBridgeNames[i], o.timings_seconds[i])) return nullptr;
  }
  Ref counters = new_dict();
  if (!counters) return nullptr;
  // Looks slots up by enumerator and not by position, so the order of this table sets only the
  // order of the report and may differ from that of the telemetry.
  for (const auto& [name, slot] : kOperationCounters) {
    if (!dict_set_u64(counters.get(), name, o.telemetry[slot])) return nullptr;
  }
  const builder_bridge::RecurrenceRuntimeContainerSummary& container = o.runtime_container;
  // `plan_payload` and `container` repeat the sizes given for the container member in the
  // inspection summary, and `unpacked_container` the one in the runtime container entry; all are
  // read from the same summary.
  Ref sizes = new_dict();
  if (!sizes || !dict_set_u64(sizes.get(), "plan_payload", container.plan_payload_length) ||
      !dict_set_u64(sizes.get(), "container", container.container_size) ||
      !dict_set_u64(sizes.get(), "unpacked_container", container.unpacked_size)) {
    return nullptr;
  }
  Ref dict = new_dict();
  if (!dict || !dict_set_u64(dict.get(), "schema_version", 1) ||
      !dict_set_str(dict.get(), "scope", "generation-only") ||
      !dict_set_object(dict.get(), "timings_seconds", timings.release()) ||
      !dict_set_object(dict.get(), "operation_counters", counters.release()) ||
      !dict_set_object(dict.get(), "serialized_bytes", sizes.release())) {
    return nullptr;
  }
  return dict.release();
}

// The algorithm is taken from the summary, not from the certificate, so it is the same in all
// entries of one report.
PyObject* certificate_dict(const RelationDiscoveryReportSummary& summary, const RelationCertificate& certificate) {
  Ref factor = new_dict();
  const ExactComplexRational& z = certificate.factor;
  // The factor's four integers are written as decimal text, which keeps them exact at any size
  // where a float would round. A real part with numerator -1 and denominator 2 becomes "-1" and
  // "2", not -0.5.
  if (!factor || !dict_set_string(factor.get(), "real_numerator", exact_integer_decimal_text(z.real.numerator)) ||
      !dict_set_string(factor.get(), "real_denominator", exact_integer_decimal_text(z.real.denominator)) ||
      !dict_set_string(factor.get(), "imag_numerator", exact_integer_decimal_text(z.imag.numerator)) ||
      !dict_set_string(factor.get(), "imag_denominator", exact_integer_decimal_text(z.imag.denominator))) {
    return nullptr;
  }
  Ref dict = new_dict();
  PyObject* d = dict.get();
  if (!dict || !dict_set_str(d, "algorithm", summary.algorithm) || !dict_set_u32(d, "current_id", certificate.current_id) ||
      !dict_set_u32(d, "representative_id", certificate.representative_id) ||
      !dict_set_object(d, "factor_exact_rational", factor.release()) ||
      !dict_set_str(d, "current_term_vector_sha256", certificate.current_term_vector_sha256) ||
      !dict_set_str(d, "representative_term_vector_sha256", certificate.representative_term_vector_sha256) ||
      !dict_set_str(d, "proof_sha256", certificate.proof_sha256)) {
    return nullptr;
  }
  return dict.release();
}

// Reports the settings and results of the numerical probe. Status and `deterministic` are fixed
// values. `candidate_only` is false just for the raw probe algorithm and true for any other. The
// four optional digests become None when absent, whereas the rejection digest is always written as
// text.
PyObject* probe_dict(const RelationDiscoveryReportSummary& s) {
  Ref dict = new_dict();
  PyObject* d = dict.get();
  if (!dict || !dict_set_str(d, "status", "completed") || !dict_set_u32(d, "precision_digits", s.precision_digits) ||
      !dict_set_u32(d, "probe_count", s.probe_count) ||
      !dict_set_u32(d, "verification_probe_count", s.verification_probe_count) ||
      !dict_set_u32(d, "effective_projection_count", s.effective_projection_count) || !dict_set_u64(d, "seed", s.seed) ||
      !dict_set_bool(d, "deterministic", true) ||
      !dict_set_bool(d, "candidate_only", s.algorithm != builder_bridge::kRawProbeAlgorithm) ||
      !dict_set_u64(d, "tested_hypothesis_count", s.tested_hypothesis_count) ||
      !dict_set_u64(d, "verification_rejected_count", s.verification_rejected_count) ||
      !set_optional_text(d, "runtime_parameter_schema_sha256", s.runtime_parameter_schema_sha256) ||
      !set_optional_text(d, "candidate_observation_batch_sha256", s.candidate_observation_batch_sha256) ||
      !set_optional_text(d, "verification_observation_batch_sha256", s.verification_observation_batch_sha256) ||
      !set_optional_text(d, "decision_sha256", s.decision_sha256) ||
      !dict_set_str(d, "rejection_decision_sha256", s.rejection_decision_sha256)) {
    return nullptr;
  }
  return dict.release();
}

// Runs an engine step of the report, its error becoming the pending Python exception.
template <typename Step>
bool engine_step(Step&& step) {
  // Exceptions must not cross into the interpreter as C++ exceptions, so an engine error becomes a
  // ValueError with the engine's message, and a failed allocation a MemoryError. Other exception
  // types are not caught here and pass through to the caller.
  try {
    step();
    return true;
  } catch (const TrindleError& error) {
    PyErr_SetString(PyExc_ValueError, error.message().c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  // Reached only after one of the handlers has set the Python exception, so a false result can be
  // answered with a plain null return.
  return false;
}

}  // namespace lowering_report

// Builds the report in insertion order: scope, probe, certificate replay, counts, a bounded sample
// of certificates, then the rejections. The engine's consistency check runs late, so a summary it
// refuses costs the whole dict built so far, and the caller gets null with a ValueError set.
PyObject* build_relation_discovery_report(const builder_bridge::RelationDiscoveryReportSummary& s) {
  using namespace lowering_report;
  Ref scope = new_dict();
  if (!scope || !dict_set_str(scope.get(), "execution_mode", "recurrence") ||
      !dict_set_str(scope.get(), "color_accuracy", s.color_accuracy) ||
      !dict_set_str(scope.get(), "representation", "recurrence-direct-plan-v2") ||
      !dict_set_str(scope.get(), "lc_flow_layout", recurrence_strategy_name(s.strategy))) {
    return nullptr;
  }
  // Declared outside the step because the lambda fills it by reference; it is moved into the
  // replay dict only once the step has succeeded.
  std::string set_digest;
  if (!engine_step([&] { set_digest = builder_bridge::relation_certificate_set_sha256(s); })) return nullptr;
  Ref replay = new_dict();
  // The status depends only on whether there are certificates: an empty list gives
  // "no-certified-relations", and one or more give "verified". The set digest is written in both
  // cases.
  if (!replay || !dict_set_str(replay.get(), "algorithm", s.algorithm) ||
      !dict_set_str(replay.get(), "status", s.certificates.empty() ? "no-certified-relations" : "verified") ||
      !dict_set_string(replay.get(), "certificate_set_sha256", std::move(set_digest))) {
    return nullptr;
  }
  Ref dict = new_dict();
  PyObject* d = dict.get();
  // The savings are derived from the before and after counts written just above them: 100 before
  // and 60 after give 40. If the count has grown, the savings read 0 and the growth shows only in
  // the two counts.
  if (!dict || !dict_set_u64(d, "schema_version", 1) ||
      !dict_set_str(d, "requested_mode", relation_discovery_mode_name(s.requested_mode)) ||
      !dict_set_str(d, "state", s.state) || !dict_set_object(d, "scope", scope.release()) ||
      !dict_set_object(d, "probe", probe_dict(s)) || !dict_set_object(d, "certificate_replay", replay.release()) ||
      !dict_set_u64(d, "numerical_candidate_count", s.numerical_candidate_count) ||
      !dict_set_u64(d, "uncertified_candidate_count", s.uncertified_candidate_count) ||
      !dict_set_u64(d, "rejected_hypothesis_count", s.rejected_hypothesis_count) ||
      !dict_set_u64(d, "exact_certified_relation_count", s.exact_certified_relation_count) ||
      !dict_set_u64(d, "applied_relation_count", s.applied_relation_count) ||
      !dict_set_u64(d, "interaction_evaluation_count_before", s.interaction_evaluation_count_before) ||
      !dict_set_u64(d, "interaction_evaluation_count_after", s.interaction_evaluation_count_after) ||
      !dict_set_u64(d, "interaction_evaluation_savings",
                    saturating_difference(s.interaction_evaluation_count_before, s.interaction_evaluation_count_after)) ||
      !dict_set_u64(d, "current_count_before", s.current_count_before) ||
      !dict_set_u64(d, "current_count_after", s.current_count_after) ||
      !dict_set_u64(d, "contribution_count_before", s.contribution_count_before) ||
      !dict_set_u64(d, "contribution_count_after", s.contribution_count_after) ||
      !dict_set_u64(d, "scale_copy_row_count", s.scale_copy_row_count)) {
    return nullptr;
  }
  Ref certificates = Ref::steal(PyList_New(0));
  if (!certificates) return nullptr;
  // Takes certificates from the front of the list, so the sample depends on the summary's order.
  // Both bounds are tested, which lets a shorter list end the loop early.
  for (std::size_t i = 0; i < s.certificates.size() && i < kCertificateSampleBound; ++i) {
    if (!list_append(certificates.get(), certificate_dict(s, s.certificates[i]))) return nullptr;
  }
  // The count and the flag come from the full list, so a reader can see that entries were left out
  // of the sample.
  if (!dict_set_object(d, "certificates", certificates.release()) ||
      !dict_set_u64(d, "certificate_count", s.certificates.size()) ||
      !dict_set_bool(d, "certificates_truncated", s.certificates.size() > kCertificateSampleBound)) {
    return nullptr;
  }
  Ref rejected = Ref::steal(PyList_New(0));
  if (!rejected) return nullptr;
  // Writes out each retained rejection without a bound of its own; any limit was applied before
  // the summary reached this function. Each reason is wrapped in a dict of its own.
  for (const std::string& reason : s.retained_rejected_candidates) {
    Ref row = new_dict();
    if (!row || !dict_set_str(row.get(), "reason", reason) || !list_append(rejected.get(), row.release())) return nullptr;
  }
  if (!dict_set_object(d, "rejected_candidates", rejected.release())) return nullptr;
  Ref diagnostics = new_dict();
  PyObject* g = diagnostics.get();
  // Truncation is found by comparing totals: 40 rejected with 16 retained gives true, while 16 and
  // 16 gives false.
  const std::uint64_t retained = s.retained_rejected_candidates.size();
  if (!diagnostics || !dict_set_u64(g, "total_rejected_hypothesis_count", s.rejected_hypothesis_count) ||
      !dict_set_u64(g, "retained_count", retained) ||
      !dict_set_bool(g, "truncated", s.rejected_hypothesis_count > retained)) {
    return nullptr;
  }
  std::string retained_digest;
  std::string census_digest;
  // The check comes first so that no digest is computed for a summary the engine refuses. All
  // three calls share one step, so the digests are either both filled or not used at all.
  if (!engine_step([&] {
        builder_bridge::check_relation_discovery_report(s);
        retained_digest = builder_bridge::relation_retained_rejections_sha256(s);
        census_digest = builder_bridge::relation_census_sha256(s);
      })) {
    return nullptr;
  }
  // The policy text follows from the decision digest: when one is present, the report names the
  // full rejection digest policy, otherwise the one that keeps the first 16. The text is chosen
  // here and does not itself limit the retained list.
  if (!dict_set_str(g, "truncation_policy",
                    s.decision_sha256 ? "none-authenticated-full-rejection-digest-v1"
                                      : "first-16-in-canonical-discovery-order-v1") ||
      !dict_set_string(g, "retained_sha256", std::move(retained_digest)) ||
      !dict_set_string(g, "full_census_sha256", std::move(census_digest)) ||
      !dict_set_str(g, "full_rejection_sha256", s.rejection_decision_sha256) ||
      !dict_set_object(d, "rejected_candidate_diagnostics", diagnostics.release()) ||
      !dict_set_str(d, "follow_up_boundary", kFollowUpBoundary)) {
    return nullptr;
  }
  return dict.release();
}

// Takes the outcome by value so that its strings and large lists can be moved into Python
// conversions instead of copied. After a failure the caller can't retry with the same outcome if
// it was moved in.
PyObject* build_recurrence_lowering_report(builder_bridge::DirectLoweringOutcome o) {
  using namespace lowering_report;
  Ref dict = new_dict();
  PyObject* d = dict.get();
  // Only the contracted color union needs the contracted capability; any other strategy asks for
  // the "lc" one. The choice becomes the first of the two required runtime capabilities.
  const char* color_capability = o.strategy == RecurrenceStrategy::ContractedColorUnion
                                     ? "trindle.recurrence-color.contracted.v1"
                                     : "trindle.recurrence-color.lc.v1";
  // The chain runs from left to right, and that order matters: `inspection_summary_dict` still
  // reads the outcome, so it comes before the resolved helicities and amplitude destinations are
  // moved out. The strings moved earlier in the chain are not read by the summary. A new summary
  // field that uses one of them would have to be set before its move.
  if (!dict || !dict_set_str(d, "kind", "velmorra-recurrence-direct-lowering-result") ||
      !dict_set_u64(d, "schema_version", 4) ||
      !dict_set_str(d, "builder_input_abi", "velmorra-recurrence-builder-input-v2") ||
      !dict_set_string(d, "builder_input_sha256", std::move(o.builder_input_sha256)) ||
      !dict_set_str(d, "template_input_abi", "velmorra-recurrence-template-input-v1") ||
      !dict_set_string(d, "template_input_sha256", std::move(o.template_input_sha256)) ||
      !dict_set_string(d, "prepared_kernel_pack_digest", std::move(o.prepared_kernel_pack_digest)) ||
      !dict_set_str(d, "direct_template_abi", "velmorra-recurrence-direct-template-v1") ||
      !dict_set_string(d, "direct_template_catalog_digest", std::move(o.direct_template_catalog_digest)) ||
      !dict_set_str(d, "recurrence_plan_abi", "velmorra-recurrence-plan-v2") ||
      !dict_set_str(d, "runtime_layout_abi", "velmorra-recurrence-runtime-layout-v2") ||
      !dict_set_object(d, "required_runtime_capabilities",
                       result_value(std::vector<std::string>{color_capability,
                                                             "trindle.recurrence-direct-arena.complex-f64.v1"})) ||
      !dict_set_object(d, "runtime_container", runtime_container_dict(o.runtime_container)) ||
      !dict_set_object(d, "inspection_summary", inspection_summary_dict(o)) ||
      !dict_set_resolved_helicities(d, std::move(o.resolved_helicities)) ||
      !dict_set_amplitude_destinations(d, std::move(o.amplitude_destinations))) {
    return nullptr;
  }
  // Unlike the inspection summary, this entry lists the sector IDs, and the key is set to None
  // when there is no certificate, so it is present in any finished report.
  if (const auto& certificate = o.structural_zero_certificate) {
    Ref entry = new_dict();
    PyObject* e = entry.get();
    // A copy is made because the certificate is reached through a const reference and
    // `dict_set_sector_ids` is given a vector to consume.
    std::vector<std::uint32_t> ids = certificate->sector_ids;
    if (!entry || !dict_set_str(e, "proof_kind", "complete-recurrence-closure-target-domain-v1") ||
        !dict_set_sector_ids(e, std::move(ids)) || !dict_set_str(e, "semantic_digest", certificate->semantic_digest) ||
        !dict_set_u32(e, "sector_count", certificate->sector_count) ||
        !dict_set_u32(e, "resolved_helicity_count", certificate->resolved_helicity_count) ||
        !dict_set_object(d, "structural_zero_physical_sector_certificate", entry.release())) {
      return nullptr;
    }
  } else if (!set_none(d, "structural_zero_physical_sector_certificate")) {
    return nullptr;
  }
  // Describes the dispatch payload by size and digest only; the bytes are not part of the report.
  // The base layout digest names the runtime layout it belongs to.
  if (const auto& dispatch = o.helicity_dispatch) {
    Ref entry = new_dict();
    PyObject* e = entry.get();
    if (!entry || !dict_set_str(e, "abi", "velmorra-recurrence-helicity-dispatch-v1") ||
        !dict_set_u64(e, "size_bytes", dispatch->payload_size) || !dict_set_str(e, "sha256", dispatch->payload_sha256) ||
        !dict_set_str(e, "base_runtime_layout_digest", dispatch->base_runtime_layout_digest) ||
        !dict_set_u64(e, "resolved_helicity_count", dispatch->resolved_helicity_count) ||
        !dict_set_object(d, "helicity_dispatch", entry.release())) {
      return nullptr;
    }
  } else if (!set_none(d, "helicity_dispatch")) {
    return nullptr;
  }
  // The exact sections are moved out here, as the last large part of the outcome. The profile that
  // follows does not read them, so it may be built afterwards.
  if (!dict_set_object(d, "exact_sections", recurrence_exact_sections_to_dict(std::move(o.exact_sections))) ||
      !dict_set_object(d, "generation_profile", generation_profile_dict(o))) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace trindle::py
