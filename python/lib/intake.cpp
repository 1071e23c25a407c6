/*
 * Turns the Python arguments of an evaluation into plain C++ values, checking shape and type on
 * the way. Momenta take one of two paths: a suitable NumPy array is registered as borrowed and
 * viewed in place, while other input is iterated into the batch's own buffer, and both end in the
 * same flat span. Model parameters go through a mapping's items, each value being tried as a
 * complex number, a real number or a pair. Helpers report failure by returning false with a Python
 * exception pending, so callers must return at once without further interpreter calls.
 */
#include "lib/intake.hpp"

#include <fmt/core.h>

#include "common/text.hpp"
#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/numpy_array.hpp"

namespace trindle::py {
namespace {

void raise_message(PyObject* type, const std::string& message) { PyErr_SetString(type, message.c_str()); }

// The interpreter's own refusal of a Python complex where a float is needed.
constexpr const char* kComplexMomentumText = "must be real number, not complex";

// Whether the pending error is a failed conversion (TypeError or ValueError), which a converter
// may replace with its own message; anything else (KeyboardInterrupt, MemoryError, an error raised
// inside a value's own conversion method) is left pending for the caller.
bool conversion_failed() { return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError); }

// Borrowed means the outputs are filled, Copy that the array is acceptable but must be read
// element by element, and Failed that an exception is pending.
enum class ArrayIntake { Borrowed, Copy, Failed };

// Steps 2 to 5 of the intake of a three-dimensional float64 array.
ArrayIntake borrow_momenta_array(PyObject* array, const ArrayFacts& facts, std::uint64_t expected_legs,
                                 Ref& held, ArrayBorrow& borrow, std::span<const double>& values,
                                 std::uint64_t& points) {
  // Registered before the shape checks and held in a local, so every return but the borrowed one
  // drops the registration again. Only success moves it into the batch.
  ArrayBorrow registration = ArrayBorrow::shared(array_element_range(facts, sizeof(double)));
  if (!registration) {
    raise_internal_failure("the momenta array is already borrowed for writing");
    return ArrayIntake::Failed;
  }
  const Py_ssize_t p = facts.shape[0];
  const Py_ssize_t l = facts.shape[1];
  const Py_ssize_t c = facts.shape[2];
  // With 5 expected legs, shape (10, 4, 4) is refused because 4 legs are not 5, and (10, 5, 3)
  // because the last axis must hold four components. This runs before the layout test, so a badly
  // shaped array never reaches the copying path.
  if (static_cast<std::uint64_t>(l) != expected_legs || c != 4) {
    raise_message(PyExc_ValueError,
                  fmt::format("momenta array has shape ({}, {}, {}), expected (points, {}, 4)", p, l, c, expected_legs));
    return ArrayIntake::Failed;
  }
  if (p == 0) {
    raise_message(PyExc_ValueError, "momenta must contain at least one point");
    return ArrayIntake::Failed;
  }
  // A flat span can only describe densely packed row-major doubles. A transposed or strided view
  // therefore goes to the copying path, with none of the outputs touched.
  if (!facts.c_contiguous || !facts.aligned || facts.data == nullptr) return ArrayIntake::Copy;
  // The reference keeps the array's memory alive for as long as the span points into it.
  held = Ref::borrow(array);
  borrow = std::move(registration);
  // Shape (10, 5, 4) gives 200 values; leg 2 of point 3 starts at (3 * 5 + 2) * 4 = 68.
  values = std::span<const double>(reinterpret_cast<const double*>(facts.data), static_cast<std::size_t>(p * l * c));
  points = static_cast<std::uint64_t>(p);
  return ArrayIntake::Borrowed;
}

// Reads one leg's values into `buffer`; the count read goes to `count`.
bool read_leg(PyObject* leg, std::vector<double>& buffer, std::size_t& count) {
  Ref components = Ref::steal(PyObject_GetIter(leg));
  if (!components) return false;
  count = 0;
  double read[4];
  while (Ref item = Ref::steal(PyIter_Next(components.get()))) {
    // A complex value has no real reading: NumPy's complex scalars would otherwise convert with
    // their imaginary part dropped.
    if (!PyFloat_Check(item.get()) && is_complex_number(item.get())) {
      raise_message(PyExc_TypeError, kComplexMomentumText);
      return false;
    }
    const double value = PyFloat_AsDouble(item.get());
    // -1.0 is both a legal component and the error marker of `PyFloat_AsDouble`, so the pending
    // error decides.
    if (value == -1.0 && PyErr_Occurred()) return false;
    // Counting goes on past the fourth value so that the caller can report the true number. Six
    // components yield a count of 6, with two values read but not stored.
    if (count < 4) read[count] = value;
    ++count;
  }
  // `PyIter_Next` returns null both at the end and on an error, so every such loop here needs this
  // check afterwards.
  if (PyErr_Occurred()) return false;
  // The buffer grows by whole legs only, which keeps its length a multiple of four.
  if (count == 4) buffer.insert(buffer.end(), read, read + 4);
  return true;
}

// Copying path: walks points, then legs, and appends to `buffer` in point-major order. `points` is
// written on success only, whereas a refusal may leave the legs read so far in `buffer`.
bool read_momenta(PyObject* object, std::uint64_t expected_legs, std::vector<double>& buffer, std::uint64_t& points) {
  Ref point_iterator = Ref::steal(PyObject_GetIter(object));
  if (!point_iterator) return false;
  std::uint64_t point = 0;
  while (Ref item = Ref::steal(PyIter_Next(point_iterator.get()))) {
    Ref leg_iterator = Ref::steal(PyObject_GetIter(item.get()));
    if (!leg_iterator) return false;
    std::uint64_t legs = 0;
    while (Ref leg = Ref::steal(PyIter_Next(leg_iterator.get()))) {
      std::size_t components = 0;
      if (!read_leg(leg.get(), buffer, components)) return false;
      // `legs` still counts the legs completed before this one, so the message gives zero-based
      // positions for both point and leg.
      if (components != 4) {
        raise_message(PyExc_ValueError, fmt::format("momenta point {} leg {} has {} components, expected 4", point,
                                                    legs, components));
        return false;
      }
      ++legs;
    }
    if (PyErr_Occurred()) return false;
    // Checked for each point, since nested sequences can be ragged: two points of 5 and 4 legs
    // fail at point 1.
    if (legs != expected_legs) {
      raise_message(PyExc_ValueError,
                    fmt::format("momenta point {} has {} external legs, expected {}", point, legs, expected_legs));
      return false;
    }
    ++point;
  }
  if (PyErr_Occurred()) return false;
  if (point == 0) {
    raise_message(PyExc_ValueError, "momenta must contain at least one point");
    return false;
  }
  points = point;
  return true;
}

// Python's bool is a subclass of int and would convert to 1.0 or 0.0, so it has to be caught
// before the float conversion. The type cannot be subclassed, which makes the exact comparison
// sufficient.
bool is_exact_bool(PyObject* object) { return Py_TYPE(object) == &PyBool_Type; }

// One component of a [real, imaginary] pair.
bool read_component(std::string_view name, PyObject* pair, Py_ssize_t index, double& out) {
  const char* part = index == 0 ? "real" : "imaginary";
  Ref item = Ref::steal(PySequence_GetItem(pair, index));
  if (!item) return false;
  if (is_exact_bool(item.get())) {
    raise_message(PyExc_TypeError, fmt::format("model parameter {} {} component must be numeric, not bool",
                                               trindle::quoted(name), part));
    return false;
  }
  out = PyFloat_AsDouble(item.get());
  if (out == -1.0 && PyErr_Occurred()) {
    // An integer too large for a double raises OverflowError, which is neither of the two
    // replaceable types and so reaches the caller unchanged.
    if (!conversion_failed()) return false;
    PyErr_Clear();
    raise_message(PyExc_TypeError, fmt::format("model parameter {} {} component must be numeric", trindle::quoted(name), part));
    return false;
  }
  return true;
}

// The attribute `attribute` of `value` as a float.
bool read_number_part(std::string_view name, PyObject* value, const char* attribute, double& out) {
  // A value without the attribute keeps the interpreter's AttributeError; only a failed float
  // conversion gets the message below.
  Ref part = Ref::steal(PyObject_GetAttrString(value, attribute));
  if (!part) return false;
  out = PyFloat_AsDouble(part.get());
  if (out == -1.0 && PyErr_Occurred()) {
    if (!conversion_failed()) return false;
    PyErr_Clear();
    raise_message(PyExc_TypeError, fmt::format("model parameter {} must be a number or [real, imaginary]", trindle::quoted(name)));
    return false;
  }
  return true;
}

// A sequence other than a str, or a refusal carrying the note naming `parameter`.
bool check_sequence(PyObject* object, const char* parameter) {
  // A str is a sequence of one-character strings, so "abc" would otherwise be taken as the three
  // ids "a", "b" and "c".
  if (PyUnicode_Check(object)) {
    raise_message(PyExc_TypeError, "a str is not accepted as a sequence");
    note_argument(parameter);
    return false;
  }
  // The cheap protocol test settles most inputs. The abstract base class is consulted for the
  // rest, and -1 stands for an import, lookup or instance check that failed with its own exception
  // pending.
  if (PySequence_Check(object)) return true;
  Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
  Ref sequence_type = abc ? Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence")) : Ref();
  const int is_sequence = sequence_type ? PyObject_IsInstance(object, sequence_type.get()) : -1;
  if (is_sequence > 0) return true;
  if (is_sequence == 0) raise_not_an_instance(object, "Sequence");
  note_argument(parameter);
  return false;
}

template <typename Item, typename Convert>
bool convert_sequence(PyObject* object, const char* parameter, std::optional<std::vector<Item>>& out,
                      Convert&& convert) {
  // No selection and an empty one stay distinct: None leaves `out` disengaged, while an empty list
  // gives an engaged, empty vector.
  out.reset();
  if (object == nullptr || object == Py_None) return true;
  if (!check_sequence(object, parameter)) return false;
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  std::vector<Item> items;
  // A failed `PyObject_GetIter` skips the loop and meets iteration errors at the check below, so
  // both get the note in one place.
  if (iterator) {
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
      Item converted{};
      // The converter was given the parameter's name, so no note is added on this path.
      if (!convert(item.get(), parameter, converted)) return false;
      items.push_back(std::move(converted));
    }
  }
  if (PyErr_Occurred()) {
    note_argument(parameter);
    return false;
  }
  out = std::move(items);
  return true;
}

}  // namespace

// Expects a fresh batch, because the copying path appends to the batch's buffer without clearing
// it. The legs per point come from the caller, not from the input.
bool extract_momenta(PyObject* object, std::uint64_t expected_legs, MomentumBatch& out) {
  PyTypeObject* array_type = numpy_array_type();
  if (array_type == nullptr) return false;
  if (PyObject_TypeCheck(object, array_type)) {
    ArrayFacts facts;
    if (!array_facts(object, facts)) return false;
    // Arrays of another element type or rank are not refused here; a three-dimensional float32
    // array is iterated and converted value by value.
    if (facts.shape.size() == 3 && facts.float64) {
      switch (borrow_momenta_array(object, facts, expected_legs, out.array_, out.borrow_, out.values_,
                                   out.point_count_)) {
        case ArrayIntake::Borrowed: return true;
        case ArrayIntake::Failed: return false;
        case ArrayIntake::Copy: break;
      }
    }
  }
  if (!read_momenta(object, expected_legs, out.owned_, out.point_count_)) return false;
  // Set only after the last append, since growing the vector may move its storage and leave an
  // earlier span dangling.
  out.values_ = out.owned_;
  return true;
}

bool extract_model_parameter_value(std::string_view name, PyObject* value, std::complex<double>& out) {
  if (is_exact_bool(value)) {
    raise_message(PyExc_TypeError, fmt::format("model parameter {} must be numeric, not bool", trindle::quoted(name)));
    return false;
  }
  // Complex numbers go straight to their `real` and `imag`: NumPy's complex scalars also convert
  // to float, dropping the imaginary part.
  const bool complex_number = is_complex_number(value);
  if (!complex_number) {
    const double real = PyFloat_AsDouble(value);
    // A genuine -1.0 has no error pending and is accepted here as (-1.0, 0.0).
    if (!(real == -1.0 && PyErr_Occurred())) {
      out = {real, 0.0};
      return true;
    }
    if (!conversion_failed()) return false;
    PyErr_Clear();
  }
  double parts[2] = {0.0, 0.0};
  // The pair form: [1.5, -0.5] becomes 1.5 - 0.5i. Other values that failed as a float, and all
  // complex ones, are read through their `real` and `imag` attributes instead.
  if (!complex_number && (PyList_Check(value) || PyTuple_Check(value))) {
    const Py_ssize_t length = PyObject_Length(value);
    if (length < 0) return false;
    if (length != 2) {
      raise_message(PyExc_ValueError, fmt::format("model parameter {} array must contain [real, imaginary]", trindle::quoted(name)));
      return false;
    }
    if (!read_component(name, value, 0, parts[0]) || !read_component(name, value, 1, parts[1])) return false;
  } else if (!read_number_part(name, value, "real", parts[0]) || !read_number_part(name, value, "imag", parts[1])) {
    return false;
  }
  out = {parts[0], parts[1]};
  return true;
}

// Calls the `items` method rather than the dict API, so any object with a suitable `items` works.
// After a failure `out` may hold the entries converted so far.
bool extract_model_parameter_values(PyObject* mapping, ModelParameterValues& out) {
  out.clear();
  Ref items = Ref::steal(PyObject_CallMethod(mapping, "items", nullptr));
  if (!items) {
    // An interruption or an exit request is not a refusal of the argument.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    raise_message(PyExc_TypeError, "model_parameters must be a mapping from names to numbers");
    return false;
  }
  Ref iterator = Ref::steal(PyObject_GetIter(items.get()));
  if (!iterator) return false;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref key = Ref::steal(PySequence_GetItem(item.get(), 0));
    if (!key) return false;
    if (!PyUnicode_Check(key.get())) {
      raise_not_an_instance(key.get(), "str");
      return false;
    }
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key.get(), &length);
    if (text == nullptr) return false;
    // The explicit length keeps a name containing a zero byte whole, and the copy outlives the key
    // that owns the UTF-8 text.
    std::string name(text, static_cast<std::size_t>(length));
    if (name.empty()) {
      raise_message(PyExc_ValueError, "model parameter names must not be empty");
      return false;
    }
    Ref value = Ref::steal(PySequence_GetItem(item.get(), 1));
    if (!value) return false;
    std::complex<double> converted;
    if (!extract_model_parameter_value(name, value.get(), converted)) return false;
    // A custom `items` may yield the same name twice, which is refused rather than letting the
    // later value win.
    if (out.contains(name)) {
      raise_message(PyExc_ValueError, fmt::format("duplicate model parameter {}", trindle::quoted(name)));
      return false;
    }
    out.emplace(std::move(name), converted);
  }
  return !PyErr_Occurred();
}

bool convert_str_sequence(PyObject* object, const char* parameter, std::optional<std::vector<std::string>>& out) {
  return convert_sequence(object, parameter, out, convert_str);
}

bool convert_u32_sequence(PyObject* object, const char* parameter, std::optional<std::vector<std::uint32_t>>& out) {
  return convert_sequence(object, parameter, out, convert_u32);
}

}  // namespace trindle::py
