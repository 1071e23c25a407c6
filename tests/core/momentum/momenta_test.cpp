/*
 * Checks how batches of external momenta are validated and read. The values come either as one
 * flat array ordered by point, leg and component, or as one list of legs per point; both become a
 * view that is read leg by leg or a whole point at a time. The shape and the optional crossing map
 * are checked when the view is made. Subviews and batches are compared by data pointer where it
 * matters whether values are shared or held separately.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "momentum/momenta.hpp"
#include "physics/physics_fixture.hpp"

namespace trindle {
namespace {

using test::ok;
using test::Outcome;
using test::outcome_of;

using test::integrity;
using test::invalid_argument;

// Values whose (point, leg, component) can be read back from the value: 100p + 10l + c.
std::vector<double> labelled_values(std::uint64_t points, std::uint64_t legs) {
  // Component c of leg l at point p lands at index 4(p × legs + l) + c. With 3 legs, point 1, leg
  // 2, component 3 is the value 123 at index 23. Values stay distinct for up to ten legs.
  std::vector<double> values;
  for (std::uint64_t p = 0; p < points; ++p) {
    for (std::uint64_t l = 0; l < legs; ++l) {
      for (int c = 0; c < 4; ++c) values.push_back(100.0 * p + 10.0 * l + c);
    }
  }
  return values;
}

// Must follow the same formula as labelled_values, since the tests compare what a view reads with
// this.
FourMomentum labelled(std::uint64_t p, std::uint64_t l) {
  return {100.0 * p + 10.0 * l, 100.0 * p + 10.0 * l + 1, 100.0 * p + 10.0 * l + 2, 100.0 * p + 10.0 * l + 3};
}

// Each output leg takes the caller's leg of the same index with factor 1.
std::vector<InputCrossingEntry> identity_map(std::uint64_t legs) {
  std::vector<InputCrossingEntry> map;
  for (std::uint64_t l = 0; l < legs; ++l) map.push_back({l, l, 1.0});
  return map;
}

// Where a case breaks more than one rule, the expected error shows which check runs first. Zero
// points, for instance, is reported even when the value count is 0 as well.
TEST(MomentumView, ChecksTheShapeInOrder) {
  const std::vector<double> values = labelled_values(2, 3);  // 24 values
  const std::vector<InputCrossingEntry> short_map = identity_map(2);
  const std::vector<InputCrossingEntry> full_map = identity_map(3);
  struct Case {
    std::size_t value_count;
    std::uint64_t points;
    std::uint64_t legs;
    OptionalCrossingMap map;
    Outcome expected;
  };
  // 2^62 legs × 4 is 2^64, which would wrap to 0 in 64 bits; 2^61 points × 12 overflows only in
  // the second product. The map with two entries for three legs gives an integrity error, unlike
  // the argument errors of the other refused cases.
  const Case cases[] = {
      // No points is refused before the value count is looked at.
      {0, 0, 3, std::nullopt, invalid_argument("point_count must be positive")},
      {24, 0, 3, std::nullopt, invalid_argument("point_count must be positive")},
      // Leg count × 4 overflows, then point count × that product does.
      {24, 1, std::uint64_t{1} << 62, std::nullopt, invalid_argument("momentum shape overflow")},
      {24, std::uint64_t{1} << 61, 3, std::nullopt, invalid_argument("momentum shape overflow")},
      {23, 2, 3, std::nullopt, invalid_argument("momenta contain 23 values, expected 24 for shape (2, 3, 4)")},
      {24, 2, 3, std::span<const InputCrossingEntry>(short_map),
       integrity("prevalidated input crossing lookup has an inconsistent length")},
      {24, 2, 3, std::span<const InputCrossingEntry>(full_map), ok()},
      {24, 2, 3, std::nullopt, ok()},
      {24, 6, 1, std::nullopt, ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.message);
    const std::span<const double> slice(values.data(), c.value_count);
    EXPECT_EQ(outcome_of([&] { MomentumBatch::validated_view(slice, c.points, c.legs, c.map); }), c.expected);
    // The shape check on its own takes no map, so it is compared only where there is none, and
    // there it must give the same outcome as the view.
    if (!c.map) {
      EXPECT_EQ(outcome_of([&] { check_momentum_batch_shape(c.value_count, c.points, c.legs); }), c.expected);
    }
  }
}

TEST(MomentumView, ContiguousViewReadsPointMajorValues) {
  const MomentumBatch batch = MomentumBatch::owned(labelled_values(3, 2), 3, 2);
  // The view reads the batch's values in place, so the batch has to live at least as long as the
  // view.
  const ValidatedMomentumView view = MomentumBatch::validated_view(batch.values(), 3, 2, std::nullopt);
  EXPECT_EQ(view.form(), ValidatedMomentumView::Form::Contiguous);
  EXPECT_EQ(view.point_count(), 3u);
  EXPECT_EQ(view.leg_count(), 2u);
  for (std::uint64_t p = 0; p < 3; ++p) {
    for (std::uint64_t l = 0; l < 2; ++l) EXPECT_EQ(leg_momentum(view, p, l), labelled(p, l));
  }
  PointLegs point(7);  // resized to the leg count
  point_momenta(view, 2, point);
  EXPECT_EQ(point, (PointLegs{labelled(2, 0), labelled(2, 1)}));
}

TEST(MomentumView, CrossingMapPermutesAndScalesLegs) {
  const std::vector<double> values = labelled_values(2, 3);
  // Output leg 0 is caller leg 1 negated, leg 1 is caller leg 2, leg 2 is caller leg 0 halved.
  const std::vector<InputCrossingEntry> map = {{0, 1, -1.0}, {1, 2, 1.0}, {2, 0, 0.5}};
  const ValidatedMomentumView view = MomentumBatch::validated_view(values, 2, 3, std::span(map));
  for (std::uint64_t p = 0; p < 2; ++p) {
    const FourMomentum p1 = labelled(p, 1);
    const FourMomentum p0 = labelled(p, 0);
    // The factor applies to all four components, energy included: at point 0, (10, 11, 12, 13)
    // becomes (-10, -11, -12, -13).
    EXPECT_EQ(leg_momentum(view, p, 0), (FourMomentum{-p1[0], -p1[1], -p1[2], -p1[3]}));
    EXPECT_EQ(leg_momentum(view, p, 1), labelled(p, 2));
    EXPECT_EQ(leg_momentum(view, p, 2), (FourMomentum{p0[0] * 0.5, p0[1] * 0.5, p0[2] * 0.5, p0[3] * 0.5}));
  }
  PointLegs point;
  point_momenta(view, 1, point);
  // Reading a whole point goes through the same map as reading a single leg.
  EXPECT_EQ(point[1], labelled(1, 2));
}

TEST(MomentumView, CrossingMapWithASourceOutOfRangeIsRefused) {
  // The runtime's lookup is built in range; one that is not would read past the point.
  const std::vector<double> values = labelled_values(1, 2);
  // The map has the right length, two entries for two legs, so only its source index can be
  // refused. Caller leg 2 would start at value 8 of an 8-value array.
  const std::vector<InputCrossingEntry> map = {{0, 0, 1.0}, {1, 2, 1.0}};
  const Outcome outcome = outcome_of([&] { MomentumBatch::validated_view(values, 1, 2, std::span(map)); });
  EXPECT_EQ(outcome.kind, "Internal");
}

TEST(MomentumView, PerPointViewChecksEveryEntry) {
  const auto legs = [](std::size_t n) { return PointLegs(n, FourMomentum{1, 0, 0, 1}); };
  // Two entries have the wrong length, 3 and 5; the first one in order is reported.
  const std::vector<PointLegs> mixed = {legs(4), legs(3), legs(4), legs(5)};
  const std::vector<PointLegs> none;
  EXPECT_EQ(outcome_of([&] { check_point_leg_count(none, 4); }), invalid_argument("point_count must be positive"));
  EXPECT_EQ(outcome_of([&] { check_point_leg_count(mixed, 4); }),
            invalid_argument("momentum point contains 3 external legs, expected 4"));

  const std::vector<PointLegs> entries = {{{1, 2, 3, 4}, {5, 6, 7, 8}}, {{9, 10, 11, 12}, {13, 14, 15, 16}}};
  const ValidatedMomentumView view = check_point_leg_count(entries, 2);
  EXPECT_EQ(view.form(), ValidatedMomentumView::Form::PerPoint);
  EXPECT_EQ(view.point_count(), 2u);
  EXPECT_EQ(leg_momentum(view, 1, 0), (FourMomentum{9, 10, 11, 12}));
  // holds() takes a zero-based leg, so with two legs 1 is the last one held.
  EXPECT_TRUE(PointMomenta(view, 1).holds(1));
  EXPECT_FALSE(PointMomenta(view, 1).holds(2));
}

TEST(MomentumView, SubviewsKeepFormAndCrossing) {
  const std::vector<double> values = labelled_values(4, 2);
  const std::vector<InputCrossingEntry> map = {{0, 1, -1.0}, {1, 0, 1.0}};
  const ValidatedMomentumView whole = MomentumBatch::validated_view(values, 4, 2, std::span(map));

  // Ranges are half-open and must contain at least one point: the cases are empty, reversed, past
  // the end, and empty at the end.
  for (const auto& [start, end] : {std::pair<std::uint64_t, std::uint64_t>{2, 2}, {3, 2}, {0, 5}, {4, 4}}) {
    EXPECT_EQ(outcome_of([&] { MomentumBatch::subview(whole, start, end); }),
              invalid_argument("momentum batch subview has an invalid point range"));
  }

  const ValidatedMomentumView sub = MomentumBatch::subview(whole, 1, 3);
  EXPECT_EQ(sub.form(), ValidatedMomentumView::Form::Contiguous);
  EXPECT_EQ(sub.point_count(), 2u);
  // One skipped point is 2 legs × 4 components, hence 8 values.
  EXPECT_EQ(sub.values().data(), values.data() + 8);  // in place, no copy
  for (std::uint64_t p = 0; p < 2; ++p) {
    // Point p of the subview is point p + 1 of the whole, and the crossing must still apply to it.
    for (std::uint64_t l = 0; l < 2; ++l) EXPECT_EQ(leg_momentum(sub, p, l), leg_momentum(whole, p + 1, l));
  }

  // The full range is allowed and keeps the same values, point count and map.
  const ValidatedMomentumView all = MomentumBatch::subview(whole, 0, 4);
  EXPECT_EQ(all.values().data(), whole.values().data());
  EXPECT_EQ(all.values().size(), whole.values().size());
  EXPECT_EQ(all.point_count(), whole.point_count());
  EXPECT_TRUE(all.crossing_map().has_value());

  const std::vector<PointLegs> entries = {{{1, 0, 0, 1}}, {{2, 0, 0, 2}}, {{3, 0, 0, 3}}};
  const ValidatedMomentumView per_point = check_point_leg_count(entries, 1);
  const ValidatedMomentumView tail = MomentumBatch::subview(per_point, 1, 3);
  EXPECT_EQ(tail.form(), ValidatedMomentumView::Form::PerPoint);
  EXPECT_EQ(tail.point_count(), 2u);
  // Point 0 of the tail is the second entry of the list.
  EXPECT_EQ(leg_momentum(tail, 0, 0), (FourMomentum{2, 0, 0, 2}));
}

TEST(MomentumView, BatchBorrowsOrOwnsItsValues) {
  const std::vector<double> values = labelled_values(1, 1);
  const MomentumBatch borrowed = MomentumBatch::borrowed(values, 1, 1);
  // A borrowed batch points at the caller's array, which must therefore outlive it.
  EXPECT_EQ(borrowed.values().data(), values.data());
  MomentumBatch owned = MomentumBatch::owned(values, 1, 1);
  // After the move the values must still be readable from the new object, and in storage apart
  // from the caller's vector.
  const MomentumBatch moved = std::move(owned);
  EXPECT_NE(moved.values().data(), values.data());
  EXPECT_EQ(std::vector<double>(moved.values().begin(), moved.values().end()), values);
  EXPECT_EQ(moved.value_count(), 4u);
  EXPECT_EQ(moved.point_count(), 1u);
}

}  // namespace
}  // namespace trindle
