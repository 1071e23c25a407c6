// `_lower_eager_runtime_v1`: the build-time entry that lowers one eager process into its eager
// runtime container. The intake, the input view and the parse of the input run with the
// interpreter lock held; the lowering, the selector-work census and the publication without it.
// The lock is taken back before an error is raised or the result built, and the intake's arrays
// and borrows are let go with it held.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "artifact/text_rules.hpp"
#include "eager/lowering/input_view.hpp"
#include "eager/lowering/parse.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "engine/eager/publish/publication_check.hpp"
#include "lib/arguments.hpp"
#include "lib/eager_intake.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"
#include "lib/result_dict.hpp"

namespace trindle::py {
namespace {

// Slot 0 is the lowering input and slot 1 the destination; the entry below reads them by these
// numbers.
constexpr Parameter kLowerEagerRuntimeParameters[] = {{"lowering_input"}, {"destination"}};

// The plan's counts as the inspection summary names them, in its order.
constexpr std::array<const char*, 18> kInspectionCountNames = {
    "current_count",         "value_count",           "momentum_count",          "source_count",
    "parameter_count",       "stage_count",           "coupling_count",          "invocation_count",
    "attachment_count",      "finalization_count",    "closure_count",           "selector_domain_count",
    "reduction_group_count", "reduction_entry_count", "retained_table_count",    "current_component_count",
    "value_component_count", "momentum_component_count",
};

// What the lowering leaves once the plan is dropped.
struct LoweredEagerRuntime {
  // Holds plain C++ values only, so it can be filled without the interpreter lock and read after
  // the lock is back.
  std::string process_key;
  std::string model_name;
  // Runs parallel to `kInspectionCountNames`: position k here belongs to name k there. Changing
  // the order or number of either one means changing both, along with
  // `eager_plan_inspection_counts`.
  std::array<std::uint64_t, 18> counts{};
  EagerV3SelectorWork selector_work;
  PublishedEagerContainer publication;
  std::string index_sha256;
};

// Steps 6 to 10, without the interpreter lock: the plan, its selector work and its publication.
LoweredEagerRuntime lower_and_publish(EagerLoweringInput input, const std::filesystem::path& destination) {
  // `outcome` owns the whole plan and is destroyed when this function returns, so the plan's
  // memory is also freed while the lock is released. Nothing in this function may touch a Python
  // object.
  EagerLoweringOutcome outcome = lower_and_publish_eager(std::move(input), destination);
  LoweredEagerRuntime out;
  out.selector_work = outcome.selector_work;
  out.process_key = std::move(outcome.plan.process_key);
  out.model_name = std::move(outcome.plan.model_name);
  // The two names have already been moved out of the plan at this point, so the counts must not
  // depend on them.
  out.counts = eager_plan_inspection_counts(outcome.plan);
  out.publication = outcome.publication;
  // Reads the digest from `out.publication`, so it has to follow the assignment above.
  out.index_sha256 = digest_to_text(out.publication.index_sha256);
  return out;
}

// The result builders share one pattern: the `&&` chain stops at the first entry that fails,
// leaving that exception pending, and the `Ref` then drops the half-filled dictionary. On success
// `release` hands the new reference to the caller.
PyObject* selector_work_dict(const EagerV3SelectorWork& w) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  const bool filled = dict_set_str(d, "abi", kEagerSelectorWorkAbi) &&
                      dict_set_u64(d, "selected_flow_selector_count", w.selected_flow_selector_count) &&
                      dict_set_u64(d, "selected_flow_current_count", w.selected_flow_current_count) &&
                      dict_set_u64(d, "selected_flow_evaluation_count", w.selected_flow_evaluation_count) &&
                      dict_set_u64(d, "selected_flow_attachment_count", w.selected_flow_attachment_count) &&
                      dict_set_u64(d, "all_flow_selector_count", w.all_flow_selector_count) &&
                      dict_set_u64(d, "all_flow_current_count", w.all_flow_current_count) &&
                      dict_set_u64(d, "all_flow_evaluation_count", w.all_flow_evaluation_count) &&
                      dict_set_u64(d, "all_flow_attachment_count", w.all_flow_attachment_count) &&
                      dict_set_u64(d, "contracted_current_count", w.contracted_current_count) &&
                      dict_set_u64(d, "contracted_evaluation_count", w.contracted_evaluation_count) &&
                      dict_set_u64(d, "contracted_attachment_count", w.contracted_attachment_count);
  return filled ? dict.release() : nullptr;
}

// Describes the published container by its member count, unpacked size and index digest, all taken
// from the publication record rather than from the file.
PyObject* container_dict(const LoweredEagerRuntime& lowered) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  const bool filled = dict_set_str(d, "kind", kEagerRuntimeContainerKind) && dict_set_u64(d, "schema_version", 1) &&
                      dict_set_str(d, "storage_abi", kEagerRuntimeStorageAbi) &&
                      dict_set_u64(d, "member_count", lowered.publication.member_count) &&
                      dict_set_u64(d, "unpacked_size_bytes", lowered.publication.unpacked_size) &&
                      dict_set_str(d, "index_sha256", lowered.index_sha256);
  return filled ? dict.release() : nullptr;
}

PyObject* inspection_dict(const LoweredEagerRuntime& lowered) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  // The plan's `process_key` appears under the key "process_id". Entries are inserted in the order
  // written, which is also the order Python shows them in.
  bool filled = dict_set_str(d, "execution_mode", "eager") && dict_set_str(d, "eager_plan_abi", kEagerPlanAbi) &&
                dict_set_str(d, "runtime_layout_abi", kEagerRuntimeLayoutAbi) &&
                dict_set_str(d, "process_id", lowered.process_key) && dict_set_str(d, "model_name", lowered.model_name);
  // `filled` is part of the loop condition, so no further interpreter call is made once an
  // exception is pending. With k = 0 `counts[0]` goes in as "current_count", and with k = 17 the
  // last one as "momentum_component_count".
  for (std::size_t k = 0; filled && k < kInspectionCountNames.size(); ++k) {
    filled = dict_set_u64(d, kInspectionCountNames[k], lowered.counts[k]);
  }
  // The nested dictionary is built only if everything before it succeeded. Its new reference, or
  // nullptr, goes straight to `dict_set_object`, so both ownership and the null case are left to
  // that function.
  filled = filled && dict_set_object(d, "selector_work", selector_work_dict(lowered.selector_work));
  return filled ? dict.release() : nullptr;
}

// Step 12: the lowering-result dictionary.
PyObject* lowering_result(const LoweredEagerRuntime& lowered, const std::string& input_digest) {
  // The digest arrives as a separate argument because it was computed by the intake, not by the
  // lowering. The container and inspection dictionaries are created inside the chain, so an
  // earlier failure means they are never built.
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  const std::vector<std::string> capabilities = {std::string(kEagerDirectArenaCapability),
                                                 std::string(kEagerRuntimeLayoutCapability)};
  const bool filled = dict_set_str(d, "kind", "velmorra-eager-runtime-lowering-result") &&
                      dict_set_u64(d, "schema_version", 1) &&
                      dict_set_str(d, "lowering_input_abi", kEagerLoweringInputAbi) &&
                      dict_set_str(d, "lowering_input_sha256", input_digest) &&
                      dict_set_str(d, "eager_plan_abi", kEagerPlanAbi) &&
                      dict_set_str(d, "runtime_layout_abi", kEagerRuntimeLayoutAbi) &&
                      dict_set_object(d, "required_runtime_capabilities", result_value(capabilities)) &&
                      dict_set_object(d, "runtime_container", container_dict(lowered)) &&
                      dict_set_object(d, "inspection_summary", inspection_dict(lowered));
  return filled ? dict.release() : nullptr;
}

// The order matters: arguments and tables are read with the lock held, the view is built and
// parsed, the lowering runs unlocked, and the result is built last. A C++ exception from any step
// is turned into a Python one by `guarded`.
PyObject* lower_eager_runtime_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kLowerEagerRuntimeParameters)];
    if (!parse_arguments("_lower_eager_runtime_v1()", kLowerEagerRuntimeParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    std::filesystem::path destination;
    // The path is converted before the lowering input is read, so an unusable destination is
    // refused without any work on the tables.
    if (!convert_fs_path(slots[1], destination)) {
      note_argument("destination");
      return nullptr;
    }
    // Released last, with the lock held again, whatever the outcome.
    EagerLoweringIntake intake;
    if (!read_eager_lowering_input(slots[0], intake)) return nullptr;
    EagerLoweringInput input;
    {
      // The view is made from the intake's tables and texts, and the block drops it as soon as the
      // parse is done. `input` lives on past it, so the parsed input must not point into the
      // view's own storage; the intake itself stays alive until the call ends.
      const EagerInputViewStorage view = build_eager_lowering_input_view(intake.tables, intake.texts);
      input = parse_eager_lowering_input(view.view);
    }
    LoweredEagerRuntime lowered;
    {
      // `lowered` is declared outside this block so that it survives the guard. If the lowering
      // throws, unwinding takes the lock back first, and only then does `guarded` set the Python
      // exception.
      InterpreterLockRelease released;
      // `input` is given up here and must not be used afterwards.
      lowered = lower_and_publish(std::move(input), destination);
    }
    // The container has been published by the time this dictionary is built, so a failure here
    // reports an exception even though the lowering itself succeeded.
    return lowering_result(lowered, intake.input_digest);
  });
}

}  // namespace

// The docstring tells producers where the layout of the input's tables is: the schema file installed
// beside the module (python/CMakeLists.txt).
PyMethodDef lower_eager_runtime_v1_def = {
    "_lower_eager_runtime_v1", fast_method(lower_eager_runtime_v1), METH_FASTCALL | METH_KEYWORDS,
    "_lower_eager_runtime_v1(lowering_input, destination)\n--\n\n"
    "Lowers one eager process, given as its eager lowering input (\"velmorra-eager-lowering-input-v1\"), into "
    "the eager runtime container file at destination, and returns the lowering result.\n\n"
    "The input's 64 tables, their columns in order with dtype texts and trailing dimensions, are those of the "
    "schema file installed with the package: "
    "importlib.resources.files(\"velmorra\").joinpath(\"eager_lowering_input_schema_v1.json\"). An input laid "
    "out otherwise is refused with the digest of its own layout."};

}  // namespace trindle::py
