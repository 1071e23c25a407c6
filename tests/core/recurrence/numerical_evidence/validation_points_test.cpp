// Probe points: a validation-momenta record of the authenticated process beside its binary64
// kinematics, each refusal in check order, and the evidence seed reader.
#include "recurrence/numerical_evidence/validation_points.hpp"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "recurrence/numerical_evidence/selector_contexts.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace validation_points_test {
namespace {

using test::failure_of;
using test::integrity;
using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The records below carry the seed drawn under this domain, so a check that expects another domain
// finds them stale.
constexpr std::string_view kDomain = "candidate-current-probes-v1";
// The validator puts this label in front of its messages, so the expected texts are built from the
// same string.
const std::string kPoint = "candidate raw numerical capture point 0";
const std::string kParticle0 = kPoint + " particle 0";
const std::string kParticle1 = kPoint + " particle 1";

// Sets only the process ID, the legs and the strategy. The legs stand in the same order as the
// particles below, since PDG numbers are compared position by position.
NumericalSourceSemantics semantics() {
  NumericalSourceSemantics out;
  out.process_id = "proc-1";
  out.physical_external_legs = {-11, 11};
  out.strategy = "all-flow-union";
  return out;
}

// Each momentum has four decimal components written as strings. 0.1 and -0.3 have no exact
// binary64 form, while 0.5, 12.25 and 45.5 do, so the valid record covers both rounded and exact
// values.
const std::string kParticles =
    R"([{"pdg": -11, "momentum": ["0.1", "0", "-0.5", "45.5"]}, {"pdg": 11, "momentum": ["3", "-0.3", "12.25", "-45.5"]}])";
// The same eight values as hexadecimal binary64 text, each the nearest to its decimal: 45.5 is
// 0x1.6cp+5, and 0.1 rounds up to a mantissa ending in 9a.
const std::string kKinematics =
    R"([["0x1.999999999999ap-4", "0x0.0p+0", "-0x1.0000000000000p-1", "0x1.6c00000000000p+5"],
        ["0x1.8000000000000p+1", "-0x1.3333333333333p-2", "0x1.8800000000000p+3", "-0x1.6c00000000000p+5"]])";

// The record of point 0 with `edits` (key to value text; an empty text removes the key).
std::string record(const std::map<std::string, std::string>& edits = {}) {
  // Values are JSON text, so strings carry their own quotes. The map writes its keys in sorted
  // order, which puts the points ahead of the process and seed fields.
  std::map<std::string, std::string> fields{
      {"schema_version", "1"},
      {"kind", R"("velmorra-trindle-validation-momenta")"},
      {"process_id", R"("proc-1")"},
      {"process", R"("e+ e- > a")"},
      {"seed", std::to_string(seeded_point_draw(7, kDomain, 0))},
      {"available", "true"},
      {"error", "null"},
      {"points", "[" + kParticles + "]"},
  };
  // A key that is not in the base record is added, which is how a case gets an unexpected field.
  for (const auto& [key, value] : edits) fields[key] = value;
  std::string text = "{";
  for (const auto& [key, value] : fields) {
    if (value.empty()) continue;
    // A length above 1 means that a field already follows the brace, so the comma is written only
    // between fields, even when the first one was removed.
    text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  }
  return text + "}";
}

// Changes the first occurrence only, so replacing "-11" in a record reaches the PDG of particle 0.
// If the text is missing, the expectation names it and the replace then throws std::out_of_range,
// so a case cannot run unedited by mistake.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Both texts are parsed outside outcome_of, so a typing error in a case is not taken for a refusal
// by the validator. The default seed is the one that record() writes.
Outcome validate(const std::string& record_text, const std::string& kinematics_text = kKinematics,
                 std::uint64_t expected_seed = seeded_point_draw(7, kDomain, 0)) {
  const JsonValue point = parse_json_document(record_text);
  const JsonValue kinematics = parse_json_document(kinematics_text);
  return outcome_of([&] { validate_validation_point(point, kinematics, semantics(), expected_seed, kPoint); });
}

TEST(ValidationPoints, AcceptsTheRecordOfItsSeedAndItsNearestBinary64Values) {
  EXPECT_EQ(validate(record()), ok());
}

TEST(ValidationPoints, RefusesEachFault) {
  const std::string unavailable = kPoint + " validation point is unavailable";
  // One unit in the last place above the right value. It is still very close to 0.1, so this case
  // shows that the nearest binary64 is required and no tolerance is applied.
  const std::string next_up_of_0_1 = replaced(kKinematics, "0x1.999999999999ap-4", "0x1.999999999999bp-4");
  // The replacement closes the string and opens another, which inserts a fifth component into
  // particle 1 and leaves particle 0 as it was.
  const std::string five_wide = replaced(kKinematics, "0x1.8000000000000p+1", "0x1.8000000000000p+1\", \"0x0.0p+0");
  // The first four cases share one message, since schema, kind, availability and error are judged
  // together. The width check compares three counts: with no particles and no kinematics those two
  // agree at 0, but the process has two legs. PDG values just outside the i32 range, and 21.0, are
  // refused as not being an i32.
  const struct {
    const char* name;
    std::string record;
    // For the single kinematic entry the substring starts after the outer bracket and stops before
    // the first inner closing bracket, so the case adds both closing brackets itself.
    std::string kinematics;
    // The outcome includes the kind of failure: malformed input is an invalid argument, while
    // well-formed data that contradicts the process or the other momentum form is an integrity
    // failure. The tiny negative decimal rounds to -0 and must not match +0, so the sign of zero
    // counts. A 1 followed by 309 zeros is above the largest binary64, about 1.8e308, and is
    // reported as a disagreement at component 3.
    Outcome outcome;
  } cases[] = {
      {"schema version 2", record({{"schema_version", "2"}}), kKinematics, invalid_argument(unavailable)},
      {"another kind", record({{"kind", R"("velmorra-trindle-momenta")"}}), kKinematics, invalid_argument(unavailable)},
      {"not available", record({{"available", "false"}}), kKinematics, invalid_argument(unavailable)},
      {"an error text", record({{"error", R"("no phase space")"}}), kKinematics, invalid_argument(unavailable)},
      {"schema version as text", record({{"schema_version", R"("1")"}}), kKinematics,
       invalid_argument(kPoint + " must be a nonnegative u32")},
      {"not an object", "[]", kKinematics, invalid_argument(kPoint + " point record must be a JSON object")},
      {"an extra key", record({{"weight", "1"}}), kKinematics,
       invalid_argument(kPoint + " point record fields do not match direct-template-v1; missing=[], unexpected=[\"weight\"]")},
      {"no seed", record({{"seed", ""}}), kKinematics,
       invalid_argument(kPoint + " point record fields do not match direct-template-v1; missing=[\"seed\"], unexpected=[]")},
      {"an empty process", record({{"process", R"("")"}}), kKinematics, invalid_argument(kPoint + " must not be empty")},
      {"a negative seed", record({{"seed", "-1"}}), kKinematics, invalid_argument(kPoint + " must be a nonnegative u64")},
      {"two momentum sets", record({{"points", "[" + kParticles + "," + kParticles + "]"}}), kKinematics,
       invalid_argument(kPoint + " validation point must contain one momentum set")},
      {"no momentum set", record({{"points", "[]"}}), kKinematics,
       invalid_argument(kPoint + " validation point must contain one momentum set")},
      {"particle set not an array", record({{"points", "[{}]"}}), kKinematics,
       invalid_argument(kPoint + " particle set is not an array")},
      {"kinematics not an array", record(), "{}", invalid_argument(kPoint + " kinematics are not an array")},
      {"no particles", record({{"points", "[[]]"}}), "[]",
       invalid_argument(kPoint + " point, process, and binary64 kinematic widths disagree")},
      {"one kinematic entry", record(), "[" + kKinematics.substr(1, kKinematics.find("],") - 1) + "]]",
       invalid_argument(kPoint + " point, process, and binary64 kinematic widths disagree")},
      {"particle not an object", record({{"points", "[[1, 2]]"}}), kKinematics,
       invalid_argument(kParticle0 + " must be a JSON object")},
      {"PDG 2147483648", replaced(record(), "-11", "2147483648"), kKinematics, invalid_argument(kParticle0 + " PDG is not an i32")},
      {"PDG -2147483649", replaced(record(), "-11", "-2147483649"), kKinematics,
       invalid_argument(kParticle0 + " PDG is not an i32")},
      {"PDG 21.0", replaced(record(), "-11", "21.0"), kKinematics, invalid_argument(kParticle0 + " PDG is not an i32")},
      {"PDG as text", replaced(record(), "-11", R"("-11")"), kKinematics, invalid_argument(kParticle0 + " PDG is not an i32")},
      {"PDG of another particle", replaced(record(), "-11", "-13"), kKinematics,
       integrity(kParticle0 + " PDG does not match the authenticated recurrence process")},
      {"binary64 side reported first", replaced(record(), R"("-0.3", )", ""), five_wide,
       invalid_argument(kParticle1 + " binary64 momentum is not four-wide")},
      {"three decimal components", replaced(record(), R"("-0.3", )", ""), kKinematics,
       invalid_argument(kParticle1 + " decimal momentum is not four-wide")},
      {"a number component", replaced(record(), R"("-0.3")", "-0.3"), kKinematics,
       invalid_argument(kParticle1 + " momentum component 1 is not a string")},
      {"a non-canonical decimal", replaced(record(), R"("-0.3")", R"("-0.30")"), kKinematics,
       invalid_argument(kParticle1 + " momentum component 1 is not a canonical finite decimal")},
      {"0.1 beside the next binary64 up", record(), next_up_of_0_1,
       integrity(kParticle0 + " decimal and binary64 momentum disagree at component 0")},
      {"a binary64 entry not a string", record(), replaced(kKinematics, R"("0x0.0p+0")", "0"),
       integrity(kParticle0 + " decimal and binary64 momentum disagree at component 1")},
      // A negative decimal that rounds to -0, beside the text of +0.
      {"-0 beside 0", replaced(record(), R"("0", "-0.5")", "\"-0." + std::string(400, '0') + "1\", \"-0.5\""), kKinematics,
       integrity(kParticle0 + " decimal and binary64 momentum disagree at component 1")},
      {"a decimal beyond binary64", replaced(record(), R"("45.5"]}, {)", "\"1" + std::string(309, '0') + "\"]}, {"),
       kKinematics, integrity(kParticle0 + " decimal and binary64 momentum disagree at component 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When a case has two faults, the expected outcome fixes which comes first: with a five-wide
    // binary64 and a three-wide decimal momentum, the binary64 side is reported.
    EXPECT_EQ(validate(c.record, c.kinematics), c.outcome);
  }
  // Tested outside the table because only the start of this message is compared. The rest of the
  // record is valid, so the process ID is the sole cause of the refusal.
  const test::Failure process = failure_of([&] {
    validate_validation_point(parse_json_document(record({{"process_id", R"("proc-2")"}})),
                              parse_json_document(kKinematics), semantics(), seeded_point_draw(7, kDomain, 0), kPoint);
  });
  EXPECT_EQ(process.kind, "InvalidArgument");
  EXPECT_THAT(process.message, testing::StartsWith(kPoint + " process_id"));
}

TEST(ValidationPoints, ASeedDrawnForAnotherPointIsStale) {
  // A seed of the right type but the wrong value is an integrity failure, unlike the negative seed
  // in the table above, which is an invalid argument.
  const Outcome stale = integrity(kPoint + " validation-point seed is stale");
  // The record stays fixed and the expectation moves. These three calls change one input of the
  // draw each, first the index, then the domain, then the seed, so a record cannot be reused for
  // another point, purpose or run.
  EXPECT_EQ(validate(record(), kKinematics, seeded_point_draw(7, kDomain, 1)), stale);
  EXPECT_EQ(validate(record(), kKinematics, seeded_point_draw(7, "independent-verification-current-probes-v1", 0)), stale);
  EXPECT_EQ(validate(record(), kKinematics, seeded_point_draw(8, kDomain, 0)), stale);
}

TEST(ValidationPoints, EvidenceSeed) {
  // The accepted values are the two ends of the u64 range. The refused ones include 2 to the power
  // 64, one past the top, and 1.0 and 1e3, which are whole numbers but not written as integers.
  const struct {
    const char* document;
    Outcome outcome;
    // The default lets the refused cases leave the seed out, since it is compared only after a
    // success.
    std::uint64_t seed = 0;
  } cases[] = {
      {R"({"seed": 0})", ok(), 0},
      {R"({"seed": 18446744073709551615})", ok(), UINT64_MAX},
      {R"({"seed": -1})", invalid_argument("numerical relation seed must be a nonnegative u64")},
      {R"({"seed": 1.0})", invalid_argument("numerical relation seed must be a nonnegative u64")},
      {R"({"seed": 1e3})", invalid_argument("numerical relation seed must be a nonnegative u64")},
      {R"({"seed": "1"})", invalid_argument("numerical relation seed must be a nonnegative u64")},
      {R"({"seed": 18446744073709551616})", invalid_argument("numerical relation seed must be a nonnegative u64")},
      {R"({"seeds": 1})", invalid_argument(R"(numerical relation seed has no "seed" field)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const JsonValue document = parse_json_document(c.document);
    // Starts at 1, a value that no accepted case expects, so a reader that succeeded without
    // returning the seed would be noticed.
    std::uint64_t seed = 1;
    EXPECT_EQ(outcome_of([&] { seed = read_evidence_seed(document.as_object(), "numerical relation seed"); }), c.outcome);
    // After a refusal nothing has been assigned and the variable still holds its starting value,
    // so there is no seed to compare.
    if (c.outcome == ok()) {
      EXPECT_EQ(seed, c.seed);
    }
  }
}

}  // namespace
}  // namespace validation_points_test
}  // namespace trindle
