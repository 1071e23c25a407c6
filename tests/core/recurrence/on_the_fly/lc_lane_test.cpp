// The leading-colour lane of the colour-ordered model's gluon processes: preparation with reuse,
// resize, discard and promotion, execution of totals, profiles and resolved values, and the values
// against Parke-Taylor on both construction roads.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/lane_isa.hpp"
#include "recurrence/on_the_fly/lc_lane.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/query_family_traces.hpp"
#include "support/template_builder.hpp"

namespace trindle::lc_lane_test {

using test::LcFamilyProcess;

// The fixture is a function-local static, built on the first call and shared by every test from
// then on. The processes below are built from it and make_lane takes its builder, so it has to
// outlive them all.
const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// Both processes are built on the first call, whichever count is asked for. Any n other than 4
// returns the five-gluon process, so a new multiplicity needs its own static and its own branch.
const LcFamilyProcess& gluons(std::uint32_t n) {
  static const LcFamilyProcess four(model(), model().gluon_seed(4));
  static const LcFamilyProcess five(model(), model().gluon_seed(5));
  return n == 4 ? four : five;
}

// Unlike the gluon processes, this one is used for its helicities that construct no trace at all,
// which is how a selection without a family is obtained.
const LcFamilyProcess& quarks() {
  static const LcFamilyProcess process(model(), model().quark_antiquark_gluons_seed());
  return process;
}

// A lane of `process` on the fixture's hand-built tables, its parameters all zero.
OnTheFlyLane make_lane(const LcFamilyProcess& process, std::uint64_t threads = 1) {
  RecurrenceTemplate recurrence_template = validate_recurrence_template_input(
      test::template_input_of(test::colour_ordered_model_template({.resolved_spins = true})));
  // The count is read here because the template is moved into the lane two statements later;
  // reading it through the view after the move would look into a moved-from object.
  const std::size_t prepared = recurrence_template.view().prepared_parameter_value_count;
  // The aliasing constructor with an empty owner gives a shared_ptr that points at the process's
  // sources but owns nothing and deletes nothing. The process must therefore outlive the lane,
  // which holds here because the processes are function-local statics.
  const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), process.sources());
  OnTheFlyLane lane = OnTheFlyLane::create(std::move(recurrence_template), process.mapping(), process.seed(),
                                           QueryFamilyExecutorPool{process.catalog(), {}, sources}, threads, threads,
                                           std::vector<std::array<double, 2>>(prepared, {0.0, 0.0}), {}, {});
  // The table builder is installed after creation and before the lane is handed out, so it is in
  // place for the first preparation.
  lane.topology().build_template_tables = model().builder();
  return lane;
}

// The selection of every (helicity, colour) pair of the lists, helicity-major, query k targeting
// (its helicity's index, its colour's index) with weight 1 + k mod 3 / 4.
std::vector<LcQueryRequest> selection(const LcFamilyProcess& process, const std::vector<std::uint64_t>& helicities,
                                      const std::vector<std::uint64_t>& colors) {
  std::vector<LcQueryRequest> requests;
  for (std::uint64_t h = 0; h < helicities.size(); ++h) {
    for (std::uint64_t c = 0; c < colors.size(); ++c) {
      // The size is read before the push, so it equals k. The weights cycle through 1.0, 1.25 and
      // 1.5; query 4, for instance, gets 1 + 1/4 = 1.25. Unequal weights make a total wrong if two
      // requests swap their targets.
      const double weight = 1.0 + static_cast<double>(requests.size() % 3) / 4.0;
      requests.push_back(attach_lc_reduction_targets(
          decode_public_selection_query(process.domain(), process.seed(), helicities[h], colors[c]),
          {{h, c, weight}}));
    }
  }
  return requests;
}

// Gives 0, 1, ..., n - 1, so first(3) is {0, 1, 2} and first(0) is empty. It is used to select a
// whole public axis.
std::vector<std::uint64_t> first(std::uint64_t n) {
  std::vector<std::uint64_t> list(n);
  for (std::uint64_t i = 0; i < n; ++i) list[i] = i;
  return list;
}

// Parke-Taylor |A|^2 of request `request` at point `point`.
double parke_taylor(const LcFamilyProcess& process, const LcQueryRequest& request,
                    const std::vector<test::PartonMomentum>& point) {
  // The colour order comes from the first colour component alone, and at(0) throws if the query
  // has none. The spins are those of the request's own helicity, so the reference value depends on
  // the query and not on its targets or weight.
  const std::vector<std::int32_t> spins = process.spins(request.query);
  return test::parke_taylor_square(point, request.query.color_components.at(0).source_slots(),
                                   test::parton_labels(point, spins));
}

// The tolerance is relative, with a floor on the scale: for an expected value of 0.0 and a
// tolerance of 1e-10 the allowed error is 1e-310, which in practice demands an exact zero.
void expect_relative(double actual, double expected, double tolerance) {
  EXPECT_NEAR(actual, expected, tolerance * std::max(std::abs(expected), 1e-300)) << actual << " vs " << expected;
}

// Each point's total of `requests` from Parke-Taylor: every request's weight x normalization x |A|^2.
void expect_parke_taylor_sums(const LcFamilyProcess& process, const std::vector<LcQueryRequest>& requests,
                              const test::PartonPoints& points, double normalization,
                              const std::vector<double>& totals) {
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(totals.size(), points.points.size());
  // Remembers whether some point had a positive reference value. Without it a selection whose
  // amplitudes all vanish would pass with totals of zero and prove nothing.
  bool nonzero = false;
  for (std::size_t p = 0; p < totals.size(); ++p) {
    double expected = 0.0;
    for (const LcQueryRequest& request : requests) {
      for (const LcReductionTarget& target : request.targets) {
        expected += target.weight * normalization * parke_taylor(process, request, points.points[p]);
      }
    }
    nonzero = nonzero || expected > 0.0;
    expect_relative(totals[p], expected, 1e-10);
  }
  EXPECT_TRUE(nonzero);
}

// Records the events of a preparation.
struct EventLog {
  std::vector<RuntimeStateEvent> events;
  // The lambda captures this, so a log must stay where it was constructed: a copied or moved log
  // would hold a reporter that still writes into the old one. Returning true lets the preparation
  // go on.
  RuntimeStateReporter reporter{[this](const RuntimeStateEvent& event) {
                                  events.push_back(event);
                                  return true;
                                },
                                1};

  // (completed, total) of each event.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const {
    // Leaves the recorded events in place, so it has to be called before take(), which empties
    // them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const RuntimeStateEvent& event : events) seen.emplace_back(event.completed, event.total);
    return seen;
  }

  // Returns the kind and stage of each event and clears the log, so that the next preparation is
  // compared against its own events and not those of earlier ones.
  std::vector<std::pair<RuntimeStateEventKind, RuntimeStateStage>> take() {
    std::vector<std::pair<RuntimeStateEventKind, RuntimeStateStage>> seen;
    for (const RuntimeStateEvent& event : events) seen.emplace_back(event.kind, event.stage);
    events.clear();
    return seen;
  }
};

using Progress = std::pair<std::uint64_t, std::uint64_t>;
using Kind = RuntimeStateEventKind;
using Stage = RuntimeStateStage;
// The events of a preparation that finds its selection already pending or retained: both stages
// open and close with no Update between them, because no query is constructed.
const std::vector<std::pair<Kind, Stage>> kRetention = {{Kind::Start, Stage::QueryFamily},
                                                        {Kind::End, Stage::QueryFamily},
                                                        {Kind::Start, Stage::FamilyFinalization},
                                                        {Kind::End, Stage::FamilyFinalization}};

// Physics: totals and resolved values against Parke-Taylor, on both roads and with a pool.
void expect_parke_taylor_totals(std::uint32_t n, const std::vector<std::uint64_t>& helicities,
                                const std::vector<std::uint64_t>& colors, bool streamed, std::uint64_t threads) {
  SCOPED_TRACE(testing::Message() << n << " gluons, " << helicities.size() << " x " << colors.size()
                                  << (streamed ? " streamed" : " batch") << ", threads " << threads);
  const LcFamilyProcess& process = gluons(n);
  OnTheFlyLane lane = make_lane(process, threads);
  const std::vector<LcQueryRequest> requests = selection(process, helicities, colors);
  const test::PartonPoints points = test::parton_points(n, 3, 211 + n);
  const auto count = static_cast<std::uint32_t>(points.points.size());
  // The presence of a reporter picks the road: a non-null one streams the construction, even with
  // no observer behind it, while a null pointer takes the batch road.
  RuntimeStateReporter silent(nullptr, 1);
  // prepare_lc returns true when the retained family serves the selection. A new lane retains
  // nothing, so the answer is false and the result waits as the pending record.
  EXPECT_FALSE(lane.prepare_lc(requests, count, streamed ? &silent : nullptr));
  ASSERT_TRUE(lane.pending_lc_record().has_value());
  EXPECT_EQ(lane.pending_lc_record()->has_family, 1u);

  const double normalization = 0.375;
  std::vector<double> totals(count);
  // This first execution promotes the pending family, so the resolved evaluation below runs on the
  // retained one. Both calls take the same normalization, which is what lets their results be
  // compared.
  lane.execute_lc(points.point_major, count, {}, normalization, totals);
  // One cell for each point, helicity and colour, with colour running fastest. For 3 helicities
  // and 2 colours, point 1, helicity position 2 and colour position 1 land in cell (1 * 3 + 2) * 2
  // + 1 = 11 of 18.
  std::vector<double> resolved(count * helicities.size() * colors.size());
  lane.evaluate_lc_resolved(points.point_major, count, {}, normalization, helicities.size(), colors.size(), resolved);
  for (std::uint32_t p = 0; p < count; ++p) {
    double expected = 0.0;
    double resolved_sum = 0.0;
    for (std::size_t k = 0; k < requests.size(); ++k) {
      const LcReductionTarget& target = requests[k].targets[0];
      const double value = target.weight * normalization * parke_taylor(process, requests[k], points.points[p]);
      expected += value;
      const double got = resolved[(p * helicities.size() + target.helicity_position) * colors.size() +
                                  target.color_position];
      resolved_sum += got;
      // Cells whose reference is zero are not compared one by one; whatever they hold still enters
      // resolved_sum, which has to match the total.
      if (value != 0.0) expect_relative(got, value, 1e-10);
    }
    expect_relative(totals[p], expected, 1e-10);
    // Each request has a single target with its own cell, so the cells of a point add up to its
    // total. Both sides come from the lane, hence the tighter tolerance than against the analytic
    // formula.
    expect_relative(resolved_sum, totals[p], 1e-12);
  }
}

TEST(LcLanePhysics, TotalsAndResolvedValuesAreParkeTaylor) {
  expect_parke_taylor_totals(4, first(gluons(4).domain().public_helicity_count), first(gluons(4).domain().lc_color_count),
                             false, 1);
  expect_parke_taylor_totals(4, first(gluons(4).domain().public_helicity_count), first(gluons(4).domain().lc_color_count),
                             true, 4);
  // The chosen indices are not contiguous, so public index and target position differ: helicity 12
  // sits at position 2 and colour 4 at position 1. There are also fewer queries, 6, than threads,
  // 8.
  expect_parke_taylor_totals(4, {3, 5, 12}, {1, 4}, false, 8);
  expect_parke_taylor_totals(5, first(gluons(5).domain().public_helicity_count), first(gluons(5).domain().lc_color_count),
                             false, 8);
  // Mixes a complete axis with a partial one; the next call does the same with the axes exchanged.
  expect_parke_taylor_totals(5, first(gluons(5).domain().public_helicity_count), {0, 7, 13}, true, 4);
  expect_parke_taylor_totals(5, {6, 9, 17, 30}, first(gluons(5).domain().lc_color_count), true, 2);
}

TEST(LcLane, BatchConstructionPoolIsBoundedByQueries) {
  // The pool size is the smaller of the query count and the thread count: 3 queries on 8 threads
  // need 3 workers, while 12 queries on 8 threads still get 8.
  EXPECT_EQ(batch_query_construction_threads(3, 1), 1u);
  EXPECT_EQ(batch_query_construction_threads(3, 8), 3u);
  EXPECT_EQ(batch_query_construction_threads(1, 8), 1u);
  EXPECT_EQ(batch_query_construction_threads(12, 8), 8u);
}

TEST(LcLane, ReusesResizesDiscardsAndPromotes) {
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyLane lane = make_lane(process, 2);
  const std::vector<LcQueryRequest> chosen = selection(process, {2, 5}, {0, 3});
  const std::vector<LcQueryRequest> other = selection(process, {6}, {1});
  const test::PartonPoints points = test::parton_points(4, 4, 17);
  // Three entries, because the pending family is grown to three points below before its first
  // execution. Later comparisons against these totals therefore stop at the third point.
  std::vector<double> totals(3);
  EventLog log;

  // A fresh streamed construction reports its stages; the same selection reuses the pending one.
  EXPECT_FALSE(lane.prepare_lc(chosen, 2, &log.reporter));
  // The progress pairs are copied before log.take() clears the events they are read from.
  const auto counts = log.progress();
  ASSERT_GE(counts.size(), 4u);
  // Two helicities times two colours make four queries, so the query stage opens at 0 of 4 and
  // closes at 4 of 4. The finalization stage then counts a single step, from 0 of 1 to 1 of 1.
  EXPECT_EQ(counts.front(), Progress(0, 4));
  EXPECT_EQ(counts[counts.size() - 3], Progress(4, 4));
  EXPECT_EQ(counts[counts.size() - 2], Progress(0, 1));
  EXPECT_EQ(counts.back(), Progress(1, 1));
  const std::vector<std::pair<Kind, Stage>> fresh = log.take();
  ASSERT_GE(fresh.size(), 4u);
  EXPECT_EQ(fresh.front(), std::pair(Kind::Start, Stage::QueryFamily));
  // Everything between the opening event and the last three must be a query update. The number of
  // updates is left open; with exactly four events the loop body never runs.
  for (std::size_t k = 1; k + 3 < fresh.size(); ++k) EXPECT_EQ(fresh[k], std::pair(Kind::Update, Stage::QueryFamily));
  EXPECT_EQ(fresh[fresh.size() - 3], std::pair(Kind::End, Stage::QueryFamily));
  EXPECT_EQ(fresh[fresh.size() - 2], std::pair(Kind::Start, Stage::FamilyFinalization));
  EXPECT_EQ(fresh.back(), std::pair(Kind::End, Stage::FamilyFinalization));
  // Still false although nothing is constructed: the selection is found pending, not retained. Its
  // capacity grows from 2 to 3 points and the log shows the short event sequence.
  EXPECT_FALSE(lane.prepare_lc(chosen, 3, &log.reporter));
  EXPECT_EQ(log.take(), kRetention);
  // Asking for fewer points than the pending family already holds does not shrink it, so the
  // capacity stays at 3.
  EXPECT_FALSE(lane.prepare_lc(chosen, 1, nullptr));
  ASSERT_TRUE(lane.pending_lc_record().has_value());
  EXPECT_EQ(lane.pending_lc_record()->point_capacity, 3u);
  ASSERT_TRUE(lane.arena().pending.has_value());
  EXPECT_GE(lane.arena().pending->workspace.point_capacity, 3u);

  // The first tile promotes it; the same selection is then retained and grows through the arena.
  lane.execute_lc(std::span(points.point_major).first(3 * 16), 3, {}, 1.0, totals);
  EXPECT_FALSE(lane.pending_lc_record().has_value());
  ASSERT_EQ(lane.retained_lc_records().size(), 1u);
  // A retained record has state 1 when a family stands behind it; the all-zero selection further
  // down is retained with state 0.
  EXPECT_EQ(lane.retained_lc_records()[0].state, 1u);
  // The record carries the arena's generation from its promotion, which ties it to the family now
  // held there.
  EXPECT_EQ(lane.retained_lc_records()[0].handle_generation, lane.arena().generation);
  EXPECT_EQ(lane.retained_lc_selection(), std::optional<std::uint64_t>(0));
  std::vector<double> four(4);
  lane.execute_lc(points.point_major, 4, {}, 1.0, four);  // a larger tile grows the family first
  EXPECT_EQ(lane.retained_lc_records()[0].point_capacity, 4u);
  EXPECT_GE(lane.arena().slots.at(0).workspace.point_capacity, 4u);
  // Exact equality, not a tolerance: a point's total must not depend on how many points share its
  // tile or on the family having been resized.
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(four[p], totals[p]) << p;
  EXPECT_TRUE(lane.prepare_lc(chosen, 3, &log.reporter));
  EXPECT_EQ(log.take(), kRetention);
  // Preparing a retained selection for more points grows it at once, without waiting for an
  // execution; the return value stays true because no pending record is made.
  EXPECT_TRUE(lane.prepare_lc(chosen, 8, nullptr));
  EXPECT_EQ(lane.retained_lc_records()[0].point_capacity, 8u);
  EXPECT_GE(lane.arena().slots.at(0).workspace.point_capacity, 8u);

  // Fewer points reuse the workspaces; more grow the family first.
  const std::complex<double>* amplitudes = lane.amplitude_workspace().data();
  std::vector<double> one(1);
  lane.execute_lc(std::span(points.point_major).first(16), 1, {}, 1.0, one);
  // An unchanged data pointer shows that the smaller tile ran in the existing buffer and did not
  // reallocate it.
  EXPECT_EQ(lane.amplitude_workspace().data(), amplitudes);
  EXPECT_EQ(one[0], totals[0]);

  // Another selection is pending while the retained record stays until the next promotion.
  EXPECT_FALSE(lane.prepare_lc(other, 2, nullptr));
  EXPECT_EQ(lane.pending_lc_record()->requests, other);
  EXPECT_EQ(lane.retained_lc_records()[0].requests, chosen);
  EXPECT_TRUE(lane.prepare_lc(chosen, 2, nullptr));  // the pending one is discarded
  EXPECT_FALSE(lane.pending_lc_record().has_value());
  EXPECT_FALSE(lane.arena().pending.has_value());
  // The earlier pending family was dropped, so the selection is constructed again. Executing it
  // then replaces the retained record; the list keeps one entry and does not grow.
  EXPECT_FALSE(lane.prepare_lc(other, 2, nullptr));
  lane.execute_lc(std::span(points.point_major).first(16), 1, {}, 1.0, one);
  ASSERT_EQ(lane.retained_lc_records().size(), 1u);
  EXPECT_EQ(lane.retained_lc_records()[0].requests, other);

  // A clear drops every record: the same selection constructs anew and runs.
  lane.clear_prepared_families();
  EXPECT_TRUE(lane.retained_lc_records().empty());
  EXPECT_FALSE(lane.retained_lc_selection().has_value());
  EventLog after_clear;
  EXPECT_FALSE(lane.prepare_lc(chosen, 4, &after_clear.reporter));
  // The short sequence would mean that something survived the clear; a real construction reports
  // more than the opening and closing of its stages.
  EXPECT_NE(after_clear.take(), kRetention);
  std::vector<double> again(4);
  lane.execute_lc(points.point_major, 4, {}, 1.0, again);
  // The reconstructed family must reproduce the earlier totals bit for bit. Only the first three
  // points have an earlier total to compare with.
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(again[p], totals[p]) << p;
}

TEST(LcLane, RefusesSelectionsBeforeChangingAnything) {
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyLane lane = make_lane(process);
  const std::vector<LcQueryRequest> chosen = selection(process, {1}, {0, 1});
  // A valid pending family is set up first, so that each refusal below can be shown to leave it
  // alone.
  EXPECT_FALSE(lane.prepare_lc(chosen, 2, nullptr));
  const test::Outcome empty =
      test::invalid_argument("on-the-fly LC preparation requires queries and a nonzero point capacity");
  // An empty selection and a zero point capacity are refused with the same message.
  EXPECT_EQ(test::outcome_of([&] { lane.prepare_lc({}, 2, nullptr); }), empty);
  EXPECT_EQ(test::outcome_of([&] { lane.prepare_lc(chosen, 0, nullptr); }), empty);
  std::vector<LcQueryRequest> foreign = selection(process, {1, 2}, {0});
  // Flips one bit in the digest of the second query only. The first query is valid, so the refusal
  // shows that the check does not stop at the first one.
  foreign[1].query.seed_semantic_digest[0] ^= 1;
  EXPECT_EQ(test::outcome_of([&] { lane.prepare_lc(foreign, 2, nullptr); }),
            test::integrity("on-the-fly LC query belongs to a different compact process seed"));
  // After three refused preparations the pending record still holds the original requests and the
  // arena still holds their family.
  ASSERT_TRUE(lane.pending_lc_record().has_value());
  EXPECT_EQ(lane.pending_lc_record()->requests, chosen);
  EXPECT_TRUE(lane.arena().pending.has_value());
  EXPECT_EQ(test::outcome_of([&] { lane.resize_pending_lc_family(0); }),
            test::invalid_argument("on-the-fly LC preparation requires a nonzero point capacity"));

  // A lane with nothing prepared. Resizing then reports an internal error, while both ways of
  // evaluating report an invalid argument, each with its own message.
  OnTheFlyLane bare = make_lane(process);
  EXPECT_EQ(test::outcome_of([&] { bare.resize_pending_lc_family(2); }),
            test::failure(ErrorKind::Internal, "on-the-fly selector cache has no corresponding prepared family"));
  std::vector<double> totals(1);
  // Sixteen zeros are one complete point of four legs, so the momentum shape is right and the
  // absent preparation is the reason for the refusal.
  EXPECT_EQ(test::outcome_of([&] { bare.execute_lc(std::vector<double>(16), 1, {}, 1.0, totals); }),
            test::invalid_argument("on-the-fly evaluation requires prepared LC queries"));
  std::vector<double> resolved(1);
  EXPECT_EQ(test::outcome_of([&] { bare.evaluate_lc_resolved(std::vector<double>(16), 1, {}, 1.0, 1, 1, resolved); }),
            test::invalid_argument("on-the-fly resolved evaluation requires prepared LC queries"));
}

TEST(LcLane, AnAllZeroSelectionHasNoFamilyAndItsPromotionClearsTheArena) {
  OnTheFlyLane lane = make_lane(quarks());
  std::vector<std::uint64_t> zero;
  // Collects the first two helicities for which colour 0 constructs no trace. The assertion after
  // the loop stops the test if the process has fewer than two.
  for (std::uint64_t h = 0; h < quarks().domain().public_helicity_count && zero.size() < 2; ++h) {
    if (!quarks().construct(h, 0).trace) zero.push_back(h);
  }
  ASSERT_EQ(zero.size(), 2u);
  const std::vector<LcQueryRequest> requests = selection(quarks(), zero, {0});
  EXPECT_FALSE(lane.prepare_lc(requests, 2, nullptr));
  ASSERT_TRUE(lane.pending_lc_record().has_value());
  EXPECT_EQ(lane.pending_lc_record()->has_family, 0u);
  // Read before the execution, because promoting a record without a family still advances the
  // generation by exactly one.
  const std::uint64_t generation = lane.arena().generation;
  // Filled with 5.0 so that the zeros found afterwards must have been written by the call:
  // execute_lc overwrites its output and does not add to it.
  std::vector<double> totals{5.0, 5.0};
  lane.execute_lc(test::parton_points(4, 2, 5).point_major, 2, {}, 1.0, totals);
  EXPECT_EQ(totals, (std::vector<double>{0.0, 0.0}));
  // With no family there is nothing to evaluate, so no momenta are packed and the workspace stays
  // empty.
  EXPECT_TRUE(lane.momentum_workspace().empty());
  ASSERT_EQ(lane.retained_lc_records().size(), 1u);
  EXPECT_EQ(lane.retained_lc_records()[0].state, 0u);
  EXPECT_EQ(lane.arena().generation, generation + 1);
  // The selection counts as retained even without a family, so preparing it again returns true and
  // constructs nothing.
  EXPECT_TRUE(lane.prepare_lc(requests, 2, nullptr));

  // The same selection streamed, with a reporter that has no observer.
  OnTheFlyLane streamed = make_lane(quarks(), 2);
  RuntimeStateReporter silent(nullptr, 1);
  EXPECT_FALSE(streamed.prepare_lc(requests, 2, &silent));
  EXPECT_EQ(streamed.pending_lc_record()->has_family, 0u);
}

TEST(LcLane, ExecutionRefusesBadArgumentsAndDiscardsAfterAFailure) {
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyLane lane = make_lane(process);
  const std::vector<LcQueryRequest> chosen = selection(process, {2, 5}, {0});
  const test::PartonPoints points = test::parton_points(4, 2, 41);
  EXPECT_FALSE(lane.prepare_lc(chosen, 2, nullptr));
  std::vector<double> totals(2);
  const test::Outcome shape = test::invalid_argument("on-the-fly total output shape or normalization is invalid");
  // A normalization has to be finite and not negative. NaN is listed separately because it
  // compares false with everything, so a plain test for being below zero would let it through.
  for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(test::outcome_of([&] { lane.execute_lc(points.point_major, 2, {}, bad, totals); }), shape) << bad;
    EXPECT_EQ(test::outcome_of([&] { lane.profile_lc(points.point_major, 2, {}, bad, totals); }), shape) << bad;
  }
  std::vector<double> short_output(1);
  EXPECT_EQ(test::outcome_of([&] { lane.execute_lc(points.point_major, 2, {}, 1.0, short_output); }), shape);
  // With zero points an empty output has the matching size, so the expected message is the one
  // about points and not the one about the shape.
  EXPECT_EQ(test::outcome_of([&] { lane.execute_lc({}, 0, {}, 1.0, std::span<double>()); }),
            test::invalid_argument("on-the-fly evaluation requires at least one point"));
  // Refused arguments do not cost the caller the preparation; the pending record is still there.
  // This differs from the failure inside a tile that follows.
  ASSERT_TRUE(lane.pending_lc_record().has_value());

  // One momentum value too many fails inside the tile: the pending family is discarded.
  std::vector<double> extra = points.point_major;
  extra.push_back(0.0);
  EXPECT_EQ(test::outcome_of([&] { lane.execute_lc(extra, 2, {}, 1.0, totals); }),
            test::invalid_argument("on-the-fly point-major momenta contain 33 scalars, expected 32"));
  EXPECT_FALSE(lane.pending_lc_record().has_value());
  EXPECT_FALSE(lane.arena().pending.has_value());
  // The failed tile took the pending family with it and nothing had been retained, so even correct
  // momenta are refused until the selection is prepared again.
  EXPECT_EQ(test::outcome_of([&] { lane.execute_lc(points.point_major, 2, {}, 1.0, totals); }),
            test::invalid_argument("on-the-fly evaluation requires prepared LC queries"));

  // Constructed again, -0.0 is a valid normalization.
  EXPECT_FALSE(lane.prepare_lc(chosen, 2, nullptr));
  lane.execute_lc(points.point_major, 2, {}, -0.0, totals);
  // The comparison treats 0.0 and -0.0 as equal, so the sign of these zeros is left open.
  for (const double total : totals) EXPECT_EQ(total, 0.0);
  lane.execute_lc(points.point_major, 2, {}, 1.0, totals);
  EXPECT_GT(totals[0], 0.0);
}

TEST(LcLaneTiles, EvenTilesAreAsFewAsTheTileSizeAllowsAndDifferByAtMostOnePoint) {
  struct Case {
    std::uint32_t points, tile_points;
  };
  // The cases cover a single tile, exact multiples, one point more than a multiple, tiles of one
  // point, and a tile size larger than the call.
  const Case cases[] = {{1, 8},  {8, 8},  {9, 8},  {17, 8}, {57, 8}, {65, 8}, {73, 8}, {129, 8}, {1024, 8},
                        {7, 3},  {10, 3}, {13, 3}, {16, 3}, {3, 2},  {5, 1},  {4, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points << " points in tiles of at most " << c.tile_points);
    const EvenTiles tiles = even_tiles(c.points, c.tile_points);
    // The tile count is points / tile_points rounded up: 9 points in tiles of at most 8 give (9 +
    // 7) / 8 = 2.
    EXPECT_EQ(tiles.count, (c.points + c.tile_points - 1) / c.tile_points);
    // The starting values lie at the opposite ends, so the first tile sets both smallest and
    // largest.
    std::uint32_t next = 0, smallest = c.points, largest = 0;
    for (std::uint32_t t = 0; t < tiles.count; ++t) {
      // Each tile must start where the previous one ended. Together with the final check on next,
      // this proves that the tiles cover every point once, without gaps or overlap.
      EXPECT_EQ(tiles.first_point(t), next) << "tile " << t;
      const std::uint32_t size = tiles.points_of(t);
      EXPECT_LE(size, c.tile_points) << "tile " << t;
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
      next += size;
    }
    EXPECT_EQ(next, c.points);
    EXPECT_LE(largest - smallest, 1u);
    // A tile of one point only where no split of as few tiles avoids it.
    if (smallest == 1) {
      // At two points per tile, tiles.count tiles need 2 * count points. Three points in tiles of
      // two make 2 tiles and 3 < 4, so a single point is unavoidable; 7 points in tiles of three
      // make 3 tiles and 7 >= 6, so sizes 3, 2, 2 suffice.
      EXPECT_TRUE(c.tile_points == 1 || c.points < 2 * tiles.count);
    }
  }
}

// Throws in the second tile of a leading-colour call while it is installed.
struct SecondTileFails {
  SecondTileFails() {
    // The hook is global state, not tied to a lane, and tiles count from zero, so tile 1 is the
    // second. The first tile completes before the error is thrown.
    lc_tile_testing::set_tile_hook([](std::uint32_t tile) {
      if (tile == 1) throw TrindleError(ErrorKind::Evaluation, "the second tile failed");
    });
  }
  // Removes the hook even when the guarded block is left by an exception, so later calls run
  // undisturbed. Copying is deleted because a destroyed copy would remove the hook while the
  // original still relied on it.
  ~SecondTileFails() { lc_tile_testing::set_tile_hook(nullptr); }
  SecondTileFails(const SecondTileFails&) = delete;
  SecondTileFails& operator=(const SecondTileFails&) = delete;
};

TEST(LcLaneTiles, ACallInTilesRetainsItsFamilyOnlyOnceEveryTileHasSucceeded) {
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyLane lane = make_lane(process);
  const std::vector<LcQueryRequest> chosen = selection(process, {2, 5}, {0, 3});
  const std::vector<LcQueryRequest> other = selection(process, {5, 12}, {1, 2});
  const test::PartonPoints points = test::parton_points(4, 5, 97);
  std::vector<double> totals(5);

  // Five points in tiles of two: every tile on the pending family, which is then retained.
  EXPECT_FALSE(lane.prepare_lc(chosen, 2, nullptr));
  // Five points with at most two per tile run as three tiles. The capacity stays at 2 afterwards,
  // since the family only needs room for one tile and not for the whole call.
  lane.execute_lc_tiles(points.point_major, 5, {}, 0.5, totals, 2);
  expect_parke_taylor_sums(process, chosen, points, 0.5, totals);
  ASSERT_EQ(lane.retained_lc_records().size(), 1u);
  EXPECT_EQ(lane.retained_lc_records()[0].requests, chosen);
  EXPECT_EQ(lane.retained_lc_records()[0].point_capacity, 2u);
  // Kept so that the failing call below can be shown not to have advanced the arena.
  const std::uint64_t generation = lane.arena().generation;
  EXPECT_EQ(lane.retained_lc_records()[0].handle_generation, generation);

  // A failure in the second tile of another selection discards that selection's family and
  // leaves the retained one as it was.
  EXPECT_FALSE(lane.prepare_lc(other, 2, nullptr));
  {
    // Lives only inside this block; its destructor clears the hook before the checks and the
    // successful calls that follow.
    const SecondTileFails failing;
    EXPECT_EQ(test::outcome_of([&] { lane.execute_lc_tiles(points.point_major, 5, {}, 0.5, totals, 2); }),
              test::failure(ErrorKind::Evaluation, "the second tile failed"));
  }
  EXPECT_FALSE(lane.pending_lc_record().has_value());
  EXPECT_FALSE(lane.arena().pending.has_value());
  ASSERT_EQ(lane.retained_lc_records().size(), 1u);
  EXPECT_EQ(lane.retained_lc_records()[0].requests, chosen);
  EXPECT_EQ(lane.arena().generation, generation);
  // True shows that the first selection is still retained after the other one failed; the next
  // call then confirms that its values are still right.
  EXPECT_TRUE(lane.prepare_lc(chosen, 2, nullptr));
  lane.execute_lc_tiles(points.point_major, 5, {}, 0.5, totals, 2);
  expect_parke_taylor_sums(process, chosen, points, 0.5, totals);

  // The failed selection constructs again and runs.
  EXPECT_FALSE(lane.prepare_lc(other, 2, nullptr));
  lane.execute_lc_tiles(points.point_major, 5, {}, 0.5, totals, 2);
  expect_parke_taylor_sums(process, other, points, 0.5, totals);
  EXPECT_EQ(lane.retained_lc_records()[0].requests, other);

  // A momentum value too many is refused for the whole call before any tile runs.
  std::vector<double> extra = points.point_major;
  extra.push_back(0.0);
  EXPECT_FALSE(lane.prepare_lc(chosen, 2, nullptr));
  // Five points of 16 values make 80, one less than were passed. The count in the message is that
  // of the whole call and not of a tile.
  EXPECT_EQ(test::outcome_of([&] { lane.execute_lc_tiles(extra, 5, {}, 0.5, totals, 2); }),
            test::invalid_argument("on-the-fly point-major momenta contain 81 scalars, expected 80"));
}

TEST(LcLane, AQueryWithoutTargetsAddsASignedZero) {
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyLane lane = make_lane(process);
  const test::PartonPoints points = test::parton_points(4, 2, 43);
  // The loop looks for the first helicity whose reference value at colour 0 is not zero. It has no
  // upper bound and relies on the process having such a helicity.
  std::uint64_t mhv = 0;
  while (parke_taylor(process, selection(process, {mhv}, {0})[0], points.points[0]) == 0.0) ++mhv;
  std::vector<LcQueryRequest> requests = selection(process, {mhv}, {0, 1});
  // The query stays in the selection and is evaluated with the others, but without targets it has
  // no weight to bring to a total.
  requests[1].targets.clear();
  EXPECT_FALSE(lane.prepare_lc(requests, 2, nullptr));
  std::vector<double> totals(2);
  lane.execute_lc(points.point_major, 2, {}, 2.0, totals);
  for (std::uint32_t p = 0; p < 2; ++p) {
    // Request 0 has weight 1.0, so the expected total is the normalization 2.0 times its |A|^2,
    // with nothing from the second request.
    expect_relative(totals[p], 2.0 * parke_taylor(process, requests[0], points.points[p]), 1e-10);
  }

  // Only the query without targets: each point's total is 0.0 + (-0.0).
  std::vector<double> amplitude_only(2, -0.0);
  const std::vector<AmplitudeProjectionSlot> projection{{true, 0}};
  const std::vector<std::complex<double>> amplitudes{{1.0, 2.0}, {0.5, 0.0}};
  accumulate_lc_totals(lc_request_weights(std::span(requests).subspan(1, 1)), projection, amplitudes, 2, amplitude_only, 3.0);
  for (const double total : amplitude_only) {
    EXPECT_EQ(total, 0.0);
    // The sign bit has to be read separately, because the equality above holds for both zeros.
    EXPECT_TRUE(std::signbit(total));
  }
}

TEST(LcLane, ResolvedEvaluationChecksItsShapeAndTargets) {
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyLane lane = make_lane(process);
  const std::vector<LcQueryRequest> requests = selection(process, {2, 5}, {0, 3});
  const test::PartonPoints points = test::parton_points(4, 2, 47);
  EXPECT_FALSE(lane.prepare_lc(requests, 2, nullptr));
  // Two points, two helicities and two colours make eight cells; the cases below vary the axes or
  // the length of the span against this size.
  std::vector<double> out(2 * 2 * 2);
  struct Case {
    const char* name;
    double normalization;
    std::uint64_t h;
    std::uint64_t c;
    std::size_t size;
    test::Outcome expected;
  };
  const Case cases[] = {
      {"negative normalization", -1.0, 2, 2, 8, test::invalid_argument("on-the-fly resolved normalization is invalid")},
      {"no helicities", 1.0, 0, 2, 8, test::invalid_argument("resolved LC output shape is empty")},
      {"overflowing shape", 1.0, std::uint64_t{1} << 40, std::uint64_t{1} << 40, 8,
       test::invalid_argument("resolved LC output shape overflows")},
      {"wrong size", 1.0, 2, 2, 7, test::invalid_argument("on-the-fly resolved output has the wrong size")},
      {"colour position equal to C", 1.0, 4, 1, 8,
       test::integrity("on-the-fly resolved target is outside the selected public axes")},
  };
  for (const Case& c : cases) {
    // In the overflow case 2^40 * 2^40 does not fit 64 bits. In the last case 2 points * 4 * 1
    // still gives 8, so the size check passes and only the target check can object: colour
    // position 1 lies outside an axis of length 1.
    EXPECT_EQ(test::outcome_of([&] {
                lane.evaluate_lc_resolved(points.point_major, 2, {}, c.normalization, c.h, c.c,
                                          std::span(out).first(c.size));
              }),
              c.expected)
        << c.name;
  }
  ASSERT_TRUE(lane.pending_lc_record().has_value());  // nothing was discarded

  // The profiled run: three durations and eight counters, the totals those of the plain run.
  std::vector<double> profiled(2);
  // No evaluation has succeeded so far, so this run works on the pending family and reports itself
  // as not warm. It also promotes the family, which the later runs then reuse.
  const LcProfiledRun run = lane.profile_lc(points.point_major, 2, {}, 1.0, profiled);
  std::vector<double> totals(2);
  lane.execute_lc(points.point_major, 2, {}, 1.0, totals);
  // Profiling must not change the arithmetic, so the totals are compared exactly.
  EXPECT_EQ(profiled, totals);
  EXPECT_FALSE(run.counters.warm);
  EXPECT_GT(run.counters.source_calls, 0u);
  EXPECT_GT(run.counters.closure_rows, 0u);
  EXPECT_EQ(run.profile.recurrence_source_call_count, run.counters.source_calls);
  EXPECT_EQ(run.profile.recurrence_contribution_row_count, run.counters.contribution_rows);
  EXPECT_EQ(run.profile.recurrence_closure_row_count, run.counters.closure_rows);
  // The time spent in evaluator calls is part of the wall time and can therefore not exceed it.
  EXPECT_GE(run.profile.wall_time_s, run.profile.stage_evaluator_call_time_s);
  EXPECT_GT(run.profile.wall_time_s, 0.0);

  const LcTileReport tile = lane.run_lc_tile_profiled(points.point_major, 2, {});
  EXPECT_TRUE(tile.counters.warm);
  // The same family on the same points needs the same number of source calls, whether the run is
  // warm or not.
  EXPECT_EQ(tile.counters.source_calls, run.counters.source_calls);
  EXPECT_GT(tile.execution.count(), 0);
}

TEST(LcLane, ABatchTooLargeToAllocateFailsAndLeavesTheLaneUsable) {
  const LcFamilyProcess& process = gluons(4);
  OnTheFlyLane lane = make_lane(process);
  const std::vector<LcQueryRequest> chosen = selection(process, {5}, {0, 1});
  const test::PartonPoints small = test::parton_points(4, 2, 53);
  EXPECT_FALSE(lane.prepare_lc(chosen, 2, nullptr));
  std::vector<double> before(2);
  // Retains the family, so the failure below strikes a lane that already has something to lose.
  lane.execute_lc(small.point_major, 2, {}, 1.0, before);

  const std::uint32_t large = 1u << 16;
  std::vector<double> momenta(std::size_t{large} * 16);
  // Repeats the two small points cyclically, so the large batch consists of valid momenta and can
  // fail for its size alone: 65536 points of 16 doubles are 8 MiB.
  for (std::size_t k = 0; k < momenta.size(); ++k) momenta[k] = small.point_major[k % small.point_major.size()];
  std::vector<double> totals(large);
  test::Outcome outcome;
  // The limit of 1 MiB applies only inside the callback. Momenta and totals are allocated
  // beforehand, so the limit meets the allocations made during the call.
  test::with_allocation_limit(std::size_t{1} << 20, [&] {
    outcome = test::outcome_of([&] { lane.execute_lc(momenta, large, {}, 1.0, totals); });
  });
  // Only the error kind and a fragment of the message are compared, as the rest of the text is not
  // fixed here.
  EXPECT_EQ(outcome.kind, test::invalid_argument("").kind) << outcome.message;
  EXPECT_NE(outcome.message.find(" allocation failed: "), std::string::npos) << outcome.message;
  std::vector<double> after(2);
  lane.execute_lc(small.point_major, 2, {}, 1.0, after);
  // The retained family must still give the same bits after the failed growth, without a new
  // preparation.
  EXPECT_EQ(after, before);
}

TEST(LcLane, PacksPointMajorMomentaSourceMajor) {
  // Two points of two legs, value (p, leg, c) = 100 p + 10 leg + c; sources read legs 1 then 0.
  std::vector<double> momenta;
  for (int p = 0; p < 2; ++p) {
    for (int leg = 0; leg < 2; ++leg) {
      for (int c = 0; c < 4; ++c) momenta.push_back(100 * p + 10 * leg + c);
    }
  }
  // Sixteen values are needed and twenty are provided; the four extra entries keep their -1.0 if
  // the packing stays within its range.
  std::vector<double> workspace(20, -1.0);
  const std::vector<std::uint32_t> gather{1, 0};
  EXPECT_EQ(pack_on_the_fly_point_major_momenta(gather, momenta, 2, workspace), 16u);
  ASSERT_EQ(workspace.size(), 20u);
  for (std::size_t s = 0; s < 2; ++s) {
    for (std::size_t c = 0; c < 4; ++c) {
      for (std::size_t p = 0; p < 2; ++p) {
        // All points of one component lie next to each other: source s, component c, point p sits
        // at (4 * s + c) * 2 + p. For s = 0, c = 1, p = 1 that is index 3, and since source 0
        // reads leg 1 the value is 100 + 10 + 1 = 111.
        EXPECT_EQ(workspace[(4 * s + c) * 2 + p], 100.0 * p + 10.0 * gather[s] + c) << s << c << p;
      }
    }
  }
  EXPECT_EQ(workspace[16], -1.0);
  momenta.pop_back();
  // Two points of two legs need 16 values, so one missing value is refused just as a surplus is.
  EXPECT_EQ(test::outcome_of([&] { pack_on_the_fly_point_major_momenta(gather, momenta, 2, workspace); }),
            test::invalid_argument("on-the-fly point-major momenta contain 15 scalars, expected 16"));
}

TEST(LcLane, TotalsCheckTheProjectionAgainstTheWorkspace) {
  std::vector<LcQueryRequest> requests(2);
  // A request's targets are added into one weight: 1.0 + 0.5 = 1.5 here and 2.0 for the second
  // request.
  requests[0].targets = {{0, 0, 1.0}, {0, 1, 0.5}};
  requests[1].targets = {{0, 0, 2.0}};
  const std::vector<std::complex<double>> amplitudes{{1.0, 1.0}, {0.0, 2.0}, {3.0, 0.0}, {0.0, 0.0}};
  std::vector<double> totals(2, 0.0);
  const std::vector<AmplitudeProjectionSlot> projection{{true, 1}, {true, 0}};
  accumulate_lc_totals(lc_request_weights(requests), projection, amplitudes, 2, totals, 2.0);
  // For two points, destination d covers entries 2d and 2d + 1, giving |A|^2 of 2 and 4 for
  // destination 0 and 9 and 0 for destination 1. The projection crosses the requests, so point 0
  // gets 27 + 8 = 35 and point 1 gets 0 + 16 = 16.
  EXPECT_EQ(totals, (std::vector<double>{1.5 * 2.0 * 9.0 + 2.0 * 2.0 * 2.0, 2.0 * 2.0 * 4.0}));

  const std::vector<AmplitudeProjectionSlot> short_projection{{true, 0}};
  EXPECT_EQ(test::outcome_of([&] { accumulate_lc_totals(lc_request_weights(requests), short_projection, amplitudes, 2, totals, 1.0); }),
            test::integrity("on-the-fly amplitude projection has the wrong request count"));
  // Destination 2 would start at entry 2 * 2 = 4, just past the four amplitudes present.
  const std::vector<AmplitudeProjectionSlot> beyond{{true, 2}, {false, 0}};
  EXPECT_EQ(test::outcome_of([&] { accumulate_lc_totals(lc_request_weights(requests), beyond, amplitudes, 2, totals, 1.0); }),
            test::integrity("on-the-fly amplitude destination is absent"));
  // Multiplying this index by the two points overflows, which has to be caught before the offset
  // is compared with the workspace size.
  const std::vector<AmplitudeProjectionSlot> huge{{true, std::numeric_limits<std::uint64_t>::max()}, {false, 0}};
  EXPECT_EQ(test::outcome_of([&] { accumulate_lc_totals(lc_request_weights(requests), huge, amplitudes, 2, totals, 1.0); }),
            test::invalid_argument("on-the-fly amplitude destination offset exceeds usize"));

  // A point alone, on every instruction set: amplitude d is the destination's own; a refused
  // destination leaves the requests before it added.
  const std::vector<double> weights = lc_request_weights(requests);
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    // An instruction set the machine lacks is skipped, so the number of variants exercised depends
    // on the host.
    if (!lane_isa_available(isa)) continue;
    const ScopedLaneIsa scoped(isa);
    SCOPED_TRACE(static_cast<int>(isa));
    std::vector<double> one{0.25};
    accumulate_lc_totals(weights, projection, amplitudes, 1, one, 2.0);
    // With one point, destination d is simply amplitude d: 0.25 + 12 + 8 = 20.25. The starting
    // 0.25 shows that the function adds to its output, whereas execute_lc overwrites.
    EXPECT_EQ(one[0], 0.25 + 1.5 * 2.0 * 4.0 + 2.0 * 2.0 * 2.0);
    const std::vector<AmplitudeProjectionSlot> second_absent{{true, 0}, {true, 4}};
    one[0] = 0.25;
    EXPECT_EQ(test::outcome_of([&] { accumulate_lc_totals(weights, second_absent, amplitudes, 1, one, 2.0); }),
              test::integrity("on-the-fly amplitude destination is absent"));
    // The first request has been added when the second is refused: 0.25 + 1.5 * 2 * 2 = 6.25. A
    // caller cannot take the totals as unchanged after an error.
    EXPECT_EQ(one[0], 0.25 + 1.5 * 2.0 * 2.0);
    // With a single point the offset itself still fits, and it is the end of the range, one
    // further, that overflows. The message therefore speaks of the range and not of the offset.
    const std::vector<AmplitudeProjectionSlot> second_huge{{true, 0},
                                                           {true, std::numeric_limits<std::uint64_t>::max()}};
    EXPECT_EQ(test::outcome_of([&] { accumulate_lc_totals(weights, second_huge, amplitudes, 1, one, 2.0); }),
              test::invalid_argument("on-the-fly amplitude range exceeds usize"));
  }
}

}  // namespace trindle::lc_lane_test
