/*
 * Calls three groups of low-level routines directly: the colour-ordered three-vector current, the
 * stores that scale components into split real and imaginary planes, and the ordered lookup of
 * source-state descriptors. The current is held against a textbook formula. The stores write into
 * plain vectors through a workspace view, where component c at point p sits at c x pitch + p, and
 * return 0 when everything fits or 4 when a component falls outside. The lookup relies on a table
 * sorted by source_state_key_less, so its test checks that order before searching.
 */
#include "arena_plan/interaction_routines.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/executor_fixture.hpp"

namespace trindle {
namespace {

using test::Cx;

TEST(InteractionRoutines, ThreeVectorCurrentMatchesItsFormulaAndVanishesForEqualParents) {
  const std::array<Cx, 4> j1 = {Cx(0.3, -1), Cx(1.5, 0.25), Cx(-0.5, 2), Cx(0.75, -0.125)};
  const std::array<Cx, 4> j2 = {Cx(-1, 0.5), Cx(0.2, 0.3), Cx(1.25, -0.75), Cx(-0.4, 1)};
  const std::array<double, 4> k1 = {3, 1, -0.5, 2}, k2 = {2.5, -1, 0.25, 1};
  const Cx dot = test::minkowski(j1, j2), second = test::minkowski(k2, j1), first = test::minkowski(k1, j2);
  std::array<Cx, 4> out;
  // The pairs are crossed: the contraction of k2 with j1 goes with j2, and that of k1 with j2 goes
  // with j1.
  color_ordered_three_vector_current(out, {dot, k1, k2, second, j2, first, j1});
  const test::CxVec expected = test::textbook_three_vector(j1, j2, k1, k2);
  for (int mu = 0; mu < 4; ++mu) EXPECT_TRUE(test::near_complex(out[mu], expected[mu])) << mu;

  const Cx self = test::minkowski(j1, j1), contraction = test::minkowski(k1, j1);
  // With one current and one momentum on both sides, the momentum difference is zero and the two
  // contraction terms cancel, so the result is compared exactly and not within a tolerance.
  color_ordered_three_vector_current(out, {self, k1, k1, contraction, j1, contraction, j1});
  for (int mu = 0; mu < 4; ++mu) EXPECT_EQ(out[mu], Cx(0.0)) << mu;
}

TEST(InteractionRoutines, ScaledStoresStopAtThePlaneEnd) {
  // Three components of pitch 4: component 1 at point 2 leaves room for two components.
  std::vector<double> re(12, -7.0), im(12, -7.0);
  const DirectWorkspaceView view{re.data(), im.data(), 12, nullptr, nullptr, 0, 4};
  const std::array<Cx, 4> values = {Cx(1, 2), Cx(3, 4), Cx(5, 6), Cx(7, 8)};
  // The four indices are 6, 10, 14 and 18 against a length of 12: the first two are stored, the
  // third stops the call with 4. Element 11 still holds the filler -7.
  EXPECT_EQ(write_scaled_components4(view, 1, 2, values, 0.0, 1.0), 4);
  EXPECT_EQ(Cx(re[6], im[6]), Cx(-2, 1));  // i x (1 + 2i)
  EXPECT_EQ(Cx(re[10], im[10]), Cx(-4, 3));
  EXPECT_EQ(re[11], -7.0);
  // The last component index equal to the length: the earlier ones are written.
  const std::array<Cx, 2> pair = {Cx(0.5, -0.25), Cx(9, 9)};
  // Index 11 is the last element and the next component would land on 15, so a return of 4 does
  // not mean that nothing was written.
  EXPECT_EQ(write_scaled_components2(view, 2, 3, pair, 1.0, 0.0), 4);
  EXPECT_EQ(Cx(re[11], im[11]), pair[0]);
  // A scale of 1 copies; 16 components need 16 x pitch elements.
  std::vector<double> wide_re(64), wide_im(64);
  const DirectWorkspaceView wide{wide_re.data(), wide_im.data(), 64, nullptr, nullptr, 0, 4};
  std::array<Cx, 16> tensor;
  for (int c = 0; c < 16; ++c) tensor[c] = Cx(c, -c);
  EXPECT_EQ(write_scaled_components16(wide, 0, 3, tensor, 1.0, 0.0), 0);
  for (int c = 0; c < 16; ++c) EXPECT_EQ(Cx(wide_re[c * 4 + 3], wide_im[c * 4 + 3]), tensor[c]) << c;
  // Starting one component later puts the sixteenth at 16 x 4 + 0 = 64, one past the end; the call
  // above ended on 63 and fitted.
  EXPECT_EQ(write_scaled_components16(wide, 1, 0, tensor, 1.0, 0.0), 4);
  // An index that overflows 64 bits is outside.
  EXPECT_EQ(write_scaled_components2(DirectWorkspaceView{re.data(), im.data(), 12, nullptr, nullptr, 0, 0xFFFFFFFF},
                                     0xFFFFFFFF, 0, pair, 1.0, 0.0),
            4);
}

TEST(InteractionRoutines, StateDescriptorsAreFoundByKeyOrder) {
  const auto record = [](DirectSourceStateKey key, std::int32_t helicity) {
    DirectSourceStateRecord r;
    r.key = key;
    r.descriptor = {0, 0, 0, helicity, 0, 0, 3};
    return r;
  };
  using Key = DirectSourceStateKey;
  // Ascending: spin -1 before 0 before 7, then variant keys (1, 5) before (2, 0).
  const std::vector<DirectSourceStateRecord> table = {record(Key::spin_state(-1), 10), record(Key::spin_state(0), 11),
                                                      record(Key::spin_state(7), 12),
                                                      record(Key::runtime_variant(1, 5), 13),
                                                      record(Key::runtime_variant(2, 0), 14)};
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_TRUE(source_state_key_less(table[i - 1].key, table[i].key));
  // The kind of key is compared before its value, so even the largest spin state sorts before the
  // smallest variant.
  EXPECT_TRUE(source_state_key_less(Key::spin_state(0x7FFFFFFF), Key::runtime_variant(0, 0)));
  // Each prefix of the table is searched for each of its keys, which covers odd and even lengths
  // and both ends.
  for (std::size_t n = 1; n <= table.size(); ++n) {
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(find_source_state_descriptor(table.data(), n, table[i].key).helicity, 10 + std::int32_t(i)) << n;
    }
  }
  // Absent keys that fall before the first entry, into gaps between entries, and after the last
  // one.
  const Key absent[] = {Key::spin_state(-2), Key::spin_state(1), Key::runtime_variant(1, 4),
                        Key::runtime_variant(2, 1), Key::runtime_variant(0, 7)};
  for (const Key& key : absent) {
    const DirectSourceStateDescriptor found = find_source_state_descriptor(table.data(), table.size(), key);
    EXPECT_FALSE(found.found());
    EXPECT_EQ(found.mass_tag, kSourceStateAbsentTag);
  }
  EXPECT_FALSE(find_source_state_descriptor(nullptr, 0, Key::spin_state(0)).found());
  EXPECT_FALSE(find_source_state_descriptor(table.data(), 0, Key::spin_state(-1)).found());
  // Only the low byte of the variant word is the variant.
  EXPECT_EQ(find_source_state_descriptor(table.data(), table.size(), Key{0x100, 7, 0}).helicity, 12);
}

}  // namespace
}  // namespace trindle
