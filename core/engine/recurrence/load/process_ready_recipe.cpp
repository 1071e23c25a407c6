#include "engine/recurrence/load/process_ready_recipe.hpp"

#include <utility>

#include "records/process_physics.hpp"
#include "engine/recurrence/load/exact_sections.hpp"
#include "engine/recurrence/load/executor_pool.hpp"
#include "engine/recurrence/load/external_domain.hpp"
#include "engine/recurrence/load/public_mappings.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"
#include "engine/recurrence/load/recurrence_runtime_load.hpp"
#include "engine/recurrence/load/runtime_container.hpp"

namespace trindle {
namespace {

// The companion's recipe record, once the companion passed what every load checks of it
// (`load_recurrence_helicity_selector_companion` with no payload root: its executor pool checked,
// no payload loaded), serving `primary_plan`: as every load, against the colour summary of
// execution.json.
RecurrenceProcessReadyCompanion ready_companion(const VerifiedArtifact& artifact,
                                                const std::filesystem::path& process_directory,
                                                const RecurrenceExecutionManifest& manifest,
                                                const RecurrenceParameterNameTable& names,
                                                const ProcessPhysics& physics, const DirectRecurrencePlan& primary_plan) {
  const RecurrenceHelicitySelectorCompanionManifest& companion = *manifest.helicity_selector_companion;
  RecurrenceProcessReadyCompanion ready;
  (void)load_recurrence_helicity_selector_companion(artifact, process_directory, manifest, physics, nullptr, names,
                                                    primary_plan, {&ready.source_domains, &ready.helicity_mapping});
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
  const CommonRuntimeExternalDomain& domain = external.domain;
  // What every load refuses of the companion and of the executors the plan binds, with no kernel
  // loaded, in the load's order: the companion first.
  std::optional<RecurrenceProcessReadyCompanion> companion;
  if (manifest.helicity_selector_companion) {
    check_companion_physics_coverage(physics);
    companion = ready_companion(artifact, process_directory, manifest, domain.parameter_names, physics, plan);
  }
  check_process_executor_records(contents.catalog, plan, external.source_domains);

  RecurrenceProcessReadyRecipe recipe;
  recipe.normalization = metadata.normalization;
  recipe.color_contraction = metadata.color_contraction;
  recipe.runtime_parameters = metadata.runtime_parameters;
  recipe.prepared_parameter_defaults = metadata.prepared_parameter_defaults;
  recipe.parameter_projection = metadata.parameter_projection;
  recipe.source_domains = std::move(external.source_domains);
  recipe.external_roles = domain.external_roles;
  recipe.particle_masses.reserve(domain.particle_masses.size());
  for (const auto& [pdg, mass] : domain.particle_masses) recipe.particle_masses.push_back({pdg, mass});
  recipe.particle_mass_names.reserve(domain.mass_names.size());
  for (const auto& [pdg, name] : domain.mass_names) recipe.particle_mass_names.push_back({pdg, name});
  recipe.public_flow_mapping = std::move(flow_mapping);
  recipe.public_flow_ids.reserve(metadata.public_color_flows.size());
  for (const RecurrencePublicColorFlow& flow : metadata.public_color_flows) recipe.public_flow_ids.push_back(flow.public_id);
  recipe.helicity_mapping = std::move(helicity_mapping);
  recipe.helicity_selector_companion = std::move(companion);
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
