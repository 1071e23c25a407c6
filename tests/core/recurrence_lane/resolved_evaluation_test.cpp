// The resolved evaluation of recurrence lanes built from the four-gluon plans of the test
// generator, cell by cell against the Parke-Taylor formula and against the lane's own selected
// evaluation; then the profiled totals and the profile record they report.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle {
namespace {

// Checks a recurrence lane's per-helicity, per-colour output for four gluons against an
// independent formula and against the same lane's plain evaluation, then checks the profile record
// of such runs. Three builders make a topology replay, an all-flow union and a colour-contracted
// lane, and the tests drive them through the same calls with the same normalization. Physics
// metadata is passed with each call, not when a lane is built, so tests can edit it freely. The
// last tests need no lane: they feed hand-written counter snapshots to the profile delta and the
// traffic check.
constexpr std::uint32_t kResolvedGluons = 4;
// Neither 0 nor 1, so a normalization that is dropped or applied twice changes the compared
// values. Both the resolved and the plain calls use it, which lets their results be compared
// without a further factor.
constexpr double kResolvedNormalization = 0.75;
// Two MHV helicities.
constexpr std::array<std::uint32_t, 2> kResolvedContractedMasks = {0b0101, 0b0110};

// The pool is default-made apart from the catalog's backend name. That name has to be set before
// the return, because callers receive the pool as const.
std::shared_ptr<const ProcessExecutorPool> resolved_test_pool() {
  auto pool = std::make_shared<ProcessExecutorPool>();
  pool->catalog.backend = "cpp";
  return pool;
}

// The identity list 0 .. n-1. The replay and union builders pass it with n = 16 to map plan
// helicities straight to metadata positions; one test also uses it as the expected full colour
// axis.
std::vector<std::uint64_t> resolved_test_positions(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  std::iota(v.begin(), v.end(), std::uint64_t{0});
  return v;
}

// Six for four gluons. It is computed at start-up from the generator's own list, so flows, colour
// ids and expected sizes below follow that list.
const std::uint32_t kResolvedOrderings = static_cast<std::uint32_t>(test::gluon_orderings(kResolvedGluons).size());

// Topology replay of every helicity: resolved helicity h is mask h, replayed into each ordering.
DirectRecurrenceLane resolved_replay_lane(const test::GluonKernelPack& pack) {
  // One mask for each setting of four two-valued spins, 2^4 = 16. This size has to agree with the
  // 16 positions passed to build below.
  std::vector<std::uint32_t> masks(16);
  std::iota(masks.begin(), masks.end(), 0U);
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_replay_plan_parts(kResolvedGluons, masks));
  // Binding reads the plan, so it has to come before the plan is moved into build.
  DirectExecutorBinding binding = pack.bind(plan);
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, nullptr, std::move(binding)}, resolved_test_pool()};
  std::vector<std::uint32_t> flows(kResolvedOrderings);
  std::iota(flows.begin(), flows.end(), 0U);
  // Flow f stands for ordering f here, so a colour position in the metadata is also an index into
  // the formula's orderings.
  return DirectRecurrenceLane::build(std::move(plan), std::move(backend), {}, {}, flows, resolved_test_positions(16),
                                     std::nullopt, std::nullopt);
}

DirectRecurrenceLane resolved_union_lane(const test::GluonKernelPack& pack) {
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(kResolvedGluons));
  // As in the replay builder, the binding is taken while the plan is still whole; build then takes
  // ownership of both the plan and the backend.
  DirectExecutorBinding binding = pack.bind(plan);
  // The union lane also needs source domains, generated for the same gluon count as the plan; the
  // replay and this builder otherwise differ in the plan parts alone.
  auto domains = std::make_shared<const OnTheFlySourceDomainBinding>(test::gluon_union_source_domains(kResolvedGluons));
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, std::move(domains), std::move(binding)},
                                 resolved_test_pool()};
  std::vector<std::uint32_t> flows(kResolvedOrderings);
  std::iota(flows.begin(), flows.end(), 0U);
  return DirectRecurrenceLane::build(std::move(plan), std::move(backend), {}, {}, flows, resolved_test_positions(16),
                                     std::nullopt, std::nullopt);
}

// One colour group per (ordering, helicity) at destination o × 2 + i, each coupled to itself with
// weight 1: every destination contributes its own |A|².
DirectRecurrenceLane resolved_contracted_lane(const test::GluonKernelPack& pack) {
  // Two helicities, masks 5 and 6. The grid contraction has to be sized with the same number as
  // the plan parts and the mask list given to the fixture below.
  const std::uint32_t helicities = kResolvedContractedMasks.size();
  RecurrenceColorContraction c = test::gluon_grid_contraction(kResolvedGluons, helicities);
  // Row and column are the same ordering, so there are no interference terms and the expected
  // total is a plain sum of squares over orderings.
  for (std::uint32_t o = 0; o < kResolvedOrderings; ++o) c.entries.push_back({o, o, 1.0, 0.0, 1.0, 0});
  // The counts are filled in by hand, after the loop and before the contraction is moved away.
  // With six orderings and two helicities they are 6 stored entries and 6 × 2 = 12 logical ones.
  c.entry_count = c.entries.size();
  c.logical_entry_count = c.entries.size() * helicities;
  return test::build_contracted_gluon_lane(pack,
                                           test::gluon_contracted_plan_parts(kResolvedGluons, kResolvedContractedMasks),
                                           {kResolvedContractedMasks[0], kResolvedContractedMasks[1]}, std::move(c));
}

// The sixteen helicities of the contracted fixture, helicity position h (mask h) renamed
// "h{15 - h}", and one LC flow per ordering, colour position c named "c{5 - c}" with coefficient
// 1 + c / 2: the ids' byte order is the reverse of the positions'.
ResolvedPhysicsMetadata resolved_lc_metadata() {
  ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kResolvedGluons);
  // The fixture's map holds the old ids, so it is emptied and rebuilt along with the renaming;
  // leaving it would let stale ids resolve.
  metadata.helicity_index_by_id.clear();
  for (Helicity& record : metadata.physics.helicities) {
    // Two digits keep byte order equal to numeric order: "h09" sorts before "h10", while "h9"
    // would sort after it. Position 5 becomes "h10" and position 9 becomes "h06".
    record.id = fmt::format("h{:02}", 15 - record.index);
    metadata.helicity_index_by_id.emplace(record.id, record.index);
  }
  // The contracted fixture's colour components are replaced altogether, together with their index
  // map, so that the two cannot disagree.
  metadata.physics.color_components.clear();
  metadata.color_index_by_id.clear();
  for (std::uint64_t c = 0; c < kResolvedOrderings; ++c) {
    LcColorFlow flow;
    flow.id = fmt::format("c{}", kResolvedOrderings - 1 - c);
    flow.index = c;
    flow.computed = true;
    // A different weight for each flow exposes swapped colour columns: position 1 has 1.5 and
    // position 4 has 3.0.
    flow.coefficient = 1.0 + 0.5 * static_cast<double>(c);
    // The flow is copied into the list here, so its id can still be read for the index map on the
    // next line.
    metadata.physics.color_components.emplace_back(flow);
    metadata.color_index_by_id.emplace(flow.id, c);
  }
  return metadata;
}

// |A|² of ordering o with the spins of helicity mask h at point p, and the MHV size of the point.
struct ResolvedParkeTaylor {
  // Held by reference: the points must outlive this object, which is why the tests keep them in a
  // named local.
  const test::PartonPoints& kinematics;
  std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kResolvedGluons);

  double square(std::uint64_t p, std::uint64_t o, std::uint64_t h) const {
    // The mask is turned into one spin per gluon, then into the labels the formula takes for this
    // point. This makes mask h and helicity position h interchangeable in the tests.
    const std::vector<std::int32_t> spins = test::gluon_helicity_states(kResolvedGluons, static_cast<std::uint32_t>(h));
    return test::parke_taylor_square(kinematics.points[p], orderings[o], test::parton_labels(kinematics.points[p], spins));
  }
  // Independent of the helicity, so it gives a usable magnitude even where the square itself
  // vanishes.
  double size(std::uint64_t p, std::uint64_t o) const { return test::parton_mhv_size(kinematics.points[p], orderings[o]); }
};

// Relative 1e-10; a vanishing value below 1e-12 of `scale`.
void expect_resolved_cell(double actual, double expected, double scale, const std::string& where) {
  // Where the formula gives 0 the relative part of the tolerance is 0 too, and the scale term
  // alone allows for cancellation residue.
  EXPECT_NEAR(actual, expected, 1e-10 * std::abs(expected) + 1e-12 * scale) << where;
}

// Profiled and plain routes agree up to last-bit rounding.
void expect_resolved_rounding(double actual, double expected, const std::string& where) {
  // There is no absolute floor here: if the plain value is exactly 0, the bound is 0 and the
  // profiled value must be exactly 0 as well.
  EXPECT_NEAR(actual, expected, 1e-12 * std::abs(expected)) << where;
}

double resolved_flow_weight(const ResolvedPhysicsMetadata& metadata, std::uint64_t c) {
  // std::get throws if the component is not an LcColorFlow, so this helper is for metadata from
  // resolved_lc_metadata, whose components are all of that kind.
  return std::get<LcColorFlow>(metadata.physics.color_components[c]).coefficient;
}

// The lane's plain evaluation of the given selections.
std::vector<double> resolved_plain(DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                                   const test::PartonPoints& kinematics, RecurrenceHelicitySelection helicities,
                                   RecurrenceColorSelection colors) {
  const std::uint64_t points = kinematics.points.size();
  // The plain route reads the point-major momenta while the resolved route is given the list of
  // points. Both come from the same PartonPoints, so the two results can be compared point by
  // point.
  const ValidatedMomentumView view =
      MomentumBatch::validated_view(kinematics.point_major, points, kResolvedGluons, std::nullopt);
  std::vector<double> output(points);
  lane.evaluate({&metadata, {}, kResolvedNormalization}, view, helicities, colors, output);
  return output;
}

// The inputs keep the metadata's address, so the metadata has to stay alive until the call that
// uses them has returned.
RecurrenceCallInputs resolved_call(const ResolvedPhysicsMetadata& metadata) {
  return {&metadata, {}, kResolvedNormalization};
}

// ---------------------------------------------------------------------------------------------
// Resolved evaluation.

TEST(RecurrenceResolved, LeadingColourCellsAreParkeTaylorAndTheSelectedEvaluation) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = resolved_lc_metadata();
  // Ids in byte order; their positions are 9, 6, 5 (three MHV helicities) and 4, 1.
  const std::vector<std::string> helicity_ids = {"h06", "h09", "h10"};
  const std::vector<std::string> color_ids = {"c1", "c4"};
  // Ascending positions, although the ids above were given in the order 9, 6, 5. The output axes
  // are expected to follow the metadata's positions and not the order of the request.
  const std::vector<std::uint64_t> helicity_positions = {5, 6, 9};
  const std::vector<std::uint64_t> color_positions = {1, 4};
  // Both strategies must give the same physical cells, so one body checks them through a pointer
  // to the builder.
  for (DirectRecurrenceLane (*make)(const test::GluonKernelPack&) : {resolved_replay_lane, resolved_union_lane}) {
    DirectRecurrenceLane lane = make(pack);
    // P = 2T + 1: tiles of T, T and 1 points.
    const std::uint64_t points = 2 * lane.point_tile() + 1;
    const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, static_cast<std::uint32_t>(points), 71);
    const ResolvedParkeTaylor formula{kinematics};
    const ProfiledResolvedValues result =
        lane.evaluate_resolved(resolved_call(metadata), kinematics.points, helicity_ids, color_ids);
    const ResolvedRecurrenceOutput& out = result.values;
    EXPECT_EQ(out.helicity_positions, helicity_positions);
    EXPECT_EQ(out.color_positions, color_positions);
    EXPECT_EQ(out.point_count, points);
    // Asserted, not merely expected, because the loops below index the vector directly.
    ASSERT_EQ(out.values.size(), points * 3 * 2);
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 2; ++j) {
        const std::uint64_t h = helicity_positions[i];
        const std::uint64_t c = color_positions[j];
        // The full weight of a cell is helicity coefficient × flow coefficient × normalization;
        // for colour position 4 the last two give 3.0 × 0.75 = 2.25.
        const double weight = metadata.physics.helicities[h].coefficient * resolved_flow_weight(metadata, c) *
                              kResolvedNormalization;
        const std::vector<std::string> one_helicity = {metadata.physics.helicities[h].id};
        // Goes from position back to id: colour position 1 is requested as "c4". Selecting a
        // single helicity and colour makes the plain total equal to one resolved cell.
        const std::vector<std::string> one_color = {fmt::format("c{}", kResolvedOrderings - 1 - c)};
        const std::vector<double> plain = resolved_plain(lane, metadata, kinematics, one_helicity, one_color);
        for (std::uint64_t p = 0; p < points; ++p) {
          // Points are outermost, then helicities, then colours. With three helicities and two
          // colours, point 1, helicity column 2, colour column 0 is at (1 × 3 + 2) × 2 + 0 = 10.
          const double cell = out.values[(p * 3 + i) * 2 + j];
          const std::string where = fmt::format("point {} helicity {} colour {}", p, h, c);
          // Requires a nonzero reference first, so that a lane returning zeros could not pass by
          // agreeing with a vanishing formula.
          ASSERT_GT(formula.square(p, c, h), 0.0) << where;
          expect_resolved_cell(cell, weight * formula.square(p, c, h), weight * formula.size(p, c), where);
          expect_resolved_rounding(cell, plain[p], where);
        }
      }
    }
  }
}

TEST(RecurrenceResolved, ContractedCellsSitAtPointTimesHelicitiesPlusColumn) {
  const test::GluonKernelPack pack;
  // Used unmodified, so here "h05" is position 5; the reversed ids belong to the leading-colour
  // metadata only.
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kResolvedGluons);
  DirectRecurrenceLane lane = resolved_contracted_lane(pack);
  const std::uint64_t points = 2 * lane.point_tile() + 1;
  const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, static_cast<std::uint32_t>(points), 72);
  const ResolvedParkeTaylor formula{kinematics};
  // Masks 5 and 6 are the plan's helicities; 7 has no destination and stays zero.
  const std::vector<std::string> ids = {"h05", "h06", "h07"};
  const ProfiledResolvedValues result = lane.evaluate_resolved(resolved_call(metadata), kinematics.points, ids,
                                                               std::nullopt);
  const ResolvedRecurrenceOutput& out = result.values;
  EXPECT_EQ(out.helicity_positions, (std::vector<std::uint64_t>{5, 6, 7}));
  // The orderings are summed inside the lane, which leaves a single colour column at position 0
  // and one value per point and helicity.
  EXPECT_EQ(out.color_positions, (std::vector<std::uint64_t>{0}));
  ASSERT_EQ(out.values.size(), points * 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t h = out.helicity_positions[i];
    const std::vector<std::string> one = {ids[i]};
    const std::vector<double> plain = resolved_plain(lane, metadata, kinematics, one, std::nullopt);
    const double weight = metadata.physics.helicities[h].coefficient * kResolvedNormalization;
    for (std::uint64_t p = 0; p < points; ++p) {
      double expected = 0.0;
      double scale = 0.0;
      for (std::uint64_t o = 0; o < kResolvedOrderings; ++o) {
        // Helicity 7 keeps an expectation of 0 while its scale still grows below, so the
        // comparison retains a nonzero tolerance. For 5 and 6 the sum runs over the six diagonal
        // colour entries.
        if (h != 7) expected += weight * formula.square(p, o, h);
        scale += weight * formula.size(p, o);
      }
      const std::string where = fmt::format("point {} helicity {}", p, h);
      expect_resolved_cell(out.values[p * 3 + i], expected, scale, where);
      expect_resolved_rounding(out.values[p * 3 + i], plain[p], where);
    }
  }
}

// Several cases are wrong in more than one way, and the message shows which check comes first.
// Null metadata with an unknown id, for instance, must report the metadata, and two unknown ids
// must report the helicity.
TEST(RecurrenceResolved, RefusesInOrder) {
  const test::GluonKernelPack pack;
  // Also passed to the contracted lane in one case: it lists six colour components, while that
  // lane yields one colour column, so the axes cannot match.
  const ResolvedPhysicsMetadata lc = resolved_lc_metadata();
  const ResolvedPhysicsMetadata contracted = test::contracted_gluon_metadata(kResolvedGluons);
  const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, 2, 73);
  // A default span has no elements and stands for a batch without points.
  const std::span<const PointLegs> none;
  const std::span<const PointLegs> two = kinematics.points;
  const std::vector<std::string> empty;
  const std::vector<std::string> unknown = {"zz"};
  // The lanes are shared by the cases, so a refused call must leave its lane fit to give the next
  // case its own message.
  DirectRecurrenceLane replay = resolved_replay_lane(pack);
  DirectRecurrenceLane united = resolved_union_lane(pack);
  DirectRecurrenceLane contracted_lane = resolved_contracted_lane(pack);
  struct ResolvedRefusal {
    std::string name;
    std::function<void()> call;
    test::Outcome expected;
  } cases[] = {
      {"no points before the selection", [&] { replay.evaluate_resolved(resolved_call(lc), none, unknown, unknown); },
       test::invalid_argument("resolved recurrence evaluation requires at least one point")},
      {"no points before the contracted colour selection",
       [&] { contracted_lane.evaluate_resolved(resolved_call(contracted), none, std::nullopt, empty); },
       test::invalid_argument("resolved recurrence evaluation requires at least one point")},
      {"contracted colour selection",
       [&] { contracted_lane.evaluate_resolved({nullptr, {}, 1.0}, two, std::nullopt, empty); },
       test::failure(ErrorKind::Selector, "contracted NLC/full recurrence does not expose a color-flow selector")},
      {"no metadata", [&] { replay.evaluate_resolved({nullptr, {}, 1.0}, two, unknown, std::nullopt); },
       test::artifact("resolved recurrence execution requires physics metadata")},
      {"unknown helicity", [&] { united.evaluate_resolved(resolved_call(lc), two, unknown, unknown); },
       test::failure(ErrorKind::Selector, "unknown resolved helicity id zz")},
      {"unknown colour", [&] { replay.evaluate_resolved(resolved_call(lc), two, std::nullopt, unknown); },
       test::failure(ErrorKind::Selector, "unknown resolved color component id zz")},
      {"replay without helicities", [&] { replay.evaluate_resolved(resolved_call(lc), two, empty, std::nullopt); },
       test::invalid_argument("resolved LC output shape is empty")},
      {"replay without colours", [&] { replay.evaluate_resolved(resolved_call(lc), two, std::nullopt, empty); },
       test::invalid_argument("resolved LC output shape is empty")},
      {"contracted lane, two colours",
       [&] { contracted_lane.evaluate_resolved(resolved_call(lc), two, std::nullopt, std::nullopt); },
       test::integrity("recurrence selectors do not cover the public physics axes")},
      {"leg count", [&] {
         std::vector<PointLegs> short_points = kinematics.points;
         // Only the second point loses a leg, going from 4 to 3, so looking at the first point
         // alone would not find the mismatch. The copy keeps the shared points intact for other
         // cases.
         short_points[1].pop_back();
         united.evaluate_resolved(resolved_call(lc), short_points, std::nullopt, std::nullopt);
       },
       test::invalid_argument("recurrence point has 3 external momenta, expected 4")},
  };
  // The callable's result is dropped; what counts is the error kind and message, compared as one
  // outcome.
  for (const ResolvedRefusal& c : cases) EXPECT_EQ(test::outcome_of(c.call), c.expected) << c.name;
}

TEST(RecurrenceResolved, EmptySelectionsAndHelicitiesOrFlowsThatDoNotTakePart) {
  const test::GluonKernelPack pack;
  const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, 3, 74);
  // An empty list selects nothing, whereas std::nullopt selects the whole axis; the cases below
  // depend on that difference.
  const std::vector<std::string> empty;
  {
    // All-flow union: an empty helicity axis, nothing run.
    const ResolvedPhysicsMetadata metadata = resolved_lc_metadata();
    DirectRecurrenceLane lane = resolved_union_lane(pack);
    const ProfiledResolvedValues result = lane.evaluate_resolved(resolved_call(metadata), kinematics.points, empty,
                                                                 std::nullopt);
    EXPECT_TRUE(result.values.values.empty());
    EXPECT_TRUE(result.values.helicity_positions.empty());
    // The colour axis is still reported in full even though the helicity axis is empty and there
    // are no values.
    EXPECT_EQ(result.values.color_positions, resolved_test_positions(kResolvedOrderings));
    EXPECT_EQ(result.profile.recurrence_schedule_execution_count, 0U);
  }
  {
    // Contracted colour: returns at once, with an empty profile.
    const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kResolvedGluons);
    DirectRecurrenceLane lane = resolved_contracted_lane(pack);
    const ProfiledResolvedValues result = lane.evaluate_resolved(resolved_call(metadata), kinematics.points, empty,
                                                                 std::nullopt);
    EXPECT_EQ(result.values, (ResolvedRecurrenceOutput{{}, {}, {0}, 3}));
    EXPECT_EQ(result.profile, NativeProfile{});
    // An early return must not be counted as a profiled run in the lane's runtime either.
    EXPECT_EQ(lane.runtime().profile().profiled_runs, 0U);
  }
  // A flow not computed, a zero coefficient and a structural zero leave their cells at 0.
  ResolvedPhysicsMetadata metadata = resolved_lc_metadata();
  // The three edits hit different axes: one whole colour column, position 2, and two whole
  // helicity rows, positions 5 and 6. Both rows are MHV, so their zeros come from the edits and
  // not from the formula.
  std::get<LcColorFlow>(metadata.physics.color_components[2]).computed = false;
  metadata.physics.helicities[5].coefficient = 0.0;
  metadata.physics.helicities[6].structural_zero = true;
  const ResolvedParkeTaylor formula{kinematics};
  for (DirectRecurrenceLane (*make)(const test::GluonKernelPack&) : {resolved_replay_lane, resolved_union_lane}) {
    DirectRecurrenceLane lane = make(pack);
    const ResolvedRecurrenceOutput out =
        lane.evaluate_resolved(resolved_call(metadata), kinematics.points, std::nullopt, std::nullopt).values;
    // 3 points × 16 helicities × 6 colours = 288 cells; left-out helicities and flows keep their
    // place in the array.
    ASSERT_EQ(out.values.size(), 3U * 16 * kResolvedOrderings);
    for (std::uint64_t p = 0; p < 3; ++p) {
      for (std::uint64_t h = 0; h < 16; ++h) {
        for (std::uint64_t c = 0; c < kResolvedOrderings; ++c) {
          // For point 1, helicity 3, colour 2 the index is (1 × 16 + 3) × 6 + 2 = 116.
          const double cell = out.values[(p * 16 + h) * kResolvedOrderings + c];
          if (c == 2 || h == 5 || h == 6) {
            // Compared without tolerance: such a cell has to keep its initial 0, not merely hold
            // something small.
            EXPECT_EQ(cell, 0.0) << p << " " << h << " " << c;
            continue;
          }
          const double weight = metadata.physics.helicities[h].coefficient * resolved_flow_weight(metadata, c) *
                                kResolvedNormalization;
          expect_resolved_cell(cell, weight * formula.square(p, c, h), weight * formula.size(p, c),
                               fmt::format("point {} helicity {} colour {}", p, h, c));
        }
      }
    }
  }
}

TEST(RecurrenceResolved, ATopologyReplayDestinationFillsEveryHelicityItRepresents) {
  const test::GluonKernelPack pack;
  // Helicity 5 also represents helicity 10, which is not computed itself.
  ResolvedPhysicsMetadata metadata = resolved_lc_metadata();
  // Masks 0101 and 1010 are bit complements, that is, all four spins flipped, so one computed
  // square can serve both columns.
  metadata.helicity_members[5] = {5, 10};
  metadata.physics.helicities[10].computed = false;
  const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, 2, 75);
  const ResolvedParkeTaylor formula{kinematics};
  DirectRecurrenceLane lane = resolved_replay_lane(pack);
  // Requested in id order, but the output puts position 5 in column 0 and position 10 in column 1.
  const std::vector<std::string> both = {"h05", "h10"};  // positions 10 and 5
  const std::vector<std::string> five = {"h10"};
  const std::vector<std::string> flow = {"c5"};  // position 0
  const ResolvedRecurrenceOutput out = lane.evaluate_resolved(resolved_call(metadata), kinematics.points, both, flow).values;
  const ResolvedRecurrenceOutput only = lane.evaluate_resolved(resolved_call(metadata), kinematics.points, five, flow).values;
  ASSERT_EQ(out.values.size(), 4U);
  ASSERT_EQ(only.values.size(), 2U);
  // Flow position 0 has coefficient 1.0, so this factor is 0.75; the helicity coefficient is left
  // out because it is applied per column.
  const double cw = resolved_flow_weight(metadata, 0) * kResolvedNormalization;
  for (std::uint64_t p = 0; p < 2; ++p) {
    // Evaluated for mask 5 alone and used for both columns, since helicity 10 is marked as not
    // computed and gets its value from 5.
    const double square = formula.square(p, 0, 5);
    const double scale = formula.size(p, 0);
    ASSERT_GT(square, 0.0);
    expect_resolved_cell(out.values[p * 2], metadata.physics.helicities[5].coefficient * cw * square, scale, "column 5");
    expect_resolved_cell(out.values[p * 2 + 1], metadata.physics.helicities[10].coefficient * cw * square, scale,
                         "column 10");
    // Exact equality: whether helicity 10 is also requested must not alter the value of helicity
    // 5.
    EXPECT_EQ(only.values[p], out.values[p * 2]);
  }
}

// ---------------------------------------------------------------------------------------------
// Profiles.

TEST(RecurrenceProfile, TotalsEqualTheEvaluationAndTheRecordItsRuns) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata lc = resolved_lc_metadata();
  const ResolvedPhysicsMetadata contracted = test::contracted_gluon_metadata(kResolvedGluons);
  struct ProfiledLane {
    DirectRecurrenceLane (*make)(const test::GluonKernelPack&);
    const ResolvedPhysicsMetadata& metadata;
    // Expected schedule runs for one tile. The replay lane runs one per ordering, 6, all counted
    // as replays; the union lane one per helicity, 16, all counted as unions; the contracted lane
    // a single one that is neither.
    std::uint64_t schedules_per_tile;
    std::uint64_t replays_per_tile;
    std::uint64_t unions_per_tile;
  } lanes[] = {
      {resolved_replay_lane, lc, kResolvedOrderings, kResolvedOrderings, 0},
      {resolved_union_lane, lc, 16, 0, 16},
      {resolved_contracted_lane, contracted, 1, 0, 0},
  };
  for (const ProfiledLane& l : lanes) {
    DirectRecurrenceLane lane = l.make(pack);
    const std::uint64_t points = 2 * lane.point_tile() + 1;
    const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, static_cast<std::uint32_t>(points), 76);
    const ProfiledTotals profiled = lane.profile_totals(resolved_call(l.metadata), kinematics.points);
    const std::vector<double> plain = resolved_plain(lane, l.metadata, kinematics, std::nullopt, std::nullopt);
    ASSERT_EQ(profiled.totals.size(), points);
    for (std::uint64_t p = 0; p < points; ++p) expect_resolved_rounding(profiled.totals[p], plain[p], fmt::format("{}", p));

    const NativeProfile& r = profiled.profile;
    // A tolerance is needed because the total and its two parts are separate floating-point
    // seconds, whereas the two evaluator times below must equal the schedule time exactly.
    EXPECT_NEAR(r.momentum_setup_time_s, r.momentum_input_setup_time_s + r.recurrence_momentum_fill_time_s, 1e-12);
    EXPECT_EQ(r.stage_evaluator_call_time_s, r.recurrence_schedule_time_s);
    EXPECT_EQ(r.stage_evaluator_time_s, r.recurrence_schedule_time_s);
    EXPECT_GT(r.recurrence_schedule_time_s, 0.0);
    EXPECT_GT(r.wall_time_s, 0.0);
    // Three tiles of work, the one-point tile counting like a full one: 18 schedules for the
    // replay lane, 48 for the union lane and 3 for the contracted lane.
    EXPECT_EQ(r.recurrence_schedule_execution_count, 3 * l.schedules_per_tile);
    EXPECT_EQ(r.recurrence_replay_schedule_execution_count, 3 * l.replays_per_tile);
    EXPECT_EQ(r.recurrence_union_schedule_execution_count, 3 * l.unions_per_tile);
    EXPECT_GT(r.recurrence_momentum_scalar_value_count, 0U);
    EXPECT_GT(r.recurrence_contribution_call_count, 0U);
    EXPECT_GT(r.recurrence_closure_row_count, 0U);
    EXPECT_EQ(r.legacy_boundary_traffic_counts, (std::array<std::uint64_t, 3>{}));
    EXPECT_EQ(r.forbidden_traffic_counts, (std::array<std::uint64_t, 5>{}));
    validate_native_profile_phases(NativeProfileReport::from_profile(r));
    // The next call reports its own work only.
    const ProfiledTotals again = lane.profile_totals(resolved_call(l.metadata), kinematics.points);
    // Counts and totals are compared, not times, which vary from run to run. Had the record
    // carried running sums, this count would include the first call and the plain evaluation in
    // between.
    EXPECT_EQ(again.profile.recurrence_schedule_execution_count, r.recurrence_schedule_execution_count);
    EXPECT_EQ(again.totals, profiled.totals);
  }
  // The resolved evaluation's record passes the same phase checks.
  DirectRecurrenceLane lane = resolved_union_lane(pack);
  const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, 3, 77);
  const NativeProfile resolved = lane.evaluate_resolved(resolved_call(lc), kinematics.points, std::nullopt,
                                                        std::nullopt).profile;
  // Three points take a single tile here, so the union count is 16 and not a multiple of it.
  EXPECT_EQ(resolved.recurrence_union_schedule_execution_count, 16U);
  // One source row per gluon in each union schedule: 16 × 4 = 64.
  EXPECT_EQ(resolved.recurrence_union_source_row_count, 16U * kResolvedGluons);
  validate_native_profile_phases(NativeProfileReport::from_profile(resolved));
}

TEST(RecurrenceProfile, RefusesAnEmptyBatchAndMissingMetadata) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = resolved_lc_metadata();
  const test::PartonPoints kinematics = test::parton_points(kResolvedGluons, 1, 78);
  DirectRecurrenceLane lane = resolved_replay_lane(pack);
  // Both the batch and the metadata are missing, so this pins the batch check as the earlier one;
  // the next call supplies a point and reaches the metadata check.
  EXPECT_EQ(test::outcome_of([&] { lane.profile_totals({nullptr, {}, 1.0}, {}); }),
            test::invalid_argument("recurrence evaluation requires at least one point"));
  EXPECT_EQ(test::outcome_of([&] { lane.profile_totals({nullptr, {}, 1.0}, kinematics.points); }),
            test::artifact("recurrence execution requires physics metadata"));
  // Neither refusal may be recorded as a profiled run.
  EXPECT_EQ(lane.runtime().profile().profiled_runs, 0U);
}

TEST(RecurrenceProfile, TheRecordCarriesTheCounterDifferencesFlooredAtZero) {
  using std::chrono::nanoseconds;
  // The starting snapshot is nonzero in places, so a record that copied the later values instead
  // of subtracting would fail.
  RecurrenceCounterSnapshot before;
  before.calls = 5;
  before.momentum_scalar_values = 100;
  before.schedule_executions = 7;
  before.roles[3] = {9, 90};
  before.schedule = nanoseconds{4'000};
  before.role_kernels[1] = nanoseconds{3'000};
  // Starts as a copy, so any counter not changed below has a difference of 0.
  RecurrenceCounterSnapshot after = before;
  after.calls = 4;  // went back: 0
  after.momentum_scalar_values = 164;
  after.schedule_executions = 10;
  after.replay_schedule_executions = 2;
  after.replay_output_values = 11;
  after.union_source_rows = 12;
  after.union_schedule_executions = 13;
  // Pairs of calls and rows, in the order source, contribution, finalization, closure. The closure
  // pair minus the earlier {9, 90} gives 7 calls and 7 rows.
  after.roles = {{{1, 2}, {3, 4}, {5, 6}, {16, 97}}};
  // 1,504,000 ns minus the earlier 4,000 ns is 1,500,000 ns, or 1.5e-3 s.
  after.schedule = nanoseconds{1'504'000};
  after.role_kernels = {nanoseconds{10}, nanoseconds{2'000}, nanoseconds{30}, nanoseconds{40}};
  after.momentum_form_fill = nanoseconds{700'000'000};
  after.union_source_fill = nanoseconds{50};
  after.replay_output_mapping = nanoseconds{60};
  RecurrenceCallTimes times;
  times.wall.add(nanoseconds{3'000'000'000});
  times.model_parameter_setup.add(nanoseconds{1'000});
  // This 0.8 s becomes the input setup time. Adding the 0.7 s of form filling from the counters
  // gives the 1.5 s expected as the total momentum setup.
  times.momentum_fill.add(nanoseconds{800'000'000});
  times.accumulation.add(nanoseconds{2'000});
  const NativeProfile p = recurrence_profile_delta(times, before, after);
  NativeProfile expected;
  expected.wall_time_s = 3.0;
  expected.model_parameter_setup_time_s = 1e-6;
  expected.momentum_input_setup_time_s = 0.8;
  expected.momentum_setup_time_s = 1.5;
  expected.reduction_time_s = 2e-6;
  // One schedule difference feeds three fields of the record, so these three values have to be
  // changed together.
  expected.stage_evaluator_call_time_s = 1.5e-3;
  expected.stage_evaluator_time_s = 1.5e-3;
  expected.recurrence_schedule_time_s = 1.5e-3;
  expected.recurrence_momentum_fill_time_s = 0.7;
  expected.recurrence_union_source_fill_time_s = 5e-8;
  expected.recurrence_replay_output_mapping_time_s = 6e-8;
  expected.recurrence_source_kernel_time_s = 1e-8;
  // The kernel time fell from 3,000 ns to 2,000 ns; the negative difference is floored at 0 and
  // not reported as -1e-6 s.
  expected.recurrence_contribution_kernel_time_s = 0.0;  // went back
  expected.recurrence_finalization_time_s = 3e-8;
  expected.recurrence_closure_time_s = 4e-8;
  expected.recurrence_momentum_scalar_value_count = 64;
  expected.recurrence_schedule_execution_count = 3;
  expected.recurrence_replay_schedule_execution_count = 2;
  expected.recurrence_replay_output_value_count = 11;
  expected.recurrence_union_source_row_count = 12;
  expected.recurrence_union_schedule_execution_count = 13;
  expected.recurrence_source_call_count = 1;
  expected.recurrence_source_row_count = 2;
  expected.recurrence_contribution_call_count = 3;
  expected.recurrence_contribution_row_count = 4;
  expected.recurrence_finalization_call_count = 5;
  expected.recurrence_finalization_row_count = 6;
  expected.recurrence_closure_call_count = 7;
  expected.recurrence_closure_row_count = 7;
  // The whole record is compared, so a field not set in `expected` must still have its default
  // value in the result.
  EXPECT_EQ(p, expected);
}

TEST(RecurrenceProfile, TrafficInTheRecordIsRefusedLegacyFirst) {
  const struct {
    // The snapshot has two legacy counters while the record has three slots; the third is expected
    // to stay 0.
    std::array<std::uint64_t, 2> legacy;
    std::array<std::uint64_t, 5> forbidden;
    test::Outcome outcome;
  } cases[] = {
      {{0, 0}, {0, 0, 0, 0, 0}, test::ok()},
      {{0, 4}, {1, 0, 0, 0, 0},
       test::integrity("recurrence Direct-Arena execution recorded legacy pack/scatter boundary traffic")},
      {{2, 0}, {0, 0, 0, 0, 0},
       test::integrity("recurrence Direct-Arena execution recorded legacy pack/scatter boundary traffic")},
      {{0, 0}, {0, 0, 0, 3, 0},
       test::integrity("recurrence Direct-Arena execution recorded packet/gather/scatter/remap traffic")},
  };
  for (const auto& c : cases) {
    RecurrenceCounterSnapshot after;
    after.legacy_boundary_traffic = c.legacy;
    after.forbidden_traffic = c.forbidden;
    // Subtracting an all-zero snapshot passes the counts through unchanged. Building the record
    // does not itself refuse traffic; that is left to the check below.
    const NativeProfile p = recurrence_profile_delta({}, RecurrenceCounterSnapshot{}, after);
    EXPECT_EQ(p.legacy_boundary_traffic_counts, (std::array<std::uint64_t, 3>{c.legacy[0], c.legacy[1], 0}));
    // The second case has both kinds of traffic and must give the legacy message; the last one has
    // forbidden traffic alone and reaches the other message.
    EXPECT_EQ(test::outcome_of([&] { check_direct_arena_traffic(p); }), c.outcome);
  }
}

}  // namespace
}  // namespace trindle
