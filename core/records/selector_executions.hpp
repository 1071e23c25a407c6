// The auxiliary executions of an execution manifest, each a complete execution manifest of its
// own, and the proof counts of a helicity recurrence.
//
// A nested manifest is held through an owning pointer (the manifest contains itself) and read by
// the execution manifest's own reader; the JSON reader's nesting budget bounds the recursion.
// Which nestings and schedule modes are admitted is decided by runtime loading.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "records/execution_manifest_fwd.hpp"
#include "records/selector_schedule_mode.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// Two required fields.
struct ColorSelectorExecutionManifest {
  std::int64_t materialized_sector_id = 0;
  std::unique_ptr<ExecutionManifest> execution;
};
const RecordSpec& json_record_spec(const ColorSelectorExecutionManifest*);

// Three fields; `schedule_mode` is "parent-closure" when absent (in the array form only when the
// array ends before it, which leaves the required `execution` missing).
struct HelicitySelectorExecutionManifest {
  std::vector<std::uint64_t> selector_domain_ids;
  SelectorScheduleMode schedule_mode = SelectorScheduleMode::ParentClosure;
  std::unique_ptr<ExecutionManifest> execution;
};
const RecordSpec& json_record_spec(const HelicitySelectorExecutionManifest*);

// The ten summary counts of a helicity recurrence, all required.
struct HelicityRecurrenceProofCountsManifest {
  std::uint64_t recurrence_class_count = 0;
  std::uint64_t optimized_recurrence_class_count = 0;
  std::uint64_t optimized_current_count = 0;
  std::uint64_t residual_current_count = 0;
  std::uint64_t amplitude_class_count = 0;
  std::uint64_t optimized_amplitude_class_count = 0;
  std::uint64_t residual_amplitude_count = 0;
  std::uint64_t source_state_mapping_count = 0;
  std::uint64_t physical_helicity_count = 0;
  std::uint64_t structural_zero_helicity_count = 0;

  bool operator==(const HelicityRecurrenceProofCountsManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityRecurrenceProofCountsManifest*);

}  // namespace trindle
