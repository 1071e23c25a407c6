// `_lower_recurrence_direct_v2`: the build-time entry that lowers one recurrence process. It
// converts its nineteen arguments, reads the builder and template inputs into engine-owned tables
// and checks the digest texts and relation-discovery options with the interpreter lock held, then
// releases the lock around the lowering driver alone.
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/lowering_intake.hpp"
#include "lib/lower_recurrence_direct.hpp"
#include "lib/lowering_report.hpp"
#include "lib/result_dict.hpp"
#include "common/error.hpp"
#include "lib/module.hpp"
#include "recurrence/builder_bridge/direct_lowering_driver.hpp"
#include "recurrence/builder_bridge/direct_lowering_entry.hpp"

namespace trindle::py {
namespace {

// The row order is the slot order that convert_lowering_arguments reads by number, so a row added
// or moved here needs the same change there: slots[6] is point_tile_size and slots[16] the
// evidence bytes. The first six may be passed by position, the rest by keyword only, and the last
// three may be left out.
constexpr Parameter kLowerRecurrenceDirectParameters[] = {
    {"builder_input"},
    {"prepared_template_input"},
    {"direct_template_catalog_json"},
    {"prepared_kernel_pack_digest"},
    {"schedule_semantic_digest"},
    {"destination"},
    {"point_tile_size", true, true},
    {"workspace_mib", true, true},
    {"relation_discovery_mode", true, true},
    {"relation_discovery_precision_digits", true, true},
    {"relation_discovery_probe_count", true, true},
    {"relation_discovery_verification_probe_count", true, true},
    {"relation_discovery_relative_tolerance", true, true},
    {"relation_discovery_absolute_tolerance", true, true},
    {"relation_discovery_seed", true, true},
    {"color_accuracy", true, true},
    {"relation_discovery_evidence_json", false, true},
    {"helicity_dispatch_destination", false, true},
    {"progress_callback", false, true},
};

// The converted arguments; the two inputs and the catalog bytes are still Python's.
struct DirectLoweringArguments {
  // Borrowed pointers: the caller's argument array keeps both objects alive for the length of the
  // call.
  PyObject* builder_input = nullptr;
  PyObject* prepared_template_input = nullptr;
  ByteSpan direct_template_catalog_json;
  std::string prepared_kernel_pack_digest;
  std::string schedule_semantic_digest;
  std::filesystem::path destination;
  std::uint32_t point_tile_size = 0;
  std::uint32_t workspace_mib = 0;
  std::string relation_discovery_mode;
  std::uint32_t relation_discovery_precision_digits = 0;
  std::uint32_t relation_discovery_probe_count = 0;
  std::uint32_t relation_discovery_verification_probe_count = 0;
  double relation_discovery_relative_tolerance = 0.0;
  double relation_discovery_absolute_tolerance = 0.0;
  std::uint64_t relation_discovery_seed = 0;
  std::string color_accuracy;
  // A view into a Python bytes object, like the catalog above; read_direct_lowering_request copies
  // both before the interpreter lock is released.
  std::optional<ByteSpan> relation_discovery_evidence_json;
  std::optional<std::filesystem::path> helicity_dispatch_destination;
  Ref progress_callback;  // held for the whole call
};

// A null slot is an argument that was left out and Py_None one passed as None; both count as not
// given.
bool is_absent(PyObject* slot) { return slot == nullptr || slot == Py_None; }

// convert_fs_path is not told which parameter it converts, so the name is passed to note_argument
// on failure; the other converters take it directly.
bool convert_path(PyObject* object, const char* parameter, std::filesystem::path& out) {
  if (convert_fs_path(object, out)) return true;
  note_argument(parameter);
  return false;
}

// The arguments in declaration order, the first refusal ending the call.
bool convert_lowering_arguments(std::span<PyObject* const> slots, DirectLoweringArguments& out) {
  // Taken as they are: a wrong kind of object shows up only when the extract functions read its
  // attributes.
  out.builder_input = slots[0];
  out.prepared_template_input = slots[1];
  // Slots 2 to 15 belong to required parameters, so they are not tested for absence, and a None
  // goes to the converter like any other value.
  if (!convert_bytes(slots[2], "direct_template_catalog_json", out.direct_template_catalog_json) ||
      !convert_str(slots[3], "prepared_kernel_pack_digest", out.prepared_kernel_pack_digest) ||
      !convert_str(slots[4], "schedule_semantic_digest", out.schedule_semantic_digest) ||
      !convert_path(slots[5], "destination", out.destination) ||
      !convert_u32(slots[6], "point_tile_size", out.point_tile_size) ||
      !convert_u32(slots[7], "workspace_mib", out.workspace_mib) ||
      !convert_str(slots[8], "relation_discovery_mode", out.relation_discovery_mode) ||
      !convert_u32(slots[9], "relation_discovery_precision_digits", out.relation_discovery_precision_digits) ||
      !convert_u32(slots[10], "relation_discovery_probe_count", out.relation_discovery_probe_count) ||
      !convert_u32(slots[11], "relation_discovery_verification_probe_count",
                   out.relation_discovery_verification_probe_count) ||
      !convert_f64(slots[12], "relation_discovery_relative_tolerance", out.relation_discovery_relative_tolerance) ||
      !convert_f64(slots[13], "relation_discovery_absolute_tolerance", out.relation_discovery_absolute_tolerance) ||
      !convert_u64(slots[14], "relation_discovery_seed", out.relation_discovery_seed) ||
      !convert_str(slots[15], "color_accuracy", out.color_accuracy)) {
    return false;
  }
  if (!is_absent(slots[16])) {
    // Converted into a local first, so the optional field is engaged only by a conversion that
    // succeeded.
    ByteSpan evidence;
    if (!convert_bytes(slots[16], "relation_discovery_evidence_json", evidence)) return false;
    out.relation_discovery_evidence_json = evidence;
  }
  if (!is_absent(slots[17])) {
    std::filesystem::path path;
    if (!convert_path(slots[17], "helicity_dispatch_destination", path)) return false;
    out.helicity_dispatch_destination = std::move(path);
  }
  // The object is not tested for being callable here; one that is not fails at its first event, in
  // report_recurrence_lowering_progress.
  if (!is_absent(slots[18])) out.progress_callback = Ref::borrow(slots[18]);
  return true;
}

// Copies the bytes, so the request no longer depends on memory owned by a Python object once the
// lock is released.
std::vector<std::uint8_t> owned_bytes(ByteSpan bytes) { return {bytes.begin(), bytes.end()}; }

// The event's dictionary: "step", the eight counts, then the optional stage fields it carries.
bool fill_progress_event(PyObject* dict, const LoweringProgressEvent& event) {
  // The first setter that fails ends the chain with its Python error pending; the half-filled dict
  // is dropped by the caller.
  if (!dict_set_str(dict, "step", event.step) || !dict_set_u64(dict, "phase_index", event.phase_index) ||
      !dict_set_u64(dict, "phase_total", event.phase_total) || !dict_set_u64(dict, "stage_total", event.stage_total) ||
      !dict_set_u64(dict, "candidate_parent_pair_count", event.candidate_parent_pair_count) ||
      !dict_set_u64(dict, "current_count", event.current_count) ||
      !dict_set_u64(dict, "contribution_count", event.contribution_count) ||
      !dict_set_u64(dict, "dynamic_color_state_count", event.dynamic_color_state_count) ||
      !dict_set_u64(dict, "color_target_prune_count", event.color_target_prune_count)) {
    return false;
  }
  // An absent field counts as success and its key is left out, not set to None. An event with
  // stage_index 2 and no subset_size gives a dict with "stage_index" but no "subset_size" key, so
  // a callback has to test for the key.
  return (!event.stage_index || dict_set_u64(dict, "stage_index", *event.stage_index)) &&
         (!event.subset_size || dict_set_u64(dict, "subset_size", *event.subset_size)) &&
         (!event.candidate_parent_pair_total ||
          dict_set_u64(dict, "candidate_parent_pair_total", *event.candidate_parent_pair_total));
}

// Delivers one construction event to `callback` (none: nothing) as a dict, taking the interpreter
// lock for the call; a raised exception is taken out of the interpreter and becomes
// InvalidArgument "recurrence progress callback failed: {type}: {text}".
void report_recurrence_lowering_progress(PyObject* callback, const LoweringProgressEvent& event) {
  // Tested before the lock is asked for, so a run without a callback does not contend for it on
  // every event.
  if (callback == nullptr) return;
  // The driver runs with the lock released, so it has to be taken again before any Python object
  // is touched. Each way out below must pair this with exactly one PyGILState_Release.
  const PyGILState_STATE state = PyGILState_Ensure();
  bool delivered = false;
  {
    // The inner block ends the lives of the dict and the result before the lock is released,
    // because dropping a reference needs the lock.
    Ref dict = Ref::steal(PyDict_New());
    if (dict && fill_progress_event(dict.get(), event)) {
      Ref result = Ref::steal(PyObject_CallFunctionObjArgs(callback, dict.get(), nullptr));
      // Only a null result means failure; whatever value the callback returns is ignored.
      delivered = static_cast<bool>(result);
    }
  }
  if (delivered) {
    PyGILState_Release(state);
    return;
  }
  // The exception is turned into a C++ string while the lock is still held. A dict that could not
  // be created or filled also arrives here and is reported with the same message.
  std::string description = describe_exception(PendingError::fetch());
  PyGILState_Release(state);
  // Thrown only after the release, since an exception leaving earlier would skip
  // PyGILState_Release and keep the lock.
  fail(ErrorKind::InvalidArgument, "recurrence progress callback failed: {}", description);
}

// Removes a published file after the report could not be built; a failed removal is ignored.
void remove_published_file(const std::filesystem::path& path) noexcept {
  // The error_code overload reports a filesystem failure without throwing, as noexcept requires,
  // and leaves the pending Python error from the report as the one the caller sees.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Reads the Python-side inputs and options into `request` with the interpreter lock held; false
// with the Python error set.
bool read_direct_lowering_request(DirectLoweringArguments& arguments, builder_bridge::DirectLoweringRequest& request) {
  // The measured span covers extraction, copies and checks up to the end of this function; parsing
  // and converting the arguments came before it.
  const auto start = std::chrono::steady_clock::now();
  // Refusals leave this function in two ways: as false with a Python error set, or as a C++
  // exception, for instance from a template digest that does not parse. Callers must be ready for
  // both.
  if (!extract_recurrence_builder_input(arguments.builder_input, request.builder_input) ||
      !extract_recurrence_template_input_tables(arguments.prepared_template_input, request.template_tables)) {
    return false;
  }
  request.direct_template_catalog_json = owned_bytes(arguments.direct_template_catalog_json);
  if (!require_lowercase_sha256_hex(arguments.prepared_kernel_pack_digest, "prepared kernel pack digest") ||
      !require_lowercase_sha256_hex(arguments.schedule_semantic_digest, "recurrence schedule digest")) {
    return false;
  }
  DirectLoweringOptions& options = request.options;
  // An unknown mode text can only be refused by an exception, as no result is tested here.
  options.relation_discovery_mode = builder_bridge::parse_relation_discovery_mode(arguments.relation_discovery_mode);
  options.relation_discovery_precision_digits = arguments.relation_discovery_precision_digits;
  options.relation_discovery_probe_count = arguments.relation_discovery_probe_count;
  options.relation_discovery_verification_probe_count = arguments.relation_discovery_verification_probe_count;
  options.relation_discovery_relative_tolerance = arguments.relation_discovery_relative_tolerance;
  options.relation_discovery_absolute_tolerance = arguments.relation_discovery_absolute_tolerance;
  options.relation_discovery_seed = arguments.relation_discovery_seed;
  options.color_accuracy = arguments.color_accuracy;
  // Runs once every option field is filled, because it judges the options as a whole. A refusal
  // comes before the driver has started.
  builder_bridge::check_relation_discovery_options(options);
  if (arguments.relation_discovery_evidence_json) {
    request.relation_discovery_evidence_json = owned_bytes(*arguments.relation_discovery_evidence_json);
  }
  // From here the digests and paths in `arguments` are moved from and must not be read again; the
  // progress callback and the numbers are still usable.
  request.prepared_kernel_pack_digest = std::move(arguments.prepared_kernel_pack_digest);
  request.schedule_semantic_digest = std::move(arguments.schedule_semantic_digest);
  request.destination = std::move(arguments.destination);
  request.helicity_dispatch_destination = std::move(arguments.helicity_dispatch_destination);
  request.point_tile_size = arguments.point_tile_size;
  request.workspace_mib = arguments.workspace_mib;
  request.python_extraction_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

// Reads the request, then runs the driver with the lock released.
PyObject* lower_recurrence_direct_from_python(DirectLoweringArguments& arguments) {
  builder_bridge::DirectLoweringRequest request;
  if (!read_direct_lowering_request(arguments, request)) return nullptr;
  // Both paths are copied now because the request is moved into the driver, and the clean-up after
  // a failed report still needs them.
  const std::filesystem::path destination = request.destination;
  const std::optional<std::filesystem::path> dispatch_destination = request.helicity_dispatch_destination;
  // A raw pointer is enough, as `arguments` keeps its reference until after the driver has
  // returned. It is null when no callback was given, which the report function accepts.
  PyObject* callback = arguments.progress_callback.get();
  const LoweringProgressObserver observer = [callback](const LoweringProgressEvent& event) {
    report_recurrence_lowering_progress(callback, event);
  };
  // Optional, so the outcome can be created inside the block that runs without the lock and still
  // be read after it.
  std::optional<builder_bridge::DirectLoweringOutcome> outcome;
  {
    // The end of this block takes the lock back, also when the driver throws, so the report and
    // any error handling run with it held.
    InterpreterLockRelease released;
    outcome.emplace(builder_bridge::lower_recurrence_direct(std::move(request), &observer));
  }
  PyObject* report = build_recurrence_lowering_report(std::move(*outcome));
  if (report == nullptr) {
    // The files were published for this report alone: a retry must find the destinations free.
    remove_published_file(destination);
    // The dispatch file is considered only when the caller named a destination for it.
    if (dispatch_destination) remove_published_file(*dispatch_destination);
  }
  return report;
}

PyObject* lower_recurrence_direct_v2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // C++ exceptions from the intake or the driver must not reach the interpreter's C frames;
  // guarded wraps the body and is given nullptr as the failure result.
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // Sized from the parameter table, so a new row there widens the array as well.
    PyObject* slots[std::size(kLowerRecurrenceDirectParameters)];
    if (!parse_arguments("_lower_recurrence_direct_v2()", kLowerRecurrenceDirectParameters, args, nargs, kwnames,
                         slots)) {
      return nullptr;
    }
    DirectLoweringArguments arguments;
    if (!convert_lowering_arguments(slots, arguments)) return nullptr;
    return lower_recurrence_direct_from_python(arguments);
  });
}

}  // namespace

// Takes the same steps as the real entry up to the driver, but without guarded, so exceptions pass
// to the caller. The request can outlive the call because its bytes are copied and its texts and
// paths are its own.
bool read_direct_lowering_call(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                               builder_bridge::DirectLoweringRequest& request) {
  PyObject* slots[std::size(kLowerRecurrenceDirectParameters)];
  if (!parse_arguments(name, kLowerRecurrenceDirectParameters, args, nargs, kwnames, slots)) return false;
  DirectLoweringArguments arguments;
  return convert_lowering_arguments(slots, arguments) && read_direct_lowering_request(arguments, request);
}

// CPython reads the first part of the doc text, up to the "--" line, as the function's signature
// for help and inspect. It is a second copy of the parameter table and has to be changed with it.
PyMethodDef lower_recurrence_direct_v2_def = {
    "_lower_recurrence_direct_v2", fast_method(lower_recurrence_direct_v2), METH_FASTCALL | METH_KEYWORDS,
    "_lower_recurrence_direct_v2(builder_input, prepared_template_input, direct_template_catalog_json, "
    "prepared_kernel_pack_digest, schedule_semantic_digest, destination, *, point_tile_size, workspace_mib, "
    "relation_discovery_mode, relation_discovery_precision_digits, relation_discovery_probe_count, "
    "relation_discovery_verification_probe_count, relation_discovery_relative_tolerance, "
    "relation_discovery_absolute_tolerance, relation_discovery_seed, color_accuracy, "
    "relation_discovery_evidence_json=None, helicity_dispatch_destination=None, progress_callback=None)\n--\n\n"};

}  // namespace trindle::py
