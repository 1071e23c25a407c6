// The query-local projection over hand-made graphs: which live currents share a class, when the
// grouping is exact, what the projected currents and closures keep, and every refusal.
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/query_local_projection.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "support/outcome.hpp"

namespace trindle::query_local_projection_test {

test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }

ExactComplexRational rational(ExactInteger numerator, ExactInteger denominator = 1) {
  return {ExactRational(numerator, denominator), ExactRational(0, 1)};
}

Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// Keys over one context that differ in their support and colour state only.
RecurrenceKey source_key(std::uint32_t slot, std::uint32_t color = 0) {
  return RecurrenceKey::create(filled(0x11), false, 1, color, {slot}, {{slot, 1}},
                               HelicityAncestry::topology_replay(-1, {{slot, 0}}), {21}, 0, {0},
                               FixedSourceTemplate{0}, std::nullopt);
}

RecurrenceKey composite_key(const std::vector<std::uint32_t>& support, std::uint32_t color) {
  std::vector<RecurrenceSourceState> ancestry;
  std::vector<RecurrenceMomentumTerm> terms;
  for (const std::uint32_t slot : support) {
    ancestry.push_back({slot, 0});
    terms.push_back({slot, 1});
  }
  return RecurrenceKey::create(filled(0x11), true, 1, color, support, terms,
                               HelicityAncestry::topology_replay(1, ancestry), {21}, 0, {1}, NoSourceBinding{},
                               std::nullopt);
}

PairingLineageSet lineage_with_pair(std::uint32_t fundamental, std::uint32_t antifundamental) {
  return {{{{fundamental, antifundamental}}, std::nullopt}};
}

// A query-local graph made by hand.
struct Graph {
  std::vector<QueryLocalCurrent> currents;
  std::vector<QueryLocalClosure> closures;

  std::uint32_t add(RecurrenceKey key, PairingLineageSet lineages = {}) {
    const auto stage = static_cast<std::uint32_t>(key.support_source_slots().size() - 1);
    currents.push_back({std::nullopt, std::move(key), stage, std::move(lineages), {}, std::nullopt, std::nullopt});
    return static_cast<std::uint32_t>(currents.size() - 1);
  }
  // A contribution of one transition; `ordinal` is its colour-witness ordinal.
  void contribute(std::uint32_t destination, std::uint32_t left, std::uint32_t right,
                  const ExactComplexRational& coefficient, std::uint32_t ordinal = 0) {
    const auto terms = [&](std::uint32_t id) {
      if (id >= currents.size()) return std::vector<RecurrenceMomentumTerm>{};
      const auto span = currents[id].key.momentum_terms();
      return std::vector<RecurrenceMomentumTerm>(span.begin(), span.end());
    };
    QueryLocalContribution key{ContributionParentColumns::create(7, {left, right}, {1, 1}, {terms(left), terms(right)},
                                                                 1, 3, 5, ordinal, filled(0x22), 0xFFFFFFFF),
                               {left, right}};
    currents[destination].contributions[std::move(key)] = coefficient;
  }
  void close(std::uint32_t anchor, std::uint32_t complement, const ExactComplexRational& coefficient,
             std::uint32_t second_id = 0, std::uint32_t witness = 0, PairingLineageSet lineages = {}) {
    closures.push_back({{4, std::nullopt, {anchor, complement}, second_id, witness},
                        {rational(1), rational(-1)},
                        coefficient,
                        std::move(lineages)});
  }
  std::vector<std::uint32_t> everything() const {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < currents.size(); ++id) ids.push_back(id);
    return ids;
  }
  std::optional<QueryLocalProjection> project() const { return project(everything()); }
  std::optional<QueryLocalProjection> project(const std::vector<std::uint32_t>& live) const {
    return project_query_local_trace(currents, closures, live);
  }
};

// The exact square: a source s0, the anchor source s3, two currents r1, r2 over {1, 2} and two
// currents d1, d2 over {0, 1, 2}, each pair differing in its colour only. d1 takes s0 with r1 at
// 1/2 and with r2 at 1/3, d2 the other way round; the anchor closes d1 and d2 alike. Classes:
// {s0}, {s3}, {r1, r2}, {d1, d2}.
struct Square : Graph {
  std::uint32_t s0 = add(source_key(0));
  std::uint32_t s3 = add(source_key(3));
  std::uint32_t r1 = add(composite_key({1, 2}, 1));
  std::uint32_t r2 = add(composite_key({1, 2}, 2));
  std::uint32_t d1 = add(composite_key({0, 1, 2}, 3), lineage_with_pair(0, 1));
  std::uint32_t d2 = add(composite_key({0, 1, 2}, 4), lineage_with_pair(0, 2));

  Square() {
    contribute(d1, s0, r1, rational(1, 2));
    contribute(d1, s0, r2, rational(1, 3));
    contribute(d2, s0, r2, rational(1, 2));
    contribute(d2, s0, r1, rational(1, 3));
    close(s3, d1, rational(1));
    close(s3, d2, rational(1));
  }
};

TEST(QueryLocalProjection, ProjectsTheExactSquare) {
  Square square;
  square.currents[square.d1].reflection_proof = CurrentReflectionProof{{filled(1)}, rational(1), {}, {}};
  const std::optional<QueryLocalProjection> projection = square.project();
  ASSERT_TRUE(projection.has_value());
  ASSERT_EQ(projection->currents.size(), 4u);

  // A class keeps its lowest member's key, colour state included, and the union of the lineages.
  const QueryLocalCurrent& d = projection->currents[3];
  EXPECT_EQ(d.key, square.currents[square.d1].key);
  EXPECT_EQ(d.stage, 2u);
  EXPECT_FALSE(d.reflection_proof.has_value());
  const PairingLineageSet both{lineage_with_pair(0, 1).front(), lineage_with_pair(0, 2).front()};
  EXPECT_EQ(d.pairing_lineages, both);
  EXPECT_EQ(projection->currents[2].key, square.currents[square.r1].key);

  // The two groups of d's class (1/2 and 1/3) rebuild to one contribution over the parent classes:
  // they are summed.
  ASSERT_EQ(d.contributions.size(), 1u);
  const auto& [contribution, coefficient] = *d.contributions.begin();
  EXPECT_EQ(coefficient, rational(5, 6));
  EXPECT_EQ(contribution.parents, (std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(std::vector<std::uint32_t>(contribution.columns.parent_current_ids().begin(),
                                       contribution.columns.parent_current_ids().end()),
            (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(contribution.columns.template_transition(), 7u);
  EXPECT_TRUE(projection->currents[0].contributions.empty());

  // One closure, over class indices.
  ASSERT_EQ(projection->closures.size(), 1u);
  EXPECT_EQ(projection->closures[0].identity.currents, (std::array<std::uint32_t, 2>{1, 3}));
  EXPECT_EQ(projection->closures[0].coefficient, rational(1));
}

TEST(QueryLocalProjection, InexactGroupingsProjectNothing) {
  using Edit = std::function<void(Square&)>;
  const struct {
    std::string name;
    Edit edit;
  } cases[] = {
      // d2 is fed only at 1/2: the 1/3 group covers d1 alone.
      {"partial destination class",
       [](Square& g) {
         QueryLocalContributionMap& contributions = g.currents[g.d2].contributions;
         contributions.erase(std::prev(contributions.end()));
       }},
      // d2 takes (s0, r1) at 1/2 as d1 does: that group repeats the pair.
      {"repeated parent pair",
       [](Square& g) {
         g.currents[g.d2].contributions.clear();
         g.contribute(g.d2, g.s0, g.r1, rational(1, 2));
         g.contribute(g.d2, g.s0, g.r2, rational(1, 3));
       }},
      {"closure of one member", [](Square& g) { g.closures.pop_back(); }},
      {"closures of other coefficients", [](Square& g) { g.closures.back().coefficient = rational(2); }},
      {"repeated closure pair",
       [](Square& g) {
         g.closures.back() = g.closures.front();
         g.closures.back().identity.witness_id = 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Square square;
    c.edit(square);
    EXPECT_FALSE(square.project().has_value());
  }
}

TEST(QueryLocalProjection, ClassesAndDeadParents) {
  // Distinct colour-free keys: nothing is projected and contributions are not looked at, even one
  // whose parent is dead.
  Graph distinct;
  const std::uint32_t s0 = distinct.add(source_key(0));
  const std::uint32_t s1 = distinct.add(source_key(0, 1));  // a source of the same key but colour
  const std::uint32_t d = distinct.add(composite_key({0, 1}, 2));
  distinct.contribute(d, s0, 9, rational(1));
  distinct.close(s1, d, rational(1));
  EXPECT_FALSE(distinct.project().has_value());

  // Two composites of one colour-free key share a class, so the contributions are looked at.
  Graph shared = distinct;
  shared.add(composite_key({0, 1}, 3));
  EXPECT_EQ(test::outcome_of([&] { shared.project(); }), inconsistent("projected contribution has a dead parent"));

  // A zero contribution with a dead parent is ignored.
  Square zero;
  zero.contribute(zero.d1, zero.s0, 99, rational(0));
  EXPECT_TRUE(zero.project().has_value());
  Square nonzero;
  nonzero.contribute(nonzero.d1, 99, nonzero.s0, rational(1));
  EXPECT_EQ(test::outcome_of([&] { nonzero.project(); }), inconsistent("projected contribution has a dead parent"));

  // Closures to a current outside the live set; both parents dead fail alike.
  for (const bool both_dead : {false, true}) {
    Square dead;
    const std::uint32_t outside = dead.add(composite_key({0, 1, 2}, 9));
    dead.close(both_dead ? outside : dead.s3, outside, rational(7));
    std::vector<std::uint32_t> live = dead.everything();
    live.pop_back();
    EXPECT_EQ(test::outcome_of([&] { dead.project(live); }), inconsistent("projected closure has a dead parent"));
  }

  Square absent;
  EXPECT_EQ(test::outcome_of([&] { absent.project({0, 1, 2, 3, 4, 5, 6}); }),
            inconsistent("live query-local current is absent"));
}

// Among the closures of one group the representative has the least parent keys, then the least
// second template identifier, then the least witness; its identifiers and lineages are kept.
TEST(QueryLocalProjection, ClosureRepresentativeDoesNotDependOnClosureOrder) {
  const struct {
    std::string name;
    bool equal_keys;  // d1 and d2 carry one key, so the parent keys tie
    std::array<std::uint32_t, 2> second_ids;  // of the closures of d1 and d2
    std::array<std::uint32_t, 2> witnesses;
    std::size_t representative;  // 0: d1's closure, 1: d2's
  } cases[] = {
      {"least parent keys", false, {5, 2}, {0, 0}, 0},
      {"then second identifier", true, {5, 2}, {0, 0}, 1},
      {"then witness", true, {2, 2}, {8, 3}, 1},
  };
  for (const auto& c : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(c.name + (reversed ? ", reversed" : ""));
      Square square;
      if (c.equal_keys) square.currents[square.d2].key = square.currents[square.d1].key;
      square.closures.clear();
      const std::uint32_t members[] = {square.d1, square.d2};
      for (std::size_t k = 0; k < 2; ++k) {
        square.close(square.s3, members[k], rational(1), c.second_ids[k], c.witnesses[k],
                     lineage_with_pair(k, 5));
      }
      if (reversed) std::swap(square.closures[0], square.closures[1]);
      const std::optional<QueryLocalProjection> projection = square.project();
      ASSERT_TRUE(projection.has_value());
      ASSERT_EQ(projection->closures.size(), 1u);
      const QueryLocalClosure& closure = projection->closures[0];
      EXPECT_EQ(closure.identity.template_second_id, c.second_ids[c.representative]);
      EXPECT_EQ(closure.identity.witness_id, c.witnesses[c.representative]);
      EXPECT_EQ(closure.pairing_lineages, lineage_with_pair(static_cast<std::uint32_t>(c.representative), 5));
    }
  }
}

TEST(QueryLocalProjection, ParentProductIsComplete) {
  const std::vector<std::vector<std::uint32_t>> classes{{3, 5}, {4, 6}};
  const std::map<std::uint32_t, std::uint32_t> class_of{{3, 0}, {5, 0}, {4, 1}, {6, 1}};
  using Pairs = std::set<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_FALSE(parent_product_is_complete({0, 1}, Pairs{{3, 4}, {5, 6}}, class_of, classes));
  EXPECT_TRUE(parent_product_is_complete({0, 1}, Pairs{{3, 4}, {3, 6}, {5, 4}, {5, 6}}, class_of, classes));
  // As many pairs as the product, but one leaves the classes.
  EXPECT_FALSE(parent_product_is_complete({0, 1}, Pairs{{3, 4}, {3, 6}, {5, 4}, {5, 7}}, class_of, classes));
  EXPECT_FALSE(parent_product_is_complete({0, 1}, Pairs{{3, 4}, {3, 6}, {5, 4}, {6, 5}}, class_of, classes));
  const std::array<std::uint32_t, 2> absent_classes[] = {{2, 1}, {0, 2}};
  for (const std::array<std::uint32_t, 2>& absent : absent_classes) {
    EXPECT_EQ(test::outcome_of([&] { parent_product_is_complete(absent, Pairs{}, class_of, classes); }),
              inconsistent("projected parent class is absent"));
  }
}

TEST(QueryLocalProjection, DestinationClassesAndClosureArity) {
  const std::map<std::uint32_t, std::uint32_t> class_of{{5, 3}, {6, 3}, {7, 4}};
  EXPECT_FALSE(check_contribution_destination_classes({5, 6}, class_of, 3));
  EXPECT_FALSE(check_contribution_destination_classes({}, class_of, 3));
  EXPECT_TRUE(check_contribution_destination_classes({5, 7}, class_of, 3));
  EXPECT_TRUE(check_contribution_destination_classes({5, 8}, class_of, 3));

  const TrindleError error = err_projected_closure_not_binary({1, 2, 3});
  EXPECT_EQ(error.kind(), ErrorKind::Integrity);
  EXPECT_EQ(error.message(), "on-the-fly recurrence: projected closure is not binary");
}

}  // namespace trindle::query_local_projection_test
