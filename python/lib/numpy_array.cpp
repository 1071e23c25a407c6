/*
 * Reads NumPy arrays through a locally declared object layout and NumPy's exported API table,
 * which is found at run time and cached. `numpy_array_type` fills that cache, while `array_facts`
 * and `array_dtype_equivalent` index the table without a null check, so a successful
 * `numpy_array_type` call has to come first. `array_element_range` then works from the gathered
 * facts alone, with no Python call.
 */
#include "lib/numpy_array.hpp"

#include "lib/errors.hpp"

namespace trindle::py {
namespace {

// The leading fields of NumPy's array object, as its headers lay them out.
struct NumpyArrayFields {
  // Field order and types must match NumPy's own layout, because array objects are read through a
  // cast to this struct.
  PyObject base;
  char* data;
  int nd;
  Py_ssize_t* dimensions;
  Py_ssize_t* strides;
  PyObject* owner;
  PyObject* descr;
  int flags;
};

constexpr int kNumpyCContiguous = 0x0001;
constexpr int kNumpyFortranContiguous = 0x0002;
constexpr int kNumpyAligned = 0x0100;

// Entries of NumPy's exported API table.
constexpr std::size_t kArrayTypeEntry = 2;
constexpr std::size_t kDescrFromTypeEntry = 45;
constexpr std::size_t kEquivTypesEntry = 182;

using DescrFromType = PyObject* (*)(int);
using EquivTypes = unsigned char (*)(PyObject*, PyObject*);

// Stays null after a failed load, so the next `numpy_array_type` call tries again.
void** numpy_api_table = nullptr;

void** load_numpy_api_table() {
  // NumPy 2 keeps the table in numpy._core, NumPy 1 in numpy.core.
  for (const char* module_name : {"numpy._core._multiarray_umath", "numpy.core.multiarray"}) {
    Ref module = Ref::steal(PyImport_ImportModule(module_name));
    if (!module) {
      // Clears the failed import so that the next name is tried with no exception pending.
      PyErr_Clear();
      continue;
    }
    Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
    if (!capsule) {
      PyErr_Clear();
      continue;
    }
    void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
    if (table == nullptr) {
      PyErr_Clear();
      continue;
    }
    // The module keeps the capsule, and the table with it, for the life of the process.
    Py_INCREF(capsule.get());
    return static_cast<void**>(table);
  }
  return nullptr;
}

// NumPy's abstract complex scalar type once NumPy is loaded (kept for the life of the process);
// nullptr while it is not: no NumPy scalar can exist then.
PyTypeObject* numpy_complex_scalar_type() {
  static PyTypeObject* type = nullptr;
  if (type != nullptr) return type;
  Ref name = Ref::steal(PyUnicode_FromString("numpy"));
  // Looks only among modules already imported, so testing a number never triggers a NumPy import.
  Ref numpy = name ? Ref::steal(PyImport_GetModule(name.get())) : Ref();
  Ref found = numpy ? Ref::steal(PyObject_GetAttrString(numpy.get(), "complexfloating")) : Ref();
  if (!found || !PyType_Check(found.get())) {
    // The miss is not cached: a later call can still find the type once NumPy has been imported.
    PyErr_Clear();
    return nullptr;
  }
  type = reinterpret_cast<PyTypeObject*>(found.release());
  return type;
}

}  // namespace

bool is_complex_number(PyObject* object) {
  if (PyComplex_Check(object)) return true;
  PyTypeObject* complex_scalar = numpy_complex_scalar_type();
  return complex_scalar != nullptr && PyObject_TypeCheck(object, complex_scalar);
}

PyTypeObject* numpy_array_type() {
  if (numpy_api_table == nullptr) numpy_api_table = load_numpy_api_table();
  if (numpy_api_table == nullptr) {
    raise_internal_failure("Failed to access NumPy array API capsule");
    return nullptr;
  }
  return static_cast<PyTypeObject*>(numpy_api_table[kArrayTypeEntry]);
}

bool array_facts(PyObject* array, ArrayFacts& out) {
  const auto* fields = reinterpret_cast<const NumpyArrayFields*>(array);
  out.data = fields->data;
  // Both spans point into the array object's own storage, so the facts must not outlive the array;
  // a zero-dimensional array gives empty spans.
  out.shape = std::span<const Py_ssize_t>(fields->dimensions, static_cast<std::size_t>(fields->nd));
  out.strides = std::span<const Py_ssize_t>(fields->strides, static_cast<std::size_t>(fields->nd));
  out.c_contiguous = (fields->flags & kNumpyCContiguous) != 0;
  out.fortran_contiguous = (fields->flags & kNumpyFortranContiguous) != 0;
  out.aligned = (fields->flags & kNumpyAligned) != 0;
  return array_dtype_equivalent(array, NumpyTypeNumber::Float64, out.float64);
}

bool array_dtype_equivalent(PyObject* array, NumpyTypeNumber type, bool& out) {
  const auto* fields = reinterpret_cast<const NumpyArrayFields*>(array);
  const auto descr_from_type = reinterpret_cast<DescrFromType>(numpy_api_table[kDescrFromTypeEntry]);
  const auto equiv_types = reinterpret_cast<EquivTypes>(numpy_api_table[kEquivTypesEntry]);
  Ref wanted = Ref::steal(descr_from_type(static_cast<int>(type)));
  if (!wanted) return false;
  // An identical descriptor settles the match without calling into NumPy.
  out = fields->descr == wanted.get() || equiv_types(fields->descr, wanted.get()) != 0;
  return true;
}

AddressRange array_element_range(const ArrayFacts& facts, std::size_t width) {
  const auto base = reinterpret_cast<std::uintptr_t>(facts.data);
  // Byte offsets of the lowest and highest element starts. With shape {3, 4}, strides {-32, 8} and
  // width 8, `low` is -64 and `high` is 24, giving [base - 64, base + 32), which is 96 bytes.
  std::intptr_t low = 0;
  std::intptr_t high = 0;
  for (std::size_t axis = 0; axis < facts.shape.size(); ++axis) {
    // Without this exit, a zero extent would give a reach of minus one stride.
    if (facts.shape[axis] == 0) return {base, base};
    const std::intptr_t reach = static_cast<std::intptr_t>(facts.shape[axis] - 1) * facts.strides[axis];
    (reach < 0 ? low : high) += reach;
  }
  // Casting a negative `low` wraps, and the unsigned addition wraps back to an address below
  // `base`. `width` covers the last element's own bytes.
  return {base + static_cast<std::uintptr_t>(low), base + static_cast<std::uintptr_t>(high) + width};
}

}  // namespace trindle::py
