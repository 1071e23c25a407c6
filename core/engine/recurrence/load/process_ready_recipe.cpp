/*
 * Runs one full recurrence load and flattens what it yields into a single recipe record. The load
 * gives two results: the runtime, whose external domain supplies roles and masses, and a side
 * record of mappings and source domains, which is moved into the recipe. The remaining fields are
 * copied or projected from the manifest. There are no checks of its own here, so a load that
 * throws ends the build before a recipe exists.
 */
#include "engine/recurrence/load/process_ready_recipe.hpp"

#include <utility>

#include "engine/recurrence/load/recurrence_runtime_load.hpp"

namespace trindle {

RecurrenceProcessReadyRecipe build_recurrence_process_ready_recipe(const VerifiedArtifact& artifact,
                                                                   const std::filesystem::path& process_directory,
                                                                   const RecurrenceExecutionManifest& manifest,
                                                                   const ProcessPhysics& physics) {
  RecurrenceRecipeValues values;
  // The load fills `values` through the last argument, so nothing may read `values` before this
  // call. `loaded` stays a named local because `domain` below refers into it.
  const LoadedRecurrenceRuntime loaded = load_recurrence_runtime(artifact, process_directory, manifest, physics, &values);
  const CommonRuntimeExternalDomain& domain = loaded.domain;
  const RecurrenceRuntimeMetadata& metadata = manifest.runtime_metadata;

  RecurrenceProcessReadyRecipe recipe;
  recipe.normalization = metadata.normalization;
  recipe.color_contraction = metadata.color_contraction;
  recipe.runtime_parameters = metadata.runtime_parameters;
  recipe.prepared_parameter_defaults = metadata.prepared_parameter_defaults;
  recipe.parameter_projection = metadata.parameter_projection;
  // `values` is local and its members are moved out one by one, so each may be read only once from
  // here on.
  recipe.source_domains = std::move(values.source_domains);
  recipe.external_roles = domain.external_roles;
  recipe.particle_masses.reserve(domain.particle_masses.size());
  for (const auto& [pdg, mass] : domain.particle_masses) recipe.particle_masses.push_back({pdg, mass});
  recipe.particle_mass_names.reserve(domain.mass_names.size());
  for (const auto& [pdg, name] : domain.mass_names) recipe.particle_mass_names.push_back({pdg, name});
  recipe.public_flow_mapping = std::move(values.public_flow_mapping);
  recipe.public_flow_ids.reserve(metadata.public_color_flows.size());
  // The ids keep the manifest's flow order, the order in which map_public_flows_to_plan_sectors
  // compares ids with the colour components.
  for (const RecurrencePublicColorFlow& flow : metadata.public_color_flows) recipe.public_flow_ids.push_back(flow.public_id);
  recipe.helicity_mapping = std::move(values.helicity_mapping);
  // Without a companion in the manifest the recipe's field keeps its default, and the companion
  // members of `values` are not read. The companion's plan goes through the same projection as the
  // main plan below.
  if (const auto& companion = manifest.helicity_selector_companion) {
    recipe.helicity_selector_companion = RecurrenceProcessReadyCompanion{
        companion->process_digest, project_bootstrap_plan_record(companion->plan),
        std::move(values.companion_source_domains), std::move(values.companion_helicity_mapping)};
  }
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
