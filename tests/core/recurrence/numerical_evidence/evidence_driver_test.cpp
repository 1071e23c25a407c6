// The evidence driver on the producer's documents: both golden documents are accepted, plain and
// from their compressed envelope alike, with every digest, counter and relation the replay derives;
// and every mutant of the producer's mutation tables ends in the driver with the table's message and
// kind (the rows of kind "ok" are accepted).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/sha256.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/compressed_evidence.hpp"
#include "recurrence/numerical_evidence/evidence_driver.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "evidence_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace evidence_driver_test {
namespace {

using evidence_fixture::fixture_text;
using evidence_fixture::golden_context;
using evidence_fixture::member;
using test::Outcome;
using test::outcome_of;

// Each call starts with fresh counters, so calls cannot affect one another. The absent optional
// selects the limit for plain documents; a value there selects the larger one for enveloped
// documents.
NumericalRelationEvidence validate_plain(std::string_view document, const NativeTemplateEvidenceContext& context) {
  EvidenceAuthenticationCounters counters;
  return validate_numerical_relation_evidence(document, std::nullopt, context, counters);
}

// The "KOLNCEZ1" envelope of `document`, compressed at `level`.
std::vector<std::uint8_t> enveloped(std::string_view document, int level = 6) {
  // The header takes 48 bytes: 8 of magic, 8 of length and 32 of digest. compressBound gives
  // zlib's worst case for this input, so the buffer is large enough even if the document does not
  // shrink.
  std::vector<std::uint8_t> out(48 + compressBound(document.size()));
  std::memcpy(out.data(), "KOLNCEZ1", 8);
  // The uncompressed length is stored most significant byte first: i = 0 shifts by 56 and i = 7 by
  // 0.
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(document.size() >> (56 - 8 * i));
  // The digest covers the uncompressed document, so the same document compressed at another level
  // keeps the same header.
  const Sha256Digest digest = sha256(document);
  std::memcpy(out.data() + 16, digest.data(), digest.size());
  // compress2 reads this as the room available after the header and overwrites it with the number
  // of bytes written, so it must be set before the call.
  uLongf size = out.size() - 48;
  EXPECT_EQ(compress2(out.data() + 48, &size, reinterpret_cast<const Bytef*>(document.data()), document.size(), level),
            Z_OK);
  // Cuts off the unused worst-case room; otherwise bytes that belong to no stream would follow the
  // compressed data.
  out.resize(48 + size);
  return out;
}

// Flattens one relation to a line so that a mismatch prints readably. A missing representative is
// "-", which no number can produce, and the factor is reduced to whether it is exactly one.
std::string relation_text(const NumericalRelationRecord& r) {
  return r.relation_kind + " " + std::to_string(r.current_id) + " " +
         (r.has_representative ? std::to_string(r.representative_id) : "-") + " " +
         std::to_string(r.execution_representative_id) + " " + std::to_string(r.current_dimension) + " " +
         r.proof_sha256 + " " + r.candidate_observations_sha256 + " " + r.verification_observations_sha256 +
         (r.factor == ExactComplexRational::one() ? " 1" : " not-1");
}

// Every field, as text, so that two records compare field by field.
std::vector<std::string> record_texts(const NumericalRelationEvidence& e) {
  // The tolerances are written as binary64 hex, which keeps every bit, where a rounded decimal
  // could make two different values look equal.
  std::vector<std::string> out = {e.schedule_semantic_digest, e.baseline_runtime_layout_digest, e.source_semantics_sha256,
                                  e.runtime_parameter_schema_sha256, e.candidate_observation_batch_sha256,
                                  e.verification_observation_batch_sha256, e.decision_sha256,
                                  e.rejection_decision_sha256, e.certificate_algorithm, e.certificate_set_sha256,
                                  format_binary64_hex(e.relative_tolerance), format_binary64_hex(e.absolute_tolerance)};
  // The casts give all elements one type, which the braced list needs to be deduced. Positions
  // carry no names, so new numbers are best added at the end to keep failure output easy to
  // follow.
  for (const std::uint64_t n : {e.seed, e.numerical_candidate_count, e.verification_rejected_count,
                                e.rejected_hypothesis_count, e.tested_hypothesis_count,
                                static_cast<std::uint64_t>(e.precision_digits), static_cast<std::uint64_t>(e.probe_count),
                                static_cast<std::uint64_t>(e.verification_probe_count),
                                static_cast<std::uint64_t>(e.requested_mode)}) {
    out.push_back(std::to_string(n));
  }
  // Relations come last, one string each, so records with different numbers of relations differ in
  // vector length as well.
  for (const NumericalRelationRecord& relation : e.relations) out.push_back(relation_text(relation));
  return out;
}

// The documents state the digests and counts themselves, so each is both the input and the
// expected result. The plain record is checked key by key first, and the other two readings are
// then compared with it.
TEST(EvidenceDriver, GoldenDocumentsPlainAndEnvelopedGiveTheReplayedRecord) {
  const NativeTemplateEvidenceContext context = golden_context();
  for (const std::string_view name : {"evidence.json", "relations_evidence.json"}) {
    SCOPED_TRACE(name);
    const std::string text = fixture_text(name);
    const JsonValue document = parse_json_document(text);
    EvidenceAuthenticationCounters counters;
    const NumericalRelationEvidence plain = validate_numerical_relation_evidence(text, std::nullopt, context, counters);
    EXPECT_GT(counters.rational_string_materialization_count, 0u);
    // A string is made once and may be written into several rows, so uses cannot be fewer than
    // strings made.
    EXPECT_GE(counters.rational_string_use_count, counters.rational_string_materialization_count);

    // The table holds pointers into the record, which avoids copying the strings and is valid
    // because plain outlives the loop. The key is streamed on failure, since one assertion serves
    // all rows.
    for (const auto& [key, value] : std::vector<std::pair<std::string_view, const std::string*>>{
             {"schedule_semantic_digest", &plain.schedule_semantic_digest},
             {"baseline_runtime_layout_digest", &plain.baseline_runtime_layout_digest},
             {"source_semantics_sha256", &plain.source_semantics_sha256},
             {"runtime_parameter_schema_sha256", &plain.runtime_parameter_schema_sha256},
             {"decision_sha256", &plain.decision_sha256},
             {"rejection_decision_sha256", &plain.rejection_decision_sha256},
             {"certificate_algorithm", &plain.certificate_algorithm},
             {"certificate_set_sha256", &plain.certificate_set_sha256}}) {
      EXPECT_EQ(member(document, key).as_string(), *value) << key;
    }
    // The observation digests are stated inside the two capture objects and not at the top level,
    // so they cannot join the table above.
    EXPECT_EQ(plain.candidate_observation_batch_sha256,
              member(member(document, "candidate_capture"), "observation_batch_sha256").as_string());
    EXPECT_EQ(plain.verification_observation_batch_sha256,
              member(member(document, "verification_capture"), "observation_batch_sha256").as_string());
    EXPECT_EQ(format_binary64_hex(plain.relative_tolerance), member(document, "relative_tolerance_binary64").as_string());
    EXPECT_EQ(format_binary64_hex(plain.absolute_tolerance), member(document, "absolute_tolerance_binary64").as_string());
    for (const auto& [key, value] :
         std::vector<std::pair<std::string_view, std::uint64_t>>{
             {"seed", plain.seed},
             {"numerical_candidate_count", plain.numerical_candidate_count},
             {"verification_rejected_count", plain.verification_rejected_count},
             {"rejected_hypothesis_count", plain.rejected_hypothesis_count},
             {"tested_hypothesis_count", plain.tested_hypothesis_count},
             {"precision_digits", plain.precision_digits},
             {"probe_count", plain.probe_count},
             {"verification_probe_count", plain.verification_probe_count}}) {
      EXPECT_EQ(member(document, key).as_unsigned(), value) << key;
    }
    // The mode is a number in the record but a name in the document, so it is compared with a
    // literal.
    EXPECT_EQ(plain.requested_mode, 2);  // "certified-reuse"
    const JsonArray& mappings = member(document, "mappings").as_array();
    // This has to stop the test on failure, because the loop below indexes both lists by the same
    // i.
    ASSERT_EQ(plain.relations.size(), mappings.size());
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      EXPECT_EQ(plain.relations[i].current_id, member(mappings[i], "current_id").as_unsigned());
      EXPECT_EQ(plain.relations[i].relation_kind, member(mappings[i], "relation_kind").as_string());
    }

    // Goes through compression and back, so header, length, digest and inflated text must all
    // agree before the record can match.
    EXPECT_EQ(record_texts(decode_compressed_relation_evidence(enveloped(text), context)), record_texts(plain));
    // The same entry point also takes the bare document: bytes that do not begin with the magic
    // are read as plain text. The span only views text, which must stay alive through the call.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_EQ(record_texts(decode_compressed_relation_evidence(bytes, context)), record_texts(plain));
  }
}

// Every row of the producer's mutation tables, through the whole driver.
TEST(EvidenceDriver, MutationTablesEndWithTheirMessageAndKind) {
  const NativeTemplateEvidenceContext context = golden_context();
  const std::string golden = fixture_text("evidence.json");
  // Counts rows over all three tables, so that the final check fails if the tables were ever
  // emptied; without it a test with no rows would pass.
  std::size_t rows = 0;
  for (const std::string_view table : {"evidence_mutations.json", "capture_mutations.json", "driver_mutations.json"}) {
    const JsonValue rows_of_table = parse_json_document(fixture_text(table));
    for (const JsonValue& row : rows_of_table.as_array()) {
      ++rows;
      const std::string& name = member(row, "name").as_string();
      const std::string& kind = member(row, "kind").as_string();
      // The message is read only for failing rows, so a row of kind "ok" need not have one.
      const Outcome expected = kind == "ok" ? test::ok() : Outcome{kind, member(row, "message").as_string()};
      // Edits are applied to the untouched golden text each time, so one row's changes never carry
      // over to the next and each failure has a single cause.
      const std::string mutant = evidence_fixture::with_edits(golden, member(row, "edits"));
      EXPECT_EQ(outcome_of([&] { validate_plain(mutant, context); }), expected) << table << " " << name;
    }
  }
  EXPECT_GT(rows, 100u);
}

TEST(EvidenceDriver, ReaderFaultsAndTheGenerationBoundary) {
  const NativeTemplateEvidenceContext context = golden_context();
  const std::string golden = fixture_text("evidence.json");
  // Trailing text after the object: the reader's description, with its position.
  const Outcome trailing = outcome_of([&] { validate_plain(golden + " x", context); });
  EXPECT_EQ(trailing.kind, "InvalidArgument");
  EXPECT_TRUE(trailing.message.starts_with("numerical relation evidence is not JSON: ")) << trailing.message;
  EXPECT_NE(trailing.message.find("line 1 column"), std::string::npos) << trailing.message;

  const std::string plain_boundary = "numerical relation evidence is outside its explicit 157853696-byte generation boundary";
  // The limit has a lower end too: an empty document gets the size message and never reaches the
  // JSON reader.
  EXPECT_EQ(outcome_of([&] { validate_plain("", context); }), test::invalid_argument(plain_boundary));
  // Padding after the object keeps the document JSON but not canonical: a document that passes the
  // boundary fails at the canonical check instead.
  const std::string not_canonical = "numerical relation evidence metadata is not canonical ASCII JSON";
  std::string padded = golden;
  // Fills the document with spaces to exactly the limit, so the next check shows that the limit
  // itself is still allowed.
  padded.resize(157'853'696, ' ');
  EXPECT_EQ(outcome_of([&] { validate_plain(padded, context); }), test::invalid_argument(not_canonical));
  // One more byte makes 157,853,697, and the message changes from the canonical check to the size
  // check.
  padded.push_back(' ');
  EXPECT_EQ(outcome_of([&] { validate_plain(padded, context); }), test::invalid_argument(plain_boundary));
  // The text just refused as plain passes the size check inside an envelope, whose limit is
  // 536,870,912 bytes, and so gets as far as the canonical check. Level 1 is zlib's fastest, which
  // matters for a text of this size.
  const std::vector<std::uint8_t> envelope = enveloped(padded, 1);
  EXPECT_EQ(outcome_of([&] { decode_compressed_relation_evidence(envelope, context); }),
            test::invalid_argument(not_canonical));
  EvidenceAuthenticationCounters counters;
  // A present envelope size, here that of a bare header, selects the larger limit, and the message
  // must quote that one. An empty document reaches this check without allocating half a gigabyte.
  EXPECT_EQ(outcome_of([&] { validate_numerical_relation_evidence("", 48, context, counters); }),
            test::invalid_argument(
                "numerical relation evidence is outside its explicit 536870912-byte generation boundary"));
}

TEST(EvidenceDriver, JsonEqualityComparesValuesNotForms) {
  // The comparison walks nested arrays and objects, so the sample holds a number, a string, a
  // boolean and a null at different depths.
  const JsonValue a = parse_json_document(R"({"a":[1,"x",{"b":true}],"c":null})");
  // Built by hand so that "c" comes before "a"; the members match by key, so their order must not
  // matter.
  JsonObject reordered;
  reordered.emplace_back("c", JsonValue());
  reordered.emplace_back("a", parse_json_document(R"([1,"x",{"b":true}])"));
  EXPECT_TRUE(evidence_json_equal(a, JsonValue(std::move(reordered))));
  // The same integer held unsigned and signed is equal, so how a count was stored does not affect
  // the comparison.
  EXPECT_TRUE(evidence_json_equal(JsonValue(std::uint64_t{5}), JsonValue(std::int64_t{5})));
  // An integer and a floating-point number stay different even at the same value, since 5 and 5.0
  // are different JSON texts.
  EXPECT_FALSE(evidence_json_equal(JsonValue(std::uint64_t{5}), JsonValue(5.0)));
  // The right side contains all of the left side and one key more, so a check that only looked up
  // the left keys would wrongly accept it.
  EXPECT_FALSE(evidence_json_equal(parse_json_document(R"({"a":1})"), parse_json_document(R"({"a":1,"b":1})")));
  // Unlike object members, array elements are compared by position.
  EXPECT_FALSE(evidence_json_equal(parse_json_document("[1,2]"), parse_json_document("[2,1]")));
}

}  // namespace
}  // namespace evidence_driver_test
}  // namespace trindle
