// `_lower_recurrence_direct_v2`: the build-time entry that lowers one recurrence process. It
// converts its nineteen arguments, reads the builder and template inputs into engine-owned tables
// and checks the digest texts and relation-discovery options with the interpreter lock held, then
// releases the lock around the lowering driver alone.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/lowering_intake.hpp"
#include "lib/module.hpp"
#include "recurrence/builder_bridge/direct_lowering_entry.hpp"

namespace trindle::py {
namespace {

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
  std::optional<ByteSpan> relation_discovery_evidence_json;
  std::optional<std::filesystem::path> helicity_dispatch_destination;
  Ref progress_callback;  // held for the whole call
};

bool is_absent(PyObject* slot) { return slot == nullptr || slot == Py_None; }

bool convert_path(PyObject* object, const char* parameter, std::filesystem::path& out) {
  if (convert_fs_path(object, out)) return true;
  note_argument(parameter);
  return false;
}

// The arguments in declaration order, the first refusal ending the call.
bool convert_lowering_arguments(std::span<PyObject* const> slots, DirectLoweringArguments& out) {
  out.builder_input = slots[0];
  out.prepared_template_input = slots[1];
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
    ByteSpan evidence;
    if (!convert_bytes(slots[16], "relation_discovery_evidence_json", evidence)) return false;
    out.relation_discovery_evidence_json = evidence;
  }
  if (!is_absent(slots[17])) {
    std::filesystem::path path;
    if (!convert_path(slots[17], "helicity_dispatch_destination", path)) return false;
    out.helicity_dispatch_destination = std::move(path);
  }
  if (!is_absent(slots[18])) out.progress_callback = Ref::borrow(slots[18]);
  return true;
}

std::vector<std::uint8_t> owned_bytes(ByteSpan bytes) { return {bytes.begin(), bytes.end()}; }

// Reads the Python-side inputs and options with the interpreter lock held, then runs the driver
// with the lock released.
PyObject* lower_recurrence_direct_from_python(DirectLoweringArguments& arguments) {
  const auto start = std::chrono::steady_clock::now();
  builder_bridge::DirectLoweringRequest request;
  if (!extract_recurrence_builder_input(arguments.builder_input, request.builder_input) ||
      !extract_recurrence_template_input_tables(arguments.prepared_template_input, request.template_tables)) {
    return nullptr;
  }
  request.direct_template_catalog_json = owned_bytes(arguments.direct_template_catalog_json);
  if (!require_lowercase_sha256_hex(arguments.prepared_kernel_pack_digest, "prepared kernel pack digest") ||
      !require_lowercase_sha256_hex(arguments.schedule_semantic_digest, "recurrence schedule digest")) {
    return nullptr;
  }
  DirectLoweringOptions& options = request.options;
  options.relation_discovery_mode = builder_bridge::parse_relation_discovery_mode(arguments.relation_discovery_mode);
  options.relation_discovery_precision_digits = arguments.relation_discovery_precision_digits;
  options.relation_discovery_probe_count = arguments.relation_discovery_probe_count;
  options.relation_discovery_verification_probe_count = arguments.relation_discovery_verification_probe_count;
  options.relation_discovery_relative_tolerance = arguments.relation_discovery_relative_tolerance;
  options.relation_discovery_absolute_tolerance = arguments.relation_discovery_absolute_tolerance;
  options.relation_discovery_seed = arguments.relation_discovery_seed;
  options.color_accuracy = arguments.color_accuracy;
  builder_bridge::check_relation_discovery_options(options);
  if (arguments.relation_discovery_evidence_json) {
    request.relation_discovery_evidence_json = owned_bytes(*arguments.relation_discovery_evidence_json);
  }
  request.prepared_kernel_pack_digest = std::move(arguments.prepared_kernel_pack_digest);
  request.schedule_semantic_digest = std::move(arguments.schedule_semantic_digest);
  request.destination = std::move(arguments.destination);
  request.helicity_dispatch_destination = std::move(arguments.helicity_dispatch_destination);
  request.point_tile_size = arguments.point_tile_size;
  request.workspace_mib = arguments.workspace_mib;
  request.python_extraction_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  InterpreterLockRelease released;
  builder_bridge::lower_recurrence_direct(std::move(request));
}

PyObject* lower_recurrence_direct_v2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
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

PyMethodDef lower_recurrence_direct_v2_def = {
    "_lower_recurrence_direct_v2", fast_method(lower_recurrence_direct_v2), METH_FASTCALL | METH_KEYWORDS,
    "_lower_recurrence_direct_v2(builder_input, prepared_template_input, direct_template_catalog_json, "
    "prepared_kernel_pack_digest, schedule_semantic_digest, destination, *, point_tile_size, workspace_mib, "
    "relation_discovery_mode, relation_discovery_precision_digits, relation_discovery_probe_count, "
    "relation_discovery_verification_probe_count, relation_discovery_relative_tolerance, "
    "relation_discovery_absolute_tolerance, relation_discovery_seed, color_accuracy, "
    "relation_discovery_evidence_json=None, helicity_dispatch_destination=None, progress_callback=None)\n--\n\n"};

}  // namespace trindle::py
