// The module's eleven classes: their type objects (built from type specifications on first need
// and kept for the life of the process), the instance layouts of the read-only result classes,
// and the thread binding shared by `Runtime` and `ResolvedEvaluation`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/python.hpp"

namespace trindle {
class NativeRuntime;
}

namespace trindle::py {

// In registration order.
enum class ClassId : std::uint8_t {
  Runtime,
  ProcessPhysics,
  ExternalParticle,
  HelicityConfiguration,
  ColorFlow,
  ContractedColorComponent,
  ReductionGroup,
  PhysicsReduction,
  ModelParameter,
  ResolvedEvaluation,
  TargetInfo,
};
inline constexpr std::size_t kClassCount = 11;

// The class's name, as registered.
const char* class_name(ClassId id) noexcept;

// The class's type object (borrowed), built on first need; nullptr with a Python error set when
// the interpreter refuses it.
PyTypeObject* class_type(ClassId id);

// The same for a body that makes a result object: a refusal is reported as unraisable and then
// raised as the internal failure "failed to create type object for `{}`".
PyTypeObject* result_class_type(ClassId id);

// The type specifications, one per class, each defined beside its class.
extern PyType_Spec runtime_type_spec;
extern PyType_Spec process_physics_type_spec;
extern PyType_Spec external_particle_type_spec;
extern PyType_Spec helicity_configuration_type_spec;
extern PyType_Spec color_flow_type_spec;
extern PyType_Spec contracted_color_component_type_spec;
extern PyType_Spec reduction_group_type_spec;
extern PyType_Spec physics_reduction_type_spec;
extern PyType_Spec model_parameter_type_spec;
extern PyType_Spec resolved_evaluation_type_spec;
extern PyType_Spec target_info_type_spec;

// ---------------------------------------------------------------------------------------------
// Thread binding.

// The identity of the calling thread: never the same for two threads of the process, even when
// one has ended before the other began.
std::uint64_t current_thread_id() noexcept;

// Raises the internal failure "{path} is unsendable, but sent to another thread" unless the
// calling thread is `owner`.
bool check_owner_thread(std::uint64_t owner, const char* path);

// Reports the unraisable RuntimeError "{path} is unsendable, but is being dropped on another
// thread" for an instance being released (the report names its type), keeping any exception
// already pending.
void report_foreign_drop(PyObject* object, const char* path);

// Frees an instance through its type's free slot and drops the reference the instance held on its
// heap type.
void free_instance(PyObject* self);

// ---------------------------------------------------------------------------------------------
// Result objects: an object header and one owned plain record.

template <typename Record>
struct RecordObject {
  PyObject_HEAD
  Record* record;
};

template <typename Record>
const Record& record_of(PyObject* self) noexcept {
  return *reinterpret_cast<RecordObject<Record>*>(self)->record;
}

// A new instance of class `id` owning `record`; nullptr with a Python error set (the record is
// released) when the object cannot be made.
template <typename Record>
PyObject* make_record_object(ClassId id, Record record) {
  PyTypeObject* type = result_class_type(id);
  if (type == nullptr) return nullptr;
  auto* owned = new Record(std::move(record));
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* object = alloc(type, 0);
  if (object == nullptr) {
    delete owned;
    return nullptr;
  }
  reinterpret_cast<RecordObject<Record>*>(object)->record = owned;
  return object;
}

// The release entry of a result class.
template <typename Record>
void release_record_object(PyObject* self) {
  delete std::exchange(reinterpret_cast<RecordObject<Record>*>(self)->record, nullptr);
  free_instance(self);
}

// ---------------------------------------------------------------------------------------------
// Conversions of plain values into new Python objects.

PyObject* new_str(const std::string& text);
PyObject* new_u64(std::uint64_t value);
PyObject* new_i64(std::int64_t value);
PyObject* new_float(double value);
PyObject* new_bool(bool value);
PyObject* new_str_list(const std::vector<std::string>& items);
PyObject* new_float_list(const double* values, std::size_t count);

template <typename Integer>
PyObject* new_int_list(const std::vector<Integer>& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = std::is_signed_v<Integer> ? new_i64(static_cast<std::int64_t>(items[i]))
                                               : new_u64(static_cast<std::uint64_t>(items[i]));
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// ---------------------------------------------------------------------------------------------
// Results the `Runtime` methods make (results.cpp).

// The stored fields of a `ResolvedEvaluation`.
struct ResolvedEvaluationFields {
  std::vector<std::string> helicity_ids;
  std::vector<std::string> color_ids;
  std::string color_accuracy;
  Ref values;  // the nested value lists
  Ref totals;  // one float per point
  std::uint64_t shape[3] = {0, 0, 0};
  std::uint32_t precision = 16;
};

// A new `ResolvedEvaluation` bound to the calling thread.
PyObject* make_resolved_evaluation(ResolvedEvaluationFields fields);

// A new `ProcessPhysics` view of the runtime's process physics, or the physics cell's error.
PyObject* make_physics_view(const NativeRuntime& runtime);

// Issues the runtime's pending warnings through `warnings.warn`, in order; false with the
// exception set when the import or a call fails (the remaining texts are dropped).
bool emit_runtime_warnings(NativeRuntime& runtime);

// The number of `Runtime` instances holding an engine runtime (kept for the tests).
std::int64_t live_runtime_count() noexcept;

}  // namespace trindle::py
