/*
 * Verifies that a relation-discovery summary agrees with itself and with the schedule counts its
 * caller supplies, throwing on the first mismatch. The main check goes from scope and probe to the
 * counts, then to the bounded samples, and last to the digests, which it recomputes from the
 * summary and compares with the stored ones. The order matters: sums and differences are guarded
 * before use, and the later steps build on counts settled earlier. The helpers at the top parse
 * bounded integers and build the canonical JSON behind the digests.
 */
#include <algorithm>
#include <optional>

#include "artifact/text_rules.hpp"  // digest_to_text
#include "common/error.hpp"
#include "common/schema.hpp"
#include "json/json_value.hpp"
#include "recurrence/manifest/manifest_checks.hpp"

namespace trindle {
namespace {

// Compared literally with both the summary's replay record and each certificate sample, so the two
// must name the same algorithm.
constexpr std::string_view kRelationReplayAlgorithm = "recurrence-exact-rational-row-vector-replay-v1";
// Upper limit on how many certificates and rejected candidates a summary lists; the full totals
// are carried separately as counts.
constexpr std::uint64_t kRelationSampleBound = 16;

// The value of a decimal integer text (an optional sign, then digits) within the signed 128-bit
// range, or none.
std::optional<__int128> bounded_decimal_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "-" or "+" is refused just like an empty text. A
  // second sign, as in "+-5", fails the digit test below.
  if (text.empty()) return std::nullopt;
  using U128 = unsigned __int128;
  // The negative range reaches one further than the positive: the magnitude may be 2^127 after a
  // minus sign, but only 2^127 - 1 otherwise.
  const U128 limit = (U128{1} << 127) - (negative ? 0 : 1);
  U128 magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests magnitude * 10 + digit against the limit before computing it, so the product can't
    // wrap. With a small limit of 127, magnitude 12 and digit 7 give (127 - 7) / 10 = 12 and pass,
    // while digit 8 gives 119 / 10 = 11 and is refused. Leading zeros keep the magnitude at 0 and
    // are accepted.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The negation is done in unsigned arithmetic because 2^127 has no positive signed counterpart;
  // 0 - 2^127 wraps to the bit pattern of the lowest signed value.
  return negative ? static_cast<__int128>(U128{0} - magnitude) : static_cast<__int128>(magnitude);
}

JsonValue json_text(std::string_view text) { return JsonValue(std::string(text)); }
JsonValue json_count(std::uint64_t count) { return JsonValue(count); }
// An absent text becomes an explicit null, so the key stays in the hashed object and absence
// itself is part of the digest.
JsonValue json_optional_text(const std::optional<std::string>& text) {
  return text ? json_text(*text) : JsonValue(JsonNull{});
}

// The SHA-256, as lowercase hexadecimal, of the compact JSON text of an object whose members
// are put in byte order of their keys.
std::string json_commitment(JsonObject members) {
  // Sorting makes the digest independent of the order in which callers add members. Only the top
  // level is sorted: nested objects and arrays are hashed as they stand.
  std::sort(members.begin(), members.end(), [](const JsonMember& a, const JsonMember& b) { return a.first < b.first; });
  return digest_to_text(sha256(to_json_text(JsonValue(std::move(members)))));
}

// The rows keep the order of `candidates`, so reordering the same reasons changes the digest. An
// empty list still has a digest, that of a record with an empty "rows" array. A row has a single
// key, so it needs no sorting of its own.
std::string retained_rejections_commitment(const std::vector<RecurrenceRelationRejectedCandidate>& candidates) {
  JsonArray rows;
  rows.reserve(candidates.size());
  for (const RecurrenceRelationRejectedCandidate& candidate : candidates) {
    JsonObject row;
    row.emplace_back("reason", json_text(candidate.reason));
    rows.emplace_back(std::move(row));
  }
  JsonObject record;
  record.emplace_back("abi", json_text(schema::kRecurrenceRetainedRejectionsAbi));
  record.emplace_back("rows", JsonValue(std::move(rows)));
  return json_commitment(std::move(record));
}

// Binds the counts and the probe's digests into one digest, so changing any of the values recorded
// here changes the result. The keys are part of the hashed text and can differ from the member
// names: "certified_relation_count" takes `exact_certified_relation_count`.
std::string rejection_census_commitment(const RecurrenceRelationDiscoverySummary& summary) {
  const RecurrenceRelationDiscoveryProbe& probe = summary.probe;
  JsonObject record;
  record.emplace_back("abi", json_text(schema::kRecurrenceRejectionCensusAbi));
  record.emplace_back("applied_relation_count", json_count(summary.applied_relation_count));
  record.emplace_back("candidate_observation_batch_sha256", json_optional_text(probe.candidate_observation_batch_sha256));
  record.emplace_back("certified_relation_count", json_count(summary.exact_certified_relation_count));
  record.emplace_back("decision_sha256", json_optional_text(probe.decision_sha256));
  record.emplace_back("numerical_candidate_count", json_count(summary.numerical_candidate_count));
  record.emplace_back("rejected_hypothesis_count", json_count(summary.rejected_hypothesis_count));
  record.emplace_back("rejection_decision_sha256", json_text(probe.rejection_decision_sha256));
  record.emplace_back("runtime_parameter_schema_sha256", json_optional_text(probe.runtime_parameter_schema_sha256));
  record.emplace_back("tested_hypothesis_count", json_count(probe.tested_hypothesis_count));
  record.emplace_back("uncertified_candidate_count", json_count(summary.uncertified_candidate_count));
  record.emplace_back("verification_observation_batch_sha256",
                      json_optional_text(probe.verification_observation_batch_sha256));
  record.emplace_back("verification_rejected_count", json_count(probe.verification_rejected_count));
  return json_commitment(std::move(record));
}

}  // namespace

void check_relation_discovery_summary(const RecurrenceRelationDiscoverySummary& summary,
                                      std::string_view color_accuracy, RecurrenceLcFlowLayout layout,
                                      std::uint64_t current_count, std::uint64_t contribution_count) {
  if (summary.schema_version != 1) {
    throw TrindleError::compatibility("unsupported recurrence relation-discovery summary schema");
  }
  const RecurrenceRelationDiscoveryScope& scope = summary.scope;
  if (scope.execution_mode != "recurrence" || scope.representation != "recurrence-direct-plan-v2" ||
      scope.lc_flow_layout != recurrence_lc_flow_layout_name(layout) || scope.color_accuracy != color_accuracy) {
    throw TrindleError::compatibility("unsupported recurrence relation-discovery scope");
  }
  check_recurrence_nonempty_text(summary.state, "recurrence relation-discovery state");
  // The comparison above only shows that the scope equals the caller's value; this also refuses
  // the case where both are empty.
  check_recurrence_nonempty_text(scope.color_accuracy, "recurrence relation-discovery color accuracy");
  check_recurrence_nonempty_text(summary.follow_up_boundary, "recurrence relation-discovery follow-up boundary");

  const RecurrenceRelationDiscoveryProbe& probe = summary.probe;
  if (probe.status != "completed" || probe.precision_digits < 80 || probe.probe_count < 2 ||
      probe.verification_probe_count < 2 || probe.effective_projection_count < probe.probe_count ||
      !probe.deterministic) {
    throw TrindleError::integrity("recurrence relation-discovery probe contract is invalid");
  }
  check_recurrence_sha256_text(probe.rejection_decision_sha256, "recurrence rejected-hypothesis decisions");
  // Pairs of pointer and label, used twice: a digest that is present must be well formed for any
  // probe, and a full probe must have all four.
  const std::pair<const std::optional<std::string>*, std::string_view> optional_digests[] = {
      {&probe.runtime_parameter_schema_sha256, "recurrence runtime-parameter schema"},
      {&probe.candidate_observation_batch_sha256, "recurrence candidate observation batch"},
      {&probe.verification_observation_batch_sha256, "recurrence verification observation batch"},
      {&probe.decision_sha256, "recurrence full hypothesis decisions"},
  };
  for (const auto& [digest, label] : optional_digests) {
    if (digest->has_value()) check_recurrence_sha256_text(**digest, label);
  }

  const std::uint64_t certified = summary.exact_certified_relation_count;
  const bool full_probe = !probe.candidate_only;
  // A candidate-only probe skips these equations. For a full probe, 3 rejected in verification and
  // 5 certified need 8 numerical candidates and 3 uncertified ones; with 20 hypotheses tested, 20
  // - 5 = 15 must be recorded as rejected.
  if (full_probe) {
    const auto fail_census = [] {
      throw TrindleError::integrity("recurrence authenticated raw rejection census is inconsistent");
    };
    if (std::any_of(std::begin(optional_digests), std::end(optional_digests),
                    [](const auto& digest) { return !digest.first->has_value(); })) {
      fail_census();
    }
    std::uint64_t candidates = 0;
    if (!checked_add(probe.verification_rejected_count, certified, candidates)) {
      throw TrindleError::integrity("recurrence raw candidate count overflows");
    }
    if (candidates != summary.numerical_candidate_count) fail_census();
    if (summary.uncertified_candidate_count != probe.verification_rejected_count) fail_census();
    // Must come before the subtraction on the next line, which would wrap to a huge unsigned
    // count.
    if (probe.tested_hypothesis_count < certified) throw TrindleError::integrity("recurrence raw rejection count underflows");
    if (probe.tested_hypothesis_count - certified != summary.rejected_hypothesis_count) fail_census();
  }

  const bool certified_reuse = summary.requested_mode == RecurrenceRelationRequestedMode::CertifiedReuse;
  // Without certified reuse, discovery may only report: certified relations can exist, but none
  // may be applied. With it, each certified relation must be applied and account for exactly one
  // scale-copy row.
  if (!certified_reuse && (summary.applied_relation_count != 0 || summary.scale_copy_row_count != 0)) {
    throw TrindleError::integrity("diagnostic recurrence relation discovery altered the schedule");
  }
  if (certified_reuse && (summary.applied_relation_count != certified || summary.scale_copy_row_count != certified)) {
    throw TrindleError::integrity("certified recurrence relation-discovery counts disagree");
  }
  const auto fail_schedule = [] {
    throw TrindleError::integrity("recurrence relation-discovery summary disagrees with the schedule");
  };
  // Certified reuse that found no relation changes nothing, so it is expected to report the
  // diagnostic state as well.
  const std::string_view expected_state =
      certified_reuse && certified != 0 ? "exact-certified-applied" : "diagnostic-only";
  if (summary.state != expected_state) fail_schedule();

  const std::uint64_t before = summary.interaction_evaluation_count_before;
  const std::uint64_t after = summary.interaction_evaluation_count_after;
  // Guarantees that `before - after` below can't wrap.
  if (after > before) fail_schedule();
  if (summary.current_count_before != current_count || summary.current_count_after != current_count) fail_schedule();
  if (summary.contribution_count_before != before) fail_schedule();
  if (summary.interaction_evaluation_savings != before - after) fail_schedule();
  std::uint64_t contributions_after = 0;
  // A certified relation adds one contribution to the evaluations that remain. With 100
  // evaluations before, 93 after and 5 certified, the savings are 7 and the contribution count
  // after is 98.
  if (!checked_add(after, certified, contributions_after)) {
    throw TrindleError::artifact("recurrence relation-discovery contribution count overflows");
  }
  if (contributions_after != summary.contribution_count_after) fail_schedule();
  // The caller's count describes the schedule in use: the reduced one under certified reuse, the
  // unreduced one otherwise. In the example above that is 98 or 100.
  if (contribution_count != (certified_reuse ? summary.contribution_count_after : summary.contribution_count_before)) {
    fail_schedule();
  }

  // The certificate list must be as long as the bound permits: 40 certified relations need 16
  // samples and the truncated flag, while exactly 16 need 16 samples and no flag. Rejected
  // candidates only get the upper limit here; their exact number depends on the truncation policy
  // checked below.
  if (summary.certificate_count != certified || summary.certificates.size() != std::min(certified, kRelationSampleBound) ||
      summary.certificates_truncated != (certified > kRelationSampleBound) ||
      summary.rejected_candidates.size() > kRelationSampleBound) {
    throw TrindleError::integrity("recurrence relation-discovery bounded samples are inconsistent");
  }
  const RecurrenceRelationCertificateReplay& replay = summary.certificate_replay;
  if (replay.algorithm != kRelationReplayAlgorithm ||
      replay.status != (certified != 0 ? "verified" : "no-certified-relations")) {
    throw TrindleError::compatibility("unsupported recurrence relation-certificate replay contract");
  }
  check_recurrence_sha256_text(replay.certificate_set_sha256, "recurrence relation certificate set");
  for (const RecurrenceRelationCertificateSample& sample : summary.certificates) {
    check_relation_certificate_sample(sample, current_count);
  }
  for (const RecurrenceRelationRejectedCandidate& candidate : summary.rejected_candidates) {
    check_recurrence_nonempty_text(candidate.reason, "recurrence relation-discovery rejection reason");
  }

  // Only a candidate-only probe may leave the diagnostics out, and its check then ends here, with
  // no digest to recompute.
  if (!summary.rejected_candidate_diagnostics) {
    if (full_probe) throw TrindleError::integrity("full recurrence numerical probes require rejected-candidate diagnostics");
    return;
  }
  const RecurrenceRelationRejectedDiagnostics& diagnostics = *summary.rejected_candidate_diagnostics;
  const auto fail_diagnostics = [] {
    throw TrindleError::integrity("recurrence relation-discovery rejection diagnostics are inconsistent");
  };
  // Stays 0 under the policy that retains no rows and relies on the full digest; an unknown policy
  // is refused.
  std::uint64_t expected_retained = 0;
  if (diagnostics.truncation_policy == "first-16-in-canonical-discovery-order-v1") {
    expected_retained = std::min(diagnostics.total_rejected_hypothesis_count, kRelationSampleBound);
  } else if (diagnostics.truncation_policy != "none-authenticated-full-rejection-digest-v1") {
    fail_diagnostics();
  }
  const std::uint64_t retained = summary.rejected_candidates.size();
  // For 40 rejected hypotheses, the first-16 policy needs 16 retained rows and the other policy
  // none, and both need the truncated flag. With no rejections both retain nothing and the flag
  // must be false.
  if (diagnostics.total_rejected_hypothesis_count != summary.rejected_hypothesis_count ||
      diagnostics.retained_count != retained || retained != expected_retained ||
      diagnostics.truncated != (summary.rejected_hypothesis_count > retained)) {
    fail_diagnostics();
  }
  if (retained_rejections_commitment(summary.rejected_candidates) != diagnostics.retained_sha256) {
    throw TrindleError::integrity("recurrence retained rejection diagnostics commitment is inconsistent");
  }
  // The census is recomputed from the counts and digests checked above, and the rejection digest
  // must be the same text in the diagnostics and in the probe.
  if (rejection_census_commitment(summary) != diagnostics.full_census_sha256 ||
      diagnostics.full_rejection_sha256 != probe.rejection_decision_sha256) {
    throw TrindleError::integrity("recurrence full rejection census or decision commitment is inconsistent");
  }
}

// Both ids must lie below `current_count` and differ, since a current can't serve as its own
// representative. The factor is checked only for being representable, with nonzero denominators;
// whether the relation holds is not recomputed.
void check_relation_certificate_sample(const RecurrenceRelationCertificateSample& sample, std::uint64_t current_count) {
  if (sample.algorithm != kRelationReplayAlgorithm || sample.current_id >= current_count ||
      sample.representative_id >= current_count || sample.current_id == sample.representative_id) {
    throw TrindleError::integrity("recurrence relation-certificate sample is inconsistent");
  }
  const RecurrenceRelationExactFactor& factor = sample.factor_exact_rational;
  const std::pair<const std::string*, std::string_view> texts[] = {
      {&factor.real_numerator, "recurrence relation real numerator"},
      {&factor.real_denominator, "recurrence relation real denominator"},
      {&factor.imag_numerator, "recurrence relation imaginary numerator"},
      {&factor.imag_denominator, "recurrence relation imaginary denominator"},
  };
  // Parallel to `texts`: real numerator, real denominator, imaginary numerator, imaginary
  // denominator. The denominators are therefore entries 1 and 3, and reordering one table means
  // reordering the other and the zero test.
  std::optional<__int128> values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    check_recurrence_nonempty_text(*texts[i].first, texts[i].second);
    values[i] = bounded_decimal_integer(*texts[i].first);
    if (!values[i]) fail(ErrorKind::Artifact, "{} is not a bounded integer", texts[i].second);
  }
  // By value: "0", "00", "+0" and "-0" are all a zero denominator.
  if (*values[1] == 0 || *values[3] == 0) throw TrindleError::artifact("recurrence relation factor denominator is zero");
  check_recurrence_sha256_text(sample.current_term_vector_sha256, "recurrence current term vector");
  check_recurrence_sha256_text(sample.representative_term_vector_sha256, "recurrence representative term vector");
  check_recurrence_sha256_text(sample.proof_sha256, "recurrence relation proof");
}

}  // namespace trindle
