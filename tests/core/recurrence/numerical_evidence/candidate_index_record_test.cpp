// The evidence's candidate-index record against the replay's own counts.
#include "recurrence/numerical_evidence/candidate_index_record.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace candidate_index_record_test {
namespace {

using test::integrity;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// These counts must agree with the defaults of Record below, or the unedited record would fail.
// They differ from one another except for none being shared, so a comparison with the wrong count
// shows up.
NumericalDecisionReplay replay_counts() {
  NumericalDecisionReplay replay;
  replay.contract_count = 3;
  replay.exhaustive_fallback_contract_count = 0;
  replay.theoretical_pair_hypothesis_count = 42;
  replay.screened_pair_hypothesis_count = 15;
  replay.zero_hypothesis_count = 7;
  return replay;
}

// The fields are pieces of JSON text rather than numbers, so a test can write spellings such as
// 15.0 or -7 that a count type could not hold. The defaults form a record that passes.
struct Record {
  std::string completeness = "complete-within-configured-tolerance";
  std::string contract_count = "3";
  std::string theoretical = "42";
  std::string screened = "15";
  std::string zero = "7";
  // The replay fixture sets no budget, so this is a fixed expectation and not one of its counts.
  std::string budget = "1000000";
  // Inserted directly after the theoretical count, so it must bring its own leading comma. Left
  // empty, it adds nothing.
  std::string extra;

  // The arguments fill the braces by position, in the order of the JSON members and not of the
  // fields: the budget comes before the screened count. Completeness is placed inside quotation
  // marks; the counts are inserted bare.
  std::string text() const {
    return fmt::format(
        R"({{"algorithm":"complete-contract-anchor-tolerance-window-v1","budget_classification":)"
        R"("within-authenticated-budget","completeness":"{}","contract_count":{},)"
        R"("exhaustive_fallback_contract_count":0,"nearest_rejected_scope":)"
        R"("zero-and-tolerance-window-screened-hypotheses","screened_hypothesis_budget":{},)"
        R"("screened_pair_hypothesis_count":{},"theoretical_pair_hypothesis_count":{}{},"zero_hypothesis_count":{}}})",
        completeness, contract_count, budget, screened, theoretical, extra, zero);
  }
};

// The outcome for the record with `edit` applied.
template <typename Edit>
test::Outcome check(Edit edit) {
  // A new record for each call, so an edit cannot carry over into the next check.
  Record record;
  edit(record);
  // Parsing is inside the captured call, so a text that does not parse would also show up as an
  // outcome.
  return outcome_of([&] { check_candidate_index_record(parse_json_document(record.text()), replay_counts()); });
}

// Changes one or two counts at a time; where two are wrong, the message names the one that is
// compared first.
TEST(CandidateIndexRecord, EveryCountMustBeTheReplaysOwn) {
  EXPECT_EQ(check([](Record&) {}), ok());
  // One below and one above are both refused, so the budget must be equal and is not an upper
  // limit.
  for (const char* budget : {"999999", "1000001"}) {
    EXPECT_EQ(check([&](Record& r) { r.budget = budget; }),
              integrity("raw numerical candidate index screened_hypothesis_budget was not independently derived"));
  }
  // The first count that differs, in the record's order.
  EXPECT_EQ(check([&](Record& r) { r.theoretical = "41"; r.zero = "8"; }),
            integrity("raw numerical candidate index theoretical_pair_hypothesis_count was not independently derived"));
  // The contract count precedes the budget in the record, so it is the one named although both are
  // wrong.
  EXPECT_EQ(check([&](Record& r) { r.contract_count = "4"; r.budget = "1"; }),
            integrity("raw numerical candidate index contract_count was not independently derived"));
}

// Faults of form give invalid_argument, while a well-formed count that disagrees gives integrity.
TEST(CandidateIndexRecord, MalformedRecordsAreRefusedFirst) {
  // Equal to the right value 15, yet refused: the spelling must be that of an integer, so no
  // rounding question arises.
  EXPECT_EQ(check([](Record& r) { r.screened = "15.0"; }),
            invalid_argument("raw numerical candidate index must be a nonnegative usize"));
  EXPECT_EQ(check([](Record& r) { r.zero = "-7"; }),
            invalid_argument("raw numerical candidate index must be a nonnegative usize"));
  // The texts are checked before any count.
  EXPECT_EQ(check([&](Record& r) { r.completeness = "complete"; r.contract_count = "4"; }),
            invalid_argument("raw numerical candidate index completeness is complete, expected "
                             "complete-within-configured-tolerance"));
  // The set of members is closed. One extra name is refused even when all the required ones are
  // present and correct.
  EXPECT_EQ(check([&](Record& r) { r.extra = R"(,"total":1)"; }),
            invalid_argument("raw numerical candidate index fields do not match direct-template-v1; missing=[], "
                             "unexpected=[\"total\"]"));
  EXPECT_EQ(outcome_of([] { check_candidate_index_record(parse_json_document("[]"), replay_counts()); }),
            invalid_argument("raw numerical candidate index must be a JSON object"));
}

// Tests the count reader by itself, with "L" as the label that its messages begin with.
TEST(CandidateIndexRecord, RequiredCountsAreNonnegativeIntegers) {
  const JsonValue object = parse_json_document(R"({"a":3,"b":3.0,"c":"3","d":18446744073709551615})");
  EXPECT_EQ(json_required_count(object.as_object(), "a", "L"), 3u);
  // 2^64 - 1 must come back exactly; a detour through a double would round it to 2^64.
  EXPECT_EQ(json_required_count(object.as_object(), "d", "L"), 18446744073709551615u);
  // A number with a fraction part and a digit string are both refused, though each reads as 3.
  for (const char* name : {"b", "c"}) {
    EXPECT_EQ(outcome_of([&] { json_required_count(object.as_object(), name, "L"); }),
              invalid_argument("L must be a nonnegative usize"));
  }
  // An absent member gets its own message with the name in it, unlike a member of the wrong type.
  EXPECT_EQ(outcome_of([&] { json_required_count(object.as_object(), "e", "L"); }),
            invalid_argument("L has no \"e\" field"));
}

}  // namespace
}  // namespace candidate_index_record_test
}  // namespace trindle
