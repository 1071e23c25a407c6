// The `Runtime` instance: one loaded engine runtime, the borrow flag that keeps overlapping calls
// away from it, and the thread that owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/native_runtime/native_runtime.hpp"
#include "lib/classes.hpp"
#include "lib/python.hpp"

namespace trindle::py {

struct RuntimeObject {
  PyObject_HEAD
  NativeRuntime* runtime;
  std::atomic<std::int64_t> borrow_state;  // 0 free, n > 0 shared borrows, -1 one exclusive borrow
  std::uint64_t owner_thread;
};

inline constexpr const char* kRuntimePath = "_trindle::Runtime";

enum class RuntimeAccess { Shared, Exclusive };

// A borrow of a runtime, released when dropped; an empty one (RuntimeError "Already borrowed" or
// "Already mutably borrowed" raised) when the flag refuses it.
class RuntimeBorrow {
 public:
  RuntimeBorrow(RuntimeObject& object, RuntimeAccess access);
  ~RuntimeBorrow();
  RuntimeBorrow(const RuntimeBorrow&) = delete;
  RuntimeBorrow& operator=(const RuntimeBorrow&) = delete;
  explicit operator bool() const noexcept { return held_; }

 private:
  RuntimeObject& object_;
  RuntimeAccess access_;
  bool held_ = false;
};

// The entry checks of every `Runtime` method and getter after argument parsing: the owner thread,
// then the borrow; then `body(runtime)` under that borrow.
template <RuntimeAccess access, typename Body>
PyObject* with_runtime(PyObject* self, Body&& body) {
  auto& object = *reinterpret_cast<RuntimeObject*>(self);
  if (!check_owner_thread(object.owner_thread, kRuntimePath)) return nullptr;
  RuntimeBorrow borrow(object, access);
  if (!borrow) return nullptr;
  return body(*object.runtime);
}

// A new `Runtime` of `type` owning `runtime`, bound to the calling thread; nullptr with the
// interpreter's error (the runtime dropped) when the object cannot be made.
PyObject* wrap_runtime(PyTypeObject* type, std::unique_ptr<NativeRuntime> runtime);

// The method-table entries of the evaluation methods (runtime_evaluation.cpp).
enum class RuntimeEvaluation { Evaluate, EvaluateResolved, EvaluateWithPrec, EvaluateResolvedWithPrec };
PyMethodDef runtime_evaluation_method(RuntimeEvaluation which);

// The method-table entries of the profiling and benchmark methods (runtime_profiling.cpp).
enum class RuntimeProfiling { BenchmarkF64WallTime, ProfileArenaRepeated, Profile, ProfileRepeated, EvaluateProfile };
PyMethodDef runtime_profiling_method(RuntimeProfiling which);

// The method-table entries of the on-the-fly introspections and the warm-up (runtime_on_the_fly.cpp).
enum class RuntimeOnTheFly { BenchmarkContext, SelectorOrdinals, RuntimeStateCensus, WarmUpF64 };
PyMethodDef runtime_on_the_fly_method(RuntimeOnTheFly which);

}  // namespace trindle::py
