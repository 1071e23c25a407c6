// The replay run of a contracted-colour lane: a four-gluon representative replayed onto its six
// orderings, each replay copied into the row of its flow and contracted with a colour matrix over
// the flows, against the dense colour sum over the runtime's own replayed amplitudes; routes a
// load never builds (edited in place); and momentum errors of tiles that the helicity selection
// skips.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

constexpr std::uint32_t kReplayGluons = 4;
constexpr std::uint32_t kReplayFlows = 6;
constexpr std::uint32_t kReplayMask = 0b0101;
constexpr double kReplayNormalization = 0.5;

// M(s, t) = ((s + 2t + 2s t) mod 7 - 3) / 8 for s <= t, symmetric: one group per flow, one
// component, group f at destination f.
double replay_matrix_value(std::uint32_t s, std::uint32_t t) {
  if (s > t) std::swap(s, t);
  return static_cast<double>(static_cast<std::int64_t>((s + 2 * t + 2 * s * t) % 7) - 3) / 8.0;
}

RecurrenceColorContraction replay_flow_contraction() {
  test::ColorPayloadSpec spec;
  spec.storage = 1;
  test::color_payload_grid(spec, kReplayFlows, 1);
  spec.local_group_count = 0;
  for (std::uint32_t f = 0; f < kReplayFlows; ++f) spec.destinations[f] = f;
  for (std::uint32_t s = 0; s < kReplayFlows; ++s) {
    for (std::uint32_t t = s; t < kReplayFlows; ++t) {
      const auto eighths = static_cast<ExactInteger>(replay_matrix_value(s, t) * 8.0);
      spec.add_entry(s, t, s == t ? eighths : 2 * eighths, 8, s == t ? 1.0 : 2.0);
    }
  }
  return decode_color_contraction_payload(spec.encode());
}

// The replay plan of one helicity with the contracted strategy: flow f's replay lands at
// destination f × 1 + 0.
DirectRecurrenceLane replay_contracted_lane(const test::GluonKernelPack& pack) {
  DirectRecurrencePlanParts parts =
      test::gluon_replay_plan_parts(test::gluon_helicity_states(kReplayGluons, kReplayMask));
  parts.strategy = RecurrenceStrategy::ContractedColorUnion;
  return test::build_contracted_gluon_lane(pack, std::move(parts), {kReplayMask}, replay_flow_contraction());
}

// Routes a load never builds are made by editing a built lane's routes in place.
std::vector<ContractedReplayRoute>& edited_replay_routes(DirectRecurrenceLane& lane) {
  auto& treatment = const_cast<RecurrenceColorTreatment&>(lane.color_treatment());
  return std::get<ContractedColorUnion>(treatment).replay_routes;
}

// Flow f's replayed amplitude of points [start, start + count) from the lane's own runtime.
std::vector<std::complex<double>> replayed_flow_amplitudes(DirectRecurrenceLane& lane,
                                                           const test::PartonPoints& kinematics, std::uint32_t flow,
                                                           std::uint64_t start, std::uint64_t count) {
  const DirectReplaySelector selector = lane.runtime().bind_replay_selector(flow);
  const auto n = static_cast<std::uint32_t>(count);
  fill_external_momenta(lane.runtime(), selector, n, test::parton_tile(kinematics, start, count));
  const DirectRecurrenceOutput out = evaluate_replay(lane.runtime(), selector, n);
  std::vector<std::complex<double>> amplitudes;
  for (std::uint32_t p = 0; p < n; ++p) amplitudes.push_back(test::parton_amplitude(out, 0, p));
  return amplitudes;
}

// The dense colour sum over the replayed amplitudes, row r holding flow rows[r]'s replay.
test::ColourSumExpectation replayed_colour_sums(DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                                                const test::PartonPoints& kinematics,
                                                const std::array<std::uint32_t, kReplayFlows>& rows) {
  const std::uint64_t points = kinematics.points.size();
  const std::uint64_t tile = lane.point_tile();
  const double weight = metadata.physics.helicities[kReplayMask].coefficient * kReplayNormalization;
  test::ColourSumExpectation sums(points);
  for (std::uint64_t start = 0; start < points; start += tile) {
    const std::uint64_t n = std::min(tile, points - start);
    std::vector<std::vector<std::complex<double>>> flows;
    for (std::uint32_t f = 0; f < kReplayFlows; ++f) {
      flows.push_back(replayed_flow_amplitudes(lane, kinematics, f, start, n));
    }
    for (std::uint64_t p = 0; p < n; ++p) {
      sums.add(start + p, weight, kReplayFlows, [&](std::uint32_t r) { return flows[rows[r]][p]; },
               replay_matrix_value);
    }
  }
  return sums;
}

void expect_replay_sums(const std::vector<double>& actual, const test::ColourSumExpectation& expected) {
  ASSERT_EQ(actual.size(), expected.values.size());
  for (std::size_t p = 0; p < actual.size(); ++p) {
    ASSERT_GT(expected.scales[p], 0.0);
    EXPECT_NEAR(actual[p], expected.values[p], 1e-12 * expected.scales[p]) << "point " << p;
  }
}

constexpr std::array<std::uint32_t, kReplayFlows> kEveryFlowInItsRow = {0, 1, 2, 3, 4, 5};

TEST(ContractedReplayRoute, ReplaysEveryFlowIntoItsRowAndContractsThem) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kReplayGluons);
  DirectRecurrenceLane lane = replay_contracted_lane(pack);
  const auto& routes = std::get<ContractedColorUnion>(lane.color_treatment()).replay_routes;
  ASSERT_EQ(routes.size(), kReplayFlows);
  ASSERT_EQ(lane.replay_amplitude_real().size(), kReplayFlows * lane.runtime().point_tile());
  // N = T + 1: the second tile adds to the last point only.
  const test::PartonPoints kinematics = test::parton_points(kReplayGluons, lane.point_tile() + 1, 71);
  const std::vector<double> values = test::evaluate_gluon_lane(lane, metadata, kinematics, kReplayNormalization);
  EXPECT_EQ(lane.runtime().last_run_point_count(), 1U);
  expect_replay_sums(values, replayed_colour_sums(lane, metadata, kinematics, kEveryFlowInItsRow));
}

TEST(ContractedReplayRoute, RoutesWithoutPairsRunAndLaterCopiesWin) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kReplayGluons);
  const test::PartonPoints kinematics = test::parton_points(kReplayGluons, 5, 72);
  const auto run = [&](DirectRecurrenceLane& lane) {
    return test::evaluate_gluon_lane(lane, metadata, kinematics, kReplayNormalization);
  };
  const std::span<const double> tile = test::parton_tile(kinematics, 0, 5);
  {
    // A last route of flow 3 without pairs adds nothing, but its replay is the runtime's last fill.
    DirectRecurrenceLane lane = replay_contracted_lane(pack);
    const std::vector<double> plain = run(lane);
    const DirectReplaySelector flow_three = lane.runtime().bind_replay_selector(3);
    edited_replay_routes(lane).push_back({flow_three, {}});
    EXPECT_EQ(run(lane), plain);
    const std::vector<double> left(lane.runtime().momentum_planes().begin(), lane.runtime().momentum_planes().end());
    fill_external_momenta(lane.runtime(), lane.runtime().bind_replay_selector(5), 5, tile);
    const std::vector<double> flow_five(lane.runtime().momentum_planes().begin(),
                                        lane.runtime().momentum_planes().end());
    fill_external_momenta(lane.runtime(), flow_three, 5, tile);
    EXPECT_NE(left, flow_five);
    EXPECT_EQ(left, std::vector<double>(lane.runtime().momentum_planes().begin(),
                                        lane.runtime().momentum_planes().end()));
  }
  {
    // Flow 4's route also copies into row 0, after flow 0's route did: row 0 holds flow 4.
    DirectRecurrenceLane lane = replay_contracted_lane(pack);
    edited_replay_routes(lane)[4].pairs.emplace_back(0, 0);
    const std::vector<double> values = run(lane);
    expect_replay_sums(values, replayed_colour_sums(lane, metadata, kinematics, {4, 1, 2, 3, 4, 5}));
  }
  {
    // A source the replay does not compute.
    DirectRecurrenceLane lane = replay_contracted_lane(pack);
    edited_replay_routes(lane)[2].pairs.emplace_back(1, 0);
    EXPECT_EQ(test::outcome_of([&] { run(lane); }),
              test::integrity("contracted replay source amplitude destination is absent"));
  }
}

TEST(ContractedReplayRoute, SkippedTilesStillSurfaceMomentumErrors) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kReplayGluons);
  DirectRecurrenceLane lane = replay_contracted_lane(pack);
  const std::uint64_t points = lane.point_tile() + 1;
  const test::PartonPoints kinematics = test::parton_points(kReplayGluons, static_cast<std::uint32_t>(points), 73);
  // Helicity 0 reaches no destination: every tile is skipped, nothing runs.
  const std::vector<std::string> inactive = {"h00"};
  EXPECT_EQ(test::evaluate_gluon_lane(lane, metadata, kinematics, kReplayNormalization, inactive),
            std::vector<double>(points, 0.0));
  EXPECT_EQ(lane.runtime().last_run_point_count(), 0U);

  // Per-point momenta whose last point loses a leg after validation: the second tile refuses it.
  std::vector<PointLegs> entries;
  for (const std::vector<test::PartonMomentum>& point : kinematics.points) {
    entries.emplace_back(point.begin(), point.end());
  }
  const ValidatedMomentumView per_point = check_point_leg_count(entries, kReplayGluons);
  entries.back().pop_back();
  std::vector<double> output(points, 0.0);
  EXPECT_EQ(test::outcome_of([&] {
              lane.evaluate({&metadata, {}, 1.0}, per_point, inactive, std::nullopt, output);
            }),
            test::invalid_argument("momentum point contains 3 external legs, expected 4"));
  // Three legs reach the route directly: the first tile's fill refuses them.
  const ValidatedMomentumView three_legs = MomentumBatch::validated_view(
      std::span<const double>(kinematics.point_major).first(12), 1, 3, std::nullopt);
  EXPECT_EQ(test::outcome_of([&] {
              lane.evaluate_contracted(metadata, three_legs, inactive, std::nullopt, 1.0,
                                       std::span<double>(output).first(1));
            }),
            test::invalid_argument("recurrence input has 3 external momenta, expected 4"));
  EXPECT_EQ(lane.runtime().last_run_point_count(), 0U);
}

}  // namespace
}  // namespace trindle
