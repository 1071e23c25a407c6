// What recurrence construction reports while it runs and when it ends: the progress events handed
// synchronously to the caller's observer, and the fixed table of durations and counters returned
// beside the program.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace trindle {

// The phase labels of progress events.
inline constexpr std::string_view kSourceConstructionStep = "source construction";
inline constexpr std::string_view kRecurrenceStageStep = "recurrence stage";
inline constexpr std::string_view kAmplitudeClosureStep = "amplitude closure";
inline constexpr std::string_view kScheduleFinalizationStep = "schedule finalization";

// One progress report. The three optional counts are set on stage events; `subset_size` is 1 on
// the source event too.
struct LoweringProgressEvent {
  std::optional<std::uint64_t> stage_index;
  std::optional<std::uint64_t> subset_size;
  std::optional<std::uint64_t> candidate_parent_pair_total;
  std::string_view step;  // one of the four labels above
  std::uint64_t phase_index = 0;  // 1-based
  std::uint64_t phase_total = 0;
  std::uint64_t stage_total = 0;
  std::uint64_t candidate_parent_pair_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t contribution_count = 0;
  std::uint64_t dynamic_color_state_count = 0;
  std::uint64_t color_target_prune_count = 0;

  friend bool operator==(const LoweringProgressEvent&, const LoweringProgressEvent&) = default;
};

// The caller's observer, borrowed by the construction and called from its thread only, one event
// at a time. A TrindleError it throws ends the construction unchanged.
using LoweringProgressObserver = std::function<void(const LoweringProgressEvent&)>;

// The slots of the construction telemetry: durations in nanoseconds (the first eight), then counts.
enum class ConstructionTelemetrySlot : std::uint8_t {
  TransitionCatalog,
  StructuralFeasibility,
  ColorTargetIndex,
  StructuralDemand,
  SupportIndexing,
  CandidateProcessing,
  ClosureProcessing,
  CanonicalEmission,
  SupportBucketCount,
  SupportBucketProbeCount,
  SupportBucketCacheHitCount,
  SupportBucketCacheMissCount,
  CandidateParentPairTheoreticalCount,
  CandidateParentPairVisitedCount,
  StructuralFeasibleSupportCount,
  StructuralDecompositionCount,
  StructuralForwardTransitionProbeCount,
  StructuralDemandSupportCount,
  StructuralDemandStateCount,
  StructuralRejectCount,
  TransitionIndexHitCount,
  TransitionIndexMissCount,
  TransitionCandidateCount,
  QuantumMatchCount,
  CouplingMatchCount,
  TransitionAcceptCount,
  ColorShapeMatchCount,
  ColorResultCount,
  ColorTargetAcceptCount,
  ColorTargetRejectCount,
  ColorAcceptanceCacheHitCount,
  ColorAcceptanceCacheMissCount,
  ColorFragmentBucketCount,
  ColorFragmentHashLookupCount,
  ColorPostingIncidenceCount,
  ColorSparsePostingBucketCount,
  ColorDensePostingBucketCount,
  ColorSparsePostingBytes,
  ColorDensePostingBytes,
  AcceptedParentKeyCloneCount,
  CurrentKeyLookupCount,
  CurrentKeyHitCount,
  CurrentInsertCount,
  CurrentKeyCloneCount,
  IndexedHashLookupCount,
  ContributionAttemptCount,
  ContributionInsertCount,
  ContributionMergeCount,
  ClosureCandidateTheoreticalCount,
  ClosureCandidateCount,
  ClosureStateMatchCount,
  ClosureSupportLookupCount,
  ClosureColorAttemptCount,
  ClosureGroupCount,
  ClosureProofContributionCount,
  ConstructedCurrentCount,
  ConstructedContributionCount,
  ConstructedInteractionCount,
  ConstructedDynamicColorStateCount,
  EmittedCurrentCount,
  EmittedContributionCount,
  EmittedInteractionCount,
  EmittedFinalizationCount,
  EmittedClosureCount,
};

inline constexpr std::size_t kConstructionTelemetrySlotCount = 64;
inline constexpr std::size_t kConstructionDurationSlotCount = 8;
static_assert(static_cast<std::size_t>(ConstructionTelemetrySlot::EmittedClosureCount) + 1 ==
              kConstructionTelemetrySlotCount);

// The names under which each slot is reported, in slot order.
extern const std::array<std::string_view, kConstructionTelemetrySlotCount> kConstructionTelemetrySlotNames;

// 64 unsigned slots, all zero until a construction with telemetry on fills them.
struct ConstructionTelemetry {
  std::array<std::uint64_t, kConstructionTelemetrySlotCount> slots{};

  std::uint64_t& operator[](ConstructionTelemetrySlot slot) { return slots[static_cast<std::size_t>(slot)]; }
  std::uint64_t operator[](ConstructionTelemetrySlot slot) const { return slots[static_cast<std::size_t>(slot)]; }

  friend bool operator==(const ConstructionTelemetry&, const ConstructionTelemetry&) = default;
};

// counter += delta; InvalidArgument "{label} exceeds usize" on overflow, the counter unchanged.
void record_construction_counter(std::uint64_t& counter, std::uint64_t delta, std::string_view label);

using ConstructionClock = std::chrono::steady_clock;

// Adds the nanoseconds from `start` to `now` (none when `now` is earlier) to a duration slot; a
// sum beyond 64 bits leaves the slot at the largest value.
void record_phase_duration(std::uint64_t& slot, ConstructionClock::time_point start,
                           ConstructionClock::time_point now) noexcept;
// The same, up to now.
void record_phase_duration(std::uint64_t& slot, ConstructionClock::time_point start) noexcept;

}  // namespace trindle
