// The evidence written by fixtures/make_numerical_evidence.py, which computes every digest, draw and
// probe value on its own: the readers of the evidence's numbers, bounds, source semantics, probe
// points, selector and parameter contexts and raw observation arrays accept it and reproduce its
// digests; and each mutant of its mutation table is refused first by the reader the table names,
// with its message and kind, when those readers run in the order the evidence is validated in.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/checked_iterators.hpp"
#include "recurrence/numerical_evidence/evidence_json_bounds.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/raw_array_digests.hpp"
#include "recurrence/numerical_evidence/raw_observations.hpp"
#include "recurrence/numerical_evidence/selector_contexts.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"
#include "recurrence/numerical_evidence/validation_points.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace golden_evidence_test {
namespace {

using test::ok;
using test::Outcome;
using test::outcome_of;

std::string fixture(std::string_view name) { return evidence_fixture::fixture_text(name); }
using evidence_fixture::member;
NativeTemplateEvidenceContext evidence_context() { return evidence_fixture::golden_context(); }

// The byte range of the raw "observations" value of the capture `field`.
std::pair<std::uint32_t, std::uint32_t> observation_range(std::string_view text, std::string_view field) {
  // Looks for the capture's key and then for the first "observations" key after it. Both must
  // occur in the text, with no blank before the colon, as canonical JSON has them.
  const std::string key = "\"observations\":";
  const std::size_t start = text.find(key, text.find("\"" + std::string(field) + "\":")) + key.size();
  // Counts square brackets until the first one is closed. For "[[1],[2]]" starting at byte 10 the
  // depth runs 1, 2, 1, 2, 1, 0 and the range is 10 to 19, end exclusive. Strings are not skipped,
  // so none in the array may hold a bracket.
  int depth = 0;
  for (std::size_t end = start; end < text.size(); ++end) {
    if (text[end] == '[') ++depth;
    if (text[end] == ']' && --depth == 0) return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end + 1)};
  }
  throw std::runtime_error("unterminated observations");
}

std::vector<std::string> digest_list(const JsonValue& capture, std::string_view key, std::string_view label) {
  // The iterator keeps a pointer to this slot and the collector gets the same object, so it has to
  // live through the whole call.
  std::optional<TrindleError> slot;
  JsonElementIterator iterator{.elements = member(capture, key).as_array(), .label = label, .member = key, .error_slot = &slot};
  return collect_checked_list(iterator, slot, sha256_hex_array_next);
}

struct Role {
  const char* word;
  const char* field;
  const char* domain;
};
// The domains are written out here instead of using the library's constants, so a changed constant
// does not silently change what this test draws from.
constexpr Role kRoles[] = {{"candidate", "candidate_capture", "candidate-current-probes-v1"},
                           {"verification", "verification_capture", "independent-verification-current-probes-v1"}};

// What the readers of this folder make of one evidence text, run in the order the evidence is
// validated in; the name of the first reader that refuses it, or "" when none does.
struct Replay {
  std::string refusing_reader;
  Outcome outcome;
};

Replay replay_readers(const std::string& text, const NativeTemplateEvidenceContext& context) {
  std::string reader;
  // The name is set before the body runs and survives a throw, which is how the refusing reader is
  // known afterwards.
  const auto stage = [&](const char* name, auto&& body) {
    reader = name;
    body();
  };
  const Outcome outcome = outcome_of([&] {
    stage("check_evidence_json_bounds", [&] { check_evidence_json_bounds(text, kPlainEvidenceTokenBudget); });
    // Cleared so that a text the JSON parser itself refuses is not blamed on the bounds check.
    reader.clear();
    const JsonValue document = parse_json_document(text);
    NumericalSourceSemantics semantics;
    // Runs before the captures are looked at, because the point, selector and observation readers
    // all take the semantics it yields.
    stage("read_numerical_source_semantics", [&] {
      semantics = read_numerical_source_semantics(
          member(document, "source_semantics"), member(document, "source_semantics_sha256").as_string(),
          member(document, "schedule_semantic_digest").as_string(),
          member(document, "baseline_runtime_layout_digest").as_string(), context);
    });
    stage("parse_canonical_nonnegative_binary64", [&] {
      parse_canonical_nonnegative_binary64("numerical relation relative tolerance encoding",
                                           member(document, "relative_tolerance_binary64").as_string());
      parse_canonical_nonnegative_binary64("numerical relation absolute tolerance encoding",
                                           member(document, "absolute_tolerance_binary64").as_string());
    });
    std::uint64_t seed = 0;
    stage("read_evidence_seed", [&] { seed = read_evidence_seed(document.as_object(), "numerical relation seed"); });
    // The candidate is read completely, points first and observations last, before the
    // verification is touched. This order decides which reader is first to refuse a text with
    // several faults.
    for (const Role& role : kRoles) {
      const JsonValue& capture = member(document, role.field);
      const std::string label = fmt::format("{} raw numerical capture", role.word);
      const JsonArray& points = member(capture, "points").as_array();
      for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string point_label = fmt::format("{} point {}", label, i);
        // The expected draw is recomputed from the seed, the domain and the index; the point in
        // the document is then judged against it.
        stage("validate_validation_point", [&] {
          validate_validation_point(points[i], member(capture, "kinematic_binary64").as_array()[i], semantics,
                                    seeded_point_draw(seed, role.domain, i), point_label);
        });
        stage("resolve_point_selector_context", [&] {
          // The resolver does not see the document's selector context, so the comparison is made
          // here. A difference is raised as an Internal error under the resolver's name.
          if (resolve_point_selector_context(semantics, seed, role.domain, i) != member(capture, "selector_contexts").as_array()[i]) {
            fail(ErrorKind::Internal, "{} selector context differs", point_label);
          }
        });
        stage("collect_evidence_parameter_rationals", [&] {
          // The rationals are dropped; the stage only asks whether they can be read.
          collect_evidence_parameter_rationals(member(capture, "parameter_contexts").as_array()[i].as_array(), point_label);
        });
      }
      const auto [start, end] = observation_range(text, role.field);
      stage("parse_raw_observation_array", [&] {
        // The semantics fix the expected shape: one row per current, and the number of points for
        // the values in it.
        parse_raw_observation_array(text, start, end, semantics.currents, semantics.currents.size(),
                                    static_cast<std::uint32_t>(points.size()), label);
      });
    }
    reader.clear();
  });
  // An empty name alone does not mean acceptance, since a parser refusal leaves it empty too; the
  // outcome has to be looked at as well.
  return {outcome == ok() ? "" : reader, outcome};
}

TEST(GoldenEvidence, TheReadersAcceptItAndReproduceItsDigests) {
  const std::string text = fixture("evidence.json");
  const NativeTemplateEvidenceContext context = evidence_context();
  const JsonValue facts = parse_json_document(fixture("evidence_facts.json"));
  // Stops the test when a reader refuses the text, as the comparisons below take its members for
  // granted.
  ASSERT_EQ(replay_readers(text, context).outcome, ok());

  EXPECT_EQ(check_evidence_json_bounds(text, kPlainEvidenceTokenBudget), member(facts, "token_count").as_unsigned());
  const JsonValue document = parse_json_document(text);
  // Writing the parsed document again must give the same bytes. A final newline in `text` would
  // break this, which is why the fixture is read without it.
  EXPECT_EQ(builder_bridge::canonical_json_bytes(document, "golden"), text) << "the document is canonical";
  // Two checks that belong together: the context's digest is that of its own schema, and the
  // document carries the same digest. Together they tie the document to the context.
  EXPECT_EQ(builder_bridge::canonical_json_sha256_hex(context.runtime_parameter_schema, "schema"),
            context.runtime_parameter_schema_sha256);
  EXPECT_EQ(member(document, "runtime_parameter_schema_sha256").as_string(), context.runtime_parameter_schema_sha256);
  const std::uint64_t seed = read_evidence_seed(document.as_object(), "numerical relation seed");
  // The tolerance is 2^-20, about 9.54e-7. A power of two is exact in binary64, so plain equality
  // is right here.
  EXPECT_EQ(parse_canonical_nonnegative_binary64("t", member(document, "relative_tolerance_binary64").as_string()).value,
            std::ldexp(1.0, -20));

  const NumericalSourceSemantics semantics = read_numerical_source_semantics(
      member(document, "source_semantics"), member(document, "source_semantics_sha256").as_string(),
      member(document, "schedule_semantic_digest").as_string(),
      member(document, "baseline_runtime_layout_digest").as_string(), context);
  EXPECT_EQ(semantics.strategy, "all-flow-union");
  ASSERT_EQ(semantics.currents.size(), 3u);
  for (const NumericalSourceCurrent& current : semantics.currents) {
    // Only current 0 is a source, and all three share one contract and dimension 1. The
    // certificate check at the end builds on this shape with its fixed ids 1 and 0 and its
    // dimension of 1.
    EXPECT_EQ(current.is_source, current.current_id == 0);
    EXPECT_EQ(current.dimension, 1);
    EXPECT_EQ(current.contract_canonical_json, semantics.currents[0].contract_canonical_json);
  }
  EXPECT_EQ(read_union_selector_schedule(semantics).size(), 2u);

  // Kept beyond the loop for the certificate check, in the order of kRoles.
  std::vector<std::vector<ObservationRowRange>> rows_of_role;
  for (const Role& role : kRoles) {
    SCOPED_TRACE(role.word);
    const JsonValue& capture = member(document, role.field);
    const std::string label = fmt::format("{} raw numerical capture", role.word);
    // The four lists run in parallel: entry i of each belongs to point i, and the loop below takes
    // its length from the points.
    const std::vector<std::string> points = digest_list(capture, "point_sha256s", label);
    const std::vector<std::string> kinematics = digest_list(capture, "kinematic_sha256s", label);
    const std::vector<std::string> selectors = digest_list(capture, "context_sha256s", label);
    const std::vector<std::string> parameters = digest_list(capture, "parameter_context_sha256s", label);
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(builder_bridge::canonical_json_sha256_hex(member(capture, "points").as_array()[i], "p"), points[i]);
      EXPECT_EQ(builder_bridge::canonical_json_sha256_hex(member(capture, "kinematic_binary64").as_array()[i], "k"),
                kinematics[i]);
      // The context is resolved afresh from the semantics, the seed, the domain and the index, not
      // taken from the document, so a match confirms the derivation as well as the digest.
      EXPECT_EQ(builder_bridge::canonical_json_sha256_hex(resolve_point_selector_context(semantics, seed, role.domain, i), "s"),
                selectors[i]);
      const std::vector<UnboundedRational> values = collect_evidence_parameter_rationals(
          member(capture, "parameter_contexts").as_array()[i].as_array(), "parameters");
      // Values and defaults are matched by position, so the counts must agree before the first of
      // each is compared.
      ASSERT_EQ(values.size(), context.runtime_parameter_defaults.size());
      // Only the candidate's first context carries the default itself.
      EXPECT_EQ(values[0] == context.runtime_parameter_defaults[0].value, i == 0 && role.word == std::string("candidate"));
    }
    const auto [start, end] = observation_range(text, role.field);
    const JsonArray& range = member(facts, fmt::format("{}_observations", role.word)).as_array();
    // The range found by counting brackets must be the one the facts fixture lists, so two
    // separate sources agree on the bytes hashed below.
    EXPECT_EQ(start, range[0].as_unsigned());
    EXPECT_EQ(end, range[1].as_unsigned());
    rows_of_role.push_back(parse_raw_observation_array(text, start, end, semantics.currents, semantics.currents.size(),
                                                       static_cast<std::uint32_t>(points.size()), label));
    // The rows fill the array without blanks: the first begins right after the opening bracket and
    // the last ends right before the closing one. For an array at 100 to 300 that is 101 and 299.
    EXPECT_EQ(rows_of_role.back().front().row_start, start + 1);
    EXPECT_EQ(rows_of_role.back().back().row_end, end - 1);
    // The digest takes the raw bytes of the array together with the digests of the semantics, the
    // schema, the points, the selector contexts and the parameter contexts. The kinematic digests
    // are not among its inputs.
    EXPECT_EQ(observation_batch_sha256_hex(text, start, end, member(document, "source_semantics_sha256").as_string(),
                                           context.runtime_parameter_schema_sha256, points, selectors, parameters,
                                           label + " observation batch"),
              member(capture, "observation_batch_sha256").as_string());
  }

  // The first certificate binds the raw values of current 1 and its representative 0 in each capture.
  const JsonValue& certificate = member(document, "certificates").as_array()[0];
  // In the order of kRoles, so that r picks the key, the rows and the role of the same capture.
  const char* observation_keys[] = {"candidate_observations_sha256", "verification_observations_sha256"};
  for (std::size_t r = 0; r < 2; ++r) {
    const std::vector<ObservationRowRange>& rows = rows_of_role[r];
    const auto values = [&](std::uint32_t current) {
      // The view is made before substr: calling substr on the std::string would give a temporary
      // copy, and the returned view would outlive it.
      return std::string_view(text).substr(rows[current].values_start, rows[current].values_end - rows[current].values_start);
    };
    JsonObject members;
    members.emplace_back("abi", JsonValue(std::string("velmorra-recurrence-relation-observation-v2")));
    members.emplace_back("capture_contract_sha256", member(member(document, kRoles[r].field), "capture_contract_sha256"));
    members.emplace_back("current_id", JsonValue(std::uint64_t{1}));
    members.emplace_back("representative_id", JsonValue(std::uint64_t{0}));
    members.emplace_back("relation_kind", JsonValue(std::string("equal")));
    members.emplace_back("current_dimension", JsonValue(std::uint64_t{1}));
    // The one-string arrays only mark places. The bytes bound to them below are hashed as they
    // stand in the evidence, so the numbers are not parsed and written again.
    members.emplace_back("current_values", parse_json_document(R"(["__velmorra_authenticated_current_values_placeholder__"])"));
    members.emplace_back("representative_values",
                         parse_json_document(R"(["__velmorra_authenticated_representative_values_placeholder__"])"));
    // Each binding pairs a marker with the values of its current: current 0 is the representative,
    // current 1 the one related to it.
    const RawArrayBinding bindings[] = {{"__velmorra_authenticated_representative_values_placeholder__", values(0)},
                                        {"__velmorra_authenticated_current_values_placeholder__", values(1)}};
    // The members were added out of key order, relation_kind after representative_id for one, so
    // they are sorted before hashing; the digest depends on the order of the bytes.
    EXPECT_EQ(sha256_hex_with_raw_arrays(key_ordered_object(std::move(members)), bindings,
                                         "raw numerical relation observations"),
              member(certificate, observation_keys[r]).as_string());
  }
}

// The mutant: evidence.json with the row's edits, each [offset, length, text], applied.
std::string mutant_text(const std::string& golden, const JsonValue& edits) {
  // Copies the text between edits and puts each replacement in the place of the bytes it covers.
  // An empty replacement deletes: "[1,2]" with [2,2,""] keeps "[1", skips ",2" and ends with "]",
  // giving "[1]".
  std::string out;
  std::size_t cursor = 0;
  for (const JsonValue& edit : edits.as_array()) {
    const std::size_t offset = edit.as_array()[0].as_unsigned();
    const std::size_t length = edit.as_array()[1].as_unsigned();
    // Edits must be sorted by offset and must not overlap, though they may touch. A breach is
    // recorded as a test failure here, whereas with_edits throws.
    EXPECT_GE(offset, cursor);
    out.append(golden, cursor, offset - cursor).append(edit.as_array()[2].as_string());
    cursor = offset + length;
  }
  return out.append(golden, cursor);
}

TEST(GoldenEvidence, EachMutantIsRefusedByItsReader) {
  const std::string golden = fixture("evidence.json");
  const NativeTemplateEvidenceContext context = evidence_context();
  const JsonValue table = parse_json_document(fixture("evidence_mutations.json"));
  // Guards against a table that has lost its rows, with which the loop would pass while testing
  // little or nothing.
  ASSERT_GE(table.as_array().size(), 40u);
  for (const JsonValue& row : table.as_array()) {
    SCOPED_TRACE(member(row, "name").as_string() + " (" + member(row, "field").as_string() + ")");
    const Replay replay = replay_readers(mutant_text(golden, member(row, "edits")), context);
    // Names the first reader to refuse, so a mutant that an earlier reader already rejects fails
    // here even if its message is right.
    EXPECT_EQ(replay.refusing_reader, member(row, "reader").as_string());
    // The extra parentheses keep the macro from splitting the braced initializer at its comma.
    EXPECT_EQ(replay.outcome, (Outcome{member(row, "kind").as_string(), member(row, "message").as_string()}));
  }
}

}  // namespace
}  // namespace golden_evidence_test
}  // namespace trindle
