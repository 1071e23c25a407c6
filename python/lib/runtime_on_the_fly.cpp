// The on-the-fly methods of `Runtime`: three read-only JSON introspections (the benchmark context,
// the selector ordinals and the runtime state census), which take the runtime shared and keep the
// interpreter lock, and the explicit warm-up of one phase-space point, which takes the runtime
// exclusively and releases the interpreter lock while the engine works. Only a copy of the point,
// the converted selections, the progress bridge and its error slot cross into the unlocked part.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "lib/arguments.hpp"
#include "lib/classes.hpp"
#include "lib/errors.hpp"
#include "lib/evaluation_options.hpp"
#include "lib/intake.hpp"
#include "lib/runtime.hpp"
#include "lib/warm_up_progress.hpp"

namespace trindle::py {
namespace {

// A document's text, or None where the runtime has no such document.
PyObject* document_or_none(const std::optional<std::string>& text) {
  if (!text) return Py_NewRef(Py_None);
  return new_str(*text);
}

// ---------------------------------------------------------------------------------------------
// Introspection.

constexpr Parameter kBenchmarkContextParameters[] = {{"color_flow_ids", false}};
constexpr Parameter kSelectorOrdinalsParameters[] = {{"helicity_ids", false}, {"color_flow_ids", false}};

PyObject* runtime_benchmark_context_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kBenchmarkContextParameters)];
    if (!parse_arguments("Runtime._on_the_fly_benchmark_context_json()", kBenchmarkContextParameters, args, nargs,
                         kwnames, slots)) {
      return nullptr;
    }
    return with_runtime<RuntimeAccess::Shared>(self, [&](NativeRuntime& runtime) -> PyObject* {
      std::optional<std::vector<std::string>> color_flow_ids;
      if (!convert_str_sequence(slots[0], "color_flow_ids", color_flow_ids)) return nullptr;
      return document_or_none(runtime.on_the_fly_benchmark_context_json(requested(color_flow_ids)));
    });
  });
}

PyObject* runtime_selector_ordinals_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kSelectorOrdinalsParameters)];
    if (!parse_arguments("Runtime._on_the_fly_selector_ordinals_json()", kSelectorOrdinalsParameters, args, nargs,
                         kwnames, slots)) {
      return nullptr;
    }
    return with_runtime<RuntimeAccess::Shared>(self, [&](NativeRuntime& runtime) -> PyObject* {
      std::optional<std::vector<std::string>> helicity_ids;
      std::optional<std::vector<std::string>> color_flow_ids;
      if (!convert_str_sequence(slots[0], "helicity_ids", helicity_ids) ||
          !convert_str_sequence(slots[1], "color_flow_ids", color_flow_ids)) {
        return nullptr;
      }
      return document_or_none(
          runtime.on_the_fly_selector_ordinals_json(requested(helicity_ids), requested(color_flow_ids)));
    });
  });
}

PyObject* runtime_state_census_json(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    return with_runtime<RuntimeAccess::Shared>(self, [](NativeRuntime& runtime) -> PyObject* {
      return document_or_none(runtime.on_the_fly_runtime_state_census_json());
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Warm-up.

constexpr Parameter kWarmUpParameters[] = {
    {"momenta"},
    {"helicity_ids", false},
    {"color_flow_ids", false},
    {"progress_callback", false},
};

// The engine's warm-up, run on the calling thread without the interpreter lock: the summary, or
// whatever it threw, kept for the caller, who decides only after the lock is taken back (a
// callback's exception in the slot wins over the engine's outcome).
struct DetachedWarmUp {
  std::optional<OnTheFlyWarmUpSummary> summary;  // set when `failure` is empty
  std::exception_ptr failure;
};

DetachedWarmUp run_detached(NativeRuntime& runtime, std::span<const double> point, RequestedSelection helicity_ids,
                            RequestedSelection color_flow_ids, const RuntimeStateObserver& observer) {
  DetachedWarmUp outcome;
  const std::uint64_t owner = current_thread_id();
  InterpreterLockRelease released;
  try {
    if (current_thread_id() != owner) {
      throw TrindleError::internal("detached NativeRuntime operation moved away from its owning thread");
    }
    outcome.summary = runtime.on_the_fly_warm_up_f64_json(point, helicity_ids, color_flow_ids, observer);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  return outcome;
}

PyObject* warm_up_body(NativeRuntime& runtime, std::span<PyObject*> slots) {
  std::optional<std::vector<std::string>> helicity_ids;
  std::optional<std::vector<std::string>> color_flow_ids;
  if (!convert_str_sequence(slots[1], "helicity_ids", helicity_ids) ||
      !convert_str_sequence(slots[2], "color_flow_ids", color_flow_ids)) {
    return nullptr;
  }
  PyObject* given_callback = slots[3] != nullptr && slots[3] != Py_None ? slots[3] : nullptr;
  Ref callback = Ref::borrow(given_callback);

  // A borrowed array stays registered in the borrow table until the batch is dropped, after the
  // interpreter lock has been taken back.
  MomentumBatch batch;
  if (!extract_momenta(slots[0], runtime.execution().external_leg_count, batch)) return nullptr;
  if (batch.point_count() != 1) {
    const std::string message = fmt::format(
        "on-the-fly warm_up requires exactly one phase-space point, received {}", batch.point_count());
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return nullptr;
  }
  // The engine reads only this copy while the interpreter lock is released.
  const std::vector<double> point(batch.values().begin(), batch.values().end());
  if (callback && PyCallable_Check(callback.get()) == 0) {
    PyErr_SetString(PyExc_TypeError, "on-the-fly warm_up progress_callback must be callable or None");
    return nullptr;
  }

  const WarmUpProgressBridge bridge{std::move(callback), std::make_shared<WarmUpCallbackErrorSlot>()};
  const RuntimeStateObserver observer = bridge.callback ? warm_up_progress_observer(bridge) : RuntimeStateObserver{};
  DetachedWarmUp outcome =
      run_detached(runtime, point, requested(helicity_ids), requested(color_flow_ids), observer);

  if (raise_warm_up_callback_error(*bridge.errors)) return nullptr;
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return new_str(on_the_fly_warm_up_summary_json(*outcome.summary));
}

PyObject* runtime_warm_up_f64_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kWarmUpParameters)];
    if (!parse_arguments("Runtime._on_the_fly_warm_up_f64_json()", kWarmUpParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    return with_runtime<RuntimeAccess::Exclusive>(
        self, [&](NativeRuntime& runtime) -> PyObject* { return warm_up_body(runtime, slots); });
  });
}

}  // namespace

PyMethodDef runtime_on_the_fly_method(RuntimeOnTheFly which) {
  constexpr int call = METH_FASTCALL | METH_KEYWORDS;
  switch (which) {
    case RuntimeOnTheFly::BenchmarkContext:
      return {"_on_the_fly_benchmark_context_json", fast_method(runtime_benchmark_context_json), call,
              "_on_the_fly_benchmark_context_json($self, color_flow_ids=None)\n--\n\n"};
    case RuntimeOnTheFly::SelectorOrdinals:
      return {"_on_the_fly_selector_ordinals_json", fast_method(runtime_selector_ordinals_json), call,
              "_on_the_fly_selector_ordinals_json($self, helicity_ids=None, color_flow_ids=None)\n--\n\n"};
    case RuntimeOnTheFly::RuntimeStateCensus:
      return {"_on_the_fly_runtime_state_census_json", runtime_state_census_json, METH_NOARGS,
              "_on_the_fly_runtime_state_census_json($self)\n--\n\n"
              "Private read-only production introspection of retained compact OTF state."};
    case RuntimeOnTheFly::WarmUpF64:
      return {"_on_the_fly_warm_up_f64_json", fast_method(runtime_warm_up_f64_json), call,
              "_on_the_fly_warm_up_f64_json($self, momenta, helicity_ids=None, color_flow_ids=None, "
              "progress_callback=None)\n--\n\n"};
  }
  return {nullptr, nullptr, 0, nullptr};
}

}  // namespace trindle::py
