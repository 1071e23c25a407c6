// The seed's pairing classes built from the projection's classes against its pairing endpoints,
// and the hierarchy weight of each model coupling order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recurrence/on_the_fly/seed_pairing_classes.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::seed_pairing_classes_test {

// Slots 2 and 4 fundamental, 3 and 5 antifundamental, each with its own contract (bytes 0xd2 ...).
PairingEndpointMap two_pair_endpoints() {
  // Keys are slot numbers. A slot outside 2 to 5, such as 7 or 9 in the refusal cases, is
  // therefore absent from the map.
  PairingEndpointMap endpoints;
  for (const std::uint32_t slot : {2u, 3u, 4u, 5u}) {
    const ColorOrientation orientation = slot % 2 == 0 ? ColorOrientation::Fundamental : ColorOrientation::Antifundamental;
    // The digest byte depends on the slot, so an endpoint resolved with another slot's contract
    // compares unequal in the tests below.
    endpoints[slot] = {orientation, test::filled_digest(static_cast<std::uint8_t>(0xd0 + slot))};
  }
  return endpoints;
}

// The 64 'c' characters have the length and lowercase hex form that the digest check asks for, so
// cases built here get past that check and can only fail on their endpoints.
PairingClassProjection class_projection(std::vector<std::uint32_t> fundamental, std::vector<std::uint32_t> antifundamental) {
  return {"q", std::string(64, 'c'), std::move(fundamental), std::move(antifundamental)};
}

// Uses the same byte formula as two_pair_endpoints(). Equality with a built endpoint therefore
// shows that the digest was taken from the map entry of that very slot.
PairingEndpoint endpoint(std::uint32_t slot) { return {slot, test::filled_digest(static_cast<std::uint8_t>(0xd0 + slot))}; }

TEST(SeedPairingClass, ResolvesAndSortsItsEndpoints) {
  // The fundamental slots are passed as 4, 2 on purpose: a builder that kept the caller's order
  // would fail the comparison with 2, 4 below.
  const PairingClass built = build_seed_pairing_class(two_pair_endpoints(), class_projection({4, 2}, {3, 5}));
  EXPECT_EQ(built.species, "q");
  // Each pair of hex digits "cc" decodes to the byte 0xcc, so the 64 characters become a digest
  // filled with that byte.
  EXPECT_EQ(built.species_digest, test::filled_digest(0xcc));
  EXPECT_EQ(built.fundamental_endpoints, (std::vector<PairingEndpoint>{endpoint(2), endpoint(4)}));
  EXPECT_EQ(built.antifundamental_endpoints, (std::vector<PairingEndpoint>{endpoint(3), endpoint(5)}));
  // The digest is recomputed from the finished class, so this pins agreement between the two
  // functions and not a fixed value.
  EXPECT_EQ(built.class_digest, pairing_class_digest(built));
  EXPECT_EQ(check_pairing_class_endpoint(two_pair_endpoints(), 5, ColorOrientation::Antifundamental), endpoint(5));
}

// Each row has its own expected message. Rows with two faults at once show which check speaks
// first, so reordering the checks in the builder breaks them.
TEST(SeedPairingClass, RefusesInCheckOrder) {
  const auto invalid = [](std::string text) { return test::invalid_argument("on-the-fly recurrence: " + text); };
  const auto integrity = [](std::string text) { return test::integrity("on-the-fly recurrence: " + text); };
  // Shared by three rows: 2 against 1 endpoints, none at all, and slot 2 listed twice against two
  // different antifundamental slots, where the side sizes alone would look balanced.
  const test::Outcome unbalanced = invalid("pairing class endpoints must be nonempty, balanced, and unique");
  const struct {
    std::string name;
    PairingClassProjection projection;
    test::Outcome expected;
  } cases[] = {
      {"fundamental side names an antifundamental endpoint", class_projection({2, 3}, {5, 4}),
       integrity("pairing class endpoint role changed")},
      {"antifundamental side names a fundamental endpoint", class_projection({2}, {4}),
       integrity("pairing class endpoint role changed")},
      // The slots are resolved before the species is looked at.
      {"absent endpoint and empty species", {"", std::string(64, 'c'), {2}, {7}},
       integrity("pairing class endpoint is absent")},
      {"empty species", {"", std::string(64, 'c'), {2}, {3}}, invalid("pairing class species identity is empty")},
      {"two fundamental, one antifundamental", class_projection({2, 4}, {3}), unbalanced},
      {"no endpoints", class_projection({}, {}), unbalanced},
      {"a slot twice on one side", class_projection({2, 2}, {3, 5}), unbalanced},
      // The digest is read before any endpoint is looked up.
      {"upper-case proof digest", {"q", std::string(64, 'C'), {9}, {3}},
       invalid("pairing class proof digest must be a lowercase SHA-256 digest")},
      {"all-zero proof digest", {"q", std::string(64, '0'), {9}, {3}},
       test::integrity("semantic digest must not be all zero")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The built class is dropped, because only the error kind and text matter here.
    EXPECT_EQ(test::outcome_of([&] { build_seed_pairing_class(two_pair_endpoints(), c.projection); }), c.expected);
  }
}

TEST(SeedPairingModelOrder, ResolvesEachModelOrderByName) {
  // "EW" is no model order of this test: it is never looked up.
  const CouplingHierarchyMap hierarchies{{"QCD", 1}, {"QED", 2}, {"EW", 7}};
  // The results follow the names, not the order of the calls or of the map.
  EXPECT_EQ(resolve_model_order_hierarchy(hierarchies, "QED"), 2u);
  EXPECT_EQ(resolve_model_order_hierarchy(hierarchies, "QCD"), 1u);
  // "QCDx" starts with the known name "QCD", so a lookup by prefix would wrongly succeed. The
  // match has to be exact, and the error repeats the name that was asked for.
  EXPECT_EQ(test::outcome_of([&] { resolve_model_order_hierarchy(hierarchies, "QCDx"); }),
            test::integrity("on-the-fly recurrence: source projection has no coupling hierarchy for model order QCDx"));
}

}  // namespace trindle::seed_pairing_classes_test
