// The execution manifest of an on-the-fly process: the process it belongs to, the capabilities it
// needs, its prepared kernel pack, the lane's runtime options, the selector policy, the runtime
// metadata and the runtime container.
//
// The manifest is read strictly and whole (family `kArtifactRecords`): all twelve fields are
// required, unknown and repeated keys are refused, and the array form has exactly the twelve
// values in declared order. Reading checks form and type only; runtime loading judges the
// identity, capabilities, kernel-pack paths and runtime options, then the manifest's own section
// checks (`OnTheFlyKindManifest::validate_sections`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/on_the_fly/execution_manifest_parts.hpp"

namespace trindle {

struct OnTheFlyExecutionManifest {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::vector<std::string> required_runtime_capabilities;
  std::string process;
  std::string key;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  OnTheFlyKernelPackReference kernel_pack;
  OnTheFlyRuntimeOptions runtime_options;
  OnTheFlySelectorPolicy selector_policy;
  OnTheFlyRuntimeMetadata runtime_metadata;
  OnTheFlyRuntimeContainer runtime_container;

  bool operator==(const OnTheFlyExecutionManifest&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyExecutionManifest*);

// Reads a whole document (only whitespace may follow the value). Throws JsonReadError.
OnTheFlyExecutionManifest read_on_the_fly_execution_manifest(std::string_view text);

}  // namespace trindle
