/*
 * Builds an `EagerPlanV3` in a single pass: read the stated counts and the identity, fill the plan
 * table by table, cross-check it, then derive the figures added at load time. The plan is a local
 * that the steps fill in turn, so an exception at any step discards it whole. The cross-checks
 * look at the plan's tables together and therefore have to follow the last table read. The derived
 * figures come after them and rest on rows that have already been checked.
 */
#include "engine/eager/decode/decode_plan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "engine/eager/decode/catalog_decoders.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/eager/decode/member_access.hpp"
#include "engine/eager/decode/metadata_decoders.hpp"
#include "engine/eager/decode/plan_references.hpp"
#include "engine/eager/decode/retained_decoder.hpp"
#include "engine/eager/decode/selector_decoders.hpp"
#include "engine/eager/decode/table_decoders.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_plan_decode {
namespace {

// Identity catalog entries of the process key and the model name.
constexpr std::size_t kProcessKeyEntry = 5;
// Both entry numbers follow the `required` array in `check_eager_identity_catalog`, where the
// manifest's key stands at index 5 and the model name at 6. A change to that order has to be made
// here too.
constexpr std::size_t kModelNameEntry = 6;

// The largest workspace, in MiB, whose byte count fits 64 bits.
constexpr std::uint64_t kWorkspaceMibLimit = std::uint64_t{1} << 44;
// This is 2^20, so the limit of 2^44 MiB would come to 2^64 bytes, the first product that does not
// fit. The largest accepted value, 2^44 - 1 MiB, gives 2^64 - 2^20 bytes.
constexpr std::uint64_t kBytesPerMib = 1'048'576;

// The retained tables against metadata/core.bin: their number, then the sum of their column
// counts.
void check_retained_counts(const EagerPlanMetadata& metadata, const EagerRetainedTables& retained) {
  check_declared_count("retained table catalog", retained.tables.size(), metadata.retained_table_count);
  std::uint64_t columns = 0;
  for (const EagerRetainedTable& table : retained.tables) {
    // The test subtracts so that it cannot overflow itself: with `columns` at 2^64 - 2 there is
    // room for 1 more, and a table of 3 columns throws. A wrapped sum could otherwise happen to
    // equal the declared count.
    if (table.column_count > UINT64_MAX - columns) throw err_decoded_retained_column_count_overflow();
    columns += table.column_count;
  }
  check_declared_count("retained column catalog", columns, metadata.retained_column_count);
}

// Entry i of the result belongs to row i of `rows`, so the counts can be indexed with the same
// position as the table they come from.
template <typename Row>
std::vector<std::uint32_t> component_counts_of(const std::vector<Row>& rows) {
  std::vector<std::uint32_t> counts;
  counts.reserve(rows.size());
  for (const Row& row : rows) counts.push_back(row.component_count);
  return counts;
}

}  // namespace
}  // namespace eager_plan_decode

EagerPlanV3 decode_eager_plan_v3(const KolvexContainer& container, const EagerV3ExecutionManifest& manifest,
                                 std::span<const EagerPreparedKernel> pack_kernels) {
  using namespace eager_plan_decode;

  const EagerMetadataCore metadata = decode_eager_metadata_core(container);
  const EagerInspectionCounts inspection = decode_eager_inspection_counts(container);
  std::vector<std::string> identity = decode_eager_text_catalog(container, "metadata/identity");
  // Checked before any plan table is read, so a container belonging to another process or model
  // fails on its identity and not on some later count.
  check_eager_identity_catalog(identity, manifest);

  EagerPlanV3 plan;
  plan.strings = decode_eager_text_catalog(container, "catalogs/strings");
  plan.exact_ir = decode_eager_text_catalog(container, "catalogs/exact-ir");
  plan.semantic_limitations = decode_eager_text_catalog(container, "catalogs/semantic-limitations");
  check_eager_text_catalog_counts(metadata, plan.strings, plan.exact_ir, plan.semantic_limitations);

  plan.retained = decode_eager_retained_catalog(container);
  check_retained_counts(metadata, plan.retained);

  // These readers take only the container, so relations between tables are not looked at yet;
  // `validate_eager_plan_references` checks them once all the tables are present.
  plan.currents = decode_eager_currents(container);
  plan.values = decode_eager_values(container);
  plan.momenta = decode_eager_momenta(container);
  plan.sources = decode_eager_source_rows(container);
  plan.parameters = decode_eager_parameters(container);
  plan.stages = decode_eager_stages(container);
  plan.couplings = decode_eager_couplings(container);
  plan.invocations = decode_eager_invocations(container);
  plan.attachments = decode_eager_attachments(container);
  plan.finalizations = decode_eager_finalizations(container);
  plan.closures = decode_eager_closures(container);
  plan.direct_coefficients = decode_eager_direct_coefficients(container);

  plan.selector_domains = decode_eager_selector_domains(container);
  // A membership row is a single u32, so the shared column reader serves, with the section kind
  // passed in.
  plan.selector_memberships =
      read_eager_u32_column(container, "selectors/memberships.bin", EagerSectionKind::SelectorMemberships);
  plan.helicity_selectors = decode_eager_helicity_selectors(container);
  plan.color_selectors = decode_eager_color_selectors(container);
  plan.reduction_groups = decode_eager_reduction_groups(container);
  plan.reduction_entries = decode_eager_reduction_entries(container);
  plan.exact_factors = decode_eager_exact_factors(container);

  plan.bitsets = decode_eager_bitset_catalog(container);
  plan.u32_sequences = decode_eager_u32_sequence_catalog(container);
  plan.i32_sequences = decode_eager_i32_sequence_catalog(container);
  // No member is read for this; the range is taken from the metadata record as start, then count.
  plan.color_contraction_entries = {metadata.color_contraction_entry_start, metadata.color_contraction_entry_count};

  // `eager_inspection_row_counts` takes the sizes of the plan's vectors at this moment, so a table
  // whose read was moved below this call would be counted as empty.
  check_eager_declared_counts(manifest, metadata, inspection, eager_inspection_row_counts(plan));
  check_eager_catalog_coverage(plan.bitsets, plan.u32_sequences, plan.i32_sequences);

  // Gets the full `pack_kernels`, because `plan.prepared_kernels` is still empty here and is
  // filled by the next statement.
  validate_eager_plan_references(metadata, plan, manifest.dag_summary.interaction_count, pack_kernels);
  // The span is copied into a vector since the filter erases from the one it is given; the
  // caller's kernels stay as they are.
  plan.prepared_kernels =
      retain_referenced_kernel_specs(std::vector<EagerPreparedKernel>(pack_kernels.begin(), pack_kernels.end()),
                                     referenced_kernel_ids(plan.invocations, plan.finalizations, plan.closures));

  const std::optional<std::uint32_t> amplitude_count = eager_amplitude_count(plan.closures);
  // An empty closure table gives no value and ends the decode here. A single closure with
  // amplitude index 0 gives a count of 1 and passes.
  if (!amplitude_count.has_value() || *amplitude_count == 0) {
    throw TrindleError(ErrorKind::Integrity, "eager plan-v3 has no amplitude closures");
  }
  plan.amplitude_count = *amplitude_count;

  plan.value_component_counts = component_counts_of(plan.values);
  plan.momentum_component_counts = component_counts_of(plan.momenta);
  plan.current_component_counts = component_counts_of(plan.currents);
  plan.parameter_count = narrow_count_to_u32(plan.parameters.size(), "parameter count");

  const std::uint64_t workspace_mib = manifest.runtime_options.workspace_mib;
  // Has to come before the multiplication below, which would wrap without notice.
  if (workspace_mib >= kWorkspaceMibLimit) throw err_eager_workspace_byte_count_overflow();
  plan.point_tile_size = manifest.runtime_options.point_tile_size;
  plan.workspace_bytes = workspace_mib * kBytesPerMib;

  // `check_eager_identity_catalog` has already fixed the size and nothing has changed the vector
  // since; this states the condition that the two indexed reads below depend on.
  TRINDLE_INVARIANT(identity.size() > kModelNameEntry, "eager identity catalog entries");
  // Moving the strings out is fine at this point because `identity` has no later use.
  plan.process_key = std::move(identity[kProcessKeyEntry]);
  plan.model_name = std::move(identity[kModelNameEntry]);
  return plan;
}

}  // namespace trindle
