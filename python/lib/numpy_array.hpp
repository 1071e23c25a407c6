// NumPy arrays as the binding reads them: the array type and the float64 descriptor reached
// through NumPy's exported API table (imported on first use), and the fields of an array object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/borrow_table.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// What the binding needs to know of one array.
struct ArrayFacts {
  const char* data = nullptr;
  std::span<const Py_ssize_t> shape;
  std::span<const Py_ssize_t> strides;
  bool float64 = false;           // native-order float64 elements
  bool c_contiguous = false;
  bool fortran_contiguous = false;
  bool aligned = false;
};

// The NumPy array type (borrowed), or nullptr with the internal failure "Failed to access NumPy
// array API capsule" raised when NumPy's API table cannot be obtained.
PyTypeObject* numpy_array_type();

// Whether `object` is a complex number: a Python complex (NumPy's complex128 among its subclasses)
// or any other NumPy complex scalar. Sets no Python error.
bool is_complex_number(PyObject* object);

// The facts of `array`, which must be an instance of `numpy_array_type()`; false with a Python
// error set when NumPy's descriptor functions fail.
bool array_facts(PyObject* array, ArrayFacts& out);

// NumPy's type numbers of the element types the binding reads (64-bit `long`, as on the hosts).
enum class NumpyTypeNumber : int { UInt8 = 2, Int32 = 5, UInt32 = 6, UInt64 = 8, Float64 = 12 };

// Whether the elements of `array` (an instance of `numpy_array_type()`) are equivalent, by NumPy's
// own dtype equivalence, to those of `type`; false with a Python error set when NumPy's descriptor
// functions fail.
bool array_dtype_equivalent(PyObject* array, NumpyTypeNumber type, bool& out);

// The bytes [begin, end) that the elements of an array of `width`-byte elements occupy, from its
// shape and strides; an empty range at the data pointer when it has no element.
AddressRange array_element_range(const ArrayFacts& facts, std::size_t width);

}  // namespace trindle::py
