// The build-time function that compiles an instruction program into a plane application image.
// It keeps the interpreter lock for its whole run.
#include <string>
#include <vector>

#include "evaluator/ostrel/compile_entry.hpp"
#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"

namespace trindle::py {
namespace {

// The order fixes the slot numbers used by the conversions below. Each parameter keeps the
// defaults, required and not keyword-only, so no slot is null once parsing succeeds.
constexpr Parameter kCompileOstrelParameters[] = {
    {"program_repr"}, {"input_complex_count"}, {"output_complex_count"}, {"optimization_level"}, {"compress"}};

PyObject* compile_ostrel_plane_application_v2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kCompileOstrelParameters)];
    if (!parse_arguments("_compile_ostrel_plane_application_v2()", kCompileOstrelParameters, args, nargs, kwnames,
                         slots)) {
      return nullptr;
    }
    std::string program_repr;
    std::size_t input_complex_count = 0;
    std::size_t output_complex_count = 0;
    std::uint8_t optimization_level = 0;
    bool compress = false;
    // The chain stops at the first refusal, so later arguments are not converted while an
    // exception is pending. The optimization level is limited here only to 0 through 255.
    if (!convert_str(slots[0], "program_repr", program_repr) ||
        !convert_usize(slots[1], "input_complex_count", input_complex_count) ||
        !convert_usize(slots[2], "output_complex_count", output_complex_count) ||
        !convert_u8(slots[3], "optimization_level", optimization_level) ||
        !convert_bool(slots[4], "compress", compress)) {
      return nullptr;
    }
    const std::vector<std::uint8_t> image = compile_ostrel_plane_application(
        program_repr, input_complex_count, output_complex_count, optimization_level, compress);
    // The bytes object gets its own copy of the image, so the vector can be released on return.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(image.data()),
                                     static_cast<Py_ssize_t>(image.size()));
  });
}

}  // namespace

// The flags must match the four-parameter entry, because fast_method casts its signature away and
// the compiler cannot check it. The text before the "--" line is what the interpreter exposes as
// the function's text signature, so it should follow the parameter list above.
PyMethodDef compile_ostrel_plane_application_v2_def = {
    "_compile_ostrel_plane_application_v2",
    fast_method(compile_ostrel_plane_application_v2),
    METH_FASTCALL | METH_KEYWORDS,
    "_compile_ostrel_plane_application_v2(program_repr, input_complex_count, output_complex_count, "
    "optimization_level, compress)\n--\n\n"};

}  // namespace trindle::py
