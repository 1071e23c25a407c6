// A generic JSON value as plain Python values, for the documents the build-time readers return.
#pragma once

#include "lib/python.hpp"

namespace trindle {
class JsonValue;
}

namespace trindle::py {

// A new Python object for `value`: null to None, booleans to bool, integers to int of the same
// value (an unsigned one above the i64 range included), other numbers to float, strings to str,
// arrays to lists in order and objects to dicts whose keys are inserted in ascending byte order,
// at any depth. nullptr with the Python exception pending on failure, everything converted so
// far released. Holds the interpreter lock.
PyObject* json_value_to_python(const JsonValue& value);

}  // namespace trindle::py
