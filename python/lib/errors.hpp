// The module's exception types and the one conversion of engine errors into them.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// Process-wide exception types, created on first use. Return a borrowed reference, or
// nullptr with a Python error set.
PyObject* trindle_error_type();
PyObject* artifact_error_type();
PyObject* compatibility_error_type();
PyObject* evaluation_error_type();
PyObject* selector_error_type();
PyObject* model_parameter_error_type();

// The Python exception type raised for an engine error kind (borrowed), or nullptr with a
// Python error set when the type could not be created.
PyObject* exception_type_for(ErrorKind kind);

// Raises the engine error as the exception of its kind, with the message as its only argument.
void core_error_to_pyerr(const TrindleError& error);

// The pending Python exception, taken out of the interpreter and normalized (all empty when none
// was pending); `restore` makes it pending again.
struct PendingError {
  Ref type;
  Ref value;
  Ref traceback;

  static PendingError fetch();
  void restore();
};

// "{type qualified name}: {str(value)}" of a taken exception ("<unknown>" for a missing type,
// "<exception str() failed>" for a failing str()); leaves no Python error pending.
std::string describe_exception(const PendingError& pending);

// Raises the binding's internal-failure exception (derived from BaseException) with `message`.
void raise_internal_failure(std::string_view message);

// Thrown through engine code when a callback of the binding found a Python exception pending (an
// interruption, say): the entry returns with that exception as it stands.
struct PythonErrorPending {};

// The engine's check between repetitions: raises a signal that arrived meanwhile (Ctrl-C's
// KeyboardInterrupt, or whatever its handler raises), ending the call with no partial result.
inline void check_interruption() {
  if (PyErr_CheckSignals() != 0) throw PythonErrorPending{};
}

// Runs an entry point's body so that no C++ exception unwinds into the interpreter: an engine
// error becomes its Python exception, memory that ran out `MemoryError` (a last line: engine
// code reports allocation failures as its own errors), anything else the internal failure.
// `failed` is what the entry returns with an exception set (nullptr, or -1 for the module's
// execution step).
template <typename Result, typename Body>
Result guarded(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const TrindleError& error) {
    core_error_to_pyerr(error);
  } catch (const PythonErrorPending&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_internal_failure(error.what());
  } catch (...) {
    raise_internal_failure("unknown failure");
  }
  return failed;
}

}  // namespace trindle::py
