/*
 * Records a relation hypothesis as a JSON object and folds it into a running hash, so the current
 * tail alone commits to the rows before it. The two public functions differ in keys and error
 * labels but share one path: they add to the rational-text counter, fill a JsonObject, and hand it
 * to chain_step with the predecessor tail. Nothing is stored here between calls, so the caller
 * must pass the returned string in as the tail of the next row. The same rows in another order
 * give a different tail.
 */
#include "recurrence/numerical_evidence/decision_rows.hpp"

#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"

namespace trindle {
namespace decision_rows {

JsonValue text(std::string_view value) { return JsonValue(std::string(value)); }

// A missing representative becomes null rather than 0, so a real id of 0 stays distinguishable;
// the id is ignored when the flag is false.
JsonValue representative_value(bool has_representative, std::uint32_t representative_id) {
  return has_representative ? JsonValue(std::uint64_t{representative_id}) : JsonValue(JsonNull{});
}

// Decides on the exact rational, not on the text written to the row, and the bound is inclusive: a
// ratio of exactly 1 accepts.
bool accepts(const RelationResidualSummary& summary) { return summary.tolerance_ratio <= UnboundedRational(1); }

// SHA-256 of the predecessor's 32 bytes and the row's canonical bytes.
std::string chain_step(std::string_view tail, std::string_view tail_label, JsonObject row, std::string_view row_label) {
  const Sha256Digest predecessor = builder_bridge::parse_nonzero_sha256_hex(tail, tail_label);
  // Callers append keys in reading order, which is not sorted, so the reordering has to come
  // before serialisation.
  const std::string bytes = builder_bridge::canonical_json_bytes(key_ordered_object(std::move(row)), row_label);
  Sha256 hash;
  // The predecessor enters as a fixed 32 bytes, so the boundary to the row bytes needs no
  // separator.
  hash.update(std::span<const std::uint8_t>(predecessor));
  hash.update(bytes);
  return builder_bridge::digest_hex_string(hash.finish());
}

}  // namespace decision_rows

std::string append_decision_row(std::string_view decision_tail, std::uint32_t current_id, bool has_representative,
                                std::uint32_t representative_id, std::string_view relation_kind,
                                const RelationResidualSummary& candidate,
                                const RelationResidualSummary* verification, bool selected,
                                EvidenceAuthenticationCounters& counters) {
  using decision_rows::text;
  // Each summary contributes three texts, hence 6 = 2 x 3 with verification. The count is added
  // first, so a counter failure leaves before any hashing.
  add_evidence_counter(counters.rational_string_use_count, verification != nullptr ? 6 : 3, kRationalStringUseLabel);
  const auto verification_text = [&](const std::string RelationResidualSummary::*field) {
    return verification != nullptr ? text(verification->*field) : JsonValue(JsonNull{});
  };
  JsonObject row;
  row.emplace_back("current_id", JsonValue(std::uint64_t{current_id}));
  row.emplace_back("representative_id", decision_rows::representative_value(has_representative, representative_id));
  row.emplace_back("relation_kind", text(relation_kind));
  row.emplace_back("candidate_maximum_absolute_residual", text(candidate.maximum_absolute_residual));
  row.emplace_back("candidate_maximum_relative_residual", text(candidate.maximum_relative_residual));
  row.emplace_back("candidate_maximum_tolerance_ratio", text(candidate.maximum_tolerance_ratio));
  row.emplace_back("candidate_accepted", JsonValue(decision_rows::accepts(candidate)));
  // The verification keys are written even without a summary, so every decision row carries the
  // same 12 keys.
  row.emplace_back("verification_maximum_absolute_residual",
                   verification_text(&RelationResidualSummary::maximum_absolute_residual));
  row.emplace_back("verification_maximum_relative_residual",
                   verification_text(&RelationResidualSummary::maximum_relative_residual));
  row.emplace_back("verification_maximum_tolerance_ratio",
                   verification_text(&RelationResidualSummary::maximum_tolerance_ratio));
  row.emplace_back("verification_accepted",
                   verification != nullptr ? JsonValue(decision_rows::accepts(*verification)) : JsonValue(JsonNull{}));
  // The caller's verdict is recorded as given; it is not derived here from the two acceptance
  // flags.
  row.emplace_back("selected", JsonValue(selected));
  return decision_rows::chain_step(decision_tail, "raw numerical decision-chain tail", std::move(row),
                                   "raw numerical decision row");
}

std::string append_rejected_hypothesis_row(std::string_view rejection_tail, std::uint32_t current_id,
                                           bool has_representative, std::uint32_t representative_id,
                                           std::string_view relation_kind, const RelationResidualSummary& summary,
                                           std::string_view reason, EvidenceAuthenticationCounters& counters) {
  using decision_rows::text;
  add_evidence_counter(counters.rational_string_use_count, 3, kRationalStringUseLabel);
  JsonObject row;
  row.emplace_back("current_id", JsonValue(std::uint64_t{current_id}));
  row.emplace_back("representative_id", decision_rows::representative_value(has_representative, representative_id));
  row.emplace_back("relation_kind", text(relation_kind));
  row.emplace_back("reason", text(reason));
  row.emplace_back("maximum_absolute_residual", text(summary.maximum_absolute_residual));
  row.emplace_back("maximum_relative_residual", text(summary.maximum_relative_residual));
  row.emplace_back("maximum_tolerance_ratio", text(summary.maximum_tolerance_ratio));
  return decision_rows::chain_step(rejection_tail, "raw numerical rejection-chain predecessor", std::move(row),
                                   "raw numerical rejected hypothesis");
}

}  // namespace trindle
