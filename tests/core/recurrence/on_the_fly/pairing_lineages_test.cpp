// Pairing lineages over a small seed, the union of parent supports, the liveness walk from the
// closures and the fermion-ordering flags.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "support/outcome.hpp"

namespace trindle::pairing_lineages_test {

using Role = SourceColorRole;
using Pairs = std::vector<EndpointPair>;

// For requests that are refused as invalid arguments, as opposed to inconsistent() below, which
// stands for data that contradicts itself and expects an integrity error. Both add the prefix
// shared by these messages.
test::Outcome refused(std::string_view message) {
  return test::invalid_argument("on-the-fly recurrence: " + std::string(message));
}
test::Outcome inconsistent(std::string_view message) {
  return test::integrity("on-the-fly recurrence: " + std::string(message));
}

// A digest of one repeated byte, so that different bytes give digests that are easy to tell apart.
Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// Slot s carries the source contract filled with s + 1 when it is a line endpoint.
SourceAnchor anchor(std::uint32_t slot, Role role, bool is_fermion) {
  SourceAnchor anchor;
  anchor.source_slot = slot;
  anchor.color_role = role;
  anchor.is_fermion = is_fermion;
  if (is_open_line_endpoint(role)) anchor.pairing_contract_digest = filled(static_cast<std::uint8_t>(slot + 1));
  return anchor;
}

// Gives each endpoint the contract byte slot + 1, the same rule that anchor() follows. The class
// and the source anchors therefore agree until a test edits one of them.
PairingClass pairing_class(std::uint8_t digest_byte, std::vector<std::uint32_t> fundamentals,
                           std::vector<std::uint32_t> antifundamentals) {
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

// Ten sources: a d line 1 -> 2; u lines from fundamentals 4 and 6 to antifundamentals 5 and 9;
// gluons 3 and 7; a photon 0 and a lepton 8. A complete lineage has three pairs.
OnTheFlyProcessSeed sample_seed() {
  OnTheFlyProcessSeed seed;
  // Each anchor stands at the index equal to its slot, which is how a slot is looked up. The last
  // slot is 9, so tests use slot 10 as the first one outside the domain.
  seed.source_anchors = {
      anchor(0, Role::Singlet, false),     anchor(1, Role::Fundamental, true), anchor(2, Role::Antifundamental, true),
      anchor(3, Role::Adjoint, false),     anchor(4, Role::Fundamental, true), anchor(5, Role::Antifundamental, true),
      anchor(6, Role::Fundamental, true),  anchor(7, Role::Adjoint, false),    anchor(8, Role::Singlet, true),
      anchor(9, Role::Antifundamental, true),
  };
  seed.pairing_classes = {pairing_class(0xD0, {1}, {2}), pairing_class(0xE0, {4, 6}, {5, 9})};
  return seed;
}

// A lineage holds its completed pairs and, if a line is still unfinished, the slot of its open
// endpoint. A closed lineage has no such slot.
PairingLineage closed(Pairs pairs = {}) { return {std::move(pairs), std::nullopt}; }
PairingLineage open_at(std::uint32_t slot, Pairs pairs = {}) { return {std::move(pairs), slot}; }

// The result is one ascending list, whichever parent comes first: {3, 7} and {1, 5} have to be
// interleaved, not just appended. A slot in both supports would count one source twice, so it is
// refused instead of being merged away.
TEST(PairingLineageSupports, UniteDisjointSupportsAndRefuseASharedSlot) {
  struct Case {
    std::vector<std::uint32_t> left;
    std::vector<std::uint32_t> right;
    std::vector<std::uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {{3, 7}, {1, 5}, {1, 3, 5, 7}},
      {{1, 2}, {8, 9}, {1, 2, 8, 9}},
      {{}, {4}, {4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(union_parent_supports(c.left, c.right), c.expected);
    EXPECT_EQ(union_parent_supports(c.right, c.left), c.expected);
  }
  // The shared slot is 4 in the first pair and 9 in the second, where it ends both lists, so the
  // comparison has to run to the end.
  for (const auto& [left, right] : std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>>{
           {{1, 4}, {4}}, {{2, 9}, {0, 5, 9}}}) {
    EXPECT_EQ(test::outcome_of([&] { union_parent_supports(left, right); }),
              refused("query-local parents have overlapping source support"));
  }
}

TEST(PairingLineageEndpoints, ResolveToTheirRoleAndClassOrNameWhatIsMissing) {
  // Slot 9 is the second antifundamental of the u class, so the lookup has to go past the first
  // endpoint of that side.
  const ResolvedPairingEndpoint resolved = resolve_pairing_endpoint(sample_seed(), 9);
  EXPECT_EQ(resolved.color_role, Role::Antifundamental);
  EXPECT_EQ(resolved.class_digest, filled(0xE0));

  struct Case {
    std::string name;
    std::function<void(OnTheFlyProcessSeed&)> edit;
    std::uint32_t slot;
    test::Outcome expected;
  };
  // The four errors follow the steps of the lookup: the slot must have an anchor, the anchor a
  // contract, the contract a class that lists the slot, and the two contracts must agree. In the
  // last case slot 6 is still listed, but with 0x77 bytes where its anchor has 0x07.
  const std::vector<Case> cases = {
      {"beyond the anchors", [](OnTheFlyProcessSeed&) {}, 10,
       inconsistent("pairing-lineage endpoint is outside the source domain")},
      {"a gluon", [](OnTheFlyProcessSeed&) {}, 3, inconsistent("pairing-lineage endpoint lacks its source contract")},
      {"in no class", [](OnTheFlyProcessSeed& s) { s.pairing_classes[1].antifundamental_endpoints.pop_back(); }, 9,
       inconsistent("pairing-lineage endpoint lacks its compact class")},
      {"another contract",
       [](OnTheFlyProcessSeed& s) { s.pairing_classes[1].fundamental_endpoints[1].contract_digest = filled(0x77); }, 6,
       inconsistent("pairing-lineage endpoint source contract differs from its class")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed for each case, because the edits change it in place.
    OnTheFlyProcessSeed seed = sample_seed();
    c.edit(seed);
    EXPECT_EQ(test::outcome_of([&] { resolve_pairing_endpoint(seed, c.slot); }), c.expected);
  }
}

// Two endpoints that cannot form a line give no pair and no error, so a caller can simply drop the
// candidate. Errors are kept for slots that do not resolve at all.
TEST(PairingLineageEndpoints, CompleteOneFundamentalAndOneAntifundamentalOfAClassFundamentalFirst) {
  struct Case {
    std::uint32_t a;
    std::uint32_t b;
    std::optional<EndpointPair> expected;
  };
  // The fundamental always comes first in the result: the slots 2 and 1 give the pair {1, 2}.
  // Slots 4 and 9, like 6 and 9, are both valid because any fundamental of a class may go with any
  // of its antifundamentals.
  const std::vector<Case> cases = {
      {2, 1, EndpointPair{1, 2}},  // antifundamental first
      {4, 9, EndpointPair{4, 9}},
      {9, 6, EndpointPair{6, 9}},
      {1, 5, std::nullopt},  // different classes
      {4, 6, std::nullopt},  // two fundamentals
      {5, 9, std::nullopt},  // two antifundamentals
  };
  const OnTheFlyProcessSeed seed = sample_seed();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(complete_endpoint_pair(seed, c.a, c.b), c.expected);
  }
  // The first slot is resolved first.
  EXPECT_EQ(test::outcome_of([&] { complete_endpoint_pair(seed, 3, 10); }),
            inconsistent("pairing-lineage endpoint lacks its source contract"));
}

TEST(PairingLineageCompleteness, PairsEveryEndpointOnceWithLinesThatCompleteToThemselves) {
  struct Case {
    std::string name;
    PairingLineage lineage;
    bool complete;
  };
  // The fundamentals 1, 4 and 6 call for three pairs, but the count alone does not decide. The
  // reused fundamental also has three pairs, yet it uses 4 twice and leaves out 6. The pairs
  // across classes use every endpoint once, but 1 and 5 do not complete to a line. {2, 1} would
  // complete to {1, 2} and so does not match itself.
  const std::vector<Case> cases = {
      {"every line", closed({{1, 2}, {4, 5}, {6, 9}}), true},
      {"the other u pairing", closed({{1, 2}, {4, 9}, {6, 5}}), true},
      {"still open", open_at(8, {{1, 2}, {4, 5}, {6, 9}}), false},
      {"a line short", closed({{1, 2}, {4, 5}}), false},
      {"no lines", closed(), false},
      {"across classes", closed({{1, 5}, {4, 2}, {6, 9}}), false},
      {"antifundamental first", closed({{2, 1}, {4, 5}, {6, 9}}), false},
      {"a reused fundamental", closed({{1, 2}, {4, 5}, {4, 9}}), false},
  };
  const OnTheFlyProcessSeed seed = sample_seed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairing_lineage_is_complete(seed, c.lineage), c.complete);
  }
  // A pair with a slot outside the domain is an error and not just an incomplete lineage, so the
  // caller sees the difference.
  EXPECT_EQ(test::outcome_of([&] { pairing_lineage_is_complete(seed, closed({{1, 2}, {4, 5}, {6, 10}})); }),
            inconsistent("pairing-lineage endpoint is outside the source domain"));

  // Without line endpoints only the empty closed lineage is complete.
  OnTheFlyProcessSeed gluons;
  gluons.source_anchors = {anchor(0, Role::Adjoint, false), anchor(1, Role::Adjoint, false)};
  // With no endpoints to pair, zero pairs is already the full number. An open endpoint still makes
  // the lineage incomplete.
  EXPECT_TRUE(pairing_lineage_is_complete(gluons, closed()));
  EXPECT_FALSE(pairing_lineage_is_complete(gluons, open_at(0)));
}

TEST(PairingLineageCombination, KeepsOrDropsEachCandidateByTheOpenEndpoints) {
  struct Case {
    std::string name;
    PairingLineage left;
    PairingLineage right;
    bool open_result;
    PairingLineageSet expected;
  };
  // With a closed result, two closed sides join their pairs, two open sides must complete a line
  // with each other, and one open side alone is dropped. With an open result exactly one side must
  // be open, and its endpoint is carried on; none or two open sides are dropped. For example, open
  // 9 with {1, 2} joined to open 4 gives {1, 2} and {4, 9}: the new line is stored fundamental
  // first and the pairs are kept in ascending order.
  const std::vector<Case> cases = {
      {"closed, closed", closed({{6, 9}}), closed({{1, 2}}), false, {closed({{1, 2}, {6, 9}})}},
      {"open, closed", open_at(4), closed({{1, 2}}), false, {}},
      {"closed, open", closed({{1, 2}}), open_at(4), false, {}},
      {"open 4, open 9", open_at(4), open_at(9), false, {closed({{4, 9}})}},
      {"open 9, open 4", open_at(9, {{1, 2}}), open_at(4), false, {closed({{1, 2}, {4, 9}})}},
      {"a closed line between", open_at(4, {{1, 2}}), open_at(5, {{6, 9}}), false, {closed({{1, 2}, {4, 5}, {6, 9}})}},
      {"two fundamentals", open_at(4), open_at(6), false, {}},
      {"kept open on the left", open_at(4, {{1, 2}}), closed({{6, 9}}), true, {open_at(4, {{1, 2}, {6, 9}})}},
      {"kept open on the right", closed({{1, 2}}), open_at(9), true, {open_at(9, {{1, 2}})}},
      {"nothing open", closed(), closed({{1, 2}}), true, {}},
      {"both open", open_at(4), open_at(9), true, {}},
  };
  const OnTheFlyProcessSeed seed = sample_seed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One lineage on each side means one candidate, so the result has either one element or none.
    EXPECT_EQ(combine_pairing_lineages(seed, PairingLineageSet{c.left}, PairingLineageSet{c.right}, c.open_result), c.expected);
  }
}

TEST(PairingLineageCombination, ReturnsASortedDuplicateFreeSet) {
  const OnTheFlyProcessSeed seed = sample_seed();
  // Formed in the order (4,5), (6,9), (1,2)(4,5), (1,2)(6,9).
  const PairingLineageSet left = {closed(), closed({{1, 2}})};
  const PairingLineageSet right = {closed({{4, 5}}), closed({{6, 9}})};
  EXPECT_EQ(combine_pairing_lineages(seed, left, right, false),
            (PairingLineageSet{closed({{1, 2}, {4, 5}}), closed({{1, 2}, {6, 9}}), closed({{4, 5}}), closed({{6, 9}})}));
  // The line 4 -> 5 closed by the combination and the one closed before are one lineage.
  const PairingLineageSet open_left = {open_at(4), closed({{4, 5}})};
  const PairingLineageSet open_right = {closed(), open_at(5)};
  EXPECT_EQ(combine_pairing_lineages(seed, open_left, open_right, false), (PairingLineageSet{closed({{4, 5}})}));
}

TEST(PairingLineageCombination, RefusesARepeatedLineAndResolvesNothingAgainstAnEmptySide) {
  const OnTheFlyProcessSeed seed = sample_seed();
  // Endpoints 4 and 9 would complete a valid line, but both sides already contain {1, 2}. One line
  // cannot come from two disjoint parents, so this is an error and not a duplicate to be removed.
  EXPECT_EQ(test::outcome_of([&] {
              combine_pairing_lineages(seed, PairingLineageSet{open_at(4, {{1, 2}})}, PairingLineageSet{open_at(9, {{1, 2}})},
                                       false);
            }),
            inconsistent("pairing lineage repeats a completed endpoint pair"));
  // The completed line is the repeat.
  EXPECT_EQ(test::outcome_of([&] {
              combine_pairing_lineages(seed, PairingLineageSet{open_at(4, {{4, 9}})}, PairingLineageSet{open_at(9)}, false);
            }),
            inconsistent("pairing lineage repeats a completed endpoint pair"));
  // Slot 10 is no endpoint: resolving it would fail.
  const PairingLineageSet unresolvable = {open_at(4), open_at(10)};
  // With an empty side there are no candidates, so slot 10 is never looked up and the result is
  // empty. The last call shows that the same set does fail once there is something to combine it
  // with.
  EXPECT_TRUE(combine_pairing_lineages(seed, {}, unresolvable, false).empty());
  EXPECT_TRUE(combine_pairing_lineages(seed, unresolvable, {}, false).empty());
  EXPECT_EQ(test::outcome_of([&] { combine_pairing_lineages(seed, unresolvable, unresolvable, false); }),
            inconsistent("pairing-lineage endpoint is outside the source domain"));
}

TEST(PairingLineageMerge, IsTheSetUnion) {
  PairingLineageSet target = {closed(), closed({{4, 5}})};
  // The source repeats {4, 5}, which the target already has, and its elements are not in order.
  // The expected set lists the lineages by their pairs first, and for equal pairs the closed one
  // comes before the open one.
  merge_pairing_lineages(target, PairingLineageSet{closed({{4, 5}}), open_at(4), closed({{1, 2}})});
  const PairingLineageSet expected = {closed(), open_at(4), closed({{1, 2}}), closed({{4, 5}})};
  EXPECT_EQ(target, expected);

  // Source and target are the same object here. The merge must not lose or double elements while
  // it reads from the set it is changing.
  merge_pairing_lineages(target, target);
  EXPECT_EQ(target, expected);

  // Merging into an empty set has to reproduce the source exactly.
  PairingLineageSet empty;
  merge_pairing_lineages(empty, expected);
  EXPECT_EQ(empty, expected);
}

// Composite currents with the given contributions, each (left, right, coefficient).
struct Contribution {
  std::uint32_t left;
  std::uint32_t right;
  // May be zero, which stands for a contribution that is recorded but has cancelled. The liveness
  // walk must not follow such an entry.
  ExactInteger coefficient;
};

// Every current made here has the same key, so the tests tell currents apart by their position in
// the list alone; that position is what a contribution's parent numbers refer to.
QueryLocalCurrent current(const std::vector<Contribution>& contributions) {
  QueryLocalCurrent result{std::nullopt,
                           RecurrenceKey::create(Sha256Digest{}, true, 0, 0, {}, {}, HelicityAncestry::all_flow_union(0),
                                                 {}, 0, {}, NoSourceBinding{}, std::nullopt),
                           0,
                           {},
                           {},
                           std::nullopt,
                           std::nullopt};
  for (const Contribution& c : contributions) {
    QueryLocalContribution key{ContributionParentColumns::create(0, {c.left, c.right}, {0, 0}, {{}, {}}, 0, 0, 0, 0,
                                                                 Sha256Digest{}, 0xFFFFFFFF),
                               {c.left, c.right}};
    // The coefficient becomes the real part as an exact fraction over 1, so a value of 0 is
    // exactly zero and needs no tolerance.
    result.contributions.emplace(std::move(key), ExactComplexRational{ExactRational(c.coefficient, 1), {}});
  }
  return result;
}

// Each closure names two currents, and both are starting points of the liveness walk. The map is
// keyed by the identity that the closure itself carries.
QueryLocalClosureMap closures(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  QueryLocalClosureMap map;
  for (const auto& [anchor_id, complement_id] : pairs) {
    QueryLocalClosure closure;
    closure.identity.currents = {anchor_id, complement_id};
    map.emplace(closure.identity, closure);
  }
  return map;
}

// Sources 0 to 2; 3 = (0, 1); 4 = (3, 2), with a cancelled contribution from 5 (and one from an
// absent current 9); 5 = nothing but zero contributions.
std::vector<QueryLocalCurrent> sample_currents() {
  std::vector<QueryLocalCurrent> currents;
  for (int i = 0; i < 3; ++i) currents.push_back(current({}));
  currents.push_back(current({{0, 1, 1}}));
  // The zero entry for 9 is deliberate: following it would raise the absent-current error, so a
  // successful walk through 4 proves that zero contributions are skipped before their parents are
  // looked at.
  currents.push_back(current({{3, 2, 2}, {5, 1, 0}, {9, 0, 0}}));
  currents.push_back(current({{3, 9, 0}, {0, 1, 0}}));
  return currents;
}

TEST(PairingLineageLiveness, FollowsNonzeroContributionsFromTheClosures) {
  const std::vector<QueryLocalCurrent> currents = sample_currents();
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> closures;
    std::vector<std::uint32_t> live;
  };
  // From the closure (4, 1) the walk takes 4 and 1, then 3 and 2 as the parents of 4, then 0 as
  // the remaining parent of 3. Current 5 stays out because its contribution to 4 is zero. In the
  // third case 0 is reached through 3 only, as the contributions to 5 are zero. The IDs come back
  // in ascending order without repeats.
  const std::vector<Case> cases = {
      {{{4, 1}}, {0, 1, 2, 3, 4}},
      {{{5, 2}}, {2, 5}},  // no nonzero contribution: just the closure's pair
      {{{5, 2}, {3, 1}}, {0, 1, 2, 3, 5}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_current_ids(currents, closures(c.closures)), c.live);
  }
  // There are six currents, so 6 is the first absent one, and here it is named by the closure
  // itself.
  EXPECT_EQ(test::outcome_of([&] { live_current_ids(currents, closures({{2, 6}})); }),
            inconsistent("liveness queue references an absent current"));
  std::vector<QueryLocalCurrent> dangling = sample_currents();
  // Here the absent current 9 is reached through a nonzero contribution, two steps from the
  // closure: 4 leads to 3 and 3 leads to 9. The error is the same as for a closure that names an
  // absent current.
  dangling[3] = current({{0, 1, 1}, {9, 1, 1}});
  EXPECT_EQ(test::outcome_of([&] { live_current_ids(dangling, closures({{4, 1}})); }),
            inconsistent("liveness queue references an absent current"));
}

TEST(PairingLineageFermionOrdering, FlagsColourSingletFermionsAndRefusesInconsistentAnchors) {
  const ExternalFermionOrdering flags = check_fermion_ordering(sample_seed().source_anchors);
  // Slot 8, the lepton, is the only flagged one. The photon is a singlet but no fermion, and the
  // quarks are fermions but line endpoints. One flag is enough to make the ordering active.
  EXPECT_EQ(flags.flags, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_TRUE(flags.active);

  // Fermions alone do not activate the ordering. The flags still have one entry per source, all
  // zero.
  const std::vector<SourceAnchor> quarks = {anchor(0, Role::Fundamental, true), anchor(1, Role::Antifundamental, true),
                                            anchor(2, Role::Adjoint, false)};
  const ExternalFermionOrdering inactive = check_fermion_ordering(quarks);
  EXPECT_EQ(inactive.flags, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_FALSE(inactive.active);

  struct Case {
    std::string name;
    std::vector<SourceAnchor> anchors;
    test::Outcome expected;
  };
  // Every list starts with a valid colour-singlet fermion, so the offending anchor is the second
  // one and the check cannot stop at the first flag. In the middle case the anchor at index 1
  // claims slot 2.
  const std::vector<Case> cases = {
      {"an adjoint fermion", {anchor(0, Role::Singlet, true), anchor(1, Role::Adjoint, true)},
       refused("external-fermion ordering does not support adjoint fermion sources")},
      {"an anchor off its slot", {anchor(0, Role::Singlet, true), anchor(2, Role::Singlet, false)},
       inconsistent("fermion-ordering source anchor disagrees with its slot")},
      {"a bosonic fundamental", {anchor(0, Role::Singlet, true), anchor(1, Role::Fundamental, false)},
       inconsistent("fermion-ordering endpoint role belongs to a bosonic source")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { check_fermion_ordering(c.anchors); }), c.expected);
  }
}

TEST(PairingLineageOwners, DiscoverOneOwnerPerClosureFromItsSingleWickLineage) {
  // Nothing but the lineages is filled in, since the owner of a closure is derived from them
  // alone.
  const auto with_lineages = [](PairingLineageSet lineages) {
    QueryLocalClosure closure;
    closure.pairing_lineages = std::move(lineages);
    return closure;
  };
  // The owner rule is passed in by the caller; this one names a closure's owner by the fundamental
  // slot of its first pair.
  const auto first_fundamental = [](const PairingLineage& lineage) { return lineage.pairs.at(0).fundamental_slot; };
  const std::vector<QueryLocalClosure> projected = {with_lineages({closed({{4, 9}})}),
                                                    with_lineages({closed({{1, 2}})})};
  // The owners follow the order of the closures and are not sorted: 4 comes before 1.
  EXPECT_EQ(projected_pairing_owners(projected, first_fundamental), (std::vector<std::uint32_t>{4, 1}));

  // An empty list is refused too. It has no closure that could supply a lineage, and it does not
  // give an empty list of owners.
  EXPECT_EQ(test::outcome_of([&] { projected_pairing_owners(std::vector<QueryLocalClosure>{}, first_fundamental); }),
            inconsistent("canonical projected closure has no Wick lineage"));
  // Every closure is counted before any owner is discovered.
  int discovered = 0;
  const auto counting = [&](const PairingLineage&) { return ++discovered; };
  for (const PairingLineageSet& lineages : {PairingLineageSet{}, PairingLineageSet{closed(), closed({{1, 2}})}}) {
    // The first closure is valid and the second has either no lineage or two. If owners were found
    // closure by closure, the callback would already have run for the first one and the counter
    // would not be 0 at the end.
    const std::vector<QueryLocalClosure> list = {with_lineages({closed()}), with_lineages(lineages)};
    EXPECT_EQ(test::outcome_of([&] { projected_pairing_owners(list, counting); }),
              inconsistent("canonical projected closure has " + std::to_string(lineages.size()) +
                           " Wick lineages, expected exactly one"));
  }
  EXPECT_EQ(discovered, 0);
}

}  // namespace trindle::pairing_lineages_test
