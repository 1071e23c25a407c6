// The execution manifest of an "eager" process ("execution.json"): the process it belongs to, the
// capabilities it needs, its prepared kernel pack, the eager lane's runtime options, the summary of
// the lowered plan (with the reference that pins "eager-runtime.kolvex") and the summary of the
// eager DAG; and the checks that concern the manifest alone.
//
// Every record is read strictly (object or array form, every field required except the
// inspection summary's selector work; unknown, missing and duplicate keys refused), with the
// manifest family's JSON rules.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "eager/lowering/selector_work.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"  // kEagerDirectArenaCapability
#include "engine/eager/manifest/kernel_pack_reference.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

struct ArtifactProcess;

// ---------------------------------------------------------------------------------------------
// Fixed identifiers.

inline constexpr std::string_view kEagerRuntimeLayoutCapability = "trindle.eager-runtime-layout.complex-f64.v1";
inline constexpr std::string_view kEagerExecutionKind = "velmorra-runtime-eager-execution";
inline constexpr std::string_view kEagerRuntimeContainerPath = "eager-runtime.kolvex";
inline constexpr std::string_view kEagerRuntimeStorageAbi = "kolvex-v1";
inline constexpr std::uint64_t kEagerRuntimeMemberCount = 45;
inline constexpr std::string_view kEagerSelectorWorkAbi = "velmorra-eager-selector-work-v1";
inline constexpr std::string_view kEagerMaterializationCensusAbi = "velmorra-fully-resident-materialization-census-v1";
inline constexpr std::string_view kEagerMaterializationCensusBasis = "immutable-fully-resident-eager-plan";
// The manifest text must be shorter than this.
inline constexpr std::uint64_t kEagerExecutionManifestLimit = 1'048'576;

// ---------------------------------------------------------------------------------------------
// Records, fields in declaration order (the order of the array form).

struct EagerV3RuntimeOptions {
  std::uint64_t point_tile_size = 0;
  std::uint64_t workspace_mib = 0;
  bool operator==(const EagerV3RuntimeOptions&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3RuntimeOptions*);

struct EagerV3DagSummary {
  std::uint64_t current_count = 0;
  std::uint64_t source_count = 0;
  std::uint64_t interaction_count = 0;
  std::uint64_t interaction_evaluation_count = 0;
  std::uint64_t amplitude_root_count = 0;
  bool truncated = false;
  bool operator==(const EagerV3DagSummary&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3DagSummary*);

// The reference that pins the eager runtime container.
struct EagerV3RuntimeContainer {
  std::string kind;
  std::uint16_t schema_version = 0;
  std::string storage_abi;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::uint64_t member_count = 0;
  std::uint64_t unpacked_size_bytes = 0;
  std::string index_sha256;
  bool operator==(const EagerV3RuntimeContainer&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3RuntimeContainer*);

// `EagerV3SelectorWork` (eager/lowering/selector_work.hpp) is both the lowering's census and the
// manifest record: its `abi` text and eleven counts.
const RecordSpec& json_record_spec(const EagerV3SelectorWork*);

struct EagerV3InspectionSummary {
  std::string execution_mode;
  std::string eager_plan_abi;
  std::string runtime_layout_abi;
  std::string process_id;
  std::string model_name;
  std::uint64_t current_count = 0;
  std::uint64_t value_count = 0;
  std::uint64_t momentum_count = 0;
  std::uint64_t source_count = 0;
  std::uint64_t parameter_count = 0;
  std::uint64_t stage_count = 0;
  std::uint64_t coupling_count = 0;
  std::uint64_t invocation_count = 0;
  std::uint64_t attachment_count = 0;
  std::uint64_t finalization_count = 0;
  std::uint64_t closure_count = 0;
  std::uint64_t selector_domain_count = 0;
  std::uint64_t reduction_group_count = 0;
  std::uint64_t reduction_entry_count = 0;
  std::uint64_t retained_table_count = 0;
  std::uint64_t current_component_count = 0;
  std::uint64_t value_component_count = 0;
  std::uint64_t momentum_component_count = 0;
  std::optional<EagerV3SelectorWork> selector_work;  // absent, null or a missing 24th element: none
  bool operator==(const EagerV3InspectionSummary&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3InspectionSummary*);

// Count name to count, compared as sorted key-value sets.
using EagerV3CensusCounts = std::map<std::string, std::uint64_t, std::less<>>;

struct EagerV3MaterializationCensus {
  std::string abi;
  std::string basis;
  EagerV3CensusCounts final;
  EagerV3CensusCounts peak;
  bool final_equals_peak = false;
  bool operator==(const EagerV3MaterializationCensus&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3MaterializationCensus*);

struct EagerV3PlanSummary {
  std::string kind;
  std::string eager_plan_abi;
  std::string lowering_input_abi;
  std::string lowering_input_sha256;
  std::string runtime_layout_abi;
  std::vector<std::string> required_runtime_capabilities;
  EagerV3RuntimeContainer runtime_container;
  EagerV3InspectionSummary inspection_summary;
  EagerV3MaterializationCensus materialization_census;
  bool operator==(const EagerV3PlanSummary&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3PlanSummary*);

struct EagerV3ExecutionManifest {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::vector<std::string> required_runtime_capabilities;
  std::string process;
  std::string key;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::string eager_plan_abi;
  EagerV3KernelPackReference kernel_pack;
  EagerV3RuntimeOptions runtime_options;
  EagerV3PlanSummary plan;
  EagerV3DagSummary dag_summary;
  bool operator==(const EagerV3ExecutionManifest&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3ExecutionManifest*);

// ---------------------------------------------------------------------------------------------
// Reading and the manifest's own checks.

// The manifest of "execution.json" (`text`) for the outer process `outer`, read and checked in
// this order: the legacy markers (before anything else, whatever the size), the size bound, the
// strict parse (Serialization "could not parse bounded eager plan-v3 execution manifest: {}"),
// schema and kind, the outer process, the manifest's and the outer process's capabilities, the
// plan ABI, the kernel-pack paths, then `check_eager_runtime_options`, `check_eager_plan_summary`,
// `check_eager_dag_summary`, `check_eager_materialization_census`, and the inspection counts
// against the DAG summary.
EagerV3ExecutionManifest parse_eager_v3_execution_manifest(std::string_view text, const ArtifactProcess& outer);

// The capability list must be exactly ["eager-direct-arena-v1",
// "trindle.eager-runtime-layout.complex-f64.v1"]; `label` names the list in the Compatibility
// messages ("{} predates {}; ..." for the layout capability alone, else "{} must require exactly {}").
void check_eager_runtime_capabilities(std::span<const std::string> capabilities, std::string_view label);

// Compatibility "unsupported {} ABI {}": the label as written, the value quoted.
TrindleError unsupported_abi_error(std::string_view label, std::string_view value);

// ---------------------------------------------------------------------------------------------
// Record checks (each throws the TrindleError of its first failed check and changes nothing).

void check_eager_runtime_options(std::uint64_t point_tile_size, std::uint64_t workspace_mib);
void check_eager_plan_summary(const EagerV3PlanSummary& plan, std::string_view process_id);
void check_eager_inspection_summary(const EagerV3InspectionSummary& summary, std::string_view process_id);
void check_eager_selector_work(const EagerV3SelectorWork& work, const EagerV3InspectionSummary& summary);
void check_eager_dag_summary(const EagerV3DagSummary& dag);
void check_eager_materialization_census(const EagerV3MaterializationCensus& census,
                                        const EagerV3InspectionSummary& summary, const EagerV3DagSummary& dag);

// The container reference alone, before anything is opened.
void check_eager_container_reference(const EagerV3RuntimeContainer& container);

// The 32 bytes of a digest text of exactly 64 lowercase hexadecimal characters, else Artifact "{}
// SHA-256 must be 64 lowercase hexadecimal characters" with `label`.
Sha256Digest decode_sha256_hex(std::string_view text, std::string_view label);

// The first of `required` (in order) that `present` lacks, or none.
std::optional<std::string_view> find_missing_required_member(std::span<const std::string_view> required,
                                                             std::span<const std::string_view> present);

// Integrity "eager runtime KOLVEX unpacked size exceeds u64".
TrindleError err_eager_container_unpacked_size_overflow();

}  // namespace trindle
