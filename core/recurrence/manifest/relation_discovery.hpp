// The relation-discovery summary of a recurrence plan: what the build-time relation discovery
// requested, probed, certified and changed in the schedule, with bounded samples of its
// certificates and rejected candidates and the commitments to its full rejection census.
//
// Reading checks shape and value types only (family `kManifestRecords`); digests and decimal
// texts are kept as written. The consistency rules are `check_relation_discovery_summary`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// "diagnostic", "certified-reuse".
enum class RecurrenceRelationRequestedMode : std::uint8_t { Diagnostic, CertifiedReuse };
const EnumSpec& json_enum_spec(const RecurrenceRelationRequestedMode*);

struct RecurrenceRelationDiscoveryScope {
  std::string execution_mode;
  std::string color_accuracy;
  std::string representation;
  std::string lc_flow_layout;  // a plain name here, any text reads

  bool operator==(const RecurrenceRelationDiscoveryScope&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationDiscoveryScope*);

// In the array form the four optional digests are given, as null for none.
struct RecurrenceRelationDiscoveryProbe {
  std::string status;
  std::uint32_t precision_digits = 0;
  std::uint32_t probe_count = 0;
  std::uint32_t verification_probe_count = 0;
  std::uint32_t effective_projection_count = 0;
  std::uint64_t seed = 0;
  bool deterministic = false;
  bool candidate_only = false;
  std::uint64_t tested_hypothesis_count = 0;
  std::uint64_t verification_rejected_count = 0;
  std::optional<std::string> runtime_parameter_schema_sha256;
  std::optional<std::string> candidate_observation_batch_sha256;
  std::optional<std::string> verification_observation_batch_sha256;
  std::optional<std::string> decision_sha256;
  std::string rejection_decision_sha256;

  bool operator==(const RecurrenceRelationDiscoveryProbe&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationDiscoveryProbe*);

struct RecurrenceRelationCertificateReplay {
  std::string algorithm;
  std::string status;
  std::string certificate_set_sha256;

  bool operator==(const RecurrenceRelationCertificateReplay&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationCertificateReplay*);

struct RecurrenceRelationRejectedDiagnostics {
  std::uint64_t total_rejected_hypothesis_count = 0;
  std::uint64_t retained_count = 0;
  bool truncated = false;
  std::string truncation_policy;
  std::string retained_sha256;
  std::string full_census_sha256;
  std::string full_rejection_sha256;

  bool operator==(const RecurrenceRelationRejectedDiagnostics&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationRejectedDiagnostics*);

// An exact complex rational factor, its four integers as the decimal texts written.
struct RecurrenceRelationExactFactor {
  std::string real_numerator;
  std::string real_denominator;
  std::string imag_numerator;
  std::string imag_denominator;

  bool operator==(const RecurrenceRelationExactFactor&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationExactFactor*);

// One exactly certified relation: `current_id` is `factor_exact_rational` times
// `representative_id`.
struct RecurrenceRelationCertificateSample {
  std::string algorithm;
  std::uint64_t current_id = 0;
  std::uint64_t representative_id = 0;
  RecurrenceRelationExactFactor factor_exact_rational;
  std::string current_term_vector_sha256;
  std::string representative_term_vector_sha256;
  std::string proof_sha256;

  bool operator==(const RecurrenceRelationCertificateSample&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationCertificateSample*);

struct RecurrenceRelationRejectedCandidate {
  std::string reason;

  bool operator==(const RecurrenceRelationRejectedCandidate&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationRejectedCandidate*);

// Twenty-five fields; in the array form `rejected_candidate_diagnostics` (the 24th) may be left
// off, `follow_up_boundary` may not.
struct RecurrenceRelationDiscoverySummary {
  std::uint16_t schema_version = 0;
  RecurrenceRelationRequestedMode requested_mode = RecurrenceRelationRequestedMode::Diagnostic;
  std::string state;
  RecurrenceRelationDiscoveryScope scope;
  RecurrenceRelationDiscoveryProbe probe;
  RecurrenceRelationCertificateReplay certificate_replay;
  std::uint64_t numerical_candidate_count = 0;
  std::uint64_t uncertified_candidate_count = 0;
  std::uint64_t rejected_hypothesis_count = 0;
  std::uint64_t exact_certified_relation_count = 0;
  std::uint64_t applied_relation_count = 0;
  std::uint64_t interaction_evaluation_count_before = 0;
  std::uint64_t interaction_evaluation_count_after = 0;
  std::uint64_t interaction_evaluation_savings = 0;
  std::uint64_t current_count_before = 0;
  std::uint64_t current_count_after = 0;
  std::uint64_t contribution_count_before = 0;
  std::uint64_t contribution_count_after = 0;
  std::uint64_t scale_copy_row_count = 0;
  std::vector<RecurrenceRelationCertificateSample> certificates;
  std::uint64_t certificate_count = 0;
  bool certificates_truncated = false;
  std::vector<RecurrenceRelationRejectedCandidate> rejected_candidates;
  std::optional<RecurrenceRelationRejectedDiagnostics> rejected_candidate_diagnostics;
  std::string follow_up_boundary;

  bool operator==(const RecurrenceRelationDiscoverySummary&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRelationDiscoverySummary*);

// The list readers of the summary's two sample lists: a JSON array read in order at the
// reader's position ("a sequence" otherwise); the first failing element ends the read.
std::vector<RecurrenceRelationCertificateSample> deserialize_certificate_samples(JsonTextReader& reader);
std::vector<RecurrenceRelationRejectedCandidate> deserialize_rejected_candidates(JsonTextReader& reader);

}  // namespace trindle
