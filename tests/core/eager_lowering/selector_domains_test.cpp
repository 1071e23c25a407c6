#include "eager/lowering/selector_domains.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using Members = std::vector<std::uint32_t>;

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
  for (const auto& [members, id] : table.ids) ordered.push_back(members);
  EXPECT_EQ(ordered, (std::vector<Members>{{}, {1, 2}, {1, 2, 3}, {2}}));
}

TEST(EagerSelectorDomains, NeverHandsOutTheSentinelOrAWiderId) {
  EXPECT_EQ(eager::selector_domain_candidate_id(0xFFFFFFFEu), 0xFFFFFFFEu);
  EXPECT_EQ(test::outcome_of([] { eager::selector_domain_candidate_id(0xFFFFFFFFu); }),
            test::invalid_argument("selector domain ID collides with the missing-ID sentinel"));
  EXPECT_EQ(test::outcome_of([] { eager::selector_domain_candidate_id(std::uint64_t{1} << 32); }),
            test::invalid_argument("selector domain ID exceeds u32"));
}

TEST(EagerSelectorDomains, UnionMergesAscendingLists) {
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
    Members target = c.target;
    eager::union_selector_domain(target, c.addition);
    EXPECT_EQ(target, c.expected);
  }
}

}  // namespace
}  // namespace trindle
