// The evaluation routes of runtimes loaded from generated leading-colour on-the-fly artifacts,
// against the lane run directly on the same momenta: selection reuse and reset, per-point groups,
// resolved and profiled evaluation, failures and their reset, clear, the state census and the
// selector documents.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_profile/native_profile.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace trindle::on_the_fly_routes_test {

using test::OnTheFlyArtifactProcess;

using Ordinals = std::optional<std::vector<std::uint64_t>>;

// One generated artifact, written once per process.
struct GeneratedArtifact {
  test::TempDir directory;
  test::GeneratedOnTheFlyArtifact generated;
};

// Both artifacts are written on the first call, whichever one is asked for, because both statics
// are initialised when control first passes them; later calls return references that stay valid
// until the program ends. Any process other than FourGluons yields the five-gluon artifact.
const GeneratedArtifact& artifact(OnTheFlyArtifactProcess process) {
  const auto make = [](OnTheFlyArtifactProcess p) {
    auto out = std::make_unique<GeneratedArtifact>();
    test::OnTheFlyArtifactSpec spec;
    spec.process = p;
    spec.query_construction_threads = 1;
    out->generated = test::write_on_the_fly_artifact(out->directory.path(), spec);
    return out;
  };
  static const std::unique_ptr<GeneratedArtifact> four = make(OnTheFlyArtifactProcess::FourGluons);
  static const std::unique_ptr<GeneratedArtifact> five = make(OnTheFlyArtifactProcess::FiveGluons);
  return process == OnTheFlyArtifactProcess::FourGluons ? *four : *five;
}

// A runtime of the process with its on-the-fly state.
struct Loaded {
  // Has to stay declared before state: members are initialised in declaration order, and state is
  // found through this pointer.
  std::unique_ptr<NativeRuntime> runtime;
  // Points into the runtime and owns nothing, so it is valid as long as the runtime lives. The
  // cast to a reference throws if the runtime's on-the-fly state is of another type, so it is not
  // null after construction.
  LoadedOnTheFlyRuntime* state = nullptr;

  explicit Loaded(OnTheFlyArtifactProcess process = OnTheFlyArtifactProcess::FourGluons) : Loaded(artifact(process)) {}
  explicit Loaded(const GeneratedArtifact& generated)
      : runtime(load_native_runtime(generated.directory.path(), std::nullopt)),
        state(&dynamic_cast<LoadedOnTheFlyRuntime&>(runtime->on_the_fly_runtime())) {}

  const OnTheFlySelectorDomain& domain() const { return state->public_domain(); }
  std::vector<std::string> helicity_ids(const std::vector<std::uint64_t>& ordinals) const {
    return collect_helicity_ids(domain(), ordinals);
  }
  std::vector<std::string> color_ids(const std::vector<std::uint64_t>& ordinals) const {
    return collect_lc_color_ids(domain(), ordinals);
  }

  // Goes through the public runtime route. An absent selection stands for the whole axis, and the
  // per-point spans are borrowed, so the caller's vectors have to outlive the call. The result has
  // one total per point.
  std::vector<double> evaluate(const test::PartonPoints& points, RequestedSelection helicities = std::nullopt,
                               RequestedSelection colors = std::nullopt,
                               std::optional<std::span<const std::uint32_t>> helicity_by_point = std::nullopt,
                               std::optional<std::span<const std::uint32_t>> color_by_point = std::nullopt) {
    EvaluateRequest request;
    request.momenta = points.point_major;
    request.point_count = points.points.size();
    request.helicities = helicities;
    request.color_flows = colors;
    request.helicity_by_point = helicity_by_point;
    request.color_flow_by_point = color_by_point;
    std::vector<double> out(request.point_count, 0.0);
    runtime->evaluate(request, out);
    return out;
  }

  std::string census() { return runtime->on_the_fly_runtime_state_census_json().value(); }
};

// The lane of a fresh runtime run directly on the packed momenta: the selection built from
// `requested`, its family prepared and executed.
std::vector<double> lane_totals(const SelectedOrdinals& requested, const test::PartonPoints& points,
                                OnTheFlyArtifactProcess process = OnTheFlyArtifactProcess::FourGluons) {
  // A separate runtime keeps this reference run from changing the retained selection or the
  // preparation count of the runtime under test.
  Loaded fresh(process);
  OnTheFlyLane& lane = fresh.state->lane();
  const LcSelectionRequest built = build_lc_selection(fresh.domain(), lane.seed(), requested);
  const auto count = static_cast<std::uint32_t>(points.points.size());
  lane.prepare_lc(built.queries, count, nullptr);
  std::vector<double> out(count, 0.0);
  lane.execute_lc(points.point_major, count, fresh.runtime->runtime_parameter_values(),
                  fresh.runtime->normalization_factor(), out);
  return out;
}

// The tolerance scales with the expected value: 2.0 at 1e-14 allows a difference of 2e-14, and an
// expected zero demands an exact zero. A length mismatch returns from this helper but does not
// stop the calling test.
void expect_relative(std::span<const double> actual, std::span<const double> expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance * std::abs(expected[i])) << "at " << i;
  }
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The identity of the retained leading-colour family: generation and slot.
std::pair<std::uint64_t, std::uint64_t> retained_handle(const LoadedOnTheFlyRuntime& state) {
  const std::span<const LcFamilyRecord> records = state.lane().retained_lc_records();
  EXPECT_EQ(records.size(), 1u);
  // EXPECT lets the function go on after an empty list, so the empty case returns a pair of zeros
  // instead of reading records[0].
  return records.empty() ? std::pair<std::uint64_t, std::uint64_t>{} : std::pair{records[0].handle_generation, records[0].handle_index};
}

// ---------------------------------------------------------------------------------------------
// Batch routes.

TEST(OnTheFlyRoutes, TheSameIdSetsReuseOneFamilyAndEqualTheLane) {
  Loaded r;
  const test::PartonPoints points = test::parton_points(4, 5, 11);
  // These are the six four-bit numbers with two bits set, from 3 (0011) to 12 (1100); the end of
  // the test requires their summed values to be positive.
  const std::vector<std::string> helicities = r.helicity_ids({3, 5, 6, 9, 10, 12});
  const std::vector<std::string> colors = r.color_ids({0, 2});
  const std::vector<double> first = r.evaluate(points, helicities, colors);
  // Taken between the two runs, so the equality below shows that the second run kept the same
  // family rather than building an equal one in its place.
  const auto handle = retained_handle(*r.state);
  const std::vector<double> second = r.evaluate(points, helicities, colors);
  EXPECT_EQ(first, second);
  EXPECT_EQ(retained_handle(*r.state), handle);
  EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);
  EXPECT_FALSE(r.state->selections().pending.has_value());
  ASSERT_EQ(r.state->selections().retained.size(), 1u);
  EXPECT_EQ(r.state->selections().retained[0].requested_helicity_ordinals, (Ordinals{{3, 5, 6, 9, 10, 12}}));
  // The workspace holds the packed batch as given.
  EXPECT_EQ(std::vector<double>(r.state->momentum_workspace().begin(), r.state->momentum_workspace().end()),
            points.point_major);
  expect_relative(first, lane_totals({Ordinals{{3, 5, 6, 9, 10, 12}}, Ordinals{{0, 2}}}, points), 1e-14);
  // A relative comparison passes on zeros too, so positive totals show that the checks above
  // compared real values.
  for (const double value : first) EXPECT_GT(value, 0.0);
}

TEST(OnTheFlyRoutes, ABatchWithoutSelectionsAfterAHelicitySetPreparesTheWholeAxis) {
  Loaded r;
  const test::PartonPoints points = test::parton_points(4, 3, 12);
  r.evaluate(points, r.helicity_ids({3, 12}));
  const std::vector<double> whole = r.evaluate(points);
  ASSERT_EQ(r.state->selections().retained.size(), 1u);
  const OnTheFlySelection& retained = r.state->selections().retained[0];
  EXPECT_FALSE(retained.requested_helicity_ordinals.has_value());
  EXPECT_EQ(retained.helicity_ordinals.size(), 16u);
  // 16 helicities times 6 colour flows, that is 96 queries.
  EXPECT_EQ(retained.query_count, 16u * 6);
  expect_relative(whole, lane_totals({}, points), 1e-14);
}

TEST(OnTheFlyRoutes, PerPointSelectorsRunOneGroupOrOneExecutionPerGroup) {
  Loaded r;
  const test::PartonPoints points = test::parton_points(4, 4, 13);
  // Four equal entries amount to one helicity for the whole batch, so the result has to match a
  // batch selection of ordinal 5.
  const std::vector<std::uint32_t> same{5, 5, 5, 5};
  expect_relative(r.evaluate(points, std::nullopt, std::nullopt, same), r.evaluate(points, r.helicity_ids({5})), 1e-14);
  // Each point of a differing plan (contiguous runs, then stable groups) equals that point
  // evaluated alone under its helicity and colour.
  const std::vector<std::uint32_t> runs{5, 5, 10, 10};
  const std::vector<std::uint32_t> interleaved{5, 10, 5, 10};
  // With runs the points carry (5, 1), (5, 4), (10, 4), (10, 1), with interleaved (5, 1), (10, 4),
  // (5, 4), (10, 1). No pair occurs twice in a plan, so a value returned at the wrong point would
  // be compared with another selection's.
  const std::vector<std::uint32_t> flows{1, 4, 4, 1};
  for (const std::vector<std::uint32_t>* helicity_by_point : {&runs, &interleaved}) {
    const std::vector<double> values = r.evaluate(points, std::nullopt, std::nullopt, *helicity_by_point, flows);
    for (std::size_t p = 0; p < 4; ++p) {
      test::PartonPoints one;
      one.points = {points.points[p]};
      // One point takes 16 doubles, 4 legs of 4 components, so point 2 covers 32 up to 48. The
      // points list above has to shrink as well, because evaluate takes its point count from
      // there.
      one.point_major.assign(points.point_major.begin() + p * 16, points.point_major.begin() + (p + 1) * 16);
      const std::vector<double> alone =
          r.evaluate(one, r.helicity_ids({(*helicity_by_point)[p]}), r.color_ids({flows[p]}));
      EXPECT_NEAR(values[p], alone[0], 1e-14 * std::abs(alone[0])) << "point " << p;
    }
  }
  // A batch colour set beside per-point helicities.
  const std::vector<double> mixed = r.evaluate(points, std::nullopt, r.color_ids({1, 4}), runs);
  // The reference applies helicity 5 to all four points, but runs gives helicity 5 to points 0 and
  // 1 alone, so the comparison stops after two values.
  const std::vector<double> first_run = lane_totals({Ordinals{{5}}, Ordinals{{1, 4}}}, points);
  expect_relative(std::span(mixed).first(2), std::span(first_run).first(2), 1e-14);
  // Selectors past the axis fail in the parse.
  const std::vector<std::uint32_t> outside{0, 16, 0, 0};
  EXPECT_EQ(test::outcome_of([&] { r.evaluate(points, std::nullopt, std::nullopt, outside); }).kind, "Selector");
}

TEST(OnTheFlyRoutes, AFailingExecutionLeavesNoPendingSelectionAndTheRetainedOneServesNext) {
  Loaded r;
  const test::PartonPoints points = test::parton_points(4, 2, 14);
  const std::vector<std::string> helicities = r.helicity_ids({3, 12});
  const std::vector<double> first = r.evaluate(points, helicities);
  const auto handle = retained_handle(*r.state);
  // A view of three legs of a four-leg process fails after its selection was prepared.
  const ValidatedMomentumView short_view =
      MomentumBatch::validated_view(std::span(points.point_major).first(24), 2, 3, std::nullopt);
  // Helicity 5 is not in the retained set, so the failing call has to prepare a new selection. Its
  // view holds 24 doubles, 2 points of 3 legs of 4 components, and is consistent in itself; the
  // missing fourth leg is noticed during evaluation.
  const CheckedSelection other{r.helicity_ids({5})[0]};
  std::vector<double> out(2, 0.0);
  EXPECT_EQ(test::outcome_of([&] { r.state->evaluate(*r.runtime, short_view, &other, nullptr, out); }),
            test::integrity("on-the-fly momentum view omits an external leg"));
  // The selections and the lane each have a pending entry, and both have to be dropped; a leftover
  // in either would no longer match the other.
  EXPECT_FALSE(r.state->selections().pending.has_value());
  EXPECT_FALSE(r.state->lane().pending_lc_record().has_value());
  EXPECT_EQ(r.evaluate(points, helicities), first);
  EXPECT_EQ(retained_handle(*r.state), handle);
  EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);
}

// 2^32 points of four legs, and their outputs, over address space that is never touched.
TEST(OnTheFlyRoutes, TwoToThe32PointsAreRefusedBeforeAnyExecution) {
  Loaded r;
  // 2^32 is the first count that does not fit in 32 bits, the largest being 4294967295; truncated
  // to u32 it would become 0 points.
  const std::uint64_t points = std::uint64_t{1} << 32;
  // 2^32 points times 16 doubles times 8 bytes is 2^39 bytes, 512 GiB; the outputs take another 32
  // GiB.
  const std::size_t momentum_bytes = points * 16 * sizeof(double);
  const std::size_t output_bytes = points * sizeof(double);
  // PROT_NONE makes any access fault, so reading a momentum before the count is refused would end
  // the test with a signal. MAP_NORESERVE asks for no swap behind the mapping.
  void* momenta = mmap(nullptr, momentum_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* outputs = mmap(nullptr, output_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (momenta == MAP_FAILED || outputs == MAP_FAILED) GTEST_SKIP() << "no address space for 2^32 points";
  EvaluateRequest request;
  request.momenta = std::span(static_cast<const double*>(momenta), points * 16);
  request.point_count = points;
  EXPECT_EQ(test::outcome_of([&] { r.runtime->evaluate(request, std::span(static_cast<double*>(outputs), points)); }),
            test::invalid_argument("on-the-fly point count exceeds u32"));
  EXPECT_EQ(r.state->lane().topology().preparation_count, 0u);
  EXPECT_FALSE(r.state->selections().pending.has_value());
  munmap(momenta, momentum_bytes);
  munmap(outputs, output_bytes);
}

TEST(OnTheFlyRoutes, FailuresOfTheRoutesWithTheirKinds) {
  Loaded r;
  const test::PartonPoints points = test::parton_points(4, 2, 15);
  const std::vector<std::string> unknown{"h:9,9,9,9"};
  const ValidatedMomentumView view = MomentumBatch::validated_view(points.point_major, 2, 4, std::nullopt);
  std::vector<double> out(2, 0.0);
  const std::vector<PointLegs> none;
  const std::vector<PointLegs> short_entry{PointLegs(3)};
  struct Case {
    std::string name;
    std::function<void()> call;
    test::Outcome expected;
  };
  // Two expected outcomes are taken from the validators themselves, so their texts are not
  // repeated here; those rows check that the routes pass the validator's error on unchanged.
  const std::vector<Case> cases{
      {"no selection in force", [&] { r.state->selection_ids(); },
       test::failure(ErrorKind::Internal, "on-the-fly selection was not retained")},
      {"profiled group without points", [&] { r.state->profile_on_the_fly_group(*r.runtime, none, {}, {}); },
       test::invalid_argument("point_count must be positive")},
      {"profiled group entry of three legs", [&] { r.state->profile_on_the_fly_group(*r.runtime, short_entry, {}, {}); },
       test::invalid_argument("momentum point contains 3 external legs, expected 4")},
      {"helicity ordinal past the axis", [&] { r.state->evaluate_group(*r.runtime, view, Ordinals{{16}}, {}, out); },
       test::outcome_of([&] { validate_selected_ordinals(Ordinals{{16}}, 16, "helicity"); })},
      {"unknown helicity id", [&] { r.evaluate(points, unknown); },
       test::outcome_of([&] { resolve_selected_ordinals(r.domain(), std::set<std::string>{unknown[0]}, std::nullopt); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards those computed outcomes: if a validator accepted the bad input, expected would be ok
    // and a route that wrongly succeeded would match it.
    EXPECT_NE(c.expected.kind, "ok");
    EXPECT_EQ(test::outcome_of(c.call), c.expected);
    EXPECT_FALSE(r.state->selections().pending.has_value());
  }
}

TEST(OnTheFlyRoutes, AFailedResetReportsItsErrorAfterTheFirst) {
  const auto failing = std::make_exception_ptr(TrindleError::integrity("execution failed"));
  EXPECT_EQ(test::outcome_of([&] {
              // The outcome takes the kind of the second error and carries the text of the first
              // in brackets, so neither message is lost.
              rethrow_after_reset(failing, [] { throw TrindleError::invalid_argument("reset failed"); });
            }),
            test::invalid_argument("reset failed (after: execution failed)"));
  EXPECT_EQ(test::outcome_of([&] { rethrow_after_reset(failing, [] {}); }), test::integrity("execution failed"));
}

// An alias whose final legs are swapped: its momenta are crossed into the process's order on input,
// and the values are the process's own.
TEST(OnTheFlyRoutes, AnAliasCrossesItsMomentaOnInputOnly) {
  test::TempDir directory;
  test::OnTheFlyArtifactSpec spec;
  spec.query_construction_threads = 1;
  // The permutation {0, 1, 3, 2} exchanges the last two legs and leaves the first two in place; it
  // is its own inverse, so swapping once more restores the process's order.
  spec.aliases = {{"gg_gg_swapped", "g g > g g", {21, 21, 21, 21}, {0, 1, 3, 2}}};
  test::write_on_the_fly_artifact(directory.path(), spec);
  std::unique_ptr<NativeRuntime> alias = load_native_runtime(directory.path(), "gg_gg_swapped");
  ASSERT_TRUE(alias->input_crossing().has_value());
  const test::PartonPoints points = test::parton_points(4, 3, 24);
  test::PartonPoints swapped = points;
  for (std::size_t p = 0; p < 3; ++p) {
    // Leg 2 starts at double 8 of a point and leg 3 at 12, so the ranges 8 to 12 and 12 to 16
    // change places; for point 1 that is 24 to 28 and 28 to 32.
    std::swap_ranges(swapped.point_major.begin() + p * 16 + 8, swapped.point_major.begin() + p * 16 + 12,
                     swapped.point_major.begin() + p * 16 + 12);
  }
  EvaluateRequest request;
  request.momenta = swapped.point_major;
  request.point_count = 3;
  std::vector<double> values(3, 0.0);
  alias->evaluate(request, values);
  const auto& state = dynamic_cast<const LoadedOnTheFlyRuntime&>(alias->on_the_fly_runtime());
  // The workspace equals the unswapped momenta, which shows that the crossing is applied before
  // the batch is stored and that the stored batch is in the process's own order.
  EXPECT_EQ(std::vector<double>(state.momentum_workspace().begin(), state.momentum_workspace().end()),
            points.point_major);
  expect_relative(values, lane_totals({}, points), 1e-14);
}

// ---------------------------------------------------------------------------------------------
// Resolved and profiled routes.

TEST(OnTheFlyRoutes, ResolvedCellsAreTheSelectedEvaluations) {
  const test::PartonPoints points = test::parton_points(5, 2, 16);
  Loaded five(OnTheFlyArtifactProcess::FiveGluons);
  const std::vector<std::uint64_t> helicity_ordinals{7, 11, 19};
  const std::vector<std::uint64_t> color_ordinals{0, 5};
  const std::vector<std::string> helicities = five.helicity_ids(helicity_ordinals);
  const std::vector<std::string> colors = five.color_ids(color_ordinals);
  const ResolvedEvaluationRecord record = five.runtime->evaluate_resolved(points.point_major, 2, helicities, colors);
  EXPECT_EQ(record.point_count, 2u);
  EXPECT_EQ(record.helicity_ids, helicities);
  EXPECT_EQ(record.color_ids, colors);
  ASSERT_EQ(record.values.size(), 2u * 3 * 2);
  for (std::size_t h = 0; h < 3; ++h) {
    for (std::size_t c = 0; c < 2; ++c) {
      const std::vector<double> single = five.evaluate(points, std::vector{helicities[h]}, std::vector{colors[c]});
      for (std::size_t p = 0; p < 2; ++p) {
        // Point is the outermost index and colour the innermost: point 1, helicity 2, colour 1 is
        // (1 * 3 + 2) * 2 + 1 = 11, the last of 12 cells. The 1e-300 term keeps the tolerance
        // above zero where a cell's expected value is zero.
        EXPECT_NEAR(record.values[(p * 3 + h) * 2 + c], single[p], 1e-13 * std::abs(single[p]) + 1e-300);
      }
    }
  }
  // The sum over the cells is the batch total of the lane.
  const std::vector<double> totals = resolved_totals(record.values, 3, 2);
  expect_relative(totals, lane_totals({helicity_ordinals, color_ordinals}, points, OnTheFlyArtifactProcess::FiveGluons),
                  1e-12);
}

TEST(OnTheFlyRoutes, ProfilesEqualEvaluateAndPassTheirPhaseLists) {
  Loaded r;
  const test::PartonPoints points = test::parton_points(4, 4, 17);
  EvaluateRequest request;
  request.momenta = points.point_major;
  request.point_count = 4;
  const std::vector<double> plain = r.evaluate(points);
  const ProfileResult batch = r.runtime->profile(request);
  expect_relative(batch.values, plain, 1e-12);
  validate_native_profile_report(ExecutionKind::OnTheFly, batch.report);
  EXPECT_EQ(batch.report.selector_plan_kind, "none");

  // The alternating order splits into two groups of two, points 0 and 2 under helicity 3 and
  // points 1 and 3 under 12. As the groups are not contiguous, the plan is stable-grouped, and the
  // values still have to come back in point order.
  const std::vector<std::uint32_t> helicity_by_point{3, 12, 3, 12};
  request.helicity_by_point = helicity_by_point;
  const ProfileResult grouped = r.runtime->profile(request);
  expect_relative(grouped.values, r.evaluate(points, std::nullopt, std::nullopt, helicity_by_point), 1e-12);
  EXPECT_EQ(grouped.report.selector_plan_kind, "stable-grouped");
  EXPECT_EQ(grouped.report.selector_group_sizes, (std::vector<std::uint64_t>{2, 2}));
  validate_native_profile_report(ExecutionKind::OnTheFly, grouped.report);
}

// ---------------------------------------------------------------------------------------------
// Clear, census and documents.

TEST(OnTheFlyRoutes, ClearStartsTheNextEvaluationCold) {
  Loaded r;
  const test::PartonPoints points = test::parton_points(4, 3, 18);
  const std::vector<std::string> helicities = r.helicity_ids({3, 12});
  const std::vector<double> before = r.evaluate(points, helicities);
  r.runtime->clear();
  // Clear goes further than the reset after a failed leading-colour execution, which keeps the
  // retained selection: here the process preparation and its template tables go too, along with
  // the selections, family records and momentum workspace.
  EXPECT_EQ(r.state->lane().topology().preparation_count, 0u);
  EXPECT_FALSE(r.state->lane().topology().template_tables.has_value());
  EXPECT_TRUE(r.state->selections().retained.empty());
  EXPECT_TRUE(r.state->lane().retained_lc_records().empty());
  EXPECT_TRUE(r.state->momentum_workspace().empty());
  EXPECT_EQ(r.evaluate(points, helicities), before);
  EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);
  EXPECT_EQ(r.state->lane().retained_lc_records().size(), 1u);
  // Cleared twice and evaluated under another selection: no stale family handle is met.
  r.runtime->clear();
  r.runtime->clear();
  expect_relative(r.evaluate(points), lane_totals({}, points), 1e-14);
}

TEST(OnTheFlyRoutes, TheStateCensusFollowsTheRuntime) {
  Loaded r;
  const std::string fresh = r.census();
  // Pins the head of the document, including key order; no family is active yet, so its census is
  // null. The cache limit of 1 agrees with the single retained entry seen in the other tests.
  EXPECT_TRUE(fresh.starts_with("{\"active_family_union_census\":null,\"family_cache_limit\":1,")) << fresh;
  for (const char* zero : {"process_preparation_count", "retained_family_count", "pending_family_count",
                           "retained_selection_count", "retained_request_count", "retained_amplitude_destination_count",
                           "retained_executor_handle_count"}) {
    EXPECT_TRUE(holds(fresh, fmt::format("\"{}\":0", zero))) << zero;
  }
  EXPECT_TRUE(fresh.ends_with("\"semantic_executor_binding_count\":0}")) << fresh;
  // Two helicities times the 6 flows of the unselected colour axis give the 12 requests and 12
  // queries expected below.
  r.evaluate(test::parton_points(4, 2, 19), r.helicity_ids({3, 12}));
  const std::string after = r.census();
  EXPECT_TRUE(holds(after, "\"retained_selection_count\":1")) << after;
  EXPECT_TRUE(holds(after, "\"process_preparation_count\":1")) << after;
  EXPECT_TRUE(holds(after, "\"pending_family_count\":0")) << after;
  EXPECT_TRUE(holds(after, "\"retained_request_count\":12")) << after;
  EXPECT_TRUE(holds(after, "{\"basis\":\"shared-query-family-union-v1\",\"query_count\":12,")) << after;
}

TEST(OnTheFlyRoutes, TheSelectorDocumentsReadThePublicAxes) {
  Loaded r;
  const std::string first_flow = r.color_ids({0})[0];
  // Colour selectors may be one-based ordinals or ids, so "1" and the id of ordinal 0 name the
  // same flow. Both stay in the result: duplicates are not merged.
  const std::vector<std::string> selectors{"1", first_flow};
  const std::string context = r.runtime->on_the_fly_benchmark_context_json(selectors).value();
  EXPECT_TRUE(holds(context, fmt::format("\"selected_color_ids\":[\"{}\",\"{}\"]", first_flow, first_flow))) << context;
  EXPECT_TRUE(holds(context, "\"color_count\":6,\"helicity_count\":16,")) << context;
  EXPECT_TRUE(holds(r.runtime->on_the_fly_benchmark_context_json(std::nullopt).value(), "\"selected_color_ids\":[]"));
  // Zero is refused because these ordinals start at 1, unlike the zero-based ordinals that
  // color_ids and helicity_ids take.
  const std::vector<std::string> zero{"0"};
  EXPECT_EQ(test::outcome_of([&] { r.runtime->on_the_fly_benchmark_context_json(zero); }),
            test::failure(ErrorKind::Selector,
                          "color-flow ordinal 0 is out of range; choose 1..6 or a stable color component ID"));
  // The repeated id at the end checks that the answer keeps the request's order and duplicates,
  // [5, 2, 5], and does not sort or merge them as a set would.
  const std::vector<std::string> helicities{r.helicity_ids({5})[0], r.helicity_ids({2})[0], r.helicity_ids({5})[0]};
  EXPECT_EQ(r.runtime->on_the_fly_selector_ordinals_json(helicities, std::nullopt).value(),
            "{\"color_ordinals\":null,\"helicity_ordinals\":[5,2,5]}");
  EXPECT_EQ(r.runtime->on_the_fly_selector_ordinals_json(std::nullopt, r.color_ids({4})).value(),
            "{\"color_ordinals\":[4],\"helicity_ordinals\":null}");
}

// ---------------------------------------------------------------------------------------------
// Contracted colour.

// gg > gg under full colour, the companion in expanded or symmetric-group storage.
const GeneratedArtifact& full_colour_artifact(bool symmetric_group) {
  const auto make = [](bool symmetric) {
    auto out = std::make_unique<GeneratedArtifact>();
    test::OnTheFlyArtifactSpec spec;
    spec.query_construction_threads = 1;
    spec.color_accuracy = "full";
    spec.symmetric_group_color = symmetric;
    out->generated = test::write_on_the_fly_artifact(out->directory.path(), spec);
    return out;
  };
  static const std::unique_ptr<GeneratedArtifact> expanded = make(false);
  static const std::unique_ptr<GeneratedArtifact> symmetric = make(true);
  return symmetric_group ? *symmetric : *expanded;
}

struct LoadedContracted : Loaded {
  explicit LoadedContracted(bool symmetric_group = false) : Loaded(full_colour_artifact(symmetric_group)) {}
};

// The contracted lane of a fresh runtime run directly: the helicities prepared over the owner
// basis and executed in tiles.
std::vector<double> contracted_lane_totals(bool symmetric_group, const std::vector<std::uint64_t>& helicities,
                                           const test::PartonPoints& points) {
  LoadedContracted fresh(symmetric_group);
  OnTheFlyLane& lane = fresh.state->lane();
  const OnTheFlyContractedColor& color = fresh.state->contracted_color().value();
  const auto count = static_cast<std::uint32_t>(points.points.size());
  // The prepared width is the lane capacity, cut down to the point count for small batches. For
  // five points, a capacity of 8 would give a width of 5, while a capacity of 2 would give 2 and
  // leave the rest to further tiles.
  const auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(color.lane_capacity, count));
  lane.prepare_contracted(helicities, color.owner_count, color.destinations, capacity, fresh.domain(), nullptr);
  std::vector<double> out(count, 0.0);
  lane.execute_contracted(points.point_major, count, fresh.runtime->runtime_parameter_values(), color.contraction,
                          color.lane_capacity, out, fresh.runtime->normalization_factor());
  return out;
}

// Spells out every ordinal, 0 to size - 1, because the contracted preparation is given an explicit
// list and not an absent selection; size 0 gives an empty list.
std::vector<std::uint64_t> whole_axis(std::uint64_t size) {
  std::vector<std::uint64_t> ordinals(size);
  for (std::uint64_t i = 0; i < size; ++i) ordinals[i] = i;
  return ordinals;
}

TEST(OnTheFlyContractedRoutes, TotalsResolvedCellsAndReuseEqualTheLane) {
  for (const bool symmetric_group : {false, true}) {
    SCOPED_TRACE(symmetric_group ? "symmetric-group" : "expanded");
    LoadedContracted r(symmetric_group);
    const test::PartonPoints points = test::parton_points(4, 5, 21);
    const std::vector<double> whole = r.evaluate(points);
    expect_relative(whole, contracted_lane_totals(symmetric_group, whole_axis(16), points), 1e-14);
    const std::vector<std::string> helicities = r.helicity_ids({3, 12});
    const std::vector<double> first = r.evaluate(points, helicities);
    EXPECT_EQ(r.evaluate(points, helicities), first);
    // Two different selections have run by now, yet the count is one, so it does not grow with
    // each new selection.
    EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);
    ASSERT_EQ(r.state->selections().retained.size(), 1u);
    EXPECT_EQ(r.state->selections().retained[0].color_ids, (std::vector<std::string>{"color:contracted"}));
    // The public side shows one contracted colour, but the 2 helicities are still queried for 6
    // colour entries each, 12 in all.
    EXPECT_EQ(r.state->selections().retained[0].query_count, 2u * 6);
    expect_relative(first, contracted_lane_totals(symmetric_group, {3, 12}, points), 1e-14);

    const ResolvedEvaluationRecord record = r.runtime->evaluate_resolved(points.point_major, 5, helicities, std::nullopt);
    EXPECT_EQ(record.color_ids, (std::vector<std::string>{"color:contracted"}));
    ASSERT_EQ(record.values.size(), 5u * 2);
    for (std::size_t h = 0; h < 2; ++h) {
      const std::vector<double> single = r.evaluate(points, std::vector{helicities[h]});
      // With a single colour the cell index shrinks to p * 2 + h, so point 4, helicity 1 is cell
      // 9, the last of 10.
      for (std::size_t p = 0; p < 5; ++p) EXPECT_NEAR(record.values[p * 2 + h], single[p], 1e-13 * std::abs(single[p]));
    }
  }
}

TEST(OnTheFlyContractedRoutes, ColourSelectionsAreRefusedAndTheRetainedSelectionKept) {
  LoadedContracted r;
  const test::PartonPoints points = test::parton_points(4, 2, 22);
  r.evaluate(points, r.helicity_ids({3, 12}));
  // Copied by value, because a reference into the retained list would follow a change and the
  // comparison at the end could not notice it.
  const OnTheFlySelection retained = r.state->selections().retained.at(0);
  const ValidatedMomentumView view = MomentumBatch::validated_view(points.point_major, 2, 4, std::nullopt);
  const CheckedSelection flow{"flow:1,2,3,4"};
  std::vector<double> out(2, 0.0);
  EvaluateRequest request;
  request.momenta = points.point_major;
  request.point_count = 2;
  // The contracted axis has one colour, so ordinal 0 is in range and ordinal 1 is not; the two
  // vectors reach different checks below.
  const std::vector<std::uint32_t> zero{0, 0}, one{1, 0}, helicity_by_point{3, 12};
  const std::vector<std::string> flows{"flow:1,2,3,4"};
  const auto direct = [&](RequestedSelection colors, std::optional<std::span<const std::uint32_t>> helicity,
                          std::optional<std::span<const std::uint32_t>> color) {
    EvaluateRequest r2 = request;
    r2.color_flows = colors;
    r2.helicity_by_point = helicity;
    r2.color_flow_by_point = color;
    // Captures its copy of the request by value because it runs after this lambda has returned;
    // the spans inside still point at the vectors of the test, which live to its end.
    return [&r, r2, &out] { r.state->evaluate_direct(*r.runtime, r2, out); };
  };
  EXPECT_EQ(test::outcome_of([&] { r.state->evaluate(*r.runtime, view, nullptr, &flow, out); }),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose a color selector"));
  EXPECT_EQ(test::outcome_of(direct(flows, helicity_by_point, std::nullopt)),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose color selector ordinals"));
  EXPECT_EQ(test::outcome_of(direct(std::nullopt, std::nullopt, zero)),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose per-point color ordinals"));
  // Fails earlier than the zeros did: ordinal 1 does not pass the range check of the parse, so the
  // message speaks of the number of selectors and not of contracted colour.
  const test::Outcome parse = test::outcome_of(direct(std::nullopt, std::nullopt, one));
  EXPECT_EQ(parse.kind, "Selector");
  EXPECT_TRUE(holds(parse.message, "exposes 1 selectors")) << parse.message;
  EXPECT_EQ(test::outcome_of([&] { r.state->evaluate_group(*r.runtime, view, std::nullopt, Ordinals{{0}}, out); }),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose per-point color ordinals"));
  // After five refusals the retained entry still equals the copy taken at the start, so none of
  // them replaced or dropped it.
  EXPECT_EQ(r.state->selections().retained, std::vector<OnTheFlySelection>{retained});
  EXPECT_FALSE(r.state->selections().pending.has_value());
  EXPECT_EQ(r.runtime->on_the_fly_runtime_state_census_json().has_value(), true);
  EXPECT_EQ(r.state->compact_selector_counts(), (CompactSelectorCounts{16, 1}));
}

// A contracted execution failure resets by clearing the arena; a clear that fails too reports
// both texts and still drops the selections.
TEST(OnTheFlyContractedRoutes, AResetThatFailsAfterAnExecutionFailureReportsBoth) {
  LoadedContracted r;
  const test::PartonPoints points = test::parton_points(4, 2, 23);
  r.evaluate(points, r.helicity_ids({3, 12}));
  const ValidatedMomentumView short_view =
      MomentumBatch::validated_view(std::span(points.point_major).first(24), 2, 3, std::nullopt);
  const CheckedSelection other{r.helicity_ids({5})[0]};
  std::vector<double> out(2, 0.0);
  // At the largest u64 the generation cannot advance, so clearing the arena throws; this is how
  // the reset itself is made to fail.
  r.state->lane().arena().generation = std::numeric_limits<std::uint64_t>::max();
  const test::Outcome outcome = test::outcome_of([&] { r.state->evaluate(*r.runtime, short_view, &other, nullptr, out); });
  EXPECT_EQ(outcome.kind, "InvalidArgument");
  EXPECT_TRUE(outcome.message.ends_with("generation exceeds u64 (after: on-the-fly momentum view omits an external leg)"))
      << outcome.message;
  EXPECT_FALSE(r.state->selections().pending.has_value());
  // Unlike the leading-colour failure, which keeps its retained entry, a contracted failure whose
  // reset also fails leaves no retained selection.
  EXPECT_TRUE(r.state->selections().retained.empty());
}

}  // namespace trindle::on_the_fly_routes_test
