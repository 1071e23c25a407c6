#include "recurrence/construct/stage_reflections.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/construct/color_identity_digest.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

ExactComplexRational stage_exact(std::int64_t real, std::int64_t imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

LCColorState stage_word(std::vector<std::uint32_t> slots) {
  return LCColorState(5, {{0, 0}, {0, 1}}, {LCColorComponent(std::move(slots), LCColorComponentKind::AdjointSegment)});
}

// One source current (ID 0) before the stage; the stage's currents are added by `add`.
struct StageFixture {
  PendingConstructionState state = new_pending_construction_state(4);
  std::vector<PendingReflectionCertificate> certificates;
  std::size_t stage_start = 1;

  StageFixture() { add(stage_word({0}), {}, std::nullopt, 0, 1); }

  // A composite of state 7 on slots 1-3 with colour `color`, its proof of `phase` (none when absent)
  // and `contributions` contributions from the source current.
  std::uint32_t add(const LCColorState& color, std::optional<ExactComplexRational> phase,
                    std::optional<std::uint32_t> parent, std::size_t contributions, std::uint32_t size = 3) {
    const std::uint32_t color_id = intern_dynamic_lc_color_state(state.color_states, color);
    std::vector<std::uint32_t> support;
    for (std::uint32_t s = 1; s <= size; ++s) support.push_back(s);
    PendingCurrent current{std::nullopt, std::nullopt,
                           RecurrenceKey::create({}, size > 1, 7, color_id, support, {},
                                                 HelicityAncestry::all_flow_union(0), {}, 0, {},
                                                 size > 1 ? SourceBinding{NoSourceBinding{}}
                                                          : SourceBinding{RuntimeSourceDispatchDomain{1, {}, {}}},
                                                 std::nullopt),
                           std::nullopt, {}, {}};
    if (phase) {
      current.reflection_proof =
          CurrentReflectionProof{{Sha256Digest{3}}, *phase, dynamic_lc_color_identity_digest(color), Sha256Digest{4}};
    }
    for (std::size_t c = 0; c < contributions; ++c) {
      ContributionKey key{{parent.value_or(0)},
                          ContributionParentColumns::create(static_cast<std::uint32_t>(c), {parent.value_or(0)}, {7},
                                                            {{}}, 7, 0, 0, 0, Sha256Digest{1}, 0xFFFFFFFF)};
      current.contributions.emplace(std::move(key), stage_exact(1));
    }
    state.resident_contributions.add(contributions);
    const auto id = static_cast<std::uint32_t>(state.currents.size());
    EXPECT_TRUE(state.keys.insert(current.key, id));
    state.currents.push_back(std::move(current));
    state.support_size_lists[size - 1].push_back(id);
    return id;
  }
  test::Outcome reconcile() {
    return outcome_of([&] {
      reconcile_stage_reflections(stage_start, state, state.support_size_lists[2], certificates, 4);
    });
  }
};

TEST(StageReflections, ProvenPairsKeepTheirForwardMember) {
  StageFixture f;
  // Current 1 reads backward (3, 2, 1), current 2 forward: the higher ID is canonical.
  f.add(stage_word({3, 2, 1}), stage_exact(0, 1), 0, 2);
  f.add(stage_word({1, 2, 3}), stage_exact(0, -1), 0, 3);
  f.add(LCColorState(5, {}, {}), stage_exact(1), 0, 1);
  EXPECT_EQ(f.state.resident_contributions.value(), 6u);
  ASSERT_EQ(f.reconcile(), test::ok());
  ASSERT_EQ(f.certificates.size(), 1u);
  EXPECT_EQ(f.certificates[0].first_member, 2u);  // the IDs before renumbering
  EXPECT_EQ(f.certificates[0].second_member, 1u);
  EXPECT_EQ(f.certificates[0].source_permutation, (std::vector<std::uint32_t>{0, 3, 2, 1}));
  // The canonical member moves down to 1, the next current to 2; the reflected member's two
  // contributions leave the resident count.
  ASSERT_EQ(f.state.currents.size(), 3u);
  EXPECT_EQ(f.state.currents[1].reflection_certificate, 0u);
  EXPECT_EQ(f.state.currents[1].contributions.size(), 3u);
  EXPECT_EQ(f.state.support_size_lists[2], (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(f.state.keys.find(f.state.currents[2].key), 2u);
  EXPECT_EQ(f.state.resident_contributions.value(), 4u);
}

TEST(StageReflections, UnprovenCurrentsLoseTheirProofs) {
  // Phases whose product is -1: both kept, both without proof.
  StageFixture f;
  f.add(stage_word({3, 2, 1}), stage_exact(1), 0, 1);
  f.add(stage_word({1, 2, 3}), stage_exact(-1), 0, 1);
  ASSERT_EQ(f.reconcile(), test::ok());
  EXPECT_TRUE(f.certificates.empty());
  ASSERT_EQ(f.state.currents.size(), 3u);
  EXPECT_FALSE(f.state.currents[1].reflection_proof.has_value());
  EXPECT_FALSE(f.state.currents[2].reflection_proof.has_value());

  // A word without its mirror in the stage loses its proof; a current without an adjoint word keeps
  // its proof; the IDs stay dense.
  StageFixture g;
  g.add(stage_word({1, 2, 3}), stage_exact(1), 0, 1);
  g.add(LCColorState(5, {}, {}), stage_exact(1), 0, 1);
  ASSERT_EQ(g.reconcile(), test::ok());
  EXPECT_FALSE(g.state.currents[1].reflection_proof.has_value());
  EXPECT_TRUE(g.state.currents[2].reflection_proof.has_value());
  EXPECT_EQ(g.state.support_size_lists[2], (std::vector<std::uint32_t>{1, 2}));

  // Orientation is whether the smallest slot comes before the largest: (1, 3, 2) reads forward and
  // its reversal (2, 3, 1) backward, a proper pair.
  StageFixture h;
  h.add(stage_word({1, 3, 2}), stage_exact(0, 1), 0, 1);
  h.add(stage_word({2, 3, 1}), stage_exact(0, -1), 0, 1);
  ASSERT_EQ(h.reconcile(), test::ok());
  EXPECT_EQ(h.certificates.size(), 1u);
}

TEST(StageReflections, Refusals) {
  StageFixture f;
  f.stage_start = 5;
  EXPECT_EQ(f.reconcile(), test::invalid_argument("recurrence reflection stage starts beyond current storage"));
  StageFixture g;
  const std::uint32_t first = g.add(stage_word({1, 2, 3}), std::nullopt, 0, 1);
  g.add(LCColorState(5, {}, {}), std::nullopt, first, 1);
  EXPECT_EQ(g.reconcile(),
            test::invalid_argument("recurrence stage current depends on another current in the same stage"));
  StageFixture h;
  h.add(stage_word({3, 2, 1}), stage_exact(0, 1), 0, 1);
  h.add(stage_word({1, 2, 3}), stage_exact(0, -1), 0, 1);
  h.state.currents[2].reflection_proof->color_identity_digest = Sha256Digest{9};
  EXPECT_EQ(h.reconcile(), test::invalid_argument("canonical reflection proof carries a stale dynamic color identity"));
  StageFixture i;
  i.add(stage_word({1, 2, 3}), stage_exact(1), 0, 1);
  EXPECT_EQ(outcome_of([&] {
              (void)reflection_current_color_state(i.state.color_states.states(), i.state.currents, 9);
            }),
            test::invalid_argument("reflection current index is absent"));
}

}  // namespace
}  // namespace trindle
