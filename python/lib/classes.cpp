/*
 * Supplies the type objects of the module's classes, the checks that tie an instance to its
 * thread, and helpers that release instances or build Python values. A ClassId is the common index
 * into the class entries and the type cells, and class_type joins the two. The builders return a
 * new reference, or nullptr with the interpreter's error pending.
 */
#include "lib/classes.hpp"

#include <array>
#include <atomic>

#include <fmt/core.h>

#include "lib/errors.hpp"
#include "lib/type_cell.hpp"

namespace trindle::py {
namespace {

struct ClassEntry {
  const char* name;
  PyType_Spec* spec;
};

// Indexed by the numeric value of ClassId, so the entries must keep the order of that enumeration.
const std::array<ClassEntry, kClassCount> kClassEntries = {{
    {"Runtime", &runtime_type_spec},
    {"ProcessPhysics", &process_physics_type_spec},
    {"ExternalParticle", &external_particle_type_spec},
    {"HelicityConfiguration", &helicity_configuration_type_spec},
    {"ColorFlow", &color_flow_type_spec},
    {"ContractedColorComponent", &contracted_color_component_type_spec},
    {"ReductionGroup", &reduction_group_type_spec},
    {"PhysicsReduction", &physics_reduction_type_spec},
    {"ModelParameter", &model_parameter_type_spec},
    {"ResolvedEvaluation", &resolved_evaluation_type_spec},
    {"TargetInfo", &target_info_type_spec},
}};

std::array<TypeCell, kClassCount> class_cells;

}  // namespace

const char* class_name(ClassId id) noexcept { return kClassEntries[static_cast<std::size_t>(id)].name; }

PyTypeObject* class_type(ClassId id) {
  const auto index = static_cast<std::size_t>(id);
  return reinterpret_cast<PyTypeObject*>(
      class_cells[index].get([&] { return PyType_FromSpec(kClassEntries[index].spec); }));
}

PyTypeObject* result_class_type(ClassId id) {
  PyTypeObject* type = class_type(id);
  if (type != nullptr) return type;
  // Writing out the interpreter's error also clears it, which leaves room for the internal failure
  // raised next.
  PyErr_WriteUnraisable(nullptr);
  raise_internal_failure(fmt::format("failed to create type object for `{}`", class_name(id)));
  return nullptr;
}

// The system reuses a thread's identifier once the thread has ended, so each thread instead takes
// a token of its own on first use, from a counter that never hands one out twice.
std::uint64_t current_thread_id() noexcept {
  static std::atomic<std::uint64_t> next_token{1};
  // Only uniqueness matters and no other data is published through the counter, so relaxed
  // ordering is enough.
  thread_local const std::uint64_t token = next_token.fetch_add(1, std::memory_order_relaxed);
  return token;
}

bool check_owner_thread(std::uint64_t owner, const char* path) {
  if (current_thread_id() == owner) return true;
  raise_internal_failure(fmt::format("{} is unsendable, but sent to another thread", path));
  return false;
}

void report_foreign_drop(PyObject* object, const char* path) {
  // A release can happen while another exception is travelling. It is set aside because the report
  // below would otherwise replace and then clear it.
  PendingError pending = PendingError::fetch();
  const std::string message = fmt::format("{} is unsendable, but is being dropped on another thread", path);
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  // The report names the type: the instance itself is being released and must not be revived.
  PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(Py_TYPE(object)));
  pending.restore();
}

void free_instance(PyObject* self) {
  // The type is read first because `self` is gone after the free slot runs. Its reference is
  // dropped last, as the instance's reference may be the one keeping the type alive.
  PyTypeObject* type = Py_TYPE(self);
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

PyObject* new_str(const std::string& text) {
  // Text that is not valid UTF-8 gives nullptr with a UnicodeDecodeError.
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* new_u64(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* new_i64(std::int64_t value) { return PyLong_FromLongLong(value); }
PyObject* new_float(double value) { return PyFloat_FromDouble(value); }
PyObject* new_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyObject* new_str_list(const std::vector<std::string>& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = new_str(items[i]);
    // Returning drops the half-filled list; its unset positions are null, which list deallocation
    // accepts.
    if (item == nullptr) return nullptr;
    // The list takes over the reference to the item, so it is not released here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* new_float_list(const double* values, std::size_t count) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  // A count of zero gives an empty list without reading `values`.
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace trindle::py
