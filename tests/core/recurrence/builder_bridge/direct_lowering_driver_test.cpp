// The lowering driver's pure pieces: the progress peaks, the relation-discovery report's digests
// and refusals, and the checks that run before anything is published.
#include "recurrence/builder_bridge/direct_lowering_driver.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/builder_bridge/relation_discovery_report.hpp"
#include "support/outcome.hpp"

namespace trindle::builder_bridge {
namespace direct_lowering_driver_test {
namespace {

using test::invalid_argument;
using test::outcome_of;

// Builds the event of one recurrence stage. Its contribution and color counts are left at their
// defaults, so a stage event can move only the pair peak of its stage and the peak of currents.
LoweringProgressEvent stage_event(std::uint64_t stage, std::uint64_t pairs, std::uint64_t currents) {
  LoweringProgressEvent event;
  event.stage_index = stage;
  event.step = kRecurrenceStageStep;
  event.candidate_parent_pair_count = pairs;
  event.current_count = currents;
  return event;
}

// Holds the order inside the recorder: the peaks take in the event first and the inner observer is
// called afterwards. The last event makes the observer throw, yet its 5 pairs must already stand
// under stage 2.
TEST(BridgeLoweringProgressPeaks, PeaksAreRecordedBeforeTheInnerObserverFails) {
  LoweringProgressPeaks peaks;
  std::vector<std::uint64_t> seen;
  // Notes the pair count before it throws, so the failing event shows up in seen as well. The
  // value 5 is carried by the last event alone, which lets the four before it pass.
  const LoweringProgressObserver inner = [&](const LoweringProgressEvent& event) {
    seen.push_back(event.candidate_parent_pair_count);
    if (event.candidate_parent_pair_count == 5) throw TrindleError::invalid_argument("stop");
  };
  // The source-construction event sets no pair count, and the leading 0 in the expected list is
  // that untouched default reaching the observer.
  LoweringProgressEvent source;
  source.step = kSourceConstructionStep;
  source.current_count = 4;
  source.contribution_count = 9;
  source.dynamic_color_state_count = 2;
  source.color_target_prune_count = 3;
  record_lowering_progress_peak(peaks, &inner, source);
  record_lowering_progress_peak(peaks, &inner, stage_event(1, 7, 6));
  // Stage 1 reports again with smaller numbers, 3 pairs after 7 and 5 currents after 6. Neither
  // peak may come down, so the recorder has to keep the larger value and not the latest.
  record_lowering_progress_peak(peaks, &inner, stage_event(1, 3, 5));
  // Sets the overall peak of 8 currents, while stage 2 still stands at 0 pairs.
  record_lowering_progress_peak(peaks, &inner, stage_event(2, 0, 8));
  // The observer's exception must come out of the recorder unchanged. This event raises stage 2
  // from 0 to 5 pairs, and its single current stays below the peak of 8.
  EXPECT_EQ(outcome_of([&] { record_lowering_progress_peak(peaks, &inner, stage_event(2, 5, 1)); }),
            invalid_argument("stop"));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 7, 3, 0, 5}));
  EXPECT_EQ(peaks.peak_current_count, 8u);
  EXPECT_EQ(peaks.peak_contribution_count, 9u);
  EXPECT_EQ(peaks.peak_dynamic_color_state_count, 2u);
  EXPECT_EQ(peaks.color_target_prune_count, 3u);
  // Pair peaks are kept per stage index. The source event adds no entry of its own, as only stages
  // 1 and 2 appear.
  EXPECT_EQ(peaks.stage_candidate_pair_peaks, (std::map<std::uint64_t, std::uint64_t>{{1, 7}, {2, 5}}));

  // Without an observer the peaks are recorded all the same.
  LoweringProgressPeaks alone;
  record_lowering_progress_peak(alone, nullptr, stage_event(3, 11, 2));
  EXPECT_EQ(alone.stage_candidate_pair_peaks.at(3), 11u);
}

// Makes a certificate with the factor -3/4 and a zero second part, whose current ID is one above
// its representative. Without term digests the two term-vector texts stay empty, the form that
// certificates from evidence have.
RelationCertificate certificate(std::uint32_t id, bool with_term_digests) {
  RelationCertificate c;
  c.factor = {ExactRational(-3, 4), ExactRational(0, 1)};
  if (with_term_digests) {
    c.current_term_vector_sha256 = std::string(64, 'a');
    c.representative_term_vector_sha256 = std::string(64, 'b');
  }
  c.proof_sha256 = std::string(64, 'c');
  c.current_id = id + 1;
  c.representative_id = id;
  return c;
}

// Feeds the value as eight bytes, lowest first, whatever the byte order of the host. 17 becomes
// the byte 0x11 followed by seven zero bytes.
void update_u64(Sha256& hash, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(bytes);
}

// The same byte order for the four-byte certificate IDs. The width matters, since an ID written as
// eight bytes would give another digest.
void update_u32(Sha256& hash, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  hash.update(bytes);
}

TEST(BridgeRelationDiscoveryReport, CertificateSetDigestCoversEveryCertificate) {
  RelationDiscoveryReportSummary summary;
  // Steps of two keep the ID pairs apart: 0 and 1, 2 and 3, up to 32 and 33. The last certificate
  // alone lacks term digests, so both forms go into one digest.
  for (std::uint32_t i = 0; i < 17; ++i) summary.certificates.push_back(certificate(2 * i, i != 16));

  // The digest written out by hand: tag with its zero byte, count, then per certificate the IDs, the
  // four decimal texts after their lengths and the three digest texts raw (the evidence's empty
  // term-vector texts add nothing).
  Sha256 expected;
  // The length is written out because a view made from the pointer alone would end before the zero
  // byte and leave it out of the hash.
  expected.update(std::string_view(schema::kRelationCertificateSetTag, 49));
  update_u64(expected, 17);
  for (const RelationCertificate& c : summary.certificates) {
    update_u32(expected, c.current_id);
    update_u32(expected, c.representative_id);
    // The length in front keeps the borders between texts: "-3" goes in as the number 2 in eight
    // bytes and then two characters. Without it "1", "23" and "12", "3" would hash alike.
    for (const std::string_view text : {"-3", "4", "0", "1"}) {
      update_u64(expected, text.size());
      expected.update(text);
    }
    expected.update(c.current_term_vector_sha256);
    expected.update(c.representative_term_vector_sha256);
    expected.update(c.proof_sha256);
  }
  const std::string digest = relation_certificate_set_sha256(summary);
  EXPECT_EQ(digest, digest_hex_string(expected.finish()));

  // The seventeenth certificate counts: dropping it changes the digest.
  RelationDiscoveryReportSummary sixteen = summary;
  sixteen.certificates.pop_back();
  EXPECT_NE(relation_certificate_set_sha256(sixteen), digest);
  // A digest carried by the summary (from evidence) is returned as it is.
  summary.certificate_set_sha256 = std::string(64, 'e');
  // The seventeen certificates are still in the summary, and the carried text is not their digest,
  // so nothing is recomputed or compared here.
  EXPECT_EQ(relation_certificate_set_sha256(summary), std::string(64, 'e'));
}

TEST(BridgeRelationDiscoveryReport, RawDiagnosticsAndOffsetsAreRefused) {
  RelationDiscoveryReportSummary summary;
  summary.retained_rejected_candidates = {"no exact factor"};
  // Called bare, so a refusal would escape and fail the test: rejected candidates may be kept as
  // long as the summary has no decision digest.
  check_relation_discovery_report(summary);
  summary.decision_sha256 = std::string(64, 'd');
  EXPECT_EQ(outcome_of([&] { check_relation_discovery_report(summary); }),
            invalid_argument("authenticated raw relation diagnostics must use zero retained rows"));

  // The largest offset that still fits a signed 64-bit value. Adding one gives 2^63, which
  // std::uint64_t holds without wrapping.
  constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
  // The last row breaks both limits and expects the embedding text, which fixes the order of the
  // two checks.
  const struct {
    std::uint64_t embedding_start;
    std::uint64_t projection_start;
    const char* refusal;  // none: accepted
  } cases[] = {
      {limit, limit, nullptr},
      {limit + 1, 0, "recurrence source embedding offset exceeds i64"},
      {0, limit + 1, "recurrence source projection offset exceeds i64"},
      {limit + 1, limit + 1, "recurrence source embedding offset exceeds i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.embedding_start);
    DirectSourceDispatchVariant variant;
    variant.embedding_start = c.embedding_start;
    variant.projection_start = c.projection_start;
    RecurrenceExactSections sections;
    // The variant under test stands second, behind a default one, so a check that looked at the
    // first variant alone would miss it.
    sections.source_dispatch_variants = {DirectSourceDispatchVariant{}, variant};
    const auto check = [&] { check_lowering_report_inputs(sections, std::nullopt); };
    if (c.refusal == nullptr) {
      check();
    } else {
      EXPECT_EQ(outcome_of(check), invalid_argument(c.refusal));
    }
  }
}

// The three contribution counts differ on purpose, 12, 7 and 9, so that a mix-up between them
// shows. They fit together: 7 evaluated interactions and 2 scale-copy rows make the 9
// contributions afterwards.
TEST(BridgeRelationDiscoveryReport, SummaryOfALoweringOutcome) {
  RelationDiscoveryOutcome outcome;
  outcome.mode = RelationDiscoveryMode::CertifiedReuse;
  outcome.status = "exact-certified-applied";
  outcome.results.rejection_chain = std::string(64, 'f');
  outcome.results.certificates = {certificate(0, true), certificate(2, true)};
  outcome.certificate_count = 2;
  outcome.applied_relation_count = 2;
  outcome.current_count = 9;
  outcome.contribution_count_before = 12;
  outcome.contribution_count_without_certified = 7;
  outcome.contribution_count_after = 9;
  const RelationDiscoveryReportSummary summary = summarize_relation_discovery(outcome);
  EXPECT_EQ(summary.rejection_decision_sha256, std::string(64, 'f'));
  // Both digests stay unset for a fresh outcome. The certificate-set digest is then worked out
  // from the certificates when it is asked for.
  EXPECT_FALSE(summary.certificate_set_sha256.has_value());
  EXPECT_FALSE(summary.decision_sha256.has_value());
  // The outcome has one count of currents, and it fills both the before and the after field.
  EXPECT_EQ(summary.current_count_before, 9u);
  EXPECT_EQ(summary.current_count_after, 9u);
  EXPECT_EQ(summary.interaction_evaluation_count_before, 12u);
  // Comes from the count without certified contributions, 7, and not from the final 9.
  EXPECT_EQ(summary.interaction_evaluation_count_after, 7u);
  EXPECT_EQ(summary.contribution_count_after, 9u);
  EXPECT_EQ(summary.scale_copy_row_count, 2u);
  EXPECT_EQ(summary.exact_certified_relation_count, 2u);
}

}  // namespace
}  // namespace direct_lowering_driver_test
}  // namespace trindle::builder_bridge
