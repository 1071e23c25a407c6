/*
 * Converts a JSON tree by mutual recursion: `json_value_to_python` handles scalars itself and
 * hands arrays and objects to helpers that call it again for each child. Every step returns a new
 * reference or nullptr with an exception pending. Containers stay in a `Ref` until complete, so a
 * failure at any depth releases the partial result on the way out.
 */
#include "lib/json_to_python.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "json/json_value.hpp"
#include "lib/result_dict.hpp"

namespace trindle::py {
namespace {

PyObject* json_array_to_python(const JsonArray& elements) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(elements.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    PyObject* item = json_value_to_python(elements[i]);
    // `PyList_SetItem` takes over `item` even when it fails, so it must not be released here.
    if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) != 0) return nullptr;
  }
  return list.release();
}

// Members inserted in ascending byte order of their names, the last of a repeated name kept, as
// a parsed document holds them whatever order the object was built in.
PyObject* json_object_to_python(const JsonObject& members) {
  std::vector<std::uint32_t> order;
  parsed_member_order(members, order);
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  // For members b:1, a:2, a:3 the positions are 2, 0, giving a:3, then b:1.
  for (const std::uint32_t position : order) {
    const JsonMember& member = members[position];
    Ref key = Ref::steal(result_value(member.first));
    if (!key) return nullptr;
    Ref item = Ref::steal(json_value_to_python(member.second));
    if (!item) return nullptr;
    // Unlike the list call, this takes its own references, so both `Ref`s still release theirs.
    if (PyDict_SetItem(dict.get(), key.get(), item.get()) != 0) {
      if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "result dictionary refused an entry");
      return nullptr;
    }
  }
  return dict.release();
}

}  // namespace

PyObject* json_value_to_python(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return Py_NewRef(Py_None);
    case JsonValue::Kind::Bool:
      return result_value(value.as_bool());
    case JsonValue::Kind::Unsigned:
      return result_value(value.as_unsigned());
    case JsonValue::Kind::Signed:
      return result_value(value.as_signed());
    case JsonValue::Kind::Float:
      return result_value(value.as_float());
    case JsonValue::Kind::String:
      return result_value(value.as_string());
    case JsonValue::Kind::Array:
      return json_array_to_python(value.as_array());
    case JsonValue::Kind::Object:
      return json_object_to_python(value.as_object());
  }
  PyErr_SetString(PyExc_SystemError, "JSON value of an unknown kind");
  return nullptr;
}

}  // namespace trindle::py
