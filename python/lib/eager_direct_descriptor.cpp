// The build-time function that writes the eager direct descriptor of a prepared plane
// application. It keeps the interpreter lock for its whole run.
#include "evaluator/eager_direct_descriptor.hpp"
#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"

namespace trindle::py {
namespace {

constexpr Parameter kEagerDescriptorParameters[] = {
    {"source_application"}, {"input_complex_count"}, {"output_complex_count"}};

// The label that names the application in the engine's messages.
constexpr std::string_view kPreparedEagerApplicationLabel = "<prepared eager application>";

PyObject* eager_direct_descriptor_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kEagerDescriptorParameters)];
    if (!parse_arguments("_eager_direct_descriptor_v1()", kEagerDescriptorParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    ByteSpan source_application;
    std::uint32_t input_complex_count = 0;
    std::uint32_t output_complex_count = 0;
    if (!convert_bytes(slots[0], "source_application", source_application) ||
        !convert_u32(slots[1], "input_complex_count", input_complex_count) ||
        !convert_u32(slots[2], "output_complex_count", output_complex_count)) {
      return nullptr;
    }
    const EagerDirectDescriptor descriptor = eager_direct_descriptor(
        source_application, input_complex_count, output_complex_count, kPreparedEagerApplicationLabel);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(descriptor.data()),
                                     static_cast<Py_ssize_t>(descriptor.size()));
  });
}

}  // namespace

PyMethodDef eager_direct_descriptor_v1_def = {
    "_eager_direct_descriptor_v1",
    fast_method(eager_direct_descriptor_v1),
    METH_FASTCALL | METH_KEYWORDS,
    "_eager_direct_descriptor_v1(source_application, input_complex_count, output_complex_count)\n--\n\n"};

}  // namespace trindle::py
