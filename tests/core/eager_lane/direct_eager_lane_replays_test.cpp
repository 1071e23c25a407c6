// The eager lane's colour and LC topology replays on the colour-ordered φ³ replay fixtures bound to
// the native φ³ kernels: each replay plan gives what its plain plan gives at random points, plain
// and profiled; and the refusals, empty and single mappings, empty selections, cached selections
// and the scatter's bounds.
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/eager/common/color_replay_metadata.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "momentum/momenta.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/eager_replay_fixtures.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/two_to_two_points.hpp"

namespace trindle {
namespace {

using test::TwoToTwoPoint;

constexpr double kReplayTolerance = 1e-12;
constexpr double kReplayScale = 2.0;  // the runtime's global scale factor in these tests
constexpr double kReplayMass = 0.5;   // the φ³ fixtures' mass parameter "m"

bool replay_close(double got, double expected) {
  return std::abs(got - expected) <= kReplayTolerance * std::abs(expected);
}

void expect_replay_close(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t p = 0; p < got.size(); ++p) {
    EXPECT_TRUE(replay_close(got[p], expected[p])) << "point " << p << ": " << got[p] << " against " << expected[p];
  }
}

enum class ReplayKind { None, Color, Lc };

// A lane assembled by hand around a decoded φ³ fixture (support/eager_lane_fixture.hpp), with the
// replay its plan carries handed over as the load would, or (`attach` false) only its flag on.
struct ReplayLane : test::LaneFixture {
  // `permutations`, when given, replace the label permutations of the replay; `edit` may change the
  // colour replay runtime before the lane takes it.
  ReplayLane(test::DecodedEagerProcess decoded, const test::EagerProcessKernels& kernels, ReplayKind replay_kind,
             std::optional<std::vector<LcLabelPermutation>> permutations = std::nullopt,
             void (*edit)(ColorTopologyReplayRuntime&) = nullptr, bool attach = true)
      : LaneFixture(std::move(decoded), kernels), kind(replay_kind) {
    const test::LaneReplay flag = kind == ReplayKind::Color ? test::LaneReplay::Color
                                  : kind == ReplayKind::Lc  ? test::LaneReplay::Lc
                                                            : test::LaneReplay::None;
    if (attach) {
      attach_replay(flag, std::move(permutations), edit);
    } else {
      replay = flag;
    }
  }

  std::vector<double> evaluate(const std::vector<TwoToTwoPoint>& points, const CheckedSelection* helicities = nullptr,
                               const CheckedSelection* colors = nullptr) {
    return evaluate_selected(points, helicities, colors);
  }

  ProfiledResolvedValues profiled(const std::vector<TwoToTwoPoint>& points) {
    std::vector<PointLegs> legs;
    for (const TwoToTwoPoint& point : points) legs.emplace_back(point.begin(), point.end());
    return kind == ReplayKind::Color ? lane->evaluate_color_replay_profiled(call(), legs, nullptr, nullptr)
                                     : lane->evaluate_topology_replay_profiled(call(), legs, nullptr, nullptr);
  }

  ReplayKind kind;
};

// The per-point totals of resolved values.
std::vector<double> replay_point_totals(const ResolvedValues& resolved) {
  const std::size_t width = resolved.helicity_positions.size() * resolved.color_positions.size();
  std::vector<double> totals(resolved.point_count, 0.0);
  for (std::size_t p = 0; p < totals.size(); ++p) {
    for (std::size_t t = 0; t < width; ++t) totals[p] += resolved.values[p * width + t];
  }
  return totals;
}

// The points with legs 1 and 2 exchanged.
std::vector<TwoToTwoPoint> replay_swapped_legs(std::vector<TwoToTwoPoint> points) {
  for (TwoToTwoPoint& point : points) std::swap(point[0], point[1]);
  return points;
}

// A point scattered at a right angle in the centre-of-mass frame: t = u, so every ordered amplitude
// is the same with legs 1 and 2 exchanged.
TwoToTwoPoint replay_right_angle_point() {
  const double energy = 3.0, momentum = std::sqrt(energy * energy - kReplayMass * kReplayMass);
  return {{{energy, 0.0, 0.0, momentum}, {energy, 0.0, 0.0, -momentum}, {energy, momentum, 0.0, 0.0},
           {energy, -momentum, 0.0, 0.0}}};
}

TEST(DirectEagerLaneReplays, ReplayPlansGiveWhatTheirPlainPlansGive) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(8, kReplayMass, 113);

  {
    SCOPED_TRACE("LC replay");
    ReplayLane replay(test::decoded_colored_phi3_lc_replay(), kernels, ReplayKind::Lc);
    ReplayLane plain(test::decoded_colored_phi3_plain(), kernels, ReplayKind::None);
    const std::vector<double> expected = plain.evaluate(points);
    // Twice: the second call runs on the lane's kept resolution, selection and buffers.
    for (int call = 0; call < 2; ++call) expect_replay_close(replay.evaluate(points), expected);
    expect_replay_close(replay_point_totals(replay.profiled(points).values), expected);
    // Every flow alone, the replayed flow 1 among them; flow 1 is flow 0 with legs 1 and 2 exchanged.
    for (const char* flow : {"flow:0", "flow:1", "flow:2"}) {
      SCOPED_TRACE(flow);
      const CheckedSelection colors = {flow};
      expect_replay_close(replay.evaluate(points, nullptr, &colors), plain.evaluate(points, nullptr, &colors));
    }
    const CheckedSelection flow0 = {"flow:0"}, flow1 = {"flow:1"};
    expect_replay_close(replay.evaluate(points, nullptr, &flow1),
                        replay.evaluate(replay_swapped_legs(points), nullptr, &flow0));
  }
  {
    SCOPED_TRACE("colour replay");
    ReplayLane replay(test::decoded_colored_phi3_color_replay(), kernels, ReplayKind::Color);
    ReplayLane plain(test::decoded_colored_phi3_contracted_plain(), kernels, ReplayKind::None);
    const std::vector<double> expected = plain.evaluate(points);
    for (int call = 0; call < 2; ++call) expect_replay_close(replay.evaluate(points), expected);
    expect_replay_close(replay_point_totals(replay.profiled(points).values), expected);
    const CheckedSelection h0 = {"h0"}, contracted = {"color:contracted"};
    expect_replay_close(replay.evaluate(points, &h0, &contracted), expected);
  }
}

TEST(DirectEagerLaneReplays, ProfilesCarryTheReplaysPhases) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(3, kReplayMass, 7);
  for (const ReplayKind kind : {ReplayKind::Color, ReplayKind::Lc}) {
    SCOPED_TRACE(kind == ReplayKind::Color ? "colour" : "LC");
    ReplayLane replay(kind == ReplayKind::Color ? test::decoded_colored_phi3_color_replay()
                                                : test::decoded_colored_phi3_lc_replay(),
                      kernels, kind);
    const ProfiledResolvedValues result = replay.profiled(points);
    const NativeProfile& profile = result.profile;
    EXPECT_EQ(result.values.point_count, points.size());
    EXPECT_GT(profile.stage_evaluator_call_time_s, 0.0);
    EXPECT_EQ(profile.stage_evaluator_time_s, profile.stage_evaluator_call_time_s);
    EXPECT_EQ(profile.eager_reduction_time_s, profile.reduction_time_s);
    EXPECT_EQ(profile.momentum_setup_time_s, profile.momentum_input_setup_time_s);
    EXPECT_GE(profile.wall_time_s, profile.source_fill_time_s + profile.momentum_input_setup_time_s +
                                       profile.stage_evaluator_call_time_s);
    EXPECT_GT(profile.evaluator_backend_call_count, 0u);
    if (kind == ReplayKind::Color) {
      // The mapping count as backend calls; no arena phase of its own.
      EXPECT_EQ(profile.evaluator_backend_call_count, 2u);
      EXPECT_EQ(profile.eager_kernel_call_time_s, 0.0);
      EXPECT_EQ(profile.eager_initialize_time_s, 0.0);
    }
  }
}

// The colour replay's mapping 0 routing coherent group 0 to physical group 1 as well, as the only
// mapping.
void single_identity_mapping(ColorTopologyReplayRuntime& runtime) {
  std::vector<ColorReplayMapping>& mappings = runtime.reducer.gather.mappings;
  mappings.resize(1);
  mappings[0].routes.insert(mappings[0].routes.begin() + 1, ColorReplayRoute{{1.0, 0.0}, 0, 1});
}

TEST(DirectEagerLaneReplays, ColourReplayRunsEveryMappingEvenUnpermuted) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  ReplayLane replay(test::decoded_colored_phi3_color_replay(), kernels, ReplayKind::Color);
  ReplayLane unpermuted(test::decoded_colored_phi3_color_replay(), kernels, ReplayKind::Color,
                        std::vector<LcLabelPermutation>{{}, {}});

  // Both mappings gather into their own groups; where t = u the exchange changes nothing, elsewhere
  // it does.
  const std::vector<TwoToTwoPoint> right = {replay_right_angle_point()};
  expect_replay_close(unpermuted.evaluate(right), replay.evaluate(right));
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(4, kReplayMass, 29);
  const std::vector<double> permuted = replay.evaluate(points);
  const std::vector<double> identity = unpermuted.evaluate(points);
  for (std::size_t p = 0; p < points.size(); ++p) EXPECT_FALSE(replay_close(identity[p], permuted[p])) << p;

  // One mapping that materializes every group: the profile counts one backend call, and the values
  // are those of the two unpermuted mappings.
  ReplayLane single(test::decoded_colored_phi3_color_replay(), kernels, ReplayKind::Color,
                    std::vector<LcLabelPermutation>{{}}, single_identity_mapping);
  const ProfiledResolvedValues result = single.profiled(points);
  EXPECT_EQ(result.profile.evaluator_backend_call_count, 1u);
  EXPECT_GT(result.profile.stage_evaluator_call_time_s, 0.0);
  EXPECT_EQ(result.profile.stage_evaluator_time_s, result.profile.stage_evaluator_call_time_s);
  expect_replay_close(replay_point_totals(result.values), identity);
  expect_replay_close(single.evaluate(points), identity);
}

TEST(DirectEagerLaneReplays, ColourReplayRefusalsAndEmptySelections) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  ReplayLane replay(test::decoded_colored_phi3_color_replay(), kernels, ReplayKind::Color);
  ReplayLane bare(test::decoded_colored_phi3_color_replay(), kernels, ReplayKind::Color, std::nullopt, nullptr, false);
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(2, kReplayMass, 3);
  const std::vector<double> flat = test::flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, 2, 4, std::nullopt);
  const ValidatedMomentumView three_legs = MomentumBatch::validated_view(std::span(flat).first(24), 2, 3, std::nullopt);
  std::vector<double> output(2, -1.0);
  EagerCallInputs no_metadata = replay.call();
  no_metadata.metadata = nullptr;

  // The metadata first, then the runtime, before any momentum is read.
  EXPECT_EQ(test::outcome_of([&] { bare.lane->evaluate(no_metadata, view, output); }),
            test::artifact("eager color topology replay requires resolved physics metadata"));
  EXPECT_EQ(test::outcome_of([&] { bare.lane->evaluate(bare.call(), three_legs, std::span(output).first(2)); }),
            test::integrity("eager color topology replay has no amplitude gather runtime"));
  EXPECT_EQ(test::outcome_of([&] { replay.lane->evaluate_color_replay_profiled(replay.call(), {}, nullptr, nullptr); }),
            test::invalid_argument("eager color topology replay requires at least one point"));

  // A failed replay puts the runtime back; an output one short is refused after the replay ran
  // (its leg error comes first) and left untouched.
  EXPECT_EQ(test::outcome_of([&] { replay.lane->evaluate(replay.call(), three_legs, output); }),
            test::invalid_argument("eager momentum input has 3 external legs, expected 4"));
  EXPECT_TRUE(replay.lane->has_color_replay_runtime());
  std::vector<double> short_output(1, -1.0);
  EXPECT_EQ(test::outcome_of([&] {
              replay.lane->evaluate_color_replay(replay.call(), three_legs, nullptr, nullptr, short_output);
            }),
            test::invalid_argument("eager momentum input has 3 external legs, expected 4"));
  EXPECT_EQ(test::outcome_of([&] {
              replay.lane->evaluate_color_replay(replay.call(), view, nullptr, nullptr, short_output);
            }),
            test::invalid_argument("eager color replay output has an invalid point count"));
  EXPECT_EQ(short_output, std::vector<double>{-1.0});
  EXPECT_TRUE(replay.lane->has_color_replay_runtime());

  // An empty selection (W = 0) gives zeros.
  const CheckedSelection none;
  EXPECT_EQ(replay.evaluate(points, &none, nullptr), std::vector<double>(2, 0.0));
  const std::vector<double> totals = replay.evaluate(points);
  EXPECT_GT(totals[0], 0.0);

  // A steady call allocates nothing.
  std::vector<double> steady(2, 0.0);
  EXPECT_EQ(test::heap_peak_of([&] { replay.lane->evaluate(replay.call(), view, steady); }), 0u);
  EXPECT_EQ(steady, totals);
}

TEST(DirectEagerLaneReplays, LcReplayRefusalsEmptySelectionsAndCachedSelections) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  ReplayLane replay(test::decoded_colored_phi3_lc_replay(), kernels, ReplayKind::Lc);
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(2, kReplayMass, 17);
  const std::vector<double> flat = test::flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, 2, 4, std::nullopt);
  const ValidatedMomentumView three_legs = MomentumBatch::validated_view(std::span(flat).first(24), 2, 3, std::nullopt);
  EagerCallInputs no_metadata = replay.call();
  no_metadata.metadata = nullptr;

  // A short output is refused before anything runs: no resolution, no selection.
  std::vector<double> short_output(1, -1.0);
  EXPECT_EQ(test::outcome_of([&] {
              replay.lane->evaluate_topology_replay(replay.call(), view, nullptr, nullptr, short_output);
            }),
            test::invalid_argument("eager topology-replay output has length 1, expected 2"));
  EXPECT_FALSE(replay.lane->has_topology_replay_resolution());
  std::vector<double> output(2, -1.0);
  EXPECT_EQ(test::outcome_of([&] { replay.lane->evaluate(no_metadata, view, output); }),
            test::artifact("eager LC topology replay requires resolved physics metadata"));
  EXPECT_EQ(test::outcome_of([&] { replay.lane->evaluate_topology_replay_profiled(replay.call(), {}, nullptr, nullptr); }),
            test::invalid_argument("eager evaluation requires at least one point"));

  // W = 0: zeros, and no mapping runs (the three-leg batch is never read).
  const CheckedSelection none;
  EXPECT_EQ(test::outcome_of([&] { replay.lane->evaluate_selected(replay.call(), three_legs, &none, nullptr, output); }),
            test::ok());
  EXPECT_EQ(output, std::vector<double>(2, 0.0));

  // Selections are cached per distinct pair of resolved selections: absent and all helicities are two.
  const CheckedSelection h0 = {"h0"}, flow1 = {"flow:1"};
  const std::size_t after_empty = replay.lane->topology_replay_selection_count();
  const std::vector<double> all = replay.evaluate(points);
  EXPECT_EQ(replay.lane->topology_replay_selection_count(), after_empty + 1);
  EXPECT_EQ(replay.evaluate(points), all);
  EXPECT_EQ(replay.lane->topology_replay_selection_count(), after_empty + 1);
  expect_replay_close(replay.evaluate(points, &h0, nullptr), all);
  EXPECT_EQ(replay.lane->topology_replay_selection_count(), after_empty + 2);
  replay.evaluate(points, &h0, nullptr);
  replay.evaluate(points, nullptr, &flow1);
  EXPECT_EQ(replay.lane->topology_replay_selection_count(), after_empty + 3);

  // A failed replay puts the scratch back: the next call gives the same values. (The replayed flow's
  // group comes first, so the relabelling meets the short batch.)
  EXPECT_EQ(test::outcome_of([&] { replay.lane->evaluate(replay.call(), three_legs, output); }),
            test::invalid_argument("LC topology replay input has 3 external legs, expected 4"));
  EXPECT_EQ(replay.evaluate(points), all);

  // A steady call allocates nothing.
  std::vector<double> steady(2, 0.0);
  EXPECT_EQ(test::heap_peak_of([&] { replay.lane->evaluate(replay.call(), view, steady); }), 0u);
  EXPECT_EQ(steady, all);
}

TEST(DirectEagerLaneReplays, LcReplayRefusesAnUnknownMappingEvenWithoutPoints) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  // Only the identity's permutation: mapping 1 (which fills flow 1) is unknown.
  ReplayLane replay(test::decoded_colored_phi3_lc_replay(), kernels, ReplayKind::Lc, std::vector<LcLabelPermutation>{{}});
  const CheckedSelection flow1 = {"flow:1"};
  const std::vector<double> flat = test::flat_momenta(test::random_two_to_two_points(1, kReplayMass, 5));
  const ValidatedMomentumView one_point = MomentumBatch::validated_view(flat, 1, 4, std::nullopt);
  const ValidatedMomentumView no_points{};
  for (const ValidatedMomentumView* view : {&one_point, &no_points}) {
    std::vector<double> target;
    EXPECT_EQ(test::outcome_of([&] { replay.lane->run_topology_replay(replay.call(), *view, nullptr, &flow1, target); }),
              test::integrity("LC topology replay references an unknown mapping"));
  }
}

TEST(DirectEagerLaneReplays, LcChunksHoldAtMost2048RowsOrOneMapping) {
  using Chunks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // (first id, ids)
  const struct {
    std::uint64_t ids;
    std::uint64_t points;
    Chunks chunks;
  } cases[] = {
      {5, 1, {{0, 5}}},
      {4097, 1, {{0, 2048}, {2048, 2048}, {4096, 1}}},
      {5, 1024, {{0, 2}, {2, 2}, {4, 1}}},  // K = 2
      {3, 2048, {{0, 1}, {1, 1}, {2, 1}}},
      {2, 5000, {{0, 1}, {1, 1}}},
      {2, 0, {{0, 1}, {1, 1}}},
      {0, 7, {}},
  };
  for (const auto& c : cases) {
    Chunks chunks;
    DirectEagerLane::for_each_topology_replay_chunk(
        c.ids, c.points, [&](std::uint64_t s, std::uint64_t n) { chunks.emplace_back(s, n); });
    EXPECT_EQ(chunks, c.chunks) << c.ids << " ids, " << c.points << " points";
  }
}

TEST(DirectEagerLaneReplays, ScatterChecksShapesAndRouteBounds) {
  // Two mappings of two points, two values a row, W = 2.
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::vector<ReplaySelectionEntry>> routes = {{{0, 0, 2.0}, {1, 1, 1.0}}, {{1, 0, -1.0}}};
  std::vector<double> target(4, 0.0);
  DirectEagerLane::scatter_topology_replay_rows(target, 2, 2, values, 2, routes);
  // Point 0: 2 × 1 - 6, 2; point 1: 2 × 3 - 8, 4.
  EXPECT_EQ(target, (std::vector<double>{-4.0, 2.0, -2.0, 4.0}));

  const struct {
    const char* name;
    std::vector<std::vector<ReplaySelectionEntry>> routes;
    std::size_t values;
    std::size_t target;
    test::Outcome outcome;
  } cases[] = {
      {"target index W", {{{0, 2, 1.0}}, {}}, 8, 4, test::integrity("LC topology replay selected route is out of bounds")},
      {"source index per row", {{{2, 0, 1.0}}, {}}, 8, 4,
       test::integrity("LC topology replay selected route is out of bounds")},
      {"short values", routes, 7, 4, test::integrity("LC topology replay materialized values have length 7, expected 8")},
      {"long target", routes, 8, 5, test::integrity("LC topology replay target has length 5, expected 4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> t(c.target, 0.0);
    EXPECT_EQ(test::outcome_of([&] {
                DirectEagerLane::scatter_topology_replay_rows(t, 2, 2, std::span(values).first(c.values), 2, c.routes);
              }),
              c.outcome);
  }
}

}  // namespace
}  // namespace trindle
