// What the lowering report says of relation discovery, gathered from the lowering's outcome, with
// the digests that let a reader check the reported lists: the certificate set, the retained
// rejected candidates and the census of counts. Also the checks of the report's inputs that can
// fail, run by the lowering driver before anything is published.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/recurrence/load/exact_sections.hpp"
#include "recurrence/direct_lowering/relation_discovery.hpp"

namespace trindle::builder_bridge {

inline constexpr std::string_view kRawProbeAlgorithm = "authenticated-independent-recursive-decimal-raw-probes-v2";

// The relation-discovery summary as the report reads it.
struct RelationDiscoveryReportSummary {
  RelationDiscoveryMode requested_mode = RelationDiscoveryMode::Off;
  std::string state;
  std::string color_accuracy;
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  std::uint32_t precision_digits = 0;
  std::uint32_t probe_count = 0;
  std::uint32_t verification_probe_count = 0;
  std::uint32_t effective_projection_count = 0;
  std::uint64_t seed = 0;
  std::string algorithm;
  std::uint64_t tested_hypothesis_count = 0;
  std::uint64_t verification_rejected_count = 0;
  std::optional<std::string> runtime_parameter_schema_sha256;
  std::optional<std::string> candidate_observation_batch_sha256;
  std::optional<std::string> verification_observation_batch_sha256;
  std::optional<std::string> decision_sha256;
  std::string rejection_decision_sha256;
  std::optional<std::string> certificate_set_sha256;
  std::vector<RelationCertificate> certificates;
  std::vector<std::string> retained_rejected_candidates;
  std::uint64_t numerical_candidate_count = 0;
  std::uint64_t uncertified_candidate_count = 0;
  std::uint64_t rejected_hypothesis_count = 0;
  std::uint64_t exact_certified_relation_count = 0;
  std::uint64_t applied_relation_count = 0;
  std::uint64_t current_count_before = 0;
  std::uint64_t current_count_after = 0;
  std::uint64_t contribution_count_before = 0;
  std::uint64_t contribution_count_after = 0;
  std::uint64_t interaction_evaluation_count_before = 0;
  std::uint64_t interaction_evaluation_count_after = 0;
  std::uint64_t scale_copy_row_count = 0;
};

// The summary of a lowering's relation-discovery outcome: empty digest texts read as absent; the
// currents are kept, so their counts before and after are equal; the interaction evaluations are
// the contributions without the relations' own, each certified relation adding one scale-copy
// row in mode "certified-reuse".
RelationDiscoveryReportSummary summarize_relation_discovery(const RelationDiscoveryOutcome& outcome);

// The certificate set's digest as 64 lowercase hexadecimal characters: the summary's own when it
// carries one, else SHA-256 over the domain tag (with its zero byte), the certificate count (u64),
// and per certificate its two IDs (u32), the four factor integers' decimal texts (each after its
// u64 byte length) and its three digest texts, raw. All little-endian.
std::string relation_certificate_set_sha256(const RelationDiscoveryReportSummary& summary);

// SHA-256 texts of the canonical retained-rows document ("native recurrence rejected diagnostics")
// and of the census document ("native recurrence relation census").
std::string relation_retained_rejections_sha256(const RelationDiscoveryReportSummary& summary);
std::string relation_census_sha256(const RelationDiscoveryReportSummary& summary);

// InvalidArgument "authenticated raw relation diagnostics must use zero retained rows" when the
// decision digest is present together with retained rows.
void check_relation_discovery_report(const RelationDiscoveryReportSummary& summary);

// InvalidArgument "recurrence source embedding offset exceeds i64", then "recurrence source
// projection offset exceeds i64", for the first dispatch variant whose start does not fit i64.
void check_source_dispatch_variant_offsets(std::span<const DirectSourceDispatchVariant> variants);

// The report's checks that can fail, on the lowering's results: the dispatch-variant offsets and,
// with a relation-discovery outcome, its report's rule (and its digests' canonicalisation).
void check_lowering_report_inputs(const RecurrenceExactSections& sections,
                                  const std::optional<RelationDiscoveryOutcome>& relation_discovery);

}  // namespace trindle::builder_bridge
