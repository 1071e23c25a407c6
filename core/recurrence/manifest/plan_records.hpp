// The small records of a recurrence execution manifest: the recurrence summary, the runtime
// options, the kernel-pack reference, the generation timings of a plan, and the colour-flow
// layout that decides which members a plan carries.
//
// Reading checks shape and value types only (family `kManifestRecords`, object or array form of
// exactly the field count); the rules that give the values their meaning are in
// recurrence/manifest/manifest_checks.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "arena_plan/recurrence_strategy.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// "topology-replay", "all-flow-union", "contracted-color-union".
enum class RecurrenceLcFlowLayout : std::uint8_t { TopologyReplay, AllFlowUnion, ContractedColorUnion };
const EnumSpec& json_enum_spec(const RecurrenceLcFlowLayout*);
std::string_view recurrence_lc_flow_layout_name(RecurrenceLcFlowLayout layout) noexcept;
// The layout of a plan of `strategy`.
RecurrenceLcFlowLayout recurrence_lc_flow_layout_of(RecurrenceStrategy strategy) noexcept;

struct RecurrenceSummary {
  RecurrenceLcFlowLayout lc_flow_layout = RecurrenceLcFlowLayout::TopologyReplay;
  std::string builder_input_abi;
  std::string template_input_abi;
  std::uint64_t current_count = 0;
  std::uint64_t contribution_count = 0;
  std::uint64_t closure_term_count = 0;

  bool operator==(const RecurrenceSummary&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceSummary*);

struct RecurrenceRuntimeOptions {
  std::uint32_t point_tile_size = 0;
  std::uint32_t workspace_mib = 0;

  bool operator==(const RecurrenceRuntimeOptions&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRuntimeOptions*);

struct RecurrenceKernelPackReference {
  std::string manifest_path;
  std::string payload_root;

  bool operator==(const RecurrenceKernelPackReference&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceKernelPackReference*);

// Seconds spent in each phase of generating a plan.
struct RecurrenceGenerationTimings {
  double python_extraction = 0;
  double catalog_authentication = 0;
  double semantic_construction = 0;
  double direct_lowering = 0;
  double serialization = 0;
  double native_total = 0;

  bool operator==(const RecurrenceGenerationTimings&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceGenerationTimings*);

}  // namespace trindle
