// Exact relation residuals folded into running maxima, and the screening of a current's possible
// representatives by a tolerance window over the candidate index's sorted values.
#include "recurrence/numerical_evidence/relation_residuals.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/numerical_evidence/number_texts.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace relation_residuals_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

// An exact value from "p/q" or "p".
UnboundedRational q(std::string_view text) {
  // Numerator and denominator are parsed separately and divided exactly, so "3001/1000" stays a
  // fraction. A sign belongs to the numerator, as in "-21/10".
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return parse_canonical_decimal_rational(text, "q");
  return parse_canonical_decimal_rational(text.substr(0, slash), "q") /
         parse_canonical_decimal_rational(text.substr(slash + 1), "q");
}
UnboundedComplex z(std::string_view re, std::string_view im) { return {q(re), q(im)}; }

// The order is r, q, t throughout the tests. Comparing texts works because equal fractions get one
// spelling, so a value reached as 3 / (3/1024) reads "1024".
std::vector<std::string> texts(const RelationResidualMaxima& maxima) {
  return {format_rational_text(maxima.maximum_absolute_residual), format_rational_text(maxima.maximum_relative_residual),
          format_rational_text(maxima.maximum_tolerance_ratio)};
}

// The magnitude of a complex value is the larger of its two absolute parts. With r the magnitude
// of current minus prediction and s the larger magnitude of current and representative, q = r /
// max(s, τa) and t = r / (τa + τr s). For c = p = 2 + i under "opposite", r = 4 and s = 2, so q =
// 2 and t = 4 / (1/1000 + 2/1000) = 4000/3.
TEST(RelationResiduals, ResidualsAreExact) {
  struct Case {
    const char* name;
    const char* kind;
    UnboundedComplex current;
    std::optional<UnboundedComplex> representative;
    const char* relative;
    const char* absolute;
    std::vector<std::string> maxima;  // r, q, t
  };
  // The first two cases have r = 0 with both tolerances 0, where q or t could become 0/0. An exact
  // match must yield 0 there, not a division by zero or a refusal.
  const Case cases[] = {
      {"r = 0 with both tolerances 0", "equal", z("1", "-2"), z("1", "-2"), "0", "0", {"0", "0", "0"}},
      {"zero at a zero value", "zero", z("0", "0"), std::nullopt, "0", "0", {"0", "0", "0"}},
      {"zero with τa = 0: q = 1, t = 1/τr", "zero", z("3", "-1"), std::nullopt, "1/1024", "0", {"3", "1", "1024"}},
      {"opposite of c = -p", "opposite", z("1", "-2"), z("-1", "2"), "1/1000", "0", {"0", "0", "0"}},
      {"opposite of c = p: r = 2|p|, q = 2", "opposite", z("2", "1"), z("2", "1"), "1/1000", "1/1000",
       {"4", "2", "4000/3"}},
      {"q divides by τa above s", "zero", z("1/1000", "0"), std::nullopt, "0", "1/100", {"1/1000", "1/10", "1/10"}},
      {"the larger part is the magnitude", "equal", z("1", "0"), z("1", "1/2"), "1/4", "0", {"1/2", "1/2", "2"}},
      {"s is the larger of both values", "equal", z("1/2", "0"), z("0", "-4"), "1/2", "1", {"4", "1", "4/3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The maxima start afresh for each case, so after one call they hold that case's own r, q and
    // t.
    RelationResidualMaxima maxima;
    // A null pointer means there is no representative; "zero" requires it and the other two kinds
    // refuse it.
    accumulate_relation_residuals(c.kind, c.current, c.representative ? &*c.representative : nullptr, q(c.relative),
                                  q(c.absolute), maxima);
    EXPECT_EQ(texts(maxima), c.maxima);
  }
}

TEST(RelationResiduals, EachMaximumRisesOnItsOwn) {
  RelationResidualMaxima maxima;
  // One scratch object serves all the calls below, so a value left over from an earlier call must
  // not reach a later result.
  RelationResidualScratch scratch;
  const UnboundedRational relative = q("1/2");
  const UnboundedRational absolute = q("1");
  // r = 4, s = 4, q = 1, t = 4/3; then r = 1/2, s = 1/2, q = 1/2, t = 2/5; then r = 3, s = 6, q = 1/2, t = 3/4.
  for (const UnboundedComplex& value : {z("4", "0"), z("0", "-1/2")}) {
    accumulate_relation_residuals("zero", value, nullptr, relative, absolute, maxima, scratch);
  }
  // Under "opposite" the prediction is 6, the negation of -6, hence r = |3 - 6| = 3 while s = 6
  // comes from the representative.
  const UnboundedComplex representative = z("-6", "0");
  accumulate_relation_residuals("opposite", z("3", "0"), &representative, relative, absolute, maxima, scratch);
  EXPECT_EQ(texts(maxima), (std::vector<std::string>{"4", "1", "4/3"}));
  // The maxima start at uneven heights: r rises from 1/8 to 4 and t from 1/8 to 4/3, but q stays
  // at 2 because the new value gives only 1. A fold that replaced all three together would lower
  // q.
  RelationResidualMaxima later{q("1/8"), q("2"), q("1/8")};
  accumulate_relation_residuals("zero", z("4", "0"), nullptr, relative, absolute, later, scratch);
  EXPECT_EQ(texts(later), (std::vector<std::string>{"4", "2", "4/3"}));
}

TEST(RelationResiduals, RefusalsLeaveTheMaximaUnchanged) {
  const UnboundedComplex value = z("1", "0");
  struct Case {
    const char* kind;
    bool with_representative;
    const char* relative;
    std::string message;
  };
  // In the last case both tolerances are 0 while r = 1, so t would divide by zero. This differs
  // from the exact match above, which is accepted with the same tolerances.
  const Case cases[] = {
      {"opposite", false, "1/2", "raw numerical non-zero relation has no representative"},
      {"equal", false, "1/2", "raw numerical non-zero relation has no representative"},
      {"zero", true, "1/2", "raw numerical zero relation has a representative"},
      {"Zero", false, "1/2", "raw numerical relation kind is unsupported"},
      {"", true, "1/2", "raw numerical relation kind is unsupported"},
      {"zero", false, "0", "raw numerical tolerance is not positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The three starting values are distinct and nonzero, so a reset or a partial update before
    // the refusal would show.
    RelationResidualMaxima maxima{q("1/3"), q("1/5"), q("1/7")};
    EXPECT_EQ(outcome_of([&] {
                accumulate_relation_residuals(c.kind, value, c.with_representative ? &value : nullptr, q(c.relative),
                                              q("0"), maxima);
              }),
              invalid_argument(c.message));
    EXPECT_EQ(texts(maxima), (std::vector<std::string>{"1/3", "1/5", "1/7"}));
  }
}

// An entry whose sorted values are the given (value, ID) pairs, in the given order.
CandidateIndexEntry entry_of(std::vector<std::pair<const char*, std::uint32_t>> sorted, SelectedPart part) {
  CandidateIndexEntry entry;
  entry.selected_part = part;
  // Nothing is sorted here. The lists in the tests are written in ascending order of value, as the
  // name sorted_values demands, while their IDs are deliberately out of order.
  for (const auto& [value, id] : sorted) entry.sorted_values.push_back({q(value), id});
  return entry;
}

TEST(RelationResiduals, ScreeningTakesTheWindowEndsIncluded) {
  // τr = 0, τa = 1: W = 1.
  const CandidateIndexEntry real = entry_of(
      {{"-3", 7}, {"-2", 6}, {"999/1000", 3}, {"1", 0}, {"2", 5}, {"3", 1}, {"3001/1000", 2}}, SelectedPart::Real);
  // The window about 2 is [1, 3]. It takes 1, 2 and 3 with IDs 0, 5 and 1 and leaves out 999/1000
  // and 3001/1000; the result is in ID order, not value order. The imaginary part 50 has no effect
  // because τr is 0.
  EXPECT_EQ(screen_candidate_representatives(real, z("2", "50"), 10, "equal", q("0"), q("1")),
            (std::vector<std::uint32_t>{0, 1, 5}));
  // For "opposite" the window is centred on the negated value: [-3, -1] holds IDs 7 and 6.
  EXPECT_EQ(screen_candidate_representatives(real, z("2", "50"), 10, "opposite", q("0"), q("1")),
            (std::vector<std::uint32_t>{6, 7}));
  // The imaginary part is the one selected.
  const CandidateIndexEntry imaginary = entry_of({{"-2", 4}, {"2", 1}}, SelectedPart::Imaginary);
  // The window about -2 is [-5/2, -3/2] and holds ID 4. Using the real part 2 by mistake would
  // return ID 1.
  EXPECT_EQ(screen_candidate_representatives(imaginary, z("2", "-2"), 10, "equal", q("0"), q("1/2")),
            (std::vector<std::uint32_t>{4}));
  // W = (τa + τr |v|) / (1 - τr) = (0 + 6 / 2) / (1 / 2) = 6 about k = 4: [-2, 10].
  const CandidateIndexEntry wide =
      entry_of({{"-21/10", 0}, {"-2", 1}, {"10", 2}, {"101/10", 3}}, SelectedPart::Real);
  // The magnitude 6 comes from the imaginary part although the window is centred on the real part
  // 4. Taking 4 for both would give W = 4 and the window [0, 8], which loses both expected IDs.
  EXPECT_EQ(screen_candidate_representatives(wide, z("4", "-6"), 10, "equal", q("1/2"), q("0")),
            (std::vector<std::uint32_t>{1, 2}));
}

TEST(RelationResiduals, ScreeningReturnsEachIdBelowTheBoundOnce) {
  const CandidateIndexEntry entry =
      entry_of({{"-5", 3}, {"0", 0}, {"0", 4}, {"0", 2}, {"7", 1}, {"7", 1}, {"100", 6}}, SelectedPart::Real);
  // The window [-8, 8] takes everything but 100. ID 4 is then dropped because the bound itself is
  // excluded, and ID 1, present twice, is returned once.
  EXPECT_EQ(screen_candidate_representatives(entry, z("0", "0"), 4, "equal", q("0"), q("8")),
            (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // τr of 1 or more takes every ID below the bound, whatever its value.
  for (const char* relative : {"1", "3/2"}) {
    // With τr at 1 or above, 1 - τr is zero or negative and the formula for W gives no usable
    // window. Screening may not miss a possible representative, so it falls back to all IDs below
    // the bound, even with the value 1000 far from every entry.
    EXPECT_EQ(screen_candidate_representatives(entry, z("1000", "0"), 4, "opposite", q(relative), q("0")),
              (std::vector<std::uint32_t>{0, 1, 2, 3}));
  }
  // Even in that fallback the IDs come from the entry, not from counting up to the bound, so an
  // empty entry gives an empty result.
  EXPECT_TRUE(screen_candidate_representatives(entry_of({}, SelectedPart::Real), z("0", "0"), 4, "equal", q("1"), q("0"))
                  .empty());
  // "zero" is a valid kind for residuals but not for screening, since it has no representative to
  // look for.
  for (const char* kind : {"zero", "Equal", ""}) {
    EXPECT_EQ(outcome_of([&] { screen_candidate_representatives(entry, z("0", "0"), 4, kind, q("0"), q("1")); }),
              invalid_argument("raw numerical candidate index relation is unsupported"));
  }
  // A bound of 0 leaves no ID to return, yet it is accepted as input and not refused.
  EXPECT_EQ(outcome_of([&] { screen_candidate_representatives(entry, z("0", "0"), 0, "equal", q("0"), q("1")); }), ok());
}

}  // namespace
}  // namespace relation_residuals_test
}  // namespace trindle
