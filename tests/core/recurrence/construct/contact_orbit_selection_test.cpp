/*
 * Pins down which owner tokens the contact-orbit selection keeps, together with the sorting,
 * certificate and tag helpers beside it. A hand-made candidate type supplies the rank order and
 * the tie tests, and a table feeds lists of it with a declared length, comparing the outcome and,
 * on success, the tokens. The second test checks the canonical form of covered legs and
 * structural-zero sectors, the refusals by their exact messages, and the bytes hashed for the
 * digest tag.
 */
#include "recurrence/construct/contact_orbit_selection.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// A candidate of orbit `orbit` (0 for unranked) with rank `rank` (lower first).
struct SelectionCandidate {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint32_t orbit = 0;
  std::uint32_t rank = 0;

  ContactOrbitOwnerToken token() const { return {first, second}; }
  // Two unranked candidates still satisfy competes, since 0 == 0, so this test is what tells them
  // from true rivals for one orbit.
  bool ranked() const { return orbit != 0; }
  // Compares the orbit first and the rank second, so (1, 2) precedes (2, 1), and candidates of one
  // orbit stand together with the lowest rank in front. These friends are declared only inside the
  // class and are found through their argument types.
  friend bool rank_before(const SelectionCandidate& a, const SelectionCandidate& b) {
    return std::pair(a.orbit, a.rank) < std::pair(b.orbit, b.rank);
  }
  friend bool competes(const SelectionCandidate& a, const SelectionCandidate& b) { return a.orbit == b.orbit; }
  // Looks at the rank alone: rank 1 of orbit 1 matches rank 1 of orbit 2, so a tie means something
  // only for candidates that also compete.
  friend bool same_exact_rank(const SelectionCandidate& a, const SelectionCandidate& b) { return a.rank == b.rank; }
};

// In "two orbits", orbit 1 is owned by {5, 0} and orbit 2 by {3, 0}, yet {3, 0} is expected first:
// the result is ordered by token, not by orbit.
TEST(ContactOrbitOwnerSelection, OneOwnerPerOrbit) {
  using Tokens = std::vector<ContactOrbitOwnerToken>;
  const struct {
    std::string name;
    std::vector<SelectionCandidate> candidates;
    // Differs from candidates.size() only in the last two rows, where two and four candidates
    // stand against a declared 3.
    std::size_t declared;
    test::Outcome expected;
    Tokens selected;
  } cases[] = {
      {"nothing", {}, 0, test::ok(), {}},
      {"competing ranks: the first in order", {{5, 0, 1, 2}, {3, 0, 1, 1}, {4, 0, 1, 3}}, 3, test::ok(), {{3, 0}}},
      {"two orbits", {{5, 0, 1, 2}, {3, 0, 2, 1}}, 2, test::ok(), {{3, 0}, {5, 0}}},
      {"equal rank, one token", {{5, 0, 1, 1}, {5, 0, 1, 1}}, 2, test::ok(), {{5, 0}}},
      {"equal rank, two tokens", {{5, 0, 1, 1}, {6, 0, 1, 1}}, 2,
       test::integrity("contact-orbit owner candidates have a conflicting exact rank"), {}},
      {"unranked candidates each kept", {{7, 1, 0, 0}, {7, 0, 0, 0}, {2, 0, 1, 1}}, 3, test::ok(),
       {{2, 0}, {7, 0}, {7, 1}}},
      {"two unranked of one token", {{7, 0, 0, 0}, {7, 0, 0, 0}}, 2,
       test::integrity("contact-orbit owner selection produced duplicate tokens"), {}},
      {"declared 3, yielded 2", {{1, 0, 0, 0}, {2, 0, 0, 0}}, 3,
       test::integrity("contact-orbit exact-size owner iterator changed length"), {}},
      {"declared 3, yielded 4", {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}}, 3,
       test::integrity("contact-orbit exact-size owner iterator exceeded its declared length"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tokens selected;
    EXPECT_EQ(outcome_of([&] { selected = select_contact_orbit_owners(c.candidates, c.declared); }), c.expected);
    // The refusing rows carry an empty token list as filler, so tokens are compared only after
    // success.
    if (c.expected == test::ok()) {
      EXPECT_EQ(selected, c.selected);
    }
  }
}

// Covered legs come back ascending in a two-place array with a count, and an unused place holds 0:
// {9, 4} gives {4, 9} with 2, and {4} gives {4, 0} with 1.
TEST(ContactOrbitOwnerSelection, CoveredLegsAndTargetDomainCertificates) {
  const std::uint32_t two[] = {9, 4};
  EXPECT_EQ(sorted_contact_orbit_covered_legs(two), (ContactOrbitCoveredLegs{{4, 9}, 2}));
  const std::uint32_t one[] = {4};
  EXPECT_EQ(sorted_contact_orbit_covered_legs(one), (ContactOrbitCoveredLegs{{4, 0}, 1}));
  const std::uint32_t same[] = {4, 4};
  EXPECT_EQ(outcome_of([&] { (void)sorted_contact_orbit_covered_legs(same); }),
            test::integrity("contact-orbit covered legs are not unique"));
  EXPECT_EQ(outcome_of([&] { (void)sorted_contact_orbit_covered_legs({}); }),
            test::integrity("contact-orbit covered-leg count must be one or two"));
  // 256 is one more than a u8 can count. The legs are also equal and more than two, yet the
  // message is about the width, so that check comes ahead of the others.
  const std::vector<std::uint32_t> many(256, 1);
  EXPECT_EQ(outcome_of([&] { (void)sorted_contact_orbit_covered_legs(many); }),
            test::integrity("contact-orbit covered-leg count exceeds u8"));

  const SemanticDigest digest = SemanticDigest::create(Sha256Digest{1});
  const ClosureTargetDomainCertificate certificate = closure_target_domain_certificate(3, 2, {0, 2}, digest);
  EXPECT_EQ(certificate.structural_zero_sectors, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(certificate.sector_count, 3u);
  EXPECT_EQ(certificate.resolved_helicity_count, 2u);
  // Sectors must rise strictly and stay below the sector count. With 3 sectors, {2, 2} repeats,
  // {2, 0} falls and {3} is past the last index 2.
  const struct {
    std::uint32_t sectors;
    std::uint32_t helicities;
    std::vector<std::uint32_t> zeros;
    std::string message;
  } refused[] = {
      {3, 2, {2, 2}, "closure target-domain structural-zero sectors are not canonical"},
      {3, 2, {2, 0}, "closure target-domain structural-zero sectors are not canonical"},
      {3, 2, {3}, "closure target-domain structural-zero sectors are not canonical"},
      {0, 2, {}, "closure target-domain certificate requires physical sectors"},
      {3, 0, {}, "closure target-domain certificate requires resolved helicities"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(outcome_of([&] { (void)closure_target_domain_certificate(r.sectors, r.helicities, r.zeros, digest); }),
              test::invalid_argument(r.message));
  }

  // The tag: 55 characters and a zero byte.
  Sha256 tagged;
  hash_closure_target_domain_tag(tagged);
  std::string expected(schema::kClosureTargetDomainDigestTag);
  expected.push_back('\0');
  EXPECT_EQ(expected.size(), 56u);
  // The view is built from the string object and keeps its length of 56; one built from a
  // character pointer would stop before the zero byte.
  EXPECT_EQ(tagged.finish(), sha256(std::string_view(expected)));
}

}  // namespace
}  // namespace trindle
