/*
 * Flattens the outcome of a relation discovery into one report summary and derives SHA-256 digests
 * from it. `summarize_relation_discovery` comes first, since the digests and the report check read
 * only the summary. The certificate set is hashed as a binary byte stream, while the retained
 * rejections and the census are hashed as canonical JSON. `check_lowering_report_inputs` runs the
 * offset check, the summary, its check and both JSON digests in one pass and keeps none of their
 * results.
 */
#include "recurrence/builder_bridge/relation_discovery_report.hpp"

#include <array>
#include <limits>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"

namespace trindle::builder_bridge {
namespace relation_discovery_report {

// An empty string in the outcome means the digest is absent; as nullopt it becomes JSON null in
// the census instead of an empty text.
std::optional<std::string> present_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Hashes the value least significant byte first whatever the host's byte order: the 32-bit
// 0x01020304 goes in as 04 03 02 01. Callers name the type explicitly because its width decides
// how many bytes enter the digest.
template <typename Unsigned>
void update_le(Sha256& hash, Unsigned value) {
  std::array<std::uint8_t, sizeof(Unsigned)> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(bytes);
}

// The eight-byte length before the digits keeps neighbouring numbers apart: without it, 1 followed
// by 23 would hash the same bytes as 12 followed by 3.
void update_decimal(Sha256& hash, ExactInteger value) {
  const std::string text = exact_integer_decimal_text(value);
  update_le<std::uint64_t>(hash, text.size());
  hash.update(text);
}

JsonValue optional_text_value(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(JsonNull{});
}

// The bytes are hashed with no tag in front, so it is the `abi` member inside each document that
// separates one kind of digest from another. `context` is only passed to the JSON writer and does
// not enter the hash.
std::string canonical_sha256(const JsonValue& document, std::string_view context) {
  const std::string bytes = canonical_json_bytes(document, context);
  Sha256 hash;
  hash.update(bytes);
  return digest_hex_string(hash.finish());
}

}  // namespace relation_discovery_report

RelationDiscoveryReportSummary summarize_relation_discovery(const RelationDiscoveryOutcome& outcome) {
  using relation_discovery_report::present_text;
  const RelationDiscoveryResults& results = outcome.results;
  RelationDiscoveryReportSummary out;
  out.requested_mode = outcome.mode;
  out.state = outcome.status;
  out.color_accuracy = outcome.color_accuracy;
  out.strategy = outcome.strategy;
  out.precision_digits = outcome.precision_digits;
  out.probe_count = outcome.probe_count;
  out.verification_probe_count = outcome.verification_probe_count;
  out.effective_projection_count = results.effective_projection_count;
  out.seed = outcome.seed;
  out.algorithm = outcome.replay_algorithm;
  out.tested_hypothesis_count = results.tested_hypothesis_count;
  out.verification_rejected_count = outcome.verification_rejected_count;
  out.runtime_parameter_schema_sha256 = present_text(outcome.runtime_parameter_schema_sha256);
  out.candidate_observation_batch_sha256 = present_text(outcome.candidate_observation_batch_sha256);
  out.verification_observation_batch_sha256 = present_text(outcome.verification_observation_batch_sha256);
  // Unlike the digests passed through `present_text`, this one is never made absent: an empty
  // outcome value falls back to the rejection chain of the results.
  out.rejection_decision_sha256 =
      outcome.rejection_decision_sha256.empty() ? results.rejection_chain : outcome.rejection_decision_sha256;
  out.certificate_set_sha256 = present_text(outcome.certificate_set_sha256);
  out.certificates = results.certificates;
  out.retained_rejected_candidates = results.retained_rejections;
  out.numerical_candidate_count = outcome.numerical_candidate_count;
  // Takes the same value as `verification_rejected_count`, so the census carries that number under
  // two keys.
  out.uncertified_candidate_count = outcome.verification_rejected_count;
  out.rejected_hypothesis_count = results.rejected_hypothesis_count;
  out.exact_certified_relation_count = outcome.certificate_count;
  out.applied_relation_count = outcome.applied_relation_count;
  // Before and after come from the same count: applying relations leaves the number of currents
  // unchanged in the report.
  out.current_count_before = outcome.current_count;
  out.current_count_after = outcome.current_count;
  out.contribution_count_before = outcome.contribution_count_before;
  out.contribution_count_after = outcome.contribution_count_after;
  // Evaluations start from the contribution count, but their after value is the count without
  // certified contributions, which is a separate outcome field from `contribution_count_after`.
  out.interaction_evaluation_count_before = outcome.contribution_count_before;
  out.interaction_evaluation_count_after = outcome.contribution_count_without_certified;
  out.scale_copy_row_count = outcome.applied_relation_count;
  return out;
}

// A digest already in the summary is returned as it stands, without comparing it with the
// certificates. Otherwise it is computed from the tag, the certificate count and then the
// certificates in their stored order, so reordering them changes the result. An empty set still
// hashes the tag and a zero count.
std::string relation_certificate_set_sha256(const RelationDiscoveryReportSummary& summary) {
  using relation_discovery_report::update_decimal;
  using relation_discovery_report::update_le;
  if (summary.certificate_set_sha256) return *summary.certificate_set_sha256;
  Sha256 hash;
  // The explicit size hashes the whole tag array, including any zero byte in it, where a view
  // built from the pointer alone would stop at the first one.
  hash.update(std::string_view(schema::kRelationCertificateSetTag, sizeof(schema::kRelationCertificateSetTag)));
  update_le<std::uint64_t>(hash, summary.certificates.size());
  for (const RelationCertificate& certificate : summary.certificates) {
    update_le<std::uint32_t>(hash, certificate.current_id);
    update_le<std::uint32_t>(hash, certificate.representative_id);
    // The factor goes in as four decimal texts, real part before imaginary and numerator before
    // denominator; this order is part of the digest.
    update_decimal(hash, certificate.factor.real.numerator);
    update_decimal(hash, certificate.factor.real.denominator);
    update_decimal(hash, certificate.factor.imag.numerator);
    update_decimal(hash, certificate.factor.imag.denominator);
    hash.update(certificate.current_term_vector_sha256);
    hash.update(certificate.representative_term_vector_sha256);
    hash.update(certificate.proof_sha256);
  }
  return digest_hex_string(hash.finish());
}

// Reasons keep their order and their duplicates, and an empty list still gives a digest, that of a
// document whose `rows` is an empty array.
std::string relation_retained_rejections_sha256(const RelationDiscoveryReportSummary& summary) {
  JsonArray rows;
  rows.reserve(summary.retained_rejected_candidates.size());
  for (const std::string& reason : summary.retained_rejected_candidates) {
    rows.emplace_back(JsonObject{{"reason", JsonValue(reason)}});
  }
  const JsonValue document(JsonObject{{"abi", JsonValue(std::string("velmorra-rejected-relation-diagnostics-v1"))},
                                      {"rows", JsonValue(std::move(rows))}});
  return relation_discovery_report::canonical_sha256(document, "native recurrence rejected diagnostics");
}

// Absent digests are written as null rather than left out, so the document has the same members
// for every summary. Renaming a key changes the digest even when the counts are equal; note that
// `exact_certified_relation_count` appears here as `certified_relation_count`.
std::string relation_census_sha256(const RelationDiscoveryReportSummary& summary) {
  using relation_discovery_report::optional_text_value;
  const JsonValue document(JsonObject{
      {"abi", JsonValue(std::string("velmorra-relation-discovery-full-census-v1"))},
      {"tested_hypothesis_count", JsonValue(summary.tested_hypothesis_count)},
      {"numerical_candidate_count", JsonValue(summary.numerical_candidate_count)},
      {"verification_rejected_count", JsonValue(summary.verification_rejected_count)},
      {"uncertified_candidate_count", JsonValue(summary.uncertified_candidate_count)},
      {"certified_relation_count", JsonValue(summary.exact_certified_relation_count)},
      {"rejected_hypothesis_count", JsonValue(summary.rejected_hypothesis_count)},
      {"applied_relation_count", JsonValue(summary.applied_relation_count)},
      {"runtime_parameter_schema_sha256", optional_text_value(summary.runtime_parameter_schema_sha256)},
      {"candidate_observation_batch_sha256", optional_text_value(summary.candidate_observation_batch_sha256)},
      {"verification_observation_batch_sha256", optional_text_value(summary.verification_observation_batch_sha256)},
      {"decision_sha256", optional_text_value(summary.decision_sha256)},
      {"rejection_decision_sha256", JsonValue(summary.rejection_decision_sha256)},
  });
  return relation_discovery_report::canonical_sha256(document, "native recurrence relation census");
}

// Refuses only the combination: a decision digest without retained rows passes, and so do retained
// rows without a decision digest.
void check_relation_discovery_report(const RelationDiscoveryReportSummary& summary) {
  if (summary.decision_sha256 && !summary.retained_rejected_candidates.empty()) {
    throw TrindleError::invalid_argument("authenticated raw relation diagnostics must use zero retained rows");
  }
}

// The offsets must fit a signed 64-bit integer: 9223372036854775807 passes and 9223372036854775808
// is refused. The first offending variant ends the check, its embedding offset being tested before
// its projection offset.
void check_source_dispatch_variant_offsets(std::span<const DirectSourceDispatchVariant> variants) {
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const DirectSourceDispatchVariant& variant : variants) {
    if (variant.embedding_start > limit) {
      throw TrindleError::invalid_argument("recurrence source embedding offset exceeds i64");
    }
    if (variant.projection_start > limit) {
      throw TrindleError::invalid_argument("recurrence source projection offset exceeds i64");
    }
  }
}

void check_lowering_report_inputs(const RecurrenceExactSections& sections,
                                  const std::optional<RelationDiscoveryOutcome>& relation_discovery) {
  check_source_dispatch_variant_offsets(sections.source_dispatch_variants);
  // Without a relation discovery, only the variant offsets are checked.
  if (relation_discovery) {
    const RelationDiscoveryReportSummary summary = summarize_relation_discovery(*relation_discovery);
    check_relation_discovery_report(summary);
    // Both digests are computed for their failures alone and their values dropped, so a summary
    // that cannot be written as canonical JSON is refused here.
    relation_retained_rejections_sha256(summary);
    relation_census_sha256(summary);
  }
}

}  // namespace trindle::builder_bridge
