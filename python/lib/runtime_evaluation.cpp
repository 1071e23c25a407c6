// The evaluation methods of `Runtime`: one total per point (`evaluate`, `evaluate_with_prec`) or
// the values per point, helicity and colour component (`evaluate_resolved`,
// `evaluate_resolved_with_prec`). They take the runtime exclusively and keep the interpreter lock
// for the whole call.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/evaluation_options.hpp"
#include "lib/intake.hpp"
#include "lib/runtime.hpp"

namespace trindle::py {

// An omitted argument (a null slot) and an explicit None both succeed without touching `out`, so
// whatever default the caller's options already hold stays in force. Anything else goes through
// `convert_u32`, whose failure is passed on as false.
bool convert_precision(PyObject* object, const char* parameter, std::uint32_t& out) {
  return object == nullptr || object == Py_None || convert_u32(object, parameter, out);
}

// Accepts one value, `kNativePrecision`. Both evaluation bodies, and `read_momenta` of the
// profiling methods, call it as a plain statement and carry on afterwards, so a refusal has to
// leave through `fail` and not through a return value.
void check_precision(std::uint32_t precision) {
  if (precision == kNativePrecision) return;
  fail(ErrorKind::Compatibility,
       "raw velmorra._trindle supports only precision=16 for Quillara-free direct OstRel evaluation; precision={} must "
       "be routed through the public Python Quillara executor",
       precision);
}

// Keeps two cases apart: nullopt when no selection was given, and a span, possibly of length zero,
// when one was. The span views the vector inside `ids` and copies nothing, so `ids` must stay
// alive and unmodified until the engine call that uses the selection has returned.
RequestedSelection requested(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return std::nullopt;
  return std::span<const std::string>(*ids);
}

// The same mapping for the per-point ids, with the same lifetime rule: the result is a view into
// `ids`.
std::optional<std::span<const std::uint32_t>> per_point(const std::optional<std::vector<std::uint32_t>>& ids) {
  if (!ids) return std::nullopt;
  return std::span<const std::uint32_t>(*ids);
}

namespace {

// Shared by `evaluate` and `evaluate_with_prec`, which differ just in how they fill `options`. A
// nullptr return means that the interpreter's error is set; engine failures leave as exceptions
// for the enclosing `guarded`.
PyObject* evaluate_body(NativeRuntime& runtime, PyObject* momenta, const EvaluationOptions& options) {
  // Checked before the momenta are read, so an unsupported precision is reported even when the
  // momenta are malformed too.
  check_precision(options.precision);
  MomentumBatch batch;
  if (!extract_momenta(momenta, runtime.execution().external_leg_count, batch)) return nullptr;
  // One total per point, allocated up front because the engine writes into the buffer it is given:
  // a batch of 3 points gets 3 zeros to overwrite.
  std::vector<double> output(batch.point_count(), 0.0);
  // The selections in the request are views into `options`, so it must not be kept beyond this
  // call.
  const EvaluateRequest request{batch.values(),          batch.point_count(),
                                requested(options.helicities), requested(options.color_flows),
                                per_point(options.helicity_by_point), per_point(options.color_flow_by_point)};
  runtime.evaluate(request, output);
  Ref values = Ref::steal(new_float_list(output.data(), output.size()));
  // The list is built first and the queued warnings are issued last. Python's warning filters can
  // turn a warning into an exception; the finished list is then dropped by its `Ref` and the call
  // fails.
  if (!values || !emit_runtime_warnings(runtime)) return nullptr;
  return values.release();
}

// The values as nested lists: points, then helicities, then colour components.
PyObject* nested_values(const std::vector<double>& values, std::uint64_t helicities, std::uint64_t colors) {
  // Requires a non-zero `helicities * colors` that divides `values.size()`; the caller checks
  // both, and the division below relies on it. With 12 values, 2 helicities and 3 colours, the
  // block is 6 and there are 2 points.
  const std::uint64_t block = helicities * colors;
  const std::uint64_t points = values.size() / block;
  Ref outer = Ref::steal(PyList_New(static_cast<Py_ssize_t>(points)));
  if (!outer) return nullptr;
  for (std::uint64_t p = 0; p < points; ++p) {
    // On an early return the `Ref`s free the partly filled lists. Slots not yet set are still
    // null, which list deallocation accepts.
    Ref point = Ref::steal(PyList_New(static_cast<Py_ssize_t>(helicities)));
    if (!point) return nullptr;
    for (std::uint64_t h = 0; h < helicities; ++h) {
      // Colour runs fastest, then helicity, then point. In the example of 2 helicities and 3
      // colours, the row for p=1, h=1 starts at 1*6 + 1*3 = 9 and covers values 9 to 11.
      PyObject* row = new_float_list(values.data() + p * block + h * colors, colors);
      if (row == nullptr) return nullptr;
      // `PyList_SetItem` takes over the reference, which is why `row` needs no `Ref` and `point`
      // is released below; decrementing either afterwards would free it twice.
      PyList_SetItem(point.get(), static_cast<Py_ssize_t>(h), row);
    }
    PyList_SetItem(outer.get(), static_cast<Py_ssize_t>(p), point.release());
  }
  return outer.release();
}

// Shared by the two resolved methods. It checks the engine's flat buffer against its own ids
// before reshaping it, then gathers the parts of the result object in `fields`. Per-point
// selections have no place here: neither resolved method accepts them.
PyObject* evaluate_resolved_body(NativeRuntime& runtime, PyObject* momenta, const EvaluationOptions& options) {
  check_precision(options.precision);
  std::string color_accuracy = runtime.runtime_metadata().color_accuracy;
  MomentumBatch batch;
  if (!extract_momenta(momenta, runtime.execution().external_leg_count, batch)) return nullptr;
  ResolvedEvaluationRecord record = runtime.evaluate_resolved(batch.values(), batch.point_count(),
                                                              requested(options.helicities),
                                                              requested(options.color_flows));
  // The shape comes from the ids the engine returned, not from the requested selections, which may
  // be absent.
  const std::uint64_t helicities = record.helicity_ids.size();
  const std::uint64_t colors = record.color_ids.size();
  std::uint64_t block = 0;
  // A wrapped product could pass the divisibility test below by accident, so overflow is caught
  // first.
  if (!checked_mul(helicities, colors, block)) throw TrindleError::evaluation("resolved shape overflow");
  // The zero test must come first, since a remainder by zero is undefined. With a block of 6, a
  // buffer of 12 values passes and one of 13 is refused.
  if (block == 0 || record.values.size() % block != 0) {
    throw TrindleError::evaluation("resolved value buffer does not match its shape");
  }
  ResolvedEvaluationFields fields;
  fields.values = Ref::steal(nested_values(record.values, helicities, colors));
  if (!fields.values) return nullptr;
  const std::vector<double> totals = resolved_totals(record.values, helicities, colors);
  fields.totals = Ref::steal(new_float_list(totals.data(), totals.size()));
  if (!fields.totals) return nullptr;
  // Moving the ids is fine from here on, because their counts were read into `helicities` and
  // `colors` above.
  fields.helicity_ids = std::move(record.helicity_ids);
  fields.color_ids = std::move(record.color_ids);
  fields.color_accuracy = std::move(color_accuracy);
  fields.shape[0] = record.point_count;
  fields.shape[1] = helicities;
  fields.shape[2] = colors;
  fields.precision = options.precision;
  // Issued before the result object is made; if a warning becomes an exception, the lists held in
  // `fields` are released with it.
  if (!emit_runtime_warnings(runtime)) return nullptr;
  return make_resolved_evaluation(std::move(fields));
}

// ---------------------------------------------------------------------------------------------
// Entries.

constexpr Parameter kEvaluateParameters[] = {
    {"momenta"},
    {"helicities", false, true},
    {"color_flows", false, true},
    {"helicity_by_point", false, true},
    {"color_flow_by_point", false, true},
    {"precision", false, true},
};

// The position in the table is the slot index used by the entry function: `precision` is slot 3
// here but slot 5 in `evaluate`. Reordering a table means changing the indices too.
constexpr Parameter kEvaluateResolvedParameters[] = {
    {"momenta"},
    {"helicities", false, true},
    {"color_flows", false, true},
    {"precision", false, true},
};

// Both parameters are required.
constexpr Parameter kEvaluateWithPrecParameters[] = {{"momenta"}, {"decimal_digit_precision"}};

// The two selections are optional but may be passed by position, unlike in `evaluate_resolved`,
// where they are keyword-only.
constexpr Parameter kEvaluateResolvedWithPrecParameters[] = {
    {"momenta"}, {"decimal_digit_precision"}, {"helicities", false}, {"color_flows", false}};

// The argument shape is checked before the runtime is touched, while the values are converted
// inside the borrow. A wrong-thread or already-borrowed error therefore comes ahead of a complaint
// about, say, a bad helicity list.
PyObject* runtime_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kEvaluateParameters)];
    if (!parse_arguments("Runtime.evaluate()", kEvaluateParameters, args, nargs, kwnames, slots)) return nullptr;
    return with_runtime<RuntimeAccess::Exclusive>(self, [&](NativeRuntime& runtime) -> PyObject* {
      EvaluationOptions options;
      // Conversion stops at the first failure, so with several bad arguments the one earliest in
      // the signature is reported.
      if (!convert_str_sequence(slots[1], "helicities", options.helicities) ||
          !convert_str_sequence(slots[2], "color_flows", options.color_flows) ||
          !convert_u32_sequence(slots[3], "helicity_by_point", options.helicity_by_point) ||
          !convert_u32_sequence(slots[4], "color_flow_by_point", options.color_flow_by_point) ||
          !convert_precision(slots[5], "precision", options.precision)) {
        return nullptr;
      }
      return evaluate_body(runtime, slots[0], options);
    });
  });
}

PyObject* runtime_evaluate_with_prec(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kEvaluateWithPrecParameters)];
    if (!parse_arguments("Runtime.evaluate_with_prec()", kEvaluateWithPrecParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    return with_runtime<RuntimeAccess::Exclusive>(self, [&](NativeRuntime& runtime) -> PyObject* {
      EvaluationOptions options;
      // The digit count is required, so it goes straight to `convert_u32` without the None
      // handling of `convert_precision`. It still has to pass `check_precision` in the body.
      if (!convert_u32(slots[1], "decimal_digit_precision", options.precision)) return nullptr;
      return evaluate_body(runtime, slots[0], options);
    });
  });
}

PyObject* runtime_evaluate_resolved(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kEvaluateResolvedParameters)];
    if (!parse_arguments("Runtime.evaluate_resolved()", kEvaluateResolvedParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    return with_runtime<RuntimeAccess::Exclusive>(self, [&](NativeRuntime& runtime) -> PyObject* {
      EvaluationOptions options;
      if (!convert_str_sequence(slots[1], "helicities", options.helicities) ||
          !convert_str_sequence(slots[2], "color_flows", options.color_flows) ||
          !convert_precision(slots[3], "precision", options.precision)) {
        return nullptr;
      }
      return evaluate_resolved_body(runtime, slots[0], options);
    });
  });
}

PyObject* runtime_evaluate_resolved_with_prec(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kEvaluateResolvedWithPrecParameters)];
    if (!parse_arguments("Runtime.evaluate_resolved_with_prec()", kEvaluateResolvedWithPrecParameters, args, nargs,
                         kwnames, slots)) {
      return nullptr;
    }
    return with_runtime<RuntimeAccess::Exclusive>(self, [&](NativeRuntime& runtime) -> PyObject* {
      EvaluationOptions options;
      // The slots follow this method's own table: precision is slot 1 and the selections are slots
      // 2 and 3.
      if (!convert_u32(slots[1], "decimal_digit_precision", options.precision) ||
          !convert_str_sequence(slots[2], "helicities", options.helicities) ||
          !convert_str_sequence(slots[3], "color_flows", options.color_flows)) {
        return nullptr;
      }
      return evaluate_resolved_body(runtime, slots[0], options);
    });
  });
}

}  // namespace

// The leading `name($self, ...)\n--\n\n` of the doc text is the form CPython turns into
// `__text_signature__`. Parsing uses the parameter tables instead, so a changed parameter must be
// edited in both places.
PyMethodDef runtime_evaluation_method(RuntimeEvaluation which) {
  constexpr int call = METH_FASTCALL | METH_KEYWORDS;
  switch (which) {
    case RuntimeEvaluation::Evaluate:
      return {"evaluate", fast_method(runtime_evaluate), call,
              "evaluate($self, momenta, *, helicities=None, color_flows=None, helicity_by_point=None, "
              "color_flow_by_point=None, precision=16)\n--\n\n"};
    case RuntimeEvaluation::EvaluateResolved:
      return {"evaluate_resolved", fast_method(runtime_evaluate_resolved), call,
              "evaluate_resolved($self, momenta, *, helicities=None, color_flows=None, precision=16)\n--\n\n"};
    case RuntimeEvaluation::EvaluateWithPrec:
      return {"evaluate_with_prec", fast_method(runtime_evaluate_with_prec), call,
              "evaluate_with_prec($self, momenta, decimal_digit_precision)\n--\n\n"};
    case RuntimeEvaluation::EvaluateResolvedWithPrec:
      return {"evaluate_resolved_with_prec", fast_method(runtime_evaluate_resolved_with_prec), call,
              "evaluate_resolved_with_prec($self, momenta, decimal_digit_precision, helicities=None, "
              "color_flows=None)\n--\n\n"};
  }
  // Reached just for a value outside the enumerators. CPython reads an entry with a null name as
  // the end of a method table, so entries placed after it would be ignored.
  return {nullptr, nullptr, 0, nullptr};
}

}  // namespace trindle::py
