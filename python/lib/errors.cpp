/*
 * Creates the module's Python exception types on demand and carries errors between the engine and
 * the interpreter. `core_error_to_pyerr` picks a type by error kind and raises the engine's
 * message with it. `PendingError` takes a raised exception out of the interpreter, so that it can
 * be described or put back later. When a type or message cannot be built, most paths fall back to
 * `raise_internal_failure`, which itself falls back to SystemError.
 */
#include "lib/errors.hpp"

#include <string>

#include "lib/type_cell.hpp"

namespace trindle::py {
namespace {

PyObject* new_exception(const char* qualified_name, PyObject* base) {
  // A null base means that making the parent type failed and already raised, so that exception is
  // left pending.
  if (base == nullptr) return nullptr;
  PyObject* type = PyErr_NewException(qualified_name, base, nullptr);
  if (type == nullptr) {
    // The original error is dropped, and the caller sees an InternalFailure instead.
    PyErr_Clear();
    raise_internal_failure("Failed to initialize new exception type.");
  }
  return type;
}

TypeCell trindle_error_cell, artifact_error_cell, compatibility_error_cell, evaluation_error_cell,
    selector_error_cell, model_parameter_error_cell, internal_failure_cell;

// Calls PyErr_NewException directly because `new_exception` reports failure through
// `raise_internal_failure`, which would ask for this very type again. With BaseException as its
// base, `except Exception` does not catch it.
PyObject* internal_failure_type() {
  return internal_failure_cell.get(
      [] { return PyErr_NewException("_trindle.InternalFailure", PyExc_BaseException, nullptr); });
}

}  // namespace

PyObject* trindle_error_type() {
  return trindle_error_cell.get([] { return new_exception("_trindle.TrindleError", PyExc_Exception); });
}
// The base is requested inside the maker, so asking for this type first also creates TrindleError.
PyObject* artifact_error_type() {
  return artifact_error_cell.get([] { return new_exception("_trindle.ArtifactError", trindle_error_type()); });
}
PyObject* compatibility_error_type() {
  return compatibility_error_cell.get(
      [] { return new_exception("_trindle.CompatibilityError", trindle_error_type()); });
}
PyObject* evaluation_error_type() {
  return evaluation_error_cell.get([] { return new_exception("_trindle.EvaluationError", trindle_error_type()); });
}
// Derives from EvaluationError, so a handler for that type also catches selector errors.
PyObject* selector_error_type() {
  return selector_error_cell.get([] { return new_exception("_trindle.SelectorError", evaluation_error_type()); });
}
PyObject* model_parameter_error_type() {
  return model_parameter_error_cell.get(
      [] { return new_exception("_trindle.ModelParameterError", evaluation_error_type()); });
}

PyObject* exception_type_for(ErrorKind kind) {
  switch (kind) {
    // ValueError lies outside the TrindleError family, so `except TrindleError` misses this kind.
    case ErrorKind::InvalidArgument:
      return PyExc_ValueError;
    case ErrorKind::Compatibility:
    case ErrorKind::UnsupportedPrecision:
    case ErrorKind::UnsupportedRuntimeCapability:
      return compatibility_error_type();
    case ErrorKind::Evaluation:
    case ErrorKind::Internal:
      return evaluation_error_type();
    case ErrorKind::Selector:
      return selector_error_type();
    case ErrorKind::ModelParameter:
      return model_parameter_error_type();
    case ErrorKind::Artifact:
    case ErrorKind::Security:
    case ErrorKind::Integrity:
    case ErrorKind::Serialization:
      return artifact_error_type();
  }
  // The switch has no default, which lets the compiler warn about an unhandled enumerator. A value
  // outside the enumeration ends here.
  return artifact_error_type();
}

void core_error_to_pyerr(const TrindleError& error) {
  PyObject* type = exception_type_for(error.kind());
  if (type == nullptr) return;  // the type's creation already raised
  const std::string& message = error.message();
  // Passing the size keeps embedded NUL characters. Text that is not valid UTF-8 fails to decode
  // and becomes an InternalFailure.
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) {
    PyErr_Clear();
    raise_internal_failure("could not build the exception message");
    return;
  }
  PyErr_SetObject(type, text.get());
}

// PyErr_Fetch is the 3.11 stable ABI's way to take the exception; later headers deprecate it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
PendingError PendingError::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value may be null or a bare argument; normalizing makes it an instance of the
  // type. With nothing pending there is nothing to normalize.
  if (type != nullptr) PyErr_NormalizeException(&type, &value, &traceback);
  return {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

// PyErr_Restore takes over all three references, leaving this object empty. A second call would
// therefore clear the pending exception.
void PendingError::restore() { PyErr_Restore(type.release(), value.release(), traceback.release()); }

namespace {

// The text of `str(value)`, or "<exception str() failed>".
std::string exception_str_text(PyObject* value) {
  // `str()` can run Python code and raise; that secondary error is cleared below so it does not
  // replace the one being described.
  Ref text = value != nullptr ? Ref::steal(PyObject_Str(value)) : Ref();
  Py_ssize_t size = 0;
  const char* data = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (data == nullptr) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// ValueError("bad") gives "ValueError: bad", without a module name. An empty `pending` gives
// "<unknown>: <exception str() failed>".
std::string describe_exception(const PendingError& pending) {
  std::string type_name = "<unknown>";
  if (pending.type) {
    Ref name = Ref::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(pending.type.get())));
    Py_ssize_t size = 0;
    const char* data = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (data != nullptr) type_name.assign(data, static_cast<std::size_t>(size));
    PyErr_Clear();
  }
  std::string text = exception_str_text(pending.value.get());
  type_name += ": ";
  type_name += text;
  return type_name;
}
#pragma GCC diagnostic pop

void raise_internal_failure(std::string_view message) {
  PyObject* type = internal_failure_type();
  if (type == nullptr) {
    // Not even the failure type could be made; fall back to the interpreter's own.
    PyErr_SetString(PyExc_SystemError, std::string(message).c_str());
    return;
  }
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // The failed conversion has set its own exception, so the caller still finds one pending.
  if (!text) return;
  PyErr_SetObject(type, text.get());
}

}  // namespace trindle::py
