// Test seam of the recurrence direct lowering (test builds only): the call
// `_lower_recurrence_direct_v2` would make, its inputs read as that function reads them, with the
// construction and lowering driver then run from C++ alone (no progress observer, no report) with
// the lock released. It returns the driver's wall time in seconds, so that a benchmark can set the
// Python entry against the same native work on the same inputs.
#include <chrono>
#include <utility>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/lower_recurrence_direct.hpp"
#include "lib/module.hpp"

namespace trindle::py {

PyObject* native_recurrence_lowering_seam_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    builder_bridge::DirectLoweringRequest request;
    if (!read_direct_lowering_call("native_recurrence_lowering()", args, nargs, kwnames, request)) return nullptr;
    double seconds = 0.0;
    {
      InterpreterLockRelease released;
      const auto start = std::chrono::steady_clock::now();
      const builder_bridge::DirectLoweringOutcome outcome =
          builder_bridge::lower_recurrence_direct(std::move(request), nullptr);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return PyFloat_FromDouble(seconds);
  });
}

}  // namespace trindle::py
