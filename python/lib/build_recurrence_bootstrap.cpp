// The build-time function that builds a staged recurrence process's bootstrap image from the build
// context and the exact bytes of its execution manifest and physics. It keeps the interpreter lock
// for its whole run.
#include "engine/recurrence/image_build/bootstrap_build.hpp"
#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"

namespace trindle::py {
namespace {

constexpr Parameter kBootstrapParameters[] = {{"context_json"}, {"execution_json"}, {"physics_json"}};

PyObject* build_recurrence_bootstrap_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kBootstrapParameters)];
    if (!parse_arguments("_build_recurrence_bootstrap_v1()", kBootstrapParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    ByteSpan context_json;
    ByteSpan execution_json;
    ByteSpan physics_json;
    if (!convert_bytes(slots[0], "context_json", context_json) ||
        !convert_bytes(slots[1], "execution_json", execution_json) ||
        !convert_bytes(slots[2], "physics_json", physics_json)) {
      return nullptr;
    }
    const std::vector<std::uint8_t> image = build_recurrence_bootstrap_image(context_json, execution_json, physics_json);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(image.data()), static_cast<Py_ssize_t>(image.size()));
  });
}

}  // namespace

PyMethodDef build_recurrence_bootstrap_v1_def = {
    "_build_recurrence_bootstrap_v1",
    fast_method(build_recurrence_bootstrap_v1),
    METH_FASTCALL | METH_KEYWORDS,
    "_build_recurrence_bootstrap_v1(context_json, execution_json, physics_json)\n--\n\n"};

}  // namespace trindle::py
