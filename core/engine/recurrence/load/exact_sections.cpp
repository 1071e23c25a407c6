/*
 * Loads a process's kernel pack and runtime container, checks that they agree, and copies the
 * plan's tables into one result that owns its data. The manifest supplies the paths and the
 * expected digests; the container supplies the plan, and the pack supplies the template catalog.
 * The plan and catalog are compared before anything is copied, so a mismatch throws without a
 * partial result. The options check is a separate entry point that compares given settings with a
 * plan.
 */
#include "engine/recurrence/load/exact_sections.hpp"

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "direct_arena/template_catalog.hpp"
#include "records/process_physics.hpp"
#include "engine/recurrence/load/public_mappings.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"
#include "engine/recurrence/load/runtime_container.hpp"
#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {
namespace {

// The plan hands out spans over storage it does not give away, so each table is copied to outlive
// it.
template <typename T>
std::vector<T> copied_table(std::span<const T> table) {
  return {table.begin(), table.end()};
}

}  // namespace

RecurrenceContainerContext manifest_container_context(const RecurrenceExecutionManifest& manifest,
                                                      const RecurrencePlanSummary& plan) {
  const RecurrenceInspectionSummary& inspection = plan.inspection_summary;
  // The initializers are positional, and the first five members are all string views, so swapping
  // two of them would still compile; keep them in the order the struct declares.
  return RecurrenceContainerContext{
      manifest.key,
      manifest.compiled_model_digest,
      manifest.recurrence_template_catalog_digest,
      manifest.prepared_kernel_pack_digest,
      manifest.direct_template_catalog_digest,
      plan.runtime_schedule,
      plan.process_binding,
      inspection.runtime_container_member,
      inspection.color_projection_certificate ? &*inspection.color_projection_certificate : nullptr,
      plan.helicity_dispatch ? &*plan.helicity_dispatch : nullptr,
      plan.helicity_dispatch.has_value(),
  };
}

// Both values must equal those in the plan; a difference in either one throws, and neither side is
// adjusted to the other.
void check_recurrence_runtime_options(const ::trindle::RecurrenceRuntimeOptions& options,
                                      const DirectRecurrencePlan& plan) {
  if (options.point_tile_size != plan.point_tile_size() || options.workspace_mib != plan.workspace_mib()) {
    throw TrindleError::integrity("recurrence runtime options disagree with the direct plan");
  }
}

RecurrenceExactSections load_recurrence_exact_sections(const VerifiedArtifact& artifact,
                                                       const std::filesystem::path& process_directory,
                                                       const RecurrenceExecutionManifest& manifest,
                                                       const ProcessPhysics& physics) {
  const RecurrenceKernelPack pack =
      load_recurrence_kernel_pack(artifact, manifest.kernel_pack.manifest_path, manifest.kernel_pack.payload_root);
  // The context is a temporary that lasts until this call returns, and what it refers to belongs
  // to the manifest, which the caller keeps alive.
  const RecurrenceRuntimeContainerContents contents =
      load_recurrence_runtime_container(artifact, process_directory, manifest_container_context(manifest, manifest.plan));
  // This refers into contents, a local, so nothing in the returned sections may point back into
  // the plan.
  const DirectRecurrencePlan& plan = contents.plan;
  // The catalog is left non-const because its entries are moved from at the end.
  RecurrenceDirectTemplateCatalogManifest catalog = read_kernel_pack_direct_template_catalog(
      pack.manifest, manifest.prepared_kernel_pack_digest, manifest.direct_template_catalog_digest);
  // The plan holds its digest in binary and the catalog as text, so the plan's is converted before
  // comparing. This links two separately loaded inputs: the plan from the container and the
  // templates from the pack.
  if (digest_to_text(plan.direct_template_catalog_digest()) != catalog.catalog_digest) {
    throw TrindleError::integrity("prepared Direct-Arena catalog digest does not match the recurrence plan");
  }
  // Runs while the catalog entries are still whole, since the loop at the end empties some of
  // their members.
  check_plan_catalog_executors(plan, catalog);
  RecurrenceExactSections out;
  // Physics is used only here, for its color components, to relate the manifest's public flows to
  // the plan.
  out.public_flow_ids =
      map_public_color_flows_to_plan(plan, manifest.runtime_metadata.public_color_flows, physics.color_components);
  out.process_id = manifest.key;
  out.strategy = recurrence_strategy_name(plan.strategy());
  // The process id and this digest come from the manifest, while the strategy and the layout
  // digest beside them come from the plan.
  out.semantic_digest = manifest.plan.process_binding.process_semantic_digest;
  out.runtime_layout_digest = digest_to_text(plan.runtime_layout_digest());
  // Another positional list: current components, amplitude destinations, parameter values,
  // external sources.
  out.counts = {plan.current_arena_components(), plan.amplitude_destination_count(), plan.parameter_value_count(),
                plan.external_source_count()};
  // From here on each table keeps the plan's row order, so an index that was valid in a plan table
  // selects the same row in its copy.
  out.currents = copied_table(plan.currents());
  out.sources = copied_table(plan.sources());
  out.contributions = copied_table(plan.contributions());
  out.finalizations = copied_table(plan.finalizations());
  out.closures = copied_table(plan.closures());
  out.row_groups = copied_table(plan.row_groups());
  out.momentum_forms = copied_table(plan.momentum_forms());
  out.momentum_terms = copied_table(plan.momentum_terms());
  out.replay_targets = copied_table(plan.replay_targets());
  out.source_permutations = copied_table(plan.source_permutations());
  out.replay_momentum_signs = copied_table(plan.replay_momentum_signs());
  out.replay_helicity_map = copied_table(plan.replay_helicity_map());
  out.amplitude_destinations = copied_table(plan.amplitude_destinations());
  out.resolved_helicities = copied_table(plan.resolved_helicities());
  out.public_helicities = copied_table(plan.public_helicities());
  out.source_state_assignments = copied_table(plan.source_state_assignments());
  out.source_dispatch_variants = copied_table(plan.source_dispatch_variants());
  out.source_embeddings = copied_table(plan.source_embeddings());
  out.source_projections = copied_table(plan.source_projections());
  out.resolved_source_selections = copied_table(plan.resolved_source_selections());
  out.exact_factors = copied_table(plan.exact_factors());
  out.executors.reserve(catalog.templates.size());
  // The loop takes entries by mutable reference so that their larger members can be moved instead
  // of copied. The result keeps the catalog order, so executor i comes from template i, and the
  // catalog must not be read afterwards.
  for (RecurrenceDirectTemplateManifest& entry : catalog.templates) {
    RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
    // The id, the counts and the kernel id are passed without a move, so only the moved members of
    // the entry are left unspecified.
    out.executors.push_back({entry.direct_executor_id, std::move(entry.role), std::move(entry.destination_operation),
                             std::move(entry.parent_component_counts), entry.destination_component_count,
                             entry.momentum_operand_count, binding.prepared_kernel_id,
                             std::move(binding.runtime_template)});
  }
  return out;
}

}  // namespace trindle
