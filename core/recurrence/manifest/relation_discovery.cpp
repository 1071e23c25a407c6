/*
 * Builds the tables that tie the members of the relation-discovery records to their JSON keys, and
 * reads the two sample lists. A caller selects a table by overload, through a pointer whose type
 * alone matters, and gets a reference that stays valid while the program runs. The summary's table
 * lists nested records such as the scope, probe and certificate replay as ordinary fields, and
 * their own overloads describe their contents. Entry order is part of the format because a record
 * can also be written as a positional array.
 */
#include "recurrence/manifest/relation_discovery.hpp"

#include "json/record.hpp"

namespace trindle {

// The pointer is unnamed and unread, so a null pointer of the right type is enough to select this
// overload. The static is built on the first call, under the language's guarantee that concurrent
// first calls initialise it once, and later calls return the same object.
const EnumSpec& json_enum_spec(const RecurrenceRelationRequestedMode*) {
  // No enumerator values are passed, so the texts must stay in enumerator order: "diagnostic" at 0
  // for Diagnostic, "certified-reuse" at 1 for CertifiedReuse. A new mode needs its text at the
  // matching place.
  static const EnumSpec spec = make_enum_spec("RecurrenceRelationRequestedMode", {"diagnostic", "certified-reuse"});
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRelationDiscoveryScope*) {
  using R = RecurrenceRelationDiscoveryScope;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationDiscoveryScope", kManifestRecords, {
      field<&R::execution_mode>("execution_mode"),
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::representation>("representation"),
      field<&R::lc_flow_layout>("lc_flow_layout"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRelationDiscoveryProbe*) {
  using R = RecurrenceRelationDiscoveryProbe;
  // The optional digests are entries eleven to fourteen of fifteen, and the required rejection
  // digest comes last. Omitting one of them from an array, instead of writing null, would move the
  // rejection digest into the wrong slot. Reordering these lines would change the array format in
  // the same way, even though the object form would still read.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationDiscoveryProbe", kManifestRecords, {
      field<&R::status>("status"),
      field<&R::precision_digits>("precision_digits"),
      field<&R::probe_count>("probe_count"),
      field<&R::verification_probe_count>("verification_probe_count"),
      field<&R::effective_projection_count>("effective_projection_count"),
      field<&R::seed>("seed"),
      field<&R::deterministic>("deterministic"),
      field<&R::candidate_only>("candidate_only"),
      field<&R::tested_hypothesis_count>("tested_hypothesis_count"),
      field<&R::verification_rejected_count>("verification_rejected_count"),
      field<&R::runtime_parameter_schema_sha256>("runtime_parameter_schema_sha256", Presence::Optional),
      field<&R::candidate_observation_batch_sha256>("candidate_observation_batch_sha256", Presence::Optional),
      field<&R::verification_observation_batch_sha256>("verification_observation_batch_sha256", Presence::Optional),
      field<&R::decision_sha256>("decision_sha256", Presence::Optional),
      field<&R::rejection_decision_sha256>("rejection_decision_sha256"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRelationCertificateReplay*) {
  using R = RecurrenceRelationCertificateReplay;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationCertificateReplay", kManifestRecords, {
      field<&R::algorithm>("algorithm"),
      field<&R::status>("status"),
      field<&R::certificate_set_sha256>("certificate_set_sha256"),
  });
  return spec;
}

// The summary may lack this record altogether, but once it is present all seven fields are
// required. The counts are taken as written: a retained count of 3 beside a list of two rejected
// candidates is not noticed while reading.
const RecordSpec& json_record_spec(const RecurrenceRelationRejectedDiagnostics*) {
  using R = RecurrenceRelationRejectedDiagnostics;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationRejectedDiagnostics", kManifestRecords, {
      field<&R::total_rejected_hypothesis_count>("total_rejected_hypothesis_count"),
      field<&R::retained_count>("retained_count"),
      field<&R::truncated>("truncated"),
      field<&R::truncation_policy>("truncation_policy"),
      field<&R::retained_sha256>("retained_sha256"),
      field<&R::full_census_sha256>("full_census_sha256"),
      field<&R::full_rejection_sha256>("full_rejection_sha256"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRelationExactFactor*) {
  using R = RecurrenceRelationExactFactor;
  // Keeping the integers as text means no 64-bit limit or rounding applies to them. For example
  // "1", "2", "0", "1" stands for 1/2 with no imaginary part. The table does not look at the value
  // of a denominator, so code that does arithmetic with these must handle zero itself.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationExactFactor", kManifestRecords, {
      field<&R::real_numerator>("real_numerator"),
      field<&R::real_denominator>("real_denominator"),
      field<&R::imag_numerator>("imag_numerator"),
      field<&R::imag_denominator>("imag_denominator"),
  });
  return spec;
}

// The factor is a nested record read through the table for RecurrenceRelationExactFactor, so a
// change there also changes the format of every certificate sample.
const RecordSpec& json_record_spec(const RecurrenceRelationCertificateSample*) {
  using R = RecurrenceRelationCertificateSample;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationCertificateSample", kManifestRecords, {
      field<&R::algorithm>("algorithm"),
      field<&R::current_id>("current_id"),
      field<&R::representative_id>("representative_id"),
      field<&R::factor_exact_rational>("factor_exact_rational"),
      field<&R::current_term_vector_sha256>("current_term_vector_sha256"),
      field<&R::representative_term_vector_sha256>("representative_term_vector_sha256"),
      field<&R::proof_sha256>("proof_sha256"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRelationRejectedCandidate*) {
  using R = RecurrenceRelationRejectedCandidate;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationRejectedCandidate", kManifestRecords, {
      field<&R::reason>("reason"),
  });
  return spec;
}

// The requested mode is an enumeration and accepts just its listed texts, while the state is free
// text. Derived numbers are stored, not recomputed: 100 evaluations before, 60 after and savings
// of 5 would still read, although the difference is 40. Likewise the certificate count is separate
// from the length of the certificate list, which may be a truncated sample.
const RecordSpec& json_record_spec(const RecurrenceRelationDiscoverySummary*) {
  using R = RecurrenceRelationDiscoverySummary;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRelationDiscoverySummary", kManifestRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::requested_mode>("requested_mode"),
      field<&R::state>("state"),
      field<&R::scope>("scope"),
      field<&R::probe>("probe"),
      field<&R::certificate_replay>("certificate_replay"),
      field<&R::numerical_candidate_count>("numerical_candidate_count"),
      field<&R::uncertified_candidate_count>("uncertified_candidate_count"),
      field<&R::rejected_hypothesis_count>("rejected_hypothesis_count"),
      field<&R::exact_certified_relation_count>("exact_certified_relation_count"),
      field<&R::applied_relation_count>("applied_relation_count"),
      field<&R::interaction_evaluation_count_before>("interaction_evaluation_count_before"),
      field<&R::interaction_evaluation_count_after>("interaction_evaluation_count_after"),
      field<&R::interaction_evaluation_savings>("interaction_evaluation_savings"),
      field<&R::current_count_before>("current_count_before"),
      field<&R::current_count_after>("current_count_after"),
      field<&R::contribution_count_before>("contribution_count_before"),
      field<&R::contribution_count_after>("contribution_count_after"),
      field<&R::scale_copy_row_count>("scale_copy_row_count"),
      field<&R::certificates>("certificates"),
      field<&R::certificate_count>("certificate_count"),
      field<&R::certificates_truncated>("certificates_truncated"),
      field<&R::rejected_candidates>("rejected_candidates"),
      field<&R::rejected_candidate_diagnostics>("rejected_candidate_diagnostics", Presence::OptionalDefaulted),
      field<&R::follow_up_boundary>("follow_up_boundary"),
  });
  return spec;
}

// The element type selects the table above. The list is returned by value, so when an element
// fails the caller receives no partial list of the earlier ones.
std::vector<RecurrenceRelationCertificateSample> deserialize_certificate_samples(JsonTextReader& reader) {
  return read_json_list<RecurrenceRelationCertificateSample>(reader);
}

std::vector<RecurrenceRelationRejectedCandidate> deserialize_rejected_candidates(JsonTextReader& reader) {
  return read_json_list<RecurrenceRelationRejectedCandidate>(reader);
}

}  // namespace trindle
