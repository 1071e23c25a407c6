// The checked list iterators: each yields checked values until the first bad element, whose error
// (naming label and position) lands in the caller's slot; collecting fails with it.
#include "recurrence/numerical_evidence/checked_iterators.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace checked_iterators_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// Drives each checked step function over small lists, both alone and through the collector, and
// checks the values it yields or the error it leaves. A step returns nothing in two situations, at
// the end of the list and at a bad element; only the caller's error slot tells them apart. That is
// why each iterator here is given a pointer to a slot, and the collector receives the same slot.
const std::string kDigest(64, 'a');

// Collects what `step` yields from the elements of the JSON array `text`.
template <typename Step>
Outcome run_json_steps(const std::string& text, Step step, std::size_t* yielded = nullptr) {
  // The parsed array is named and declared first so that it outlives the iterator reading its
  // elements.
  const JsonValue array = parse_json_document(text);
  std::optional<TrindleError> slot;
  // The label and member are the words the messages are built from, as in "capture
  // point_sha256s[1]". The parent component step uses the label alone.
  JsonElementIterator iterator{.elements = array.as_array(), .index = 0, .label = "capture", .member = "point_sha256s",
                               .error_slot = &slot};
  return outcome_of([&] {
    // If collecting fails, the assignment after it is skipped and the caller's count stays as it
    // was.
    const auto values = collect_checked_list(iterator, slot, step);
    if (yielded != nullptr) *yielded = values.size();
  });
}

TEST(CheckedIterators, EmptyInputsYieldNothingAndLeaveTheSlotEmpty) {
  // Starts at a value no empty list could give, so the 0 expected below shows that the count was
  // really written.
  std::size_t yielded = 9;
  EXPECT_EQ(run_json_steps("[]", direct_template_parent_components_next, &yielded), ok());
  EXPECT_EQ(yielded, 0u);
  EXPECT_EQ(run_json_steps("[]", evidence_parameter_rationals_next), ok());
  EXPECT_EQ(run_json_steps("[]", sha256_hex_array_next), ok());
  std::optional<TrindleError> slot;
  ResolvedHelicityIterator rows{.rows = {}, .entries = {}, .index = 0, .error_slot = &slot};
  // Called directly rather than through the collector, to show that running out of rows returns
  // nothing and records no error.
  EXPECT_FALSE(direct_resolved_helicities_next(rows));
  EXPECT_FALSE(slot);
  EXPECT_TRUE(collect_evidence_parameter_rationals({}, "context").empty());
}

TEST(CheckedIterators, ParentComponentCounts) {
  const JsonValue array = parse_json_document("[0, 4294967295, 7]");
  std::optional<TrindleError> slot;
  JsonElementIterator iterator{.elements = array.as_array(), .label = "template t", .error_slot = &slot};
  // Zero and 4294967295, the largest 32-bit value, are both accepted; the first case below is one
  // larger.
  EXPECT_EQ(collect_checked_list(iterator, slot, direct_template_parent_components_next),
            (std::vector<std::uint32_t>{0, 4294967295u, 7}));
  // The number in a message is the position of the element, not its value. The element 2.0 is
  // refused although it equals a whole number, and so is a number given as a string.
  const struct {
    const char* array;
    const char* message;
  } cases[] = {
      {"[1, 4294967296]", "capture parent component 1 must be a nonnegative u32"},
      {"[-1, 2]", "capture parent component 0 must be a nonnegative u32"},
      {"[1, 2, 2.0]", "capture parent component 2 must be a nonnegative u32"},
      {R"([1, "2"])", "capture parent component 1 must be a nonnegative u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.array);
    EXPECT_EQ(run_json_steps(c.array, direct_template_parent_components_next), invalid_argument(c.message));
  }
}

TEST(CheckedIterators, EvidenceParameterRationals) {
  const JsonValue values = parse_json_document(R"(["-0.5", "3", "0.05"])");
  // Decimals come back as reduced fractions: "0.05" is 5/100 and reads 1/20.
  const std::vector<UnboundedRational> read = collect_evidence_parameter_rationals(values.as_array(), "ctx");
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(format_rational_text(read[0]), "-1/2");
  EXPECT_EQ(format_rational_text(read[1]), "3");
  EXPECT_EQ(format_rational_text(read[2]), "1/20");
  // There are two kinds of failure, an entry that is not a string and a string that is not
  // canonical. A trailing zero as in "0.50" and a leading plus are enough for the second.
  const struct {
    const char* array;
    const char* message;
  } cases[] = {
      {R"(["1", "2", 0.5])", "ctx parameter 2 is not a string"},
      {R"(["1", "2", "0.50"])", "ctx parameter 2 is not a canonical finite decimal"},
      // The first bad entry decides; "x" is never read.
      {R"(["1", 2, "x"])", "ctx parameter 1 is not a string"},
      {R"(["+1", "x"])", "ctx parameter 0 is not a canonical finite decimal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.array);
    const JsonValue array = parse_json_document(c.array);
    EXPECT_EQ(outcome_of([&] { collect_evidence_parameter_rationals(array.as_array(), "ctx"); }),
              invalid_argument(c.message));
  }
  // The index counts the failing element and the iteration ends there.
  const JsonValue array = parse_json_document(R"(["1", null, "2"])");
  std::optional<TrindleError> slot;
  JsonElementIterator iterator{.elements = array.as_array(), .label = "ctx", .error_slot = &slot};
  // The step is called by hand here, because the collector would turn the error into a failure and
  // hide the iterator's state.
  EXPECT_TRUE(evidence_parameter_rationals_next(iterator));
  EXPECT_FALSE(evidence_parameter_rationals_next(iterator));
  // The index moves past an element before it is judged: "1" takes it to 1 and null to 2, so the
  // message names index - 1.
  EXPECT_EQ(iterator.index, 2u);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->message(), "ctx parameter 1 is not a string");
}

TEST(CheckedIterators, ResolvedHelicityRanges) {
  const std::vector<std::int32_t> entries{5, -5, 7, 9};
  // The helper sets source_state_start to 99, far beyond the four entries, so a step that used it
  // as the start of the range would fail.
  const auto row = [](std::uint32_t id, std::uint64_t start, std::uint32_t count) {
    DirectResolvedHelicity out;
    out.id = id;
    out.public_value_start = start;
    out.public_value_count = count;
    out.source_state_start = 99;  // not read
    return out;
  };
  // A fresh slot and index for each call keep the cases independent.
  const auto collect = [&](std::vector<DirectResolvedHelicity> rows) {
    std::optional<TrindleError> slot;
    ResolvedHelicityIterator iterator{.rows = rows, .entries = entries, .index = 0, .error_slot = &slot};
    return collect_checked_list(iterator, slot, direct_resolved_helicities_next);
  };
  // The last range ends exactly at the end of the entries; a count of zero yields an empty list.
  EXPECT_EQ(collect({row(0, 0, 2), row(1, 4, 0), row(2, 1, 3)}),
            (std::vector<std::vector<std::int32_t>>{{5, -5}, {}, {-5, 7, 9}}));
  // An ID must equal its row's position, so 3 at position 2 is refused. The range from 2 with
  // count 3 would end at 5, beyond the 4 entries. UINT64_MAX + 1 would wrap to 0 and look in
  // bounds, so overflow has its own error.
  const struct {
    const char* name;
    std::vector<DirectResolvedHelicity> rows;
    const char* message;
  } cases[] = {
      {"IDs 0, 1, 3", {row(0, 0, 1), row(1, 0, 1), row(3, 0, 1)}, "direct resolved helicity 2 has non-canonical ID 3"},
      {"past the end", {row(0, 2, 3)}, "direct resolved-helicity range is out of bounds"},
      {"overflowing", {row(0, UINT64_MAX, 1)}, "direct resolved-helicity range exceeds usize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { collect(c.rows); }), invalid_argument(c.message));
  }
  const TrindleError overflow = err_direct_resolved_helicity_range_overflow();
  EXPECT_EQ(overflow.kind(), ErrorKind::InvalidArgument);
}

TEST(CheckedIterators, DigestTexts) {
  // The second digest is zero except for its last digit, which is enough to be accepted.
  const JsonValue array = parse_json_document("[\"" + kDigest + "\", \"" + std::string(63, '0') + "1\"]");
  std::optional<TrindleError> slot;
  JsonElementIterator iterator{.elements = array.as_array(), .label = "capture", .member = "point_sha256s",
                               .error_slot = &slot};
  EXPECT_EQ(collect_checked_list(iterator, slot, sha256_hex_array_next),
            (std::vector<std::string>{kDigest, std::string(63, '0') + "1"}));
  const std::string upper(64, 'A');
  // The cases cover wrong case, a length of 63 and an element that is not a string. Most put good
  // digests before the bad one, so the reported position has to be counted.
  const struct {
    std::string array;
    Outcome outcome;
  } cases[] = {
      {"[\"" + kDigest + "\", \"" + upper + "\"]",
       invalid_argument("capture point_sha256s[1] must be a lowercase SHA-256 digest")},
      {"[\"" + kDigest.substr(1) + "\"]", invalid_argument("capture point_sha256s[0] must be a lowercase SHA-256 digest")},
      // The zero digest's message is the parser's fixed one.
      {"[\"" + kDigest + "\", \"" + kDigest + "\", \"" + std::string(64, '0') + "\"]",
       invalid_argument("semantic digest must not be all zero")},
      {"[\"" + kDigest + "\", 5]", invalid_argument("capture point_sha256s[1] is not a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.array);
    EXPECT_EQ(run_json_steps(c.array, sha256_hex_array_next), c.outcome);
  }
}

}  // namespace
}  // namespace checked_iterators_test
}  // namespace trindle
