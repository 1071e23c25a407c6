// A process-wide cell holding one type object, created on first use.
#pragma once

#include <atomic>

#include "lib/python.hpp"

namespace trindle::py {

// Creation runs with the interpreter lock held; should creating a type let another thread in,
// the first stored type wins and the spare one is dropped, so exactly one type object is ever
// handed out. The cell keeps its reference for the life of the process.
struct TypeCell {
  std::atomic<PyObject*> type{nullptr};

  template <typename Create>
  PyObject* get(Create&& create) {
    if (PyObject* existing = type.load(std::memory_order_acquire)) return existing;
    PyObject* made = create();
    if (made == nullptr) return nullptr;
    PyObject* expected = nullptr;
    if (!type.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      Py_DECREF(made);
      return expected;
    }
    return made;
  }
};

}  // namespace trindle::py
