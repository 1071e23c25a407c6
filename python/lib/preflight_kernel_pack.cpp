// The build-time function that preflights a prepared kernel pack: every evaluator of the pack is
// loaded once and released, and their number returned. It keeps the interpreter lock for its
// whole run.
#include <filesystem>
#include <string>

#include "engine/loading/kernel_pack_preflight.hpp"
#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"

namespace trindle::py {
namespace {

constexpr Parameter kPreflightParameters[] = {{"manifest_path"}, {"payload_root"}};

// The path protocol's TypeError carries the note naming the parameter.
bool convert_preflight_path(PyObject* object, const char* parameter, std::filesystem::path& out) {
  if (convert_fs_path(object, out)) return true;
  note_argument(parameter);
  return false;
}

PyObject* preflight_eager_kernel_pack_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kPreflightParameters)];
    if (!parse_arguments("_preflight_eager_kernel_pack()", kPreflightParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    std::filesystem::path manifest_path;
    std::filesystem::path payload_root;
    if (!convert_preflight_path(slots[0], "manifest_path", manifest_path) ||
        !convert_preflight_path(slots[1], "payload_root", payload_root)) {
      return nullptr;
    }
    return PyLong_FromUnsignedLongLong(preflight_eager_kernel_pack(manifest_path, payload_root));
  });
}

}  // namespace

PyMethodDef preflight_eager_kernel_pack_def = {
    "_preflight_eager_kernel_pack",
    fast_method(preflight_eager_kernel_pack_entry),
    METH_FASTCALL | METH_KEYWORDS,
    "_preflight_eager_kernel_pack(manifest_path, payload_root)\n--\n\n"};

}  // namespace trindle::py
