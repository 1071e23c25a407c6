/*
 * Exercises two preparation steps of a recurrence lane: laying runtime parameters over their
 * defaults in separate real and imaginary planes, and copying external momenta into a reusable
 * workspace. Parameters start from the defaults and are then overwritten by projection entries in
 * order, after the layout has been checked. Momenta pass through a validated view, which may carry
 * a crossing, and land point by point, then leg by leg, with four components each. The workspace
 * is shared between calls and grows without shrinking, so after a smaller tile its tail still
 * holds older values.
 */
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recurrence/lane/parameter_planes.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;
using test::integrity;
using test::invalid_argument;

const std::vector<std::array<double, 2>> kPlaneDefaults = {{1.5, 0.25}, {-1.0, 3.0}, {0.0, 0.0}};

TEST(RecurrenceParameterPlanes, DefaultsOverlaidByProjectionInEntryOrder) {
  const std::vector<double> runtime = {2.0, 7.0, 9.0};
  // An entry names a runtime slot, a parameter and a component, 0 for real and 1 for imaginary.
  // The first puts 2.0 in the imaginary part of parameter 0; the last two both aim at the real
  // part of parameter 2, which ends as 9.0 and not 7.0.
  const std::vector<RecurrenceProjectionEntry> projection = {
      {0, 0, 1},  // the imaginary part of parameter 0
      {1, 2, 0},
      {2, 2, 0},  // a later entry for the same place wins
  };
  // The 42.0 filler would survive in any place that neither a default nor an entry reached.
  std::vector<double> real(3, 42.0), imaginary(3, 42.0);
  fill_parameter_planes(kPlaneDefaults, projection, runtime, real, imaginary);
  EXPECT_EQ(real, (std::vector<double>{1.5, -1.0, 9.0}));
  EXPECT_EQ(imaginary, (std::vector<double>{2.0, 3.0, 0.0}));
  EXPECT_EQ(build_parameter_planes(kPlaneDefaults, projection, runtime),
            (std::vector<std::pair<double, double>>{{1.5, 2.0}, {-1.0, 3.0}, {9.0, 0.0}}));
}

TEST(RecurrenceParameterPlanes, RefusesBeforeWritingAnything) {
  const std::vector<double> runtime = {2.0, 7.0};
  // The second case starts with a valid entry that would put 2.0 in real[0]. The planes must still
  // hold 42.0 after the refusal, so the whole projection has to be checked before the first write.
  struct PlaneCase {
    std::string name;
    std::vector<RecurrenceProjectionEntry> projection;
    std::size_t plane_size;
    std::string message;
  } cases[] = {
      {"short plane", {}, 2, "prepared parameter workspace has the wrong size"},
      {"slot equal to the runtime count", {{0, 0, 0}, {2, 1, 0}}, 3, "runtime parameter projection is outside its prepared layout"},
      {"parameter past the defaults", {{0, 3, 0}}, 3, "runtime parameter projection is outside its prepared layout"},
      {"component 2", {{0, 0, 2}}, 3, "runtime parameter projection is outside its prepared layout"},
  };
  for (const PlaneCase& c : cases) {
    std::vector<double> real(c.plane_size, 42.0), imaginary(3, 42.0);
    EXPECT_EQ(outcome_of([&] { fill_parameter_planes(kPlaneDefaults, c.projection, runtime, real, imaginary); }),
              integrity(c.message))
        << c.name;
    EXPECT_EQ(real, std::vector<double>(c.plane_size, 42.0)) << c.name;
    EXPECT_EQ(imaginary, std::vector<double>(3, 42.0)) << c.name;
  }
}

TEST(RecurrenceMomentumTile, WorkspaceGrowsWithinItsTile) {
  // Growing from 8 to 2 × 3 × 4 = 24 values keeps the old 5.0s and zero-fills from index 8 on.
  std::vector<double> workspace(8, 5.0);
  EXPECT_EQ(ensure_external_momentum_workspace(workspace, 0, 4, 16), 0u);
  EXPECT_EQ(ensure_external_momentum_workspace(workspace, 2, 3, 16), 24u);
  ASSERT_EQ(workspace.size(), 24u);
  EXPECT_EQ(workspace[7], 5.0);
  EXPECT_EQ(workspace[8], 0.0);
  EXPECT_EQ(ensure_external_momentum_workspace(workspace, 1, 3, 16), 12u);
  EXPECT_EQ(workspace.size(), 24u);  // never shrinks

  EXPECT_EQ(outcome_of([&] { ensure_external_momentum_workspace(workspace, 17, 3, 16); }),
            invalid_argument("recurrence point tile exceeds its persistent workspace"));
  // The tile limit is set to the largest 64-bit value so that it cannot be what refuses these. The
  // first pair gives 2^62, which overflows once multiplied by four components; the second already
  // reaches 2^64 as points × legs.
  for (const auto& [points, legs] : {std::pair<std::uint64_t, std::uint64_t>{std::uint64_t{1} << 31, std::uint64_t{1} << 31},
                                     {std::uint64_t{1} << 33, std::uint64_t{1} << 31}, {~std::uint64_t{0}, 2}}) {
    EXPECT_EQ(outcome_of([&] { ensure_external_momentum_workspace(workspace, points, legs, ~std::uint64_t{0}); }),
              invalid_argument("recurrence external-momentum tile length overflows"))
        << points << " x " << legs;
  }
}

TEST(RecurrenceMomentumTile, CopiesPointMajorThroughTheCrossing) {
  // Two points of two legs; leg l of point p holds (10p + l, 1, 2, 3).
  std::vector<double> values;
  for (int p = 0; p < 2; ++p) {
    for (int l = 0; l < 2; ++l) values.insert(values.end(), {10.0 * p + l, 1.0, 2.0, 3.0});
  }
  std::vector<double> workspace;
  const ValidatedMomentumView plain = MomentumBatch::validated_view(values, 2, 2, std::nullopt);
  EXPECT_EQ(fill_external_momentum_tile(workspace, 2, 4, plain), 2u);
  EXPECT_EQ(workspace, values);

  // Each entry gives an output leg, the input leg it is read from and a sign. Output leg 0 of
  // point 0 is therefore minus input leg 1, (-1, -1, -2, -3), and output leg 1 is input leg 0
  // unchanged.
  const std::vector<InputCrossingEntry> crossing = {{0, 1, -1.0}, {1, 0, 1.0}};
  const ValidatedMomentumView crossed = MomentumBatch::validated_view(values, 2, 2, crossing);
  fill_external_momentum_tile(workspace, 2, 4, crossed);
  EXPECT_EQ(workspace, (std::vector<double>{-1, -1, -2, -3, 0, 1, 2, 3, -11, -1, -2, -3, 10, 1, 2, 3}));

  const std::vector<PointLegs> entries = {{{{1, 2, 3, 4}}, {{5, 6, 7, 8}}}};
  const ValidatedMomentumView per_point = check_point_leg_count(entries, 2);
  EXPECT_EQ(fill_external_momentum_tile(workspace, 2, 4, per_point), 1u);
  // One point of two legs fills eight values; the other eight still belong to the crossed tile, so
  // they are left out of the comparison.
  EXPECT_EQ(std::vector<double>(workspace.begin(), workspace.begin() + 8), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));

  EXPECT_EQ(outcome_of([&] { fill_external_momentum_tile(workspace, 3, 4, plain); }),
            invalid_argument("recurrence input has 2 external momenta, expected 3"));
  EXPECT_EQ(outcome_of([&] { fill_external_momentum_tile(workspace, 2, 1, plain); }),
            invalid_argument("recurrence point tile exceeds its persistent workspace"));
}

}  // namespace
}  // namespace trindle
