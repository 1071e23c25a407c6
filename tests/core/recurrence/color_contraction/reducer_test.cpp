/*
 * Tests the symmetric-group colour reducer and the iterator over contraction entries against small
 * hand-made inputs. The reducer tests combine a reduction, a workspace and amplitude planes, then
 * look either at the exact failure text or at the per-lane sums left in the workspace. The
 * amplitude path they exercise runs from component and local group to an ordered position, from
 * there to a destination, and from the destination to an offset in the real and imaginary planes.
 * The entry tests decode a payload and compare the walked groups and destinations with lists
 * worked out by hand.
 */
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/color_contraction/contraction_entries.hpp"
#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Failure;
using test::failure_of;
using test::hand_made_reduction;

// Stands in for the per-destination record type of the helicity planes. The value at index d is
// the helicity that destination d belongs to.
struct ReducerRecord {
  std::uint32_t resolved_helicity = 0;
};

// Two local groups of degree 2 and two components: local group t of component s is at ordered
// position 2t + s, whose destination is 3 - (2t + s).
RecurrenceColorContraction two_component_contraction() {
  // Component 0 uses positions 0 and 2, so its local groups 0 and 1 read destinations 3 and 1.
  // Component 1 uses positions 1 and 3 and reads destinations 2 and 0. The tests below rely on
  // these numbers.
  RecurrenceColorContraction contraction;
  contraction.component_count = 2;
  contraction.ordered_destinations = {3, 2, 1, 0};
  return contraction;
}

// Each case breaks one precondition on the arguments while the amplitude planes stay empty, so the
// expected text also shows that the argument checks come before the gather. The 536870912 bytes in
// the budget message are 2^29, or 512 MiB.
TEST(SymmetricGroupColorReducer, RefusesBeforeReadingAnyAmplitude) {
  const auto two = test::shared_plan(2);
  const SymmetricGroupColorReduction reduction = hand_made_reduction(two, 1, 2);
  const RecurrenceColorContraction contraction = two_component_contraction();
  const AmplitudeDestinationPlanes nothing{};  // any read would fail
  const struct {
    std::string name;
    SymmetricGroupColorReduction reduction;
    std::size_t workspace_degree;
    std::size_t lanes;
    Failure failure;
  } cases[] = {
      {"no lanes", reduction, 2, 0,
       {"InvalidArgument", "symmetric-group color reduction exceeds its positive lane capacity"}},
      {"beyond the budget", hand_made_reduction(two, 1, 40000000), 2, 5,
       {"InvalidArgument", "symmetric-group color tile of 5 lanes exceeds the 536870912-byte workspace budget"}},
      {"workspace of another degree", reduction, 3, 2,
       {"Integrity", "symmetric-group color workspace does not match its contraction plan"}},
  };
  for (const auto& c : cases) {
    const SymmetricGroupColorReduction other = hand_made_reduction(test::shared_plan(c.workspace_degree), 1, 2);
    // The workspace is sized from a reduction with 2 local groups, not from c.reduction. The
    // budget case claims 40000000 local groups, and sizing a real workspace from it would attempt
    // the very allocation that the check is there to refuse.
    SymmetricGroupWorkspace workspace(c.workspace_degree == 2 ? reduction : other, 4);
    workspace.reduced.assign(4, 7.0);
    EXPECT_EQ(failure_of([&] {
                symmetric_group_color_reduce(c.reduction, workspace, c.lanes, {contraction, 0, nothing});
              }),
              c.failure)
        << c.name;
    // The 7.0 values are a marker: a refused call must leave the previous result alone, without
    // even clearing it.
    EXPECT_EQ(workspace.reduced, std::vector<double>(4, 7.0)) << c.name;
  }
}

// Each case spoils one link of the lookup for a single component and expects the message for that
// link. Messages distinguish a missing position, a missing real or imaginary destination, and a
// tile with fewer points than lanes.
TEST(SymmetricGroupColorReducer, GatherFailuresNameTheMissingPlane) {
  const SymmetricGroupColorReduction reduction = hand_made_reduction(test::shared_plan(2), 1, 2);
  // Four destinations 4 apart fill 16 values. Destination 3 starts at 12 and needs indices 12 to
  // 14 for 3 lanes, so a plane of 13 values holds its first point but not the other two.
  const std::vector<double> full(16, 1.0), short_plane(13, 1.0);
  const std::vector<ReducerRecord> records{{0}, {1}, {0}, {1}};
  // Destinations 0..3, tiles of 3 points 4 apart; one component reduced with 3 lanes.
  const struct {
    std::string name;
    std::uint32_t component;
    std::vector<std::uint32_t> ordered_destinations;
    std::size_t destination_count;
    std::size_t real, imaginary, tile;
    // An empty value selects no helicity, which differs from selecting helicity 0. With 0
    // selected, local group 0 of component 0 goes to destination 3, whose record says helicity 1,
    // and the destination counts as absent.
    std::optional<std::uint32_t> selected;
    std::size_t records;
    std::string message;
  } cases[] = {
      {"no ordered position", 1, {3, 2, 1}, 4, 16, 16, 3, {}, 4,
       "symmetric-group recurrence local group has no amplitude destination"},
      {"destination past the count", 0, {3, 2, 4, 0}, 4, 16, 16, 3, {}, 4,
       "symmetric-group recurrence real amplitude destination is absent"},
      {"short real plane", 0, {3, 2, 1, 0}, 4, 13, 16, 3, {}, 4,
       "symmetric-group recurrence real amplitude destination is absent"},
      {"short imaginary plane", 0, {3, 2, 1, 0}, 4, 16, 13, 3, {}, 4,
       "symmetric-group recurrence imaginary amplitude destination is absent"},
      {"tile shorter than the lanes", 0, {3, 2, 1, 0}, 4, 16, 16, 2, {}, 4,
       "symmetric-group recurrence real amplitude tile is too short"},
      {"destination of another helicity", 0, {3, 2, 1, 0}, 4, 16, 16, 3, 0u, 4,
       "symmetric-group recurrence real amplitude destination is absent"},
      {"no record for the destination", 0, {1, 2, 3, 0}, 4, 16, 16, 3, {}, 3,
       "symmetric-group recurrence real amplitude destination is absent"},
  };
  for (const auto& c : cases) {
    RecurrenceColorContraction contraction = two_component_contraction();
    contraction.ordered_destinations = c.ordered_destinations;
    // Both operands are const vectors of the same type, so the conditional yields a reference and
    // the span views a vector that outlives the call, not a temporary copy.
    const std::span<const double> real = std::span(c.real == 16 ? full : short_plane);
    const std::span<const double> imaginary = std::span(c.imaginary == 16 ? full : short_plane);
    SymmetricGroupWorkspace workspace(reduction, 3);
    // The plain planes carry neither a selection nor records, so a case that needs either one goes
    // through the helicity entry point. With 3 records, destination 3, reached from position 2 in
    // the last case, has no record.
    const bool helicity = c.selected.has_value() || c.records < 4;
    if (helicity) {
      const HelicityAmplitudeDestinationPlanes<ReducerRecord> planes{
          c.selected, real, imaginary, std::span(records).first(c.records), static_cast<std::uint32_t>(c.tile), 4,
          static_cast<std::uint32_t>(c.destination_count)};
      EXPECT_EQ(failure_of([&] {
                  symmetric_group_color_reduce_for_helicity<ReducerRecord>(reduction, workspace, 3,
                                                                           {contraction, c.component, planes});
                }),
                (Failure{"Integrity", c.message}))
          << c.name;
    } else {
      const AmplitudeDestinationPlanes planes{real, imaginary, c.tile, 4, c.destination_count};
      EXPECT_EQ(failure_of([&] {
                  symmetric_group_color_reduce(reduction, workspace, 3, {contraction, c.component, planes});
                }),
                (Failure{"Integrity", c.message}))
          << c.name;
    }
  }
}

// With a channel count of 0 the result comes from the residual entries alone. One workspace serves
// the three reductions, which share degree, channel count and local group count, so values left by
// one call would show up in the next if they were not overwritten.
TEST(SymmetricGroupColorReducer, ResidualsAloneAndNothingAtAll) {
  const auto two = test::shared_plan(2);
  const RecurrenceColorContraction contraction = two_component_contraction();
  // Destination d's point l: (d + l, 1 - l).
  std::vector<double> real(12), imaginary(12);
  for (std::size_t d = 0; d < 4; ++d) {
    for (std::size_t l = 0; l < 3; ++l) {
      real[d * 3 + l] = static_cast<double>(d + l);
      imaginary[d * 3 + l] = 1.0 - static_cast<double>(l);
    }
  }
  const AmplitudeDestinationPlanes planes{real, imaginary, 3, 3, 4};

  SymmetricGroupColorReduction empty = hand_made_reduction(two, 0, 2);
  SymmetricGroupWorkspace workspace(empty, 3);
  // Stale values of 5.0 make the check meaningful: a reduction with nothing to add must still
  // write zeros to its lanes.
  workspace.reduced.assign(3, 5.0);
  symmetric_group_color_reduce(empty, workspace, 3, {contraction, 1, planes});
  EXPECT_EQ(std::vector<double>(workspace.reduced_lane_view(3).begin(), workspace.reduced_lane_view(3).end()),
            std::vector<double>(3, 0.0));

  // One residual of weight 1 pairing local group 1 with itself: |x|^2 of its amplitude, here
  // component 1 at ordered position 3, destination 0.
  SymmetricGroupColorReduction single = hand_made_reduction(two, 0, 2);
  // The entry list is shared and const, so it is replaced as a whole instead of being appended to.
  single.residual_entries = std::make_shared<const std::vector<SymmetricGroupResidualEntry>>(
      std::vector<SymmetricGroupResidualEntry>{{{1.0, 0.0}, 1, 1}});
  symmetric_group_color_reduce(single, workspace, 3, {contraction, 1, planes});
  for (std::size_t l = 0; l < 3; ++l) {
    // The three amplitudes are (0, 1), (1, 0) and (2, -1), giving 1, 1 and 5. Such small integers
    // are exact in binary, which allows equality without a tolerance.
    EXPECT_EQ(workspace.reduced[l], std::norm(std::complex<double>(real[l], imaginary[l]))) << l;
  }

  // A complex weight c between local groups 0 and 1 adds Re(c x_0 conj(x_1)).
  SymmetricGroupColorReduction mixed = hand_made_reduction(two, 0, 2);
  const std::complex<double> c{0.5, -2.0};
  mixed.residual_entries = std::make_shared<const std::vector<SymmetricGroupResidualEntry>>(
      std::vector<SymmetricGroupResidualEntry>{{c, 0, 1}});
  symmetric_group_color_reduce(mixed, workspace, 3, {contraction, 1, planes});
  for (std::size_t l = 0; l < 3; ++l) {
    // Component 1 finds local group 0 at destination 2, offset 6, and local group 1 at destination
    // 0. In lane 0, x0 is (2, 1) and x1 is (0, 1), so the sum is -3.5. Conjugating x0 instead
    // would give 4.5, so the imaginary part of the weight pins down which side is conjugated.
    const std::complex<double> x0{real[6 + l], imaginary[6 + l]}, x1{real[l], imaginary[l]};
    EXPECT_EQ(workspace.reduced[l], (c * x0 * std::conj(x1)).real()) << l;
  }
}

// Drains the iterator over the half-open range from begin to end and keeps the groups and
// destinations. Weights are left out and checked separately.
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> walked(
    const RecurrenceColorContraction& contraction, std::uint64_t begin, std::uint64_t end) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> out;
  RecurrenceColorContractionEntries entries(contraction, begin, end);
  while (const std::optional<RecurrenceColorContractionEntry> entry = entries.next()) {
    out.emplace_back(entry->left_group, entry->right_group, entry->left_destination, entry->right_destination);
  }
  return out;
}

TEST(RecurrenceColorContractionEntries, RunComponentMajorOverTheirRange) {
  // Repeated: entries (0,0), (0,1), (1,1) of local groups; local group l of component c is group
  // {1, 3, 0, 2}[2l + c], destinations the identity.
  const RecurrenceColorContraction repeated = decode_color_contraction_payload(test::repeated_payload().encode());
  using Walk = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>>;
  // Two components times three stored entries give six logical entries, numbered component * 3 +
  // entry. Index 4 is therefore component 1, entry (0,1), which maps to groups 3 and 2.
  EXPECT_EQ(walked(repeated, 0, 6),
            (Walk{{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 0, 0, 0}, {3, 3, 3, 3}, {3, 2, 3, 2}, {2, 2, 2, 2}}));
  EXPECT_EQ(walked(repeated, 4, 5), (Walk{{3, 2, 3, 2}}));
  RecurrenceColorContractionEntries weights(repeated, 1, 2);
  const RecurrenceColorContractionEntry second = *weights.next();
  // Index 1 is the off-diagonal entry (0,1) of component 0, hence the symmetry factor of 2. The
  // end of the range is exclusive, so the next call yields nothing.
  EXPECT_EQ(std::make_tuple(second.real_weight, second.imaginary_weight, second.symmetry_factor),
            std::make_tuple(-0.125, 0.0, 2.0));
  EXPECT_FALSE(weights.next().has_value());

  // Expanded: exactly the stored entries, groups as stored, destinations {3, 1, 0}.
  const RecurrenceColorContraction expanded = decode_color_contraction_payload(test::expanded_payload().encode());
  EXPECT_EQ(walked(expanded, 0, 3), (Walk{{0, 0, 3, 3}, {0, 1, 3, 1}, {1, 2, 1, 0}}));

  // An empty list yields nothing; a range past the logical entries is refused when made.
  test::ColorPayloadSpec none = test::repeated_payload();
  none.entries.clear();
  none.exact_factors.clear();
  EXPECT_TRUE(walked(decode_color_contraction_payload(none.encode()), 0, 0).empty());
  // The repeated payload has 6 logical entries, so 7 is the smallest end that lies outside it.
  EXPECT_EQ(failure_of([&] { RecurrenceColorContractionEntries(repeated, 0, 7); }),
            (Failure{"Internal", "recurrence color-contraction entries range: internal invariant violated"}));
}

}  // namespace
}  // namespace trindle
