// Argument intake of the module's entry points: parsing a fast call with keywords against a
// parameter list, and converting parsed arguments by their declared types. Every function returns
// false (or nullptr) with a Python exception set when it fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// A fast-call-with-keywords entry as the method table stores it.
using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction fast_method(FastEntry entry) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

struct Parameter {
  const char* name;
  bool required = true;
  bool keyword_only = false;
};

// Matches the positional arguments and the keyword arguments of a fast call to `parameters`, in
// order; `slots[i]` receives a borrowed reference to the argument of parameter i, or nullptr when
// an optional one was not given. `callable` names the function in messages ("f()", "C.m()").
// Refused with the interpreter's TypeErrors: "{} takes {} positional arguments but {} {} given",
// "{} takes from {} to {} positional arguments but {} {} given", "{} got an unexpected keyword
// argument '{}'", "{} got multiple values for argument '{}'" and "{} missing {} required
// {positional|keyword} {argument|arguments}: {}".
bool parse_arguments(std::string_view callable, std::span<const Parameter> parameters, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots);

// Attaches the note "while processing '{parameter}'" to the pending exception, where the
// interpreter supports notes.
void note_argument(const char* parameter);

// TypeError "'{}' object is not an instance of '{}'" (or "'None' is not an instance of '{}'").
void raise_not_an_instance(PyObject* object, std::string_view expected);

// Conversions by declared type; a refusal carries the note naming `parameter`.
// A `str` whose text is valid UTF-8.
bool convert_str(PyObject* object, const char* parameter, std::string& out);
// A `bool`, or one of NumPy's boolean scalars.
bool convert_bool(PyObject* object, const char* parameter, bool& out);
// An integer (or an object with an integer index) from 0 to 255; OverflowError "out of range
// integral type conversion attempted" outside.
bool convert_u8(PyObject* object, const char* parameter, std::uint8_t& out);
// The same from 0 to 4294967295.
bool convert_u32(PyObject* object, const char* parameter, std::uint32_t& out);
// The same from 0 to 18446744073709551615; the interpreter's TypeError or OverflowError outside.
bool convert_u64(PyObject* object, const char* parameter, std::uint64_t& out);
// An integer (or an object with an integer index) that fits an unsigned pointer-width integer;
// the interpreter's TypeError or OverflowError otherwise.
bool convert_usize(PyObject* object, const char* parameter, std::size_t& out);
// A float: whatever the interpreter's float conversion accepts (a float, or an object with
// `__float__` or `__index__`), with its own errors.
bool convert_f64(PyObject* object, const char* parameter, double& out);
// A `bytes` instance (or subclass), borrowed without a copy: the span lives as long as the object.
bool convert_bytes(PyObject* object, const char* parameter, ByteSpan& out);

// A file-system path: a str, or an object whose path protocol yields a str, in the interpreter's
// file-system encoding. A refusal leaves the interpreter's error set, with no note: callers word
// it themselves.
bool convert_fs_path(PyObject* object, std::filesystem::path& out);

}  // namespace trindle::py
