/*
 * Checks the two ways telemetry accumulates and the table that names its slots. Counters add
 * exactly and refuse a sum that does not fit in 64 bits, while durations clamp at the largest
 * value instead of failing. The slot enum indexes both the name table and the stored values, so
 * its numbering has to stay in step with each.
 */
#include "recurrence/construct/construction_telemetry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string_view>

#include "support/outcome.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kTelemetryLargest = std::numeric_limits<std::uint64_t>::max();

TEST(RecordConstructionCounter, AddsOrFailsKeepingTheCounter) {
  std::uint64_t counter = kTelemetryLargest - 1;
  record_construction_counter(counter, 1, "telemetry support-bucket count");
  EXPECT_EQ(counter, kTelemetryLargest);
  // One more would wrap to 0, so the call must fail, with the label passed in opening the error
  // message.
  EXPECT_EQ(test::outcome_of([&] { record_construction_counter(counter, 1, "telemetry support-bucket count"); }),
            test::invalid_argument("telemetry support-bucket count exceeds usize"));
  EXPECT_EQ(counter, kTelemetryLargest);
}

TEST(RecordPhaseDuration, AddsElapsedNanosecondsSaturating) {
  const ConstructionClock::time_point start{std::chrono::seconds(5)};
  struct Case {
    std::uint64_t slot;
    ConstructionClock::time_point now;
    std::uint64_t expected;
  };
  // From slot 7, 2 s + 3 ns adds 2'000'000'003. With 10 left below the limit, 11 ns clamps, 10 ns
  // lands exactly on it and 9 ns stops one short. A negative elapsed time adds nothing; cast to
  // unsigned it would be huge.
  const Case cases[] = {
      {7, start + std::chrono::seconds(2) + std::chrono::nanoseconds(3), 2'000'000'010},
      {7, start - std::chrono::nanoseconds(1), 7},  // the clock went back
      {kTelemetryLargest - 10, start + std::chrono::nanoseconds(11), kTelemetryLargest},
      {kTelemetryLargest - 10, start + std::chrono::nanoseconds(10), kTelemetryLargest},
      {kTelemetryLargest - 10, start + std::chrono::nanoseconds(9), kTelemetryLargest - 1},
  };
  for (const Case& c : cases) {
    std::uint64_t slot = c.slot;
    record_phase_duration(slot, start, c.now);
    EXPECT_EQ(slot, c.expected) << c.slot << " + " << (c.now - start).count();
  }
}

TEST(ConstructionTelemetry, NamesEverySlotInOrder) {
  using S = ConstructionTelemetrySlot;
  const std::pair<S, std::string_view> cases[] = {
      {S::TransitionCatalog, "transition-catalog"},
      {S::CanonicalEmission, "canonical-emission"},
      {S::SupportBucketCount, "support_bucket_count"},
      {S::StructuralFeasibleSupportCount, "structural_feasible_support_count"},
      {S::StructuralRejectCount, "structural_reject_count"},
      {S::ColorAcceptanceCacheHitCount, "color_acceptance_cache_hit_count"},
      {S::AcceptedParentKeyCloneCount, "accepted_parent_key_clone_count"},
      {S::IndexedHashLookupCount, "indexed_hash_lookup_count"},
      {S::ContributionAttemptCount, "contribution_attempt_count"},
      {S::ClosureCandidateTheoreticalCount, "closure_candidate_theoretical_count"},
      {S::ConstructedCurrentCount, "constructed_current_count"},
      {S::EmittedCurrentCount, "emitted_current_count"},
      {S::EmittedClosureCount, "emitted_closure_count"},
  };
  for (const auto& [slot, name] : cases) {
    EXPECT_EQ(kConstructionTelemetrySlotNames[static_cast<std::size_t>(slot)], name);
  }
  const std::set<std::string_view> distinct(kConstructionTelemetrySlotNames.begin(), kConstructionTelemetrySlotNames.end());
  EXPECT_EQ(distinct.size(), kConstructionTelemetrySlotCount);
  // A single blank name would still count as distinct above, so it is ruled out separately.
  EXPECT_FALSE(distinct.contains(""));

  ConstructionTelemetry telemetry;
  EXPECT_EQ(telemetry, ConstructionTelemetry{});
  telemetry[S::EmittedClosureCount] = 4;
  // Written through the enum but read by raw index, which pins the slot's numeric position.
  EXPECT_EQ(telemetry.slots[63], 4u);
}

}  // namespace
}  // namespace trindle
