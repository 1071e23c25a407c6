// The golden evidence read the way its validation reads it, up to its captures: the raw observation
// arrays cut out of the text, the canonical metadata document, the resident envelopes, both captures
// validated whole and proved independent at their parameter probes. Every mutant of the capture
// table is refused first by the reader it names, with its message and kind, and every variant of
// kind "ok" is accepted; every mutant of the readers' own table still fails with its message.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/capture_independence.hpp"
#include "recurrence/numerical_evidence/evidence_json_bounds.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/resident_envelopes.hpp"
#include "recurrence/numerical_evidence/validation_points.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace golden_capture_test {
namespace {

using evidence_fixture::kCaptureRoles;
using evidence_fixture::member;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The name tells where the replay stopped, the outcome tells why.
struct Replay {
  std::string refusing_reader;  // "" when every reader accepts
  Outcome outcome;
};

// The steps of evidence validation that are built, in their order, on plain evidence.
Replay replay_evidence(const std::string& text, const NativeTemplateEvidenceContext& context) {
  std::string reader;
  // Notes the stage's name before running its body. When the body throws, the name stays behind
  // and tells which reader refused; code between two stages still runs under the earlier name.
  const auto stage = [&](const char* name, auto&& body) {
    reader = name;
    body();
  };
  const Outcome outcome = outcome_of([&] {
    std::uint64_t tokens = 0;
    // The token count is kept because the envelope check that follows takes it along with the text
    // size.
    stage("check_evidence_json_bounds", [&] { tokens = check_evidence_json_bounds(text, kPlainEvidenceTokenBudget); });
    stage("check_pre_metadata_envelope", [&] { check_pre_metadata_envelope(text.size(), tokens); });
    RawObservationArrayRanges ranges;
    stage("locate_raw_capture_observations", [&] {
      const RawEvidenceKeyMap top_level = read_raw_evidence_key_map(text);
      std::tie(ranges.candidate_start, ranges.candidate_end) =
          locate_raw_capture_observations(top_level, text, "candidate_capture");
      std::tie(ranges.verification_start, ranges.verification_end) =
          locate_raw_capture_observations(top_level, text, "verification_capture");
      // The candidate's array must end before the verification's begins. Ends are exclusive, so
      // ranges 100 to 200 and 200 to 300 would pass this test, while 100 to 201 and 200 to 300
      // would not.
      if (ranges.candidate_end > ranges.verification_start) {
        fail(ErrorKind::InvalidArgument, "raw numerical observation arrays overlap or are not canonical");
      }
    });
    std::string metadata_text;
    std::uint64_t metadata_tokens = 0;
    JsonValue metadata;
    // Three steps share this name: cutting the metadata out of the text, holding it to its own
    // token budget, and parsing it. The budget is checked before the parser sees the text.
    stage("materialize_raw_metadata", [&] {
      metadata_text = materialize_raw_metadata(text, ranges);
      metadata_tokens = check_evidence_json_bounds(metadata_text, kEvidenceMetadataTokenBudget);
      metadata = parse_json_document(metadata_text);
    });
    stage("check_canonical_metadata",
          [&] { check_canonical_metadata(metadata, metadata_text, "numerical relation evidence metadata"); });
    // Both helpers read `metadata` by reference, so they may be called only after the stage that
    // fills it. The lambda's deduced return type makes text_of hand back a copy of the string.
    const auto text_of = [&](std::string_view key) { return member(metadata, key).as_string(); };
    const auto u32_of = [&](std::string_view key) { return static_cast<std::uint32_t>(member(metadata, key).as_unsigned()); };
    NumericalSourceSemantics semantics;
    stage("read_numerical_source_semantics", [&] {
      semantics = read_numerical_source_semantics(member(metadata, "source_semantics"), text_of("source_semantics_sha256"),
                                                  text_of("schedule_semantic_digest"),
                                                  text_of("baseline_runtime_layout_digest"), context);
    });
    const std::size_t parameters = context.runtime_parameter_defaults.size();
    // Comes after the semantics because the permitted size depends on the currents just read,
    // together with both probe counts and the number of parameters.
    stage("check_streaming_envelope", [&] {
      const std::uint64_t boundary = shape_dependent_wire_boundary(semantics.currents, u32_of("probe_count"),
                                                                   u32_of("verification_probe_count"), parameters);
      // A text of exactly `boundary` bytes is still accepted.
      if (text.size() > boundary) {
        fail(ErrorKind::InvalidArgument,
             "numerical relation evidence exceeds its authenticated {}-byte shape-dependent wire boundary", boundary);
      }
      check_streaming_envelope(text.size(), std::nullopt, metadata_text.size(), metadata_tokens, semantics.currents,
                               u32_of("probe_count"), u32_of("verification_probe_count"), parameters);
    });
    stage("parse_canonical_nonnegative_binary64", [&] {
      // Only acceptance matters here, so the parsed values are dropped. Relative goes first: when
      // both encodings are bad, its message is the one reported.
      for (const char* which : {"relative", "absolute"}) {
        parse_canonical_nonnegative_binary64(fmt::format("numerical relation {} tolerance encoding", which),
                                             text_of(fmt::format("{}_tolerance_binary64", which)));
      }
    });
    std::uint64_t seed = 0;
    stage("read_evidence_seed", [&] { seed = read_evidence_seed(metadata.as_object(), "numerical relation seed"); });
    std::vector<ValidatedNumericalCapture> captures;
    stage("validate_raw_numerical_capture", [&] {
      // The order of kCaptureRoles fixes the order of `captures`: the candidate lands at index 0
      // and the verification at index 1, as the independence check below expects. A fault in the
      // candidate is therefore reported before one in the verification.
      for (const auto& role : kCaptureRoles) {
        const bool candidate = role.word == kCaptureRoles[0].word;
        captures.push_back(validate_raw_numerical_capture(
            text, candidate ? ranges.candidate_start : ranges.verification_start,
            candidate ? ranges.candidate_end : ranges.verification_end, member(metadata, role.field), role.word,
            role.domain, u32_of("precision_digits"), u32_of(role.count), semantics, text_of("source_semantics_sha256"),
            text_of("runtime_parameter_schema_sha256"), parameters, seed));
      }
    });
    // Needs both captures validated, so it is the last stage; a mutant can reach it only by
    // passing each reader before it.
    stage("verify_capture_independence_and_parameter_probes", [&] {
      verify_capture_independence_and_parameter_probes(captures[0], captures[1], context.runtime_parameter_defaults, seed);
    });
    reader.clear();
  });
  // The name is returned only with a failure, so rows of kind "ok" must carry an empty reader in
  // the table.
  return {outcome == ok() ? "" : reader, outcome};
}

TEST(GoldenCaptures, TheEvidenceIsAcceptedUpToItsCaptures) {
  const std::string text = evidence_fixture::fixture_text("evidence.json");
  const Replay replay = replay_evidence(text, evidence_fixture::golden_context());
  EXPECT_EQ(replay.outcome, ok()) << replay.refusing_reader;
}

TEST(GoldenCaptures, EachCaptureMutantIsRefusedByItsReader) {
  const std::string golden = evidence_fixture::fixture_text("evidence.json");
  const NativeTemplateEvidenceContext context = evidence_fixture::golden_context();
  const JsonValue table = parse_json_document(evidence_fixture::fixture_text("capture_mutations.json"));
  // A lower bound on the rows, so that an emptied or cut table cannot let the loop below pass
  // without testing much.
  ASSERT_GE(table.as_array().size(), 35u);
  for (const JsonValue& row : table.as_array()) {
    SCOPED_TRACE(member(row, "name").as_string() + " (" + member(row, "field").as_string() + ")");
    const Replay replay = replay_evidence(evidence_fixture::with_edits(golden, member(row, "edits")), context);
    EXPECT_EQ(replay.refusing_reader, member(row, "reader").as_string());
    // The message is read only for rows that expect a refusal; an "ok" row needs none.
    const Outcome expected = member(row, "kind").as_string() == "ok"
                                 ? ok()
                                 : Outcome{member(row, "kind").as_string(), member(row, "message").as_string()};
    EXPECT_EQ(replay.outcome, expected);
  }
}

// Compares outcomes and leaves the reader's name out. This replay runs larger stages than the
// table was written for: a bad point, for instance, is listed under validate_validation_point but
// is met here inside the validation of a whole capture. Kind and message must stay the same all
// the same.
TEST(GoldenCaptures, TheReadersMutantsFailAlikeWhenTheCapturesAreValidatedWhole) {
  const std::string golden = evidence_fixture::fixture_text("evidence.json");
  const NativeTemplateEvidenceContext context = evidence_fixture::golden_context();
  const JsonValue table = parse_json_document(evidence_fixture::fixture_text("evidence_mutations.json"));
  for (const JsonValue& row : table.as_array()) {
    SCOPED_TRACE(member(row, "name").as_string() + " (" + member(row, "field").as_string() + ")");
    const Replay replay = replay_evidence(evidence_fixture::with_edits(golden, member(row, "edits")), context);
    EXPECT_EQ(replay.outcome, (Outcome{member(row, "kind").as_string(), member(row, "message").as_string()}));
  }
}

}  // namespace
}  // namespace golden_capture_test
}  // namespace trindle
