/*
 * Checks the pieces that turn a pair of parent currents into a filed closure, and the checks made
 * on the filed result. Pairing rule, evaluator order and helicity ancestry are settled for a pair
 * first. Candidates are then summed under a PendingClosureKey, where a reflection may add a second
 * entry. Colour components decide which sector a result belongs to, and the last check walks the
 * finished map against the pairing tables and sectors. Small builders make keys, candidates and
 * sectors with just the fields a case needs, leaving the others at their defaults.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/closure_destinations.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/fermion_pairing_tables.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

ExactComplexRational real(std::int64_t n) { return {ExactRational(n, 1), ExactRational(0, 1)}; }

// Rules are found by id, not by position: ids {3, 8} put rule 8 at index 1. Fields other than the
// id stay at their defaults.
FermionPairingTables pairing_rules(const std::vector<std::uint32_t>& ids) {
  FermionPairingTables tables;
  for (const std::uint32_t id : ids) {
    FermionPairingRuleRow rule;
    rule.rule_id = id;
    tables.rules.push_back(rule);
  }
  return tables;
}

ClosureCandidate candidate(std::int64_t factor, std::vector<std::uint32_t> rules = {},
                           std::optional<ThreeLineTraversal> three_line = std::nullopt) {
  ClosureCandidate c;
  c.factor = real(factor);
  c.pairing_rules = std::move(rules);
  c.three_line = std::move(three_line);
  return c;
}

// The parents are the same for every key made here, so two keys differ just by the arguments, and
// the quantum flow stays absent unless a test sets it.
PendingClosureKey key(std::uint32_t sector, std::uint32_t template_id = 0, SourceStateAssignment assignment = {}) {
  PendingClosureKey k;
  k.sector = sector;
  k.source_state_assignment = std::move(assignment);
  k.closure_template_id = template_id;
  k.parents = {1, 2};
  return k;
}

TEST(ClosureCandidates, PairingRuleAndEvaluatorPermutation) {
  const FermionPairingTables catalog = pairing_rules({3, 8});
  // Without a catalog and without rule ids there is nothing to resolve, and null is the valid
  // answer.
  EXPECT_EQ(resolve_closure_pairing_rule({}, nullptr), nullptr);
  // The result is compared by address: it points into the catalog and is not a copy, so the
  // catalog must outlive it.
  EXPECT_EQ(resolve_closure_pairing_rule(std::vector<std::uint32_t>{8}, &catalog), &catalog.rules[1]);
  // Once a catalog exists, exactly one id is required. The pair {3, 8} is refused although both
  // rules are present.
  const std::vector<std::pair<std::vector<std::uint32_t>, std::string>> refused{
      {{}, "closure requires exactly one fermion pairing certificate"},
      {{3, 8}, "closure requires exactly one fermion pairing certificate"},
      {{5}, "closure references absent pairing rule 5"},
  };
  for (const auto& [rules, message] : refused) {
    EXPECT_EQ(outcome_of([&] { (void)resolve_closure_pairing_rule(rules, &catalog); }), test::invalid_argument(message));
  }
  EXPECT_EQ(outcome_of([] { (void)resolve_closure_pairing_rule(std::vector<std::uint32_t>{3}, nullptr); }),
            test::invalid_argument("closure pairing certificate has no pairing catalog"));

  using Pair = std::array<std::uint32_t, 2>;
  // Entry i tells where the evaluator's i-th parent stands among the state parents. For state
  // parents (12, 5) and evaluator order (5, 12), 5 is found at index 1 and 12 at index 0, giving
  // (1, 0).
  EXPECT_EQ(closure_evaluator_order_permutation({12, 5}, {5, 12}), (Pair{1, 0}));
  EXPECT_EQ(closure_evaluator_order_permutation({12, 5}, {12, 5}), (Pair{0, 1}));
  // Equal parent ids are refused even when both orders agree, because an id would no longer
  // identify one position.
  EXPECT_EQ(outcome_of([] { (void)closure_evaluator_order_permutation({4, 4}, {4, 4}); }),
            test::invalid_argument("closure evaluator order cannot derive a permutation from duplicate parent IDs"));
  EXPECT_EQ(outcome_of([] { (void)closure_evaluator_order_permutation({4, 5}, {4, 6}); }),
            test::invalid_argument("closure evaluator order references a foreign parent ID"));
  // Both entries are known parents here, so the foreign-id check passes; the repeated 5 is what
  // breaks the permutation.
  EXPECT_EQ(outcome_of([] { (void)closure_evaluator_order_permutation({4, 5}, {5, 5}); }),
            test::invalid_argument("closure evaluator order is not a permutation"));
}

TEST(ClosureCandidates, EvaluatorInputPairOfACanonicalOrder) {
  PreparedClosure closure;
  const ExactComplexRational exchange = real(-1);
  // The exchange factor is optional. When present, a pair left in descending order may be swapped,
  // and the result then carries this factor.
  closure.input_exchange_factor = exchange;
  // Canonical order (1, 0) turns (12, 5) into (5, 12), already ascending: no exchange.
  closure.canonical_first_input = 1;
  closure.canonical_order_is_identity = false;
  EXPECT_EQ(canonical_parent_order(closure, 12, 5), (CanonicalParentOrder{5, 12, ExactComplexRational::one()}));
  // Canonical order (0, 1) keeps (12, 5), which the exchange factor swaps.
  closure.canonical_first_input = 0;
  closure.canonical_order_is_identity = true;
  EXPECT_EQ(canonical_parent_order(closure, 12, 5), (CanonicalParentOrder{5, 12, exchange}));
  // Without the factor a swap is not available: the descending pair (12, 5) stays as it is and the
  // factor is one.
  closure.input_exchange_factor.reset();
  EXPECT_EQ(canonical_parent_order(closure, 12, 5), (CanonicalParentOrder{12, 5, ExactComplexRational::one()}));
}

TEST(ClosureCandidates, AncestryCoverage) {
  // The first ancestry fixes sources 0 and 2, the second fixes source 1. They are passed in the
  // other order below, so the expected assignment also shows that the merge sorts by source.
  const HelicityAncestry a = HelicityAncestry::topology_replay(0, {{0, 1}, {2, 0}});
  const HelicityAncestry b = HelicityAncestry::topology_replay(0, {{1, 1}});
  EXPECT_EQ(check_closure_ancestry_coverage(b, a, 3), (SourceStateAssignment{{0, 1}, {1, 1}, {2, 0}}));
  // All-flow-union ancestries hold no states per source. The assignment is empty and the source
  // count of 5 is not held against it.
  EXPECT_TRUE(check_closure_ancestry_coverage(HelicityAncestry::all_flow_union(0), HelicityAncestry::all_flow_union(1), 5)
                  .empty());
  const HelicityAncestry overlap = HelicityAncestry::topology_replay(0, {{2, 1}});
  const HelicityAncestry c1 = HelicityAncestry::contracted_color_union(0, {{0, 1}, {2, 0}});
  const HelicityAncestry c2 = HelicityAncestry::contracted_color_union(0, {{2, 1}});
  // The number of entries is compared before the sources themselves. Three entries for four
  // sources, or for two, report missing coverage. In the overlap cases three entries meet a count
  // of three, but source 2 appears twice and source 1 not at all, which gives the other message.
  const std::vector<std::tuple<HelicityAncestry, HelicityAncestry, std::uint32_t, std::string>> refused{
      {a, HelicityAncestry::all_flow_union(0), 3, "closure parents use incompatible recurrence helicity strategies"},
      {a, b, 4, "topology-replay closure ancestry does not cover every external source"},
      {a, overlap, 3, "topology-replay closure ancestry is incomplete or overlapping"},
      {c1, c2, 2, "contracted-color closure ancestry does not cover every external source"},
      {c1, c2, 3, "contracted-color closure ancestry is incomplete or overlapping"},
  };
  for (const auto& [first, second, n, message] : refused) {
    EXPECT_EQ(outcome_of([&] { (void)check_closure_ancestry_coverage(first, second, n); }),
              test::invalid_argument(message));
  }
}

TEST(ClosureCandidates, FilingSumsAndReflectedTwins) {
  PendingClosureMap closures;
  // Two candidates of one key sum, even to zero, and the closure stays.
  insert_closure_candidate(closures, key(4), candidate(3), std::nullopt);
  insert_closure_candidate(closures, key(4), candidate(-3), std::nullopt);
  ASSERT_EQ(closures.size(), 1u);
  // A zero sum must not erase the entry, since both terms are still counted as proof contributions
  // below.
  EXPECT_TRUE(closures.begin()->second.sum.is_zero());
  EXPECT_EQ(closures.begin()->second.terms.size(), 2u);

  // A public-flow reflection files no twin; a v4 one files the factor times the phase.
  insert_closure_candidate(closures, key(5), candidate(2), ClosureReflection{real(-1), 0, std::nullopt});
  EXPECT_EQ(closures.size(), 2u);
  // The last field names the sector of the twin, 9. The candidate's factor 2 times the phase -1 is
  // filed there as -2, both in the sum and in the term.
  insert_closure_candidate(closures, key(6), candidate(2), ClosureReflection{real(-1), 0, 9});
  ASSERT_EQ(closures.size(), 4u);
  EXPECT_EQ(closures.at(key(6)).sum, real(2));
  EXPECT_EQ(closures.at(key(9)).sum, real(-2));
  EXPECT_EQ(closures.at(key(9)).terms.at(0).factor, real(-2));
  // Two terms under sector 4 and one each under 5, 6 and 9 make five; terms are counted, not
  // closures.
  EXPECT_EQ(count_closure_proof_contributions(closures), 5u);

  // Keys order by sector, assignment, template, quantum flow (absent first), parents.
  PendingClosureKey absent = key(1);
  PendingClosureKey present = key(1);
  present.quantum_flow = 0;
  EXPECT_LT(absent, present);
  EXPECT_LT(key(1, 5), key(1, 6, {}));
  // The assignment outranks the template: (0, 0) sorts before (0, 1) although template 9 is above
  // 0. In the next line a shorter assignment sorts before a longer one that starts with it.
  EXPECT_LT(key(1, 9, {{0, 0}}), key(1, 0, {{0, 1}}));
  EXPECT_LT(key(1, 9, {{0, 0}}), key(1, 0, {{0, 0}, {1, 0}}));
}

// Kind 1 goes with open lines, kind 2 with a trace and kind 0 with no components. The line count
// is passed apart from the components so that a test can make the two disagree.
PreparedClosureSector sector(std::uint8_t kind, std::uint64_t lines, std::vector<LCColorComponent> components,
                             bool first = true) {
  PreparedClosureSector s;
  s.row.kind = kind;
  s.row.open_string_count = lines;
  s.components = std::move(components);
  s.first_of_open_string_set = first;
  return s;
}

LCColorComponent open(std::vector<std::uint32_t> slots) {
  return LCColorComponent(std::move(slots), LCColorComponentKind::OpenString);
}
LCColorComponent trace(std::vector<std::uint32_t> slots) {
  return LCColorComponent(std::move(slots), LCColorComponentKind::Trace);
}

TEST(ClosureDestinations, ComponentsMatchSector) {
  using C = std::vector<LCColorComponent>;
  // The sectors differ in one respect each: `owned` has the lines of `lines` but is not the first
  // sector of its set, and `equal_lines` holds the same line twice.
  const PreparedClosureSector lines = sector(1, 2, {open({0, 2}), open({3, 1})});
  const PreparedClosureSector owned = sector(1, 2, {open({0, 2}), open({3, 1})}, false);
  const PreparedClosureSector equal_lines = sector(1, 2, {open({0, 2}), open({0, 2})});
  const PreparedClosureSector single = sector(2, 0, {trace({0, 1, 2})});
  const PreparedClosureSector singlet = sector(0, 0, {});
  const auto topology = RecurrenceStrategy::TopologyReplay;
  const auto contracted = RecurrenceStrategy::ContractedColorUnion;
  // Open lines match in any order of the lines, while the slots within a line are directed: (1, 3)
  // does not match (3, 1).
  EXPECT_TRUE(closure_components_match_sector(topology, C{open({3, 1}), open({0, 2})}, lines));
  EXPECT_FALSE(closure_components_match_sector(topology, C{open({3, 1})}, lines));
  EXPECT_FALSE(closure_components_match_sector(topology, C{open({1, 3}), open({0, 2})}, lines));
  // The first-of-set flag matters under the contracted layout alone: `owned` accepts the result
  // here and refuses it in the next line.
  EXPECT_TRUE(closure_components_match_sector(RecurrenceStrategy::AllFlowUnion, C{open({3, 1}), open({0, 2})}, owned));
  EXPECT_FALSE(closure_components_match_sector(contracted, C{open({3, 1}), open({0, 2})}, owned));
  EXPECT_TRUE(closure_components_match_sector(contracted, C{open({3, 1}), open({0, 2})}, lines));
  // Repeated lines are matched with their multiplicity. Two copies fit the sector's two, and a
  // third copy has no partner.
  EXPECT_TRUE(closure_components_match_sector(topology, C{open({0, 2}), open({0, 2})}, equal_lines));
  EXPECT_FALSE(closure_components_match_sector(topology, C{open({0, 2}), open({0, 2}), open({0, 2})}, equal_lines));
  EXPECT_FALSE(closure_components_match_sector(topology, C{open({0, 2}), open({3, 1})}, single));
  EXPECT_TRUE(closure_components_match_sector(topology, C{trace({0, 1, 2})}, single));
  // (0, 2, 1) is the reversed cyclic order and no rotation of (0, 1, 2), so it is a different
  // trace.
  EXPECT_FALSE(closure_components_match_sector(topology, C{trace({0, 2, 1})}, single));
  EXPECT_TRUE(closure_components_match_sector(topology, C{}, singlet));
  EXPECT_FALSE(closure_components_match_sector(topology, C{trace({0, 1})}, singlet));
  // An unknown kind is an error even for an empty result, rather than a plain mismatch.
  EXPECT_EQ(outcome_of([&] { (void)closure_components_match_sector(topology, C{}, sector(3, 0, {})); }),
            test::invalid_argument("unsupported recurrence LC sector kind 3"));
}

// A traversal certifies one pairing rule in one sector, and both ids are compared with the closure
// that carries it.
ThreeLineTraversal traversal(std::uint32_t sector_id, std::uint32_t rule) {
  ThreeLineTraversal t;
  t.sector = sector_id;
  t.pairing_rule = rule;
  return t;
}

TEST(ClosureDestinations, PairingRulesAndThreeLineCertificates) {
  const FermionPairingTables pairing = pairing_rules({0, 1});
  std::map<std::uint32_t, PreparedClosureSector> sectors;
  sectors.emplace(2, sector(2, 0, {trace({0, 1, 2})}));
  sectors.emplace(3, sector(1, 3, {open({0, 1}), open({2, 3}), open({4, 5})}));
  // Sector 5 claims three lines but holds two components. Sector 6 also has a count of three, but
  // its kind is a trace.
  sectors.emplace(5, sector(1, 3, {open({0, 1}), open({2, 3})}));
  sectors.emplace(6, sector(2, 3, {trace({0, 1, 2})}));

  const auto check = [&](const PendingClosureMap& closures, const FermionPairingTables* tables) {
    return outcome_of([&] { check_closure_destinations(closures, tables, sectors); });
  };
  // Indexing the map creates an empty closure, and push then adds the candidate as its one term.
  const auto one = [](PendingClosureKey k, ClosureCandidate c) {
    PendingClosureMap m;
    m[k].push(std::move(c));
    return m;
  };
  // Without pairing data nothing is looked at, not even the sector.
  EXPECT_EQ(check(one(key(99), candidate(1)), nullptr), test::ok());
  EXPECT_EQ(check({}, &pairing), test::ok());
  // Rule 0 exists in the tables, so the empty sector map is the sole reason for the refusal.
  EXPECT_EQ(outcome_of([&] { check_closure_destinations(one(key(2), candidate(1, {0})), &pairing, {}); }),
            test::invalid_argument("prepared closure sector is absent"));
  EXPECT_EQ(check(one(key(2), candidate(1)), &pairing),
            test::invalid_argument("closure destination for sector 2 realizes no fermion pairing rule"));
  EXPECT_EQ(check(one(key(2), candidate(1, {7})), &pairing),
            test::invalid_argument("closure destination for sector 2 references absent pairing rule 7"));
  // A trace sector with three components gets no traversal checks and no line-count check.
  EXPECT_EQ(check(one(key(6), candidate(1, {0})), &pairing), test::ok());

  // Groups differing only in their template are one destination: the second group's rule counts.
  PendingClosureMap two;
  // The first group alone would pass, because rule 0 exists. The error about rule 7 can arise only
  // if the group of template 1 is read as well.
  two[key(2, 0)].push(candidate(1, {0}));
  two[key(2, 1)].push(candidate(1, {7}));
  EXPECT_EQ(check(two, &pairing),
            test::invalid_argument("closure destination for sector 2 references absent pairing rule 7"));

  // The certificate names sector 3 and rule 1, the same as the closure. The two cases below first
  // leave it out and then let it name rule 0.
  EXPECT_EQ(check(one(key(3), candidate(1, {1}, traversal(3, 1))), &pairing), test::ok());
  EXPECT_EQ(check(one(key(3), candidate(1, {1})), &pairing),
            test::invalid_argument("three-line closure sector 3 pairing 1 has an uncertified traversal"));
  EXPECT_EQ(check(one(key(3), candidate(1, {1}, traversal(3, 0))), &pairing),
            test::invalid_argument("three-line closure sector 3 pairing 1 has a traversal certificate for sector 3 pairing 0"));
  // The certificate fits the closure, so the case gets as far as the component count, where two
  // components stand against three declared lines.
  EXPECT_EQ(check(one(key(5), candidate(1, {1}, traversal(5, 1))), &pairing),
            test::invalid_argument("closure obligation open-line component count is inconsistent"));
}

}  // namespace
}  // namespace trindle
