// The flavour flow of a new query-local current, the output factor of a closure binding, and the
// summing and order of a current's contributions.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "support/outcome.hpp"

namespace trindle::query_local_records_test {

using Flow = std::vector<std::uint32_t>;
using Operation = FlavourFlowOperationKind;

// With one argument the imaginary part is a default-constructed rational, which counts as zero
// here. Passing empty braces as the real part gives a purely imaginary value instead.
ExactComplexRational complex(ExactRational real, ExactRational imag = {}) { return {real, imag}; }

// The append rules extend one parent's flow, and only when it does not already end in the result
// flavour: {3, 5} stays as it is for 5 but becomes {3, 5, 7} for 7. Concatenation has no such
// check, so {1}, {1} and 1 give {1, 1, 1}.
TEST(QueryLocalFlavourFlow, FollowsTheTransitionsFlavourRule) {
  struct Case {
    std::string name;
    Operation operation;
    Flow left;
    Flow right;
    std::uint32_t result_flavour;
    Flow expected;
  };
  // Handed to every case, though only the constant-result row expects it back; the other rows
  // thereby show that their rules ignore it.
  const Flow constant = {8, 9};
  const std::vector<Case> cases = {
      {"append-left-result, already last", Operation::AppendLeftResult, {3, 5}, {7}, 5, {3, 5}},
      {"append-left-result", Operation::AppendLeftResult, {3, 5}, {7}, 7, {3, 5, 7}},
      {"append-left-result, empty", Operation::AppendLeftResult, {}, {5}, 5, {5}},
      {"append-right-result, already last", Operation::AppendRightResult, {2}, {3, 5}, 5, {3, 5}},
      {"append-right-result", Operation::AppendRightResult, {5}, {3}, 5, {3, 5}},
      {"concat-left-right-result", Operation::ConcatLeftRightResult, {1}, {1}, 1, {1, 1, 1}},
      {"constant-result", Operation::ConstantResult, {1, 2}, {3}, 4, {8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quantum_flow_flavour_flow(c.operation, constant, c.result_flavour, c.left, c.right), c.expected);
  }
}

// Source 0 gives one even when both components are zero. Sources 1 and 2 return the first and
// second component, and refuse a zero in the one selected even if the other is nonzero.
TEST(QueryLocalClosureOutputFactor, SelectsTheBindingComponentNamedByItsSource) {
  struct Case {
    std::string name;
    bool matches;
    std::uint8_t source;
    ExactRational first;
    ExactRational second;
    test::Outcome expected;
    ExactComplexRational factor;
  };
  const ExactRational zero;
  // The two nonzero components differ in sign and size, so mixing up sources 1 and 2 would fail
  // their rows.
  const ExactRational third(-1, 3);
  const ExactRational half(3, 2);
  // The first row is wrong twice, with a mismatch and the unsupported source 3; its expected
  // message pins the mismatch check as the earlier one.
  const std::vector<Case> cases = {
      {"mismatched, before its source", false, 3, third, half,
       test::invalid_argument(
           "on-the-fly recurrence: closure binding coupling does not match its quantum-flow coupling witness"),
       {}},
      {"source 0", true, 0, zero, zero, test::ok(), ExactComplexRational::one()},
      {"source 1", true, 1, third, half, test::ok(), complex(third)},
      {"source 2", true, 2, third, half, test::ok(), complex(half)},
      {"source 1, zero", true, 1, zero, half,
       test::invalid_argument("on-the-fly closure quantum flow selects a zero binding-coupling component"), {}},
      {"source 2, zero", true, 2, third, zero,
       test::invalid_argument("on-the-fly closure quantum flow selects a zero binding-coupling component"), {}},
      {"source 3", true, 3, third, half, test::invalid_argument("unsupported output-factor source 3"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row: a refused call never reaches the assignment, so the factor keeps the
    // default value that the refusing rows list.
    ExactComplexRational factor;
    EXPECT_EQ(test::outcome_of([&] { factor = closure_output_factor(c.matches, c.source, c.first, c.second); }),
              c.expected);
    EXPECT_EQ(factor, c.factor);
  }
}

// Only the transition and the parent pair vary between keys; the remaining columns are fixed, so
// they can neither separate two keys nor affect their order.
QueryLocalContribution contribution(std::uint32_t transition, std::uint32_t left, std::uint32_t right) {
  return {ContributionParentColumns::create(transition, {left, right}, {0, 0}, {{}, {}}, 0, 0, 0, 0, Sha256Digest{},
                                            0xFFFFFFFF),
          {left, right}};
}

// Key (0, 1, 2) collects 1/2 and then i/3, while key (0, 3, 4) collects 2 and then -2. The second
// sum is zero, yet the map must still hold two entries.
TEST(QueryLocalContributions, SumTheCoefficientsOfAKeyAndKeepACancelledOne) {
  QueryLocalContributionMap contributions;
  accumulate_query_local_contribution(contributions, contribution(0, 1, 2), complex(ExactRational(1, 2)));
  accumulate_query_local_contribution(contributions, contribution(0, 3, 4), complex(ExactRational(2, 1)));
  accumulate_query_local_contribution(contributions, contribution(0, 1, 2), complex({}, ExactRational(1, 3)));
  accumulate_query_local_contribution(contributions, contribution(0, 3, 4), complex(ExactRational(-2, 1)));
  ASSERT_EQ(contributions.size(), 2U);
  EXPECT_EQ(contributions.at(contribution(0, 1, 2)), complex(ExactRational(1, 2), ExactRational(1, 3)));
  EXPECT_TRUE(contributions.at(contribution(0, 3, 4)).is_zero());

  // A sum beyond the exact domain leaves the entry as it was.
  const ExactComplexRational large = complex(ExactRational(ExactInteger(1) << 126, 1));
  // The first 2^126 creates the entry and fits; adding it again would need the numerator 2^127,
  // which is refused.
  accumulate_query_local_contribution(contributions, contribution(1, 1, 2), large);
  EXPECT_EQ(test::outcome_of([&] { accumulate_query_local_contribution(contributions, contribution(1, 1, 2), large); }),
            test::invalid_argument("exact rational addition numerator overflow"));
  EXPECT_EQ(contributions.at(contribution(1, 1, 2)), large);
}

TEST(QueryLocalContributions, AreVisitedByTheirColumnsBeforeTheirParentPair) {
  QueryLocalContributionMap contributions;
  // Inserted in exactly the reverse of the expected order, so a container that kept insertion
  // order would fail.
  for (const QueryLocalContribution& key : {contribution(2, 0, 1), contribution(1, 9, 8), contribution(1, 8, 9)}) {
    accumulate_query_local_contribution(contributions, key, ExactComplexRational::one());
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> visited;
  for (const auto& [key, coefficient] : contributions) {
    // The transition and the first parent are enough to tell the three keys apart.
    visited.emplace_back(key.columns.template_transition(), key.parents[0]);
  }
  EXPECT_EQ(visited, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 8}, {1, 9}, {2, 0}}));
}

}  // namespace trindle::query_local_records_test
