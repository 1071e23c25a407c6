// Test seam of the eager lowering intake (test builds only): a lowering input taken in as
// `_lower_eager_runtime_v1` takes it, with its input digest and schema digest checked, and nothing
// lowered. It lets the intake be timed on inputs the lowering would refuse.
#include "lib/eager_intake.hpp"
#include "lib/errors.hpp"

namespace trindle::py {

PyObject* eager_lowering_intake_seam_entry(PyObject*, PyObject* lowering_input) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // The arrays and their borrows are let go when this returns, with the lock held.
    EagerLoweringIntake intake;
    if (!read_eager_lowering_input(lowering_input, intake)) return nullptr;
    return PyUnicode_FromStringAndSize(intake.input_digest.data(),
                                       static_cast<Py_ssize_t>(intake.input_digest.size()));
  });
}

}  // namespace trindle::py
