/*
 * Checks the building blocks of leading-colour states: words of source slots, the forests made of
 * them, and the ports that expose strand ends. A trace is stored as its least rotation, so
 * equality of components and states can compare stored words directly. States are built from ports
 * and components and validated in the constructor, then mirrored by reversal or created from
 * source seeds. In a port, the first number is the component's index and the second the end, 0 for
 * the start and 1 for the finish. Refusals are compared by their full message, which also fixes
 * the order of the checks.
 */
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color/lc_color.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

using Slots = std::vector<std::uint32_t>;
constexpr LCColorComponentKind kOpen = LCColorComponentKind::OpenString;
constexpr LCColorComponentKind kAdjoint = LCColorComponentKind::AdjointSegment;
constexpr LCColorComponentKind kTrace = LCColorComponentKind::Trace;

// Copies the slots out, so the result may be kept after a temporary component is gone.
Slots slots_of(const LCColorComponent& component) {
  return {component.source_slots().begin(), component.source_slots().end()};
}

// Rotation keeps the cyclic order and is not sorting: 5 2 9 has the rotations 2 9 5 and 9 5 2, and
// the least is 2 9 5, not 2 5 9. Open and adjoint words have distinct ends and stay as given. The
// case with 4294967295 needs unsigned comparison, since as a signed number it would come before 0.
TEST(LCColorComponent, TracesTakeTheirLeastRotation) {
  const struct {
    Slots word;
    LCColorComponentKind kind;
    Slots stored;
  } cases[] = {
      {{5, 2, 9}, kTrace, {2, 9, 5}},
      {{5, 2, 9}, kOpen, {5, 2, 9}},
      {{5, 2, 9}, kAdjoint, {5, 2, 9}},
      {{7}, kTrace, {7}},
      {{3, 1, 2, 0}, kTrace, {0, 3, 1, 2}},
      {{4294967295u, 0}, kTrace, {0, 4294967295u}},
  };
  for (const auto& c : cases) {
    const LCColorComponent component(c.word, c.kind);
    EXPECT_EQ(slots_of(component), c.stored);
    EXPECT_EQ(component.kind(), c.kind);
  }
  // Repeats and empty words are refused for each kind, so neither rule depends on whether the word
  // is rotated.
  for (const LCColorComponentKind kind : {kOpen, kAdjoint, kTrace}) {
    EXPECT_EQ(outcome_of([&] { LCColorComponent({2, 2}, kind); }),
              test::invalid_argument("an LC color component cannot contain a source slot more than once"));
    EXPECT_EQ(outcome_of([&] { LCColorComponent({}, kind); }),
              test::invalid_argument("an LC color component cannot have an empty source word"));
  }
  EXPECT_EQ(outcome_of([&] {
              Slots long_word(40);
              std::iota(long_word.begin(), long_word.end(), 0);
              // Slot 17 now stands at positions 17 and 39 of a 40-slot word, so a check of
              // neighbours alone would miss the repeat.
              long_word.back() = 17;
              LCColorComponent(long_word, kOpen);
            }),
            test::invalid_argument("an LC color component cannot contain a source slot more than once"));
}

// Compares the stored word with a brute-force minimum over all rotations. The fixed seed makes a
// failing word come up again on the next run.
TEST(LCColorComponent, EveryRotationOfAWordCanonicalisesToTheLeastOne) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    Slots pool(12);
    std::iota(pool.begin(), pool.end(), 100);
    std::shuffle(pool.begin(), pool.end(), random);
    // The length runs from 1 to 9. Taking a prefix of a shuffled pool keeps the slots distinct, as
    // the constructor requires.
    const Slots word(pool.begin(), pool.begin() + 1 + static_cast<std::ptrdiff_t>(random() % 9));
    Slots least = word;
    for (std::size_t r = 0; r < word.size(); ++r) {
      Slots rotation = word;
      std::rotate(rotation.begin(), rotation.begin() + static_cast<std::ptrdiff_t>(r), rotation.end());
      // Vectors compare lexicographically, the order in which the stored rotation has to be least.
      least = std::min(least, rotation);
    }
    for (std::size_t r = 0; r < word.size(); ++r) {
      Slots rotation = word;
      std::rotate(rotation.begin(), rotation.begin() + static_cast<std::ptrdiff_t>(r), rotation.end());
      ASSERT_EQ(slots_of(LCColorComponent(rotation, kTrace)), least);
    }
  }
}

LCColorState state_of(std::vector<LCColorPort> ports, std::vector<LCColorComponent> components,
                      std::uint32_t shape_kind = 4) {
  return LCColorState(shape_kind, std::move(ports), std::move(components));
}

// A single carrier exists when the exposed ports sit on one component; ports on two components, or
// none at all, give nullopt. An empty forest without ports is a valid state.
TEST(LCColorState, ChecksItsForestAndPorts) {
  const LCColorComponent open12({1, 2}, kOpen);
  const LCColorComponent trace345({3, 4, 5}, kTrace);
  const LCColorState both_ends = state_of({{0, 0}, {0, 1}}, {open12});
  EXPECT_EQ(both_ends.single_carrier(), 0u);
  EXPECT_EQ(state_of({{1, 1}, {0, 0}}, {open12, LCColorComponent({6}, kOpen)}).single_carrier(), std::nullopt);
  EXPECT_EQ(state_of({}, {open12}).single_carrier(), std::nullopt);
  EXPECT_EQ(state_of({}, {}).components().size(), 0u);

  // Closed traces have no ends to expose, and an end may be bound once even if the repeat is not
  // adjacent, as in the ports {0, 1}, {0, 0}, {0, 1}.
  const struct {
    const char* name;
    std::vector<LCColorPort> ports;
    std::vector<LCColorComponent> components;
    std::string message;
  } refusals[] = {
      {"slot in two components", {}, {open12, LCColorComponent({7, 2}, kOpen)},
       "a dynamic LC color state cannot duplicate colored source slots"},
      {"port beyond the forest", {{1, 0}}, {open12}, "LC color result port is outside the color forest"},
      {"port on a trace", {{1, 0}}, {open12, trace345}, "a closed LC trace cannot expose a result port"},
      {"one end twice", {{0, 1}, {0, 0}, {0, 1}}, {open12},
       "two LC color result ports cannot bind the same strand endpoint"},
      // Ports are judged one by one: the repeat comes before the port beyond the forest.
      {"repeat before range", {{0, 1}, {0, 1}, {5, 0}}, {open12},
       "two LC color result ports cannot bind the same strand endpoint"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(outcome_of([&] { state_of(c.ports, c.components); }), test::invalid_argument(c.message)) << c.name;
  }
}

// Reversal turns each word round and also reverses the order of the components, so with two
// components index 0 becomes 1, and the ends swap. Port {0, 1} therefore becomes {1, 0}. The trace
// 3 4 5 reads 5 4 3 backwards and is stored as 3 5 4.
TEST(LCColorState, ReversalMirrorsComponentsAndPorts) {
  const LCColorState state = state_of({{0, 1}}, {LCColorComponent({1, 2}, kOpen), LCColorComponent({3, 4, 5}, kTrace)});
  const LCColorState reversed = state.reversed();
  ASSERT_EQ(reversed.components().size(), 2u);
  EXPECT_EQ(reversed.components()[0], LCColorComponent({3, 5, 4}, kTrace));
  EXPECT_EQ(slots_of(reversed.components()[0]), (Slots{3, 5, 4}));
  EXPECT_EQ(reversed.components()[1], LCColorComponent({2, 1}, kOpen));
  EXPECT_EQ(std::vector<LCColorPort>(reversed.result_ports().begin(), reversed.result_ports().end()),
            (std::vector<LCColorPort>{{1, 0}}));
  EXPECT_EQ(reversed.shape_kind(), state.shape_kind());
  EXPECT_EQ(LCColorState::reverse_component(LCColorComponent({8, 6, 7}, kAdjoint)),
            LCColorComponent({7, 6, 8}, kAdjoint));

  // Reversing twice must restore the state exactly. The second state has three components, so one
  // keeps its index, and lists its ports out of component order.
  const LCColorState states[] = {
      state,
      state_of({{2, 0}, {0, 1}, {2, 1}}, {LCColorComponent({9, 1, 4}, kAdjoint), LCColorComponent({8, 2, 6, 3}, kTrace),
                                          LCColorComponent({5, 7}, kOpen)}),
      state_of({}, {}),
  };
  for (const LCColorState& s : states) EXPECT_EQ(s.reversed().reversed(), s);
}

LcColorSourceSeed singleton_seed(LCColorComponentKind kind, LCComponentRole role = LCComponentRole::Active) {
  LcColorSourceSeed seed;
  seed.operation = LcSourceSeedOperation::Singleton;
  seed.component_kind = kind;
  seed.component_role = role;
  seed.shape_kind = 11;
  return seed;
}

// The representation decides which ends a single-slot strand exposes: 3 the finish, -3 the start,
// and 8 both, finish first. That port order matters to wirings, which refer to ports by position.
TEST(LCColorState, SourceSeeds) {
  const struct {
    std::int32_t representation;
    std::vector<LCColorPort> ports;
  } singletons[] = {{3, {{0, 1}}}, {-3, {{0, 0}}}, {8, {{0, 1}, {0, 0}}}};
  for (const auto& c : singletons) {
    const LCColorState state = lc_singleton_source_component(singleton_seed(kAdjoint), c.representation, 6);
    EXPECT_EQ(state, LCColorState(11, c.ports, {LCColorComponent({6}, kAdjoint)})) << c.representation;
    EXPECT_EQ(state.single_carrier(), 0u);
  }
  // Representation 1 is refused for a singleton but is the one the empty seed below accepts.
  EXPECT_EQ(outcome_of([] { lc_singleton_source_component(singleton_seed(kOpen), 1, 6); }),
            test::invalid_argument("a singleton LC source seed has unsupported representation 1"));
  // A passive seed fails after its component and ports: the representation is judged first.
  EXPECT_EQ(outcome_of([] { lc_singleton_source_component(singleton_seed(kAdjoint, LCComponentRole::Passive), 8, 6); }),
            test::invalid_argument("a colored LC source seed must expose active result ports"));
  EXPECT_EQ(outcome_of([] { lc_singleton_source_component(singleton_seed(kAdjoint, LCComponentRole::Passive), 5, 6); }),
            test::invalid_argument("a singleton LC source seed has unsupported representation 5"));

  // A default seed acts as the empty one: slot 6 is passed in but does not appear in the result,
  // which has the seed's shape and no components.
  LcColorSourceSeed empty;
  empty.shape_kind = 2;
  EXPECT_EQ(lc_singleton_source_component(empty, 1, 6), LCColorState(2, {}, {}));
  EXPECT_EQ(outcome_of([&] { lc_singleton_source_component(empty, 3, 6); }),
            test::invalid_argument("an empty LC source seed requires the singlet representation"));
}

}  // namespace
}  // namespace trindle
