// The candidate index of a contract: the scalar column that best tells its members apart (most
// distinct texts, then most texts other than "0", then the first), every member's exact selected
// component, and the selected values sorted with ties by current ID.
#include "recurrence/numerical_evidence/candidate_index.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace candidate_index_test {
namespace {

using evidence_fixture::hand_capture;
using evidence_fixture::HandCapture;
using evidence_fixture::values_text;
using test::invalid_argument;
using test::outcome_of;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Expected values go through the exact decimal parser, so 2.5 becomes 5/2 and comparisons involve
// no floating-point rounding.
UnboundedRational exact(std::string_view text) { return parse_canonical_decimal_rational(text, "test value"); }

// Dimension-1 members over two points, one values text per member.
HandCapture two_point_capture(const std::vector<Pairs>& members) {
  // Each member becomes one row of the capture, and its position in the list is its current ID.
  std::vector<std::string> values;
  for (const Pairs& pairs : members) values.push_back(values_text(pairs));
  // With dimension 1 and 2 points, a row needs 1 x 2 = 2 complex pairs, which gives four scalar
  // columns to choose from.
  return hand_capture(values, std::vector<std::uint16_t>(members.size(), 1), 2, evidence_fixture::digest_of("c"));
}

// The entry of the one group "k" of `members`; its error, if any, thrown.
CandidateIndexEntry entry_of(const ValidatedNumericalCapture& capture, std::vector<std::uint32_t> members) {
  // The iterator below points into this local list and to the local slot, so both must stay alive
  // until the last call.
  const ContractGroups groups{{"k", std::move(members)}};
  std::optional<TrindleError> slot;
  ContractGroupIterator iterator{.next = groups.begin(), .end = groups.end(), .error_slot = &slot};
  auto entry = next_candidate_index_entry(iterator, capture);
  // The iterator reports a failure through the slot and not by throwing. Rethrowing it here lets
  // outcome_of see it, and it must come before the entry is used, as there is none after a
  // failure.
  if (slot) throw *slot;
  // With a single group, a second call must find the end; this catches an iterator that does not
  // advance.
  EXPECT_FALSE(next_candidate_index_entry(iterator, capture).has_value());
  return std::move(entry->second);
}

// The columns are ordered component 0 real, component 0 imaginary, component 1 real, component 1
// imaginary. In the third case, component 0 real has texts 1, 2, 0 and component 1 imaginary has
// 5, 6, 7: three distinct each, but two against three that are not "0", so the later column wins.
TEST(CandidateIndex, TheColumnWithMostDistinctThenMostNonZeroTextsIsSelected) {
  struct Case {
    const char* name;
    std::vector<Pairs> members;
    // Tells real from imaginary but not which component was chosen; the expected values below
    // settle that.
    SelectedPart part;
    Pairs selected;  // the selected component of each member
  };
  const Case cases[] = {
      {"identical members: component 0, real part",
       {{{"1", "2"}, {"3", "4"}}, {{"1", "2"}, {"3", "4"}}, {{"1", "2"}, {"3", "4"}}},
       SelectedPart::Real,
       {{"1", "2"}, {"1", "2"}, {"1", "2"}}},
      {"identical members, a later column with more non-zero texts",
       {{{"0", "2"}, {"0", "4"}}, {{"0", "2"}, {"0", "4"}}},
       SelectedPart::Imaginary,
       {{"0", "2"}, {"0", "2"}}},
      {"a tie on distinct texts goes to more non-zero texts, though later",
       {{{"1", "0"}, {"0", "5"}}, {{"2", "0"}, {"0", "6"}}, {{"0", "0"}, {"0", "7"}}},
       SelectedPart::Imaginary,
       {{"0", "5"}, {"0", "6"}, {"0", "7"}}},
      {"a full tie keeps the first column",
       {{{"1", "5"}, {"0", "0"}}, {{"2", "6"}, {"0", "0"}}},
       SelectedPart::Real,
       {{"1", "5"}, {"2", "6"}}},
      {"more distinct texts beat more non-zero texts",
       {{{"1", "0"}, {"0", "5"}}, {{"2", "0"}, {"0", "5"}}, {{"3", "0"}, {"0", "5"}}, {{"0", "0"}, {"0", "5"}}},
       SelectedPart::Real,
       {{"1", "0"}, {"2", "0"}, {"3", "0"}, {"0", "0"}}},
      {"one member: the first column not \"0\"", {{{"0", "0"}, {"-0.5", "3"}}}, SelectedPart::Real, {{"-0.5", "3"}}},
      {"one member of zeros: component 0, real part", {{{"0", "0"}, {"0", "0"}}}, SelectedPart::Real, {{"0", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandCapture capture = two_point_capture(c.members);
    std::vector<std::uint32_t> members;
    // Takes all members in capture order, so position j in the result must carry current ID j.
    for (std::uint32_t j = 0; j < c.members.size(); ++j) members.push_back(j);
    const CandidateIndexEntry entry = entry_of(capture.capture, members);
    EXPECT_EQ(entry.selected_part, c.part);
    // Stops the test on a wrong size, because the loop below indexes both lists.
    ASSERT_EQ(entry.selected_observations.size(), c.selected.size());
    for (std::uint32_t j = 0; j < c.selected.size(); ++j) {
      EXPECT_EQ(entry.selected_observations[j].current_id, j);
      // Both parts are compared, although the selection looked at one scalar column: the entry
      // keeps the whole complex component.
      EXPECT_EQ(entry.selected_observations[j].value,
                (UnboundedComplex{exact(c.selected[j].first), exact(c.selected[j].second)}));
    }
  }
}

// The group leaves out members 0 and 3 of the capture, so IDs and positions in the group differ
// and a mix-up between them is noticed.
TEST(CandidateIndex, ValuesAreSortedExactlyWithEqualValuesByCurrentId) {
  // Members 1, 2, 4, 5 of a capture of six; the real column of component 0 is selected.
  const HandCapture capture = two_point_capture({{{"9", "0"}, {"0", "0"}},
                                                 {{"2.5", "1"}, {"0", "0"}},
                                                 {{"2.50001", "1"}, {"0", "0"}},
                                                 {{"7", "0"}, {"0", "0"}},
                                                 {{"-3", "1"}, {"0", "0"}},
                                                 {{"2.5", "1"}, {"0", "0"}}});
  // The real column has three distinct texts, 2.5, 2.50001 and -3, while the imaginary one has
  // just 1, so the real part is selected.
  const CandidateIndexEntry entry = entry_of(capture.capture, {1, 2, 4, 5});
  EXPECT_EQ(entry.selected_part, SelectedPart::Real);
  std::vector<std::pair<std::string, std::uint32_t>> sorted;
  // Values are turned into fraction texts so that a failure prints readably.
  for (const SortedCandidateValue& pair : entry.sorted_values) {
    sorted.emplace_back(format_rational_text(pair.value), pair.current_id);
  }
  // Sorting is by value and not by text: as text, 250001/100000 would come before 5/2. The two
  // equal values keep their order by ID, 1 before 5.
  EXPECT_EQ(sorted, (std::vector<std::pair<std::string, std::uint32_t>>{
                        {"-3", 4}, {"5/2", 1}, {"5/2", 5}, {"250001/100000", 2}}));
  // Looked up by current ID, not by position: the group has four members, so 5 would be out of
  // range as an index.
  EXPECT_EQ(find_selected_observation(entry, 5).value, (UnboundedComplex{exact("2.5"), exact("1")}));
  // Member 3 exists in the capture but was not in the group, so the lookup refuses it instead of
  // falling back on the capture.
  EXPECT_EQ(outcome_of([&] { find_selected_observation(entry, 3); }),
            invalid_argument("raw numerical candidate index current selected observation is absent"));
}

// Covers missing data, wrong widths and bad text. Members are checked against the first one's
// width, so a missing dimension gives a different message for the first member than for a later
// one.
TEST(CandidateIndex, MalformedContractsAreRefused) {
  const std::string good = values_text({{"1", "0"}, {"2", "0"}});
  struct Case {
    const char* name;
    std::vector<std::string> values;
    // Kept apart from the values so that the two lists can differ in length: two rows with one
    // dimension leave member 1 without a dimension, while one row with two dimensions leaves it
    // without a row.
    std::vector<std::uint16_t> dimensions;
    std::vector<std::uint32_t> members;
    std::string message;
  };
  // Width is dimension times points. Dimension 2 over 2 points needs four pairs against the first
  // member's two, hence the inconsistent widths. Dimension 0 makes "[]" a correct row with no
  // pairs, so the failure comes later, when there is no column to select.
  const Case cases[] = {
      {"no members", {good}, {1}, {}, "raw numerical candidate index has no members"},
      {"first member without dimension", {good}, {1}, {1}, "raw numerical candidate index dimension is absent"},
      {"widths differ", {good, values_text({{"1", "0"}, {"2", "0"}, {"3", "0"}, {"4", "0"}})}, {1, 2}, {0, 1},
       "raw numerical candidate index has inconsistent widths"},
      {"later member without dimension", {good, good}, {1}, {0, 1}, "raw numerical candidate index has inconsistent widths"},
      {"row absent", {good}, {1, 1}, {0, 1}, "raw numerical candidate index row is absent"},
      {"empty values", {good, ""}, {1, 1}, {0, 1}, "raw numerical candidate index is malformed or not canonical"},
      {"blank inside", {good, R"([["1","0"], ["2","0"]])"}, {1, 1}, {0, 1},
       "raw numerical candidate index is malformed or not canonical"},
      {"one pair short", {good, values_text({{"1", "0"}})}, {1, 1}, {0, 1},
       "raw numerical candidate index is malformed or not canonical"},
      {"bytes after the array", {good, good + "]"}, {1, 1}, {0, 1},
       "raw numerical candidate index has trailing or extra observation values"},
      {"non-canonical imaginary part", {good, values_text({{"1", "0"}, {"2", "-0"}})}, {1, 1}, {0, 1},
       "raw numerical candidate index component 1 imaginary part is not a canonical finite decimal"},
      {"dimension 0", {"[]"}, {0}, {0}, "raw numerical selected observation column is incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandCapture capture = hand_capture(c.values, c.dimensions, 2, evidence_fixture::digest_of("c"));
    // The capture is built outside the captured call, so the expected error has to come from the
    // index and not from the fixture.
    EXPECT_EQ(outcome_of([&] { entry_of(capture.capture, c.members); }), invalid_argument(c.message));
  }
}

// An empty result can mean the end or a failure, so a caller has to look at the slot once the
// iteration stops.
TEST(CandidateIndex, AnEntryErrorEndsTheIteration) {
  const std::string good = values_text({{"1", "0"}, {"2", "0"}});
  // The middle row has no pairs although dimension 1 over 2 points needs two, so group "b" fails
  // between two good groups.
  const HandCapture capture = hand_capture({good, "[]", good}, {1, 1, 1}, 2, evidence_fixture::digest_of("c"));
  const ContractGroups groups{{"a", {0}}, {"b", {1}}, {"c", {2}}};
  std::optional<TrindleError> slot;
  ContractGroupIterator iterator{.next = groups.begin(), .end = groups.end(), .error_slot = &slot};
  const auto first = next_candidate_index_entry(iterator, capture.capture);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, "a");
  // The failing group gives no entry, and the reason is left in the slot.
  EXPECT_FALSE(next_candidate_index_entry(iterator, capture.capture).has_value());
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->message(), "raw numerical candidate index is malformed or not canonical");
  // Group "c" is well formed, but it must not be delivered after the failure; otherwise a caller
  // could go on with an index that lacks "b".
  EXPECT_FALSE(next_candidate_index_entry(iterator, capture.capture).has_value());
}

}  // namespace
}  // namespace candidate_index_test
}  // namespace trindle
