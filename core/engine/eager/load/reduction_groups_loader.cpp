/*
 * Produces the reduction groups of an eager plan as JSON from a plan container, decoding the
 * selector and reduction rows but not the other plan tables. Counts come first: section sizes,
 * inspection fields, metadata and the manifest must agree before rows are decoded. The selectors
 * are then matched with the public physics, which yields the public colour ids needed to expand
 * the compact groups. The expansion works on the caller's `physics`, and the JSON is written from
 * the groups found there. The tables of counts are all keyed by inspection field number, so their
 * order and numbers must change together.
 */
#include "engine/eager/load/reduction_groups_loader.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "eager/container/format.hpp"
#include "eager/container/sequences.hpp"
#include "engine/eager/decode/catalog_decoders.hpp"
#include "engine/eager/decode/member_access.hpp"
#include "engine/eager/decode/metadata_decoders.hpp"
#include "engine/eager/decode/selector_decoders.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/eager/load/native_reduction_groups.hpp"
#include "engine/eager/load/record_builders.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "evaluator/allocation_failure.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_reduction_groups_load {
namespace {

// A plan member: its path, section kind and record size; its position in the table is its
// inspection field.
struct PlanMember {
  std::string_view path;
  EagerSectionKind kind;
  std::uint32_t record_size;
};

// The order is part of the check: the entry at position i is compared with inspection field i.
// Moving a line would compare a section with the count of another table. The length is fixed by
// the constant, so a line left out would still compile and leave an entry with an empty path at
// the end.
constexpr std::array<PlanMember, kEagerInspectionFieldCount> kPlanMembers{{
    {"tables/currents.bin", EagerSectionKind::CurrentLayout, 24},
    {"tables/values.bin", EagerSectionKind::ValueLayout, 24},
    {"tables/momenta.bin", EagerSectionKind::MomentumLayout, 24},
    {"tables/sources.bin", EagerSectionKind::SourceFill, 40},
    {"tables/parameters.bin", EagerSectionKind::ParameterLayout, 32},
    {"tables/stages.bin", EagerSectionKind::Stages, 56},
    {"tables/couplings.bin", EagerSectionKind::Couplings, 16},
    {"tables/invocations.bin", EagerSectionKind::Invocations, 56},
    {"tables/attachments.bin", EagerSectionKind::Attachments, 28},
    {"tables/finalizations.bin", EagerSectionKind::Finalizations, 28},
    {"tables/closures.bin", EagerSectionKind::Closures, 64},
    {"tables/direct-coefficients.bin", EagerSectionKind::Closures, 16},
    {"selectors/domains.bin", EagerSectionKind::SelectorDomains, 16},
    {"selectors/memberships.bin", EagerSectionKind::SelectorMemberships, 4},
    {"selectors/helicities.bin", EagerSectionKind::SelectorDomains, 24},
    {"selectors/colors.bin", EagerSectionKind::SelectorDomains, 24},
    {"reductions/groups.bin", EagerSectionKind::ReductionGroups, 48},
    {"reductions/entries.bin", EagerSectionKind::ReductionEntries, 24},
    {"catalogs/exact-factors.bin", EagerSectionKind::ExactFactors, 40},
    {"retained/tables.bin", EagerSectionKind::Metadata, 40},
}};

// The inspection fields of the four members the groups are read from.
constexpr std::size_t kHelicitySelectorField = 14;
// These numbers are positions in `kPlanMembers`, counted from zero: "selectors/colors.bin" is
// entry 15, "reductions/groups.bin" entry 16 and "reductions/entries.bin" entry 17. They must be
// adjusted if that table is reordered.
constexpr std::size_t kColorSelectorField = 15;
constexpr std::size_t kReductionGroupField = 16;
constexpr std::size_t kReductionEntryField = 17;

// A catalog member (section kind Metadata) and the metadata count of its rows.
struct CatalogMember {
  std::string_view label;
  std::string_view path;
  std::uint32_t record_size;
  // A pointer to member, so that one loop can read a different metadata count for each entry.
  std::uint64_t EagerPlanMetadata::*count;
};

// These four sections have no entry in `kPlanMembers` and so no inspection field; their row counts
// are held to the metadata instead.
constexpr std::array<CatalogMember, 4> kCatalogMembers{{
    {"string catalog", "catalogs/strings/ranges.bin", 16, &EagerPlanMetadata::string_count},
    {"exact IR catalog", "catalogs/exact-ir/ranges.bin", 16, &EagerPlanMetadata::exact_ir_count},
    {"semantic limitation catalog", "catalogs/semantic-limitations/ranges.bin", 16,
     &EagerPlanMetadata::semantic_limitation_count},
    {"retained column catalog", "retained/columns.bin", 40, &EagerPlanMetadata::retained_column_count},
}};

// A metadata count and the inspection field of the same table.
struct MetadataCount {
  std::string_view label;
  std::uint64_t EagerPlanMetadata::*count;
  std::size_t field;
};

// Fields 4, 6, 8, 9, 12, 13, 16 and 17 are left out here. For them the section's row count is
// compared with the inspection field, but no metadata count is.
constexpr std::array<MetadataCount, 12> kMetadataCounts{{
    {"currents", &EagerPlanMetadata::current_count, 0},
    {"values", &EagerPlanMetadata::value_count, 1},
    {"momenta", &EagerPlanMetadata::momentum_count, 2},
    {"sources", &EagerPlanMetadata::source_count, 3},
    {"stages", &EagerPlanMetadata::stage_count, 5},
    {"invocations", &EagerPlanMetadata::invocation_count, 7},
    {"closures", &EagerPlanMetadata::closure_count, 10},
    {"direct coefficients", &EagerPlanMetadata::direct_coefficient_count, 11},
    {"helicity selectors", &EagerPlanMetadata::helicity_selector_count, 14},
    {"color selectors", &EagerPlanMetadata::color_selector_count, 15},
    {"exact factors", &EagerPlanMetadata::exact_factor_count, 18},
    {"retained tables", &EagerPlanMetadata::retained_table_count, 19},
}};

// A table count of the manifest's inspection summary, held to the metadata count `metadata`
// where it has one, else to the inspection field `field`.
struct ManifestCount {
  std::uint64_t EagerV3InspectionSummary::*count;
  // Null means that the metadata side has no count for this table, and the inspection field is
  // used.
  std::uint64_t EagerPlanMetadata::*metadata;
  // Where `metadata` is set, this number serves only the error message.
  std::size_t field;
};

// Each entry that names a metadata count uses the same field number as its line in
// `kMetadataCounts`. As that loop runs earlier, metadata and inspection already agree when the
// manifest is compared.
constexpr std::array<ManifestCount, 15> kManifestCounts{{
    {&EagerV3InspectionSummary::current_count, &EagerPlanMetadata::current_count, 0},
    {&EagerV3InspectionSummary::value_count, &EagerPlanMetadata::value_count, 1},
    {&EagerV3InspectionSummary::momentum_count, &EagerPlanMetadata::momentum_count, 2},
    {&EagerV3InspectionSummary::source_count, &EagerPlanMetadata::source_count, 3},
    {&EagerV3InspectionSummary::parameter_count, nullptr, 4},
    {&EagerV3InspectionSummary::stage_count, &EagerPlanMetadata::stage_count, 5},
    {&EagerV3InspectionSummary::coupling_count, nullptr, 6},
    {&EagerV3InspectionSummary::invocation_count, &EagerPlanMetadata::invocation_count, 7},
    {&EagerV3InspectionSummary::attachment_count, nullptr, 8},
    {&EagerV3InspectionSummary::finalization_count, nullptr, 9},
    {&EagerV3InspectionSummary::closure_count, &EagerPlanMetadata::closure_count, 10},
    {&EagerV3InspectionSummary::selector_domain_count, nullptr, 12},
    {&EagerV3InspectionSummary::reduction_group_count, nullptr, 16},
    {&EagerV3InspectionSummary::reduction_entry_count, nullptr, 17},
    {&EagerV3InspectionSummary::retained_table_count, &EagerPlanMetadata::retained_table_count, 19},
}};

// The container's three sources of counts held to one another and to the manifest.
void check_reduction_only_counts(const KolvexContainer& container, const EagerV3ExecutionManifest& manifest,
                                 const EagerPlanMetadata& metadata, const EagerInspectionRowCounts& inspection) {
  // The first loop ties sections to inspection fields and the later ones tie metadata and manifest
  // to the same numbers. If field 10 declares 12, the closure section must have 12 rows, the
  // metadata 12 closures and the manifest summary 12 as well. Only the record counts are used
  // here, not the rows.
  for (std::size_t field = 0; field < kPlanMembers.size(); ++field) {
    const PlanMember& member = kPlanMembers[field];
    const std::uint64_t rows =
        eager_container_section(container, member.path, member.kind, member.record_size).record_count;
    if (rows != inspection[field]) {
      fail(ErrorKind::Integrity, "reduction-only plan section {} has {} rows, inspection field {} declares {}",
           member.path, rows, field, inspection[field]);
    }
  }
  for (const CatalogMember& catalog : kCatalogMembers) {
    const std::uint64_t rows =
        eager_container_section(container, catalog.path, EagerSectionKind::Metadata, catalog.record_size).record_count;
    // The member access binds before `.*`, so this reads the count that `catalog` points at, out
    // of `metadata`.
    if (rows != metadata.*catalog.count) {
      fail(ErrorKind::Integrity, "reduction-only {} has {} rows, metadata declares {}", catalog.label, rows,
           metadata.*catalog.count);
    }
  }
  for (const MetadataCount& count : kMetadataCounts) {
    if (metadata.*count.count != inspection[count.field]) {
      fail(ErrorKind::Integrity, "reduction-only metadata {} count {} disagrees with inspection count {}", count.label,
           metadata.*count.count, inspection[count.field]);
    }
  }
  const EagerV3InspectionSummary& summary = manifest.plan.inspection_summary;
  for (const ManifestCount& count : kManifestCounts) {
    const std::uint64_t container_count =
        count.metadata != nullptr ? metadata.*count.metadata : inspection[count.field];
    if (summary.*count.count != container_count) {
      fail(ErrorKind::Integrity, "execution-manifest inspection count disagrees with KOLVEX field {}", count.field);
    }
  }
  // Component counts have no inspection field in the tables above, so the manifest is compared
  // with the metadata directly.
  if (summary.current_component_count != metadata.current_component_count ||
      summary.value_component_count != metadata.value_component_count ||
      summary.momentum_component_count != metadata.momentum_component_count) {
    throw TrindleError::integrity("execution-manifest component counts disagree with KOLVEX metadata");
  }
}

// The i32 sequence `id` among the projected ones.
const std::vector<std::int32_t>& projected_i32_sequence(const EagerI32Sequences& projection, std::uint32_t id,
                                                        std::string_view label) {
  // The reference returned points into `projection`, so the projection must outlive its use. The
  // label tells the caller's two lookups, values and representative, apart in the message.
  const auto found = projection.find(id);
  if (found == projection.end()) {
    fail(ErrorKind::Integrity, "compact native {} references unknown projected sequence {}", label, id);
  }
  return found->second;
}

// Every compact helicity selector describes the public helicity of its own index: its values,
// its representative's values and its two flags.
void check_helicity_selectors(std::span<const EagerHelicitySelectorRow> selectors,
                              std::span<const Helicity> helicities, const EagerI32Sequences& projection) {
  // Equal lengths are required first because the loop uses one index for both lists.
  if (selectors.size() != helicities.size()) {
    fail(ErrorKind::Integrity, "compact native plan contains {} helicity selectors, public physics contains {}",
         selectors.size(), helicities.size());
  }
  // The keys are views of the ids inside `helicities`, so that list must not change while the map
  // is in use. If an id occurs twice, `emplace` keeps the first helicity.
  std::map<std::string_view, const Helicity*> by_id;
  for (const Helicity& helicity : helicities) by_id.emplace(helicity.id, &helicity);
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    const EagerHelicitySelectorRow& selector = selectors[i];
    const Helicity& helicity = helicities[i];
    if (i > std::numeric_limits<std::uint32_t>::max()) {
      throw TrindleError::artifact("compact native helicity selector count exceeds u32");
    }
    const std::uint32_t id = selector.helicity_selector_id;
    // Selector i must carry id i, so ids 0, 2, 1 fail at i = 1. This is what ties a selector to
    // the public helicity at the same position, as no other link between the two is read.
    if (id != i) throw TrindleError::integrity("compact native helicity selector IDs are not dense");
    const std::vector<std::int32_t>& values =
        projected_i32_sequence(projection, selector.values_sequence_id, "helicity selector values");
    if (values != helicity.values) {
      fail(ErrorKind::Integrity, "compact native helicity selector {} values disagree with public helicity {}", id,
           helicity.id);
    }
    // The two sides name a representative differently: the public helicity by a text id, the
    // selector by a sequence id. They can be compared only by resolving both to helicity values,
    // so the public id is looked up here and the sequence below.
    const auto representative = by_id.find(helicity.representative_id);
    if (representative == by_id.end()) {
      fail(ErrorKind::Integrity, "public helicity {} references unknown representative {}", helicity.id,
           helicity.representative_id);
    }
    const std::vector<std::int32_t>& representative_values =
        projected_i32_sequence(projection, selector.representative_sequence_id, "helicity selector representative");
    if (representative_values != representative->second->values) {
      fail(ErrorKind::Integrity,
           "compact native helicity selector {} representative disagrees with public representative {}", id,
           representative->second->id);
    }
    // The selector stores its flags as numbers and any value other than zero counts as set, so
    // both are reduced to booleans before the comparison.
    if ((selector.computed != 0) != helicity.computed || (selector.structural_zero != 0) != helicity.structural_zero) {
      fail(ErrorKind::Integrity, "compact native helicity selector {} flags disagree with public helicity {}", id,
           helicity.id);
    }
  }
}

}  // namespace
}  // namespace eager_reduction_groups_load

// Takes an open container and works from declared counts to rows to public physics; each stage
// relies on the one before it. `physics` is input and output: its helicities and colour components
// are compared with the selectors, and its reduction groups are the source of the JSON. A failure
// is thrown, and no JSON is returned then.
JsonValue read_container_reduction_groups(const KolvexContainer& container, const EagerV3ExecutionManifest& manifest,
                                          ProcessPhysics& physics) {
  using namespace eager_reduction_groups_load;

  const EagerPlanMetadata metadata = decode_eager_metadata_core(container);
  const EagerInspectionRowCounts inspection = eager_inspection_fields(decode_eager_inspection_counts(container));
  // The identity is compared with the manifest before the counts, so a container that belongs to
  // another plan fails here and not with a confusing count mismatch.
  check_eager_identity_catalog(decode_eager_text_catalog(container, "metadata/identity"), manifest);
  check_reduction_only_counts(container, manifest, metadata, inspection);

  const std::vector<EagerHelicitySelectorRow> helicity_selectors = decode_eager_helicity_selectors(container);
  const std::vector<EagerColorSelectorRow> color_selectors = decode_eager_color_selectors(container);
  const std::vector<EagerReductionGroupRow> groups = decode_eager_reduction_groups(container);
  const std::vector<EagerReductionEntryRow> entries = decode_eager_reduction_entries(container);
  // The earlier comparison used the sections' record counts; this one uses the rows actually
  // decoded, for the four tables that are read in full.
  check_declared_count("reduction-only helicity selector", helicity_selectors.size(),
                       inspection[kHelicitySelectorField]);
  check_declared_count("reduction-only color selector", color_selectors.size(), inspection[kColorSelectorField]);
  check_declared_count("reduction-only reduction group", groups.size(), inspection[kReductionGroupField]);
  check_declared_count("reduction-only reduction entry", entries.size(), inspection[kReductionEntryField]);

  // Only the sequences the selectors name.
  EagerSequenceIds helicity_ids;
  // Both sequences of each row are collected, since the later checks look up the representative as
  // well as the values. Leaving one out would make its lookup fail as an unknown projected
  // sequence.
  for (const EagerHelicitySelectorRow& row : helicity_selectors) {
    helicity_ids.insert(row.values_sequence_id);
    helicity_ids.insert(row.representative_sequence_id);
  }
  // Colour ids are kept apart from helicity ids because they are loaded as u32 sequences and the
  // others as i32; the same number can stand for a different sequence in each.
  EagerSequenceIds color_ids;
  for (const EagerColorSelectorRow& row : color_selectors) {
    color_ids.insert(row.word_sequence_id);
    color_ids.insert(row.representative_word_sequence_id);
  }
  const EagerI32Sequences helicity_projection = load_eager_i32_sequences(container, helicity_ids);
  const EagerU32Sequences color_projection = load_eager_u32_sequences(container, color_ids);
  // The exact factors themselves are not decoded on this path, so the catalog check receives just
  // their count. It runs before the rows are matched with the physics or expanded.
  check_eager_reduction_catalog(metadata.color_contraction_entry_start, metadata.color_contraction_entry_count,
                                metadata.exact_factor_count, helicity_selectors, color_selectors, groups, entries,
                                helicity_projection, color_projection);

  check_helicity_selectors(helicity_selectors, physics.helicities, helicity_projection);
  // The shared routine asks for a way to resolve one selector's flow. The callback answers from
  // the projected sequences, as the full sequence catalog is not loaded here.
  const std::vector<std::string> public_color_ids = public_color_selector_ids(
      color_selectors, physics.color_components,
      [&](const EagerColorSelectorRow& row, const PublicColorWordMap& flows) {
        return resolve_projected_color_selector_flow(row, color_projection, flows);
      });
  // Must follow both selector checks: the colour ids it takes come from the second, and the
  // helicity positions were confirmed by the first.
  expand_native_reduction_groups(physics, groups, entries, public_color_ids);

  JsonValue json;
  // An empty text means that the conversion succeeded and `json` has been assigned. Otherwise the
  // text becomes part of a serialization error. That error comes after the expansion, so a caller
  // that catches it should not assume `physics` is as it was before the call.
  const std::string_view failure =
      allocation_failure([&] { json = reduction_groups_to_json(physics.reduction.groups); });
  if (!failure.empty()) {
    fail(ErrorKind::Serialization, "could not serialize compact eager reduction groups: {}", failure);
  }
  return json;
}

// Loads the kernel pack before opening the container, so a failing pack ends the call first.
// Neither step receives `physics`, which is therefore unchanged if one of them fails.
JsonValue load_eager_reduction_groups(const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
                                      const EagerV3ExecutionManifest& manifest, ProcessPhysics& physics) {
  load_eager_kernel_pack(artifact, manifest.kernel_pack);  // checked, then dropped
  const KolvexContainer container = open_eager_runtime_container(artifact, process_directory, manifest);
  return read_container_reduction_groups(container, manifest, physics);
}

}  // namespace trindle
