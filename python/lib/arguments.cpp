/*
 * Turns the raw argument vector of a fast call into C++ values in two stages: parse_arguments
 * sorts borrowed object pointers into one slot per parameter, and the convert functions turn
 * single objects into typed values. Failure travels as a false return with a Python exception
 * pending, and the converters that take a parameter name pass that exception through note_argument
 * on the way out. Converters write their output only on success. An optional parameter that was
 * not given leaves a null slot, which the converters do not test for, so callers check it first.
 */
#include "lib/arguments.hpp"

#include <string>
#include <vector>

#include <fmt/core.h>

#include "lib/errors.hpp"

namespace trindle::py {
namespace {

// The separator goes in front of each name but the first, picked by the total and then by
// position: 'a' and 'b' for two names, 'a', 'b', and 'c' for three.
std::string quoted_names(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

void raise_type_error(const std::string& message) { PyErr_SetString(PyExc_TypeError, message.c_str()); }

// The parameters of one kind that are required and were not given.
bool report_missing(std::string_view callable, std::span<const Parameter> parameters, std::span<PyObject*> slots,
                    bool keyword_only) {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // A null slot means "not given". Slots and parameters share their index, so `slots` needs an
    // entry for each parameter.
    if (parameters[i].keyword_only == keyword_only && parameters[i].required && slots[i] == nullptr) {
      missing.push_back(parameters[i].name);
    }
  }
  if (missing.empty()) return false;
  raise_type_error(fmt::format("{} missing {} required {} {}: {}", callable, missing.size(),
                               keyword_only ? "keyword" : "positional", missing.size() == 1 ? "argument" : "arguments",
                               quoted_names(missing)));
  return true;
}

// Recognises the scalar by its type's module and name, so this code needs neither NumPy's headers
// nor an import of it. Two names are accepted because NumPy releases differ in what they call the
// type.
bool numpy_bool_scalar(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  Ref name = Ref::steal(PyType_GetName(type));
  if (!module || !name) {
    // A failed lookup counts as "not a NumPy boolean". The error is cleared so that convert_bool
    // can raise its own TypeError.
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         PyUnicode_Check(name.get()) &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

// `args` holds the `nargs` positional values followed by the keyword values in the order of
// `kwnames`. Positional values fill the slots from the left, so keyword-only parameters must come
// after the positional ones in `parameters`.
bool parse_arguments(std::string_view callable, std::span<const Parameter> parameters, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots) {
  // Both the duplicate check and the search for missing arguments rely on null meaning "not
  // given", so old contents must go first.
  std::fill(slots.begin(), slots.end(), nullptr);
  std::size_t positional = 0;
  std::size_t required_positional = 0;
  for (const Parameter& parameter : parameters) {
    if (parameter.keyword_only) continue;
    ++positional;
    if (parameter.required) ++required_positional;
  }
  const auto given = static_cast<std::size_t>(nargs);
  // Refusing a surplus here also keeps the copy below within the positional slots.
  if (given > positional) {
    const char* verb = given == 1 ? "was" : "were";
    if (required_positional == positional) {
      raise_type_error(fmt::format("{} takes {} positional arguments but {} {} given", callable, positional, given, verb));
    } else {
      // With three positional parameters, one of them required, and four arguments, this reads
      // "takes from 1 to 3 positional arguments but 4 were given".
      raise_type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given", callable,
                                   required_positional, positional, given, verb));
    }
    return false;
  }
  for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    Py_ssize_t length = 0;
    const char* text = key != nullptr ? PyUnicode_AsUTF8AndSize(key, &length) : nullptr;
    // A name with no UTF-8 form, such as one with a lone surrogate, ends here with the
    // interpreter's error pending.
    if (text == nullptr) return false;
    const std::string_view name(text, static_cast<std::size_t>(length));
    std::size_t index = 0;
    while (index < parameters.size() && name != parameters[index].name) ++index;
    if (index == parameters.size()) {
      raise_type_error(fmt::format("{} got an unexpected keyword argument '{}'", callable, name));
      return false;
    }
    // The slot may have been filled by position or by an earlier keyword: if `a` is the first
    // parameter, f(1, a=2) stops here.
    if (slots[index] != nullptr) {
      raise_type_error(fmt::format("{} got multiple values for argument '{}'", callable, name));
      return false;
    }
    // With two positional arguments, the first keyword's value is args[2].
    slots[index] = args[nargs + k];
  }
  // Missing positional arguments are reported first, and the short circuit then skips the
  // keyword-only pass, so a single TypeError is raised.
  return !report_missing(callable, parameters, slots, false) && !report_missing(callable, parameters, slots, true);
}

void note_argument(const char* parameter) {
  // The exception is set aside because a Python method should not be called while one is pending.
  // It is put back below whether or not the note was added.
  PendingError pending = PendingError::fetch();
  if (pending.value) {
    const std::string note = fmt::format("while processing '{}'", parameter);
    Ref added = Ref::steal(PyObject_CallMethod(pending.value.get(), "add_note", "s", note.c_str()));
    // Where exceptions have no add_note the call fails; dropping that error lets the original one
    // stand without a note.
    if (!added) PyErr_Clear();
  }
  pending.restore();
}

void raise_not_an_instance(PyObject* object, std::string_view expected) {
  if (object == Py_None) {
    raise_type_error(fmt::format("'None' is not an instance of '{}'", expected));
    return;
  }
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
  Py_ssize_t length = 0;
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &length) : nullptr;
  // If the type's name cannot be read, the interpreter's own error stays pending in place of the
  // TypeError, so the caller still returns with an exception set.
  if (text == nullptr) return;
  raise_type_error(
      fmt::format("'{}' object is not an instance of '{}'", std::string_view(text, static_cast<std::size_t>(length)),
                  expected));
}

bool convert_str(PyObject* object, const char* parameter, std::string& out) {
  if (!PyUnicode_Check(object)) {
    raise_not_an_instance(object, "str");
    note_argument(parameter);
    return false;
  }
  Py_ssize_t length = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &length);
  if (text == nullptr) {
    note_argument(parameter);
    return false;
  }
  // The explicit length keeps any NUL characters inside the text.
  out.assign(text, static_cast<std::size_t>(length));
  return true;
}

bool convert_bool(PyObject* object, const char* parameter, bool& out) {
  // The type is checked before the truth value, so the integers 0 and 1 are refused although
  // Python could test their truth.
  if (PyBool_Check(object) || numpy_bool_scalar(object)) {
    const int truth = PyObject_IsTrue(object);
    if (truth >= 0) {
      out = truth != 0;
      return true;
    }
  } else {
    raise_not_an_instance(object, "bool");
  }
  note_argument(parameter);
  return false;
}

namespace {

// An integer (or an object with an integer index) from 0 to `largest`; OverflowError "out of range
// integral type conversion attempted" outside.
bool convert_bounded_unsigned(PyObject* object, const char* parameter, unsigned long long largest,
                              unsigned long long& out) {
  Ref index = Ref::steal(PyNumber_Index(object));
  if (index) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // For a largest value of 255, 256 fits the long long but fails the bound, while 2**70 sets
    // `overflow`. Anything above the long long maximum is refused whatever `largest` is, so the
    // full 64-bit range needs convert_u64.
    if (overflow == 0 && value >= 0 && static_cast<unsigned long long>(value) <= largest) {
      out = static_cast<unsigned long long>(value);
      return true;
    }
    // The overflow report sets no exception by itself, so one is raised here, unless the
    // conversion already left its own.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  note_argument(parameter);
  return false;
}

}  // namespace

bool convert_u8(PyObject* object, const char* parameter, std::uint8_t& out) {
  unsigned long long value = 0;
  if (!convert_bounded_unsigned(object, parameter, 0xFF, value)) return false;
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool convert_u32(PyObject* object, const char* parameter, std::uint32_t& out) {
  unsigned long long value = 0;
  if (!convert_bounded_unsigned(object, parameter, 0xFFFFFFFF, value)) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool convert_u64(PyObject* object, const char* parameter, std::uint64_t& out) {
  Ref index = Ref::steal(PyNumber_Index(object));
  if (index) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // The error value is also the valid maximum, 18446744073709551615, so only a pending exception
    // tells failure from success. convert_usize and convert_f64 resolve their -1 in the same way.
    if (value != static_cast<unsigned long long>(-1) || !PyErr_Occurred()) {
      out = value;
      return true;
    }
  }
  note_argument(parameter);
  return false;
}

bool convert_usize(PyObject* object, const char* parameter, std::size_t& out) {
  Ref index = Ref::steal(PyNumber_Index(object));
  if (index) {
    const std::size_t value = PyLong_AsSize_t(index.get());
    if (value != static_cast<std::size_t>(-1) || !PyErr_Occurred()) {
      out = value;
      return true;
    }
  }
  note_argument(parameter);
  return false;
}

bool convert_f64(PyObject* object, const char* parameter, double& out) {
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) {
    note_argument(parameter);
    return false;
  }
  out = value;
  return true;
}

bool convert_bytes(PyObject* object, const char* parameter, ByteSpan& out) {
  if (!PyBytes_Check(object)) {
    raise_not_an_instance(object, "bytes");
    note_argument(parameter);
    return false;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(object, &data, &length) != 0) {
    note_argument(parameter);
    return false;
  }
  out = ByteSpan(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
  return true;
}

bool convert_fs_path(PyObject* object, std::filesystem::path& out) {
  Ref text = Ref::steal(PyOS_FSPath(object));
  // The path protocol may also yield bytes, which are refused here; the message names the type of
  // the yielded object, not of the argument.
  if (text && !PyUnicode_Check(text.get())) {
    raise_not_an_instance(text.get(), "str");
    return false;
  }
  // When the path protocol failed, `encoded` stays empty and the error already pending serves for
  // the false return below.
  Ref encoded = text ? Ref::steal(PyUnicode_EncodeFSDefault(text.get())) : Ref();
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &data, &length) != 0) return false;
  // The bytes are copied into the path, since `data` points into `encoded`, which is released on
  // return.
  out = std::filesystem::path(std::string(data, static_cast<std::size_t>(length)));
  return true;
}

}  // namespace trindle::py
