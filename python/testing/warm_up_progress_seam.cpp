// Test seams of the warm-up progress bridge (test builds only): made-up runtime-state events
// handed to a Python callback the way a warm-up hands them, and the JSON text of a made-up
// warm-up summary.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/warm_up_progress.hpp"

namespace trindle::py {
namespace warm_up_progress_seam {

// The dictionary's item `key`, or nullptr (no error) when it is missing or None.
PyObject* item(PyObject* dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict, key);
  return value == Py_None ? nullptr : value;
}

template <typename T, typename Convert>
bool read_field(PyObject* dict, const char* key, Convert convert, T& out) {
  PyObject* value = item(dict, key);
  return value == nullptr || convert(value, key, out);
}

template <typename Convert>
bool read_optional_u64(PyObject* dict, const char* key, Convert convert, std::optional<std::uint64_t>& out) {
  PyObject* value = item(dict, key);
  if (value == nullptr) return true;
  std::uint64_t converted = 0;
  if (!convert(value, key, converted)) return false;
  out = converted;
  return true;
}

// An event from a dict of its fields by their JSON names, kind and stage as codes; missing ones
// keep the record's defaults.
bool read_event(PyObject* dict, RuntimeStateEvent& event) {
  if (!PyDict_Check(dict)) {
    raise_not_an_instance(dict, "dict");
    return false;
  }
  std::uint8_t kind = 0;
  std::uint8_t stage = 0;
  if (!read_field(dict, "schema_version", convert_u32, event.schema_version) ||
      !read_field(dict, "kind", convert_u8, kind) || !read_field(dict, "stage", convert_u8, stage) ||
      !read_field(dict, "completed", convert_u64, event.completed) ||
      !read_field(dict, "total", convert_u64, event.total) ||
      !read_field(dict, "elapsed_seconds", convert_f64, event.elapsed_seconds) ||
      !read_optional_u64(dict, "current_rss_bytes", convert_u64, event.current_rss_bytes) ||
      !read_optional_u64(dict, "peak_rss_bytes", convert_u64, event.peak_rss_bytes) ||
      !read_field(dict, "workers", convert_u64, event.workers)) {
    return false;
  }
  event.kind = static_cast<RuntimeStateEventKind>(kind);
  event.stage = static_cast<RuntimeStateStage>(stage);
  if (PyObject* message = item(dict, "message")) {
    std::string text;
    if (!convert_str(message, "message", text)) return false;
    event.message = std::move(text);
  }
  return true;
}

// (kind name, message) of an engine error.
PyObject* error_tuple(const TrindleError& error) {
  const std::string_view kind = error_kind_name(error.kind());
  return Py_BuildValue("(s#s#)", kind.data(), static_cast<Py_ssize_t>(kind.size()), error.message().data(),
                       static_cast<Py_ssize_t>(error.message().size()));
}

// One event through the bridge without the interpreter lock: directly (the decision, True or
// False), or through the engine's event emission as a cancellable event (None when it went on);
// an error as (kind name, message).
PyObject* deliver(const WarmUpProgressBridge& bridge, const RuntimeStateEvent& event, bool cancellable) {
  std::optional<TrindleError> error;
  bool decision = true;
  {
    InterpreterLockRelease released;
    try {
      if (cancellable) {
        // The event's own figures as the sample; the clock stands still.
        const std::optional<std::uint64_t> sample = event.current_rss_bytes;
        RuntimeStateReporter reporter(
            warm_up_progress_observer(bridge), event.workers, [] { return std::chrono::nanoseconds(0); },
            [sample] { return sample; });
        emit_runtime_state_event(&reporter, event.kind, event.stage, event.completed, event.total,
                                 event.message ? std::optional<std::string_view>(*event.message) : std::nullopt,
                                 true);
      } else {
        decision = report_warm_up_progress(bridge, event);
      }
    } catch (const TrindleError& caught) {
      error = caught;
    }
  }
  if (error) return error_tuple(*error);
  if (cancellable) Py_RETURN_NONE;
  return PyBool_FromLong(decision ? 1 : 0);
}

constexpr Parameter kProgressParameters[] = {{"callback"}, {"events"}, {"poisoned", false}};

}  // namespace warm_up_progress_seam

// `warm_up_progress(callback, events, poisoned=False)`: each event (a dict as `read_event` reads
// it, with an optional "cancellable" flag) handed to the progress bridge bound to `callback` and
// a fresh error slot, poisoned first when asked. Returns (outcomes, raised): one outcome per
// event as `deliver` gives it, and the exception that the warm-up's read of the slot raises
// afterwards, or None when it raises nothing.
PyObject* warm_up_progress_seam_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using namespace warm_up_progress_seam;
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kProgressParameters)];
    if (!parse_arguments("warm_up_progress()", kProgressParameters, args, nargs, kwnames, slots)) return nullptr;
    bool poisoned = false;
    if (slots[2] != nullptr && !convert_bool(slots[2], "poisoned", poisoned)) return nullptr;
    Ref events = Ref::steal(PySequence_List(slots[1]));
    if (!events) return nullptr;
    WarmUpProgressBridge bridge{Ref::borrow(slots[0]), std::make_shared<WarmUpCallbackErrorSlot>()};
    if (poisoned) {
      try {
        bridge.errors->locked([](Ref&) { throw std::runtime_error("a holder failed"); });
      } catch (const std::runtime_error&) {
      }
    }
    const Py_ssize_t count = PyList_Size(events.get());
    Ref outcomes = Ref::steal(PyList_New(0));
    if (!outcomes) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* dict = PyList_GetItem(events.get(), i);
      RuntimeStateEvent event;
      if (!read_event(dict, event)) return nullptr;
      bool cancellable = false;
      if (PyObject* flag = item(dict, "cancellable"); flag != nullptr && !convert_bool(flag, "cancellable", cancellable)) {
        return nullptr;
      }
      Ref outcome = Ref::steal(deliver(bridge, event, cancellable));
      if (!outcome || PyList_Append(outcomes.get(), outcome.get()) != 0) return nullptr;
    }
    Ref raised = Ref::borrow(Py_None);
    if (raise_warm_up_callback_error(*bridge.errors)) raised = std::move(PendingError::fetch().value);
    return PyTuple_Pack(2, outcomes.get(), raised.get());
  });
}

// `warm_up_summary_json(summary)`: the JSON text of a summary given as a dict of its fields
// (missing ones keep their defaults).
PyObject* warm_up_summary_json_seam_entry(PyObject*, PyObject* dict) {
  using namespace warm_up_progress_seam;
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!PyDict_Check(dict)) {
      raise_not_an_instance(dict, "dict");
      return nullptr;
    }
    OnTheFlyWarmUpSummary summary;
    if (!read_field(dict, "schema_version", convert_u32, summary.schema_version) ||
        !read_field(dict, "elapsed_seconds", convert_f64, summary.elapsed_seconds) ||
        !read_field(dict, "query_count", convert_u64, summary.query_count) ||
        !read_field(dict, "warmed_query_count", convert_u64, summary.warmed_query_count) ||
        !read_optional_u64(dict, "current_rss_bytes", convert_u64, summary.current_rss_bytes) ||
        !read_optional_u64(dict, "peak_rss_bytes", convert_u64, summary.peak_rss_bytes) ||
        !read_field(dict, "already_warm", convert_bool, summary.already_warm) ||
        !read_field(dict, "first_evaluation_completed", convert_bool, summary.first_evaluation_completed)) {
      return nullptr;
    }
    const std::string text = on_the_fly_warm_up_summary_json(summary);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

}  // namespace trindle::py
