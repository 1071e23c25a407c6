// The setters through which the module's plain result dictionaries are filled: each makes the key
// a str, converts one native value into a new Python object, inserts the pair and reports a
// refused insertion as the pending Python exception (a SystemError when the interpreter set none).
// A setter consumes its value; on failure the dictionary is left as it was.
//
// Conversions: unsigned and signed integers to int of the same value, texts to str, absent
// optional values to None, vectors to lists made at their final length, rows (std::tuple) to
// tuples in field order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/python.hpp"

namespace trindle::py {

// ---------------------------------------------------------------------------------------------
// Conversions into new Python objects (nullptr with the interpreter's error set).

PyObject* result_value(const std::string& text);
PyObject* result_value(bool value);
PyObject* result_value(double value);

template <typename Integer>
  requires std::is_integral_v<Integer>
PyObject* result_value(Integer value) {
  if constexpr (std::is_signed_v<Integer>) {
    return PyLong_FromLongLong(static_cast<long long>(value));
  } else {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
  }
}

template <typename T>
PyObject* result_value(const std::optional<T>& value);
template <typename T>
PyObject* result_value(const std::vector<T>& values);
template <typename... T>
PyObject* result_value(const std::tuple<T...>& row);

template <typename T>
PyObject* result_value(const std::optional<T>& value) {
  if (!value) return Py_NewRef(Py_None);
  return result_value(*value);
}

template <typename T>
PyObject* result_value(const std::vector<T>& values) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = result_value(values[i]);
    if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) != 0) return nullptr;
  }
  return list.release();
}

template <typename... T>
PyObject* result_value(const std::tuple<T...>& row) {
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(T))));
  if (!tuple) return nullptr;
  bool filled = true;
  Py_ssize_t position = 0;
  std::apply(
      [&](const auto&... field) {
        ((filled = filled && [&] {
            PyObject* item = result_value(field);
            return item != nullptr && PyTuple_SetItem(tuple.get(), position++, item) == 0;
          }()),
         ...);
      },
      row);
  return filled ? tuple.release() : nullptr;
}

// A list of `rows`, each made a tuple by `as_row` (a callable returning a std::tuple).
template <typename Row, typename AsRow>
PyObject* result_rows(const std::vector<Row>& rows, AsRow&& as_row) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PyObject* item = result_value(as_row(rows[i]));
    if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) != 0) return nullptr;
  }
  return list.release();
}

// ---------------------------------------------------------------------------------------------
// Setters with a caller-supplied key. False with the Python exception pending on failure.

// Inserts `value` (a new reference, handed over; nullptr: its error is already set).
bool dict_set_object(PyObject* dict, const char* key, PyObject* value);
// Appends `item` (a new reference, handed over) to `list`.
bool list_append(PyObject* list, PyObject* item);

bool dict_set_string(PyObject* dict, const char* key, std::string&& value);
bool dict_set_str(PyObject* dict, const char* key, std::string_view value);
bool dict_set_bool(PyObject* dict, const char* key, bool value);
bool dict_set_f64(PyObject* dict, const char* key, double value);
bool dict_set_u64(PyObject* dict, const char* key, std::uint64_t value);
bool dict_set_u32(PyObject* dict, const char* key, std::uint32_t value);
bool dict_set_i32_list(PyObject* dict, const char* key, std::vector<std::int32_t>&& values);
bool dict_set_u32_list(PyObject* dict, const char* key, std::vector<std::uint32_t>&& values);
bool dict_set_u32_pairs(PyObject* dict, const char* key, std::vector<std::pair<std::uint32_t, std::uint32_t>>&& pairs);

// ---------------------------------------------------------------------------------------------
// Setters with a fixed key.

// "schema_version" = 1.
bool dict_set_schema_version_1(PyObject* dict);
// "prepared_kernel_inventory_count" = the count, or None.
bool dict_set_prepared_kernel_inventory_count(PyObject* dict, std::optional<std::uint64_t> count);
// "sector_ids" = list of int.
bool dict_set_sector_ids(PyObject* dict, std::vector<std::uint32_t>&& sector_ids);
// "resolved_helicities" = list of lists of int.
bool dict_set_resolved_helicities(PyObject* dict, std::vector<std::vector<std::int32_t>>&& helicities);
// "amplitude_destinations" = list of (int, int or None).
bool dict_set_amplitude_destinations(PyObject* dict,
                                     std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>&& pairs);
// "counts" = one 4-tuple of int.
bool dict_set_counts(PyObject* dict, const std::array<std::uint32_t, 4>& counts);
// "momentum_forms" = list of (int, int).
bool dict_set_momentum_forms(PyObject* dict, std::vector<std::pair<std::uint64_t, std::uint32_t>>&& forms);
// "momentum_terms" = list of (int, int).
bool dict_set_momentum_terms(PyObject* dict, std::vector<std::pair<std::uint32_t, std::int32_t>>&& terms);

}  // namespace trindle::py
