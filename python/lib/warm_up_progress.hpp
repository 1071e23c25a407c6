// The progress of an on-the-fly warm-up, as the Python caller sees it: each runtime-state event
// written as one line of JSON and handed to the caller's progress callback, whose answer becomes
// the observer's decision for the engine; the slot that keeps a callback's exception until the
// warm-up has returned; and the JSON text of the warm-up summary. The event and the summary share
// the field writers declared here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_warm_up_report.hpp"
#include "engine/physics/physics_json.hpp"
#include "lib/python.hpp"
#include "recurrence/on_the_fly/runtime_state_events.hpp"

namespace trindle::py {

// ---------------------------------------------------------------------------------------------
// JSON field writers: each writes one member, name and value, into an open object. Integers in
// plain decimal; a finite binary64 as its shortest round-trip text with a fraction or an exponent
// (2.0, 0.125, 1e-7), a non-finite one as null; booleans as true or false. The optional unsigned
// integer and the optional string are `json_write_entry_optional_u64` and
// `json_write_entry_optional_string` (null when absent).

// "schema_version" and the version.
void write_schema_version_field(JsonEntryWriter& writer, std::uint32_t version);
void write_u64_field(JsonEntryWriter& writer, std::string_view key, std::uint64_t value);
void write_f64_field(JsonEntryWriter& writer, std::string_view key, double value);
void write_bool_field(JsonEntryWriter& writer, std::string_view key, bool value);

// The event as one object without white space: "schema_version", "kind", "stage", "completed",
// "total", "elapsed_seconds", "current_rss_bytes", "peak_rss_bytes", "workers", "message".
std::string runtime_state_event_json(const RuntimeStateEvent& event);

// The summary as one object without white space, keys in the order of its fields; a writer
// failure is `err_warm_up_summary_serialization`.
std::string on_the_fly_warm_up_summary_json(const OnTheFlyWarmUpSummary& summary);

// Serialization "could not serialize on-the-fly warm-up result: {detail}" (ArtifactError in Python).
TrindleError err_warm_up_summary_serialization(std::string_view detail);

// ---------------------------------------------------------------------------------------------
// The callback's exception, kept between the progress bridge and the warm-up method. Its mutex
// serializes the bridge's stores against each other and against the method's final read, always
// taken with the interpreter lock held. A holder that fails while holding it poisons the slot:
// every later `locked` is refused.
class WarmUpCallbackErrorSlot {
 public:
  WarmUpCallbackErrorSlot() = default;
  WarmUpCallbackErrorSlot(const WarmUpCallbackErrorSlot&) = delete;
  WarmUpCallbackErrorSlot& operator=(const WarmUpCallbackErrorSlot&) = delete;

  // Runs `body(exception)` on the held exception (an empty reference when none) with the mutex
  // held; false, without running it, when the slot is poisoned. A body that throws poisons the
  // slot and the exception passes on.
  template <typename Body>
  bool locked(Body&& body) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (poisoned_) return false;
    try {
      std::forward<Body>(body)(exception_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  Ref exception_;
};

// Internal "on-the-fly warm-up callback error lock was poisoned", the bridge's answer on a
// poisoned slot; the method raises `Exception` with the same text.
inline constexpr std::string_view kWarmUpCallbackLockPoisoned = "on-the-fly warm-up callback error lock was poisoned";

// The method's read after the warm-up, with the interpreter lock held: raises `Exception`
// "on-the-fly warm-up callback error lock was poisoned" for a poisoned slot, or takes the held
// exception out and raises it as it is, and returns true; false (nothing raised) when the slot is
// empty.
bool raise_warm_up_callback_error(WarmUpCallbackErrorSlot& slot);

// ---------------------------------------------------------------------------------------------
// The observer state of one warm-up call: the callback (a reference held for the call) and the
// slot shared with the method. Dropped with the interpreter lock held.
struct WarmUpProgressBridge {
  Ref callback;
  std::shared_ptr<WarmUpCallbackErrorSlot> errors;
};

// The observer operation, called without the interpreter lock on the engine's threads: writes the
// event's JSON text, takes the interpreter lock, calls the callback with the text and turns its
// answer into the decision. None and True continue, False stops. Another answer is a TypeError
// "on-the-fly warm-up progress callback must return bool or None", and a raise is its own
// exception: at the final event ("end" of "first_evaluation") either goes to the unraisable hook
// (with the callback as the object) and the warm-up continues; at any other event it replaces the
// slot's exception and the observer throws InvalidArgument "on-the-fly warm-up progress callback
// must return bool or None" or Evaluation "on-the-fly warm-up progress callback failed: {type
// qualified name}: {text}" (Internal "on-the-fly warm-up callback error lock was poisoned" when
// the slot is poisoned). An event that cannot be written is Serialization "could not serialize
// on-the-fly warm-up progress event: {}". Only `TrindleError` leaves it, and the interpreter's
// error indicator is clear when it returns.
bool report_warm_up_progress(const WarmUpProgressBridge& bridge, const RuntimeStateEvent& event);

// The engine's observer over `bridge`, which must outlive the warm-up.
RuntimeStateObserver warm_up_progress_observer(const WarmUpProgressBridge& bridge);

}  // namespace trindle::py
