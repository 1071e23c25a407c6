// Raw observation arrays read byte for byte against their one canonical layout, and the cursor
// readers and range checks they share with the other readers of raw evidence.
#include "recurrence/numerical_evidence/raw_observations.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace raw_observations_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

// IDs are the positions 0, 1, 2 and so on, matching the rule that row j of the array must carry
// the ID of current j.
std::vector<NumericalSourceCurrent> currents_of(std::vector<std::uint16_t> dimensions) {
  std::vector<NumericalSourceCurrent> out;
  for (std::size_t j = 0; j < dimensions.size(); ++j) {
    out.push_back({static_cast<std::uint32_t>(j), j == 0, dimensions[j], 0, "[]"});
  }
  return out;
}

// Two currents of dimensions 1 and 2, one point.
const std::string kRow0 = R"({"current_id":0,"dimension":1,"values":[["1","0"]]})";
// The two components hold different texts, among them a fraction and a negative number, so that
// the edits below can hit one part of one pair.
const std::string kRow1 = R"({"current_id":1,"dimension":2,"values":[["0.5","-2"],["3","0"]]})";
// The array is 118 bytes: rows of 51 and 64 bytes, one comma and two brackets.
const std::string kArray = "[" + kRow0 + "," + kRow1 + "]";
// Sixteen bytes before the array make offsets counted from the array differ from offsets counted
// from the evidence.
const std::string kPrefix = R"({"observations":)";

// Parses `array` placed after kPrefix in the raw evidence, for two currents of dimensions 1 and 2.
std::vector<ObservationRowRange> parse(const std::string& array, std::vector<std::uint16_t> dimensions = {1, 2},
                                       std::uint32_t points = 1) {
  // The closing brace lies outside the range passed on. The reader must stop at the end of the
  // range, not at the end of the text.
  const std::string raw = kPrefix + array + "}";
  const auto currents = currents_of(std::move(dimensions));
  // The expected number of currents is a separate argument; here it equals the list's size, and a
  // later test makes the two disagree.
  return parse_raw_observation_array(raw, static_cast<std::uint32_t>(kPrefix.size()),
                                     static_cast<std::uint32_t>(kPrefix.size() + array.size()), currents,
                                     currents.size(), points, "capture");
}

// Only the first occurrence changes. A pattern that is no longer in the rows is reported with its
// text, so a case can't pass unedited after someone alters the row constants.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// With the prefix of 16 bytes the first row is 17 to 68 and its values 56 to 67; the comma at 68
// puts the second row at 69 to 133, with values 108 to 132.
TEST(RawObservations, RowsAreRangesOfTheRawEvidence) {
  const std::vector<ObservationRowRange> rows = parse(kArray);
  // The added byte is the opening bracket, which belongs to no row.
  const std::uint32_t base = static_cast<std::uint32_t>(kPrefix.size()) + 1;
  const std::uint32_t values0 = static_cast<std::uint32_t>(kRow0.find("[["));
  const std::uint32_t values1 = static_cast<std::uint32_t>(kRow1.find("[["));
  // The added byte is the comma between the rows, which neither row includes.
  const std::uint32_t row1 = base + static_cast<std::uint32_t>(kRow0.size()) + 1;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ObservationRowRange{base, base + static_cast<std::uint32_t>(kRow0.size()), base + values0,
                                          base + static_cast<std::uint32_t>(kRow0.size()) - 1}));
  EXPECT_EQ(rows[1], (ObservationRowRange{row1, row1 + static_cast<std::uint32_t>(kRow1.size()), row1 + values1,
                                          row1 + static_cast<std::uint32_t>(kRow1.size()) - 1}));
  // Two points make two pairs per component, point-major.
  EXPECT_EQ(parse(R"([{"current_id":0,"dimension":1,"values":[["1","0"],["-1.25","7"]]}])", {1}, 2).size(), 1u);
  // No currents: exactly the empty array.
  EXPECT_TRUE(parse("[]", {}).empty());
  // With no currents nothing but the two brackets passes. Only the kind of error is compared, as
  // these texts fail in different ways.
  for (const std::string& text : {std::string("[ ]"), std::string("[]]"), std::string(""), std::string("[,]")}) {
    EXPECT_EQ(outcome_of([&] { parse(text, {}); }).kind, "InvalidArgument") << text;
  }
}

// Each case departs from the layout in one spot, and the message must name the row, component and
// part where reading stopped.
TEST(RawObservations, RefusesEveryOtherLayout) {
  // A separator is charged to what follows it: a blank after the comma between rows counts against
  // row 1, and one between pairs against component 1.
  const std::string row = "capture observation row ";
  // The number of pairs is fixed beforehand as points times dimension. With a pair missing, the
  // reader wants component 1 and meets a bracket; with one too many, it wants the closing bracket
  // and the fault is charged to the values. The escaped digit would decode to an accepted number
  // but is refused, because texts are judged undecoded.
  const struct {
    const char* name;
    std::string array;
    std::string message;
  } cases[] = {
      {"a blank before the second key", replaced(kArray, R"(0,"dimension")", R"(0, "dimension")"),
       row + "0 is malformed or not canonical"},
      {"a blank between rows", replaced(kArray, "},{", "}, {"), row + "1 is malformed or not canonical"},
      {"a blank between pairs", replaced(kArray, "],[", "], ["), row + "1 component 1 is malformed or not canonical"},
      {"a blank inside a pair", replaced(kArray, R"("0.5",)", R"("0.5", )"),
       row + "1 component 0 imaginary part is malformed or not canonical"},
      {"an ID with a leading zero", replaced(kArray, R"("current_id":1)", R"("current_id":01)"),
       row + "1 current ID is malformed or not canonical"},
      {"another ID", replaced(kArray, R"("current_id":1)", R"("current_id":2)"), row + "1 current ID is malformed or not canonical"},
      {"another dimension", replaced(kArray, R"("dimension":2)", R"("dimension":02)"),
       row + "1 dimension is malformed or not canonical"},
      {"keys reordered", "[" + std::string(R"({"dimension":1,"current_id":0,"values":[["1","0"]]})") + "," + kRow1 + "]",
       row + "0 is malformed or not canonical"},
      {"a bare number", replaced(kArray, R"(["0.5")", "[0.5"), row + "1 component 0 real part is malformed or not canonical"},
      {"1.50", replaced(kArray, R"("0.5")", R"("0.50")"), row + "1 component 0 real part is not a canonical finite decimal"},
      {"-0", replaced(kArray, R"("-2")", R"("-0")"), row + "1 component 0 imaginary part is not a canonical finite decimal"},
      {"an escape", replaced(kArray, R"("-2")", R"("-\u0032")"),
       row + "1 component 0 imaginary part is not a canonical finite decimal"},
      {"not ASCII", replaced(kArray, R"("-2")", "\"-2\xc2\xb2\""), row + "1 component 0 imaginary part is not ASCII"},
      {"one pair short", replaced(kArray, R"(,["3","0"])", ""), row + "1 component 1 is malformed or not canonical"},
      {"one pair extra", replaced(kArray, R"(["3","0"])", R"(["3","0"],["3","0"])"),
       row + "1 values is malformed or not canonical"},
      {"no closing brace", replaced(kArray, R"(]]})", "]]"), row + "0 is malformed or not canonical"},
      {"one row short", "[" + kRow0 + "]", row + "1 is malformed or not canonical"},
      {"one row extra", "[" + kRow0 + "," + kRow1 + "," + kRow1 + "]", "capture observation array is malformed or not canonical"},
      {"trailing bytes", kArray + " ", "capture observation array has trailing or extra rows"},
      {"not an array", "{}", "capture observation array is malformed or not canonical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { parse(c.array); }), invalid_argument(c.message));
  }
  // A range ending inside a decimal text.
  const std::string cut = kArray.substr(0, kArray.find("0.5") + 2);
  // The range stops after "0.", so no closing quote is found within it. This is told apart from a
  // decimal that is complete but badly written.
  EXPECT_EQ(outcome_of([&] { parse(cut); }), invalid_argument(row + "1 component 0 real part is unterminated"));
}

TEST(RawObservations, RangesOutsideTheEvidenceAreRefusedBeforeAnyByteIsRead) {
  const auto currents = currents_of({1});
  const std::string raw = "[]";
  // One range is reversed and the other ends at 3 in a text of two bytes. Both get the range
  // message, not the layout one.
  for (const auto& [start, end] : {std::pair<std::uint32_t, std::uint32_t>{2, 1}, {0, 3}}) {
    EXPECT_EQ(outcome_of([&] { parse_raw_observation_array(raw, start, end, currents, 1, 1, "capture"); }),
              invalid_argument("capture observation array is outside the raw evidence"));
  }
  // An empty range inside the text is a valid range; it fails later, because the opening bracket
  // is missing.
  EXPECT_EQ(outcome_of([&] { parse_raw_observation_array(raw, 1, 1, currents, 1, 1, "capture"); }),
            invalid_argument("capture observation array is malformed or not canonical"));
  // Two currents are announced but the list has one. That is the caller's mistake, so the error is
  // internal and does not blame the evidence.
  EXPECT_EQ(outcome_of([&] { parse_raw_observation_array(raw, 0, 2, currents, 2, 1, "capture"); }).kind, "Internal");
}

// These readers move a shared cursor forward, so each call starts where the last one stopped.
TEST(RawObservations, CursorReadersAndRanges) {
  RawCursor cursor{R"("12.5","x)", 0};
  // Counts how often the label is built. It is given as a function so that reading well-formed
  // evidence costs no string building.
  int labels_built = 0;
  const auto label = [&] {
    ++labels_built;
    return std::string("value");
  };
  EXPECT_EQ(read_canonical_decimal_token(cursor, label), "12.5");
  // One quote, four characters and one quote are consumed, though the returned text leaves the
  // quotes out.
  EXPECT_EQ(cursor.position, 6u);
  // Reading the comma moves the cursor to 7, where the next token starts with a quote that is
  // never closed.
  expect_raw_byte(cursor, ',', label);
  EXPECT_EQ(labels_built, 0);
  EXPECT_EQ(outcome_of([&] { read_canonical_decimal_token(cursor, label); }), invalid_argument("value is unterminated"));
  EXPECT_EQ(labels_built, 1);
  RawCursor end{"", 0};
  EXPECT_EQ(outcome_of([&] { expect_raw_byte(end, '[', "value"); }), invalid_argument("value is malformed or not canonical"));
  // At the greatest position the step past the byte would wrap to zero. The overflow must be
  // reported, not a mismatch or a read at that index.
  RawCursor overflowing{"x", std::numeric_limits<std::size_t>::max()};
  EXPECT_EQ(outcome_of([&] { expect_raw_byte(overflowing, 'x', "value"); }), invalid_argument("value offset overflows usize"));

  EXPECT_EQ(sum_raw_offset(7, 5, "row"), 12u);
  EXPECT_EQ(outcome_of([] { sum_raw_offset(std::numeric_limits<std::size_t>::max(), 1, "row"); }),
            invalid_argument("row offset overflows usize"));
  // The first value that no longer fits 32 bits. No text of that size is needed, since the range
  // check takes only numbers.
  constexpr std::size_t k32 = std::size_t{1} << 32;
  // An end equal to the length is allowed because ends are exclusive.
  EXPECT_EQ(raw_evidence_range_u32(3, 5, 5, "row"), (std::pair<std::uint32_t, std::uint32_t>{3, 5}));
  // The last two ranges lie inside the stated length and fail only on width. When both offsets are
  // too large, the start is the one named.
  const struct {
    std::size_t start, end, length;
    const char* message;
  } cases[] = {
      {5, 3, 9, "row is outside the raw evidence"},
      {3, 10, 9, "row is outside the raw evidence"},
      {k32, k32, 2 * k32, "row start offset exceeds u32"},
      {0, k32, 2 * k32, "row end offset exceeds u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { raw_evidence_range_u32(c.start, c.end, c.length, "row"); }), invalid_argument(c.message));
  }
}

}  // namespace
}  // namespace raw_observations_test
}  // namespace trindle
