// The recurrence direct lowering driver: one recurrence process lowered end to end from the tables
// the build-time entry read, with the interpreter lock released. It refuses existing
// destinations, authenticates the builder input, the template input and the direct-template
// catalog, constructs the recurrence program while progress events reach the caller's observer,
// lowers it into a direct plan (with a helicity dispatch table when asked), publishes the runtime
// container and the dispatch payload, and returns everything the lowering report reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/recurrence/load/exact_sections.hpp"
#include "recurrence/builder_bridge/direct_lowering_entry.hpp"
#include "recurrence/builder_bridge/direct_template_catalog_reader.hpp"
#include "recurrence/builder_bridge/runtime_container_publisher.hpp"
#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/direct_lowering/relation_discovery.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle::builder_bridge {

// The running peaks of one construction's progress events.
struct LoweringProgressPeaks {
  std::uint64_t peak_current_count = 0;
  std::uint64_t peak_contribution_count = 0;
  std::uint64_t peak_dynamic_color_state_count = 0;
  std::uint64_t color_target_prune_count = 0;
  std::map<std::uint64_t, std::uint64_t> stage_candidate_pair_peaks;  // stage index to largest visited count

  friend bool operator==(const LoweringProgressPeaks&, const LoweringProgressPeaks&) = default;
};

// Folds `event` into `peaks`, then hands it to `inner` (none: nothing more). The peaks are updated
// before the call, so they include an event whose delivery failed; the inner observer's error
// passes through unchanged.
void record_lowering_progress_peak(LoweringProgressPeaks& peaks, const LoweringProgressObserver* inner,
                                   const LoweringProgressEvent& event);

// The work of one representative sector: its ID, the replay targets that name it, and the
// selector census of the plan for it.
struct RepresentativeSectorWork {
  std::uint32_t representative_sector_id = 0;
  std::uint64_t public_flow_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t semantic_component_count = 0;
  std::uint64_t source_row_count = 0;
  std::uint64_t contribution_count = 0;
  std::uint64_t finalization_count = 0;
  std::uint64_t closure_count = 0;
  std::uint64_t amplitude_destination_count = 0;

  friend bool operator==(const RepresentativeSectorWork&, const RepresentativeSectorWork&) = default;
};

struct StructuralZeroCertificateSummary {
  std::vector<std::uint32_t> sector_ids;
  std::string semantic_digest;  // 64 lowercase hexadecimal characters
  std::uint32_t sector_count = 0;
  std::uint32_t resolved_helicity_count = 0;

  friend bool operator==(const StructuralZeroCertificateSummary&, const StructuralZeroCertificateSummary&) = default;
};

struct HelicityDispatchSummary {
  std::string payload_sha256;
  std::string base_runtime_layout_digest;
  std::uint64_t payload_size = 0;
  std::uint64_t resolved_helicity_count = 0;
};

// The twelve plan table sizes the report publishes, in this order.
enum class LoweredPlanTable : std::uint8_t {
  Currents,
  Sources,
  Contributions,
  Finalizations,
  Closures,
  RowGroups,
  MomentumForms,
  SelectorDomains,
  ReplayTargets,
  AmplitudeDestinations,
  ResolvedHelicities,
  ExactFactors,
};
inline constexpr std::size_t kLoweredPlanTableCount = 12;

// The six bridge timings, in seconds, in this order.
enum class LoweringTiming : std::uint8_t {
  PythonExtraction,
  CatalogAuthentication,
  SemanticConstructionTotal,
  DirectLowering,
  Serialization,
  NativeTotal,
};
inline constexpr std::size_t kLoweringTimingCount = 6;

struct DirectLoweringOutcome {
  std::string builder_input_sha256;
  std::string template_input_sha256;
  std::string prepared_kernel_pack_digest;
  std::string direct_template_catalog_digest;
  std::string plan_semantic_digest;
  std::string plan_runtime_layout_digest;
  std::string process_id;
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  std::uint32_t current_arena_components = 0;
  std::uint32_t parameter_value_count = 0;
  std::uint32_t physical_lc_sectors = 0;
  std::uint32_t direct_executor_count = 0;
  std::uint64_t retained_helicity_count = 0;
  std::array<std::uint64_t, kLoweredPlanTableCount> table_sizes{};
  std::uint64_t semantic_component_count = 0;
  std::uint64_t prepared_kernel_count = 0;
  RecurrenceRuntimeContainerSummary runtime_container;
  std::optional<HelicityDispatchSummary> helicity_dispatch;
  std::optional<StructuralZeroCertificateSummary> structural_zero_certificate;
  std::vector<std::vector<std::int32_t>> resolved_helicities;
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> amplitude_destinations;
  std::vector<RepresentativeSectorWork> representatives;
  RecurrenceExactSections exact_sections;
  ConstructionTelemetry telemetry;  // eight durations in nanoseconds, then the 56 counters
  LoweringProgressPeaks progress_peaks;
  std::optional<RelationDiscoveryOutcome> relation_discovery;
  std::array<double, kLoweringTimingCount> timings_seconds{};

  std::uint64_t table_size(LoweredPlanTable table) const { return table_sizes[static_cast<std::size_t>(table)]; }
  double timing(LoweringTiming timing) const { return timings_seconds[static_cast<std::size_t>(timing)]; }
};

// The public helicity values of each resolved helicity, in plan order; the row check's errors
// ("direct resolved helicity {i} has non-canonical ID {id}", the range errors).
std::vector<std::vector<std::int32_t>> collect_resolved_helicities(const DirectRecurrencePlan& plan);

// (sector, helicity) per amplitude destination, in plan order; the helicity is absent where the
// plan stores 4294967295.
std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> collect_amplitude_destinations(
    const DirectRecurrencePlan& plan);

// The sum of the current rows' component counts: InvalidArgument "recurrence semantic component
// count exceeds u64".
std::uint64_t sum_semantic_component_counts(const DirectRecurrencePlan& plan);

// The census of each sector of `public_flow_counts` (sector ID to replay targets naming it), in
// ascending sector order; the census's first error.
std::vector<RepresentativeSectorWork> collect_representative_sector_work(
    const DirectRecurrencePlan& plan, const std::map<std::uint32_t, std::uint64_t>& public_flow_counts);

StructuralZeroCertificateSummary summarize_structural_zero_certificate(const ClosureTargetDomainCertificate& certificate);

// The exact sections of `plan` under `process_id`, with the catalog's executors in executor order.
RecurrenceExactSections build_recurrence_exact_sections(const DirectRecurrencePlan& plan, const std::string& process_id,
                                                        std::vector<DirectTemplateEntry> entries);

TrindleError err_semantic_component_count_overflow();
TrindleError err_public_flow_count_overflow();

// The lowering of `request`. The progress observer, when given, receives every construction event
// after it has been recorded in the peaks; its error ends the lowering unchanged. Nothing is
// written before the runtime container is published; a failed dispatch publication removes it.
DirectLoweringOutcome lower_recurrence_direct(DirectLoweringRequest request,
                                              const LoweringProgressObserver* progress_observer = nullptr);

}  // namespace trindle::builder_bridge
