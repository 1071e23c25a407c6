/*
 * Pins down how the lane capacity of a symmetric-group color workspace follows from its byte
 * budget, and how the buffers follow that capacity. Hand-made reductions supply the channel and
 * local-group counts, so sizes near a limit can be tried directly. The capacity function gives the
 * lane count that the budget allows; the workspace is created with, or grown to, a lane count and
 * checks that request itself. Refusals are compared by message, which shows the stage at which a
 * size was turned down.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::hand_made_reduction;

// The aliasing constructor with an empty owner gives a pointer without a control block, so nothing
// is deleted when the last copy goes. The plan has to outlive each reduction that holds this
// pointer.
std::shared_ptr<const SymmetricGroupFftPlan> degree_ten_shared() {
  // Shares the program's one degree-10 plan without copying it.
  return std::shared_ptr<const SymmetricGroupFftPlan>(std::shared_ptr<const SymmetricGroupFftPlan>{},
                                                      &test::degree_ten_plan());
}

TEST(SymmetricGroupWorkspace, LaneCapacityWithinTheBudget) {
  const auto three = test::shared_plan(3);
  const auto ten = degree_ten_shared();
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // A request of kMax leaves the budget as the only limit: 536870912 / 360 rounds down to 1491308.
  // With 40000000 local groups the gathered values alone, at 16 bytes each, take 640000000 bytes,
  // yet one lane is still granted.
  const struct {
    std::string name;
    SymmetricGroupColorReduction reduction;
    std::size_t requested;
    std::size_t lanes;
  } fits[] = {
      {"degree 3, 360 bytes a lane", hand_made_reduction(three, 1, 6), kMax, 1491308},
      {"within the request", hand_made_reduction(three, 1, 6), 17, 17},
      {"degree 10, one channel", hand_made_reduction(ten, 1, 3628800), kMax, 2},
      {"degree 10, two channels", hand_made_reduction(ten, 2, 7257600), kMax, 1},
      {"one lane beyond the budget", hand_made_reduction(three, 1, 40000000), 1, 1},
      {"one lane at the least", hand_made_reduction(three, 1, 40000000), 5, 1},
  };
  for (const auto& c : fits) {
    EXPECT_EQ(symmetric_group_lane_capacity(c.reduction, c.requested), c.lanes) << c.name;
  }

  // The one-lane minimum covers the budget only, not sizes that overflow. 2^60 local groups are a
  // valid count, but at 16 bytes per complex value they need 2^64 bytes. kMax - 8 is representable
  // until the lane's other elements are added.
  const struct {
    std::string name;
    SymmetricGroupColorReduction reduction;
    std::size_t requested;
    test::Failure failure;
  } refusals[] = {
      {"no lanes", hand_made_reduction(three, 1, 6), 0,
       {"InvalidArgument", "symmetric-group requested lane capacity must be positive"}},
      {"channels times order", hand_made_reduction(three, kMax / 2, 6), 1,
       {"Artifact", "recurrence color-contraction codec: symmetric-group transformed lane size overflows usize"}},
      {"local groups", hand_made_reduction(three, 1, kMax - 8), 1,
       {"Artifact", "recurrence color-contraction codec: symmetric-group lane workspace size overflows usize"}},
      {"bytes", hand_made_reduction(three, 1, std::size_t{1} << 60), 1,
       {"Artifact", "recurrence color-contraction codec: symmetric-group lane workspace bytes overflow usize"}},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(failure_of([&] { symmetric_group_lane_capacity(c.reduction, c.requested); }), c.failure) << c.name;
  }
}

TEST(SymmetricGroupWorkspace, CreatedZeroedGrownAndNeverShrunk) {
  const auto plan = test::shared_plan(3);
  // Eight local groups against order 6 keep the two sizes apart: two lanes need 2 * 8 = 16
  // gathered values but 2 * 1 * 6 = 12 transformed ones.
  const SymmetricGroupColorReduction reduction = hand_made_reduction(plan, 1, 8);
  SymmetricGroupWorkspace workspace(reduction, 2);
  EXPECT_EQ(workspace.gathered.size(), 16u);
  EXPECT_EQ(workspace.transformed.size(), 12u);
  EXPECT_EQ(workspace.reduced, std::vector<double>(2, 0.0));
  EXPECT_EQ(workspace.fft.lane_capacity, 2u);
  EXPECT_EQ(workspace.lane_capacity, 2u);
  EXPECT_EQ(workspace.order, 6u);
  EXPECT_EQ(workspace.degree, 3u);

  // Smaller or equal: the same buffers.
  const std::complex<double>* gathered = workspace.gathered.data();
  workspace.ensure_lanes(reduction, 1);
  workspace.ensure_lanes(reduction, 2);
  EXPECT_EQ(workspace.gathered.data(), gathered);
  EXPECT_EQ(workspace.lane_capacity, 2u);

  workspace.ensure_lanes(reduction, 5);
  EXPECT_EQ(workspace.lane_capacity, 5u);
  EXPECT_EQ(workspace.gathered.size(), 40u);
  EXPECT_EQ(workspace.transformed.size(), 30u);
  EXPECT_EQ(workspace.reduced.size(), 5u);
  EXPECT_EQ(workspace.fft.permutation_buffer.size(), 30u);

  // Past the budget: refused, the workspace as it was.
  gathered = workspace.gathered.data();
  // Six local groups give the 360-byte lane, so 1491309 lanes need 536871240 bytes, 328 more than
  // the budget.
  const SymmetricGroupColorReduction compact = hand_made_reduction(plan, 1, 6);
  EXPECT_EQ(symmetric_group_lane_capacity(compact, 2000000), 1491308u);
  EXPECT_EQ(failure_of([&] { workspace.ensure_lanes(compact, 1491309); }),
            (test::Failure{"InvalidArgument",
                           "symmetric-group color tile of 1491309 lanes exceeds the 536870912-byte workspace budget"}));
  const SymmetricGroupColorReduction wide = hand_made_reduction(plan, 1, 40000000);
  EXPECT_EQ(failure_of([&] { workspace.ensure_lanes(wide, 6); }).message,
            "symmetric-group color tile of 6 lanes exceeds the 536870912-byte workspace budget");
  EXPECT_EQ(workspace.gathered.data(), gathered);
  EXPECT_EQ(workspace.lane_capacity, 5u);
  // Still the count from the reduction it was created with, neither the 6 nor the 40000000 of the
  // refused ones.
  EXPECT_EQ(workspace.local_group_count, 8u);

  EXPECT_EQ(failure_of([&] { SymmetricGroupWorkspace(reduction, 0); }),
            (test::Failure{"InvalidArgument", "symmetric-group color workspace lane capacity must be positive"}));
  // 2^63 local groups times 2 lanes is 2^64, one past the largest 64-bit size.
  EXPECT_EQ(failure_of([&] { SymmetricGroupWorkspace(hand_made_reduction(plan, 1, std::size_t{1} << 63), 2); }),
            (test::Failure{"Artifact", "recurrence color-contraction codec: symmetric-group gathered workspace "
                                       "size overflows usize"}));
  // The gathered size is only 8 here, so the failure comes from 2^62 channels times order 6.
  EXPECT_EQ(failure_of([&] { SymmetricGroupWorkspace(hand_made_reduction(plan, std::size_t{1} << 62, 8), 1); }),
            (test::Failure{"Artifact", "recurrence color-contraction codec: symmetric-group transformed workspace "
                                       "size overflows usize"}));
}

TEST(SymmetricGroupWorkspace, ReducedLaneViewStaysInside) {
  const SymmetricGroupColorReduction reduction = hand_made_reduction(test::shared_plan(2), 1, 2);
  SymmetricGroupWorkspace workspace(reduction, 3);
  workspace.reduced = {1.0, 2.0, 3.0};
  EXPECT_EQ(std::vector<double>(workspace.reduced_lane_view(2).begin(), workspace.reduced_lane_view(2).end()),
            (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(workspace.reduced_lane_view(3).size(), 3u);
  // Valid lengths run from 1 to the capacity of 3; zero is refused rather than giving an empty
  // view.
  for (const std::size_t lanes : {0u, 4u}) {
    EXPECT_EQ(failure_of([&] { workspace.reduced_lane_view(lanes); }),
              (test::Failure{"InvalidArgument", "symmetric-group reduced lane view is outside its workspace"}))
        << lanes;
  }
}

}  // namespace
}  // namespace trindle
