/*
 * Turns an accepted relation between two currents into a certificate whose digests build on one
 * another. Both public entries end in the same template and differ in how the source semantics
 * digest is obtained. The settings and observation digests form the probe contract; its digest
 * goes into the proof, and the proof's digest goes into both the certificate row and the mapping
 * row. Each step uses digests from the one before, so the order of the steps is fixed, and
 * renaming, adding or dropping a member changes the digests that follow. Nothing here compares
 * residuals with tolerances: the summaries are written down as received.
 */
#include "recurrence/numerical_evidence/relation_certificates.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"

namespace trindle {
namespace relation_certificates {

// Copies the characters, so the JSON value stays valid after the viewed string is moved from or
// destroyed. The end of `certify` relies on this when it moves the digest strings into the record.
JsonValue text(std::string_view value) { return JsonValue(std::string(value)); }
JsonValue integer(std::uint64_t value) { return JsonValue(value); }

// A JSON integer as the reader classes it: Unsigned from 0 on, Signed below.
JsonValue signed_integer(std::int64_t value) {
  // Keeps one class per number: 0 and 1 are stored as Unsigned and -1 as Signed, so a row built
  // here can equal the same row read back from text.
  return value < 0 ? JsonValue(value) : JsonValue(static_cast<std::uint64_t>(value));
}

// One factor in two forms, built together so that the exact value in the record and the integer
// array in the rows cannot disagree.
struct Factor {
  ExactComplexRational value;
  JsonValue integer_array;  // [real, imaginary]
};

// Maps the kind to its factor by exact text: "zero" gives 0 and [0,0], "equal" gives 1 and [1,0],
// "opposite" gives -1 and [-1,0]. A new kind needs a branch here, and its factor must have integer
// parts, because the array below drops the denominators.
Factor factor_of(std::string_view relation_kind) {
  ExactComplexRational value;
  if (relation_kind == "zero") {
    value = ExactComplexRational{ExactRational(0, 1), ExactRational(0, 1)};
  } else if (relation_kind == "opposite") {
    value = ExactComplexRational::checked_neg(ExactComplexRational::one());
  } else if (relation_kind == "equal") {
    value = ExactComplexRational::one();
  } else {
    fail(ErrorKind::InvalidArgument, "raw numerical relation kind is unsupported");
  }
  // The factors are integers: their numerators are the parts.
  JsonArray parts;
  // The casts lose nothing, since the numerators reached here are -1, 0 or 1.
  parts.push_back(signed_integer(static_cast<std::int64_t>(value.real.numerator)));
  parts.push_back(signed_integer(static_cast<std::int64_t>(value.imag.numerator)));
  return {value, JsonValue(std::move(parts))};
}

// The members of `object` whose keys are not in `dropped`, copied.
JsonObject without(const JsonObject& object, std::initializer_list<std::string_view> dropped) {
  JsonObject out;
  out.reserve(object.size());
  for (const JsonMember& member : object) {
    // Keeps the remaining members in their original order. A dropped key that the object lacks is
    // ignored without an error.
    if (std::find(dropped.begin(), dropped.end(), member.first) == dropped.end()) out.push_back(member);
  }
  return out;
}

// Steps in order: the kind, both observation digests, the source semantics digest (taken by
// `semantics_digest()`), the probe contract, the use counter, the proof and the two rows.
template <typename SemanticsDigest>
NumericalRelationCertificate certify(
    SemanticsDigest&& semantics_digest, std::uint32_t current_id, std::uint16_t current_dimension,
    bool has_representative, std::uint32_t representative_id, std::uint32_t execution_representative_id,
    std::string_view relation_kind, const ValidatedNumericalCapture& candidate,
    const ValidatedNumericalCapture& verification, const RelationResidualSummary& candidate_summary,
    const RelationResidualSummary& verification_summary, std::uint32_t precision_digits, std::uint64_t seed,
    std::string_view relative_tolerance_text, std::string_view absolute_tolerance_text,
    std::string_view runtime_parameter_schema_sha256, std::string_view algorithm,
    EvidenceAuthenticationCounters& counters) {
  // Comes first so that an unsupported kind fails before either capture is read and before the
  // counter changes.
  Factor factor = factor_of(relation_kind);
  const std::optional<std::uint32_t> representative =
      has_representative ? std::optional(representative_id) : std::nullopt;
  // The two digests take the same current, representative and kind and differ in the capture
  // alone, so each binds the relation to its own probe's raw values. A failure in the candidate
  // capture is reported before one in the verification capture.
  std::string candidate_observations = relation_observations_digest(current_id, representative, relation_kind, candidate);
  std::string verification_observations =
      relation_observations_digest(current_id, representative, relation_kind, verification);
  // Called after both observation digests, so a fault in a capture is reported ahead of a failure
  // to canonicalize the semantics.
  const std::string source_semantics_sha256 = semantics_digest();
  // Null marks the absence of a representative, because 0 is itself a possible current id and
  // could not serve as the marker.
  const JsonValue representative_value = has_representative ? integer(representative_id) : JsonValue(JsonNull{});

  // These members serve twice, as the whole probe contract and as the first part of the proof, so
  // a member added here enters both digests and the certificate row as well.
  JsonObject shared;
  shared.emplace_back("algorithm", text(algorithm));
  shared.emplace_back("source_semantics_sha256", text(source_semantics_sha256));
  shared.emplace_back("current_id", integer(current_id));
  shared.emplace_back("representative_id", representative_value);
  shared.emplace_back("execution_representative_id", integer(execution_representative_id));
  shared.emplace_back("relation_kind", text(relation_kind));
  shared.emplace_back("precision_digits", integer(precision_digits));
  shared.emplace_back("seed", integer(seed));
  shared.emplace_back("candidate_domain", text(kCandidateProbeDomain));
  shared.emplace_back("verification_domain", text(kVerificationProbeDomain));
  shared.emplace_back("relative_tolerance_binary64", text(relative_tolerance_text));
  shared.emplace_back("absolute_tolerance_binary64", text(absolute_tolerance_text));
  shared.emplace_back("candidate_probe_count", integer(candidate.point_sha256s.size()));
  shared.emplace_back("verification_probe_count", integer(verification.point_sha256s.size()));
  shared.emplace_back("current_dimension", integer(current_dimension));
  shared.emplace_back("runtime_parameter_schema_sha256", text(runtime_parameter_schema_sha256));
  shared.emplace_back("candidate_capture_sha256", text(candidate.capture_contract_sha256));
  shared.emplace_back("verification_capture_sha256", text(verification.capture_contract_sha256));
  shared.emplace_back("candidate_observations_sha256", text(candidate_observations));
  shared.emplace_back("verification_observations_sha256", text(verification_observations));
  // Hashes the members without giving them up, since the proof takes them over below.
  const std::string probe_contract_sha256 =
      builder_bridge::canonical_json_sha256_hex(key_ordered_object(shared), "raw numerical probe contract");

  // Placed between the two digests: a failure up to the contract leaves the counter as it was,
  // while a failure in the proof digest comes after it has grown.
  add_evidence_counter(counters.rational_string_use_count, 12, kRationalStringUseLabel);

  // The proof repeats the 20 contract members and adds 9, among them the contract's digest, which
  // makes 29. A changed setting therefore reaches the proof digest both directly and through the
  // contract digest.
  JsonObject proof = std::move(shared);
  proof.emplace_back("proof_kind", text("authenticated-numerical"));
  proof.emplace_back("factor_integer", factor.integer_array);
  proof.emplace_back("candidate_maximum_absolute_residual", text(candidate_summary.maximum_absolute_residual));
  proof.emplace_back("candidate_maximum_relative_residual", text(candidate_summary.maximum_relative_residual));
  proof.emplace_back("candidate_maximum_tolerance_ratio", text(candidate_summary.maximum_tolerance_ratio));
  proof.emplace_back("verification_maximum_absolute_residual", text(verification_summary.maximum_absolute_residual));
  proof.emplace_back("verification_maximum_relative_residual", text(verification_summary.maximum_relative_residual));
  proof.emplace_back("verification_maximum_tolerance_ratio", text(verification_summary.maximum_tolerance_ratio));
  proof.emplace_back("probe_contract_sha256", text(probe_contract_sha256));
  // Taken before the digest is stored anywhere, as a digest cannot be part of its own input.
  std::string proof_sha256 =
      builder_bridge::canonical_json_sha256_hex(key_ordered_object(proof), "raw numerical relation proof");

  // 29 proof members less the two domains plus the proof digest give the 28 keys of the row. To
  // recompute the digest from a row, take out `proof_sha256` and put both domains back with their
  // constant values.
  JsonObject row = without(proof, {"candidate_domain", "verification_domain"});
  row.emplace_back("proof_sha256", text(proof_sha256));

  JsonObject mapping;
  mapping.emplace_back("current_id", integer(current_id));
  mapping.emplace_back("representative_id", representative_value);
  mapping.emplace_back("execution_representative_id", integer(execution_representative_id));
  mapping.emplace_back("relation_kind", text(relation_kind));
  mapping.emplace_back("factor_integer", factor.integer_array);
  mapping.emplace_back("current_dimension", integer(current_dimension));
  // Ties the mapping to its certificate: this is the same text as `proof_sha256` in the
  // certificate row, under another key.
  mapping.emplace_back("certificate_proof_sha256", text(proof_sha256));
  mapping.emplace_back("candidate_observations_sha256", text(candidate_observations));
  mapping.emplace_back("verification_observations_sha256", text(verification_observations));

  NumericalRelationCertificate certificate;
  certificate.certificate_row = key_ordered_object(std::move(row));
  certificate.mapping_row = key_ordered_object(std::move(mapping));
  NumericalRelationRecord& relation = certificate.relation;
  relation.factor = factor.value;
  relation.has_representative = has_representative;
  // Stored as passed even when there is no representative, unlike the null in the rows, so a
  // reader must test `has_representative` before using it.
  relation.representative_id = representative_id;
  relation.relation_kind = std::string(relation_kind);
  // The strings are moved out here, after the rows have taken their copies; a use of them added
  // below this point would see moved-from strings.
  relation.proof_sha256 = std::move(proof_sha256);
  relation.candidate_observations_sha256 = std::move(candidate_observations);
  relation.verification_observations_sha256 = std::move(verification_observations);
  relation.current_id = current_id;
  relation.execution_representative_id = execution_representative_id;
  relation.current_dimension = current_dimension;
  return certificate;
}

}  // namespace relation_certificates

// Hashes the semantics document inside the callable, so that work is skipped when the kind or a
// capture has already failed. Callers certifying many relations over one document can hash it once
// and use the other entry.
NumericalRelationCertificate certify_numerical_relation(
    const NumericalSourceSemantics& semantics, std::uint32_t current_id, std::uint16_t current_dimension,
    bool has_representative, std::uint32_t representative_id, std::uint32_t execution_representative_id,
    std::string_view relation_kind, const ValidatedNumericalCapture& candidate,
    const ValidatedNumericalCapture& verification, const RelationResidualSummary& candidate_summary,
    const RelationResidualSummary& verification_summary, std::uint32_t precision_digits, std::uint64_t seed,
    std::string_view relative_tolerance_text, std::string_view absolute_tolerance_text,
    std::string_view runtime_parameter_schema_sha256, std::string_view algorithm,
    EvidenceAuthenticationCounters& counters) {
  return relation_certificates::certify(
      [&] { return builder_bridge::canonical_json_sha256_hex(semantics.document, "raw numerical source semantics"); },
      current_id, current_dimension, has_representative, representative_id, execution_representative_id,
      relation_kind, candidate, verification, candidate_summary, verification_summary, precision_digits, seed,
      relative_tolerance_text, absolute_tolerance_text, runtime_parameter_schema_sha256, algorithm, counters);
}

// Writes the given digest into the contract unchanged and does not compare it with a document. It
// yields the same certificate as the entry above when the text equals the digest that entry would
// compute.
NumericalRelationCertificate certify_numerical_relation_with_semantics_digest(
    std::string_view source_semantics_sha256, std::uint32_t current_id, std::uint16_t current_dimension,
    bool has_representative, std::uint32_t representative_id, std::uint32_t execution_representative_id,
    std::string_view relation_kind, const ValidatedNumericalCapture& candidate,
    const ValidatedNumericalCapture& verification, const RelationResidualSummary& candidate_summary,
    const RelationResidualSummary& verification_summary, std::uint32_t precision_digits, std::uint64_t seed,
    std::string_view relative_tolerance_text, std::string_view absolute_tolerance_text,
    std::string_view runtime_parameter_schema_sha256, std::string_view algorithm,
    EvidenceAuthenticationCounters& counters) {
  return relation_certificates::certify(
      [&] { return std::string(source_semantics_sha256); }, current_id, current_dimension, has_representative,
      representative_id, execution_representative_id, relation_kind, candidate, verification, candidate_summary,
      verification_summary, precision_digits, seed, relative_tolerance_text, absolute_tolerance_text,
      runtime_parameter_schema_sha256, algorithm, counters);
}

}  // namespace trindle
