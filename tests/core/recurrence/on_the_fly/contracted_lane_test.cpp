// The contracted-colour on-the-fly lane of the colour-ordered model's processes: preparation with
// reuse, resize, discard and promotion; tiled execution with both colour reducers, profiles and
// resolved values; and full-colour totals against Parke-Taylor with the brute-force SU(3) matrix
// and against the recurrence lane's contracted route.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "common/schema.hpp"
#include "recurrence/on_the_fly/contracted_lane_fixture.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle::contracted_lane_test {

using test::LcFamilyProcess;
using test::contracted::gluons;
using test::contracted::quarks;

// The bit mask of on-the-fly helicity ordinal `h` of a gluon process: bit k set when leg k has
// spin +1.
std::uint32_t helicity_mask(const LcFamilyProcess& process, std::uint64_t h) {
  // The query is decoded at colour 0 because just its spins are read here; the colour word plays
  // no part in the mask.
  const std::vector<std::int32_t> spins =
      process.spins(decode_public_selection_query(process.domain(), process.seed(), h, 0));
  std::uint32_t mask = 0;
  // Spins of +1, -1, +1, -1 on legs 0 to 3 give bits 0 and 2, so the mask is 5. A spin of zero or
  // below leaves its bit clear.
  for (std::size_t k = 0; k < spins.size(); ++k) mask |= spins[k] > 0 ? 1u << k : 0u;
  return mask;
}

// The first helicity ordinal whose crossed legs carry two negative labels: its amplitudes do not
// vanish.
std::uint64_t mhv_helicity(const LcFamilyProcess& process) {
  // One four-leg point is enough: it is passed to `parton_labels` to turn spins into labels, and
  // its amplitudes are not evaluated. The process passed in must therefore have four legs.
  const std::vector<test::PartonMomentum> point = test::parton_points(4, 1, 3).points.front();
  // The search has no upper bound, so it relies on the process having an ordinal with exactly two
  // labels of -1.
  for (std::uint64_t h = 0;; ++h) {
    const std::vector<std::int32_t> labels = test::parton_labels(
        point, process.spins(decode_public_selection_query(process.domain(), process.seed(), h, 0)));
    if (std::ranges::count(labels, -1) == 2) return h;
  }
}

// The recurrence lane's contracted route on the same gluons and helicities: the SU(3) matrix of
// `gluon_color_factor` over the orderings, repeated for every helicity, unit helicity weights.
std::vector<double> recurrence_totals(std::uint32_t n, const std::vector<std::uint32_t>& masks,
                                      const test::PartonPoints& points, double normalization) {
  // Totals are returned one per point, in the order of `points`. The masks become the components
  // of the payload and the helicities of the plan, so both must be built from the same list in the
  // same order.
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(n);
  const auto locals = static_cast<std::uint32_t>(orderings.size());
  const auto components = static_cast<std::uint32_t>(masks.size());
  test::ColorPayloadSpec spec;
  spec.storage = 2;
  spec.flags = 1;
  test::color_payload_grid(spec, locals, components);
  for (std::uint32_t c = 0; c < components; ++c) {
    // Groups run over the orderings within one helicity, while destinations run over the
    // helicities within one ordering, so this loop transposes the index. With 6 orderings and 2
    // helicities, ordering 2 of helicity 1 is group 1 * 6 + 2 = 8 and its destination is 2 * 2 + 1
    // = 5.
    for (std::uint32_t l = 0; l < locals; ++l) spec.destinations[c * locals + l] = l * components + c;
  }
  // Just the upper triangle is stored. The factor is real and the same for (s, t) and (t, s), so
  // an off-diagonal entry is doubled to stand for both: a factor p/q is entered as 2p/q with
  // symmetry 2, and a diagonal one as p/q with symmetry 1.
  for (std::uint32_t s = 0; s < locals; ++s) {
    for (std::uint32_t t = s; t < locals; ++t) {
      const ExactRational value = test::gluon_color_factor(orderings[s], orderings[t]);
      const ExactInteger symmetry = s == t ? 1 : 2;
      spec.add_entry(s, t, value.numerator * symmetry, value.denominator, static_cast<double>(symmetry));
    }
  }
  const test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(n);
  // The on-the-fly totals are compared with a plain sum over the chosen helicities, so any
  // coefficient other than 1 in the metadata would scale this reference differently.
  for (Helicity& helicity : metadata.physics.helicities) helicity.coefficient = 1.0;
  DirectRecurrenceLane lane =
      test::build_contracted_gluon_lane(pack, test::gluon_contracted_plan_parts(n, masks),
                                        std::vector<std::uint64_t>(masks.begin(), masks.end()),
                                        decode_color_contraction_payload(spec.encode()));
  return test::evaluate_gluon_lane(lane, metadata, points, normalization);
}

// The allowed error scales with `expected`. An expected value of zero therefore demands exact
// equality, which is why callers check that the reference is positive or skip values close to
// zero.
void expect_relative(double actual, double expected, double tolerance) {
  EXPECT_NEAR(actual, expected, tolerance * std::abs(expected)) << actual << " vs " << expected;
}

// Runs one selection through the on-the-fly lane, as totals and as resolved values, and checks it
// against two references: the Parke-Taylor amplitudes contracted with the brute-force matrix, and
// the recurrence lane. The payload's storage decides which colour reducer is exercised; the
// expected physics is the same for both.
void expect_full_colour_totals(std::uint32_t n, bool symmetric_group, const std::vector<std::uint64_t>& helicities) {
  SCOPED_TRACE(testing::Message() << n << " gluons, " << (symmetric_group ? "symmetric-group" : "expanded"));
  const LcFamilyProcess& process = gluons(n);
  const std::vector<std::vector<std::uint32_t>> words = test::contracted::structural_words(process);
  // The tile limit of 3 is below the 5 points used later, so a run needs more than one tile and
  // the writing of later tiles into the output is covered too.
  const OnTheFlyContractedColor state = test::contracted::contracted_state(
      process, test::contracted::gluon_owner_payload(words, symmetric_group), 3);
  EXPECT_EQ(state.symmetric_group, symmetric_group);
  // The state is built before the lane because the lane takes its symmetric-group workspace from
  // it; the expanded state leaves that workspace uninstalled.
  OnTheFlyLane lane = test::contracted::make_contracted_lane(process, &state, 4);
  const std::uint64_t colors = words.size();
  // False means that the selection was not already retained: it is now pending, and the first
  // successful tile of the execution below promotes it.
  EXPECT_FALSE(lane.prepare_contracted(helicities, colors, state.destinations, 3, process.domain(), nullptr));

  const test::PartonPoints points = test::parton_points(n, 5, 301 + n);
  const auto count = static_cast<std::uint32_t>(points.points.size());
  const double normalization = 0.625;
  std::vector<double> totals(count);
  lane.execute_contracted(points.point_major, count, {}, state.contraction, state.lane_capacity, totals, normalization);
  // Resolved values are stored point by point with the helicity running fastest. With 5
  // helicities, helicity 3 of point 2 is at 2 * 5 + 3 = 13.
  std::vector<double> resolved(count * helicities.size());
  const ContractedProfiledRun run = lane.evaluate_contracted_resolved(
      points.point_major, count, {}, state.contraction, state.lane_capacity, resolved, normalization, helicities.size());
  EXPECT_EQ(run.report.flag, 1u);

  // This matrix comes from explicit generator traces, while both payloads take their factors from
  // `gluon_color_factor`. A mistake in that shared function would thus appear here, though not in
  // the comparison of the two lanes. The cost is 8^n assignments: 4096 for four gluons and 32768
  // for five.
  const std::vector<std::vector<std::complex<double>>> matrix = test::contracted::brute_force_su3_matrix(words);
  std::vector<std::uint32_t> masks;
  // The recurrence lane is addressed by spin masks rather than by ordinals, so the ordinals are
  // translated in their own order.
  for (const std::uint64_t h : helicities) masks.push_back(helicity_mask(process, h));
  const std::vector<double> recurrence = recurrence_totals(n, masks, points, normalization);
  for (std::uint32_t p = 0; p < count; ++p) {
    SCOPED_TRACE(p);
    double expected = 0.0;
    double resolved_sum = 0.0;
    for (std::size_t h = 0; h < helicities.size(); ++h) {
      const std::vector<std::int32_t> spins =
          process.spins(decode_public_selection_query(process.domain(), process.seed(), helicities[h], 0));
      const std::vector<std::int32_t> labels = test::parton_labels(points.points[p], spins);
      std::vector<std::complex<double>> amplitudes;
      // The labels depend on the helicity and the point but not on the colour word, so one set
      // serves the amplitudes of all words. The amplitudes keep the order of `words`, which is
      // also the order of the matrix rows.
      for (const std::vector<std::uint32_t>& word : words) {
        amplitudes.push_back(test::parke_taylor_amplitude(points.points[p], word, labels));
      }
      double sum = 0.0;
      for (std::size_t s = 0; s < words.size(); ++s) {
        // Both (s, t) and (t, s) are visited, so no factor of 2 appears as it does in the
        // payloads. The matrix is Hermitian, so the imaginary parts of the two terms cancel and
        // taking the real part loses nothing.
        for (std::size_t t = 0; t < words.size(); ++t) sum += (std::conj(amplitudes[s]) * matrix[s][t] * amplitudes[t]).real();
      }
      expected += normalization * sum;
      resolved_sum += resolved[p * helicities.size() + h];
      // A helicity with vanishing amplitudes leaves rounding noise on both sides, where a relative
      // comparison has no meaning. It is skipped here but still counted in both sums.
      if (sum > 1e-8) expect_relative(resolved[p * helicities.size() + h], normalization * sum, 1e-10);
    }
    // If the reference were zero, the comparisons below could pass on zeros and show nothing about
    // the colour sum.
    ASSERT_GT(expected, 0.0);
    expect_relative(totals[p], expected, 1e-10);
    // The resolved values and the totals come from the same lane and amplitudes, so they are held
    // to a tighter tolerance than the comparisons with independently computed references.
    expect_relative(resolved_sum, totals[p], 1e-12);
    expect_relative(recurrence[p], totals[p], 1e-10);
  }
}

TEST(ContractedLanePhysics, FullColourTotalsAreParkeTaylorAndTheRecurrenceLanes) {
  // Taking every public helicity for four gluons also covers those with vanishing amplitudes,
  // which must add nothing to the totals.
  const std::vector<std::uint64_t> four = test::contracted::first_ordinals(gluons(4).domain().public_helicity_count);
  expect_full_colour_totals(4, false, four);
  expect_full_colour_totals(4, true, four);
  // Five gluons use a chosen subset, listed in strictly increasing order as the preparation
  // requires. With 4! = 24 words the expanded payload has 24 * 25 / 2 = 300 entries and the
  // symmetric-group one has 24, so the two runs reach the same totals from very different data.
  expect_full_colour_totals(5, false, {3, 6, 12, 17, 24});
  expect_full_colour_totals(5, true, {3, 6, 12, 17, 24});
}

// A four-gluon lane with its expanded state, tiles of `tile` points.
struct GluonLane {
  // Members are initialised in declaration order, and the order matters: the state is computed
  // from the process, and the lane from both. The reference stays valid because `gluons` returns a
  // function-local static.
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyContractedColor state;
  OnTheFlyLane lane;

  explicit GluonLane(std::uint32_t tile = 2)
      : state(test::contracted::contracted_state(
            process, test::contracted::gluon_owner_payload(test::contracted::structural_words(process), false), tile)),
        lane(test::contracted::make_contracted_lane(process, &state)) {}

  // Returns true when the retained record already serves the selection. It returns false when the
  // selection is pending, whether newly built or already pending from an earlier call.
  bool prepare(const std::vector<std::uint64_t>& helicities, std::uint32_t capacity,
               RuntimeStateReporter* reporter = nullptr) {
    // Four gluons have 3! = 6 colour words. The count has to agree with both the length of
    // `destinations` and the colour count of the domain, or the preparation is refused.
    return lane.prepare_contracted(helicities, 6, state.destinations, capacity, process.domain(), reporter);
  }
};

TEST(ContractedLane, PreparationChecksTheSelectionAndItsMapping) {
  GluonLane g;
  // The domains are cut down to one and two colours so that an owner list of one or two elements
  // is complete. The real domain has six, and these short lists would fail the shape check against
  // it.
  OnTheFlySelectorDomain one = g.process.domain();
  one.lc_color_count = 1;
  OnTheFlySelectorDomain two = g.process.domain();
  two.lc_color_count = 2;
  struct Case {
    std::vector<std::uint64_t> helicities;
    std::uint64_t colors;
    std::vector<std::uint32_t> owners;
    std::uint32_t capacity;
    const OnTheFlySelectorDomain* domain;
    test::Outcome outcome;
  };
  const test::Outcome empty = test::invalid_argument(
      "on-the-fly contracted preparation requires helicities, structural colors, and a nonzero point capacity");
  // The cases start from valid arguments and break them in turn. The overflow case uses 2^63
  // colours: two helicities give 2^64 queries, one more than 64 bits can hold. Its owner list is
  // empty, so the product has to be checked before the shape, which would otherwise be reported
  // instead. The two accepted cases include the swapped owners {1, 0}: the mapping must be
  // one-to-one but need not be the identity.
  const std::vector<Case> cases = {
      {{}, 2, {0, 1}, 2, &two, empty},
      {{1}, 0, {}, 2, &two, empty},
      {{1}, 2, {0, 1}, 0, &two, empty},
      {{3, 3}, 2, {0, 1}, 2, &two,
       test::invalid_argument("on-the-fly contracted helicity ordinals are not strictly increasing")},
      {{1, 2}, 1 + (std::numeric_limits<std::uint64_t>::max() >> 1), {}, 2, &two,
       test::invalid_argument("on-the-fly contracted query shape exceeds usize")},
      {{1}, 2, {0}, 2, &two, test::integrity("on-the-fly contracted selector or destination shape is inconsistent")},
      {{1}, 2, {0, 1}, 2, &one, test::integrity("on-the-fly contracted selector or destination shape is inconsistent")},
      {{1}, 2, {1, 1}, 2, &two, test::integrity("on-the-fly contracted destination mapping is not one-to-one")},
      {{1}, 2, {0, 2}, 2, &two,
       test::integrity("on-the-fly contracted destination is outside the structural owner domain")},
      {{5}, 1, {0}, 2, &one, test::ok()},
      {{0, 9}, 2, {1, 0}, 2, &two, test::ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colors << " colours, " << c.owners.size() << " owners");
    // A new lane per case keeps a record prepared by one case from influencing the next.
    OnTheFlyLane lane = test::contracted::make_contracted_lane(g.process, nullptr);
    EXPECT_EQ(test::outcome_of([&] { lane.prepare_contracted(c.helicities, c.colors, c.owners, c.capacity, *c.domain, nullptr); }),
              c.outcome);
    // A refused preparation must leave nothing pending.
    EXPECT_EQ(lane.pending_contracted_record().has_value(), c.outcome == test::ok());
    if (c.outcome == test::ok()) {
      // The projection holds one slot per pair of helicity and colour: 1 * 1 = 1 for the first
      // accepted case and 2 * 2 = 4 for the second.
      EXPECT_EQ(lane.pending_contracted_record()->amplitude_projection.size(), c.helicities.size() * c.colors);
    }
  }
  // A lane holding an LC family refuses a contracted preparation.
  OnTheFlyLane mixed = test::contracted::make_contracted_lane(g.process, nullptr);
  const std::vector<LcQueryRequest> lc = {attach_lc_reduction_targets(
      decode_public_selection_query(g.process.domain(), g.process.seed(), 1, 0), {{0, 0, 1.0}})};
  mixed.prepare_lc(lc, 1, nullptr);
  const std::vector<std::uint64_t> helicity = {1};
  const std::vector<std::uint32_t> owner = {0};
  // These arguments would be accepted on an empty lane, so the LC family already held is what
  // causes the failure.
  EXPECT_EQ(test::outcome_of([&] { mixed.prepare_contracted(helicity, 1, owner, 1, one, nullptr); }),
            test::failure(ErrorKind::Internal, "on-the-fly lane cannot mix LC and contracted retained families"));
}

// Records the (kind, stage) of each event of a preparation.
struct StageLog {
  std::vector<std::pair<RuntimeStateEventKind, RuntimeStateStage>> seen;
  // The callback captures `this`, so the log has to stay where it was constructed: a copy's
  // reporter would still append to the original's `seen`.
  RuntimeStateReporter reporter{[this](const RuntimeStateEvent& event) {
                                  seen.emplace_back(event.kind, event.stage);
                                  return true;
                                },
                                1};
};

// One lane is carried through its whole life cycle, and each step depends on the state left by the
// one before: pending, enlarged while pending, retained, challenged by another selection, and
// finally stale after an arena clear.
TEST(ContractedLane, ReusesResizesDiscardsAndPromotes) {
  using Kind = RuntimeStateEventKind;
  using Stage = RuntimeStateStage;
  // The events expected when a preparation finds its family already pending: the two stages open
  // and close once each, with no construction stage in between.
  const std::vector<std::pair<Kind, Stage>> retention = {{Kind::Start, Stage::QueryFamily},
                                                         {Kind::End, Stage::QueryFamily},
                                                         {Kind::Start, Stage::FamilyFinalization},
                                                         {Kind::End, Stage::FamilyFinalization}};
  // A tile limit of 8 lets the four points run as one tile, which explains the capacity of 4
  // expected after execution.
  GluonLane g(8);
  const std::vector<std::uint64_t> chosen = {2, 5};
  const std::vector<std::uint64_t> other = {7};
  const test::PartonPoints points = test::parton_points(4, 4, 17);
  std::vector<double> totals(4);

  EXPECT_FALSE(g.prepare(chosen, 2));
  // The count and the family identity are copied now, so that the later comparison can tell a
  // resized family from a rebuilt one, which would have the right capacity as well.
  const std::uint64_t built = g.lane.topology().preparation_count;
  ASSERT_TRUE(g.lane.arena().pending.has_value());
  const QueryFamilyIdentity family = g.lane.arena().pending->identity;
  // The same helicities while pending: nothing built, only the capacity raised.
  StageLog log;
  // Still false, because a pending family has not yet completed a tile, even though the helicities
  // match.
  EXPECT_FALSE(g.prepare(chosen, 3, &log.reporter));
  EXPECT_EQ(log.seen, retention);
  EXPECT_EQ(g.lane.pending_contracted_record()->point_capacity, 3u);
  EXPECT_TRUE(same_query_family_identity(g.lane.arena().pending->identity, family));
  EXPECT_EQ(g.lane.arena().pending->workspace.point_capacity, 3u);
  EXPECT_EQ(g.lane.topology().preparation_count, built);

  // After a successful tile the selection is retained.
  g.lane.execute_contracted(points.point_major, 4, {}, g.state.contraction, g.state.lane_capacity, totals, 1.0);
  // The successful tile moved the record from pending to retained. Its four points also raised the
  // capacity from 3 to 4.
  EXPECT_FALSE(g.lane.pending_contracted_record().has_value());
  ASSERT_TRUE(g.lane.retained_contracted_record().has_value());
  EXPECT_EQ(g.lane.retained_contracted_record()->state, 1u);
  EXPECT_EQ(g.lane.retained_contracted_record()->point_capacity, 4u);
  // A request for 2 points fits in the retained capacity of 4, so this is a hit and the capacity
  // is not lowered.
  EXPECT_TRUE(g.prepare(chosen, 2));
  // Resizing to no more than the retained capacity changes nothing.
  EXPECT_TRUE(g.lane.resize_pending_contracted_family(4));
  EXPECT_EQ(g.lane.retained_contracted_record()->point_capacity, 4u);

  // Another selection is constructed and pending; returning to the retained one drops it.
  EXPECT_FALSE(g.prepare(other, 2));
  // The retained record stays in place while the other selection is pending; the next call depends
  // on that to return true without building.
  EXPECT_TRUE(g.lane.arena().pending.has_value());
  EXPECT_TRUE(g.prepare(chosen, 2));
  EXPECT_FALSE(g.lane.pending_contracted_record().has_value());
  EXPECT_FALSE(g.lane.arena().pending.has_value());
  std::vector<double> again(4);
  g.lane.execute_contracted(points.point_major, 4, {}, g.state.contraction, g.state.lane_capacity, again, 1.0);
  // Exact equality is intended: the same retained family runs the same points in the same tiling,
  // so building and dropping another selection must not alter a single bit.
  EXPECT_EQ(again, totals);

  // A retained handle from before an arena clear is refused.
  g.lane.arena().clear();
  // The request of 8 exceeds the retained capacity of 4, so the resize needs the family behind the
  // handle and finds that the handle belongs to the cleared arena.
  EXPECT_EQ(test::outcome_of([&] { g.lane.resize_pending_contracted_family(8); }),
            test::integrity("on-the-fly recurrence: query-family handle belongs to a replaced or cleared arena"));
  // The handle is still stale here, yet the error is the one for capacity, which shows that a zero
  // capacity is rejected before the handle is looked at.
  EXPECT_EQ(test::outcome_of([&] { g.lane.resize_pending_contracted_family(0); }),
            test::invalid_argument("on-the-fly contracted preparation requires a nonzero point capacity"));
  OnTheFlyLane bare = test::contracted::make_contracted_lane(g.process, nullptr);
  EXPECT_EQ(test::outcome_of([&] { bare.resize_pending_contracted_family(2); }),
            test::failure(ErrorKind::Internal, "on-the-fly contracted selector cache has no prepared family"));
}

// Follows a selection for which nothing can be constructed. It still gets a record that is
// prepared, promoted and reused like any other, but the record has no family behind it and
// contributes zero.
TEST(ContractedLane, AnAllZeroSelectionHasNoFamilyAndItsPromotionClearsTheArena) {
  const LcFamilyProcess& process = quarks();
  const std::uint64_t colors = process.domain().lc_color_count;
  std::vector<std::uint64_t> zero;
  std::vector<std::uint64_t> live;
  for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
    bool traced = false;
    // A helicity counts as live as soon as one colour gives a trace, and the short circuit then
    // skips the remaining constructions. Ordinals are visited in ascending order, so both lists
    // meet the strictly increasing requirement.
    for (std::uint64_t c = 0; c < colors; ++c) traced = traced || process.construct(h, c).trace.has_value();
    (traced ? live : zero).push_back(h);
  }
  // The test takes the first two ordinals of `zero` and the first of `live`, so it has to stop
  // here if they are missing.
  ASSERT_GE(zero.size(), 2u);
  ASSERT_FALSE(live.empty());
  // A metric contraction over the quark process's structural colours.
  test::ColorPayloadSpec spec;
  spec.flags = 1;
  spec.group_count = spec.sector_count = spec.destination_count = static_cast<std::uint32_t>(colors);
  spec.component_count = 1;
  for (std::uint32_t o = 0; o < colors; ++o) {
    spec.ordered_groups.push_back(o);
    spec.destinations.push_back(o);
    spec.group_sectors.push_back(o);
    spec.group_components.push_back(0);
    spec.sector_owners.push_back(o);
    spec.add_entry(o, o, 3, 4, 1.0);
  }
  const RecurrenceColorContraction contraction = decode_color_contraction_payload(spec.encode());
  std::vector<std::uint32_t> owners(colors);
  for (std::uint32_t o = 0; o < colors; ++o) owners[o] = o;

  OnTheFlyLane lane = test::contracted::make_contracted_lane(process, nullptr);
  const std::vector<std::uint64_t> selection(zero.begin(), zero.begin() + 2);
  EXPECT_FALSE(lane.prepare_contracted(selection, colors, owners, 2, process.domain(), nullptr));
  // The selection is pending as a record alone; the arena has no family to match it.
  EXPECT_EQ(lane.pending_contracted_record()->has_family, 0u);
  EXPECT_FALSE(lane.arena().pending.has_value());
  // The metric walk checks every entry's destinations, even without amplitudes.
  RecurrenceColorContraction outside = contraction;
  // Valid destinations run from 0 to `colors` - 1, so this value is the first one outside the
  // basis.
  outside.destinations[0] = static_cast<std::uint32_t>(colors);
  const test::PartonPoints points = test::parton_points(4, 3, 5);
  // Starting from 5.0 shows that the zeros expected after the profiled run were really written
  // rather than left over.
  std::vector<double> totals(3, 5.0);
  const std::uint64_t generation = lane.arena().generation;
  EXPECT_EQ(test::outcome_of([&] { lane.execute_contracted(points.point_major, 3, {}, outside, 2, totals, 1.0); }),
            test::integrity("on-the-fly contracted metric destination is outside its structural basis"));
  // The tile before the reduction promoted the record, clearing the arena.
  EXPECT_EQ(lane.arena().generation, generation + 1);

  // Profiled: zero totals and counters, the flag true once the record is retained, a wall time.
  ContractedProfiledRun run = lane.profile_contracted(points.point_major, 3, {}, contraction, 2, totals, 1.0);
  EXPECT_EQ(totals, (std::vector<double>{0.0, 0.0, 0.0}));
  // The eight counters are zero because no kernel had anything to evaluate; just the final flag is
  // set.
  EXPECT_EQ(run.report, (ContractedExecutionReport{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(run.profile.momentum_input_setup_time_s, 0.0);
  EXPECT_EQ(run.profile.stage_evaluator_time_s, 0.0);
  EXPECT_GT(run.profile.wall_time_s, 0.0);
  EXPECT_TRUE(lane.momentum_workspace().empty());
  ASSERT_TRUE(lane.retained_contracted_record().has_value());
  // State 0 marks a retained record without a family; the gluon tests and the end of this one see
  // 1 when a family is held.
  EXPECT_EQ(lane.retained_contracted_record()->state, 0u);
  // The generation has not moved again: the arena is cleared at the promotion, not at each later
  // run of the retained record.
  EXPECT_EQ(lane.arena().generation, generation + 1);
  EXPECT_TRUE(lane.prepare_contracted(selection, colors, owners, 2, process.domain(), nullptr));

  // A later selection with a family finds no stale slot.
  const std::vector<std::uint64_t> traced = {live.front()};
  EXPECT_FALSE(lane.prepare_contracted(traced, colors, owners, 3, process.domain(), nullptr));
  // A pending family lives outside the slots until its first successful tile, so preparation alone
  // leaves them empty.
  EXPECT_TRUE(lane.arena().slots.empty());
  lane.execute_contracted(points.point_major, 3, {}, contraction, 2, totals, 1.0);
  EXPECT_EQ(lane.arena().slots.size(), 1u);
  EXPECT_EQ(lane.retained_contracted_record()->state, 1u);
}

TEST(ContractedLane, TilesAndTheirArgumentChecks) {
  GluonLane g(2);
  const test::PartonPoints points = test::parton_points(4, 3, 23);
  // A helicity with nonvanishing amplitudes is chosen so that the comparisons of tilings below
  // work on positive totals.
  const std::vector<std::uint64_t> mhv = {mhv_helicity(g.process)};
  EXPECT_FALSE(g.prepare(mhv, 2));
  std::vector<double> totals(3);
  // The shape errors share one message, so each call below spoils a single argument and leaves the
  // others valid.
  const test::Outcome shape =
      test::invalid_argument("on-the-fly contracted input, output, tile, or normalization shape is invalid");
  for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(test::outcome_of([&] {
                g.lane.execute_contracted(points.point_major, 3, {}, g.state.contraction, 2, totals, bad);
              }),
              shape);
  }
  // A four-gluon point takes 16 doubles, so three points need 48 values and ten cannot match.
  const std::vector<double> ten(10, 1.0);
  EXPECT_EQ(test::outcome_of([&] { g.lane.execute_contracted(ten, 3, {}, g.state.contraction, 2, totals, 1.0); }),
            shape);
  std::vector<double> four(4);
  EXPECT_EQ(test::outcome_of([&] {
              g.lane.execute_contracted(points.point_major, 3, {}, g.state.contraction, 2, four, 1.0);
            }),
            shape);
  EXPECT_EQ(test::outcome_of([&] {
              g.lane.execute_contracted(points.point_major, 3, {}, g.state.contraction, 0, totals, 1.0);
            }),
            shape);
  // Contractions no reducer runs, refused before any tile.
  RecurrenceColorContraction two_components = g.state.contraction;
  // Copies are altered so that the state's own contraction stays usable for the runs that follow.
  two_components.component_count = 2;
  EXPECT_EQ(test::outcome_of([&] {
              g.lane.execute_contracted(points.point_major, 3, {}, two_components, 2, totals, 1.0);
            }),
            test::integrity("on-the-fly contracted execution requires a supported one-component metric"));
  RecurrenceColorContraction kernels = g.state.contraction;
  kernels.storage = ColorContractionStorage::convolution_kernels;
  EXPECT_EQ(test::outcome_of([&] { g.lane.execute_contracted(points.point_major, 3, {}, kernels, 2, totals, 1.0); }),
            test::integrity(std::string(schema::kOnTheFlyKernelColorStorageWithoutSymmetricGroup)));
  // The refusals above came before any tile, so the prepared family is still waiting. A failure
  // inside a tile, tested next, drops it.
  ASSERT_TRUE(g.lane.pending_contracted_record().has_value());

  // A failed first tile leaves no pending family; the next preparation builds it again.
  const std::vector<double> not_finite = {std::nan("")};
  EXPECT_EQ(test::outcome_of([&] {
              g.lane.execute_contracted(points.point_major, 3, not_finite, g.state.contraction, 2, totals, 1.0);
            }),
            test::invalid_argument("on-the-fly runtime parameter value is not finite"));
  EXPECT_FALSE(g.lane.pending_contracted_record().has_value());
  EXPECT_FALSE(g.lane.arena().pending.has_value());
  EXPECT_FALSE(g.prepare(mhv, 2));

  // Three points in tiles of 2 and 1 give the totals of one tile of 3, -0.0 accepted.
  g.lane.execute_contracted(points.point_major, 3, {}, g.state.contraction, 2, totals, -0.0);
  // The vectors are compared with ==, under which -0.0 equals 0.0, so the sign of these zeros is
  // not checked.
  EXPECT_EQ(totals, (std::vector<double>{0.0, 0.0, 0.0}));
  g.lane.execute_contracted(points.point_major, 3, {}, g.state.contraction, 2, totals, 1.0);
  std::vector<double> whole(3);
  // The family was prepared for 2 points; this tile of 3 also exercises raising the capacity of a
  // retained family.
  g.lane.execute_contracted(points.point_major, 3, {}, g.state.contraction, 3, whole, 1.0);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_GT(totals[p], 0.0);
    // A small tolerance remains because the two runs group the points differently, while runs with
    // equal tile widths are compared exactly below.
    expect_relative(totals[p], whole[p], 1e-13);
  }
  // The last tile, a single point, wrote output[2]: rerunning it alone gives that value.
  std::vector<double> last(1);
  // The offset of 2 * 16 = 32 doubles skips the first two points. The original last tile also held
  // one point, so the result can be compared bit for bit.
  g.lane.execute_contracted(std::span<const double>(points.point_major).subspan(2 * 16), 1, {}, g.state.contraction,
                            2, last, 1.0);
  EXPECT_EQ(last[0], totals[2]);

  // A profile over two tiles adds their counters.
  std::vector<double> profiled(3);
  const ContractedProfiledRun two = g.lane.profile_contracted(points.point_major, 3, {}, g.state.contraction, 2,
                                                              profiled, 1.0);
  const ContractedProfiledRun one = g.lane.profile_contracted(points.point_major, 3, {}, g.state.contraction, 3,
                                                              profiled, 1.0);
  EXPECT_EQ(profiled, whole);
  // Without a positive count the doubling below would also hold for zero calls.
  EXPECT_GT(one.report.source_calls, 0u);
  // Calls are counted per tile, not per point: tiles of 2 and 1 make twice the calls of a single
  // tile of 3, though the points are the same.
  EXPECT_EQ(two.report.source_calls, 2 * one.report.source_calls);
  EXPECT_EQ(two.report.closure_calls, 2 * one.report.closure_calls);
  // The flag is not summed with the counters: it stays 1 after two tiles.
  EXPECT_EQ(two.report.flag, 1u);

  // Resolved evaluation with another helicity count fails before any tile.
  std::vector<double> resolved(6);
  // The output has 3 * 2 = 6 elements and so agrees with the requested two helicities. The
  // mismatch is with the prepared family, which has one.
  EXPECT_EQ(test::outcome_of([&] {
              g.lane.evaluate_contracted_resolved(points.point_major, 3, {}, g.state.contraction, 2, resolved, 1.0, 2);
            }),
            test::integrity("on-the-fly contracted resolved helicity shape disagrees with its prepared family"));
}

// Replaces the colour matrix by a single diagonal entry so that the reducer's arithmetic can be
// reproduced by hand and compared to the last bit.
TEST(ContractedLane, AMetricEntryOfOneDestinationAddsItsWeightedSquare) {
  GluonLane g(4);
  const test::PartonPoints points = test::parton_points(4, 3, 29);
  EXPECT_FALSE(g.prepare({mhv_helicity(g.process)}, 3));
  // One entry (owner 2, owner 2): w = 0.5 - 0.25i, s = 1.
  test::ColorPayloadSpec spec = test::contracted::gluon_owner_payload(test::contracted::structural_words(g.process), false);
  // The entries and their exact factors are both emptied, so that the new payload describes the
  // one entry added next and no other.
  spec.entries.clear();
  spec.exact_factors.clear();
  // The real and imaginary numerators share the denominator 4: 2 / 4 = 0.5 and -1 / 4 = -0.25.
  spec.add_entry(2, 2, 2, 4, 1.0, -1);
  const RecurrenceColorContraction contraction = decode_color_contraction_payload(spec.encode());
  std::vector<double> totals(3);
  g.lane.execute_contracted(points.point_major, 3, {}, contraction, 4, totals, 0.75);
  // With one helicity selected, the projection index is simply the colour, so slot 2 belongs to
  // owner 2.
  const AmplitudeProjectionSlot slot = g.lane.retained_contracted_record()->amplitude_projection[2];
  ASSERT_TRUE(slot.present);
  for (std::size_t p = 0; p < 3; ++p) {
    // Amplitudes are stored by destination, with the points of the tile running fastest; 3 is the
    // width of the tile just run. Destination 2 and point 1 would be element 2 * 3 + 1 = 7. The
    // three points fit in one tile, so the workspace still holds them all.
    const std::complex<double> a = g.lane.amplitude_workspace()[slot.destination * 3 + p];
    // The fused grouping of L x conj(R) for L = R: its imaginary part is the rounding error of
    // Re L x Im L.
    const double re = std::fma(a.real(), a.real(), a.imag() * a.imag());
    const double im = std::fma(a.imag(), a.real(), -a.real() * a.imag());
    // The real part of (0.5 - 0.25i)(re + i im) is 0.5 re + 0.25 im. The comparison is exact, so
    // the fusing, the order of the operations and the final multiplication by the normalization
    // must match the reducer's; a regrouping that is equal on paper can change the last bit.
    EXPECT_EQ(totals[p], std::fma(0.5, re, im * 0.25) * 0.75) << p;
    // In exact arithmetic `im` is zero, which leaves 0.75 * 0.5 * |a|^2: an amplitude of 3 + 4i
    // would give 0.375 * 25 = 9.375.
    expect_relative(totals[p], 0.75 * 0.5 * std::norm(a), 1e-15);
    EXPECT_GT(totals[p], 0.0);
  }
}

// Checks that a merge adds the eight counters field by field and leaves the accumulator's flag
// alone: the second report carries a flag of 1, yet the result keeps 0.
TEST(ContractedLaneServices, MergesExecutionReports) {
  ContractedExecutionReport accumulator;
  merge_contracted_execution_report(accumulator, {1, 2, 3, 4, 5, 6, 7, 8, 0});
  EXPECT_EQ(accumulator, (ContractedExecutionReport{1, 2, 3, 4, 5, 6, 7, 8, 0}));
  merge_contracted_execution_report(accumulator, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(accumulator, (ContractedExecutionReport{2, 3, 4, 5, 6, 7, 8, 9, 0}));
  // The last counter stands at 9, and adding 2^32 - 1 would give 2^32 + 8, beyond 32 bits, so the
  // merge reports that field by name.
  EXPECT_EQ(test::outcome_of([&] {
              merge_contracted_execution_report(accumulator, {1, 1, 1, 1, 1, 1, 1, 0xFFFFFFFFu, 1});
            }),
            test::invalid_argument("on-the-fly contracted execution report closure_rows exceeds u32"));
  // The fields are merged in order without rollback: the first seven have already gone up by one
  // when the eighth fails and stays at 9. A caller that catches this error holds a partly merged
  // report.
  EXPECT_EQ(accumulator, (ContractedExecutionReport{3, 4, 5, 6, 7, 8, 9, 9, 0}));
}

}  // namespace trindle::contracted_lane_test
