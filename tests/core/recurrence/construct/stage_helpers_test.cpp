/*
 * Exercises the helpers that a construction stage uses to join two parents and then prune what was
 * staged. For a pair of parents they pick reversal masks, merge slot supports, sum coupling orders
 * and merge helicity identities; the tests feed small literal inputs and compare whole results.
 * Refusals are compared as outcomes, so both error kind and message are pinned. The last tests
 * share a fixture whose currents and resident count must agree, because pruning updates both.
 */
#include "recurrence/construct/stage_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using StageHelpersPairs = std::vector<RecurrenceSourceState>;

// Builds a state with a single adjoint-segment component, the shape whose reversal can be offered.
// The open-string state in the next test differs from the {1, 2} word in component kind alone.
LCColorState stage_helpers_word(std::vector<std::uint32_t> slots) {
  return LCColorState(3, {{0, 0}, {0, 1}}, {LCColorComponent(std::move(slots), LCColorComponentKind::AdjointSegment)});
}

TEST(ParentReversalMasks, OffersReversalsOfProvenAdjointWords) {
  const LCColorState word = stage_helpers_word({1, 2});
  const LCColorState single = stage_helpers_word({1});
  const LCColorState open(3, {{0, 0}, {0, 1}}, {LCColorComponent({1, 2}, LCColorComponentKind::OpenString)});
  struct Case {
    std::string_view name;
    bool left_proof;
    bool right_proof;
    // These are references, so the states must be declared before the table and outlive it.
    const LCColorState& left;
    const LCColorState& right;
    std::vector<std::uint8_t> masks;
  };
  // Bit 0 of a mask reverses the left parent and bit 1 the right, so 3 reverses both. Mask 0, no
  // reversal, is present even without proofs. A proof is not enough by itself: the open string and
  // the one-slot word both carry one here and still get no reversal.
  const Case cases[] = {
      {"both reversible", true, true, word, word, {0, 1, 2, 3}},
      {"left reversible", true, true, word, open, {0, 1}},
      {"right reversible", true, true, single, word, {0, 2}},
      {"no proofs", false, false, word, word, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_reversal_masks(c.left_proof, c.right_proof, c.left, c.right), c.masks) << c.name;
  }
}

TEST(MergeSupportSourceSlots, InterleavesDisjointSupports) {
  using Slots = std::vector<std::uint32_t>;
  // The result stays sorted although the inputs alternate, and the longer input's tail 9, 10 is
  // appended once the other runs out.
  EXPECT_EQ(merge_support_source_slots(Slots{1, 4, 7}, Slots{2, 3, 9, 10}), (Slots{1, 2, 3, 4, 7, 9, 10}));
  EXPECT_EQ(merge_support_source_slots(Slots{}, Slots{5}), Slots{5});
  EXPECT_EQ(merge_support_source_slots(Slots{5}, Slots{}), Slots{5});
  // Slot 4 is in both supports. Overlap is reported as an internal error because callers are
  // expected to pair disjoint parents.
  EXPECT_EQ(test::outcome_of([] { merge_support_source_slots(Slots{1, 4}, Slots{2, 4}); }),
            test::failure(ErrorKind::Internal, "candidate parent supports are disjoint: internal invariant violated"));
}

TEST(SumCouplingOrdersWithinLimits, SumsPerKindAgainstBoundedLimits) {
  using Orders = std::vector<std::uint32_t>;
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The first kind may reach 2 inclusive; the empty optional leaves the second kind unbounded.
  const std::vector<std::optional<std::uint32_t>> limits{2, std::nullopt};
  struct Case {
    Orders left;
    Orders right;
    std::optional<Orders> sums;
  };
  const Case cases[] = {
      {{1, 4}, {0, 5}, Orders{2, 9}},
      {{2, 0}, {1, 0}, std::nullopt},
      {{3, kMax}, {0, 1}, std::nullopt},  // over the first limit before the second kind overflows
  };
  for (const Case& c : cases) {
    // The third argument adds the vertex's own orders {1, 0} to both parents. The first case gives
    // 1+0+1 = 2, exactly at the limit, and 4+5+0 = 9; the second gives 2+1+1 = 4, which is over it
    // and yields no value instead of an error.
    EXPECT_EQ(sum_coupling_orders_within_limits(c.left, c.right, Orders{1, 0}, limits), c.sums);
  }
  // With zero kinds the result is an engaged but empty vector, which is distinct from the empty
  // optional that means over the limit.
  EXPECT_EQ(sum_coupling_orders_within_limits({}, {}, {}, {}), Orders{});
}

TEST(SumCouplingOrdersWithinLimits, RefusesMismatchedVectorsAndOverflow) {
  using Orders = std::vector<std::uint32_t>;
  using Limits = std::vector<std::optional<std::uint32_t>>;
  const Orders two{0, 0};
  const Orders one{0};
  const Limits free2{std::nullopt, std::nullopt};
  const Limits free1{std::nullopt};
  const auto outcome = [](const Orders& a, const Orders& b, const Orders& t, const Limits& l) {
    return test::outcome_of([&] { sum_coupling_orders_within_limits(a, b, t, l); });
  };
  const test::Outcome mismatch = test::invalid_argument("coupling-order vectors have inconsistent dimensions");
  // The three calls shorten the right orders, the added orders and the limits in turn, so a length
  // check that skipped one of them would fail here.
  EXPECT_EQ(outcome(two, one, two, free2), mismatch);
  EXPECT_EQ(outcome(two, two, one, free2), mismatch);
  EXPECT_EQ(outcome(two, two, two, free1), mismatch);
  // An unbounded kind still has to fit the integer type: the maximum plus 1 is refused instead of
  // wrapping to 0.
  EXPECT_EQ(outcome(Orders{std::numeric_limits<std::uint32_t>::max()}, Orders{1}, one, free1),
            test::invalid_argument("coupling order exceeds u32"));
}

TEST(MergeHelicityIdentities, JoinsThePairsOfOneLayout) {
  using H = HelicityAncestry;
  const StageHelpersPairs merged{{1, 0}, {3, 1}, {4, 1}};
  // The right operand holds the lower pairs, so appending right to left would give the wrong
  // order. The result takes its identity from the third argument, -2, and not from the operands' 5
  // and 6.
  EXPECT_EQ(merge_helicity_identities(H::topology_replay(5, {{4, 1}}), H::topology_replay(6, {{1, 0}, {3, 1}}), -2),
            H::topology_replay(-2, merged));
  EXPECT_EQ(merge_helicity_identities(H::contracted_color_union(5, {{1, 0}, {3, 1}}),
                                      H::contracted_color_union(6, {{4, 1}}), 7),
            H::contracted_color_union(7, merged));
  EXPECT_EQ(merge_helicity_identities(H::all_flow_union(5), H::all_flow_union(6), 7), H::all_flow_union(7));

  EXPECT_EQ(test::outcome_of(
                [] { merge_helicity_identities(H::topology_replay(0, {}), H::contracted_color_union(0, {}), 0); }),
            test::invalid_argument("cannot merge recurrence helicity identities from different strategies"));
  // Both operands bring a pair starting with 4. After merging, the second row does not exceed the
  // first in that number, so the ancestry is refused even though the second numbers differ.
  EXPECT_EQ(test::outcome_of(
                [] { merge_helicity_identities(H::topology_replay(0, {{4, 1}}), H::topology_replay(0, {{4, 0}}), 0); }),
            test::invalid_argument("local source-state ancestry are not strictly ordered at row 1"));
}

// Three pending currents holding 2, 3 and 2 contributions, keyed by parent IDs 0, 1, 2, ... in
// map order.
class RetainStagedContributionsTest : public ::testing::Test {
 protected:
  RetainStagedContributionsTest() {
    for (const std::uint32_t count : {2u, 3u, 2u}) {
      PendingCurrent current{std::nullopt, std::nullopt,
                             RecurrenceKey::create({}, true, 0, 0, {}, {}, HelicityAncestry::all_flow_union(0), {}, 0, {},
                                                   NoSourceBinding{}, std::nullopt),
                             std::nullopt, {}, {}};
      for (std::uint32_t parent = 0; parent < count; ++parent) {
        current.contributions.emplace(
            ContributionKey{{parent}, ContributionParentColumns::create(0, {parent}, {0}, {{}}, 0, 0, 0, 0, {}, 0xFFFFFFFF)},
            ExactComplexRational{});
      }
      currents.push_back(std::move(current));
    }
    // Matches the 2 + 3 + 2 contributions built above; pruning adjusts this running total, so a
    // different start would spoil the final count.
    resident.add(7);
  }

  std::vector<std::uint32_t> parents_of(std::size_t id) const {
    std::vector<std::uint32_t> parents;
    for (const auto& [key, factor] : currents[id].contributions) parents.push_back(key.first[0]);
    return parents;
  }

  std::vector<PendingCurrent> currents;
  ResidentContributionCount resident;
};

TEST_F(RetainStagedContributionsTest, KeepsTheListedContributionsFromTheFirstCurrentOn) {
  // The plan starts at current 1 and lists (current, position) pairs with absolute current
  // indices. Current 0 lies before the start and keeps both contributions, current 1 loses its
  // middle one, and current 2 is unlisted, so it is emptied but not removed. That leaves 2 + 2 + 0
  // = 4 resident.
  retain_staged_contributions({1, {{1, 0}, {1, 2}}, 4}, currents, resident);
  EXPECT_EQ(parents_of(0), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(parents_of(1), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(parents_of(2), std::vector<std::uint32_t>{});
  EXPECT_EQ(currents.size(), 3u);
  EXPECT_EQ(resident.value(), 4u);
}

TEST_F(RetainStagedContributionsTest, RefusesAPlanOutsideTheCurrents) {
  const test::Outcome fault = test::failure(ErrorKind::Internal, "contact-orbit keep plan: internal invariant violated");
  // A start of 4 lies beyond the three currents.
  EXPECT_EQ(test::outcome_of([&] { retain_staged_contributions({4, {}, 0}, currents, resident); }), fault);
  // Current 2 has contributions at positions 0 and 1, so position 2 is one past its end.
  EXPECT_EQ(test::outcome_of([&] { retain_staged_contributions({2, {{2, 2}}, 1}, currents, resident); }), fault);
}

}  // namespace
}  // namespace trindle
