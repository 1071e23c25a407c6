#include "engine/recurrence/load/process_ready_recipe.hpp"

#include <utility>

#include "records/process_physics.hpp"
#include "engine/recurrence/load/exact_sections.hpp"
#include "engine/recurrence/load/executor_pool.hpp"
#include "engine/recurrence/load/external_domain.hpp"
#include "engine/recurrence/load/public_mappings.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"
#include "engine/recurrence/load/runtime_container.hpp"

namespace trindle {
namespace {

RecurrenceProcessReadyCompanion ready_companion(const VerifiedArtifact& artifact,
                                                const std::filesystem::path& process_directory,
                                                const RecurrenceExecutionManifest& manifest,
                                                const RecurrenceParameterNameTable& names,
                                                const ProcessPhysics& physics) {
  const RecurrenceHelicitySelectorCompanionManifest& companion = *manifest.helicity_selector_companion;
  check_companion_physics_coverage(physics);
  const RecurrenceRuntimeContainerContents contents =
      load_recurrence_runtime_container(artifact, process_directory, manifest_container_context(manifest, companion.plan));
  // What the companion's load refuses, in its order, but that no executor is bound: the process it
  // belongs to, its dispatch against its plan, its sources, its helicities, then its executor
  // records and what the load checks of them once its pool is there.
  check_companion_primary_process(manifest.plan.process_binding.process_digest, companion.process_digest,
                                  companion.plan.process_binding.process_digest);
  const RecurrenceHelicityDispatch dispatch = load_selector_helicity_dispatch(
      artifact, contents.plan, companion.plan.helicity_dispatch ? &*companion.plan.helicity_dispatch : nullptr);
  const RecurrenceRuntimeMetadata& metadata = manifest.runtime_metadata;
  const RecurrenceSourceMetadata sources{metadata.source_templates, metadata.external_legs, metadata.particle_masses,
                                         metadata.parameter_projection};
  RecurrenceProcessReadyCompanion ready;
  ready.source_domains =
      check_plan_sources_against_source_ir(contents.plan, sources, names, contents.plan.parameter_value_count());
  ready.helicity_mapping = resolve_plan_helicities_against_physics(contents.plan, physics);
  const std::shared_ptr<const ProcessExecutorPool> pool = check_process_executor_pool(contents.catalog, contents.plan);
  const CompanionExpectedDigests expected{manifest.compiled_model_digest, manifest.recurrence_template_catalog_digest,
                                          manifest.prepared_kernel_pack_digest, manifest.direct_template_catalog_digest};
  (void)check_persisted_selector_companion(pool->catalog, contents.plan, dispatch, expected, ready.source_domains,
                                           ready.helicity_mapping, physics.helicities.size());
  ready.process_digest = companion.process_digest;
  ready.plan = project_bootstrap_plan_record(companion.plan);
  return ready;
}

}  // namespace

RecurrenceProcessReadyRecipe build_recurrence_process_ready_recipe(const VerifiedArtifact& artifact,
                                                                   const std::filesystem::path& process_directory,
                                                                   const RecurrenceExecutionManifest& manifest,
                                                                   const ProcessPhysics& physics) {
  const RecurrenceRuntimeContainerContents contents =
      load_recurrence_runtime_container(artifact, process_directory, manifest_container_context(manifest, manifest.plan));
  const DirectRecurrencePlan& plan = contents.plan;
  ManifestRuntimeExternalDomain external = build_manifest_runtime_external_domain(manifest, plan, physics);
  const RecurrenceRuntimeMetadata& metadata = manifest.runtime_metadata;
  std::vector<std::uint32_t> flow_mapping =
      map_public_color_flows_to_plan(plan, metadata.public_color_flows, physics.color_components);
  std::vector<std::uint64_t> helicity_mapping = resolve_plan_helicities_against_physics(plan, physics);

  RecurrenceProcessReadyRecipe recipe;
  recipe.normalization = metadata.normalization;
  recipe.color_contraction = metadata.color_contraction;
  recipe.runtime_parameters = metadata.runtime_parameters;
  recipe.prepared_parameter_defaults = metadata.prepared_parameter_defaults;
  recipe.parameter_projection = metadata.parameter_projection;
  recipe.source_domains = std::move(external.source_domains);
  const CommonRuntimeExternalDomain& domain = external.domain;
  recipe.external_roles = domain.external_roles;
  recipe.particle_masses.reserve(domain.particle_masses.size());
  for (const auto& [pdg, mass] : domain.particle_masses) recipe.particle_masses.push_back({pdg, mass});
  recipe.particle_mass_names.reserve(domain.mass_names.size());
  for (const auto& [pdg, name] : domain.mass_names) recipe.particle_mass_names.push_back({pdg, name});
  recipe.public_flow_mapping = std::move(flow_mapping);
  recipe.public_flow_ids.reserve(metadata.public_color_flows.size());
  for (const RecurrencePublicColorFlow& flow : metadata.public_color_flows) recipe.public_flow_ids.push_back(flow.public_id);
  recipe.helicity_mapping = std::move(helicity_mapping);
  if (manifest.helicity_selector_companion) {
    recipe.helicity_selector_companion =
        ready_companion(artifact, process_directory, manifest, domain.parameter_names, physics);
  }
  // What every load refuses of the executors the plan binds, checked where the load checks them:
  // after the companion.
  check_process_executor_records(contents.catalog, plan, recipe.source_domains);
  recipe.required_runtime_capabilities = manifest.required_runtime_capabilities;
  recipe.process = manifest.process;
  recipe.key = manifest.key;
  recipe.color_accuracy = manifest.color_accuracy;
  recipe.external_pdg_order = manifest.external_pdg_order;
  recipe.compiled_model_digest = manifest.compiled_model_digest;
  recipe.recurrence_template_catalog_digest = manifest.recurrence_template_catalog_digest;
  recipe.prepared_kernel_pack_digest = manifest.prepared_kernel_pack_digest;
  recipe.direct_template_catalog_digest = manifest.direct_template_catalog_digest;
  recipe.kernel_pack = manifest.kernel_pack;
  recipe.plan = project_bootstrap_plan_record(manifest.plan);
  recipe.recipe_version = kRecurrenceProcessReadyRecipeVersion;
  return recipe;
}

}  // namespace trindle
