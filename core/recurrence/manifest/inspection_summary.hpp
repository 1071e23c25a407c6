// The inspection summary of a recurrence plan: the writer's description of the direct plan it
// built (identity, counts, digests, construction peaks, Direct-Arena figures, the container
// member holding the plan) with its optional proof certificates, relation-discovery record and
// generation timings.
//
// Reading checks shape and value types only (family `kManifestRecords`). In the object form an
// optional member may be absent or null; in the array form every element is given, an optional
// one as null for none. The rules are `check_recurrence_inspection_summary`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/manifest/plan_records.hpp"
#include "recurrence/manifest/relation_discovery.hpp"

namespace trindle {

// A forward declaration is enough because the list reader below takes it by reference; users of
// these structs need not pull in the reader itself.
class JsonTextReader;

// "selector-active-max-v1", "persisted-arena-v1".
enum class RecurrenceCacheFootprintPolicy : std::uint8_t { SelectorActiveMaxV1, PersistedArenaV1 };
// The pointer serves only to select the overload by type. Returning a reference lets this header
// do without the full definition of EnumSpec.
const EnumSpec& json_enum_spec(const RecurrenceCacheFootprintPolicy*);

// "resident-pending-contributions-v1".
enum class RecurrencePeakContributionCountSemantics : std::uint8_t { ResidentPendingContributionsV1 };
const EnumSpec& json_enum_spec(const RecurrencePeakContributionCountSemantics*);

// Zero is both the default and a legal count for the type, so a default-built value cannot be told
// from a record that really holds zeros. The current and contribution counts also serve as the
// final figures against which the construction peaks are checked.
struct RecurrenceScheduleSummary {
  std::uint64_t current_count = 0;
  std::uint64_t source_row_count = 0;
  std::uint64_t contribution_count = 0;
  std::uint64_t finalization_count = 0;
  std::uint64_t amplitude_destination_count = 0;
  std::uint64_t closure_term_count = 0;
  std::uint64_t replay_target_count = 0;
  // Retained and resolved helicities are judged as a pair by check_retained_helicity_counts, so a
  // writer that changes one has to consider the other.
  std::uint64_t retained_helicity_count = 0;
  std::uint64_t resolved_helicity_count = 0;
  std::uint64_t exact_factor_count = 0;

  // The defaulted comparison covers each member, so a new counter takes part in equality without
  // further edits.
  bool operator==(const RecurrenceScheduleSummary&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceScheduleSummary*);

// The flow layout is not stored here, yet the rules for these figures depend on it, which is why
// check_recurrence_direct_arena_summary takes it as a second argument.
struct RecurrenceDirectArenaSummary {
  std::uint64_t semantic_component_count = 0;
  std::uint64_t current_arena_components = 0;
  std::uint64_t arena_component_reuse_count = 0;
  std::uint64_t momentum_form_count = 0;
  std::uint64_t selector_domain_count = 0;
  // Must stay optional rather than default to an enumerator: SelectorActiveMaxV1 has value 0, so a
  // plain zeroed member would claim that policy for a manifest that named none.
  std::optional<RecurrenceCacheFootprintPolicy> cache_footprint_policy;
  std::uint64_t row_group_count = 0;
  std::uint64_t packed_input_bytes = 0;
  std::uint64_t packed_output_bytes = 0;
  std::uint64_t scatter_bytes = 0;

  bool operator==(const RecurrenceDirectArenaSummary&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceDirectArenaSummary*);

// Holds peaks and ratios but not the final counts they relate to. Those live in the schedule, so
// check_recurrence_construction_summary needs them passed in.
struct RecurrenceConstructionSummary {
  std::uint64_t peak_current_count = 0;
  std::uint64_t peak_contribution_count = 0;
  std::optional<RecurrencePeakContributionCountSemantics> peak_contribution_count_semantics;
  std::uint64_t peak_dynamic_color_state_count = 0;
  std::uint64_t color_target_prune_count = 0;
  std::uint64_t candidate_parent_pair_count = 0;
  // Stored next to the peaks instead of being derived on access, so code that alters a peak or a
  // final count must also renew the matching ratio.
  double peak_to_final_current_ratio = 0;
  double peak_to_final_contribution_ratio = 0;

  // The two doubles are compared exactly. A NaN ratio makes a record unequal even to its own copy,
  // and two ratios that differ only by rounding count as different.
  bool operator==(const RecurrenceConstructionSummary&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceConstructionSummary*);

// The member of the recurrence runtime container that holds the direct-plan payload.
struct RecurrenceRuntimeContainerMember {
  std::string path;
  std::uint64_t size_bytes = 0;
  // Kept as text, so equality is by character: the same digest in upper and lower case would
  // compare unequal.
  std::string sha256;
  std::uint64_t container_size_bytes = 0;

  bool operator==(const RecurrenceRuntimeContainerMember&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRuntimeContainerMember*);

// ---------------------------------------------------------------------------------------------
// Proof certificates.

// The colour-projection certificate, a second member of the runtime container.
struct RecurrenceColorProjectionCertificate {
  std::string path;
  // Sixteen bits wide, unlike the 64-bit counts, so the largest version it can hold is 65535.
  std::uint16_t schema_version = 0;
  std::string proof_kind;
  // Starts as false, so a certificate built in code does not claim to be publishable until someone
  // sets it.
  bool publishable = false;
  std::uint64_t size_bytes = 0;
  std::string sha256;

  bool operator==(const RecurrenceColorProjectionCertificate&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceColorProjectionCertificate*);

// Has no sector id, as it describes one union for the whole certificate, while each entry of the
// representatives list carries its own id.
struct RecurrenceSelectorPersistedUnion {
  std::uint64_t current_count = 0;
  std::uint64_t semantic_component_count = 0;
  std::uint64_t source_row_count = 0;
  std::uint64_t contribution_count = 0;
  std::uint64_t finalization_count = 0;
  std::uint64_t closure_count = 0;
  std::uint64_t row_count = 0;

  bool operator==(const RecurrenceSelectorPersistedUnion&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceSelectorPersistedUnion*);

// The selector work of one representative sector.
struct RecurrenceSelectorRepresentative {
  // An explicit identifier, separate from the entry's position in the list; do not use one in
  // place of the other.
  std::uint64_t representative_sector_id = 0;
  std::uint64_t public_flow_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t semantic_component_count = 0;
  std::uint64_t source_row_count = 0;
  std::uint64_t contribution_count = 0;
  std::uint64_t finalization_count = 0;
  std::uint64_t closure_count = 0;
  std::uint64_t amplitude_destination_count = 0;
  std::uint64_t row_count = 0;

  bool operator==(const RecurrenceSelectorRepresentative&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceSelectorRepresentative*);

// Selector work in total and per representative sector. Its check also takes the layout, schedule,
// component count and sector count from the enclosing summary, so the certificate cannot be judged
// alone.
struct RecurrenceSelectorWorkCertificate {
  std::uint16_t schema_version = 0;
  std::string binding;
  RecurrenceSelectorPersistedUnion persisted_union;
  // An empty list is a different state from a missing certificate, which the owner expresses with
  // an empty optional.
  std::vector<RecurrenceSelectorRepresentative> representatives;

  bool operator==(const RecurrenceSelectorWorkCertificate&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceSelectorWorkCertificate*);

// Carries its own copy of the sector and helicity counts, so it can disagree with the summary
// around it until the check has run.
struct RecurrenceStructuralZeroPhysicalSectorCertificate {
  std::string proof_kind;
  std::string semantic_digest;
  std::uint64_t sector_count = 0;
  std::uint64_t resolved_helicity_count = 0;
  std::uint64_t certified_structural_zero_sector_count = 0;

  bool operator==(const RecurrenceStructuralZeroPhysicalSectorCertificate&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceStructuralZeroPhysicalSectorCertificate*);

// The list reader of a selector-work certificate's `representatives`.
std::vector<RecurrenceSelectorRepresentative> deserialize_selector_representatives(JsonTextReader& reader);

// ---------------------------------------------------------------------------------------------

struct RecurrenceInspectionSummary {
  std::string execution_mode;
  std::string recurrence_plan_abi;
  std::string runtime_layout_abi;
  std::string direct_template_abi;
  std::string process_id;
  // The default is a real layout, not an "unknown" mark, so seeing TopologyReplay does not prove
  // that a record was read.
  RecurrenceLcFlowLayout lc_flow_layout = RecurrenceLcFlowLayout::TopologyReplay;
  std::uint64_t parameter_count = 0;
  // Has to equal the number of physical sector ids in the process binding's remap; the manifest
  // parser throws an Integrity error otherwise.
  std::uint64_t sector_count = 0;
  std::uint64_t prepared_kernel_count = 0;
  std::uint64_t direct_executor_count = 0;
  std::string semantic_digest;
  std::string schedule_digest;
  std::string runtime_layout_digest;
  RecurrenceScheduleSummary schedule;
  // This and the other optional records are held by value, so copying the summary copies their
  // contents too, and testing for presence must come before any access.
  std::optional<RecurrenceSelectorWorkCertificate> selector_work_certificate;
  RecurrenceConstructionSummary construction;
  RecurrenceDirectArenaSummary direct_arena;
  RecurrenceRuntimeContainerMember runtime_container_member;
  std::optional<RecurrenceColorProjectionCertificate> color_projection_certificate;
  std::optional<RecurrenceRelationDiscoverySummary> relation_discovery;
  std::optional<RecurrenceStructuralZeroPhysicalSectorCertificate> structural_zero_physical_sector_certificate;
  RecurrenceGenerationTimings generation_timings_seconds;

  // Compares nested records and timings as well, so two summaries of the same plan with different
  // recorded timings are unequal.
  bool operator==(const RecurrenceInspectionSummary&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceInspectionSummary*);

}  // namespace trindle
