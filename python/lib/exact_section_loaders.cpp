// The build-time readers of a written artifact's exact sections: `_load_eager_exact_sections_v1`,
// `_load_eager_reduction_groups_v1` and `_load_recurrence_exact_sections_v1`. Each converts its
// arguments, releases the interpreter lock for the whole opening of the artifact, the check of the
// process's execution kind and the loading of its sections, and takes it back before it raises or
// builds its result.
#include <filesystem>
#include <string>

#include "engine/eager/load/exact_sections.hpp"
#include "engine/eager/load/reduction_groups_loader.hpp"
#include "engine/eager/load/eager_kind_loader.hpp"
#include "engine/loading/exact_section_artifact.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "lib/arguments.hpp"
#include "lib/eager_exact_sections_dict.hpp"
#include "lib/eager_reduction_groups_dict.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"
#include "lib/recurrence_exact_sections_dict.hpp"

namespace trindle::py {
namespace {

// The order here fixes the slot numbers used below: `slots[0]` is the artifact root and `slots[1]`
// the process id. All three entries share the table, so a parameter added here reaches each of
// them.
constexpr Parameter kExactSectionParameters[] = {{"artifact_root"}, {"process_id"}};

// The eager exact sections, read without the interpreter lock.
EagerExactSections read_eager_sections(const std::filesystem::path& artifact_root, const std::string& process_id) {
  // The result is built before this guard's destructor runs, so the lock is back when the caller
  // gets the value. An exception from the reader unwinds through the guard too, which means
  // `guarded` sets the Python error with the lock held.
  InterpreterLockRelease released;
  return read_eager_exact_sections(artifact_root, process_id);
}

// The eager public reduction groups, read without the interpreter lock.
EagerReductionGroups read_eager_groups(const std::filesystem::path& artifact_root, const std::string& process_id) {
  InterpreterLockRelease released;
  return read_eager_reduction_groups(artifact_root, process_id);
}

// The recurrence sections, read without the interpreter lock.
RecurrenceExactSections read_recurrence_sections(const std::filesystem::path& artifact_root,
                                                 const std::string& process_id) {
  InterpreterLockRelease released;
  return read_recurrence_exact_sections(artifact_root, process_id);
}

// Shared body of the three entries: parse, convert both arguments, then read and build the
// dictionary for the chosen `reader`. `callable` is the name handed to the argument parser.
// Returns a new reference, or nullptr with an exception pending.
PyObject* exact_section_entry(ExactSectionReader reader, const char* callable, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kExactSectionParameters)];
    if (!parse_arguments(callable, kExactSectionParameters, args, nargs, kwnames, slots)) return nullptr;
    std::filesystem::path artifact_root;
    // This converter is not told the parameter's name, so the note is added here; `convert_str`
    // below receives the name itself.
    if (!convert_fs_path(slots[0], artifact_root)) {
      note_argument("artifact_root");
      return nullptr;
    }
    std::string process_id;
    if (!convert_str(slots[1], "process_id", process_id)) return nullptr;
    // Python objects are touched on either side of the read, not during it: the inner call
    // releases and retakes the lock before the outer one builds its dictionary.
    switch (reader) {
      case ExactSectionReader::EagerExactSections:
        return eager_exact_sections_to_dict(read_eager_sections(artifact_root, process_id));
      case ExactSectionReader::EagerReductionGroups:
        return eager_reduction_groups_to_dict(read_eager_groups(artifact_root, process_id));
      // Leaves the switch for the final return, which gives the function a value on every path. An
      // enumerator added without its own case would also end up in the recurrence reader.
      case ExactSectionReader::RecurrenceExactSections:
        break;
    }
    return recurrence_exact_sections_to_dict(read_recurrence_sections(artifact_root, process_id));
  });
}

// The three wrappers exist because a method table entry carries no extra data: each one binds its
// reader and its name.
PyObject* load_eager_exact_sections_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return exact_section_entry(ExactSectionReader::EagerExactSections, "_load_eager_exact_sections_v1()", args, nargs,
                             kwnames);
}
PyObject* load_eager_reduction_groups_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return exact_section_entry(ExactSectionReader::EagerReductionGroups, "_load_eager_reduction_groups_v1()", args,
                             nargs, kwnames);
}
PyObject* load_recurrence_exact_sections_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return exact_section_entry(ExactSectionReader::RecurrenceExactSections, "_load_recurrence_exact_sections_v1()", args,
                             nargs, kwnames);
}

}  // namespace

// The two flags make the interpreter pass an argument array, a count and a tuple of keyword names,
// matching the wrapper's signature. The `--` line ends the part of the docstring that Python
// exposes as the text signature.
PyMethodDef load_eager_reduction_groups_v1_def = {"_load_eager_reduction_groups_v1",
                                                  fast_method(load_eager_reduction_groups_v1),
                                                  METH_FASTCALL | METH_KEYWORDS,
                                                  "_load_eager_reduction_groups_v1(artifact_root, process_id)\n--\n\n"};
PyMethodDef load_eager_exact_sections_v1_def = {"_load_eager_exact_sections_v1", fast_method(load_eager_exact_sections_v1),
                                                METH_FASTCALL | METH_KEYWORDS,
                                                "_load_eager_exact_sections_v1(artifact_root, process_id)\n--\n\n"};
PyMethodDef load_recurrence_exact_sections_v1_def = {
    "_load_recurrence_exact_sections_v1", fast_method(load_recurrence_exact_sections_v1), METH_FASTCALL | METH_KEYWORDS,
    "_load_recurrence_exact_sections_v1(artifact_root, process_id)\n--\n\n"};

}  // namespace trindle::py
