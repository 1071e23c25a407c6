// The `Runtime` class: construction (the class call and `load`), the owner thread and borrow
// checks, release, the identity getters, the warning controls, the model-parameter setters,
// `clear` and the JSON documents. None of the methods here releases the interpreter lock.
#include "lib/runtime.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "engine/loading/runtime_load.hpp"
#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/intake.hpp"

namespace trindle::py {
namespace {

// Counts Runtime objects that hold a native runtime: raised in wrap_runtime, lowered in
// runtime_dealloc. Relaxed order is enough, as no other data is published through it.
std::atomic<std::int64_t> live_runtimes{0};

// An unchecked cast: self must be an instance of the Runtime class, which holds for the methods
// and slots registered below.
RuntimeObject& runtime_object(PyObject* self) { return *reinterpret_cast<RuntimeObject*>(self); }

// ---------------------------------------------------------------------------------------------
// Construction.

constexpr Parameter kRuntimeParameters[] = {
    {"artifact"},
    {"process", false, true},
    {"model_parameters", false, true},
    {"mute_warnings", false, true},
};

// The path of `artifact` (see `convert_fs_path`).
bool convert_artifact_path(PyObject* artifact, std::filesystem::path& out) {
  // On success nothing more is done; the lines below run with the conversion's exception pending.
  if (convert_fs_path(artifact, out)) return true;
  // Rewrite the cause as "artifact must be a string or path-like object: {type}: {text}".
  PendingError cause = PendingError::fetch();
  // The cause was fetched first because PyObject_Str may run Python code, which must not start
  // with an exception pending.
  Ref name = cause.type ? Ref::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(cause.type.get()))) : Ref();
  Ref text_of_cause = cause.value ? Ref::steal(PyObject_Str(cause.value.get())) : Ref();
  if (!name || !text_of_cause) return false;
  // A cause of type ValueError with text "bad" ends the message with ": ValueError: bad". The type
  // raised is TypeError whatever the cause was.
  PyErr_Format(PyExc_TypeError, "artifact must be a string or path-like object: %U: %U", name.get(),
               text_of_cause.get());
  return false;
}

// The construction body shared by the class call and `load`.
PyObject* construct_runtime(PyTypeObject* type, std::span<PyObject*> slots) {
  // The slots follow the order of kRuntimeParameters: 0 artifact, 1 process, 2 model_parameters, 3
  // mute_warnings. An optional argument that wasn't given is null. Changing the order of the table
  // means changing these indices too.
  std::optional<std::string> process;
  bool mute = false;
  // None counts as not given for process and model_parameters; mute_warnings gets no such
  // treatment, and a None there goes to convert_bool.
  if (slots[1] != nullptr && slots[1] != Py_None) {
    std::string text;
    if (!convert_str(slots[1], "process", text)) return nullptr;
    process = std::move(text);
  }
  if (slots[3] != nullptr && !convert_bool(slots[3], "mute_warnings", mute)) return nullptr;
  std::filesystem::path artifact;
  if (!convert_artifact_path(slots[0], artifact)) return nullptr;
  // The simple arguments are converted before this, so a wrong type is reported without loading
  // the artifact. The string_view points into process, which lives until the function returns.
  std::unique_ptr<NativeRuntime> runtime =
      load_native_runtime(artifact, process ? std::optional<std::string_view>(*process) : std::nullopt);
  // The parameters are applied to the loaded runtime, so a bad mapping is noticed after the load;
  // the unique_ptr then destroys the runtime and no Python object is made.
  if (slots[2] != nullptr && slots[2] != Py_None) {
    ModelParameterValues values;
    if (!extract_model_parameter_values(slots[2], values)) return nullptr;
    runtime->set_model_parameters(values);
  }
  // False leaves the runtime's own setting alone; it does not unmute explicitly.
  if (mute) runtime->set_warnings_muted(true);
  return wrap_runtime(type, std::move(runtime));
}

// Turns the tuple and dict of a class call into the flat layout that parse_arguments takes, so the
// class call and load share one parser. Runtime("a", process="p") becomes the vector "a", "p" with
// positional 1 and the keyword tuple ("process",).
PyObject* runtime_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // The classic convention, laid out as a fast call.
    std::vector<PyObject*> vector;
    const Py_ssize_t positional = PyTuple_Size(args);
    // These are borrowed references; args and kwargs stay alive for the whole call and keep them
    // valid.
    for (Py_ssize_t i = 0; i < positional; ++i) vector.push_back(PyTuple_GetItem(args, i));
    Ref keywords;
    // Without keywords the tuple stays null, the same as a fast call without them.
    if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
      keywords = Ref::steal(PyTuple_New(PyDict_Size(kwargs)));
      if (!keywords) return nullptr;
      Py_ssize_t position = 0;
      Py_ssize_t index = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      // Names and values are appended in the same pass, because the value of the name at index i
      // is expected at vector position positional + i.
      while (PyDict_Next(kwargs, &position, &key, &value)) {
        // PyTuple_SetItem takes over a reference while PyDict_Next lends one, hence the Py_NewRef.
        PyTuple_SetItem(keywords.get(), index++, Py_NewRef(key));
        vector.push_back(value);
      }
    }
    PyObject* slots[std::size(kRuntimeParameters)];
    if (!parse_arguments("Runtime.__new__()", kRuntimeParameters, vector.data(), positional, keywords.get(), slots)) {
      return nullptr;
    }
    return construct_runtime(type, slots);
  });
}

// A static method, so its first argument is no class or instance. The type is therefore fetched
// from the registry, where runtime_new is handed it by CPython.
PyObject* runtime_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kRuntimeParameters)];
    if (!parse_arguments("Runtime.load()", kRuntimeParameters, args, nargs, kwnames, slots)) return nullptr;
    PyTypeObject* type = result_class_type(ClassId::Runtime);
    if (type == nullptr) return nullptr;
    return construct_runtime(type, slots);
  });
}

// Undoes wrap_runtime: destroys the native runtime, lowers the count, ends the lifetime of the
// borrow state and frees the memory.
void runtime_dealloc(PyObject* self) {
  guarded<int>(0, [&] {
    RuntimeObject& object = runtime_object(self);
    // Dropped on any thread: release runs under the interpreter lock with no call in progress.
    if (object.owner_thread != current_thread_id()) report_foreign_drop(self, kRuntimePath);
    // The pointer is cleared before the delete, so the object never refers to a runtime that is
    // being destroyed.
    if (NativeRuntime* runtime = std::exchange(object.runtime, nullptr)) {
      delete runtime;
      live_runtimes.fetch_sub(1, std::memory_order_relaxed);
    }
    // Built by placement new in wrap_runtime, so its destructor has to be called by hand.
    object.borrow_state.~atomic();
    return 0;
  });
  // Outside the guard, so the memory is returned even if the block above failed. Nothing may touch
  // self afterwards.
  free_instance(self);
}

// ---------------------------------------------------------------------------------------------
// Getters and methods.

template <RuntimeAccess access, typename Body>
PyObject* runtime_entry(PyObject* self, Body&& body) {
  // The access is a template argument, fixed where each method is defined: Shared for reads,
  // Exclusive for anything that changes the runtime.
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* { return with_runtime<access>(self, body); });
}

// The expression sees the native runtime as runtime and must yield a new reference. The borrow is
// Shared, so an expression that changes the runtime doesn't belong here.
#define TRINDLE_RUNTIME_GETTER(name, expression)                                                      \
  PyGetSetDef {                                                                                       \
    name,                                                                                             \
        [](PyObject* self, void*) -> PyObject* {                                                      \
          return runtime_entry<RuntimeAccess::Shared>(                                                \
              self, [](NativeRuntime& runtime) -> PyObject* { return expression; });                  \
        },                                                                                            \
        nullptr, nullptr, nullptr                                                                     \
  }

// The physics attribute copies the whole physics into a new object on every read; code that needs
// several parts of it should keep the object.
PyGetSetDef runtime_getters[] = {
    TRINDLE_RUNTIME_GETTER("process", new_str(runtime.runtime_metadata().process)),
    TRINDLE_RUNTIME_GETTER("artifact_id", new_str(runtime.artifact_id())),
    TRINDLE_RUNTIME_GETTER("process_id", new_str(runtime.runtime_metadata().process_key)),
    TRINDLE_RUNTIME_GETTER("color_accuracy", new_str(runtime.runtime_metadata().color_accuracy)),
    TRINDLE_RUNTIME_GETTER("physics", make_physics_view(runtime)),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// This and the next two return the JSON as a Python string and leave the parsing to the caller.
PyObject* runtime_metadata_json(PyObject* self, PyObject*) {
  return runtime_entry<RuntimeAccess::Shared>(self, [](NativeRuntime& runtime) { return new_str(runtime.metadata_json()); });
}
PyObject* runtime_physics_json(PyObject* self, PyObject*) {
  return runtime_entry<RuntimeAccess::Shared>(self, [](NativeRuntime& runtime) { return new_str(runtime.physics_json()); });
}
PyObject* runtime_exact_state_json(PyObject* self, PyObject*) {
  return runtime_entry<RuntimeAccess::Shared>(
      self, [](NativeRuntime& runtime) { return new_str(runtime.exact_runtime_state_json()); });
}
// Exclusive access means a clear is refused with RuntimeError, and doesn't wait, while another
// borrow of the same runtime is held.
PyObject* runtime_clear(PyObject* self, PyObject*) {
  return runtime_entry<RuntimeAccess::Exclusive>(self, [](NativeRuntime& runtime) {
    runtime.clear();
    return Py_NewRef(Py_None);
  });
}
PyObject* runtime_mute_warnings(PyObject* self, PyObject*) {
  return runtime_entry<RuntimeAccess::Exclusive>(self, [](NativeRuntime& runtime) {
    runtime.set_warnings_muted(true);
    return Py_NewRef(Py_None);
  });
}
PyObject* runtime_unmute_warnings(PyObject* self, PyObject*) {
  return runtime_entry<RuntimeAccess::Exclusive>(self, [](NativeRuntime& runtime) {
    runtime.set_warnings_muted(false);
    return Py_NewRef(Py_None);
  });
}
// Hands the pending texts to Python as a list of strings, without going through the warnings
// module as emit_runtime_warnings does.
PyObject* runtime_take_warnings(PyObject* self, PyObject*) {
  return runtime_entry<RuntimeAccess::Exclusive>(
      self, [](NativeRuntime& runtime) { return new_str_list(runtime.take_pending_warnings()); });
}

constexpr Parameter kSetModelParameterParameters[] = {{"name"}, {"value"}};
constexpr Parameter kSetModelParametersParameters[] = {{"mapping"}};

// The arguments are parsed before the runtime is borrowed, so a wrong call shape is reported
// first, whatever state the runtime is in.
PyObject* runtime_set_model_parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kSetModelParameterParameters)];
    if (!parse_arguments("Runtime.set_model_parameter()", kSetModelParameterParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    // The conversions run inside the exclusive borrow. If converting a value runs Python code that
    // calls back into this runtime, that inner call fails as already borrowed.
    return with_runtime<RuntimeAccess::Exclusive>(self, [&](NativeRuntime& runtime) -> PyObject* {
      std::string name;
      if (!convert_str(slots[0], "name", name)) return nullptr;
      std::complex<double> value;
      if (!extract_model_parameter_value(name, slots[1], value)) {
        // Adds the parameter's name to the pending exception's context before null passes it on.
        note_argument("value");
        return nullptr;
      }
      // A value of 1.5+2j is passed as 1.5 and 2.0; a real number has an imaginary part of 0.
      runtime.set_model_parameter(name, value.real(), value.imag());
      return Py_NewRef(Py_None);
    });
  });
}

PyObject* runtime_set_model_parameters(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kSetModelParametersParameters)];
    if (!parse_arguments("Runtime.set_model_parameters()", kSetModelParametersParameters, args, nargs, kwnames,
                         slots)) {
      return nullptr;
    }
    return with_runtime<RuntimeAccess::Exclusive>(self, [&](NativeRuntime& runtime) -> PyObject* {
      ModelParameterValues values;
      // The whole mapping is converted before set_model_parameters is called, so one bad entry
      // leaves the runtime unchanged.
      if (!extract_model_parameter_values(slots[0], values)) {
        note_argument("mapping");
        return nullptr;
      }
      runtime.set_model_parameters(values);
      return Py_NewRef(Py_None);
    });
  });
}

constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// The text before the "--" line in each doc string is what CPython offers as the signature to
// inspect; $self marks the bound argument, and load has none because it is static. The flags must
// match the C function's form: METH_NOARGS functions take two arguments, the fast ones four.
PyMethodDef runtime_methods[] = {
    {"load", fast_method(runtime_load), kFastCall | METH_STATIC,
     "load(artifact, *, process=None, model_parameters=None, mute_warnings=False)\n--\n\n"},
    {"metadata_json", runtime_metadata_json, METH_NOARGS, "metadata_json($self)\n--\n\n"},
    runtime_on_the_fly_method(RuntimeOnTheFly::BenchmarkContext),
    runtime_on_the_fly_method(RuntimeOnTheFly::SelectorOrdinals),
    runtime_on_the_fly_method(RuntimeOnTheFly::RuntimeStateCensus),
    runtime_on_the_fly_method(RuntimeOnTheFly::WarmUpF64),
    {"physics_json", runtime_physics_json, METH_NOARGS, "physics_json($self)\n--\n\n"},
    {"_exact_runtime_state_json", runtime_exact_state_json, METH_NOARGS, "_exact_runtime_state_json($self)\n--\n\n"},
    runtime_evaluation_method(RuntimeEvaluation::Evaluate),
    runtime_profiling_method(RuntimeProfiling::BenchmarkF64WallTime),
    runtime_profiling_method(RuntimeProfiling::ProfileArenaRepeated),
    runtime_profiling_method(RuntimeProfiling::Profile),
    runtime_profiling_method(RuntimeProfiling::ProfileRepeated),
    runtime_profiling_method(RuntimeProfiling::EvaluateProfile),
    runtime_evaluation_method(RuntimeEvaluation::EvaluateResolved),
    runtime_evaluation_method(RuntimeEvaluation::EvaluateWithPrec),
    runtime_evaluation_method(RuntimeEvaluation::EvaluateResolvedWithPrec),
    {"set_model_parameters", fast_method(runtime_set_model_parameters), kFastCall,
     "set_model_parameters($self, mapping)\n--\n\n"},
    {"clear", runtime_clear, METH_NOARGS, "clear($self)\n--\n\n"},
    {"set_model_parameter", fast_method(runtime_set_model_parameter), kFastCall,
     "set_model_parameter($self, name, value)\n--\n\n"},
    {"mute_warnings", runtime_mute_warnings, METH_NOARGS, "mute_warnings($self)\n--\n\n"},
    {"unmute_warnings", runtime_unmute_warnings, METH_NOARGS, "unmute_warnings($self)\n--\n\n"},
    {"take_warnings", runtime_take_warnings, METH_NOARGS, "take_warnings($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No allocator is given, so the type inherits the default one, which wrap_runtime then finds
// through its slot.
PyType_Slot runtime_slots[] = {
    {Py_tp_doc, const_cast<char*>("Runtime(artifact, *, process=None, model_parameters=None, mute_warnings=False)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(runtime_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(runtime_dealloc)},
    {Py_tp_getset, runtime_getters},
    {Py_tp_methods, runtime_methods},
    {0, nullptr},
};

}  // namespace

// Unlike the result classes this one may be called from Python, since runtime_new builds a
// complete object. It still can't be subclassed, as Py_TPFLAGS_BASETYPE isn't set.
PyType_Spec runtime_type_spec = {"velmorra._trindle.Runtime", static_cast<int>(sizeof(RuntimeObject)), 0,
                                 Py_TPFLAGS_DEFAULT, runtime_slots};

// The state is 0 when free, -1 under an exclusive borrow, and otherwise the number of shared ones.
// Two readers take it from 0 to 2; an exclusive request then finds 2 instead of 0 and fails. A
// refused borrow never waits: it sets RuntimeError and leaves held_ false, which must be checked
// before the runtime is used.
RuntimeBorrow::RuntimeBorrow(RuntimeObject& object, RuntimeAccess access) : object_(object), access_(access) {
  std::atomic<std::int64_t>& state = object.borrow_state;
  if (access == RuntimeAccess::Exclusive) {
    std::int64_t expected = 0;
    // The strong form is used because there is a single attempt, and the weak form may fail even
    // when the state is 0.
    held_ = state.compare_exchange_strong(expected, -1, std::memory_order_acquire);
    if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return;
  }
  std::int64_t current = state.load(std::memory_order_relaxed);
  while (current != -1) {
    // A failed exchange reloads current, so the loop tests again for -1 and retries with the new
    // count. Acquire order pairs with the release in the destructor, making the previous holder's
    // changes visible.
    if (state.compare_exchange_weak(current, current + 1, std::memory_order_acquire)) {
      held_ = true;
      return;
    }
  }
  PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
}

RuntimeBorrow::~RuntimeBorrow() {
  // A refused borrow changed nothing, so undoing it would corrupt the state of whoever holds the
  // runtime.
  if (!held_) return;
  if (access_ == RuntimeAccess::Exclusive) {
    // A plain store is enough: while the state is -1 no other borrow can succeed, so there is no
    // count to preserve.
    object_.borrow_state.store(0, std::memory_order_release);
  } else {
    object_.borrow_state.fetch_sub(1, std::memory_order_release);
  }
}

// Takes ownership of the runtime and makes the calling thread its owner.
PyObject* wrap_runtime(PyTypeObject* type, std::unique_ptr<NativeRuntime> runtime) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  // If the allocation fails, the unique_ptr still owns the runtime and destroys it on return.
  if (self == nullptr) return nullptr;
  RuntimeObject& object = runtime_object(self);
  object.runtime = runtime.release();
  // The allocator returns zeroed bytes, not C++ objects, so the atomic has to be constructed in
  // place before its first use.
  new (&object.borrow_state) std::atomic<std::int64_t>(0);
  object.owner_thread = current_thread_id();
  live_runtimes.fetch_add(1, std::memory_order_relaxed);
  return self;
}

// A snapshot: the count may change as soon as it has been read.
std::int64_t live_runtime_count() noexcept { return live_runtimes.load(std::memory_order_relaxed); }

}  // namespace trindle::py
