/*
 * Checks how lists of group numbers become numbered selector domains and how a plan's rows are
 * pointed at them. The first tests take the building blocks alone: interning a list, bounding its
 * ID and merging two ascending lists. The plan test then joins them, starting from the closures'
 * groups and carrying them back through finalizations, attachments and invocations. IDs given
 * while interning follow first use, whereas those stored in a finished plan follow a canonical
 * order, which the last test pins.
 */
#include "eager/lowering/selector_domains.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using Members = std::vector<std::uint32_t>;

// The table keeps two views that must agree: `domains`, where a list's position is its ID, and
// `ids`, which finds the ID for a list. Interning a known list returns its old ID and leaves both
// as they were.
TEST(EagerSelectorDomains, IdsInFirstSeenOrderOncePerList) {
  eager::SelectorDomainTable table;
  EXPECT_EQ(eager::intern_selector_domain(table, Members{1, 2, 3}), 0u);
  EXPECT_EQ(eager::intern_selector_domain(table, Members{1, 2}), 1u);
  EXPECT_EQ(eager::intern_selector_domain(table, Members{}), 2u);
  EXPECT_EQ(eager::intern_selector_domain(table, Members{2}), 3u);
  // Seen before: the same ID and nothing added.
  EXPECT_EQ(eager::intern_selector_domain(table, Members{1, 2}), 1u);
  EXPECT_EQ(eager::intern_selector_domain(table, Members{}), 2u);
  EXPECT_EQ(table.domains, (std::vector<Members>{{1, 2, 3}, {1, 2}, {}, {2}}));
  // Ordered by members, a prefix first.
  std::vector<Members> ordered;
  // Iterating `ids` follows the lists' lexicographic order rather than the IDs: {1, 2} with ID 1
  // comes before {1, 2, 3} with ID 0.
  for (const auto& [members, id] : table.ids) ordered.push_back(members);
  EXPECT_EQ(ordered, (std::vector<Members>{{}, {1, 2}, {1, 2, 3}, {2}}));
}

TEST(EagerSelectorDomains, NeverHandsOutTheSentinelOrAWiderId) {
  // The largest usable ID is one below the sentinel 0xFFFFFFFF. The argument can be wider than 32
  // bits, so that 2^32 is refused with its own message instead of wrapping to 0.
  EXPECT_EQ(eager::selector_domain_candidate_id(0xFFFFFFFEu), 0xFFFFFFFEu);
  EXPECT_EQ(test::outcome_of([] { eager::selector_domain_candidate_id(0xFFFFFFFFu); }),
            test::invalid_argument("selector domain ID collides with the missing-ID sentinel"));
  EXPECT_EQ(test::outcome_of([] { eager::selector_domain_candidate_id(std::uint64_t{1} << 32); }),
            test::invalid_argument("selector domain ID exceeds u32"));
}

TEST(EagerSelectorDomains, UnionMergesAscendingLists) {
  // The 4 shared by {1, 4, 9} and {2, 4, 10, 11} must appear once, and the tail 10, 11 must
  // survive after the target runs out. {5, 6} with {1, 2} covers an addition that lies wholly
  // before the target.
  const struct {
    Members target;
    Members addition;
    Members expected;
  } cases[] = {
      {{}, {}, {}},
      {{1, 4}, {}, {1, 4}},
      {{}, {2, 3}, {2, 3}},
      {{1, 4, 9}, {2, 4, 10, 11}, {1, 2, 4, 9, 10, 11}},
      {{5, 6}, {1, 2}, {1, 2, 5, 6}},
      {{3, 7}, {3, 7}, {3, 7}},
  };
  for (const auto& c : cases) {
    // The union is written into its first argument, and the case table is const, so each case
    // merges into a copy.
    Members target = c.target;
    eager::union_selector_domain(target, c.addition);
    EXPECT_EQ(target, c.expected);
  }
}

// Two closures of groups 3 and 7 over the two outputs of one finalized current: the closures get
// [3] and [7], the finalization [3] and [7], the attachment and the invocation feeding both [3, 7];
// the final order is [], [3], [7], [3, 7].
TEST(EagerSelectorDomains, AssignedBackwardsFromTheClosures) {
  test::EagerPlanBuilder builder;
  const std::uint32_t momentum = builder.momentum(0b11);
  const test::EagerSourceSlots left = builder.source(2, builder.momentum(0b01), 0);
  const test::EagerSourceSlots right = builder.source(2, builder.momentum(0b10), 1);
  const std::uint32_t current = builder.current(2, momentum);
  const std::uint32_t unpropagated = builder.value(current, EagerValueSlotKind::Unpropagated);
  const std::uint32_t propagated = builder.value(current, EagerValueSlotKind::Propagated);
  builder.stage(2);
  builder.invocation({.kernel = 1, .left = left.value, .right = right.value, .attachments = {{.current = current}}});
  builder.finalization({.current = current, .kernel = 2, .unpropagated = unpropagated, .propagated = propagated});
  // Group 7 is closed first and on the unpropagated output, group 3 second and on the propagated
  // one. The order of discovery is thus the reverse of the final order, and swapping the two
  // outputs would show.
  builder.closure({.left = unpropagated, .right = left.value, .amplitude = 0, .group = 7, .coefficients = {0, 0}});
  builder.closure({.left = propagated, .right = right.value, .amplitude = 1, .group = 3, .coefficients = {0, 0}});
  EagerPlanV3 plan = builder.plan();
  eager::assign_eager_selector_domains(plan);

  EXPECT_EQ(plan.selector_memberships, (Members{3, 7, 3, 7}));
  // Each row is a start and a count into the memberships: {0, 1} is [3], {1, 1} is [7] and {2, 2}
  // is [3, 7]. The empty domain takes row 0 although no row of this plan uses it.
  EXPECT_EQ(plan.selector_domains, (std::vector<EagerSelectorDomainRow>{{0, 0}, {0, 1}, {1, 1}, {2, 2}}));
  EXPECT_EQ(plan.closures[0].selector_domain_id, 2u);  // [7]
  EXPECT_EQ(plan.closures[1].selector_domain_id, 1u);  // [3]
  EXPECT_EQ(plan.finalizations[0].unpropagated_selector_domain_id, 2u);
  EXPECT_EQ(plan.finalizations[0].propagated_selector_domain_id, 1u);
  EXPECT_EQ(plan.attachments[0].selector_domain_id, 3u);
  EXPECT_EQ(plan.invocations[0].selector_domain_id, 3u);

  // Without closures every row gets the empty domain, the only one.
  plan.closures.clear();
  // Run on a plan that already carries domains: the assignment replaces the earlier tables and IDs
  // instead of adding to them.
  eager::assign_eager_selector_domains(plan);
  EXPECT_EQ(plan.selector_domains, (std::vector<EagerSelectorDomainRow>{{0, 0}}));
  EXPECT_TRUE(plan.selector_memberships.empty());
  EXPECT_EQ(plan.invocations[0].selector_domain_id, 0u);
  EXPECT_EQ(plan.attachments[0].selector_domain_id, 0u);
  EXPECT_EQ(plan.finalizations[0].propagated_selector_domain_id, 0u);

  // A stage whose rows run past their tables.
  plan.stages[0].attachment_count = 2;
  // The plan holds one attachment while the stage now claims two, so the range is refused before
  // rows outside the table are used.
  EXPECT_EQ(test::outcome_of([&] { eager::assign_eager_selector_domains(plan); }),
            test::invalid_argument("stage attachments range exceeds table bounds"));
}

// Equal lengths are ordered by their largest members first; a shorter list comes first.
TEST(EagerSelectorDomains, CanonicalOrderComparesFromTheLargestMember) {
  // {4, 5} comes before {1, 6} because 5 < 6 decides before 4 and 1 are compared, the opposite of
  // lexicographic order. Length goes first, so {9} precedes {1, 2}. Equal lists give false in the
  // last case, as a strict ordering for sorting requires.
  const struct {
    Members a;
    Members b;
    bool before;
  } cases[] = {
      {{1, 5}, {2, 6}, true}, {{4, 5}, {1, 6}, true}, {{1, 6}, {4, 5}, false},
      {{9}, {1, 2}, true},    {{}, {0}, true},        {{3, 7}, {3, 7}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(eager::selector_domain_canonical_before(c.a, c.b), c.before);
}

}  // namespace
}  // namespace trindle
