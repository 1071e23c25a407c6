// The runtime state census: the document's members and key order, the choice of the active family
// and the sums over retained families, an on-the-fly lane before and after one evaluation of a
// selection built for it, and recurrence lanes with and without a persisted helicity family.
#include "engine/on_the_fly/runtime/on_the_fly_state_census.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/on_the_fly/runtime/on_the_fly_selection.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "recurrence/on_the_fly/persisted_family.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "recurrence_on_the_fly/persisted_family_fixture.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/query_family_traces.hpp"
#include "support/template_builder.hpp"

namespace trindle::on_the_fly_state_census_test {

// Expected both for a default census and for a lane that has not prepared anything, so the two
// tests must use the same process ID, "gg_gg". The cache limit of 1 and the policy are part of the
// document even when nothing is retained.
constexpr const char* kFreshCensus =
    R"({"active_family_union_census":null,"family_cache_limit":1,"family_cache_policy":"last-family-only",)"
    R"("kind":"trindle-on-the-fly-runtime-state-census-v1","pending_family_count":0,"process_id":"gg_gg",)"
    R"("process_preparation_count":0,"retained_amplitude_destination_count":0,"retained_embedded_lookup_key_count":0,)"
    R"("retained_executor_handle_count":0,"retained_family_count":0,"retained_query_local_trace_count":0,)"
    R"("retained_request_count":0,"retained_selection_count":0,"semantic_executor_binding_count":0})";

TEST(RuntimeStateCensusDocument, MembersInByteOrderWithTheUnionCensusFirst) {
  EXPECT_EQ(runtime_state_census_json("gg_gg", {}), kFreshCensus);

  // Every figure gets a different value, so two members swapped on the way into the document would
  // show up in the text.
  QueryFamilyCensus family;
  family.query_count = 1;
  family.union_current_count = 2;
  family.union_current_component_count = 3;
  family.union_source_rows = 4;
  family.union_contribution_rows = 5;
  family.union_finalization_rows = 6;
  family.union_closure_rows = 7;
  family.amplitude_destination_count = 8;
  family.union_source_executor_groups = 9;
  family.union_contribution_executor_groups = 10;
  family.union_finalization_executor_groups = 11;
  family.union_closure_executor_groups = 12;
  // The value 99 appears nowhere in the expected text, so a figure taken from the wrong member
  // would be noticed.
  family.dynamic_source_rows = 99;  // not a union figure
  RuntimeStateCensus census;
  census.active_family_union_census = family_union_census(family);
  census.pending_family_count = 13;
  census.process_preparation_count = 14;
  census.retained_amplitude_destination_count = 15;
  census.retained_executor_handle_count = 16;
  census.retained_family_count = 17;
  census.retained_request_count = 18;
  census.retained_selection_count = 19;
  // The largest u32 has to be printed in full as 4294967295, neither negative nor rounded.
  census.semantic_executor_binding_count = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(runtime_state_census_json("p", census),
            R"({"active_family_union_census":{"basis":"shared-query-family-union-v1","query_count":1,)"
            R"("scope":"active-family-union","union_amplitude_destination_count":8,)"
            R"("union_closure_executor_call_groups":12,"union_closure_rows":7,)"
            R"("union_contribution_executor_call_groups":10,"union_contribution_rows":5,)"
            R"("union_finalization_executor_call_groups":11,"union_finalization_rows":6,)"
            R"("union_source_executor_call_groups":9,"union_source_rows":4,)"
            R"("union_unique_current_component_count":3,"union_unique_current_count":2},)"
            R"("family_cache_limit":1,"family_cache_policy":"last-family-only",)"
            R"("kind":"trindle-on-the-fly-runtime-state-census-v1","pending_family_count":13,"process_id":"p",)"
            R"("process_preparation_count":14,"retained_amplitude_destination_count":15,)"
            R"("retained_embedded_lookup_key_count":0,"retained_executor_handle_count":16,"retained_family_count":17,)"
            R"("retained_query_local_trace_count":0,"retained_request_count":18,"retained_selection_count":19,)"
            R"("semantic_executor_binding_count":4294967295})");
}

// ---------------------------------------------------------------------------------------------
// The on-the-fly census over family figures.

// A family with these figures whose union census is told apart by its query count (none for 0).
OnTheFlyFamilyFigures figures(std::uint64_t handles, std::uint64_t requests, std::uint64_t destinations,
                              std::uint32_t census = 0) {
  // The braces follow the order of the members: executor handles, requests, destinations, union
  // census.
  OnTheFlyFamilyFigures f{handles, requests, destinations, std::nullopt};
  // Only the query count is set and the other union figures keep their defaults, which is enough
  // to tell which family was chosen.
  if (census != 0) f.union_census = FamilyUnionCensus{.query_count = census};
  return f;
}

struct ActiveCase {
  const char* name;
  // The members stand in this order: pending LC family, retained LC families, the index into them,
  // pending contracted family, retained contracted family.
  OnTheFlyLaneFamilies families;
  std::optional<std::uint32_t> active;  // the query count of the active union census
};

TEST(OnTheFlyStateCensus, ActiveFamilyIsTheCurrentLcFamilyElseTheContractedOne) {
  // In each lane a pending family goes before a retained one, and the contracted lane is consulted
  // only when the LC choice yields no census. A pending LC family without a census still hides the
  // retained LC family: in the fifth case the retained census 2 is not used, and the result is
  // empty.
  const ActiveCase cases[] = {
      {"pending LC first", {figures(0, 1, 1, 1), {figures(1, 1, 1, 2)}, 0, figures(0, 1, 1, 3), std::nullopt}, 1},
      {"retained LC at the index", {std::nullopt, {figures(1, 1, 1, 2), figures(1, 1, 1, 4)}, 1, std::nullopt,
                                    figures(1, 1, 1, 5)}, 4},
      {"LC without census, pending contracted",
       {std::nullopt, {figures(1, 1, 1)}, 0, figures(0, 1, 1, 3), figures(1, 1, 1, 5)}, 3},
      {"index outside the list, retained contracted",
       {std::nullopt, {figures(1, 1, 1, 2)}, 1, std::nullopt, figures(1, 1, 1, 5)}, 5},
      {"pending LC without census, contracted without census",
       {figures(0, 1, 1), {figures(1, 1, 1, 2)}, 0, figures(0, 1, 1), std::nullopt}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const ActiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The three zeros are the preparation, selection and binding counts, which have no influence
    // on the choice of the active family.
    const RuntimeStateCensus census = census_on_the_fly_state(c.families, 0, 0, 0);
    // Asserted before the value is read, because dereferencing an absent optional is undefined
    // behaviour.
    ASSERT_EQ(census.active_family_union_census.has_value(), c.active.has_value());
    if (c.active) {
      EXPECT_EQ(census.active_family_union_census->query_count, *c.active);
    }
  }
}

TEST(OnTheFlyStateCensus, SumsTheRetainedFamiliesOfBothLanes) {
  // The two pending families carry 100s so that adding them by mistake would be obvious. The
  // retained ones give handles 1 + 0 + 1 = 2, requests 4 + 6 + 8 = 18 and destinations 3 + 0 + 8 =
  // 11. None of them has a union census, so the expected one stays absent.
  OnTheFlyLaneFamilies families{figures(0, 100, 100), {figures(1, 4, 3), figures(0, 6, 0)}, 0, figures(0, 100, 100),
                                figures(1, 8, 8)};
  RuntimeStateCensus expected;
  expected.pending_family_count = 2;
  expected.process_preparation_count = 3;
  // This count is passed in by the caller and is not derived from the families, which is why it
  // can be 1 beside three retained families.
  expected.retained_selection_count = 1;
  expected.retained_family_count = 3;
  expected.retained_executor_handle_count = 2;
  expected.retained_request_count = 18;
  expected.retained_amplitude_destination_count = 11;
  expected.semantic_executor_binding_count = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(census_on_the_fly_state(families, 3, 1, std::numeric_limits<std::uint32_t>::max()), expected);
  // 2^32 would turn into 0 if it were narrowed to 32 bits, so the conversion has to fail instead.
  EXPECT_EQ(test::outcome_of([&] { census_on_the_fly_state(families, 3, 1, std::uint64_t{1} << 32); }),
            test::integrity("on-the-fly semantic executor binding count exceeds u32"));
}

TEST(OnTheFlyStateCensus, RecordFiguresCountHandlesRequestsAndPresentDestinations) {
  QueryFamilyCensus family;
  family.query_count = 3;
  // Four slots, three of them present. The family counts a request per slot but a destination only
  // per present slot, which gives 4 and 3.
  const std::vector<AmplitudeProjectionSlot> projection = {{true, 0}, {false, 0}, {true, 1}, {true, 2}};
  ContractedFamilyRecord contracted;
  contracted.state = 1;
  contracted.amplitude_projection = projection;
  contracted.has_family = 1;
  contracted.family_census = family;
  // The contracted record has no request list set here, so its request count of 4 can only come
  // from the projection's slots. The handle count of 1 reflects `has_family`.
  const OnTheFlyFamilyFigures expected{1, 4, 3, family_union_census(family)};
  EXPECT_EQ(contracted_family_figures(contracted), expected);
  LcFamilyRecord lc;
  lc.state = 1;
  lc.requests.resize(4);
  lc.amplitude_projection = projection;
  lc.has_family = 1;
  lc.family_census = family;
  EXPECT_EQ(lc_family_figures(lc), expected);
  // Retained without a family: no handle, no census.
  lc.state = 0;
  // `family_census` still holds its earlier query count of 3, but without a family it must not be
  // reported. The four requests go on counting, while the four default slots contribute no
  // destination.
  lc.has_family = 0;
  lc.amplitude_projection.assign(4, {});
  EXPECT_EQ(lc_family_figures(lc), (OnTheFlyFamilyFigures{0, 4, 0, std::nullopt}));
}

// ---------------------------------------------------------------------------------------------
// An on-the-fly lane of the model tables' four-gluon process.

const test::OnTheFlyTablesFixture& census_model() {
  // Built once on first use, so that the tests share one set of model tables.
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

const test::LcFamilyProcess& census_gluons() {
  // The initialiser calls `census_model()`, so the model is complete before the process is built.
  // Local statics are destroyed in reverse order of completion, which means the model also
  // outlives the process.
  static const test::LcFamilyProcess process(census_model(), census_model().gluon_seed(4));
  return process;
}

// A lane of the process on the fixture's hand-built tables, its parameters all zero.
OnTheFlyLane census_lane(const test::LcFamilyProcess& process) {
  RecurrenceTemplate recurrence_template = validate_recurrence_template_input(
      test::template_input_of(test::colour_ordered_model_template({.resolved_spins = true})));
  // Read before the template is moved into the lane below, since a moved-from template cannot be
  // relied on for its count. The count sizes the list of zero parameters.
  const std::size_t prepared = recurrence_template.view().prepared_parameter_value_count;
  // The aliasing constructor with an empty owner yields a pointer that owns nothing. The binding
  // stays the property of `process`, which therefore has to outlive the lane; the process used in
  // this file is static.
  const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), process.sources());
  OnTheFlyLane lane = OnTheFlyLane::create(std::move(recurrence_template), process.mapping(), process.seed(),
                                           QueryFamilyExecutorPool{process.catalog(), {}, sources}, 1, 1,
                                           std::vector<std::array<double, 2>>(prepared, {0.0, 0.0}), {}, {});
  // The table builder is installed after creation and before the lane is handed out, so it is in
  // place by the time a test calls `prepare_lc`.
  lane.topology().build_template_tables = census_model().builder();
  return lane;
}

// The census has two sources: families, preparation count and executor bindings come from the
// lane, but the retained selections live in a separate object. A test has to advance both to get
// consistent counts.
RuntimeStateCensus lane_census(const OnTheFlyLane& lane, const OnTheFlySelections& selections) {
  return census_on_the_fly_state(lane_families(lane), lane.topology().preparation_count,
                                 selections.retained.size(), semantic_executor_binding_count(lane.arena()));
}

TEST(OnTheFlyStateCensus, LaneBeforeAndAfterOneEvaluation) {
  const test::LcFamilyProcess& process = census_gluons();
  OnTheFlyLane lane = census_lane(process);
  OnTheFlySelections selections;
  // Creating the lane must not prepare anything: all counts are zero until the first preparation.
  EXPECT_EQ(runtime_state_census_json("gg_gg", lane_census(lane, selections)), kFreshCensus);

  // Two helicities over every flow, prepared from a selection built for the lane.
  LcSelectionRequest request =
      build_lc_selection(process.domain(), process.seed(), {std::vector<std::uint64_t>{3, 5}, std::nullopt});
  const test::PartonPoints points = test::parton_points(4, 3, 907);
  selections.reserve_retained();
  // Only the `selection` member is moved out. `request.queries` stays intact and is used by the
  // next call.
  selections.pending = std::move(request.selection);
  // Preparing makes a pending family and raises the preparation count to 1, but nothing counts as
  // retained before an evaluation has succeeded.
  EXPECT_FALSE(lane.prepare_lc(request.queries, 3, nullptr));
  const RuntimeStateCensus prepared = lane_census(lane, selections);
  EXPECT_EQ(prepared.pending_family_count, 1U);
  EXPECT_EQ(prepared.retained_family_count, 0U);
  EXPECT_EQ(prepared.process_preparation_count, 1U);
  ASSERT_TRUE(lane.pending_lc_record().has_value());
  // While the family is pending it is already the active one, so the union census comes from the
  // pending record.
  EXPECT_EQ(prepared.active_family_union_census, family_union_census(lane.pending_lc_record()->family_census));

  std::vector<double> totals(3);
  // Execution moves the lane's family from pending to retained. It does not touch `selections`.
  lane.execute_lc(points.point_major, 3, {}, 1.0, totals);
  // The selection is promoted separately, after the evaluation has returned, so that a failed
  // evaluation would leave the retained selection in place.
  selections.promote();
  const RuntimeStateCensus census = lane_census(lane, selections);
  // Asserted first, because the next line binds a reference to element 0.
  ASSERT_EQ(lane.retained_lc_records().size(), 1U);
  const QueryFamilyCensus& family = lane.retained_lc_records()[0].family_census;
  EXPECT_EQ(census.pending_family_count, 0U);
  EXPECT_EQ(census.retained_family_count, 1U);
  EXPECT_EQ(census.retained_selection_count, 1U);
  // Still 1: the evaluation uses the family that was prepared and does not prepare it again.
  EXPECT_EQ(census.process_preparation_count, 1U);
  EXPECT_EQ(census.retained_executor_handle_count, 1U);
  EXPECT_EQ(census.retained_request_count, 12U);  // 2 helicities x 6 flows
  EXPECT_EQ(census.retained_amplitude_destination_count, family.amplitude_destination_count);
  // Without this check the comparison above would also pass if both sides were zero.
  EXPECT_GT(family.amplitude_destination_count, 0U);
  EXPECT_EQ(census.active_family_union_census, family_union_census(family));
  EXPECT_GT(census.semantic_executor_binding_count, 0U);
  EXPECT_EQ(census.semantic_executor_binding_count, lane.arena().retained_bindings->size());
}

// ---------------------------------------------------------------------------------------------
// Recurrence runtimes with persisted helicity state.

PersistedFamilyFigures persisted_figures() {
  // Two contribution groups share executor 7, and the closure group has no executor. The figures
  // thus show that rows are summed per role, while bindings are counted per distinct executor.
  PersistedFamilyFigures f;
  f.query_count = 6;
  f.unique_current_count = 10;
  f.unique_current_component_count = 40;
  f.source_count = 4;
  f.call_groups = {{DirectExecutorRole::Contribution, 5, 7},
                   {DirectExecutorRole::Contribution, 3, 7},
                   {DirectExecutorRole::Finalization, 2, 8},
                   {DirectExecutorRole::Closure, 6, std::nullopt}};
  return f;
}

TEST(PersistedFamilyCensus, CountsThePresentFamilyAndItsUnion) {
  // Without a family the census equals the default one: every count zero and no union census.
  EXPECT_EQ(census_persisted_family(std::nullopt), RuntimeStateCensus{});

  const RuntimeStateCensus census = census_persisted_family(persisted_figures());
  RuntimeStateCensus expected;
  expected.process_preparation_count = 1;
  expected.retained_family_count = 1;
  expected.retained_selection_count = 1;
  expected.retained_executor_handle_count = 1;
  // Requests and destinations both take the family's query count, 6.
  expected.retained_request_count = 6;
  expected.retained_amplitude_destination_count = 6;
  expected.semantic_executor_binding_count = 2;  // executors 7 and 8
  // The contribution rows are 5 + 3 = 8 in two call groups. Sources have no entry in
  // `call_groups`; their 4 rows come from `source_count` and are reported as one call group.
  expected.active_family_union_census = FamilyUnionCensus{.query_count = 6,
                                                          .unique_current_count = 10,
                                                          .unique_current_component_count = 40,
                                                          .source_rows = 4,
                                                          .contribution_rows = 8,
                                                          .finalization_rows = 2,
                                                          .closure_rows = 6,
                                                          .amplitude_destination_count = 6,
                                                          .source_executor_call_groups = 1,
                                                          .contribution_executor_call_groups = 2,
                                                          .finalization_executor_call_groups = 1,
                                                          .closure_executor_call_groups = 1};
  EXPECT_EQ(census, expected);
}

// Held in 64 bits so that kMax + 1 is really 2^32 and does not wrap to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(PersistedFamilyCensus, CountsOutsideU32LeaveNoUnionCensus) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing; `kMax` is a namespace
    // constant and needs no capture.
    void (*edit)(PersistedFamilyFigures&);
    bool has_union;
  };
  // The limit applies to each figure and also to the sums per role. The second contribution group
  // has 3 rows, so kMax - 2 in the first makes 2^32 and fails, while kMax - 3 makes exactly kMax
  // and passes.
  const Case cases[] = {
      {"no source table", [](PersistedFamilyFigures& f) { f.source_count.reset(); }, false},
      {"2^32 sources", [](PersistedFamilyFigures& f) { f.source_count = kMax + 1; }, false},
      {"2^32 - 1 sources", [](PersistedFamilyFigures& f) { f.source_count = kMax; }, true},
      {"a group of 2^32 rows", [](PersistedFamilyFigures& f) { f.call_groups[3].row_count = kMax + 1; }, false},
      {"contribution rows summing past 2^32 - 1",
       [](PersistedFamilyFigures& f) { f.call_groups[0].row_count = kMax - 2; }, false},
      {"contribution rows summing to 2^32 - 1",
       [](PersistedFamilyFigures& f) { f.call_groups[0].row_count = kMax - 3; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh figures for each case, so that one edit does not carry over into the next.
    PersistedFamilyFigures f = persisted_figures();
    c.edit(f);
    const RuntimeStateCensus census = census_persisted_family(f);
    // The family counts as retained even when its figures do not fit. Only the union census and
    // the counts that depend on it, requests and bindings, fall away.
    EXPECT_EQ(census.retained_family_count, 1U);
    EXPECT_EQ(census.active_family_union_census.has_value(), c.has_union);
    EXPECT_EQ(census.retained_request_count, c.has_union ? 6U : 0U);
    EXPECT_EQ(census.semantic_executor_binding_count, c.has_union ? 2U : 0U);
  }
}

constexpr std::array<double, 2> kCensusRuntimeValues = {1.5, -2.0};

// One evaluation of public helicity `id` of four gluons through `lane`.
void evaluate_helicity(DirectRecurrenceLane& lane, const std::string& id) {
  // The metadata is handed to the lane by address, so it has to be a local that lives until
  // `evaluate` returns.
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(4);
  const test::PartonPoints kinematics = test::parton_points(4, 3, 911);
  const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, 3, 4, std::nullopt);
  std::vector<double> output(3);
  // The selection is a list with one ID, and the colour axis is left absent. The output has one
  // entry for each of the three points.
  const std::vector<std::string> one = {id};
  lane.evaluate({&metadata, kCensusRuntimeValues, 1.0}, view, one, std::nullopt, output);
}

TEST(PersistedFamilyCensus, ReadsTheFamilyOfARecurrenceLane) {
  const test::GluonKernelPack pack;
  // The last argument builds the lane with its persisted companion, without which
  // `persisted_helicity()` would have no state to refer to.
  DirectRecurrenceLane lane = persisted_family_fixture::build_gluon_family_lane(pack, 4, true);
  const PersistedHelicityState& state = *lane.persisted_helicity();
  // The state exists from the start, but its family does not: there are no figures until an
  // evaluation has built one. `state` is a reference into the lane, so the checks below see the
  // change.
  EXPECT_FALSE(persisted_family_figures(state).has_value());
  evaluate_helicity(lane, "h05");
  ASSERT_NE(state.family, nullptr);
  // A cast to a reference throws if the family has another type, so the test fails there instead
  // of reading through a wrong pointer.
  const auto& family = dynamic_cast<const DirectPersistedHelicityFamily&>(*state.family);
  const std::optional<PersistedFamilyFigures> figures = persisted_family_figures(state);
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ(figures->query_count, state.layout->amplitude_destination_count);
  EXPECT_EQ(figures->source_count, family.source_selections().size());

  const RuntimeStateCensus census = census_persisted_family(figures);
  ASSERT_TRUE(census.active_family_union_census.has_value());
  const FamilyUnionCensus& u = *census.active_family_union_census;
  // The expected figures are computed again from the family's own groups, indexed by the numeric
  // value of the role. The checks below use 1 for contributions, 2 for finalizations and 3 for
  // closures.
  std::array<std::uint64_t, 4> groups{};
  std::array<std::uint64_t, 4> rows{};
  std::set<std::uint32_t> executors;
  for (const PersistedFamilyGroup& group : family.groups()) {
    const auto role = static_cast<std::size_t>(group.role);
    ++groups[role];
    rows[role] += group.row_count();
    // The marker for "no executor" is not a binding and must be left out. The set keeps each
    // remaining executor once, however many groups share it.
    if (group.executor != kPersistedNoExecutor) executors.insert(group.executor);
  }
  EXPECT_EQ(u.query_count, state.layout->amplitude_destination_count);
  EXPECT_EQ(u.unique_current_count, family.active_current_count());
  EXPECT_EQ(u.unique_current_component_count, family.active_component_count());
  EXPECT_EQ(u.source_rows, family.source_selections().size());
  EXPECT_EQ(u.source_executor_call_groups, 1U);
  EXPECT_EQ(u.contribution_executor_call_groups, groups[1]);
  EXPECT_EQ(u.contribution_rows, rows[1]);
  EXPECT_EQ(u.finalization_executor_call_groups, groups[2]);
  EXPECT_EQ(u.finalization_rows, rows[2]);
  EXPECT_EQ(u.closure_executor_call_groups, groups[3]);
  EXPECT_EQ(u.closure_rows, rows[3]);
  // Guards against a family without closures, for which the comparison of rows would hold with
  // zero on both sides.
  EXPECT_GT(u.closure_rows, 0U);
  EXPECT_EQ(census.semantic_executor_binding_count, executors.size());
}

TEST(PersistedFamilyCensus, OnlyRecurrenceRuntimesWithPersistedStateHaveADocument) {
  const test::GluonKernelPack pack;
  const auto recurrence_runtime = [&](bool with_companion) {
    test::ToyRuntimeOptions options;
    options.kind = ExecutionKind::Recurrence;
    // The lane is moved into the options and from there into the runtime, so each call of the
    // lambda makes a runtime that owns its own lane.
    options.lane = std::make_unique<RuntimeRecurrenceLane>(
        persisted_family_fixture::build_gluon_family_lane(pack, 4, with_companion));
    return test::toy_runtime(std::move(options));
  };
  EXPECT_EQ(recurrence_runtime_state_census_json(*test::toy_runtime({})), std::nullopt);
  // Being a recurrence runtime is not enough: without the persisted companion there is no
  // document.
  EXPECT_EQ(recurrence_runtime_state_census_json(*recurrence_runtime(false)), std::nullopt);

  const std::unique_ptr<NativeRuntime> runtime = recurrence_runtime(true);
  const std::optional<std::string> before = recurrence_runtime_state_census_json(*runtime);
  ASSERT_TRUE(before.has_value());
  // Before any evaluation the runtime already has a document, with the default census. An empty
  // census and an absent document are different answers.
  EXPECT_EQ(*before, runtime_state_census_json(runtime->process_key(), {}));
  // The evaluation goes straight to the lane inside the runtime. The reference stays valid because
  // `runtime` keeps owning the lane, and the census must pick up the change from the lane's state.
  DirectRecurrenceLane& lane = dynamic_cast<RuntimeRecurrenceLane&>(runtime->recurrence_lane()).lane();
  evaluate_helicity(lane, "h09");
  EXPECT_EQ(recurrence_runtime_state_census_json(*runtime),
            runtime_state_census_json(runtime->process_key(),
                                      census_persisted_family(persisted_family_figures(*lane.persisted_helicity()))));
  // The comparison above builds both sides with the same functions. This one looks for literal
  // text, so it also shows that the count really moved from 0.
  EXPECT_NE(recurrence_runtime_state_census_json(*runtime)->find(R"("process_preparation_count":1)"), std::string::npos);
}

}  // namespace trindle::on_the_fly_state_census_test
