// The explicit warm-up of runtimes loaded from generated on-the-fly artifacts: its events and
// report, the already-warm second call, cancellation by the observer, the refusals, and the
// evaluation that follows it without construction.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle::on_the_fly_warm_up_test {

// Keeps the directory path next to the record of what was written into it, since every runtime
// below is loaded by that path.
struct WarmUpArtifact {
  test::TempDir directory;
  test::GeneratedOnTheFlyArtifact generated;
};

// gg > gg under leading colour, or under full colour (contracted).
const WarmUpArtifact& warm_up_artifact(bool full_colour) {
  // Only the colour setting differs between the two artifacts; one query construction thread is
  // requested for both, and the remaining settings stay at the generator's defaults.
  const auto make = [](bool full) {
    auto out = std::make_unique<WarmUpArtifact>();
    test::OnTheFlyArtifactSpec spec;
    spec.query_construction_threads = 1;
    if (full) spec.color_accuracy = "full";
    out->generated = test::write_on_the_fly_artifact(out->directory.path(), spec);
    return out;
  };
  // Function-local statics are initialised once, so the first call writes both artifacts whichever
  // colour it asks for, and they live until the program ends. Tests therefore share the files on
  // disk, while each loads its own runtime and starts cold.
  static const std::unique_ptr<WarmUpArtifact> lc = make(false);
  static const std::unique_ptr<WarmUpArtifact> full = make(true);
  return full_colour ? *full : *lc;
}

// A freshly loaded runtime together with a typed view of its on-the-fly state. Each instance has
// retained nothing yet, so a test that needs a cold start makes a new one instead of resetting an
// old one.
struct WarmUpRuntime {
  std::unique_ptr<NativeRuntime> runtime;
  // Not owned: it points into the object held by runtime. It must stay declared after runtime,
  // because members are initialised in declaration order and its initialiser reads runtime.
  LoadedOnTheFlyRuntime* state = nullptr;

  // The cast is to a reference, so a runtime whose state has another type throws std::bad_cast
  // here and does not leave a null pointer behind.
  explicit WarmUpRuntime(bool full_colour = false)
      : runtime(load_native_runtime(warm_up_artifact(full_colour).directory.path(), std::nullopt)),
        state(&dynamic_cast<LoadedOnTheFlyRuntime&>(runtime->on_the_fly_runtime())) {}
};

// (kind, stage, completed, total, message) of an event other than an update; updates are only
// counted, since their number and counts depend on the clock.
using EventLine = std::tuple<int, int, std::uint64_t, std::uint64_t, std::optional<std::string>>;

// Collects what a warm-up reports. The events vector holds every event, updates included, while
// lines leaves the updates out so that it can be compared exactly.
struct EventLog {
  std::vector<EventLine> lines;
  std::vector<RuntimeStateEvent> events;
  std::uint64_t updates = 0;

  // Records every event; answers `answer`, or throws `failure` at event `fail_at` (0-based).
  RuntimeStateObserver observer(bool answer = true, std::optional<std::size_t> fail_at = std::nullopt) {
    // The callback captures this, so the log must outlive it and stay at the same address while a
    // warm-up runs.
    return [this, answer, fail_at](const RuntimeStateEvent& event) {
      // Stored before the failure check, so the event that triggers a throw is in the log too, and
      // the size checked below already counts it.
      events.push_back(event);
      if (event.kind == RuntimeStateEventKind::Update) {
        ++updates;
      } else {
        lines.emplace_back(static_cast<int>(event.kind), static_cast<int>(event.stage), event.completed, event.total,
                           event.message);
      }
      // With fail_at = 2 this throws when the size reaches 3, that is at the third event. Updates
      // count towards the index as well.
      if (fail_at && events.size() == *fail_at + 1) throw TrindleError::integrity("observer failed");
      return answer;
    };
  }
};

// Integer values of the event kinds and stages as EventLog casts them; reordering either enum
// changes them. Updates need no constant because they never enter lines.
constexpr int kStart = 0, kEnd = 2;
constexpr int kPreparation = 0, kFamily = 1, kFinalization = 2, kFirst = 3;

EventLine line(int kind, int stage, std::uint64_t completed, std::uint64_t total,
               std::optional<std::string> message = std::nullopt) {
  return {kind, stage, completed, total, std::move(message)};
}

// Identifies the retained family by its handle, so that two calls can be compared to see whether
// the family was replaced. The pair {0, 0} stands for no record as well as for several.
std::pair<std::uint64_t, std::uint64_t> retained_family(const LoadedOnTheFlyRuntime& state) {
  const std::span<const LcFamilyRecord> records = state.lane().retained_lc_records();
  if (records.size() != 1) return {0, 0};
  return {records[0].handle_generation, records[0].handle_index};
}

TEST(OnTheFlyWarmUp, AColdWarmUpReportsEveryStageThenASecondOneIsAlreadyWarm) {
  WarmUpRuntime r;
  const test::PartonPoints point = test::parton_points(4, 1, 23);
  const std::vector<std::string> helicities = collect_helicity_ids(r.state->public_domain(), std::vector<std::uint64_t>{3, 12});
  EventLog cold;
  const OnTheFlyWarmUpSummary first =
      r.runtime->on_the_fly_warm_up_f64_json(point.point_major, helicities, std::nullopt, cold.observer());
  const std::uint64_t queries = 12;  // two helicities x six colour flows
  // Each stage gives a start and an end, and the next starts only after the previous has ended.
  // The family stage counts queries, from 0 to 12, while the other three count a single unit of
  // work.
  EXPECT_EQ(cold.lines, (std::vector<EventLine>{
                            line(kStart, kPreparation, 0, 1), line(kEnd, kPreparation, 1, 1),
                            line(kStart, kFamily, 0, queries), line(kEnd, kFamily, queries, queries),
                            line(kStart, kFinalization, 0, 1), line(kEnd, kFinalization, 1, 1),
                            line(kStart, kFirst, 0, 1), line(kEnd, kFirst, 1, 1)}));
  EXPECT_GE(cold.updates, 1u);
  // Goes over the updates as well, since events keeps them: with an observer, each event carries
  // the worker count and a resident memory figure.
  for (const RuntimeStateEvent& event : cold.events) {
    EXPECT_EQ(event.workers, r.state->lane().effective_query_construction_threads());
    EXPECT_TRUE(event.current_rss_bytes.has_value());
  }
  EXPECT_EQ(first.schema_version, 1u);
  EXPECT_EQ(first.query_count, queries);
  EXPECT_EQ(first.warmed_query_count, queries);
  EXPECT_FALSE(first.already_warm);
  EXPECT_TRUE(first.first_evaluation_completed);
  // The report repeats the memory figures of the last event, but its elapsed time is only bounded
  // from below, as the clock may have moved on since that event.
  EXPECT_EQ(first.current_rss_bytes, cold.events.back().current_rss_bytes);
  EXPECT_EQ(first.peak_rss_bytes, cold.events.back().peak_rss_bytes);
  EXPECT_GE(first.elapsed_seconds, cold.events.back().elapsed_seconds);
  EXPECT_FALSE(r.state->selections().pending.has_value());
  ASSERT_EQ(r.state->selections().retained.size(), 1u);
  // One preparation so far; the same check after the second warm-up and after the evaluation shows
  // that neither prepared the process again.
  EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);

  EventLog warm;
  const OnTheFlyWarmUpSummary second =
      r.runtime->on_the_fly_warm_up_f64_json(point.point_major, helicities, std::nullopt, warm.observer());
  // The three retained stages start with completed equal to total and say in a message that they
  // were reused. The first evaluation has no such message and goes from 0 to 1 again, so a warm
  // call still evaluates the point.
  EXPECT_EQ(warm.lines,
            (std::vector<EventLine>{line(kStart, kPreparation, 1, 1, "process preparation already retained"),
                                    line(kEnd, kPreparation, 1, 1, "process preparation reused"),
                                    line(kStart, kFamily, queries, queries, "query family already retained"),
                                    line(kEnd, kFamily, queries, queries, "query family reused"),
                                    line(kStart, kFinalization, 1, 1, "family finalization already retained"),
                                    line(kEnd, kFinalization, 1, 1, "family finalization reused"),
                                    line(kStart, kFirst, 0, 1), line(kEnd, kFirst, 1, 1)}));
  EXPECT_EQ(warm.updates, 0u);
  EXPECT_TRUE(second.already_warm);
  EXPECT_EQ(second.query_count, queries);
  // Counts the queries this call constructed, not those available: 12 on the cold call and 0 here,
  // while query_count stays 12.
  EXPECT_EQ(second.warmed_query_count, 0u);
  EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);

  // The evaluation with the same IDs runs on the warmed family and equals a cold runtime's.
  const auto family = retained_family(*r.state);
  EvaluateRequest request;
  request.momenta = point.point_major;
  request.point_count = 1;
  request.helicities = helicities;
  std::vector<double> warmed(1, 0.0);
  r.runtime->evaluate(request, warmed);
  // An unchanged handle means the evaluation ran on the family the warm-up left, without building
  // another.
  EXPECT_EQ(retained_family(*r.state), family);
  EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);
  WarmUpRuntime cold_runtime;
  std::vector<double> direct(1, 0.0);
  cold_runtime.runtime->evaluate(request, direct);
  // Exact equality, with no tolerance: warming up first must not change a bit-level result. Both
  // outputs start at 0.0, so the check below rules out a match between two values that were never
  // written.
  EXPECT_EQ(warmed, direct);
  EXPECT_GT(warmed[0], 0.0);
}

TEST(OnTheFlyWarmUp, WithoutAnObserverTheReportHasNoMemoryFiguresAndContractedColourWarmsUp) {
  WarmUpRuntime full(true);
  const test::PartonPoints point = test::parton_points(4, 1, 29);
  const OnTheFlyWarmUpSummary summary = full.runtime->on_the_fly_warm_up_f64_json(point.point_major, std::nullopt, std::nullopt);
  EXPECT_FALSE(summary.current_rss_bytes.has_value());
  EXPECT_FALSE(summary.peak_rss_bytes.has_value());
  EXPECT_FALSE(summary.already_warm);
  EXPECT_GT(summary.query_count, 0u);
  EXPECT_EQ(summary.warmed_query_count, summary.query_count);
  ASSERT_EQ(full.state->selections().retained.size(), 1u);
  // The colour selector is refused for contracted colour even on a runtime that is already warm,
  // and the refusal must leave no pending selection.
  const std::vector<std::string> flow{"flow:1"};
  EXPECT_EQ(test::outcome_of([&] {
              full.runtime->on_the_fly_warm_up_f64_json(point.point_major, std::nullopt, flow);
            }),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose a color selector"));
  EXPECT_FALSE(full.state->selections().pending.has_value());
  // The failed call reset nothing that the previous warm-up retained.
  EXPECT_TRUE(full.runtime->on_the_fly_warm_up_f64_json(point.point_major, std::nullopt, std::nullopt).already_warm);
}

// Three separate runtimes: the observer declines the first event, throws at a later one, and
// declines only the very last.
TEST(OnTheFlyWarmUp, AnObserverThatStopsOrFailsEndsTheWarmUpWithoutAPendingSelection) {
  const test::PartonPoints point = test::parton_points(4, 1, 31);
  {
    WarmUpRuntime r;
    EventLog log;
    EXPECT_EQ(test::outcome_of([&] {
                r.runtime->on_the_fly_warm_up_f64_json(point.point_major, std::nullopt, std::nullopt, log.observer(false));
              }),
              test::failure(ErrorKind::Evaluation, "on-the-fly warm-up cancelled by its progress observer"));
    // The observer answers false to the preparation's start, so the warm-up ends after one event
    // and before any template tables exist.
    EXPECT_EQ(log.events.size(), 1u);
    EXPECT_FALSE(r.state->lane().topology().template_tables.has_value());
    EXPECT_EQ(r.state->lane().topology().preparation_count, 0u);
    EXPECT_FALSE(r.state->selections().pending.has_value());
    EXPECT_TRUE(r.state->selections().retained.empty());
  }
  {
    // An error at the query family's start passes unchanged; the runtime warms up afterwards.
    WarmUpRuntime r;
    EventLog log;
    // Index 2 is the family's start, as the preparation's start and end take 0 and 1 when no
    // update falls between them.
    EXPECT_EQ(test::outcome_of([&] {
                r.runtime->on_the_fly_warm_up_f64_json(point.point_major, std::nullopt, std::nullopt,
                                                       log.observer(true, 2));
              }),
              test::integrity("observer failed"));
    EXPECT_FALSE(r.state->selections().pending.has_value());
    EXPECT_TRUE(r.state->selections().retained.empty());
    // The preparation had finished before the error and is kept, although no selection is
    // retained.
    EXPECT_EQ(r.state->lane().topology().preparation_count, 1u);
    const OnTheFlyWarmUpSummary summary = r.runtime->on_the_fly_warm_up_f64_json(point.point_major, std::nullopt, std::nullopt);
    EXPECT_FALSE(summary.already_warm);
    // The retry constructs the whole family; no query is counted as left over from the failed
    // call.
    EXPECT_EQ(summary.warmed_query_count, summary.query_count);
  }
  {
    // The final event is informative: its refusal is ignored.
    WarmUpRuntime r;
    EventLog log;
    std::size_t seen = 0;
    // Answers false for one event only, the end of the first evaluation, by which time the work is
    // done.
    const RuntimeStateObserver refuse_last = [&](const RuntimeStateEvent& event) {
      ++seen;
      return !(event.kind == RuntimeStateEventKind::End && event.stage == RuntimeStateStage::FirstEvaluation);
    };
    EXPECT_TRUE(r.runtime->on_the_fly_warm_up_f64_json(point.point_major, std::nullopt, std::nullopt, refuse_last)
                    .first_evaluation_completed);
    EXPECT_GT(seen, 0u);
    EXPECT_EQ(r.state->selections().retained.size(), 1u);
  }
}

TEST(OnTheFlyWarmUp, RefusalsOfTheMomentaAndOfOtherRuntimeKinds) {
  WarmUpRuntime r;
  const test::PartonPoints two = test::parton_points(4, 2, 37);
  // One point of four legs with four components each is 16 values, so two points give 32 and are
  // refused.
  EXPECT_EQ(test::outcome_of([&] { r.runtime->on_the_fly_warm_up_f64_json(two.point_major, std::nullopt, std::nullopt); }),
            test::invalid_argument("on-the-fly warm-up requires exactly one point (16 binary64 momentum values), received 32"));
  const std::vector<std::string> empty;
  const test::PartonPoints one = test::parton_points(4, 1, 37);
  // An empty list is not the same as std::nullopt: nullopt makes no selection and is accepted
  // elsewhere, while an empty selection is an error.
  EXPECT_EQ(test::outcome_of([&] { r.runtime->on_the_fly_warm_up_f64_json(one.point_major, empty, std::nullopt); }),
            test::failure(ErrorKind::Selector, "resolved helicity selection must not be empty"));
  // Both refusals come before any preparation, so bad arguments cost no construction and leave the
  // runtime cold.
  EXPECT_EQ(r.state->lane().topology().preparation_count, 0u);

  // A recurrence artifact loads through the same function, so the refusal comes from the warm-up
  // call and not from loading.
  test::TempDir directory;
  test::write_recurrence_artifact(directory.path());
  const std::unique_ptr<NativeRuntime> recurrence = load_native_runtime(directory.path(), std::nullopt);
  EXPECT_EQ(test::outcome_of([&] { recurrence->on_the_fly_warm_up_f64_json(one.point_major, std::nullopt, std::nullopt); }),
            test::failure(ErrorKind::UnsupportedRuntimeCapability,
                          "unsupported runtime capability trindle.on-the-fly.complex-f64.v1: the explicit warm-up API "
                          "requires an on-the-fly artifact"));
}

}  // namespace trindle::on_the_fly_warm_up_test
