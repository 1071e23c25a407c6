// Progress of an on-the-fly preparation as runtime-state events. The warm-up entry makes a
// reporter, with the caller's observer when there is one, and hands it to preparation, which
// reports the stages it runs through. Events are emitted on the preparing thread only; each
// carries the process's resident size as last sampled. Without a reporter, or with one that has
// no observer, nothing is emitted, sampled or timed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace trindle {

enum class RuntimeStateEventKind : std::uint8_t { Start = 0, Update = 1, End = 2 };

enum class RuntimeStateStage : std::uint8_t {
  ProcessPreparation = 0,
  QueryFamily = 1,
  FamilyFinalization = 2,
  FirstEvaluation = 3,
};

struct RuntimeStateEvent {
  std::optional<std::uint64_t> current_rss_bytes;
  std::optional<std::uint64_t> peak_rss_bytes;
  std::optional<std::string> message;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  double elapsed_seconds = 0.0;
  std::uint64_t workers = 0;
  std::uint32_t schema_version = 1;
  RuntimeStateEventKind kind = RuntimeStateEventKind::Start;
  RuntimeStateStage stage = RuntimeStateStage::ProcessPreparation;

  friend bool operator==(const RuntimeStateEvent&, const RuntimeStateEvent&) = default;
};

// The caller's observer: true to continue, false to stop; an error is thrown as a TrindleError.
using RuntimeStateObserver = std::function<bool(const RuntimeStateEvent&)>;
// A monotonic clock: the time since some fixed instant.
using RuntimeStateClock = std::function<std::chrono::nanoseconds()>;
// The process's resident size in bytes, or none when it cannot be read.
using ResidentMemorySampler = std::function<std::optional<std::uint64_t>()>;

// The steady clock.
std::chrono::nanoseconds runtime_state_steady_clock();
// Whole seconds plus nanoseconds / 1e9 from `start` to `now` of one clock; 0 when `now` is earlier.
double runtime_state_seconds_since(std::chrono::nanoseconds start, std::chrono::nanoseconds now);
// The resident pages of /proc/self/statm times the page size; none when the file cannot be read
// or parsed, or the product overflows.
std::optional<std::uint64_t> sample_process_resident_bytes();

struct RuntimeStateReporter {
  // Reads the start instant from `clock`, only when an observer is installed.
  RuntimeStateReporter(RuntimeStateObserver observer, std::uint64_t workers,
                       RuntimeStateClock clock = runtime_state_steady_clock,
                       ResidentMemorySampler sample_resident = sample_process_resident_bytes);

  std::optional<std::uint64_t> current_rss_bytes;
  std::optional<std::uint64_t> peak_rss_bytes;
  std::chrono::nanoseconds start{0};
  std::optional<std::chrono::nanoseconds> last_update;
  RuntimeStateObserver observer;  // empty: none installed
  std::uint64_t workers = 0;
  RuntimeStateClock clock;
  ResidentMemorySampler sample_resident;
};

// One event through `reporter`: the resident size sampled (a failed sample keeps both figures as
// they were), the seconds since the start (0.0 when the clock reads earlier), the fields given.
// The observer's stop is Evaluation "on-the-fly warm-up cancelled by its progress observer" and
// its error is thrown as it is, both only when `honour` is set; otherwise either is ignored.
void emit_runtime_state_event(RuntimeStateReporter* reporter, RuntimeStateEventKind kind, RuntimeStateStage stage,
                              std::uint64_t completed, std::uint64_t total, std::optional<std::string_view> message,
                              bool honour);

// The same, honoured and without message, except that an update comes through only when no
// update was emitted before or at least 250 ms have passed since the last one (a clock reading
// earlier than it emits nothing). Start and end events always come through.
void emit_throttled_runtime_state_event(RuntimeStateReporter* reporter, RuntimeStateEventKind kind,
                                        RuntimeStateStage stage, std::uint64_t completed, std::uint64_t total);

// The events of a preparation whose family of `queries` queries was retained already: start and
// end of stage query_family at n of n ("query family already retained", "query family reused"),
// then of stage family_finalization at 1 of 1 ("family finalization already retained", "family
// finalization reused"), each honoured, the first error ending them.
void emit_family_retention_events(RuntimeStateReporter* reporter, std::uint64_t queries);

}  // namespace trindle
