/*
 * Validates the inspection summary of a recurrence plan: identity and digests first, then the
 * schedule's counts against the construction, arena, selector-work and certificate records that
 * restate them. `check_recurrence_inspection_summary` drives the other checks here and hands them
 * the flow layout and schedule counts they compare with. The layout decides which optional records
 * must, may or must not be present. The checks keep no state between calls and stop at the first
 * failure, so their order decides which error is reported.
 */
#include <cmath>
#include <limits>
#include <unordered_set>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/manifest_ids.hpp"

namespace trindle {
namespace {

constexpr std::string_view kInspectionMemberPath = "schedule/recurrence-direct-schedule-v2.bin";
constexpr std::string_view kProjectionCertificatePath = "proof/recurrence-color-projection-v1.bin";

// Finite and not below zero; -0.0 passes.
bool is_finite_nonnegative(double value) noexcept { return std::isfinite(value) && !(value < 0); }

// Source rows + contributions + finalizations + closures.
std::uint64_t selector_row_sum(std::uint64_t sources, std::uint64_t contributions, std::uint64_t finalizations,
                               std::uint64_t closures) {
  // The running sum is both operand and result of the later additions. The short-circuit stops at
  // the first overflow, so a wrapped partial sum is never added to or returned.
  std::uint64_t sum = 0;
  if (!checked_add(sources, contributions, sum) || !checked_add(sum, finalizations, sum) ||
      !checked_add(sum, closures, sum)) {
    throw TrindleError::artifact("recurrence selector row count overflows u64");
  }
  return sum;
}

}  // namespace

void check_recurrence_inspection_summary(const RecurrenceInspectionSummary& inspection, std::string_view process_id,
                                         std::string_view color_accuracy) {
  // A plan built for other interfaces is reported as incompatible before its digests and counts
  // are judged by rules that may not fit it.
  if (inspection.execution_mode != "recurrence" || inspection.recurrence_plan_abi != recurrence_ids::kRecurrencePlanAbi ||
      inspection.runtime_layout_abi != recurrence_ids::kRuntimeLayoutAbi ||
      inspection.direct_template_abi != recurrence_ids::kDirectTemplateAbi) {
    throw TrindleError::compatibility("recurrence inspection summary does not match Direct-Arena v2");
  }
  if (inspection.process_id != process_id) {
    throw TrindleError::integrity("recurrence inspection process id does not match its execution manifest");
  }
  check_recurrence_sha256_text(inspection.semantic_digest, "recurrence semantic plan");
  check_recurrence_sha256_text(inspection.schedule_digest, "recurrence root schedule");
  check_recurrence_sha256_text(inspection.runtime_layout_digest, "recurrence Direct-Arena runtime layout");
  const RecurrenceScheduleSummary& schedule = inspection.schedule;
  const RecurrenceLcFlowLayout layout = inspection.lc_flow_layout;
  check_retained_helicity_counts(schedule.retained_helicity_count, schedule.resolved_helicity_count);
  check_recurrence_construction_summary(inspection.construction, schedule.current_count, schedule.contribution_count);
  check_recurrence_direct_arena_summary(inspection.direct_arena, layout);
  // Both or neither: comparing the two presence flags catches a certificate without a policy as
  // well as a policy without a certificate. The arena check above has already matched a present
  // policy to the layout.
  if (inspection.selector_work_certificate.has_value() != inspection.direct_arena.cache_footprint_policy.has_value()) {
    throw TrindleError::integrity(
        "recurrence selector-work certificate and cache-footprint policy must be declared together");
  }
  if (inspection.selector_work_certificate) {
    check_selector_work_certificate(*inspection.selector_work_certificate, layout, schedule,
                                    inspection.direct_arena.semantic_component_count, inspection.sector_count);
  }
  // Unlike the certificates around it, the container member is not optional, so this runs for each
  // layout.
  check_runtime_container_member(inspection.runtime_container_member);
  if (inspection.color_projection_certificate) {
    check_color_projection_certificate_reference(*inspection.color_projection_certificate, layout);
  }
  if (inspection.relation_discovery) {
    check_relation_discovery_summary(*inspection.relation_discovery, color_accuracy, layout, schedule.current_count,
                                     schedule.contribution_count);
  }
  // The structural-zero certificate goes exactly with the contracted layout: required there,
  // refused elsewhere. The two throws cover the two ways of breaking that pairing.
  const bool contracted = layout == RecurrenceLcFlowLayout::ContractedColorUnion;
  if (inspection.structural_zero_physical_sector_certificate) {
    if (!contracted) {
      throw TrindleError::integrity("structural-zero physical-sector certificate is restricted to contracted recurrence");
    }
    check_structural_zero_sector_certificate(*inspection.structural_zero_physical_sector_certificate,
                                             inspection.sector_count, schedule.resolved_helicity_count);
  } else if (contracted) {
    throw TrindleError::integrity(
        "contracted recurrence inspection omitted its structural-zero physical-sector certificate");
  }
  check_generation_timings(inspection.generation_timings_seconds);
  // Source rows and finalizations are each bounded by the current count, not their sum: with 10
  // currents, 10 source rows and 4 finalizations pass, while 11 source rows fail.
  if (schedule.source_row_count > schedule.current_count || schedule.finalization_count > schedule.current_count) {
    throw TrindleError::integrity("recurrence inspection schedule disagrees with its top-level counts");
  }
}

void check_retained_helicity_counts(std::uint64_t retained_helicity_count, std::uint64_t resolved_helicity_count) {
  // Equality is allowed, and a retained count of 0 forces a resolved count of 0. The
  // helicity-selector companion later asks for equality.
  if (resolved_helicity_count > retained_helicity_count) {
    throw TrindleError::integrity("recurrence resolved helicities exceed retained helicities");
  }
}

void check_recurrence_construction_summary(const RecurrenceConstructionSummary& construction,
                                           std::uint64_t current_count, std::uint64_t contribution_count) {
  // Peaks cannot lie below the final counts. A ratio must reach 1.0 only when its final count is
  // nonzero, since peak over final has no value for 0: a peak of 12 over 8 final currents gives
  // 1.5, but with 0 currents any finite nonnegative ratio passes. NaN and infinity fail the
  // finiteness test.
  const bool consistent =
      construction.peak_current_count >= current_count && construction.peak_contribution_count >= contribution_count &&
      is_finite_nonnegative(construction.peak_to_final_current_ratio) &&
      is_finite_nonnegative(construction.peak_to_final_contribution_ratio) &&
      (current_count == 0 || construction.peak_to_final_current_ratio >= 1.0) &&
      (contribution_count == 0 || construction.peak_to_final_contribution_ratio >= 1.0);
  if (!consistent) throw TrindleError::integrity("recurrence construction summary is inconsistent with the final schedule");
}

void check_recurrence_direct_arena_summary(const RecurrenceDirectArenaSummary& arena, RecurrenceLcFlowLayout layout) {
  // Arena plus reuse has to give the semantic count: 60 arena components and 40 reused make 100.
  // For an arena of 120 against 100 semantic components the reuse must be 0. The sum is formed
  // before the case is chosen, so an overflow is refused in both.
  std::uint64_t components = 0;
  if (!checked_add(arena.current_arena_components, arena.arena_component_reuse_count, components)) {
    throw TrindleError::artifact("recurrence Direct-Arena component count overflows u64");
  }
  // The reuse count is what the semantic components exceed the arena by, 0 for an arena at least
  // as large as they are (one with components no current uses).
  const bool consistent = arena.semantic_component_count >= arena.current_arena_components
                              ? components == arena.semantic_component_count
                              : arena.arena_component_reuse_count == 0;
  if (!consistent) throw TrindleError::integrity("recurrence Direct-Arena component reuse count is inconsistent");
  // Any nonzero packing or scatter size marks a plan that this arena format does not accept, hence
  // a compatibility error rather than an integrity one.
  if (arena.packed_input_bytes != 0 || arena.packed_output_bytes != 0 || arena.scatter_bytes != 0) {
    throw TrindleError::compatibility("Direct-Arena v2 must not declare packed input, packed output, or scatter bytes");
  }
  // An absent policy passes here. A present one is fixed by the layout: topology replay takes the
  // selector-active maximum, every other layout the persisted arena.
  if (arena.cache_footprint_policy) {
    const RecurrenceCacheFootprintPolicy expected = layout == RecurrenceLcFlowLayout::TopologyReplay
                                                        ? RecurrenceCacheFootprintPolicy::SelectorActiveMaxV1
                                                        : RecurrenceCacheFootprintPolicy::PersistedArenaV1;
    if (*arena.cache_footprint_policy != expected) {
      throw TrindleError::integrity("recurrence Direct-Arena cache-footprint policy disagrees with its flow layout");
    }
  }
}

void check_selector_work_certificate(const RecurrenceSelectorWorkCertificate& certificate,
                                     RecurrenceLcFlowLayout layout, const RecurrenceScheduleSummary& schedule,
                                     std::uint64_t semantic_component_count, std::uint64_t sector_count) {
  if (certificate.schema_version != 1 || certificate.binding != "runtime_layout_digest") {
    throw TrindleError::compatibility("recurrence selector-work certificate identity is unsupported");
  }
  const RecurrenceSelectorPersistedUnion& persisted = certificate.persisted_union;
  const auto fail_union = [] {
    throw TrindleError::integrity("recurrence persisted selector-work summary disagrees with the inspection schedule");
  };
  // The union repeats the schedule's counts and must match them exactly, except that the semantic
  // component count is compared with the arena's. The representatives are later bounded by these
  // figures, so they are settled first.
  if (persisted.current_count != schedule.current_count ||
      persisted.semantic_component_count != semantic_component_count ||
      persisted.source_row_count != schedule.source_row_count ||
      persisted.contribution_count != schedule.contribution_count ||
      persisted.finalization_count != schedule.finalization_count ||
      persisted.closure_count != schedule.closure_term_count) {
    fail_union();
  }
  // The stated total is recomputed: 4 sources, 20 contributions, 8 finalizations and 2 closures
  // need a row count of 34. An overflowing sum throws from the helper with its own message.
  if (persisted.row_count != selector_row_sum(persisted.source_row_count, persisted.contribution_count,
                                              persisted.finalization_count, persisted.closure_count)) {
    fail_union();
  }

  const std::vector<RecurrenceSelectorRepresentative>& representatives = certificate.representatives;
  if (representatives.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::Artifact, "{} count exceeds the u32 identifier domain", "recurrence selector-work representatives");
  }
  // Topology replay needs at least one representative and an all-flow union must have none. The
  // remaining case accepts an empty list, or a filled one if the schedule has replay targets.
  const bool layout_allows =
      layout == RecurrenceLcFlowLayout::TopologyReplay    ? !representatives.empty()
      : layout == RecurrenceLcFlowLayout::AllFlowUnion    ? representatives.empty()
                                                          : representatives.empty() || schedule.replay_target_count != 0;
  if (!layout_allows) throw TrindleError::integrity("recurrence selector-work representatives disagree with the flow layout");

  // Collects the sectors seen so far. As sector ids must be below the sector count and may not
  // repeat, there can be no more representatives than sectors.
  std::unordered_set<std::uint64_t> sectors;
  sectors.reserve(representatives.size());
  std::uint64_t public_flows = 0;
  for (const RecurrenceSelectorRepresentative& r : representatives) {
    // The row sum first: an overflowing sum is reported as such, not as an inconsistency.
    const std::uint64_t rows =
        selector_row_sum(r.source_row_count, r.contribution_count, r.finalization_count, r.closure_count);
    // Each representative is bounded by the union on its own, and the counts are not added across
    // representatives. Two of them with 70 and 60 contributions both fit a union of 100. Requiring
    // at least one public flow keeps out entries that stand for nothing.
    const bool consistent = r.representative_sector_id < sector_count && r.public_flow_count >= 1 &&
                            r.current_count <= persisted.current_count &&
                            r.semantic_component_count <= persisted.semantic_component_count &&
                            r.source_row_count <= persisted.source_row_count &&
                            r.contribution_count <= persisted.contribution_count &&
                            r.finalization_count <= persisted.finalization_count &&
                            r.closure_count <= persisted.closure_count &&
                            r.amplitude_destination_count <= schedule.amplitude_destination_count && r.row_count == rows;
    if (!consistent) throw TrindleError::integrity("recurrence selector-work representative is inconsistent");
    // `insert` reports false in `second` for a sector already present, so lookup and recording are
    // one step.
    if (!sectors.insert(r.representative_sector_id).second) {
      throw TrindleError::integrity("recurrence selector-work representative sector is duplicated");
    }
    if (!checked_add(public_flows, r.public_flow_count, public_flows)) {
      throw TrindleError::artifact("recurrence selector-work public-flow count overflows u64");
    }
  }
  // The flows must account for every replay target: representatives with 2, 2 and 1 flows need a
  // target count of 5. An empty list skips the comparison, because a layout that permits one may
  // still have targets.
  if (!representatives.empty() && public_flows != schedule.replay_target_count) {
    throw TrindleError::integrity("recurrence selector-work public-flow count disagrees with replay targets");
  }
}

void check_runtime_container_member(const RecurrenceRuntimeContainerMember& member) {
  // The text is compared exactly, with no normalization, so even an equivalent spelling such as a
  // leading "./" is refused, and with the Security kind.
  if (member.path != kInspectionMemberPath) {
    fail(ErrorKind::Security, "Direct-Arena v2 inspection member path must be exactly {}", quoted(kInspectionMemberPath));
  }
  if (member.size_bytes == 0) throw TrindleError::artifact("Direct-Arena v2 plan member size is outside canonical bounds");
  // The member may fill its container completely. Since an empty member is refused just above, a
  // container of size 0 fails here too.
  if (member.size_bytes > member.container_size_bytes) {
    throw TrindleError::artifact("Direct-Arena v2 plan member/container sizes are inconsistent");
  }
  check_recurrence_sha256_text(member.sha256, "recurrence Direct-Arena plan member");
}

void check_color_projection_certificate_reference(const RecurrenceColorProjectionCertificate& certificate,
                                                  RecurrenceLcFlowLayout layout) {
  // Called only when a certificate is present, so the layout test means that a plan of any other
  // layout may not carry one. Path, version and proof kind are all fixed values.
  if (layout != RecurrenceLcFlowLayout::TopologyReplay || certificate.path != kProjectionCertificatePath ||
      certificate.schema_version != 1 || certificate.proof_kind != "exact-rectangular-sum-projection") {
    throw TrindleError::compatibility("unsupported recurrence color-projection certificate contract");
  }
  // A recognized certificate can still be refused, either because it is marked as not publishable
  // or because its payload is empty.
  if (!certificate.publishable || certificate.size_bytes == 0) {
    throw TrindleError::integrity("recurrence color-projection certificate metadata is not publishable");
  }
  check_recurrence_sha256_text(certificate.sha256, "recurrence color-projection certificate");
}

void check_structural_zero_sector_certificate(const RecurrenceStructuralZeroPhysicalSectorCertificate& certificate,
                                              std::uint64_t sector_count, std::uint64_t resolved_helicity_count) {
  if (certificate.proof_kind != "complete-recurrence-closure-target-domain-v1") {
    throw TrindleError::compatibility("unsupported recurrence structural-zero physical-sector proof");
  }
  check_recurrence_sha256_text(certificate.semantic_digest, "recurrence structural-zero physical-sector proof");
  // The proof must cover the same sectors and helicities as the inspection. With 6 sectors,
  // anything from 0 to 6 may be certified as structural zeros; 7 fails.
  if (certificate.sector_count != sector_count || certificate.resolved_helicity_count != resolved_helicity_count ||
      certificate.certified_structural_zero_sector_count > certificate.sector_count) {
    throw TrindleError::integrity("recurrence structural-zero physical-sector proof disagrees with its inspection domain");
  }
}

void check_generation_timings(const RecurrenceGenerationTimings& timings) {
  // Zero is accepted, so a stage that took no measurable time passes. NaN, infinities and negative
  // values fail, and the message does not say which timing was at fault.
  for (const double seconds : {timings.python_extraction, timings.catalog_authentication, timings.semantic_construction,
                               timings.direct_lowering, timings.serialization, timings.native_total}) {
    if (!is_finite_nonnegative(seconds)) {
      throw TrindleError::artifact("recurrence Direct-Arena generation timings must be finite and nonnegative");
    }
  }
}

}  // namespace trindle
