// The profiling and benchmark methods of `Runtime`: `profile` (and its alias `evaluate_profile`),
// `profile_repeated` and `_profile_arena_repeated` return the profile dictionary of the engine's
// report with their own entries after it; `_benchmark_f64_wall_time` returns the seconds that
// repeated evaluations took and leaves the warnings they queued pending. They take the runtime
// exclusively and keep the interpreter lock for the whole call; the repeated ones raise an
// interruption (Ctrl-C) that arrives between two repetitions.
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "lib/arguments.hpp"
#include "lib/classes.hpp"
#include "lib/errors.hpp"
#include "lib/evaluation_options.hpp"
#include "lib/intake.hpp"
#include "lib/profile_dict.hpp"
#include "lib/result_dict.hpp"
#include "lib/runtime.hpp"

namespace trindle::py {
namespace {

// The parameters of one method: `momenta`, then `repetitions` where `repeated`, then the keyword-only
// selections (the per-point ones where `per_point`), the precision and `include_values` where
// `values`.
struct ProfilingForm {
  // Handed to `parse_arguments` as the method's name; it is the one field in which `profile` and
  // `evaluate_profile` differ.
  const char* callable;
  // Its length also sets how many slots `profiling_entry` exposes.
  std::span<const Parameter> parameters;
  // This flag and the next two must agree with `parameters`: `convert_profiling_call` finds its
  // slots by walking them, and a mismatch shifts the later arguments into the wrong converter.
  bool repeated;
  bool per_point;
  bool values;
};

// One call's arguments, as converted.
struct ProfilingCall {
  // A borrowed pointer to the caller's argument, which the caller keeps alive for the duration of
  // the call; no reference is taken.
  PyObject* momenta = nullptr;
  // Stays 0 for the forms without `repetitions`, whose bodies do not read it.
  std::uint64_t repetitions = 0;
  EvaluationOptions options;
  bool include_values = false;
};

// Order matters: conversion consumes the slots in sequence and does not look at the names.
constexpr Parameter kProfileParameters[] = {
    {"momenta"},
    {"helicities", false, true},
    {"color_flows", false, true},
    {"helicity_by_point", false, true},
    {"color_flow_by_point", false, true},
    {"precision", false, true},
    {"include_values", false, true},
};
// The longest table of the group, and the one that sizes the slot array in `profiling_entry`; a
// longer one added later must take over that role. The benchmark form uses its first 7 entries, so
// `include_values` has to stay last.
constexpr Parameter kProfileRepeatedParameters[] = {
    {"momenta"},
    {"repetitions"},
    {"helicities", false, true},
    {"color_flows", false, true},
    {"helicity_by_point", false, true},
    {"color_flow_by_point", false, true},
    {"precision", false, true},
    {"include_values", false, true},
};
// There are no per-point selections, matching `profile_arena_repeated`, which is passed just the
// two batch-wide ones.
constexpr Parameter kArenaProfileParameters[] = {
    {"momenta"},
    {"repetitions"},
    {"helicities", false, true},
    {"color_flows", false, true},
    {"precision", false, true},
    {"include_values", false, true},
};
// The three flags are `repeated`, `per_point` and `values`, in that order.
constexpr ProfilingForm kProfileForm{"Runtime.profile()", kProfileParameters, false, true, true};
constexpr ProfilingForm kEvaluateProfileForm{"Runtime.evaluate_profile()", kProfileParameters, false, true, true};
constexpr ProfilingForm kProfileRepeatedForm{"Runtime.profile_repeated()", kProfileRepeatedParameters, true, true, true};
constexpr ProfilingForm kArenaProfileForm{"Runtime._profile_arena_repeated()", kArenaProfileParameters, true, false, true};
// The benchmark's parameters are those of `profile_repeated` without `include_values`.
constexpr ProfilingForm kBenchmarkForm{"Runtime._benchmark_f64_wall_time()",
                                       std::span(kProfileRepeatedParameters).first(7), true, true, false};

// Converts the parsed arguments in parameter order.
bool convert_profiling_call(const ProfilingForm& form, std::span<PyObject*> slots, ProfilingCall& call) {
  // `next` advances past the parameters the form has. For `profile_repeated` precision lands on
  // slot 6 and `include_values` on 7; for the arena form, which lacks the per-point pair, they
  // land on 4 and 5.
  std::size_t next = 0;
  call.momenta = slots[next++];
  // The short circuit matters here and for the per-point pair below: a form without the parameter
  // must leave `next` where it is.
  if (form.repeated && !convert_u64(slots[next++], "repetitions", call.repetitions)) return false;
  if (!convert_str_sequence(slots[next++], "helicities", call.options.helicities) ||
      !convert_str_sequence(slots[next++], "color_flows", call.options.color_flows)) {
    return false;
  }
  if (form.per_point && (!convert_u32_sequence(slots[next++], "helicity_by_point", call.options.helicity_by_point) ||
                         !convert_u32_sequence(slots[next++], "color_flow_by_point", call.options.color_flow_by_point))) {
    return false;
  }
  if (!convert_precision(slots[next++], "precision", call.options.precision)) return false;
  // `form.values` is tested first because the benchmark form has no such slot: `next` is then 7,
  // one past its 7 slots. An omitted argument is null and leaves the flag false; an explicit None
  // is not treated as omitted and goes to `convert_bool`.
  if (form.values && slots[next] != nullptr && !convert_bool(slots[next], "include_values", call.include_values)) {
    return false;
  }
  return true;
}

// The method body on the converted arguments.
using ProfilingBody = PyObject* (*)(NativeRuntime&, const ProfilingCall&);

// The common path of the five methods: parse by the form's table, check thread and borrow,
// convert, then run `body`. `call` lives in the inner lambda, so a body may hand out views into it
// as long as they end with the engine call.
PyObject* profiling_entry(const ProfilingForm& form, ProfilingBody body, PyObject* self, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kProfileRepeatedParameters)];
    // Narrowed to the form's own parameter count, so the parser fills that many slots and the rest
    // of the array, which is uninitialised, is not reached.
    const std::span<PyObject*> used(slots, form.parameters.size());
    if (!parse_arguments(form.callable, form.parameters, args, nargs, kwnames, used)) return nullptr;
    return with_runtime<RuntimeAccess::Exclusive>(self, [&](NativeRuntime& runtime) -> PyObject* {
      ProfilingCall call;
      if (!convert_profiling_call(form, used, call)) return nullptr;
      return body(runtime, call);
    });
  });
}

// The selections are views into `options`, and the momenta come from `batch`; both must outlive
// the engine call that receives the request. The bodies ensure this by keeping the batch as a
// local and building the request inside the call expression.
EvaluateRequest profiling_request(const MomentumBatch& batch, const EvaluationOptions& options) {
  return {batch.values(),
          batch.point_count(),
          requested(options.helicities),
          requested(options.color_flows),
          per_point(options.helicity_by_point),
          per_point(options.color_flow_by_point)};
}

// The point count a repeated profile covers; InvalidArgument `overflow_text` past 64 bits.
std::uint64_t repeated_point_count(std::uint64_t points, std::uint64_t repetitions, const char* overflow_text) {
  // For example, 1000 points repeated 3 times give 3000.
  std::uint64_t total = 0;
  if (!checked_mul(points, repetitions, total)) throw TrindleError::invalid_argument(overflow_text);
  return total;
}

// The dictionary of a profile: the report's entries, "execution_mode", the entries `extra` sets, and
// "values" when asked for; then the queued warnings are issued.
template <typename Extra>
PyObject* profile_dictionary(NativeRuntime& runtime, const ProfileResult& result, std::uint64_t points,
                             bool include_values, Extra&& extra) {
  // `points` is the number of evaluations covered, with repetitions counted in, and not
  // necessarily the batch size. A failure at any later step drops the partly filled dictionary
  // through the `Ref`.
  Ref dict = Ref::steal(native_profile_to_dict(result.report, points));
  if (!dict || !dict_set_object(dict.get(), "execution_mode", new_str(runtime.runtime_metadata().execution_mode)) ||
      !extra(dict.get())) {
    return nullptr;
  }
  // The test on `include_values` comes first, so the list is not built when the values were not
  // asked for.
  if (include_values &&
      !dict_set_object(dict.get(), "values", new_float_list(result.values.data(), result.values.size()))) {
    return nullptr;
  }
  // Last on purpose: a warning that the filters turn into an exception makes the call fail, and
  // the complete dictionary is discarded.
  if (!emit_runtime_warnings(runtime)) return nullptr;
  return dict.release();
}

// The precision rule, then the momenta.
bool read_momenta(NativeRuntime& runtime, const ProfilingCall& call, MomentumBatch& batch) {
  // An unsupported precision leaves by exception before the momenta are looked at; bad momenta
  // give false with the interpreter's error set.
  check_precision(call.options.precision);
  return extract_momenta(call.momenta, runtime.execution().external_leg_count, batch);
}

// Fits the `extra` parameter of `profile_dictionary`; returning true counts as success, so nothing
// is added and building goes on.
constexpr auto kNoExtraEntries = [](PyObject*) { return true; };

// The single-pass case, in which the batch's own point count is the count reported.
PyObject* profile_body(NativeRuntime& runtime, const ProfilingCall& call) {
  MomentumBatch batch;
  if (!read_momenta(runtime, call, batch)) return nullptr;
  const ProfileResult result = runtime.profile(profiling_request(batch, call.options));
  return profile_dictionary(runtime, result, batch.point_count(), call.include_values, kNoExtraEntries);
}

PyObject* profile_repeated_body(NativeRuntime& runtime, const ProfilingCall& call) {
  MomentumBatch batch;
  if (!read_momenta(runtime, call, batch)) return nullptr;
  // Refused before the repetitions start, not after they have run.
  const std::uint64_t points =
      repeated_point_count(batch.point_count(), call.repetitions, "profile point count overflowed");
  // `check_interruption` is how the engine learns of a pending Ctrl-C. The interpreter lock is
  // held throughout, so without this hook a long run could not be stopped from Python.
  const ProfileResult result =
      runtime.profile_repeated(profiling_request(batch, call.options), call.repetitions, check_interruption);
  return profile_dictionary(runtime, result, points, call.include_values, kNoExtraEntries);
}

PyObject* arena_profile_body(NativeRuntime& runtime, const ProfilingCall& call) {
  MomentumBatch batch;
  if (!read_momenta(runtime, call, batch)) return nullptr;
  // The arguments are passed one by one and not as an `EvaluateRequest`, since this form has no
  // per-point selections to carry.
  const ProfileResult result =
      runtime.profile_arena_repeated(batch.values(), batch.point_count(), requested(call.options.helicities),
                                     requested(call.options.color_flows), call.repetitions, check_interruption);
  const std::uint64_t points =
      repeated_point_count(batch.point_count(), call.repetitions, "arena profile point count overflowed");
  return profile_dictionary(runtime, result, points, call.include_values, [](PyObject* dict) {
    // These entries are fixed descriptions of this kind of measurement, not values read from the
    // result. The chain stops at the first entry that cannot be set, and the false makes
    // `profile_dictionary` give up.
    return dict_set_object(dict, "profile_boundary", new_str("warmed-direct-arena-borrowed-input-preallocated-output-v1")) &&
           dict_set_object(dict, "borrowed_flat_input", new_bool(true)) &&
           dict_set_object(dict, "preallocated_output", new_bool(true)) &&
           dict_set_object(dict, "phase_timing_scope", new_str("coarse-arena-boundary-only-v1")) &&
           dict_set_object(dict, "evaluator_timing_available", new_bool(false));
  });
}

// No warnings are issued: those the repetitions queued stay pending.
PyObject* benchmark_body(NativeRuntime& runtime, const ProfilingCall& call) {
  // Precision check and momenta conversion are finished before the engine call starts, so their
  // cost stays out of the returned seconds. No total point count is needed, because no dictionary
  // is built.
  MomentumBatch batch;
  if (!read_momenta(runtime, call, batch)) return nullptr;
  return new_float(
      runtime.benchmark_f64_wall_time(profiling_request(batch, call.options), call.repetitions, check_interruption));
}

// A method-table entry holds a bare function pointer with no room for a form or a body, hence one
// small function per method that binds the two.
PyObject* runtime_profile(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return profiling_entry(kProfileForm, profile_body, self, args, nargs, kwnames);
}
// Runs the same body as `profile`; the separate form just makes argument errors carry the name
// that was called.
PyObject* runtime_evaluate_profile(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return profiling_entry(kEvaluateProfileForm, profile_body, self, args, nargs, kwnames);
}
PyObject* runtime_profile_repeated(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return profiling_entry(kProfileRepeatedForm, profile_repeated_body, self, args, nargs, kwnames);
}
PyObject* runtime_profile_arena_repeated(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return profiling_entry(kArenaProfileForm, arena_profile_body, self, args, nargs, kwnames);
}
// Its form has `values` unset, so `include_values` stays false and `benchmark_body` ignores it.
PyObject* runtime_benchmark_f64_wall_time(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return profiling_entry(kBenchmarkForm, benchmark_body, self, args, nargs, kwnames);
}

}  // namespace

// The flags must match the functions' signature: METH_FASTCALL with METH_KEYWORDS passes an
// argument array, a count and a tuple of keyword names. As with the evaluation methods, the
// signature text is kept in step with the parameter tables by hand.
PyMethodDef runtime_profiling_method(RuntimeProfiling which) {
  constexpr int call = METH_FASTCALL | METH_KEYWORDS;
  switch (which) {
    case RuntimeProfiling::BenchmarkF64WallTime:
      return {"_benchmark_f64_wall_time", fast_method(runtime_benchmark_f64_wall_time), call,
              "_benchmark_f64_wall_time($self, momenta, repetitions, *, helicities=None, color_flows=None, "
              "helicity_by_point=None, color_flow_by_point=None, precision=16)\n--\n\n"};
    case RuntimeProfiling::ProfileArenaRepeated:
      return {"_profile_arena_repeated", fast_method(runtime_profile_arena_repeated), call,
              "_profile_arena_repeated($self, momenta, repetitions, *, helicities=None, color_flows=None, "
              "precision=16, include_values=False)\n--\n\n"};
    case RuntimeProfiling::Profile:
      return {"profile", fast_method(runtime_profile), call,
              "profile($self, momenta, *, helicities=None, color_flows=None, helicity_by_point=None, "
              "color_flow_by_point=None, precision=16, include_values=False)\n--\n\n"};
    case RuntimeProfiling::ProfileRepeated:
      return {"profile_repeated", fast_method(runtime_profile_repeated), call,
              "profile_repeated($self, momenta, repetitions, *, helicities=None, color_flows=None, "
              "helicity_by_point=None, color_flow_by_point=None, precision=16, include_values=False)\n--\n\n"};
    case RuntimeProfiling::EvaluateProfile:
      return {"evaluate_profile", fast_method(runtime_evaluate_profile), call,
              "evaluate_profile($self, momenta, *, helicities=None, color_flows=None, helicity_by_point=None, "
              "color_flow_by_point=None, precision=16, include_values=False)\n--\n\n"};
  }
  return {nullptr, nullptr, 0, nullptr};
}

}  // namespace trindle::py
