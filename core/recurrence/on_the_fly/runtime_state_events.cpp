/*
 * Turns progress reports into events for the reporter's observer. The throttled and retention
 * entry points both go through `emit_runtime_state_event`, which samples memory, reads the clock,
 * fills the event and acts on the observer's answer. The reporter carries the state between calls:
 * the start instant, the latest and peak memory, and the time of the last update.
 */
#include "recurrence/on_the_fly/runtime_state_events.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <unistd.h>

#include "common/error.hpp"

namespace trindle {
namespace runtime_state_event_rules {

constexpr std::chrono::nanoseconds kUpdateInterval{250'000'000};

bool observed(const RuntimeStateReporter* reporter) noexcept {
  return reporter != nullptr && static_cast<bool>(reporter->observer);
}

}  // namespace runtime_state_event_rules

double runtime_state_seconds_since(std::chrono::nanoseconds start, std::chrono::nanoseconds now) {
  if (now < start) return 0.0;
  // The check above keeps the count non-negative, so the unsigned cast is exact. Splitting first
  // keeps precision that converting one large nanosecond count to double could lose: 1'500'000'000
  // ns gives 1 + 0.5 = 1.5.
  const auto elapsed = static_cast<std::uint64_t>((now - start).count());
  const std::uint64_t seconds = elapsed / 1'000'000'000;
  const std::uint64_t nanoseconds = elapsed % 1'000'000'000;
  return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

std::chrono::nanoseconds runtime_state_steady_clock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::optional<std::uint64_t> sample_process_resident_bytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return std::nullopt;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t bytes = 0;
  // `sysconf` returns -1 on failure, so the page size is tested before its unsigned cast. 2500
  // pages of 4096 bytes give 10240000.
  if (read != 2 || page <= 0 || !checked_mul(resident, static_cast<std::uint64_t>(page), bytes)) return std::nullopt;
  return bytes;
}

RuntimeStateReporter::RuntimeStateReporter(RuntimeStateObserver observer_, std::uint64_t workers_,
                                           RuntimeStateClock clock_, ResidentMemorySampler sample_resident_)
    : observer(std::move(observer_)),
      workers(workers_),
      clock(std::move(clock_)),
      sample_resident(std::move(sample_resident_)) {
  // Set here rather than in the initializer list: `start` is declared before `clock`, so its
  // initializer would run before the clock is constructed.
  if (observer) start = clock();
}

void emit_runtime_state_event(RuntimeStateReporter* reporter, RuntimeStateEventKind kind, RuntimeStateStage stage,
                              std::uint64_t completed, std::uint64_t total, std::optional<std::string_view> message,
                              bool honour) {
  using namespace runtime_state_event_rules;
  if (!observed(reporter)) return;
  RuntimeStateReporter& r = *reporter;
  if (const std::optional<std::uint64_t> sample = r.sample_resident()) {
    r.current_rss_bytes = *sample;
    // The peak is the largest sample seen, not the system's own high-water mark: samples 100, 300,
    // 200 leave current 200 and peak 300.
    r.peak_rss_bytes = r.peak_rss_bytes ? std::max(*r.peak_rss_bytes, *sample) : *sample;
  }
  RuntimeStateEvent event;
  event.current_rss_bytes = r.current_rss_bytes;
  event.peak_rss_bytes = r.peak_rss_bytes;
  if (message) event.message = std::string(*message);
  event.completed = completed;
  event.total = total;
  event.elapsed_seconds = runtime_state_seconds_since(r.start, r.clock());
  event.workers = r.workers;
  event.kind = kind;
  event.stage = stage;
  bool proceed = true;
  try {
    proceed = r.observer(event);
  } catch (const TrindleError&) {
    // Only a TrindleError can be swallowed here; an exception of another type leaves the function
    // whatever `honour` says.
    if (honour) throw;
    return;
  }
  if (!proceed && honour) {
    throw TrindleError(ErrorKind::Evaluation, "on-the-fly warm-up cancelled by its progress observer");
  }
}

void emit_throttled_runtime_state_event(RuntimeStateReporter* reporter, RuntimeStateEventKind kind,
                                        RuntimeStateStage stage, std::uint64_t completed, std::uint64_t total) {
  using namespace runtime_state_event_rules;
  if (!observed(reporter)) return;
  if (kind == RuntimeStateEventKind::Update) {
    const std::chrono::nanoseconds now = reporter->clock();
    // Time is measured from the last update let through: after one at 1000 ms, 1249 ms is dropped
    // and 1250 ms passes. The stage plays no part, so the first update of a new stage can be
    // dropped too.
    if (reporter->last_update && (now < *reporter->last_update || now - *reporter->last_update < kUpdateInterval)) {
      return;
    }
    reporter->last_update = now;
  }
  emit_runtime_state_event(reporter, kind, stage, completed, total, std::nullopt, true);
}

void emit_family_retention_events(RuntimeStateReporter* reporter, std::uint64_t queries) {
  using namespace runtime_state_event_rules;
  const struct {
    RuntimeStateEventKind kind;
    RuntimeStateStage stage;
    std::uint64_t count;
    std::string_view message;
  } events[] = {
      {RuntimeStateEventKind::Start, RuntimeStateStage::QueryFamily, queries, "query family already retained"},
      {RuntimeStateEventKind::End, RuntimeStateStage::QueryFamily, queries, "query family reused"},
      {RuntimeStateEventKind::Start, RuntimeStateStage::FamilyFinalization, 1, "family finalization already retained"},
      {RuntimeStateEventKind::End, RuntimeStateStage::FamilyFinalization, 1, "family finalization reused"},
  };
  for (const auto& e : events) {
    if (!observed(reporter)) return;
    // The count serves as both completed and total: 12 queries give 12 of 12 twice, then 1 of 1
    // twice.
    emit_runtime_state_event(reporter, e.kind, e.stage, e.count, e.count, e.message, true);
  }
}

}  // namespace trindle
