// Runtime-state events through a reporter with a fake clock and resident-size sampler.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/runtime_state_events.hpp"
#include "support/outcome.hpp"

namespace trindle::runtime_state_events_test {

using Kind = RuntimeStateEventKind;
using Stage = RuntimeStateStage;

// A reporter whose clock reads `now` milliseconds and whose sampler hands out `samples` in turn
// (none once they are used up), recording every event its observer receives.
struct Recorder {
  std::int64_t now = 1000;
  std::vector<std::optional<std::uint64_t>> samples;
  // Moves on only while samples remain, so it counts samples handed out and not calls made once
  // the list is used up.
  std::size_t sampled = 0;
  std::size_t clock_reads = 0;
  std::vector<RuntimeStateEvent> events;
  // Looked up through the recorder at each event, so a test may replace it before or after it
  // makes the reporter.
  std::function<bool(const RuntimeStateEvent&)> answer = [](const RuntimeStateEvent&) { return true; };

  // The callbacks hold a pointer to this recorder, so it must outlive the reporter and stay where
  // it is. Without `observed` the reporter gets an empty std::function, not a callback that does
  // nothing.
  RuntimeStateReporter reporter(bool observed = true) {
    RuntimeStateObserver observer;
    if (observed) {
      observer = [this](const RuntimeStateEvent& event) {
        // Recorded before the answer is asked for, so an event whose answer is false or throws is
        // still in the list.
        events.push_back(event);
        return answer(event);
      };
    }
    return RuntimeStateReporter(
        observer, 3,
        [this] {
          ++clock_reads;
          // Milliseconds to nanoseconds: 1000 becomes 1'000'000'000.
          return std::chrono::nanoseconds(now * 1'000'000);
        },
        [this]() -> std::optional<std::uint64_t> { return sampled < samples.size() ? samples[sampled++] : std::nullopt; });
  }
};

TEST(RuntimeStateEvents, NothingHappensWithoutReporterOrObserver) {
  emit_runtime_state_event(nullptr, Kind::Start, Stage::QueryFamily, 0, 1, "x", true);
  emit_family_retention_events(nullptr, 4);
  Recorder r;
  // One sample is on offer, so that a needless call to the sampler would show in `sampled`.
  r.samples = {100};
  RuntimeStateReporter silent = r.reporter(false);
  emit_runtime_state_event(&silent, Kind::Start, Stage::QueryFamily, 0, 1, "x", true);
  emit_throttled_runtime_state_event(&silent, Kind::Update, Stage::QueryFamily, 0, 1);
  emit_family_retention_events(&silent, 4);
  // Counts from the reporter's construction on: without an observer, not even a start time is
  // read.
  EXPECT_EQ(r.clock_reads, 0u);
  EXPECT_EQ(r.sampled, 0u);
  EXPECT_FALSE(silent.current_rss_bytes.has_value());
}

TEST(RuntimeStateEvents, EventsCarrySampledSizesAndElapsedTime) {
  Recorder r;
  // One sample for each turn of the loop; the fifth event finds the list used up, which also reads
  // as a failed sample.
  r.samples = {std::nullopt, 500, 300, std::nullopt};
  RuntimeStateReporter reporter = r.reporter();
  for (int i = 0; i < 4; ++i) {
    // The reporter started at 1000, so the four events fall at 2500, 4000, 5500 and 7000: 1.5, 3,
    // 4.5 and 6 seconds elapsed.
    r.now += 1500;
    emit_runtime_state_event(&reporter, Kind::Update, Stage::FirstEvaluation, i, 4, std::nullopt, true);
  }
  r.now = 0;  // before the start
  emit_runtime_state_event(&reporter, Kind::End, Stage::ProcessPreparation, 4, 4, "done", true);
  ASSERT_EQ(r.events.size(), 5u);
  // The first sample failed with no earlier one to fall back on, so both sizes are absent rather
  // than zero.
  EXPECT_FALSE(r.events[0].current_rss_bytes.has_value());
  EXPECT_FALSE(r.events[0].peak_rss_bytes.has_value());
  EXPECT_EQ(r.events[1].current_rss_bytes, 500u);
  EXPECT_EQ(r.events[2].current_rss_bytes, 300u);
  // The current size follows the sample down to 300 while the peak stays at 500.
  EXPECT_EQ(r.events[2].peak_rss_bytes, 500u);
  EXPECT_EQ(r.events[3].current_rss_bytes, 300u);  // a failed sample keeps both
  EXPECT_EQ(r.events[3].peak_rss_bytes, 500u);
  EXPECT_DOUBLE_EQ(r.events[0].elapsed_seconds, 1.5);
  EXPECT_DOUBLE_EQ(r.events[3].elapsed_seconds, 6.0);
  // The clock stands 1000 ms before the start, and the elapsed time stops at zero instead of
  // reading -1.
  EXPECT_EQ(r.events[4].elapsed_seconds, 0.0);
  EXPECT_EQ(r.events[4].message, std::string("done"));
  EXPECT_FALSE(r.events[0].message.has_value());
  EXPECT_EQ(r.events[2].completed, 2u);
  EXPECT_EQ(r.events[2].total, 4u);
  EXPECT_EQ(r.events[2].workers, 3u);
  EXPECT_EQ(r.events[2].schema_version, 1u);
  EXPECT_EQ(r.events[4].kind, Kind::End);
  EXPECT_EQ(r.events[4].stage, Stage::ProcessPreparation);
}

TEST(RuntimeStateEvents, UpdatesAreThrottledToOneIn250Milliseconds) {
  Recorder r;
  RuntimeStateReporter reporter = r.reporter();
  const auto update = [&](std::int64_t at) {
    r.now = at;
    // The time doubles as the completed count, so the counts recorded below tell which updates got
    // through.
    emit_throttled_runtime_state_event(&reporter, Kind::Update, Stage::QueryFamily, static_cast<std::uint64_t>(at), 0);
  };
  update(1000);
  update(1100);  // 100 ms later: dropped
  r.now = 1101;
  // It leaves the throttle alone: had it counted as an update at 1101, the one at 1250 would come
  // only 149 ms later and be dropped.
  emit_throttled_runtime_state_event(&reporter, Kind::End, Stage::QueryFamily, 9, 9);  // always delivered
  // The bound is inclusive: a gap of exactly 250 ms is enough.
  update(1250);  // 250 ms after the last update
  update(1200);  // the clock went back: dropped
  std::vector<std::uint64_t> completed;
  for (const RuntimeStateEvent& event : r.events) completed.push_back(event.completed);
  EXPECT_EQ(completed, (std::vector<std::uint64_t>{1000, 9, 1250}));
  // Neither the End event nor the dropped update at 1200 moved this time.
  EXPECT_EQ(reporter.last_update, std::chrono::nanoseconds(1250 * 1'000'000));
}

TEST(RuntimeStateEvents, TheObserversAnswerCountsOnlyWhenHonoured) {
  const auto cancelled = test::failure(ErrorKind::Evaluation, "on-the-fly warm-up cancelled by its progress observer");
  Recorder stop;
  stop.answer = [](const RuntimeStateEvent&) { return false; };
  RuntimeStateReporter stopping = stop.reporter();
  EXPECT_EQ(test::outcome_of([&] { emit_family_retention_events(&stopping, 4); }), cancelled);
  // The error leaves at the first of the four retention events, so the other three are never sent.
  ASSERT_EQ(stop.events.size(), 1u);
  EXPECT_EQ(stop.events[0].message, std::string("query family already retained"));
  // With false as the last argument the observer is still called, but its refusal is ignored.
  EXPECT_EQ(test::outcome_of([&] {
              emit_runtime_state_event(&stopping, Kind::Start, Stage::QueryFamily, 0, 1, std::nullopt, false);
            }),
            test::ok());

  Recorder failing;
  failing.answer = [](const RuntimeStateEvent&) -> bool {
    throw TrindleError(ErrorKind::InvalidArgument, "observer failed");
  };
  RuntimeStateReporter erring = failing.reporter();
  // An honoured observer's own exception comes through with its kind and message, not turned into
  // the cancellation error.
  EXPECT_EQ(test::outcome_of([&] { emit_family_retention_events(&erring, 4); }),
            test::invalid_argument("observer failed"));
  // Not honoured, the same exception is swallowed.
  EXPECT_EQ(test::outcome_of([&] {
              emit_runtime_state_event(&erring, Kind::Start, Stage::QueryFamily, 0, 1, std::nullopt, false);
            }),
            test::ok());
}

TEST(RuntimeStateEvents, RetentionEventsReportTheReusedFamily) {
  Recorder r;
  RuntimeStateReporter reporter = r.reporter();
  // The 7 comes back as both completed and total of the query-family events; the finalization
  // events count 1 whatever the family's size.
  emit_family_retention_events(&reporter, 7);
  const struct {
    Kind kind;
    Stage stage;
    std::uint64_t count;
    const char* message;
  } expected[] = {
      {Kind::Start, Stage::QueryFamily, 7, "query family already retained"},
      {Kind::End, Stage::QueryFamily, 7, "query family reused"},
      {Kind::Start, Stage::FamilyFinalization, 1, "family finalization already retained"},
      {Kind::End, Stage::FamilyFinalization, 1, "family finalization reused"},
  };
  ASSERT_EQ(r.events.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(r.events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(r.events[i].stage, expected[i].stage) << i;
    EXPECT_EQ(r.events[i].completed, expected[i].count) << i;
    EXPECT_EQ(r.events[i].total, expected[i].count) << i;
    EXPECT_EQ(r.events[i].message, std::string(expected[i].message)) << i;
  }
}

TEST(RuntimeStateEvents, TheProcessResidentSizeIsReadable) {
  // The real sampler, not the recorder's: its value differs from run to run, so only its presence
  // and sign are checked.
  const std::optional<std::uint64_t> resident = sample_process_resident_bytes();
  ASSERT_TRUE(resident.has_value());
  EXPECT_GT(*resident, 0u);
}

}  // namespace trindle::runtime_state_events_test
