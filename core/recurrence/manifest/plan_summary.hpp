// The plan summary of a recurrence process (the primary plan of "execution.json", and the plan
// of its helicity-selector companion), with the references it holds: the recurrence runtime
// container, the process binding (with its remap) and the helicity dispatch reference.
//
// Reading checks shape and value types only (family `kManifestRecords`, object or array form).
// In the array form of a plan summary `helicity_dispatch` may be null or cut off, but the two
// fields after it are required, so the array always carries all fourteen elements. The rules
// are `check_recurrence_plan_summary` (recurrence/manifest/manifest_checks.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/bootstrap/process_remap.hpp"
#include "recurrence/manifest/inspection_summary.hpp"

namespace trindle {

// The recurrence runtime container "recurrence/schedules/{schedule digest}/
// recurrence-runtime.kolvex" that holds the plan's direct schedule.
struct RecurrenceRuntimeContainer {
  std::string kind;
  std::uint16_t schema_version = 0;
  std::string storage_abi;
  std::string path;
  std::string plan_member_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::uint64_t member_count = 0;
  std::uint64_t unpacked_size_bytes = 0;
  std::string index_sha256;

  bool operator==(const RecurrenceRuntimeContainer&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRuntimeContainer*);

// The helicity dispatch payload of a helicity-selector plan.
struct RecurrenceHelicityDispatchReference {
  std::string abi;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string base_runtime_layout_digest;
  std::uint64_t resolved_helicity_count = 0;

  bool operator==(const RecurrenceHelicityDispatchReference&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceHelicityDispatchReference*);

// The binding of a plan to its process, and the binary process-binding payload it names.
struct RecurrenceProcessBinding {
  std::string abi;
  std::string process_id;
  std::string schedule_digest;
  std::string native_schedule_semantic_digest;
  std::string process_digest;
  std::string process_semantic_digest;
  std::vector<std::uint64_t> process_support_words;
  RecurrenceProcessRemap remap;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;

  bool operator==(const RecurrenceProcessBinding&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceProcessBinding*);

struct RecurrencePlanSummary {
  std::string kind;
  std::string builder_input_abi;
  std::string recurrence_plan_abi;
  std::string runtime_layout_abi;
  std::string direct_template_abi;
  std::string direct_backend_abi;
  std::string builder_input_sha256;
  std::string prepared_kernel_pack_digest;
  std::string direct_template_catalog_digest;
  std::vector<std::string> required_runtime_capabilities;
  RecurrenceRuntimeContainer runtime_schedule;
  std::optional<RecurrenceHelicityDispatchReference> helicity_dispatch;
  RecurrenceProcessBinding process_binding;
  RecurrenceInspectionSummary inspection_summary;

  bool operator==(const RecurrencePlanSummary&) const = default;
};
const RecordSpec& json_record_spec(const RecurrencePlanSummary*);

}  // namespace trindle
