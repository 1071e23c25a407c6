#include "lib/warm_up_progress.hpp"

#include <array>
#include <charconv>
#include <exception>
#include <span>

#include <fmt/core.h>

#include "lib/errors.hpp"

namespace trindle::py {
namespace warm_up_progress_rules {

constexpr std::string_view kWrongAnswer = "on-the-fly warm-up progress callback must return bool or None";

constexpr std::array<std::string_view, 3> kKindNames = {"start", "update", "end"};
constexpr std::array<std::string_view, 4> kStageNames = {"process_preparation", "query_family",
                                                         "family_finalization", "first_evaluation"};

std::string_view code_name(std::span<const std::string_view> names, std::uint8_t code) {
  if (code >= names.size()) fail_invariant("runtime-state event code");
  return names[code];
}

// The interpreter lock held for the life of the scope by this thread, and given back at the end
// only when the scope took it.
class InterpreterLockHold {
 public:
  InterpreterLockHold() noexcept : state_(PyGILState_Ensure()) {}
  ~InterpreterLockHold() { PyGILState_Release(state_); }
  InterpreterLockHold(const InterpreterLockHold&) = delete;
  InterpreterLockHold& operator=(const InterpreterLockHold&) = delete;

 private:
  PyGILState_STATE state_;
};

// Puts the taken exception, its traceback attached, in the slot in place of the one held; Internal
// "on-the-fly warm-up callback error lock was poisoned" when the slot is poisoned.
void keep_callback_exception(WarmUpCallbackErrorSlot& slot, PendingError pending) {
  if (pending.value && pending.traceback) PyException_SetTraceback(pending.value.get(), pending.traceback.get());
  Ref exception = std::move(pending.value);
  // The replaced exception is released after the slot's mutex: its release may run Python code.
  Ref replaced;
  if (!slot.locked([&](Ref& held) {
        replaced = std::move(held);
        held = std::move(exception);
      })) {
    throw TrindleError::internal(std::string(kWarmUpCallbackLockPoisoned));
  }
}

// The callback's answer to one event, with the interpreter lock held; `result` empty when the
// call raised (the exception pending).
bool decide(const WarmUpProgressBridge& bridge, bool final_event, Ref result) {
  if (result) {
    if (result.get() == Py_None) return true;
    if (PyBool_Check(result.get())) return result.get() == Py_True;
    PyErr_SetString(PyExc_TypeError, std::string(kWrongAnswer).c_str());
    if (final_event) {
      PyErr_WriteUnraisable(bridge.callback.get());
      return true;
    }
    keep_callback_exception(*bridge.errors, PendingError::fetch());
    throw TrindleError::invalid_argument(std::string(kWrongAnswer));
  }
  if (final_event) {
    PyErr_WriteUnraisable(bridge.callback.get());
    return true;
  }
  PendingError pending = PendingError::fetch();
  std::string description = describe_exception(pending);
  keep_callback_exception(*bridge.errors, std::move(pending));
  fail(ErrorKind::Evaluation, "on-the-fly warm-up progress callback failed: {}", description);
}

}  // namespace warm_up_progress_rules

void write_schema_version_field(JsonEntryWriter& writer, std::uint32_t version) {
  write_u64_field(writer, "schema_version", version);
}

void write_u64_field(JsonEntryWriter& writer, std::string_view key, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  writer.key(key).append(buffer, result.ptr);
}

void write_f64_field(JsonEntryWriter& writer, std::string_view key, double value) {
  json_write_real(writer.key(key), value);
}

void write_bool_field(JsonEntryWriter& writer, std::string_view key, bool value) {
  writer.key(key) += value ? "true" : "false";
}

std::string runtime_state_event_json(const RuntimeStateEvent& event) {
  using namespace warm_up_progress_rules;
  std::string out = "{";
  JsonEntryWriter w(out);
  write_schema_version_field(w, event.schema_version);
  json_write_entry_string(w, "kind", code_name(kKindNames, static_cast<std::uint8_t>(event.kind)));
  json_write_entry_string(w, "stage", code_name(kStageNames, static_cast<std::uint8_t>(event.stage)));
  write_u64_field(w, "completed", event.completed);
  write_u64_field(w, "total", event.total);
  write_f64_field(w, "elapsed_seconds", event.elapsed_seconds);
  json_write_entry_optional_u64(w, "current_rss_bytes", event.current_rss_bytes);
  json_write_entry_optional_u64(w, "peak_rss_bytes", event.peak_rss_bytes);
  write_u64_field(w, "workers", event.workers);
  json_write_entry_optional_string(w, "message", event.message);
  out.push_back('}');
  return out;
}

std::string on_the_fly_warm_up_summary_json(const OnTheFlyWarmUpSummary& summary) {
  try {
    std::string out = "{";
    JsonEntryWriter w(out);
    write_schema_version_field(w, summary.schema_version);
    write_f64_field(w, "elapsed_seconds", summary.elapsed_seconds);
    write_u64_field(w, "query_count", summary.query_count);
    write_u64_field(w, "warmed_query_count", summary.warmed_query_count);
    json_write_entry_optional_u64(w, "current_rss_bytes", summary.current_rss_bytes);
    json_write_entry_optional_u64(w, "peak_rss_bytes", summary.peak_rss_bytes);
    write_bool_field(w, "already_warm", summary.already_warm);
    write_bool_field(w, "first_evaluation_completed", summary.first_evaluation_completed);
    out.push_back('}');
    return out;
  } catch (const std::exception& error) {
    throw err_warm_up_summary_serialization(error.what());
  }
}

TrindleError err_warm_up_summary_serialization(std::string_view detail) {
  return {ErrorKind::Serialization, fmt::format("could not serialize on-the-fly warm-up result: {}", detail)};
}

bool raise_warm_up_callback_error(WarmUpCallbackErrorSlot& slot) {
  Ref exception;
  if (!slot.locked([&](Ref& held) { exception = std::move(held); })) {
    PyErr_SetString(PyExc_Exception, std::string(kWarmUpCallbackLockPoisoned).c_str());
    return true;
  }
  if (!exception) return false;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
  return true;
}

bool report_warm_up_progress(const WarmUpProgressBridge& bridge, const RuntimeStateEvent& event) {
  using namespace warm_up_progress_rules;
  std::string text;
  try {
    text = runtime_state_event_json(event);
  } catch (const TrindleError& error) {
    fail(ErrorKind::Serialization, "could not serialize on-the-fly warm-up progress event: {}", error.message());
  } catch (const std::exception& error) {
    fail(ErrorKind::Serialization, "could not serialize on-the-fly warm-up progress event: {}", error.what());
  }
  const bool final_event =
      event.kind == RuntimeStateEventKind::End && event.stage == RuntimeStateStage::FirstEvaluation;
  // Declared first, so that every reference below is released before the lock is given back.
  InterpreterLockHold hold;
  try {
    // A text the interpreter refuses fails as the callback's own exception would.
    Ref line = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    Ref result = line ? Ref::steal(PyObject_CallFunctionObjArgs(bridge.callback.get(), line.get(), nullptr)) : Ref();
    return decide(bridge, final_event, std::move(result));
  } catch (...) {
    // Nothing may stay pending in the interpreter once the engine has the failure.
    PyErr_Clear();
    throw;
  }
}

RuntimeStateObserver warm_up_progress_observer(const WarmUpProgressBridge& bridge) {
  return [&bridge](const RuntimeStateEvent& event) { return report_warm_up_progress(bridge, event); };
}

}  // namespace trindle::py
