// Recurrence lanes built from the gluon plans of the test generator: the treatment of each
// strategy, the workspaces it sizes and the refusals, in their order; then the evaluation entry
// and the leading-colour routes against the Parke-Taylor formula.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::integrity;
using test::outcome_of;

constexpr std::uint32_t kLaneGluons = 4;

// Everything a lane build takes, for one gluon plan; `build()` consumes a copy of the arguments.
struct LaneBuildInputs {
  const test::GluonKernelPack& pack;
  DirectRecurrencePlanParts parts;
  std::shared_ptr<const OnTheFlySourceDomainBinding> domains;
  std::vector<std::array<double, 2>> defaults;
  std::vector<RecurrenceProjectionEntry> projection;
  std::vector<std::uint32_t> flows;
  std::vector<std::uint64_t> helicities;
  std::optional<RecurrenceColorContraction> contraction;
  std::optional<PersistedHelicityCompanion> companion;

  std::shared_ptr<const ProcessExecutorPool> pool() const {
    auto pool = std::make_shared<ProcessExecutorPool>();
    pool->catalog.backend = "cpp";
    return pool;
  }

  DirectRecurrenceLane build() {
    DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(parts);
    DirectExecutorBinding binding = pack.bind(plan);
    RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, domains, std::move(binding)}, pool()};
    return DirectRecurrenceLane::build(std::move(plan), std::move(backend), defaults, projection, flows, helicities,
                                 contraction, std::move(companion));
  }
};

std::vector<std::uint64_t> lane_identity_map(std::uint64_t n) {
  std::vector<std::uint64_t> map(n);
  for (std::uint64_t i = 0; i < n; ++i) map[i] = i;
  return map;
}

std::vector<std::uint32_t> lane_flow_range(std::uint32_t n) {
  std::vector<std::uint32_t> flows(n);
  for (std::uint32_t i = 0; i < n; ++i) flows[i] = i;
  return flows;
}

const std::uint32_t kLaneOrderings = static_cast<std::uint32_t>(test::gluon_orderings(kLaneGluons).size());

LaneBuildInputs replay_inputs(const test::GluonKernelPack& pack) {
  const std::vector<std::int32_t> spins = test::gluon_helicity_states(kLaneGluons, 0b0011);
  DirectRecurrencePlanParts parts = test::gluon_replay_plan_parts(spins);
  const std::uint64_t resolved = parts.resolved_helicities.size();
  return {pack, std::move(parts), nullptr, {}, {}, lane_flow_range(kLaneOrderings), lane_identity_map(resolved), {}, {}};
}

LaneBuildInputs union_inputs(const test::GluonKernelPack& pack) {
  auto domains = std::make_shared<const OnTheFlySourceDomainBinding>(test::gluon_union_source_domains(kLaneGluons));
  return {pack, test::gluon_union_plan_parts(kLaneGluons), std::move(domains), {}, {}, lane_flow_range(kLaneOrderings),
          lane_identity_map(1U << kLaneGluons), {}, {}};
}

constexpr std::array<std::uint32_t, 2> kLaneContractedMasks = {0b0011, 0b0101};

// One group per (ordering, helicity) at the destination o × H + h, no entries.
RecurrenceColorContraction lane_grid_contraction() {
  return test::gluon_grid_contraction(kLaneGluons, kLaneContractedMasks.size());
}

LaneBuildInputs contracted_inputs(const test::GluonKernelPack& pack) {
  return {pack, test::gluon_contracted_plan_parts(kLaneGluons, kLaneContractedMasks), nullptr, {}, {}, {},
          {7, 2}, lane_grid_contraction(), {}};
}

TEST(RecurrenceLaneBuild, BuildsEachStrategysTreatmentAndWorkspaces) {
  const test::GluonKernelPack pack;
  {
    DirectRecurrenceLane lane = replay_inputs(pack).build();
    const auto& replay = std::get<TopologyReplay>(lane.color_treatment());
    ASSERT_EQ(replay.selectors.size(), kLaneOrderings);
    for (std::uint32_t f = 0; f < kLaneOrderings; ++f) EXPECT_EQ(replay.selectors[f].public_flow(), f);
    EXPECT_EQ(replay.resolved_public_helicity, lane_identity_map(1));
    EXPECT_EQ(lane.kernel_backend(), "cpp");
    EXPECT_EQ(lane.point_tile(), lane.runtime().point_tile());
    EXPECT_EQ(lane.external_leg_count(), kLaneGluons);
    EXPECT_EQ(lane.momentum_workspace(), std::vector<double>(kLaneGluons * 4, 0.0));
    EXPECT_FALSE(lane.has_source_dispatcher());
    EXPECT_TRUE(lane.color_scratch_real().empty());
    EXPECT_TRUE(lane.replay_amplitude_real().empty());
    EXPECT_FALSE(lane.symmetric_group_workspace().has_value());
    EXPECT_EQ(lane.executor_pool().use_count(), 1);
  }
  {
    DirectRecurrenceLane lane = union_inputs(pack).build();
    const auto& all_flow = std::get<AllFlowUnion>(lane.color_treatment());
    ASSERT_EQ(all_flow.helicity_selectors.size(), 16U);
    for (std::uint32_t h = 0; h < 16; ++h) EXPECT_EQ(all_flow.helicity_selectors[h]->resolved_helicity, h);
    EXPECT_EQ(all_flow.color_destinations.size(), kLaneOrderings);
    EXPECT_TRUE(lane.has_source_dispatcher());
    EXPECT_TRUE(lane.runtime().has_union_source_dispatcher());
  }
  {
    // A contracted plan builds with an empty public colour map.
    DirectRecurrenceLane lane = contracted_inputs(pack).build();
    const auto& contracted = std::get<ContractedColorUnion>(lane.color_treatment());
    EXPECT_EQ(contracted.destination_public_helicity.size(), kLaneOrderings * 2U);
    EXPECT_EQ(contracted.destination_public_helicity[3], 2U);
    EXPECT_TRUE(contracted.replay_routes.empty());
    EXPECT_TRUE(lane.replay_amplitude_real().empty());
  }
}

TEST(RecurrenceLaneBuild, SizesTheColourWorkspaceByReducer) {
  const test::GluonKernelPack pack;
  {
    LaneBuildInputs inputs = contracted_inputs(pack);
    inputs.contraction->runtime_factorization = WalshColorReduction{};
    DirectRecurrenceLane lane = inputs.build();
    const std::size_t values = std::size_t{kLaneOrderings} * lane.runtime().point_tile();
    EXPECT_EQ(lane.color_scratch_real(), std::vector<double>(values, 0.0));
    EXPECT_EQ(lane.color_scratch_imag(), std::vector<double>(values, 0.0));
    EXPECT_EQ(lane.point_tile(), lane.runtime().point_tile());
  }
  {
    // Degree 8 with 2000 channels: one lane's transforms alone exceed the budget.
    LaneBuildInputs inputs = contracted_inputs(pack);
    inputs.contraction->runtime_factorization = test::hand_made_reduction(test::shared_plan(8), 2000, kLaneOrderings);
    DirectRecurrenceLane lane = inputs.build();
    EXPECT_LT(lane.point_tile(), lane.runtime().point_tile());
    EXPECT_GE(lane.point_tile(), 1U);
    EXPECT_TRUE(lane.color_scratch_real().empty());
    EXPECT_EQ(lane.momentum_workspace().size(), kLaneGluons * 4U);
  }
}

TEST(RecurrenceLaneBuild, RefusesPiecesThatDoNotBelongTogether) {
  const test::GluonKernelPack pack;
  const auto three_parameters = [](LaneBuildInputs& in) { in.parts.parameter_value_count = 3; };
  std::vector<std::uint64_t> gap = lane_identity_map(16);
  gap[15] = 16;
  std::vector<std::uint64_t> repeat = lane_identity_map(16);
  repeat[0] = 1;
  struct LaneBuildRefusal {
    std::string name;
    LaneBuildInputs (*inputs)(const test::GluonKernelPack&);
    std::function<void(LaneBuildInputs&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"defaults short", replay_inputs,
       [&](LaneBuildInputs& in) {
         three_parameters(in);
         in.defaults.assign(2, {0.0, 0.0});
       },
       integrity("recurrence prepared defaults have length 2, expected 3")},
      {"projection component 2", replay_inputs,
       [&](LaneBuildInputs& in) {
         three_parameters(in);
         in.defaults.assign(3, {0.0, 0.0});
         in.projection = {{0, 2, 0}, {1, 1, 2}};
       },
       artifact("recurrence parameter projection is outside the prepared layout")},
      {"projection id", replay_inputs, [](LaneBuildInputs& in) { in.projection = {{0, 0, 0}}; },
       artifact("recurrence parameter projection is outside the prepared layout")},
      {"helicity map short", replay_inputs, [](LaneBuildInputs& in) { in.helicities.clear(); },
       integrity("recurrence resolved-helicity mapping does not cover the direct plan")},
      {"replay empty flows", replay_inputs, [](LaneBuildInputs& in) { in.flows.clear(); },
       integrity("recurrence public color-flow mapping is empty")},
      {"union empty flows", union_inputs, [](LaneBuildInputs& in) { in.flows.clear(); },
       integrity("recurrence public color-flow mapping is empty")},
      {"union without dispatcher", union_inputs, [](LaneBuildInputs& in) { in.domains = nullptr; },
       integrity("all-flow-union recurrence backend has no SourceIR dispatcher")},
      {"union helicity gap", union_inputs, [&](LaneBuildInputs& in) { in.helicities = gap; },
       integrity("all-flow-union recurrence does not cover the public helicity axis")},
      {"union helicity repeat", union_inputs, [&](LaneBuildInputs& in) { in.helicities = repeat; },
       integrity("all-flow-union recurrence repeats a public helicity")},
      {"union no public helicity", union_inputs,
       [](LaneBuildInputs& in) { in.helicities.back() = std::numeric_limits<std::uint64_t>::max(); },
       integrity("all-flow-union recurrence has no public helicities")},
      {"replay with contraction", replay_inputs,
       [](LaneBuildInputs& in) { in.contraction = RecurrenceColorContraction{}; },
       integrity("LC recurrence unexpectedly carries a color-contraction payload")},
      {"union with contraction", union_inputs,
       [](LaneBuildInputs& in) { in.contraction = RecurrenceColorContraction{}; },
       integrity("LC recurrence unexpectedly carries a color-contraction payload")},
      {"contracted with flows", contracted_inputs, [](LaneBuildInputs& in) { in.flows = {0}; },
       integrity("contracted recurrence unexpectedly exposes public color flows")},
      {"contracted without contraction", contracted_inputs, [](LaneBuildInputs& in) { in.contraction.reset(); },
       integrity("contracted recurrence has no color-contraction payload")},
  };
  for (LaneBuildRefusal& c : cases) {
    LaneBuildInputs in = c.inputs(pack);
    c.edit(in);
    EXPECT_EQ(outcome_of([&] { in.build(); }), c.expected) << c.name;
  }
}

TEST(RecurrenceLaneBuild, BindsReplaySelectorsBeforeRefusingAContraction) {
  // The selector of an unknown flow fails first, so the contraction is checked after binding.
  const test::GluonKernelPack pack;
  LaneBuildInputs in = replay_inputs(pack);
  in.contraction = RecurrenceColorContraction{};
  in.flows = {0, 1000};
  EXPECT_EQ(outcome_of([&] { in.build(); }),
            test::invalid_argument("direct recurrence execution runtime: public flow 1000 is not retained"));
}

TEST(RecurrenceLaneBuild, AcceptsACompanionOnlyOnAMatchingContractedLane) {
  const test::GluonKernelPack pack;
  const auto companion_of = [](DirectRecurrencePlanParts parts) {
    return PersistedHelicityCompanion{DirectRecurrencePlan::from_parts(std::move(parts)), {}, nullptr, {}};
  };
  {
    // Refused on a replay lane before the (different) digests are compared.
    DirectRecurrencePlanParts other = test::gluon_union_plan_parts(kLaneGluons);
    other.prepared_pack_digest[0] ^= 1;
    LaneBuildInputs in = replay_inputs(pack);
    in.companion = companion_of(std::move(other));
    EXPECT_EQ(outcome_of([&] { in.build(); }),
              integrity("recurrence helicity-selector companion requires contracted-color-union"));
  }
  {
    LaneBuildInputs in = contracted_inputs(pack);
    DirectRecurrencePlanParts other = test::gluon_union_plan_parts(kLaneGluons);
    other.prepared_pack_digest = in.parts.prepared_pack_digest;
    other.direct_template_catalog_digest = in.parts.direct_template_catalog_digest;
    other.parameter_value_count = in.parts.parameter_value_count;
    other.prepared_pack_digest[5] ^= 1;
    in.companion = companion_of(std::move(other));
    EXPECT_EQ(outcome_of([&] { in.build(); }),
              integrity("persisted selector prepared-parameter layout disagrees with the primary recurrence plan"));
  }
}

// ---------------------------------------------------------------------------------------------
// Evaluation.

// Sixteen public helicities "h00".."h15" (helicity h gives leg k spin +1 when bit k is set), each
// its own representative, with distinct coefficients; six LC flows "c0".."c5" in generator order.
ResolvedPhysicsMetadata lane_gluon_metadata() {
  ResolvedPhysicsMetadata metadata;
  test::add_gluon_helicities(metadata, kLaneGluons);
  for (std::uint64_t c = 0; c < kLaneOrderings; ++c) {
    LcColorFlow flow;
    flow.id = fmt::format("c{}", c);
    flow.index = c;
    flow.computed = true;
    flow.coefficient = 1.0 + 0.5 * static_cast<double>(c);
    metadata.physics.color_components.emplace_back(flow);
    metadata.color_index_by_id.emplace(flow.id, c);
  }
  return metadata;
}

constexpr double kLaneNormalization = 0.75;

// One lane call with the metadata and optional selections.
struct LaneCall {
  const ResolvedPhysicsMetadata& metadata;
  const test::PartonPoints& kinematics;
  std::uint64_t points = 0;

  std::vector<double> run(DirectRecurrenceLane& lane, RecurrenceHelicitySelection helicities = std::nullopt,
                          RecurrenceColorSelection colors = std::nullopt) const {
    const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, points, 4, std::nullopt);
    std::vector<double> output(points, std::nan(""));
    lane.evaluate({&metadata, {}, kLaneNormalization}, view, helicities, colors, output);
    return output;
  }
};

// Σ over (mask, ordering) of coefficient × flow coefficient × F × |A|², the leg spins of ordering
// o under mask m given by `spins_of(m, o)`.
struct LaneTotals {
  std::vector<double> values;
  std::vector<double> vanishing;  // what a vanishing sum is measured against, per point
};

template <typename SpinsOf>
LaneTotals lane_parke_taylor_totals(const ResolvedPhysicsMetadata& metadata, const test::PartonPoints& kinematics,
                                             std::span<const std::uint32_t> masks, SpinsOf spins_of) {
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kLaneGluons);
  std::vector<double> totals(kinematics.points.size(), 0.0);
  std::vector<double> vanishing(totals.size(), 0.0);
  for (std::size_t p = 0; p < totals.size(); ++p) {
    for (const std::uint32_t m : masks) {
      for (std::uint32_t o = 0; o < orderings.size(); ++o) {
        const std::vector<std::int32_t> spins = spins_of(m, o);
        const double weight = metadata.physics.helicities[m].coefficient *
                              std::get<LcColorFlow>(metadata.physics.color_components[o]).coefficient * kLaneNormalization;
        totals[p] += weight * test::parke_taylor_square(kinematics.points[p], orderings[o],
                                                         test::parton_labels(kinematics.points[p], spins));
        vanishing[p] += std::abs(weight) * test::parton_mhv_size(kinematics.points[p], orderings[o]);
      }
    }
  }
  return {totals, vanishing};
}

// Relative 1e-10; sums of vanishing amplitudes below 1e-12 of the MHV size.
void expect_lane_totals(const std::vector<double>& actual, const LaneTotals& expected) {
  ASSERT_EQ(actual.size(), expected.values.size());
  for (std::size_t p = 0; p < actual.size(); ++p) {
    EXPECT_NEAR(actual[p], expected.values[p], 1e-10 * std::abs(expected.values[p]) + 1e-12 * expected.vanishing[p])
        << "point " << p;
  }
}

std::vector<std::uint32_t> every_lane_mask() {
  std::vector<std::uint32_t> masks(16);
  for (std::uint32_t m = 0; m < 16; ++m) masks[m] = m;
  return masks;
}

// Ordering o of a replay lane built from mask m: representative slot s carries leg order[s].
std::vector<std::int32_t> replayed_leg_spins(std::uint32_t m, std::uint32_t o) {
  const std::vector<std::int32_t> spins = test::gluon_helicity_states(kLaneGluons, m);
  const std::vector<std::uint32_t> order = test::gluon_orderings(kLaneGluons)[o];
  std::vector<std::int32_t> legs(kLaneGluons);
  for (std::uint32_t s = 0; s < kLaneGluons; ++s) legs[order[s]] = spins[s];
  return legs;
}

LaneBuildInputs replay_inputs_for_mask(const test::GluonKernelPack& pack, std::uint32_t mask) {
  LaneBuildInputs in = replay_inputs(pack);
  in.parts = test::gluon_replay_plan_parts(test::gluon_helicity_states(kLaneGluons, mask));
  in.helicities = {mask};
  return in;
}

TEST(RecurrenceLaneEvaluate, LeadingColourLanesSumParkeTaylorOverHelicitiesAndOrderings) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  // 37 points: the last tile of either lane is partial.
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, 37, 91);
  const LaneCall call{metadata, kinematics, 37};
  const std::vector<std::uint32_t> masks = every_lane_mask();

  DirectRecurrenceLane all_flow = union_inputs(pack).build();
  ASSERT_NE(37 % all_flow.point_tile(), 0U);
  expect_lane_totals(call.run(all_flow), lane_parke_taylor_totals(metadata, kinematics, masks, [](std::uint32_t m, std::uint32_t) {
                       return test::gluon_helicity_states(kLaneGluons, m);
                     }));

  std::vector<double> replayed(37, 0.0);
  for (const std::uint32_t m : masks) {
    DirectRecurrenceLane lane = replay_inputs_for_mask(pack, m).build();
    const std::vector<double> values = call.run(lane);
    for (std::size_t p = 0; p < replayed.size(); ++p) replayed[p] += values[p];
  }
  expect_lane_totals(replayed, lane_parke_taylor_totals(metadata, kinematics, masks, replayed_leg_spins));
}

TEST(RecurrenceLaneEvaluate, SelectionsRestrictTheSum) {
  const test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, 5, 92);
  const LaneCall call{metadata, kinematics, 5};
  const std::vector<std::string> two_helicities = {"h05", "h06"};
  const std::vector<std::string> two_colors = {"c1", "c4"};
  const std::vector<std::uint32_t> masks = {5, 6};
  DirectRecurrenceLane all_flow = union_inputs(pack).build();
  const LaneTotals expected = lane_parke_taylor_totals(metadata, kinematics, masks, [](std::uint32_t m, std::uint32_t) {
    return test::gluon_helicity_states(kLaneGluons, m);
  });
  expect_lane_totals(call.run(all_flow, two_helicities), expected);

  // Only flows 1 and 4: the same sum with the other flows' coefficients at zero.
  std::vector<double> colored = call.run(all_flow, two_helicities, two_colors);
  for (const std::uint64_t c : {0, 2, 3, 5}) std::get<LcColorFlow>(metadata.physics.color_components[c]).coefficient = 0.0;
  expect_lane_totals(colored, lane_parke_taylor_totals(metadata, kinematics, masks, [](std::uint32_t m, std::uint32_t) {
                       return test::gluon_helicity_states(kLaneGluons, m);
                     }));
  // A flow not computed contributes nothing.
  std::get<LcColorFlow>(metadata.physics.color_components[4]).computed = false;
  std::get<LcColorFlow>(metadata.physics.color_components[4]).coefficient = 0.0;
  std::vector<double> without_four = call.run(all_flow, two_helicities, two_colors);
  expect_lane_totals(without_four, lane_parke_taylor_totals(metadata, kinematics, masks, [](std::uint32_t m, std::uint32_t) {
                       return test::gluon_helicity_states(kLaneGluons, m);
                     }));
  DirectRecurrenceLane replay = replay_inputs_for_mask(pack, 5).build();
  const std::vector<std::uint32_t> mask_three = {5};
  expect_lane_totals(call.run(replay, two_helicities, two_colors),
                     lane_parke_taylor_totals(metadata, kinematics, mask_three, replayed_leg_spins));
}

TEST(RecurrenceLaneEvaluate, APointHasTheSameBitsAloneAndInAnyBatch) {
  const test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  std::get<LcColorFlow>(metadata.physics.color_components[2]).computed = false;  // skipped inside a run's flows
  const std::vector<std::string> helicities = {"h03", "h05", "h06", "h12"};
  const std::vector<std::string> colors = {"c1", "c2", "c4", "c5"};
  const auto bits = [](const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
  };
  for (const bool united : {false, true}) {
    DirectRecurrenceLane lane = united ? union_inputs(pack).build() : replay_inputs_for_mask(pack, 5).build();
    // Whole tiles run one flow or helicity at a time; a point alone, and the 5 points of the last
    // tile, share their runs with other flows or helicities.
    const std::uint64_t whole = 2 * lane.point_tile();
    const std::uint64_t partial = whole + 5;
    const test::PartonPoints kinematics = test::parton_points(kLaneGluons, partial, 94);
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(testing::Message() << "union " << united << " selected " << selected);
      const RecurrenceHelicitySelection h = selected ? RecurrenceHelicitySelection(helicities) : std::nullopt;
      const RecurrenceColorSelection c = selected ? RecurrenceColorSelection(colors) : std::nullopt;
      // Points [first, first + count) in one call.
      const auto batch = [&](std::uint64_t first, std::uint64_t count) {
        const std::span<const double> momenta(kinematics.point_major.data() + first * kLaneGluons * 4,
                                              count * kLaneGluons * 4);
        std::vector<double> values(count, std::nan(""));
        lane.evaluate({&metadata, {}, kLaneNormalization},
                      MomentumBatch::validated_view(momenta, count, kLaneGluons, std::nullopt), h, c, values);
        return values;
      };
      const std::vector<double> tiled = batch(0, whole);
      const std::vector<double> longer = batch(0, partial);
      std::vector<double> alone;
      for (std::uint64_t p = 0; p < partial; ++p) alone.push_back(batch(p, 1)[0]);
      EXPECT_EQ(bits(longer), bits(alone));
      alone.resize(whole);
      EXPECT_EQ(bits(tiled), bits(alone));
      EXPECT_TRUE(std::ranges::any_of(alone, [](double v) { return v > 0.0; }));
    }
  }
}

TEST(RecurrenceLaneEvaluate, EmptyAndZeroSelectionsRunNothing) {
  const test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  metadata.physics.helicities[6].coefficient = 0.0;
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, 3, 93);
  const LaneCall call{metadata, kinematics, 3};
  const std::vector<std::string> none;
  const std::vector<std::string> zero_coefficient = {"h06"};
  for (LaneBuildInputs (*inputs)(const test::GluonKernelPack&) : {replay_inputs, union_inputs}) {
    DirectRecurrenceLane lane = inputs(pack).build();
    EXPECT_EQ(call.run(lane, none), std::vector<double>(3, 0.0));
    EXPECT_EQ(lane.runtime().last_run_point_count(), 0U);
    EXPECT_EQ(call.run(lane, zero_coefficient), std::vector<double>(3, 0.0));
    // An empty colour selection goes the general way and adds nothing.
    EXPECT_EQ(call.run(lane, std::nullopt, none), std::vector<double>(3, 0.0));
  }
  // A union helicity whose coefficient is zero is never run.
  DirectRecurrenceLane all_flow = union_inputs(pack).build();
  EXPECT_EQ(call.run(all_flow, zero_coefficient), std::vector<double>(3, 0.0));
  EXPECT_EQ(all_flow.runtime().last_run_point_count(), 0U);
}

TEST(RecurrenceLaneEvaluate, EntryChecksInOrder) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, 2, 94);
  DirectRecurrenceLane lane = union_inputs(pack).build();
  const ValidatedMomentumView three_legs = MomentumBatch::validated_view(
      std::span<const double>(kinematics.point_major).first(24), 2, 3, std::nullopt);
  const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, 2, 4, std::nullopt);
  std::vector<double> wide(3, 7.0);
  std::vector<double> output(2, 7.0);
  const std::vector<std::string> unknown_helicities = {"a", "b"};
  const std::vector<std::string> unknown_colors = {"x", "y"};
  const RecurrenceCallInputs call{&metadata, {}, 1.0};
  EXPECT_EQ(outcome_of([&] { lane.evaluate(call, three_legs, std::nullopt, std::nullopt, wide); }),
            test::invalid_argument("recurrence output has length 3, expected 2"));
  EXPECT_EQ(outcome_of([&] { lane.evaluate(call, three_legs, std::nullopt, std::nullopt, output); }),
            test::invalid_argument("recurrence input has 3 external momenta, expected 4"));
  EXPECT_EQ(outcome_of([&] { lane.evaluate({nullptr, {}, 1.0}, view, std::nullopt, std::nullopt, output); }),
            artifact("recurrence execution requires physics metadata"));
  EXPECT_EQ(outcome_of([&] { lane.evaluate(call, view, unknown_helicities, unknown_colors, output); }),
            test::failure(ErrorKind::Selector, "unknown resolved helicity id a"));
  EXPECT_EQ(outcome_of([&] { lane.evaluate(call, view, std::nullopt, unknown_colors, output); }),
            test::failure(ErrorKind::Selector, "unknown resolved color component id x"));
  EXPECT_EQ(output, std::vector<double>(2, 7.0));
  ResolvedPhysicsMetadata one_color_less = metadata;
  one_color_less.physics.color_components.pop_back();
  EXPECT_EQ(outcome_of([&] { lane.evaluate({&one_color_less, {}, 1.0}, view, std::nullopt, std::nullopt, output); }),
            integrity("recurrence selectors do not cover the public physics axes"));
}

TEST(RecurrenceLaneEvaluate, ContractedLaneRefusesColourSelections) {
  const test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  metadata.physics.color_components = {ContractedColor{"full", 0, ""}};
  metadata.color_index_by_id = {{"full", 0}};
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, 2, 95);
  const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, 2, 4, std::nullopt);
  DirectRecurrenceLane lane = contracted_inputs(pack).build();
  std::vector<double> output(2, 7.0);
  const std::vector<std::string> none;
  const std::vector<std::string> one = {"h05"};
  EXPECT_EQ(outcome_of([&] { lane.evaluate({&metadata, {}, 1.0}, view, std::nullopt, none, output); }),
            test::failure(ErrorKind::Selector, "contracted NLC/full recurrence does not expose a color-flow selector"));
  EXPECT_EQ(output, std::vector<double>(2, 7.0));
  // Without a companion a single helicity goes the general way.
  EXPECT_EQ(select_recurrence_route(lane, metadata, one, std::nullopt), RecurrenceRoute{});
  lane.evaluate({&metadata, {}, 1.0}, view, none, std::nullopt, output);
  EXPECT_EQ(output, std::vector<double>(2, 0.0));
}

// The grid contraction with a unit diagonal: every destination contributes its own |A|².
ResolvedPhysicsMetadata contracted_lane_metadata() {
  ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  metadata.physics.color_components = {ContractedColor{"full", 0, ""}};
  metadata.color_index_by_id = {{"full", 0}};
  return metadata;
}

LaneBuildInputs diagonal_contracted_inputs(const test::GluonKernelPack& pack) {
  LaneBuildInputs in = contracted_inputs(pack);
  for (std::uint32_t o = 0; o < kLaneOrderings; ++o) in.contraction->entries.push_back({o, o, 1.0, 0.0, 1.0, 0});
  in.contraction->entry_count = in.contraction->entries.size();
  in.contraction->logical_entry_count = in.contraction->entries.size() * kLaneContractedMasks.size();
  return in;
}

// Σ over the plan's helicities and orderings of the public helicity's coefficient × F × |A|².
LaneTotals contracted_diagonal_totals(const ResolvedPhysicsMetadata& metadata, const test::PartonPoints& kinematics,
                                      std::span<const std::uint64_t> public_helicities) {
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kLaneGluons);
  LaneTotals totals{std::vector<double>(kinematics.points.size(), 0.0),
                    std::vector<double>(kinematics.points.size(), 0.0)};
  for (std::size_t p = 0; p < totals.values.size(); ++p) {
    for (std::size_t i = 0; i < kLaneContractedMasks.size(); ++i) {
      const std::vector<std::int32_t> spins = test::gluon_helicity_states(kLaneGluons, kLaneContractedMasks[i]);
      const double weight = metadata.physics.helicities[public_helicities[i]].coefficient * kLaneNormalization;
      for (const std::vector<std::uint32_t>& order : orderings) {
        totals.values[p] += weight * test::parke_taylor_square(kinematics.points[p], order,
                                                               test::parton_labels(kinematics.points[p], spins));
        totals.vanishing[p] += std::abs(weight) * test::parton_mhv_size(kinematics.points[p], order);
      }
    }
  }
  return totals;
}

TEST(RecurrenceLaneContracted, DiagonalColourSumsParkeTaylorOverTiles) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = contracted_lane_metadata();
  DirectRecurrenceLane lane = diagonal_contracted_inputs(pack).build();
  // N = T + 1: a full tile and a tile of one point.
  const std::uint64_t points = lane.point_tile() + 1;
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, points, 96);
  const LaneCall call{metadata, kinematics, points};
  const std::array<std::uint64_t, 2> publics = {7, 2};
  expect_lane_totals(call.run(lane), contracted_diagonal_totals(metadata, kinematics, publics));
  EXPECT_EQ(lane.runtime().last_run_point_count(), 1U);

  // Selecting one of the two public helicities keeps its share only.
  const std::vector<std::string> h07 = {"h07"};
  ResolvedPhysicsMetadata only_seven = metadata;
  only_seven.physics.helicities[2].coefficient = 0.0;
  expect_lane_totals(call.run(lane, h07), contracted_diagonal_totals(only_seven, kinematics, publics));
}

TEST(RecurrenceLaneContracted, InactiveSelectionsSkipEveryTile) {
  const test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = contracted_lane_metadata();
  metadata.physics.helicities[2].coefficient = 0.0;
  DirectRecurrenceLane lane = diagonal_contracted_inputs(pack).build();
  const std::uint64_t points = lane.point_tile() + 1;
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, points, 97);
  const LaneCall call{metadata, kinematics, points};
  // A helicity no destination carries, and one whose coefficient is zero: nothing runs.
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{"h00"}, std::vector<std::string>{"h02"}, std::vector<std::string>{"h00", "h02"}}) {
    EXPECT_EQ(call.run(lane, selection), std::vector<double>(points, 0.0));
    EXPECT_EQ(lane.runtime().last_run_point_count(), 0U);
  }
  EXPECT_FALSE(contracted_selection_is_active({}, metadata, std::nullopt));
  const std::vector<std::uint64_t> unmapped = {std::numeric_limits<std::uint64_t>::max(), 7};
  EXPECT_TRUE(contracted_selection_is_active(unmapped, metadata, std::nullopt));
  const std::vector<std::uint64_t> absent = {16};
  EXPECT_EQ(outcome_of([&] { contracted_selection_is_active(absent, metadata, std::nullopt); }),
            integrity("contracted destination selector references an absent public helicity"));
  // A NaN coefficient counts as contributing.
  metadata.physics.helicities[2].coefficient = std::nan("");
  const std::vector<std::string> h02 = {"h02"};
  EXPECT_TRUE(contracted_selection_is_active(std::vector<std::uint64_t>{2}, metadata, h02));
}

TEST(RecurrenceLaneContracted, RefusesColourSelectionsThenNonContractedLanes) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = lane_gluon_metadata();
  const test::PartonPoints kinematics = test::parton_points(kLaneGluons, 2, 98);
  DirectRecurrenceLane lane = union_inputs(pack).build();
  std::vector<double> output(2, 0.0);
  const std::vector<std::string> none;
  const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, 2, 4, std::nullopt);
  EXPECT_EQ(outcome_of([&] { lane.evaluate_contracted(metadata, view, std::nullopt, none, 1.0, output); }),
            test::failure(ErrorKind::Selector, "contracted NLC/full recurrence does not expose a color-flow selector"));
  EXPECT_EQ(outcome_of([&] { lane.evaluate_contracted(metadata, view, std::nullopt, std::nullopt, 1.0, output); }),
            integrity("contracted execution requested from a non-contracted recurrence"));
}

TEST(RecurrenceLaneContracted, SymmetricGroupWorkspaceIsCreatedForTheFirstTileAndGrows) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = contracted_lane_metadata();
  LaneBuildInputs inputs = contracted_inputs(pack);
  inputs.contraction->runtime_factorization = test::hand_made_reduction(test::shared_plan(3), 1, kLaneOrderings);
  DirectRecurrenceLane lane = inputs.build();
  ASSERT_GT(lane.point_tile(), 3U);
  const test::PartonPoints few = test::parton_points(kLaneGluons, 3, 99);
  // The hand-made reduction maps no component onto a destination, so the colour kernel refuses
  // each call after the workspace is sized; a created or grown workspace keeps its size.
  const test::Outcome refused = integrity("symmetric-group recurrence component has no amplitude destination");
  const LaneCall small{metadata, few, 3};
  EXPECT_EQ(outcome_of([&] { small.run(lane); }), refused);
  ASSERT_TRUE(lane.symmetric_group_workspace().has_value());
  EXPECT_EQ(lane.symmetric_group_workspace()->lane_capacity, 3U);
  const test::PartonPoints many = test::parton_points(kLaneGluons, lane.point_tile() + 1, 100);
  const LaneCall large{metadata, many, lane.point_tile() + 1};
  EXPECT_EQ(outcome_of([&] { large.run(lane); }), refused);
  EXPECT_EQ(lane.symmetric_group_workspace()->lane_capacity, lane.point_tile());
}

}  // namespace
}  // namespace trindle
