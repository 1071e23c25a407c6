/*
 * Decodes pairs of public helicity and colour ordinals into queries for small three-leg processes
 * and checks what comes out. A seed is assembled from anchors, a selector domain is built from
 * that seed, and the decoder takes both together with the two ordinals. Domain and seed therefore
 * have to belong together, and the last test pairs a seed with a foreign domain to see it refused.
 * Successful queries are checked for their states, colour components and digest, refusals for
 * their kind and exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::public_selection_query_test {

using test::ProcessSeedInputs;

OnTheFlySelectorDomain domain_of(const OnTheFlyProcessSeed& seed) { return build_selector_domain(seed, {}); }

// Three gluons gathered in rotation: source slot s fills public slot (s + 1) mod 3.
OnTheFlyProcessSeed three_gluons() {
  ProcessSeedInputs inputs = test::process_seed_inputs_with({test::gluon_anchor(0), test::gluon_anchor(1), test::gluon_anchor(2)});
  // Source slots 0, 1 and 2 go to public slots 1, 2 and 0. No slot maps to itself, so mixing up
  // the two numberings cannot go unnoticed where order is checked.
  inputs.external_permutation = {1, 2, 0};
  return inputs.assemble();
}

TEST(PublicSelectionQuery, DecodesOneStatePerSourceAndTheColourSelectorOverSourceSlots) {
  const OnTheFlyProcessSeed seed = three_gluons();
  const OnTheFlySelectorDomain domain = domain_of(seed);
  // Three gluons have (3 - 1)! = 2 distinct cyclic trace orders, so colour ordinals 0 and 1 are
  // valid and 2 is the first one out of bounds.
  ASSERT_EQ(domain.lc_color_count, 2u);
  const DecodedQuery query = decode_public_selection_query(domain, seed, 0, 0);
  EXPECT_EQ(query.seed_semantic_digest, seed.semantic_digest);
  EXPECT_EQ(query.external_permutation, seed.external_permutation);
  ASSERT_EQ(query.source_states.size(), 3u);
  // States are listed by source slot, 0, 1, 2, and not by the public order 1, 2, 0.
  for (std::uint32_t s = 0; s < 3; ++s) EXPECT_EQ(query.source_states[s].source_slot, s);
  ASSERT_EQ(query.color_components.size(), 1u);
  EXPECT_EQ(query.color_components[0].kind(), LCColorComponentKind::Trace);
  std::vector<std::uint32_t> slots(query.color_components[0].source_slots().begin(),
                                   query.color_components[0].source_slots().end());
  // Sorted because only membership is checked here: the trace must hold each source slot once, in
  // whatever cyclic order the ordinal selects.
  std::ranges::sort(slots);
  EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(query.semantic_digest, decoded_query_digest(query));

  // The same pair again is the same query; another helicity changes the states and the digest
  // only; another colour ordinal changes the components.
  EXPECT_EQ(decode_public_selection_query(domain, seed, 0, 0), query);
  // Only the helicity ordinal moves, from 0 to 1, so any change in the result comes from it alone.
  const DecodedQuery flipped = decode_public_selection_query(domain, seed, 1, 0);
  EXPECT_NE(flipped.source_states, query.source_states);
  EXPECT_EQ(flipped.color_components, query.color_components);
  EXPECT_NE(flipped.semantic_digest, query.semantic_digest);
  EXPECT_NE(decode_public_selection_query(domain, seed, 0, 1).color_components, query.color_components);
}

TEST(PublicSelectionQuery, AColourlessProcessHasNoColourComponents) {
  const OnTheFlyProcessSeed seed =
      test::process_seed_inputs_with({test::photon_anchor(0), test::photon_anchor(1), test::photon_anchor(2)}).assemble();
  // Colour ordinal 0 is still accepted, so the colour axis has an entry even when there is no
  // colour to select.
  const DecodedQuery query = decode_public_selection_query(domain_of(seed), seed, 0, 0);
  EXPECT_TRUE(query.color_components.empty());
  EXPECT_EQ(query.source_states.size(), 3u);
}

TEST(PublicSelectionQuery, RefusesOrdinalsOutsideTheAxesAndADomainOfAnotherSeed) {
  const OnTheFlyProcessSeed seed = three_gluons();
  const OnTheFlySelectorDomain domain = domain_of(seed);
  // The same gluons gathered in the identity order: a domain of another seed.
  const OnTheFlyProcessSeed other =
      test::process_seed_inputs_with({test::gluon_anchor(0), test::gluon_anchor(1), test::gluon_anchor(2)}).assemble();
  struct Case {
    std::string name;
    const OnTheFlySelectorDomain* domain;
    std::uint64_t helicity;
    std::uint64_t color;
    test::Outcome outcome;
  };
  // Cases hold pointers to the domains, so this one is a named local that outlives the table.
  const OnTheFlySelectorDomain other_domain = domain_of(other);
  // The first case has two faults, ordinal 2 and a foreign domain, and must report the ordinal.
  // The third keeps the same domain with valid ordinals, so the permutation difference is what
  // remains.
  const std::vector<Case> cases = {
      {"colour ordinal at the count, before the permutation", &other_domain, 0, 2,
       test::failure(ErrorKind::Selector, "on-the-fly selector: public LC color ordinal is out of bounds")},
      {"helicity ordinal at the count", &domain, domain.public_helicity_count, 0,
       test::failure(ErrorKind::Selector, "on-the-fly selector: public helicity ordinal is out of bounds")},
      {"domain of another seed", &other_domain, 0, 0,
       test::integrity("on-the-fly recurrence: query external permutation differs from its compact seed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { decode_public_selection_query(*c.domain, seed, c.helicity, c.color); }), c.outcome);
  }
}

}  // namespace trindle::public_selection_query_test
