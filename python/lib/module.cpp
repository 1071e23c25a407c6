// The extension module "_trindle": its definition and the execution step that registers every
// public name, in a fixed order, each also appended to the module's `__all__`.
//
// The interpreter lock, entry by entry (every entry is called with it held):
//
//   entry                                                   | lock
//   --------------------------------------------------------+------------------------------------
//   `Runtime` construction and `load` (the whole load)      | kept
//   `Runtime` getters, JSON documents, warning controls,    | kept
//     model-parameter setters, `clear`                      |
//   `evaluate`, `evaluate_with_prec`, `evaluate_resolved`,  | kept, engine work included
//     `evaluate_resolved_with_prec`                         |
//   `profile`, `evaluate_profile`, `profile_repeated`,      | kept, engine work included
//     `_profile_arena_repeated`, `_benchmark_f64_wall_time` |
//   result-class getters and `ResolvedEvaluation.total`     | kept
//   `abi_version`, `package_version`,                       | kept
//     `native_build_inputs_sha256`, `target_info`           |
//   `_preflight_eager_kernel_pack`,                         | kept, engine work included
//     `_compile_ostrel_plane_application_v2`,               |
//     `_build_recurrence_bootstrap_v1`,                     |
//     `_eager_direct_descriptor_v1`                         |
//   `_load_eager_reduction_groups_v1`,                      | released from before the opening of
//     `_load_eager_exact_sections_v1`,                      |   the artifact until after the check
//     `_load_recurrence_exact_sections_v1`                  |   of its kind; taken back before the
//                                                           |   error is raised or the result built
//   `_lower_eager_runtime_v1`                               | kept for the intake, the input view and
//                                                           |   the parse of the input; released
//                                                           |   around the lowering, the selector
//                                                           |   census and the publication; taken
//                                                           |   back before the error is raised or
//                                                           |   the result built
//   `_lower_recurrence_direct_v2`                           | released around the lowering driver
//                                                           |   alone, once every input is copied
//                                                           |   out of its Python objects; taken
//                                                           |   back before the error is raised or
//                                                           |   the report built; each progress
//                                                           |   event takes it for its callback
//   `_validate_recurrence_template_input_v1`                | kept for the intake of the input;
//                                                           |   released around its digest, reading
//                                                           |   and validation; taken back before
//                                                           |   its arrays are let go and the error
//                                                           |   raised or the report built
//   `_build_on_the_fly_process_seeds_v1`,                   | released around the whole build or
//     `_build_on_the_fly_process_seed_v1`,                  |   inspection, once every byte
//     `_inspect_on_the_fly_process_seed_v1`                 |   argument is copied; taken back
//                                                           |   before the error is raised or the
//                                                           |   result built
//   release of every instance                               | kept

#include <string>

#include "lib/classes.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"

namespace trindle::py {
namespace {

struct ExceptionEntry {
  const char* name;
  PyObject* (*type)();
};

constexpr ExceptionEntry kExceptions[] = {
    {"TrindleError", trindle_error_type},
    {"ArtifactError", artifact_error_type},
    {"CompatibilityError", compatibility_error_type},
    {"EvaluationError", evaluation_error_type},
    {"SelectorError", selector_error_type},
    {"ModelParameterError", model_parameter_error_type},
};

constexpr ClassId kClasses[] = {
    ClassId::Runtime,        ClassId::ProcessPhysics,     ClassId::ExternalParticle, ClassId::HelicityConfiguration,
    ClassId::ColorFlow,      ClassId::ContractedColorComponent, ClassId::ReductionGroup, ClassId::PhysicsReduction,
    ClassId::ModelParameter, ClassId::ResolvedEvaluation, ClassId::TargetInfo,
};

// A function whose body is not built yet is absent; it takes its place here when it is.
PyMethodDef* const kFunctions[] = {
    &abi_version_def,
    &package_version_def,
    &native_build_inputs_sha256_def,
    &target_info_def,
    &preflight_eager_kernel_pack_def,
    &compile_ostrel_plane_application_v2_def,
    &build_recurrence_bootstrap_v1_def,
    &eager_direct_descriptor_v1_def,
    &load_eager_reduction_groups_v1_def,
    &load_eager_exact_sections_v1_def,
    &load_recurrence_exact_sections_v1_def,
    &lower_eager_runtime_v1_def,
    &lower_recurrence_direct_v2_def,
    &validate_recurrence_template_input_v1_def,
    &build_on_the_fly_process_seeds_v1_def,
    &build_on_the_fly_process_seed_v1_def,
    &inspect_on_the_fly_process_seed_v1_def,
};

// Appends `name` to `__all__` (creating the list on first use), then sets the attribute.
bool add_public(PyObject* module, PyObject* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return false;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
    return false;
  }
  if (PyList_Append(all.get(), name) != 0) return false;
  return PyObject_SetAttr(module, name, value) == 0;
}

int trindle_module_exec(PyObject* module) {
  return guarded(-1, [&]() -> int {
    if (module == nullptr) return -1;
    if (!PyModule_Check(module)) {
      Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(module)));
      if (type_name) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'module'", type_name.get());
      return -1;
    }
    for (const ExceptionEntry& entry : kExceptions) {
      PyObject* type = entry.type();
      if (type == nullptr) return -1;
      Ref name = Ref::steal(PyUnicode_FromString(entry.name));
      if (!name || !add_public(module, name.get(), type)) return -1;
    }
    for (const ClassId id : kClasses) {
      PyTypeObject* type = class_type(id);
      if (type == nullptr) return -1;
      Ref name = Ref::steal(PyUnicode_FromString(class_name(id)));
      if (!name || !add_public(module, name.get(), reinterpret_cast<PyObject*>(type))) return -1;
    }
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef* definition : kFunctions) {
      Ref function = Ref::steal(PyCFunction_NewEx(definition, module, module_name.get()));
      if (!function) return -1;
      Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
      if (!name) return -1;
      if (!PyUnicode_Check(name.get())) {
        PyErr_SetString(PyExc_TypeError, "a function's `__name__` must be a string");
        return -1;
      }
      if (!add_public(module, name.get(), function.get())) return -1;
    }
#ifdef TRINDLE_PYTHON_TEST_SEAMS
    if (!add_test_seams(module)) return -1;
#endif
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(trindle_module_exec)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_trindle",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace trindle::py

extern "C" PyMODINIT_FUNC PyInit__trindle(void) {
  return PyModuleDef_Init(&trindle::py::module_definition);
}
