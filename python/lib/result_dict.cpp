/*
 * Converts native values to Python objects and stores them in result dicts and lists. The typed
 * setters pass the new reference from result_value straight to dict_set_object, which owns it from
 * then on and treats nullptr as a failed conversion, so they need no checks of their own. Setters
 * that take an rvalue use it up during the call.
 */
#include "lib/result_dict.hpp"

namespace trindle::py {
namespace {

// result_value has an overload for std::tuple but none for std::pair, so pairs are rebuilt as
// two-field rows. The pair (3, nullopt) thus reaches Python as (3, None).
template <typename A, typename B>
std::vector<std::tuple<A, B>> pair_rows(std::vector<std::pair<A, B>>&& pairs) {
  std::vector<std::tuple<A, B>> rows;
  rows.reserve(pairs.size());
  for (auto& [a, b] : pairs) rows.emplace_back(std::move(a), std::move(b));
  pairs = {};
  return rows;
}

// Converts `value` and inserts it under `key`; the value is released afterwards either way.
template <typename T>
bool dict_set_converted(PyObject* dict, const char* key, T&& value) {
  // Callers pass rvalues, so T is a plain type and this is a real local that takes over the
  // contents and frees them on return. With an lvalue, T would be a reference and nothing would be
  // consumed.
  const T consumed = std::forward<T>(value);
  return dict_set_object(dict, key, result_value(consumed));
}

}  // namespace

PyObject* result_value(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
// For a bool this exact overload wins over the integer template, so Python gets True or False and
// not 1 or 0. The new reference matches the one that the setters drop.
PyObject* result_value(bool value) { return Py_NewRef(value ? Py_True : Py_False); }
PyObject* result_value(double value) { return PyFloat_FromDouble(value); }

bool dict_set_object(PyObject* dict, const char* key, PyObject* value) {
  // PyDict_SetItemString takes its own reference and does not steal, so ours must be dropped
  // whether or not the insertion succeeds.
  Ref owned = Ref::steal(value);
  if (!owned) return false;
  if (PyDict_SetItemString(dict, key, owned.get()) == 0) return true;
  // Makes sure that false comes with a pending exception even if the interpreter set none.
  if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "result dictionary refused an entry");
  return false;
}

bool list_append(PyObject* list, PyObject* item) {
  // PyList_Append adds its own reference too, unlike PyList_SetItem, which steals the one it is
  // given.
  Ref owned = Ref::steal(item);
  if (!owned) return false;
  if (PyList_Append(list, owned.get()) == 0) return true;
  if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "result list refused an item");
  return false;
}

bool dict_set_string(PyObject* dict, const char* key, std::string&& value) {
  return dict_set_converted(dict, key, std::move(value));
}
bool dict_set_str(PyObject* dict, const char* key, std::string_view value) {
  return dict_set_object(dict, key, PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}
bool dict_set_bool(PyObject* dict, const char* key, bool value) { return dict_set_object(dict, key, result_value(value)); }
bool dict_set_f64(PyObject* dict, const char* key, double value) { return dict_set_object(dict, key, result_value(value)); }
bool dict_set_u64(PyObject* dict, const char* key, std::uint64_t value) {
  return dict_set_object(dict, key, result_value(value));
}
bool dict_set_u32(PyObject* dict, const char* key, std::uint32_t value) {
  return dict_set_object(dict, key, result_value(value));
}
bool dict_set_i32_list(PyObject* dict, const char* key, std::vector<std::int32_t>&& values) {
  return dict_set_converted(dict, key, std::move(values));
}
bool dict_set_u32_list(PyObject* dict, const char* key, std::vector<std::uint32_t>&& values) {
  return dict_set_converted(dict, key, std::move(values));
}
bool dict_set_u32_pairs(PyObject* dict, const char* key, std::vector<std::pair<std::uint32_t, std::uint32_t>>&& pairs) {
  return dict_set_object(dict, key, result_value(pair_rows(std::move(pairs))));
}

bool dict_set_schema_version_1(PyObject* dict) { return dict_set_u32(dict, "schema_version", 1); }
bool dict_set_prepared_kernel_inventory_count(PyObject* dict, std::optional<std::uint64_t> count) {
  // An absent count still creates the key, with None as its value.
  return dict_set_object(dict, "prepared_kernel_inventory_count", result_value(count));
}
bool dict_set_sector_ids(PyObject* dict, std::vector<std::uint32_t>&& sector_ids) {
  return dict_set_u32_list(dict, "sector_ids", std::move(sector_ids));
}
bool dict_set_resolved_helicities(PyObject* dict, std::vector<std::vector<std::int32_t>>&& helicities) {
  return dict_set_converted(dict, "resolved_helicities", std::move(helicities));
}
bool dict_set_amplitude_destinations(PyObject* dict,
                                     std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>&& pairs) {
  return dict_set_object(dict, "amplitude_destinations", result_value(pair_rows(std::move(pairs))));
}
bool dict_set_counts(PyObject* dict, const std::array<std::uint32_t, 4>& counts) {
  // result_value has no overload for std::array, so the four counts are spread into a tuple: {1,
  // 2, 3, 4} becomes (1, 2, 3, 4).
  return dict_set_object(dict, "counts", result_value(std::tuple(counts[0], counts[1], counts[2], counts[3])));
}
bool dict_set_momentum_forms(PyObject* dict, std::vector<std::pair<std::uint64_t, std::uint32_t>>&& forms) {
  return dict_set_object(dict, "momentum_forms", result_value(pair_rows(std::move(forms))));
}
bool dict_set_momentum_terms(PyObject* dict, std::vector<std::pair<std::uint32_t, std::int32_t>>&& terms) {
  return dict_set_object(dict, "momentum_terms", result_value(pair_rows(std::move(terms))));
}

}  // namespace trindle::py
