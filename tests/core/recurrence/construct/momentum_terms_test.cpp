/*
 * Checks how momentum terms reach their canonical form, strictly ascending source slots with
 * non-zero coefficients. Validation takes one list and refuses it when it is out of order, while
 * the merge sorts two lists together before the same checks apply. Equal slots are refused rather
 * than added up, even when their coefficients would cancel.
 */
#include "recurrence/construct/momentum_terms.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using MomentumTermList = std::vector<RecurrenceMomentumTerm>;

// At each row the coefficient is tested before the slot, so {1, 0} after {1, 1} reports the zero
// and not the repeated slot. The first bad row ends the check: in {0, 1}, {3, 2}, {2, 1} that is
// row 2, because 2 does not exceed 3.
TEST(MomentumTerms, ValidatesAndMergesIntoCanonicalForm) {
  // Without `right` the case validates `left`; with it, the two are merged.
  const struct {
    const char* name;
    MomentumTermList left;
    // An empty list differs from none: merging with an empty right half still sorts the left one.
    std::optional<MomentumTermList> right;
    MomentumTermList result;
    // Null means that the case succeeds; only then is `result` compared.
    const char* error;
  } cases[] = {
      {"ordered terms", {{1, 1}, {4, -1}}, std::nullopt, {{1, 1}, {4, -1}}, nullptr},
      {"no terms", {}, std::nullopt, {}, nullptr},
      {"descending slots", {{4, -1}, {1, 1}}, std::nullopt, {}, "momentum terms are not strictly source-slot ordered at row 1"},
      {"a repeated slot", {{1, 1}, {1, -1}}, std::nullopt, {}, "momentum terms are not strictly source-slot ordered at row 1"},
      {"a fault after good rows", {{0, 1}, {3, 2}, {2, 1}}, std::nullopt, {},
       "momentum terms are not strictly source-slot ordered at row 2"},
      {"a zero coefficient first", {{2, 0}}, std::nullopt, {}, "momentum term 0 has zero coefficient"},
      {"the zero before the order", {{1, 1}, {1, 0}}, std::nullopt, {}, "momentum term 1 has zero coefficient"},
      {"halves out of order", {{4, -1}}, MomentumTermList{{1, 1}}, {{1, 1}, {4, -1}}, nullptr},
      {"interleaved halves", {{0, 1}, {5, -1}}, MomentumTermList{{2, 1}, {7, -2}}, {{0, 1}, {2, 1}, {5, -1}, {7, -2}},
       nullptr},
      {"an unordered left half", {{4, -1}, {1, 1}}, MomentumTermList{}, {{1, 1}, {4, -1}}, nullptr},
      {"two empty halves", {}, MomentumTermList{}, {}, nullptr},
      {"a shared slot", {{3, 1}}, MomentumTermList{{3, 1}}, {}, "momentum terms are not strictly source-slot ordered at row 1"},
      {"a shared slot of opposite signs", {{0, 1}, {3, 1}}, MomentumTermList{{3, -1}}, {},
       "momentum terms are not strictly source-slot ordered at row 2"},
      // Equal slots keep their concatenation order, so the zero is met at row 1, or at row 0.
      {"a shared slot, zero on the right", {{2, 5}}, MomentumTermList{{2, 0}}, {}, "momentum term 1 has zero coefficient"},
      {"a shared slot, zero on the left", {{2, 0}}, MomentumTermList{{2, 5}}, {}, "momentum term 0 has zero coefficient"},
  };
  for (const auto& c : cases) {
    MomentumTermList terms;
    const test::Outcome outcome = test::outcome_of(
        [&] { terms = c.right ? momentum_terms_from_pairs(c.left, *c.right) : validate_momentum_terms(c.left); });
    if (c.error == nullptr) {
      EXPECT_EQ(outcome, test::ok()) << c.name;
      EXPECT_EQ(terms, c.result) << c.name;
    } else {
      EXPECT_EQ(outcome, test::invalid_argument(c.error)) << c.name;
    }
  }
}

TEST(MomentumTerms, ValidationShrinksTheStorageToTheLength) {
  MomentumTermList terms;
  // Room for 16 terms with two in use: handing the moved buffer through unchanged would fail the
  // capacity check.
  terms.reserve(16);
  terms.push_back({0, 1});
  terms.push_back({2, -1});
  const MomentumTermList valid = validate_momentum_terms(std::move(terms));
  EXPECT_EQ(valid, (MomentumTermList{{0, 1}, {2, -1}}));
  EXPECT_EQ(valid.capacity(), 2u);
}

}  // namespace
}  // namespace trindle
