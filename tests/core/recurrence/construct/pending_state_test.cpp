/*
 * Checks the parent columns of a contribution, the ordering of those columns and of the keys built
 * on them, the table that finds currents by composite key, and the bounds of a running count. The
 * column tests start from one valid set of defaults and change it a little at a time, so a failed
 * comparison points at the field behind it. The table test repeats the same inserts, lookups and
 * erase under several hash keys. Refusals are compared as whole outcomes, message included, so
 * rewording an error breaks a test here.
 */
#include "recurrence/construct/pending_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

using PendingTerms = std::vector<RecurrenceMomentumTerm>;

// The defaults describe two parents, and the three vectors must keep equal lengths for create() to
// succeed. The digest is all zero, so setting any byte of it gives a larger one.
struct PendingColumnParts {
  std::uint32_t transition = 1;
  std::vector<std::uint32_t> ids = {4, 2};
  std::vector<std::uint32_t> templates = {7, 7};
  std::vector<PendingTerms> terms = {{{0, 1}}, {{1, 1}}};
  std::uint32_t result = 9;
  Sha256Digest digest{};

  // The literal arguments are the same in each call, so these tests say nothing about how those
  // fields are ordered.
  ContributionParentColumns create() const {
    return ContributionParentColumns::create(transition, ids, templates, terms, result, 3, 5, 0, digest, 0xFFFFFFFF);
  }
};

TEST(ContributionParentColumns, RequireParallelNonEmptyColumns) {
  struct Case {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> templates;
    std::vector<PendingTerms> terms;
    test::Outcome outcome;
  };
  // The message gives the lengths of IDs, templates and terms in that order. {{}} is one empty
  // term list, so the last case also shows that a parent may have no momentum terms.
  const Case cases[] = {
      {{}, {}, {}, invalid_argument("recurrence contribution requires at least one parent")},
      {{4, 2}, {7, 7}, {{}}, invalid_argument("recurrence contribution parent columns have lengths 2, 2, 1")},
      {{4}, {7, 7}, {{}}, invalid_argument("recurrence contribution parent columns have lengths 1, 2, 1")},
      {{4}, {7}, {{}}, ok()},
  };
  for (const Case& c : cases) {
    PendingColumnParts parts;
    parts.ids = c.ids;
    parts.templates = c.templates;
    parts.terms = c.terms;
    EXPECT_EQ(outcome_of([&] { parts.create(); }), c.outcome) << c.ids.size();
  }
}

TEST(ContributionParentColumns, OrderFieldByFieldWithSignedCoefficients) {
  // Each edit gives columns above the default ones.
  const std::vector<void (*)(PendingColumnParts&)> above = {
      [](PendingColumnParts& p) { p.transition = 2; },
      [](PendingColumnParts& p) { p.ids = {4, 3}; },
      [](PendingColumnParts& p) { p.templates = {7, 8}; },
      [](PendingColumnParts& p) { p.terms[1] = {{1, 2}}; },
      [](PendingColumnParts& p) { p.terms[1] = {{1, 1}, {0, -5}}; },  // a longer list after its prefix
      [](PendingColumnParts& p) { p.terms[0] = {{0x80000000u, -1}}; },  // slots compare unsigned
      [](PendingColumnParts& p) { p.result = 10; },
      [](PendingColumnParts& p) { p.digest[31] = 1; },
  };
  const ContributionParentColumns base = PendingColumnParts{}.create();
  for (std::size_t i = 0; i < above.size(); ++i) {
    // Fresh parts for each edit, so exactly one field differs from `base` and has to decide the
    // comparison.
    PendingColumnParts parts;
    above[i](parts);
    EXPECT_LT(base, parts.create()) << i;
  }
  PendingColumnParts negative;
  negative.terms[0] = {{0, -1}};
  // Read as unsigned, -1 would be 0xFFFFFFFF and land above the default coefficient 1.
  EXPECT_LT(negative.create(), base);  // coefficients compare signed
  // A transition above, but the parent IDs of the key come first.
  PendingColumnParts later;
  // Transition 0 is below the default 1, so the columns alone would put `high` first. The parent
  // IDs {2, 4} against {4, 2} settle it the other way.
  later.transition = 0;
  const ContributionKey low{{2, 4}, base};
  const ContributionKey high{{4, 2}, later.create()};
  EXPECT_LT(low, high);
}

// A composite key over slots {0, 1} with one field chosen by the caller.
RecurrenceKey pending_test_key(std::uint32_t color_state, std::optional<std::uint32_t> tag, std::int32_t coefficient) {
  Sha256Digest context;
  // The context is the same for each key, so two keys from this helper can differ only in colour
  // state, tag and the coefficient of slot 1.
  context.fill(0x5A);
  return RecurrenceKey::create(context, true, 3, color_state, {0, 1}, {{0, 1}, {1, coefficient}},
                               HelicityAncestry::topology_replay(1, {{0, 0}, {1, 1}}), {2, 2}, 4, {1, 0},
                               NoSourceBinding{}, tag);
}

TEST(RecurrenceKeyTable, FindsEqualKeysWhateverTheHashKeys) {
  // The results must not depend on the hash keys, the pair from draw() included. k0 is printed on
  // failure to tell which pair was in use.
  const ConstructionHashKeys hash_keys[] = {{0, 0}, {~0ull, ~0ull}, {1, 2}, ConstructionHashKeys::draw()};
  for (const ConstructionHashKeys& keys : hash_keys) {
    RecurrenceKeyTable table(keys);
    EXPECT_TRUE(table.insert(pending_test_key(0, 5, 1), 7));
    EXPECT_TRUE(table.insert(pending_test_key(1, 5, 1), 8));
    // An equal key is refused, and the lookup after it still gives 7, so the first value is kept
    // rather than replaced by 9.
    EXPECT_FALSE(table.insert(pending_test_key(0, 5, 1), 9));
    EXPECT_EQ(find_current_by_key(table, pending_test_key(0, 5, 1)), 7u) << keys.k0;
    EXPECT_EQ(find_current_by_key(table, pending_test_key(1, 5, 1)), 8u) << keys.k0;
    // This lookup and the next two each differ from the stored key in one field: no tag, tag 0
    // instead of 5, coefficient -1 instead of 1. An absent tag must not match a present one.
    EXPECT_EQ(find_current_by_key(table, pending_test_key(0, std::nullopt, 1)), std::nullopt) << keys.k0;
    EXPECT_EQ(find_current_by_key(table, pending_test_key(0, 0, 1)), std::nullopt) << keys.k0;
    EXPECT_EQ(find_current_by_key(table, pending_test_key(0, 5, -1)), std::nullopt) << keys.k0;
    EXPECT_TRUE(table.erase(pending_test_key(1, 5, 1)));
    EXPECT_EQ(find_current_by_key(table, pending_test_key(1, 5, 1)), std::nullopt) << keys.k0;
    // Two keys went in, the duplicate added nothing and one was erased, which leaves 2 - 1 = 1.
    EXPECT_EQ(table.size(), 1u);
  }
}

TEST(ResidentContributionCount, RefusesOverflowAndUnderflow) {
  ResidentContributionCount count;
  // The count is filled to its maximum so that adding one more must be refused instead of wrapping
  // to 0. The value read afterwards shows that a refused add changes nothing.
  count.add(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(outcome_of([&] { count.add(1); }),
            invalid_argument("resident recurrence contribution count exceeds usize"));
  EXPECT_EQ(count.value(), std::numeric_limits<std::uint64_t>::max());
  // Removing all but 2 sets up the lower bound: taking 3 from 2 is refused and the count stays at
  // 2.
  count.remove(count.value() - 2);
  EXPECT_EQ(outcome_of([&] { count.remove(3); }),
            invalid_argument("resident recurrence contribution count underflowed"));
  EXPECT_EQ(count.value(), 2u);
}

}  // namespace
}  // namespace trindle
