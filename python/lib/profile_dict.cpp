/*
 * Builds the profile dict by expanding the report's field list macro into one insertion per field,
 * with the profile_value overload chosen by the field's C++ type.
 */
#include "lib/profile_dict.hpp"

#include <string>
#include <vector>

#include "lib/classes.hpp"
#include "lib/result_dict.hpp"

namespace trindle::py {
namespace {

PyObject* profile_value(double value) { return new_float(value); }
PyObject* profile_value(std::uint64_t value) { return new_u64(value); }
PyObject* profile_value(const std::string& value) { return new_str(value); }
PyObject* profile_value(const std::vector<double>& values) { return new_float_list(values.data(), values.size()); }
PyObject* profile_value(const std::vector<std::uint64_t>& values) { return new_int_list(values); }

}  // namespace

PyObject* native_profile_to_dict(const NativeProfileReport& report, std::uint64_t points) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict || !dict_set_object(dict.get(), "points", new_u64(points))) return nullptr;
// The field name serves as both key and member, so a field added to the list appears here too,
// provided a profile_value overload accepts its type.
#define TRINDLE_PROFILE_DICT_ENTRY(name, kind) \
  if (!dict_set_object(dict.get(), #name, profile_value(report.name))) return nullptr;
  TRINDLE_NATIVE_PROFILE_FIELDS(TRINDLE_PROFILE_DICT_ENTRY)
#undef TRINDLE_PROFILE_DICT_ENTRY
  return dict.release();
}

}  // namespace trindle::py
