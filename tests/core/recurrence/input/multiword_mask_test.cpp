/*
 * Checks catalogs of bit masks that may be longer than one 64-bit word. A catalog has three
 * columns: start and length ranges into a shared word list, a declared bit count per mask, and the
 * words themselves, lowest word first. One test runs the whole-catalog check over good and bad
 * columns; the other looks up single masks by id and compares named column lengths.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/input/multiword_mask.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

struct MaskCatalogCase {
  std::vector<ColumnRange> ranges;
  std::vector<std::uint64_t> populations;
  std::vector<std::uint64_t> words;
  Outcome expected;
};

TEST(MultiwordMaskCatalog, CanonicalMasksAndPopulations) {
  // In the first row, range {1, 2} selects words 1 and 8, which set bits 0 and 67, so population 2
  // passes and 3 fails. For masks {7, 1} and {2, 1} the high words tie, so the low words decide,
  // and 2 after 7 is out of order.
  const MaskCatalogCase cases[] = {
      {{{0, 1}, {1, 2}}, {2, 2}, {5, 1, 8}, test::ok()},
      {{{0, 1}, {1, 2}}, {2, 3}, {5, 1, 8}, test::invalid_argument("multiword mask 1 declares population 3, found 2")},
      {{{0, 2}}, {2}, {5, 0}, test::invalid_argument("multiword mask 0 has a noncanonical trailing zero word")},
      // The empty mask sorts first, and only there.
      {{{0, 0}, {0, 1}}, {0, 1}, {4}, test::ok()},
      {{{0, 1}, {1, 0}}, {1, 0}, {4}, test::invalid_argument("multiword mask catalog is not in strict canonical order at row 1")},
      // A mask with more words is the larger number, whatever its low word.
      {{{0, 1}, {1, 2}}, {3, 2}, {7, 1, 1}, test::ok()},
      {{{0, 1}, {1, 1}}, {2, 2}, {5, 3}, test::invalid_argument("multiword mask catalog is not in strict canonical order at row 1")},
      {{{0, 2}, {2, 2}}, {4, 2}, {7, 1, 2, 1}, test::invalid_argument("multiword mask catalog is not in strict canonical order at row 1")},
      {{{0, 1}, {1, 1}}, {2, 2}, {5, 5}, test::invalid_argument("multiword mask catalog is not in strict canonical order at row 1")},
      {{{0, 1}, {1, 1}, {2, 1}}, {1, 1}, {1, 2, 4},
       test::invalid_argument("multiword mask catalog column populations has length 2, expected 3 from ranges")},
      {{{0, 1}, {2, 1}}, {1, 1}, {1, 2, 4}, test::invalid_argument("multiword mask range 1 starts at 2, expected packed offset 1")},
  };
  for (const MaskCatalogCase& c : cases) {
    const MultiwordMaskCatalog catalog{c.ranges, c.populations, c.words};
    EXPECT_EQ(outcome_of([&] { check_multiword_mask_catalog(catalog, true); }), c.expected);
  }
  // Without the order requirement equal masks pass.
  const std::vector<ColumnRange> ranges{{0, 1}, {1, 1}};
  const std::vector<std::uint64_t> populations{2, 2};
  const std::vector<std::uint64_t> words{5, 5};
  EXPECT_EQ(outcome_of([&] { check_multiword_mask_catalog({ranges, populations, words}, false); }), test::ok());
}

TEST(MultiwordMaskCatalog, MaskLookupAndColumnLengths) {
  const std::vector<ColumnRange> ranges{{0, 1}, {1, 2}, {3, 0}};
  const std::vector<std::uint64_t> populations{2, 2, 0};
  const std::vector<std::uint64_t> words{5, 1, 8};
  const MultiwordMaskCatalog catalog{ranges, populations, words};
  // Begin and end come from two separate calls, so both results must refer to the same storage to
  // form a valid range.
  EXPECT_EQ(std::vector<std::uint64_t>(multiword_mask(catalog, 1).begin(), multiword_mask(catalog, 1).end()),
            (std::vector<std::uint64_t>{1, 8}));
  // Range {3, 0} starts just past the three words, which is accepted because it reads none of
  // them.
  EXPECT_TRUE(multiword_mask(catalog, 2).empty());
  EXPECT_EQ(outcome_of([&] { (void)multiword_mask(catalog, 3); }),
            test::invalid_argument("multiword mask id 3 exceeds catalog length 3"));

  EXPECT_EQ(outcome_of([] { (void)check_column_lengths("legs", {}); }), test::invalid_argument("legs has no columns"));
  // The second length is 2^32, one more than a u32 can hold. The lengths also disagree, but the
  // range error is the one reported.
  const NamedColumnLength too_long[] = {{"a", 3}, {"b", 0x100000000ull}};
  EXPECT_EQ(outcome_of([&] { (void)check_column_lengths("legs", too_long); }),
            test::invalid_argument("legs.b length 4294967296 exceeds u32"));
  const NamedColumnLength agreeing[] = {{"a", 3}, {"b", 3}};
  EXPECT_EQ(check_column_lengths("legs", agreeing), 3u);
}

}  // namespace
}  // namespace trindle
