// Discovered pairing owners over small seeds, the closure complement currents, the parent columns
// of a new contribution and the hierarchy-weighted coupling degree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/coupling_policy.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "support/outcome.hpp"

namespace trindle::pairing_owners_test {

using Role = SourceColorRole;
using Pairs = std::vector<EndpointPair>;
using Slots = std::vector<std::uint32_t>;
// The line number expected for a source that lies on no open line, as for the adjoint and singlet
// sources of the first test.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Adds the prefix common to these errors, so a case spells out just the part after it. The kind is
// compared along with the text.
test::Outcome inconsistent(std::string_view message) {
  return test::integrity("on-the-fly recurrence: " + std::string(message));
}

Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// A seed whose anchors have `roles`; a line endpoint at slot s carries the contract filled with
// s + 1, and so does its endpoint in the class that lists it.
OnTheFlyProcessSeed seed_of(const std::vector<Role>& roles, std::vector<PairingClass> classes = {}) {
  // The seed is filled field by field, without the constructors that check a process seed, so a
  // caller must itself keep roles and classes consistent. Fields not set here keep their defaults.
  OnTheFlyProcessSeed seed;
  for (std::uint32_t slot = 0; slot < roles.size(); ++slot) {
    SourceAnchor anchor;
    anchor.source_slot = slot;
    anchor.color_role = roles[slot];
    anchor.is_fermion = is_open_line_endpoint(roles[slot]);
    // An adjoint or singlet anchor is left without a contract. The endpoint at slot 3, for
    // example, gets a digest of 32 bytes of value 4, and pairing_class repeats the same formula so
    // that the two agree.
    if (anchor.is_fermion) anchor.pairing_contract_digest = filled(static_cast<std::uint8_t>(slot + 1));
    seed.source_anchors.push_back(anchor);
  }
  seed.pairing_classes = std::move(classes);
  return seed;
}

// Endpoints stay in the order given, so callers pass slots in ascending order. The class digest is
// a marker byte repeated, not a hash of the contents, which lets the owner digest test feed it
// back as filled(0xC1).
PairingClass pairing_class(std::uint8_t digest_byte, const Slots& fundamentals, const Slots& antifundamentals) {
  PairingClass result;
  for (const std::uint32_t slot : fundamentals) {
    result.fundamental_endpoints.push_back({slot, filled(static_cast<std::uint8_t>(slot + 1))});
  }
  for (const std::uint32_t slot : antifundamentals) {
    result.antifundamental_endpoints.push_back({slot, filled(static_cast<std::uint8_t>(slot + 1))});
  }
  result.class_digest = filled(digest_byte);
  return result;
}

// A lineage with no open endpoint left. The empty second member is what sets it apart from
// PairingLineage{{}, 1}, which still holds the line from slot 1 open.
PairingLineage closed(Pairs pairs) { return {std::move(pairs), std::nullopt}; }

// Four sources: quarks at 0 and 2, antiquarks at 1 and 3, all of one class.
OnTheFlyProcessSeed one_class_seed() {
  return seed_of({Role::Fundamental, Role::Antifundamental, Role::Fundamental, Role::Antifundamental},
                 {pairing_class(0xC1, {0, 2}, {1, 3})});
}

TEST(PairingOwners, WithoutClassesTheOwnerIsTheIdentityWithoutLinesOrDigest) {
  const OnTheFlyProcessSeed seed = seed_of({Role::Adjoint, Role::Singlet, Role::Adjoint});
  const DiscoveredPairingOwner owner = discovered_pairing_owner(seed, closed({}));
  EXPECT_EQ(owner.pairs, Pairs{});
  EXPECT_EQ(owner.source_permutation, (Slots{0, 1, 2}));
  EXPECT_EQ(owner.source_line, (Slots{kNone, kNone, kNone}));
  EXPECT_EQ(owner.sign, 1);
  EXPECT_FALSE(owner.digest.has_value());

  // Either half of a lineage is enough to be refused here: a finished pair with nothing open, or
  // no pairs with slot 1 still open.
  for (const PairingLineage& lineage : {closed({{0, 2}}), PairingLineage{{}, 1}}) {
    EXPECT_EQ(test::outcome_of([&] { discovered_pairing_owner(seed, lineage); }),
              inconsistent("pairing-free query retained a nontrivial closure lineage"));
  }
}

TEST(PairingOwners, LehmerDigitsGiveThePermutationLinesSignAndDigest) {
  const OnTheFlyProcessSeed seed = one_class_seed();

  const DiscoveredPairingOwner canonical = discovered_pairing_owner(seed, closed({{0, 1}, {2, 3}}));
  EXPECT_EQ(canonical.pairs, (Pairs{{0, 1}, {2, 3}}));
  EXPECT_EQ(canonical.source_permutation, (Slots{0, 1, 2, 3}));
  EXPECT_EQ(canonical.source_line, (Slots{0, 0, 1, 1}));
  EXPECT_EQ(canonical.sign, 1);

  const DiscoveredPairingOwner crossed = discovered_pairing_owner(seed, closed({{0, 3}, {2, 1}}));
  EXPECT_EQ(crossed.source_permutation, (Slots{0, 3, 2, 1}));
  EXPECT_EQ(crossed.source_line, (Slots{0, 1, 1, 0}));
  EXPECT_EQ(crossed.sign, -1);

  // The class digest, S's length, each (A[i], S[i]), the digits 1 and 0, then the sign.
  SemanticDigestStream expected(schema::kOnTheFlyDiscoveredPairingOwnerDigestTag);
  expected.digest(filled(0xC1));
  expected.u64(2);
  // The class lists antiquarks 1, 3 and the lineage picks 3, 1, giving (1, 3) and (3, 1). When 3
  // is picked, one smaller antiquark is still unused, so its digit is 1; the last pick has none
  // left, so its digit is 0. The digit sum of 1 is odd, which matches the sign -1.
  for (const std::uint32_t value : {1u, 3u, 3u, 1u, 1u, 0u}) expected.u32(value);
  expected.i32(-1);
  ASSERT_TRUE(crossed.digest.has_value());
  EXPECT_EQ(crossed.digest->bytes(), expected.finish());
  ASSERT_TRUE(canonical.digest.has_value());
  EXPECT_NE(canonical.digest, crossed.digest);

  // The lineage's own pair order numbers the lines but leaves the pairing, and its digest, alone.
  const DiscoveredPairingOwner reordered = discovered_pairing_owner(seed, closed({{2, 1}, {0, 3}}));
  EXPECT_EQ(reordered.source_line, (Slots{1, 0, 0, 1}));
  EXPECT_EQ(reordered.digest, crossed.digest);
}

TEST(PairingOwners, TheSignMultipliesOverClasses) {
  const OnTheFlyProcessSeed seed = seed_of(
      {Role::Fundamental, Role::Antifundamental, Role::Fundamental, Role::Antifundamental, Role::Fundamental,
       Role::Antifundamental, Role::Fundamental, Role::Antifundamental},
      {pairing_class(0xC1, {0, 2}, {1, 3}), pairing_class(0xC2, {4, 6}, {5, 7})});
  struct Case {
    Pairs pairs;
    std::int32_t sign;
  };
  // Each crossed class contributes -1. Crossing both gives (-1)(-1) = 1, crossing the first alone
  // gives -1, and crossing neither gives 1.
  for (const Case& c : {Case{{{0, 3}, {2, 1}, {4, 7}, {6, 5}}, 1}, Case{{{0, 3}, {2, 1}, {4, 5}, {6, 7}}, -1},
                        Case{{{0, 1}, {2, 3}, {4, 5}, {6, 7}}, 1}}) {
    EXPECT_EQ(discovered_pairing_owner(seed, closed(c.pairs)).sign, c.sign);
  }
}

TEST(PairingOwners, IncompleteLineagesAreRefused) {
  const OnTheFlyProcessSeed seed = one_class_seed();
  // A slot in two pairs, a missing line, an open line.
  for (const PairingLineage& lineage : {closed({{0, 1}, {2, 1}}), closed({{0, 1}}), PairingLineage{{{0, 1}}, 2}}) {
    // In the first lineage slot 1 is used twice and slot 3 not at all; in the other two slot 3 has
    // no partner. They share one message, so a failure here does not tell which condition was
    // missed.
    EXPECT_EQ(test::outcome_of([&] { discovered_pairing_owner(seed, lineage); }),
              inconsistent("canonical projected closure has an incomplete Wick lineage"));
  }
}

// Everything but the key is zero or empty, so the results below can depend just on the key and on
// the current's position in its list, which serves as its ID.
QueryLocalCurrent current_of(RecurrenceKey key) {
  return {std::nullopt, std::move(key), 0, {}, {}, std::nullopt, std::nullopt};
}

RecurrenceKey key_with(Slots support, std::uint32_t state_template, std::vector<RecurrenceMomentumTerm> terms) {
  return RecurrenceKey::create(Sha256Digest{}, true, state_template, 0, std::move(support), std::move(terms),
                               HelicityAncestry::all_flow_union(0), {}, 0, {}, NoSourceBinding{}, std::nullopt);
}

std::vector<QueryLocalCurrent> currents_with(const std::vector<Slots>& supports) {
  std::vector<QueryLocalCurrent> currents;
  for (std::uint32_t id = 0; id < supports.size(); ++id) {
    // The position is worked into the template and the momentum terms so that a column can be
    // traced to its parent: current 2 has template 12 and terms (2, -1), (3, 2).
    currents.push_back(current_of(key_with(supports[id], 10 + id, {{id, -1}, {id + 1, 2}})));
  }
  return currents;
}

TEST(PairingOwners, ComplementCurrentsHaveExactlyTheComplementSupport) {
  // Three sources, the anchor on slot 1: the complement support is (0, 2).
  const std::vector<QueryLocalCurrent> currents = currents_with({{0}, {0, 2}, {2}, {0, 1, 2}, {1, 2}, {0, 2}});
  // Both currents with support (0, 2) are returned, in list order. The subsets (0) and (2) and the
  // superset (0, 1, 2) do not count. A support that no current has gives an empty list, not an
  // error.
  EXPECT_EQ(closure_complement_current_ids(currents, Slots{0, 2}), (Slots{1, 5}));
  EXPECT_EQ(closure_complement_current_ids(currents, Slots{0, 1, 2, 3}), Slots{});
}

TEST(PairingOwners, ParentColumnsFollowTheParentOrder) {
  const std::vector<QueryLocalCurrent> currents = currents_with({{0}, {1}, {2}});
  // Results line up with the parents as asked, 2 before 0, and are not sorted by ID.
  EXPECT_EQ(parent_state_templates(currents, Slots{2, 0}), (Slots{12, 10}));
  EXPECT_EQ(parent_momentum_terms(currents, Slots{2, 0}),
            (std::vector<std::vector<RecurrenceMomentumTerm>>{{{2, -1}, {3, 2}}, {{0, -1}, {1, 2}}}));
  const test::Outcome absent =
      test::failure(ErrorKind::Internal, "query-local parent current ID: internal invariant violated");
  // ID 3 is the first past three currents. The valid parent 0 before it does not rescue the call,
  // and the error kind is Internal, unlike the integrity failures elsewhere in these tests.
  EXPECT_EQ(test::outcome_of([&] { parent_state_templates(currents, Slots{0, 3}); }), absent);
  EXPECT_EQ(test::outcome_of([&] { parent_momentum_terms(currents, Slots{3}); }), absent);
}

TEST(PairingOwners, CouplingDegreeWeighsOrdersByHierarchy) {
  // 2 * 1 + 1 * 2 = 4. With no orders the sum is 0, while lists of unequal length are refused and
  // not cut to the shorter one.
  EXPECT_EQ(hierarchy_weighted_coupling_degree(Slots{2, 1}, Slots{1, 2}), 4u);
  EXPECT_EQ(hierarchy_weighted_coupling_degree(Slots{}, Slots{}), 0u);
  EXPECT_EQ(test::outcome_of([] { hierarchy_weighted_coupling_degree(Slots{2, 1}, Slots{1, 2, 3}); }),
            inconsistent("global coupling order and hierarchy dimensions disagree"));
}

}  // namespace trindle::pairing_owners_test
