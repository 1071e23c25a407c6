/*
 * Cross-checks the places that state the same facts about a plan: the decoded tables, the
 * inspection record, the metadata record and the execution manifest. Table sizes are matched by
 * inspection field number, 0 to 19, which is the position of a table in the arrays built by
 * `eager_inspection_fields` and `eager_inspection_row_counts`. The two constant tables use those
 * numbers to pair a struct member with its field. The identity check is separate and compares
 * seven strings with constants and manifest values.
 */
#include "engine/eager/decode/metadata_decoders.hpp"

#include <string_view>

#include <fmt/format.h>

#include "common/error.hpp"
#include "engine/eager/decode/member_access.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_metadata_decode {
namespace {

constexpr std::uint32_t kMetadataRecordSize = 224;
constexpr std::uint32_t kInspectionRecordSize = 160;

// A table count of the manifest's inspection summary and the inspection field it must equal.
struct ManifestCount {
  // A pointer to member, so that one loop can read a different count of the summary for each
  // entry.
  std::uint64_t EagerV3InspectionSummary::*count;
  std::size_t field;
};

// Fields 11, 13, 14, 15 and 18 have no entry here. The metadata table below covers 11, 14, 15 and
// 18; field 13, the selector memberships, is compared with the inspection record alone.
constexpr std::array<ManifestCount, 15> kManifestCounts{{
    {&EagerV3InspectionSummary::current_count, 0},
    {&EagerV3InspectionSummary::value_count, 1},
    {&EagerV3InspectionSummary::momentum_count, 2},
    {&EagerV3InspectionSummary::source_count, 3},
    {&EagerV3InspectionSummary::parameter_count, 4},
    {&EagerV3InspectionSummary::stage_count, 5},
    {&EagerV3InspectionSummary::coupling_count, 6},
    {&EagerV3InspectionSummary::invocation_count, 7},
    {&EagerV3InspectionSummary::attachment_count, 8},
    {&EagerV3InspectionSummary::finalization_count, 9},
    {&EagerV3InspectionSummary::closure_count, 10},
    {&EagerV3InspectionSummary::selector_domain_count, 12},
    {&EagerV3InspectionSummary::reduction_group_count, 16},
    {&EagerV3InspectionSummary::reduction_entry_count, 17},
    {&EagerV3InspectionSummary::retained_table_count, 19},
}};

// A metadata count, the inspection field of the same table and its name in messages.
struct MetadataCount {
  std::uint64_t EagerMetadataCore::*count;
  // Indexes the decoded row counts, so a wrong number would compare the metadata count with the
  // size of another table.
  std::size_t field;
  std::string_view name;
};

// Covers the metadata counts that have an inspection field and are compared here. The retained
// table count, field 19, is compared with the metadata in `decode_eager_plan_v3`, right after the
// retained catalog is read.
constexpr std::array<MetadataCount, 11> kMetadataCounts{{
    {&EagerMetadataCore::current_count, 0, "metadata currents"},
    {&EagerMetadataCore::value_count, 1, "metadata values"},
    {&EagerMetadataCore::momentum_count, 2, "metadata momenta"},
    {&EagerMetadataCore::source_count, 3, "metadata sources"},
    {&EagerMetadataCore::stage_count, 5, "metadata stages"},
    {&EagerMetadataCore::invocation_count, 7, "metadata invocations"},
    {&EagerMetadataCore::closure_count, 10, "metadata closures"},
    {&EagerMetadataCore::direct_coefficient_count, 11, "metadata direct coefficients"},
    {&EagerMetadataCore::helicity_selector_count, 14, "metadata helicity selectors"},
    {&EagerMetadataCore::color_selector_count, 15, "metadata color selectors"},
    {&EagerMetadataCore::exact_factor_count, 18, "metadata exact factors"},
}};

}  // namespace
}  // namespace eager_metadata_decode

// The section's own record decoders (eager/container/format.hpp) make the record checks in the
// order the decode requires; here the member is fetched with its expected shape.
EagerMetadataCore decode_eager_metadata_core(const KolvexContainer& container) {
  return decode_eager_plan_metadata(eager_container_section(container, "metadata/core.bin", EagerSectionKind::Metadata,
                                                            eager_metadata_decode::kMetadataRecordSize));
}

EagerInspectionCounts decode_eager_inspection_counts(const KolvexContainer& container) {
  // The argument is a section view, so this calls the overload that decodes a section and does not
  // recurse.
  return decode_eager_inspection_counts(eager_container_section(container, "inspection/summary.bin",
                                                                EagerSectionKind::InspectionSummary,
                                                                eager_metadata_decode::kInspectionRecordSize));
}

// The position in this list is the field number used in the constant tables and in error messages:
// `current_count` is field 0, `direct_coefficient_count` field 11. A new or moved entry needs the
// same change in `eager_inspection_row_counts` and in both constant tables.
EagerInspectionRowCounts eager_inspection_fields(const EagerInspectionCounts& c) noexcept {
  return {c.current_count,
          c.value_count,
          c.momentum_count,
          c.source_count,
          c.parameter_count,
          c.stage_count,
          c.coupling_count,
          c.invocation_count,
          c.attachment_count,
          c.finalization_count,
          c.closure_count,
          c.direct_coefficient_count,
          c.selector_domain_count,
          c.selector_membership_count,
          c.helicity_selector_count,
          c.color_selector_count,
          c.reduction_group_count,
          c.reduction_entry_count,
          c.exact_factor_count,
          c.retained_table_count};
}

// Has to list the tables in the order of `eager_inspection_fields`, since the two arrays are
// compared index by index. The sizes are those at the time of the call, so the plan's tables must
// already be filled.
EagerInspectionRowCounts eager_inspection_row_counts(const EagerPlanV3& plan) noexcept {
  return {plan.currents.size(),
          plan.values.size(),
          plan.momenta.size(),
          plan.sources.size(),
          plan.parameters.size(),
          plan.stages.size(),
          plan.couplings.size(),
          plan.invocations.size(),
          plan.attachments.size(),
          plan.finalizations.size(),
          plan.closures.size(),
          plan.direct_coefficients.size(),
          plan.selector_domains.size(),
          plan.selector_memberships.size(),
          plan.helicity_selectors.size(),
          plan.color_selectors.size(),
          plan.reduction_groups.size(),
          plan.reduction_entries.size(),
          plan.exact_factors.size(),
          plan.retained.tables.size()};
}

void check_eager_identity_catalog(std::span<const std::string> identity, const EagerV3ExecutionManifest& manifest) {
  // With the size settled first, the loop below can index `identity` by the positions of
  // `required`.
  if (identity.size() != kEagerIdentityStringCount) {
    throw TrindleError::integrity("eager identity catalog must contain exactly seven entries");
  }
  // The last two entries are views of the manifest's own strings, which stay alive for the whole
  // call.
  const std::array<std::string_view, kEagerIdentityStringCount> required{
      kEagerLoweringInputAbi, kEagerPlanAbi, kEagerRuntimeLayoutAbi, kEagerRuntimeLayoutRoute,
      kEagerRuntimeContainerKind, manifest.key, manifest.plan.inspection_summary.model_name,
  };
  for (std::size_t entry = 0; entry < required.size(); ++entry) {
    if (identity[entry] != required[entry]) {
      // The entry number counts from 0, so a container with the wrong process key is reported as
      // entry 5.
      fail(ErrorKind::Integrity, "eager identity entry {} does not match its manifest contract", entry);
    }
  }
}

// Works in rounds, and the first mismatch throws: tables against the inspection record, tables
// against the metadata, the manifest against the inspection record, and last the component counts.
void check_eager_declared_counts(const EagerV3ExecutionManifest& manifest, const EagerMetadataCore& metadata,
                                 const EagerInspectionCounts& inspection, const EagerInspectionRowCounts& table_rows) {
  using namespace eager_metadata_decode;
  const EagerInspectionRowCounts declared = eager_inspection_fields(inspection);
  for (std::size_t field = 0; field < kEagerInspectionFieldCount; ++field) {
    // With 12 decoded values and 13 declared, the message reads "inspection field 1 count 12 does
    // not match declared count 13". Once this loop has finished, `table_rows` and `declared` agree
    // in all the fields it visited.
    check_declared_count(fmt::format("inspection field {}", field), table_rows[field], declared[field]);
  }
  for (const MetadataCount& count : kMetadataCounts) {
    check_declared_count(count.name, table_rows[count.field], metadata.*count.count);
  }
  const EagerV3InspectionSummary& summary = manifest.plan.inspection_summary;
  for (const ManifestCount& count : kManifestCounts) {
    // Comparing with `declared` also ties the manifest to the decoded tables, because the first
    // loop has already shown both arrays equal.
    if (summary.*count.count != declared[count.field]) {
      fail(ErrorKind::Integrity, "execution-manifest inspection count disagrees with KOLVEX field {}", count.field);
    }
  }
  // Component totals have no inspection field, so the manifest is compared directly with the
  // metadata. The single message does not tell which of the three differs.
  if (summary.current_component_count != metadata.current_component_count ||
      summary.value_component_count != metadata.value_component_count ||
      summary.momentum_component_count != metadata.momentum_component_count) {
    throw TrindleError::integrity("execution-manifest component counts disagree with KOLVEX metadata");
  }
}

}  // namespace trindle
