// The query-local support-size sweep over the hand-built template tables of the colour-ordered
// model: its initial forward domain, the currents and contributions it grows, and their physics.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/transition_reflection_proofs.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/on_the_fly/query_local_sweep.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::query_local_sweep_test {

using test::OnTheFlyTablesFixture;

const OnTheFlyTablesFixture& model() {
  static const OnTheFlyTablesFixture fixture;
  return fixture;
}

test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }

// One query of a process: its tables and the table of currents it is built on.
struct Query {
  OnTheFlyProcessSeed seed;
  OnTheFlyTemplateTables tables;
  std::map<std::uint32_t, std::optional<std::uint32_t>> tags;
  DynamicLcColorStateInterner colors;
  std::vector<QueryLocalCurrent> currents;
  QueryLocalKeyIndex keys;

  explicit Query(OnTheFlyProcessSeed process) : seed(std::move(process)), tables(model().tables(seed)) {}

  // The source current of `slot` in its state `state_index`, appended; `composite` marks its key as
  // a composite's.
  void add_source(std::uint32_t slot, std::uint32_t state_index, bool composite = false) {
    const SourceAnchor& anchor = seed.source_anchors.at(slot);
    const SourceState& state = anchor.states.at(state_index);
    const CompactSourceContract& contract =
        tables.source_contracts.at({state.source_template_id, state.current_state_template_id});
    const std::uint32_t color = intern_dynamic_lc_color_state(
        colors,
        lc_singleton_source_component(contract.lc_color_seed, contract.current_state.color_representation, slot));
    SourceBinding binding = NoSourceBinding{};
    if (!composite) binding = FixedSourceTemplate{state.source_template_id};
    RecurrenceKey key = RecurrenceKey::create(
        seed.semantic_digest, composite, state.current_state_template_id, color, {slot},
        {{slot, state.momentum_sign}}, HelicityAncestry::topology_replay(state.spin_state, {{slot, state.state_index}}),
        state.flavour_flow, state.quantum_number_flow_id,
        std::vector<std::uint32_t>(seed.coupling_hierarchies.size(), 0), binding, std::nullopt);
    PairingLineage lineage;
    if (is_open_line_endpoint(anchor.color_role)) lineage.open_endpoint = slot;
    const auto id = static_cast<std::uint32_t>(currents.size());
    ASSERT_TRUE(keys.insert(key, id));
    currents.push_back({state.crossing_phase, std::move(key), 0, {std::move(lineage)}, {},
                        build_source_reflection_proof(colors.states(), color, slot, state.color_seed_proof_digest),
                        std::nullopt});
  }
  // One source per slot, in the states `states` (slot order).
  void add_sources(const std::vector<std::uint32_t>& states) {
    for (std::uint32_t slot = 0; slot < states.size(); ++slot) add_source(slot, states[slot]);
  }

  void sweep(std::uint32_t anchor, bool reflection = false, QueryLocalSweepCounts* counts = nullptr) {
    const QueryLocalSweepTables topology{tables, model().view().state_templates, tags};
    sweep_query_local_currents(seed, topology, {anchor, seed.coupling_limits, reflection}, colors, currents, keys,
                               counts);
  }

  const LCColorState& color_of(const QueryLocalCurrent& current) const {
    return colors.states()[current.key.color_state()];
  }
  std::vector<std::uint32_t> support_of(std::uint32_t id) const {
    const auto slots = currents.at(id).key.support_source_slots();
    return {slots.begin(), slots.end()};
  }
};

// Helicities - - + + ... for n gluons.
std::vector<std::uint32_t> gluon_states(std::uint32_t n) {
  std::vector<std::uint32_t> states(n, 1);
  for (std::uint32_t slot = 0; slot < n && slot < 2; ++slot) states[slot] = 0;
  return states;
}

// The model's tables prove no current-word reversal; under reflection mode every transition is
// given one of phase -1, the antisymmetry of the three-gluon vertex.
Query swept_gluons(std::uint32_t n, std::uint32_t anchor, bool reflection = false) {
  Query q(model().gluon_seed(n));
  if (reflection) {
    const ExactComplexRational minus_one{ExactRational(-1, 1), ExactRational(0, 1)};
    for (const auto& [pair, group] : q.tables.transitions_by_input_pair) {
      for (const OnTheFlyTransitionTemplate& t : group) {
        const std::vector<Sha256Digest> lineage{t.semantic_digest};
        q.tables.current_word_reversal_proofs[t.row.id] = {
            lineage, {}, minus_one, current_word_reversal_digest(minus_one, lineage, {})};
      }
    }
  }
  q.add_sources(gluon_states(n));
  q.sweep(anchor, reflection);
  return q;
}

TEST(QueryLocalSweep, InitialForwardDomain) {
  using Build = std::function<void(Query&)>;
  const struct {
    std::string name;
    std::uint32_t gluons;
    std::uint32_t anchor;
    Build build;
    test::Outcome expected;
  } cases[] = {
      {"four sources", 4, 0, [](Query& q) { q.add_sources({0, 0, 1, 1}); }, test::ok()},
      {"anchor outside", 4, 4, [](Query& q) { q.add_sources({0, 0, 1, 1}); },
       test::invalid_argument("on-the-fly recurrence: query closure anchor is outside the forward source domain")},
      {"no anchor source", 4, 0,
       [](Query& q) {
         for (std::uint32_t slot = 1; slot < 4; ++slot) q.add_source(slot, 0);
       },
       inconsistent("initial forward domain must contain exactly one singleton closure-anchor source")},
      {"empty table", 4, 0, [](Query&) {},
       inconsistent("initial forward domain must contain exactly one singleton closure-anchor source")},
      {"two anchor sources", 4, 0,
       [](Query& q) {
         q.add_sources({0, 0, 1, 1});
         q.add_source(0, 1);
       },
       inconsistent("initial forward domain must contain exactly one singleton closure-anchor source")},
      {"a composite anchor current", 4, 2,
       [](Query& q) {
         q.add_sources({0, 0});
         q.add_source(2, 1, true);
         q.add_source(3, 1);
       },
       inconsistent("initial forward domain contains a non-singleton closure-anchor current")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query q(model().gluon_seed(c.gluons));
    c.build(q);
    EXPECT_EQ(test::outcome_of([&] { q.sweep(c.anchor); }), c.expected);
  }

  // Two source anchors: only the initialisation runs.
  Query two(model().gluon_seed(2));
  two.add_sources({0, 1});
  two.sweep(1);
  EXPECT_EQ(two.currents.size(), 2u);
  EXPECT_EQ(two.keys.size(), 2u);
  EXPECT_EQ(two.colors.size(), 2u);
}

TEST(QueryLocalSweep, SupportSizeIndexChecksItsOrder) {
  SupportSizeIndex index(4);
  index.register_current(0, 1, false);
  index.register_current(1, 3, true);
  index.register_current(2, 3, true);
  EXPECT_EQ(index.buckets[3], (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(index.buckets[1].empty());
  EXPECT_EQ(test::outcome_of([&] { index.register_current(4, 1, true); }),
            inconsistent("query-local support-size index lost current-ID order"));
  for (const std::uint64_t size : {0u, 4u}) {
    EXPECT_EQ(test::outcome_of([&] { index.register_current(3, size, true); }),
              inconsistent("query-local current has invalid forward support size"));
  }
}

// Five gluons closed at slot 2: every composite current is joined from two disjoint parents of
// earlier stages, covers 2 to 4 slots without the anchor and, with reflection off, carries no
// proof; equal parent templates meet only the transitions of that template pair.
TEST(QueryLocalSweep, CompositesOfFiveGluons) {
  const Query q = swept_gluons(5, 2);
  std::set<std::vector<std::uint32_t>> supports;
  std::size_t composites = 0;
  for (std::uint32_t id = 0; id < q.currents.size(); ++id) {
    const QueryLocalCurrent& current = q.currents[id];
    if (!current.key.is_composite()) continue;
    ++composites;
    const std::vector<std::uint32_t> support = q.support_of(id);
    supports.insert(support);
    EXPECT_GE(support.size(), 2u);
    EXPECT_LE(support.size(), 4u);
    EXPECT_FALSE(std::ranges::binary_search(support, 2u));
    EXPECT_EQ(current.stage, support.size() - 1);
    EXPECT_FALSE(current.reflection_proof.has_value());
    EXPECT_FALSE(current.contributions.empty());
    EXPECT_EQ(q.keys.find(current.key), std::optional<std::uint32_t>(id));
    for (const auto& [contribution, coefficient] : current.contributions) {
      const auto [a, b] = contribution.parents;
      ASSERT_LT(a, id);
      ASSERT_LT(b, id);
      std::vector<std::uint32_t> joined = q.support_of(a);
      const std::vector<std::uint32_t> right = q.support_of(b);
      joined.insert(joined.end(), right.begin(), right.end());
      std::ranges::sort(joined);
      EXPECT_EQ(joined, support);  // disjoint parents covering the support
      const std::uint32_t ta = q.currents[a].key.current_state_template();
      const std::uint32_t tb = q.currents[b].key.current_state_template();
      if (ta != tb) continue;
      const std::uint32_t transition = contribution.columns.template_transition();
      for (const OnTheFlyTransitionTemplate& t : q.tables.transitions_by_input_pair.at({ta, ta})) {
        if (t.row.id == transition) {
          EXPECT_EQ(t.input_pair, (std::array<std::uint32_t, 2>{ta, ta}));
        }
      }
    }
  }
  EXPECT_GT(composites, 0u);
  // Every subset of 2 to 4 of the four forward slots is reached.
  EXPECT_EQ(supports.size(), 6u + 4u + 1u);
}

// The structure's physics: the composite currents whose colour word reads along the single trace
// (0 1 2 3 4) are exactly those of its contiguous runs that avoid the anchor, each over the slots
// of its run.
TEST(QueryLocalSweep, ColourWordsFollowTheTrace) {
  for (const std::uint32_t anchor : {0u, 3u}) {
    SCOPED_TRACE(anchor);
    const Query q = swept_gluons(5, anchor);
    const std::vector<std::uint32_t> trace{0, 1, 2, 3, 4};
    std::set<std::vector<std::uint32_t>> expected;
    for (std::size_t start = 0; start < 5; ++start) {
      std::vector<std::uint32_t> run;
      for (std::size_t length = 1; length <= 4; ++length) {
        const std::uint32_t slot = trace[(start + length - 1) % 5];
        if (slot == anchor) break;
        run.push_back(slot);
        if (length >= 2) expected.insert(run);
      }
    }
    std::set<std::vector<std::uint32_t>> found;
    for (const QueryLocalCurrent& current : q.currents) {
      if (!current.key.is_composite()) continue;
      const LCColorState& color = q.color_of(current);
      ASSERT_TRUE(is_lc_adjoint_word(color));
      const auto word = color.components()[0].source_slots();
      std::vector<std::uint32_t> sorted(word.begin(), word.end());
      std::ranges::sort(sorted);
      const auto slots = current.key.support_source_slots();
      EXPECT_TRUE(std::ranges::equal(sorted, slots));
      const std::vector<std::uint32_t> as_read(word.begin(), word.end());
      if (expected.contains(as_read)) found.insert(as_read);
    }
    EXPECT_EQ(found, expected);
  }
}

// A current reached through two parent pairs holds both contributions; a witness listed twice
// gives one contribution of twice the coefficient, a witness listed with its negative one that
// cancels to zero and stays.
TEST(QueryLocalSweep, ContributionsAccumulate) {
  const Query plain = swept_gluons(4, 0);
  const bool two_pairs = std::ranges::any_of(plain.currents, [](const QueryLocalCurrent& current) {
    std::set<std::array<std::uint32_t, 2>> pairs;
    for (const auto& [contribution, coefficient] : current.contributions) pairs.insert(contribution.parents);
    return pairs.size() >= 2;
  });
  EXPECT_TRUE(two_pairs);

  for (const bool negate : {false, true}) {
    SCOPED_TRACE(negate);
    Query edited(model().gluon_seed(4));
    const ExactComplexRational minus_one{ExactRational(-1, 1), ExactRational(0, 1)};
    for (auto& [pair, group] : edited.tables.transitions_by_input_pair) {
      for (OnTheFlyTransitionTemplate& t : group) {
        const std::size_t count = t.lc_witnesses.size();
        for (std::size_t w = 0; w < count; ++w) {
          DecodedLcWitness copy = t.lc_witnesses[w];
          if (negate) copy.witness.exact_factor = ExactComplexRational::checked_mul(copy.witness.exact_factor, minus_one);
          t.lc_witnesses.push_back(std::move(copy));
        }
      }
    }
    edited.add_sources(gluon_states(4));
    edited.sweep(0);
    ASSERT_EQ(edited.currents.size(), plain.currents.size());
    for (std::size_t id = 0; id < plain.currents.size(); ++id) {
      const QueryLocalContributionMap& expected = plain.currents[id].contributions;
      const QueryLocalContributionMap& got = edited.currents[id].contributions;
      ASSERT_EQ(got.size(), expected.size());
      for (const auto& [contribution, coefficient] : expected) {
        const ExactComplexRational twice =
            ExactComplexRational::checked_mul(coefficient, {ExactRational(2, 1), ExactRational(0, 1)});
        EXPECT_EQ(got.at(contribution), negate ? ExactComplexRational{} : twice);
      }
    }
  }
}

// A parent without lineages joins nothing: no composite covers its slot. In q qbar g g the
// composites keep the quark's open line or close it.
TEST(QueryLocalSweep, PairingLineages) {
  Query q(model().gluon_seed(4));
  q.add_sources(gluon_states(4));
  q.currents[2].pairing_lineages.clear();
  q.sweep(0);
  for (std::uint32_t id = 4; id < q.currents.size(); ++id) {
    EXPECT_FALSE(std::ranges::binary_search(q.support_of(id), 2u));
  }
  EXPECT_GT(q.currents.size(), 4u);

  Query quarks(model().quark_antiquark_gluons_seed());
  quarks.add_sources({0, 1, 0, 1});
  quarks.sweep(3);
  std::set<std::pair<std::vector<std::uint32_t>, PairingLineageSet>> lineages;
  for (std::uint32_t id = 4; id < quarks.currents.size(); ++id) {
    lineages.insert({quarks.support_of(id), quarks.currents[id].pairing_lineages});
  }
  using Set = PairingLineageSet;
  EXPECT_TRUE(lineages.contains({{0, 1}, Set{{{{0, 1}}, std::nullopt}}}));
  EXPECT_TRUE(lineages.contains({{0, 2}, Set{{{}, 0u}}}));
  EXPECT_TRUE(lineages.contains({{1, 2}, Set{{{}, 1u}}}));
  EXPECT_TRUE(lineages.contains({{0, 1, 2}, Set{{{{0, 1}}, std::nullopt}}}));
}

// With reflection mode on, each current whose word reads from its smallest slot to its largest
// keeps a certificate and its twin of the reversed word is folded away: the survivors are exactly
// the canonical words of the currents built without reflection.
TEST(QueryLocalSweep, ReflectionModeFoldsTwins) {
  const Query off = swept_gluons(5, 0);
  const Query on = swept_gluons(5, 0, true);
  const auto reads_forward = [](const Query& q, const QueryLocalCurrent& current) {
    const auto word = q.color_of(current).components()[0].source_slots();
    return std::ranges::min_element(word) < std::ranges::max_element(word);
  };
  using Described = std::pair<std::vector<std::uint32_t>, std::uint32_t>;  // word, template
  const auto describe = [](const Query& q, const QueryLocalCurrent& current) {
    const auto word = q.color_of(current).components()[0].source_slots();
    return Described{{word.begin(), word.end()}, current.key.current_state_template()};
  };
  std::set<Described> expected;
  for (const QueryLocalCurrent& current : off.currents) {
    if (current.key.is_composite() && reads_forward(off, current)) expected.insert(describe(off, current));
  }
  std::set<Described> survivors;
  for (std::uint32_t id = 0; id < on.currents.size(); ++id) {
    const QueryLocalCurrent& current = on.currents[id];
    EXPECT_EQ(on.keys.find(current.key), std::optional<std::uint32_t>(id));
    if (!current.key.is_composite()) continue;
    survivors.insert(describe(on, current));
    EXPECT_TRUE(current.reflection_certificate.has_value());
    EXPECT_TRUE(current.reflection_proof.has_value());
    for (const auto& [contribution, coefficient] : current.contributions) {
      EXPECT_LT(on.currents[contribution.parents[0]].stage, current.stage);
      EXPECT_LT(on.currents[contribution.parents[1]].stage, current.stage);
    }
  }
  EXPECT_EQ(survivors, expected);
  EXPECT_LT(on.currents.size(), off.currents.size());

  // With reflection off no composite gets a proof, even when the transitions are proven.
  Query proven = swept_gluons(4, 0, true);
  Query plain(proven.seed);
  plain.tables = proven.tables;
  plain.add_sources(gluon_states(4));
  plain.sweep(0, false);
  for (const QueryLocalCurrent& current : plain.currents) {
    if (current.key.is_composite()) {
      EXPECT_FALSE(current.reflection_proof.has_value());
    }
  }
}

TEST(QueryLocalSweep, DeterministicAndPairsMetOnce) {
  for (const bool reflection : {false, true}) {
    SCOPED_TRACE(reflection);
    const Query a = swept_gluons(5, 1, reflection);
    const Query b = swept_gluons(5, 1, reflection);
    ASSERT_EQ(a.currents.size(), b.currents.size());
    for (std::uint32_t id = 0; id < a.currents.size(); ++id) {
      EXPECT_EQ(a.currents[id].key, b.currents[id].key);
      EXPECT_EQ(a.color_of(a.currents[id]), b.color_of(b.currents[id]));
      EXPECT_EQ(a.currents[id].contributions, b.currents[id].contributions);
      EXPECT_EQ(a.currents[id].pairing_lineages, b.currents[id].pairing_lineages);
      EXPECT_EQ(a.currents[id].reflection_proof, b.currents[id].reflection_proof);
      EXPECT_EQ(a.currents[id].reflection_certificate, b.currents[id].reflection_certificate);
      EXPECT_EQ(b.keys.find(a.currents[id].key), std::optional<std::uint32_t>(id));
    }
  }

  // Six gluons: the stages meet every pair of forward currents whose sizes add up to at most
  // five exactly once, and join those that are disjoint.
  Query q(model().gluon_seed(6));
  q.add_sources(gluon_states(6));
  QueryLocalSweepCounts counts;
  q.sweep(0, false, &counts);
  std::uint64_t pairs = 0;
  std::uint64_t disjoint = 0;
  for (std::uint32_t u = 0; u < q.currents.size(); ++u) {
    for (std::uint32_t v = u + 1; v < q.currents.size(); ++v) {
      const std::vector<std::uint32_t> a = q.support_of(u);
      const std::vector<std::uint32_t> b = q.support_of(v);
      if (a.front() == 0 || b.front() == 0 || a.size() + b.size() > 5) continue;
      ++pairs;
      std::vector<std::uint32_t> shared;
      std::ranges::set_intersection(a, b, std::back_inserter(shared));
      disjoint += shared.empty();
    }
  }
  EXPECT_EQ(counts.parent_pairs, pairs);
  EXPECT_EQ(counts.disjoint_parent_pairs, disjoint);
  EXPECT_LT(disjoint, pairs);
}

}  // namespace trindle::query_local_sweep_test
