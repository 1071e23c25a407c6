// Residual summaries of relation hypotheses on one capture, and the evidence-authentication counters
// they and the rows and certificates keep.
#include "recurrence/numerical_evidence/residual_summaries.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"
#include "recurrence/numerical_evidence/relation_residuals.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace residual_summaries_test {
namespace {

using evidence_fixture::hand_capture;
using evidence_fixture::HandCapture;
using evidence_fixture::values_text;
using test::invalid_argument;
using test::outcome_of;

std::vector<std::string> texts(const RelationResidualSummary& summary) {
  // The ratio is kept both as text and as an exact value; formatting the exact one makes the third
  // and fourth entries comparable, and they must agree.
  return {summary.maximum_absolute_residual, summary.maximum_relative_residual, summary.maximum_tolerance_ratio,
          format_rational_text(summary.tolerance_ratio)};
}

// Currents of dimension 1 over two points: 0 zeros, 1 and 2 values, 3 of dimension 2; no current 4.
HandCapture relation_capture() {
  // A row holds dimension times 2 points, so current 3, of dimension 2, has four components.
  // Currents 1 and 2 differ only in their second component, 2 against 2.5, which makes the
  // expected fractions easy to work out.
  return hand_capture({values_text({{"0", "0"}, {"0", "0"}}), values_text({{"1", "0"}, {"2", "0"}}),
                       values_text({{"1", "0"}, {"2.5", "0"}}), values_text({{"1", "0"}, {"2", "0"}, {"3", "0"}, {"4", "0"}})},
                      {1, 1, 1, 2}, 2, evidence_fixture::digest_of("c"));
}

TEST(ResidualSummaries, SummariesAreTheExactMaximaAsTexts) {
  const HandCapture capture = relation_capture();
  // With τr = 0 the tolerance bound B is 1/4 whatever the values are, so t is simply 4r.
  const UnboundedRational relative(0);
  const UnboundedRational absolute = UnboundedRational(1) / UnboundedRational(4);
  // The same counters pass through all four summaries below, so the totals checked at the end are
  // sums over the calls.
  EvidenceAuthenticationCounters counters;
  const auto summary = [&](std::string_view kind, std::uint32_t current, bool with, std::uint32_t representative) {
    return texts(
        relation_residual_summary(kind, current, with, representative, capture.capture, relative, absolute, counters));
  };
  EXPECT_EQ(summary("zero", 0, false, 0), (std::vector<std::string>{"0", "0", "0", "0"}));
  // |2 - 2.5| = 1/2 against s = 5/2 and B = 1/4.
  EXPECT_EQ(summary("equal", 2, true, 1), (std::vector<std::string>{"1/2", "1/5", "2", "2"}));
  // Each maximum is taken on its own: q peaks at the first component, r and t at the second.
  EXPECT_EQ(summary("opposite", 2, true, 1), (std::vector<std::string>{"9/2", "2", "18", "18"}));
  // The components have magnitudes 1 and 2. The larger gives r = 2 and t = 2 / (1/4) = 8, and q is
  // 1 because under "zero" the residual is the value itself.
  EXPECT_EQ(summary("zero", 1, false, 0), (std::vector<std::string>{"2", "1", "8", "8"}));
  // Four summaries with three texts each. The fourth entry compared above is formatted by the test
  // and is not counted.
  EXPECT_EQ(counters.rational_string_materialization_count, 12u);
  // A summary only creates texts; counting their uses is left to whoever consumes them.
  EXPECT_EQ(counters.rational_string_use_count, 0u);
}

// The summaries work on the texts where they can: a component whose texts already spell the
// prediction is skipped, and "zero" converts only the component of largest magnitude (found across
// signs, parts and lengths). Each summary equals the fold of every converted component.
TEST(ResidualSummaries, TextShortcutsAgreeWithFoldingEveryComponent) {
  // Dimension 3 over one point: 1 is 0's opposite but in its last imaginary part, 2 equals 0 but
  // there, 3 holds small values on either side of the absolute tolerance.
  const HandCapture capture = hand_capture({values_text({{"0.5", "-10.25"}, {"-9.75", "0"}, {"10.2", "3"}}),
                                            values_text({{"-0.5", "10.25"}, {"9.75", "0"}, {"-10.2", "-3.5"}}),
                                            values_text({{"0.5", "-10.25"}, {"-9.75", "0"}, {"10.2", "3.5"}}),
                                            values_text({{"0", "-0.001"}, {"-0.0011", "0"}, {"0", "0.00099"}})},
                                           {3, 3, 3, 3}, 1, evidence_fixture::digest_of("c"));
  // Both tolerances are 1/1000, so current 3 has parts exactly at τa (0.001), just above it
  // (0.0011) and just below it (0.00099), where the divisor of q switches between τa and s.
  const UnboundedRational relative = UnboundedRational(1) / UnboundedRational(1000);
  const UnboundedRational absolute = UnboundedRational(1) / UnboundedRational(1000);
  // Skipping a matching component is exact because its r, q and t are all 0 and cannot raise a
  // maximum. For "zero", r equals s, and s, s / max(s, τa) and s / (τa + τr s) never fall as s
  // grows, so the largest magnitude gives all three maxima. In current 0 that is 10.25, which a
  // plain text comparison would lose to "9.75". Current 2 is the exact opposite of 1, so there
  // every component can be skipped.
  const struct {
    const char* kind;
    std::uint32_t current;
    bool with;
    std::uint32_t representative;
  } cases[] = {{"zero", 0, false, 0},     {"zero", 1, false, 0},     {"zero", 3, false, 0},
               {"equal", 2, true, 0},     {"equal", 1, true, 0},     {"equal", 3, true, 2},
               {"opposite", 1, true, 0},  {"opposite", 2, true, 1},  {"opposite", 3, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.current));
    const std::vector<UnboundedComplex> current = read_current_observation_vector(capture.capture, c.current, "L");
    // This is read for "zero" as well, where representative 0 merely has to exist; the fold below
    // then passes null.
    const std::vector<UnboundedComplex> representative =
        read_current_observation_vector(capture.capture, c.representative, "L");
    RelationResidualMaxima maxima;
    // The reference result: every component is converted and folded with no shortcut, so a wrong
    // skip or a wrong choice of the largest value shows up as a difference.
    for (std::size_t i = 0; i < current.size(); ++i) {
      accumulate_relation_residuals(c.kind, current[i], c.with ? &representative[i] : nullptr, relative, absolute,
                                    maxima);
    }
    EvidenceAuthenticationCounters counters;
    // The last two expected entries are the same maximum, since the summary's text and its exact
    // ratio must describe one value.
    EXPECT_EQ(texts(relation_residual_summary(c.kind, c.current, c.with, c.representative, capture.capture, relative,
                                              absolute, counters)),
              (std::vector<std::string>{format_rational_text(maxima.maximum_absolute_residual),
                                        format_rational_text(maxima.maximum_relative_residual),
                                        format_rational_text(maxima.maximum_tolerance_ratio),
                                        format_rational_text(maxima.maximum_tolerance_ratio)}));
  }
}

TEST(ResidualSummaries, RefusalsComeInTheirOrder) {
  const HandCapture capture = relation_capture();
  // Only the very last text, "01", is not canonical. Current 0 is therefore readable, and the
  // failure appears when current 1 is read, either as the current or as the representative.
  const HandCapture bad = hand_capture({values_text({{"1", "0"}, {"2", "0"}}), values_text({{"1", "0"}, {"2", "01"}})},
                                       {1, 1}, 2, evidence_fixture::digest_of("c"));
  struct Case {
    const char* name;
    const HandCapture* capture;
    const char* kind;
    std::uint32_t current;
    bool with;
    std::string message;
  };
  // Current 4 lacks both row and dimension, which exposes the order by kind: "equal" reports the
  // dimension, since widths are compared first, while "zero" reports the row. A "zero" with a
  // representative is refused before either lookup, but a missing representative for "equal" only
  // after the current's values were read.
  const Case cases[] = {
      {"equal across dimensions", &capture, "equal", 3, true, "raw numerical relation width is invalid"},
      {"zero with a representative, before any value", &capture, "zero", 4, true,
       "raw numerical zero relation has a representative"},
      {"equal without a representative, after the current's values", &capture, "equal", 1, false,
       "raw numerical non-zero relation has no representative"},
      {"equal of a current without dimension", &capture, "equal", 4, false,
       "raw numerical current observations dimension is absent"},
      {"zero of a current without row", &capture, "zero", 4, false, "raw numerical current observations row is absent"},
      {"zero, a non-canonical text", &bad, "zero", 1, false,
       "raw numerical current observations component 1 imaginary part is not a canonical finite decimal"},
      {"equal, the representative's non-canonical text", &bad, "equal", 0, true,
       "raw numerical representative observations component 1 imaginary part is not a canonical finite decimal"},
      {"another kind reads both vectors first", &capture, "Zero", 2, true, "raw numerical relation kind is unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvidenceAuthenticationCounters counters;
    EXPECT_EQ(outcome_of([&] {
                // The representative ID is 1 in every case, even where there is none, so the flag
                // before it alone decides whether it counts.
                relation_residual_summary(c.kind, c.current, c.with, 1, c.capture->capture, UnboundedRational(0),
                                          UnboundedRational(1), counters);
              }),
              invalid_argument(c.message));
    // A refused summary must not count texts, or the later balance check would demand uses of
    // texts that nobody received.
    EXPECT_EQ(counters.rational_string_materialization_count, 0u);
  }
}

TEST(ResidualSummaries, TheRationalStringBalanceHoldsOnlyWhileUsesKeepUp) {
  const HandCapture capture = relation_capture();
  EvidenceAuthenticationCounters counters;
  // Three summaries with three texts each bring the materialization count to 9.
  for (std::uint32_t current : {0u, 1u, 2u}) {
    relation_residual_summary("zero", current, false, 0, capture.capture, UnboundedRational(0), UnboundedRational(1),
                              counters);
  }
  EXPECT_EQ(counters.rational_string_materialization_count, 9u);
  // Uses are set by hand to reach both sides of the edge: 9 against 9 is balanced, and 8 is one
  // short.
  counters.rational_string_use_count = 9;
  EXPECT_EQ(outcome_of([&] { check_rational_string_balance(counters); }), test::ok());
  counters.rational_string_use_count = 8;
  EXPECT_EQ(outcome_of([&] { check_rational_string_balance(counters); }),
            invalid_argument("evidence-authentication rational-string use count is below materialization count"));

  // Adding 3 to the maximum less 2 would wrap to 0. The addition has to be refused before anything
  // is stored, so the count stays as it was.
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max() - 2;
  EXPECT_EQ(outcome_of([&] { add_evidence_counter(count, 3, kRationalStringUseLabel); }),
            invalid_argument("evidence-authentication rational-string use count exceeds usize"));
  EXPECT_EQ(count, std::numeric_limits<std::uint64_t>::max() - 2);
  // Adding 2 lands exactly on the largest 64-bit value, which is still a valid count.
  add_evidence_counter(count, 2, kRationalStringUseLabel);
  EXPECT_EQ(count, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace residual_summaries_test
}  // namespace trindle
