// The recurrence execution manifest ("execution.json" of a "recurrence" process): the process it
// belongs to, the interfaces and input digests it was generated with, the kernel pack, the
// runtime options and metadata, the primary plan, an optional helicity-selector companion, and
// the recurrence summary. Read strictly (family `kManifestRecords`): an object, or an array of
// exactly its 23 fields with `process_digest` and `helicity_selector_companion` given as null for
// none.
//
// `parse_recurrence_execution_manifest` reads the whole text and applies every rule that needs
// nothing but the manifest and the artifact's process entry, in the loader's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/manifest/plan_records.hpp"
#include "recurrence/manifest/plan_summary.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {

struct ArtifactProcess;

// Which colour contraction the selector plan works through.
struct RecurrenceHelicitySelectorColorView {
  std::string source;  // "primary"
  std::string view;    // "primary-local-color-view-v1"

  bool operator==(const RecurrenceHelicitySelectorColorView&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceHelicitySelectorColorView*);

// A second plan over the same process, a dense all-flow union with its own helicity dispatch.
struct RecurrenceHelicitySelectorCompanionManifest {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::string process_digest;
  RecurrencePlanSummary plan;
  RecurrenceHelicitySelectorColorView color_contraction;

  bool operator==(const RecurrenceHelicitySelectorCompanionManifest&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceHelicitySelectorCompanionManifest*);

struct RecurrenceExecutionManifest {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::vector<std::string> required_runtime_capabilities;
  std::string process;
  std::string key;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::optional<std::string> process_digest;
  std::string builder_input_abi;
  std::string recurrence_plan_abi;
  std::string runtime_layout_abi;
  std::string direct_template_abi;
  std::string direct_backend_abi;
  std::string compiled_model_digest;
  std::string recurrence_template_catalog_digest;
  std::string prepared_kernel_pack_digest;
  std::string direct_template_catalog_digest;
  RecurrenceKernelPackReference kernel_pack;
  RecurrenceRuntimeOptions runtime_options;
  RecurrenceRuntimeMetadata runtime_metadata;
  std::optional<RecurrenceHelicitySelectorCompanionManifest> helicity_selector_companion;
  RecurrencePlanSummary plan;
  RecurrenceSummary recurrence_summary;

  bool operator==(const RecurrenceExecutionManifest&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceExecutionManifest*);

// Reads the manifest text whole and checks it against `process`, the artifact's entry of the
// process it was opened for. A reading error is Serialization "could not parse bounded
// recurrence execution manifest {name quoted}: {reader's message with its position}"; the rules
// fail with their own messages and kinds. `name` is used only in that message.
RecurrenceExecutionManifest parse_recurrence_execution_manifest(std::string_view text, std::string_view name,
                                                                const ArtifactProcess& process);

}  // namespace trindle
