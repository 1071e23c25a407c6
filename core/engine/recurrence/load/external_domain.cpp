/*
 * Assembles the process-wide data that stays beside a loaded recurrence lane. The manifest route
 * first gathers everything in one inputs object, copying from the metadata, the manifest and the
 * physics, and then hands that object over by move. The common builder checks it against the plan,
 * derives the name index and the stage count, and moves the members on into the domain. The
 * parameter records must be in the inputs before the name table, the masses and the default values
 * are derived from them.
 */
#include "engine/recurrence/load/external_domain.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "records/process_physics.hpp"

namespace trindle {
namespace {

// An absent power counts as 0. The bound is tested on the unsigned 64-bit value before the cast,
// so 2147483647 passes and 2147483648 fails instead of turning negative.
std::int32_t recurrence_coupling_power(const std::optional<std::uint64_t>& power) {
  if (!power) return 0;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (*power > kLargest) fail(ErrorKind::Artifact, "normalization coupling power {} exceeds i32", *power);
  return static_cast<std::int32_t>(*power);
}

// The mass-name and mass maps from the source templates' mass parameters, under the particle's
// and the antiparticle's PDG codes.
void collect_source_template_masses(const RecurrenceRuntimeMetadata& metadata,
                                    const RecurrenceParameterNameTable& names, CommonRuntimeExternalInputs& inputs) {
  // The name table's real index is used as a position in these records, so the table has to be
  // built from the same list in the same order.
  const std::span<const RecurrenceRuntimeParameter> records = metadata.runtime_parameters;
  for (const RecurrenceSourceTemplate& source_template : metadata.source_templates) {
    const RecurrenceGenericSourceIr& ir = source_template.source_ir;
    // A template without a mass parameter adds no entry to either map, so a lookup by its PDG code
    // can come up empty.
    if (!ir.mass_parameter) continue;
    const std::int32_t pdg = ir.identity.pdg_label;
    const std::int32_t anti_pdg = ir.identity.anti_pdg_label;
    // Where several templates share a PDG code, the last one in metadata order sets the name. A
    // particle that is its own antiparticle just writes the same entry twice.
    inputs.mass_names.insert_or_assign(pdg, *ir.mass_parameter);
    inputs.mass_names.insert_or_assign(anti_pdg, *ir.mass_parameter);
    const auto name = names.find(*ir.mass_parameter);
    // The name is recorded even when no record backs it, so a PDG code can be in the name map and
    // yet lack a numeric mass. The index test also guards the access to the records below.
    if (name == names.end() || name->second.real_index >= records.size()) continue;
    const double mass = records[name->second.real_index].default_value;
    inputs.particle_masses.insert_or_assign(pdg, mass);
    inputs.particle_masses.insert_or_assign(anti_pdg, mass);
  }
}

}  // namespace

// Needs the runtime parameter records to be in the inputs already. The values are cleared first,
// so a second call replaces them instead of appending, and value i belongs to record i.
void fill_runtime_defaults_and_normalization(CommonRuntimeExternalInputs& inputs,
                                             const RecurrenceNormalization& normalization) {
  inputs.parameter_values.clear();
  inputs.parameter_values.reserve(inputs.runtime_parameters.size());
  for (const RecurrenceRuntimeParameter& record : inputs.runtime_parameters) {
    inputs.parameter_values.push_back(record.default_value);
  }
  inputs.average_factor = normalization.average_factor;
  inputs.identical_factor = normalization.identical_factor;
  inputs.qcd_coupling_power = recurrence_coupling_power(normalization.qcd_coupling_power);
  inputs.electroweak_coupling_power = recurrence_coupling_power(normalization.electroweak_coupling_power);
}

// Takes the inputs by value and empties them into the domain. The derived-parameter binding is not
// set here and stays empty.
CommonRuntimeExternalDomain build_common_runtime_external_domain(const DirectRecurrencePlan& plan,
                                                                 CommonRuntimeExternalInputs inputs) {
  const std::uint32_t sources = plan.external_source_count();
  if (inputs.external_pdg_order.size() != sources || inputs.external_roles.size() != sources) {
    throw TrindleError::integrity("recurrence common runtime external domain disagrees with its plan");
  }
  // Built while the records are still in the inputs, since they are moved out further down.
  // Emplace does not overwrite, which is what makes the first record win for a repeated name.
  std::map<std::string, std::uint32_t, std::less<>> index;
  for (const RecurrenceRuntimeParameter& record : inputs.runtime_parameters) {
    index.emplace(record.name, record.parameter_index);
  }
  const std::span<const DirectRowGroup> groups = plan.row_groups();
  if (groups.empty()) throw TrindleError::integrity("recurrence direct plan has no row groups");
  // The scan doesn't rely on the groups being sorted by stage. Groups at stages 0, 3 and 1 give a
  // last stage of 3 and so a stage count of 4, although stage 2 has no group.
  std::uint16_t last_stage = 0;
  for (const DirectRowGroup& group : groups) last_stage = std::max(last_stage, group.stage);

  CommonRuntimeExternalDomain domain;
  domain.key = std::move(inputs.key);
  domain.process = std::move(inputs.process);
  domain.color_accuracy = std::move(inputs.color_accuracy);
  domain.external_pdg_order = std::move(inputs.external_pdg_order);
  domain.external_roles = std::move(inputs.external_roles);
  domain.runtime_parameters = std::move(inputs.runtime_parameters);
  domain.parameter_values = std::move(inputs.parameter_values);
  domain.parameter_names = std::move(inputs.parameter_names);
  domain.parameter_index = std::move(index);
  domain.particle_masses = std::move(inputs.particle_masses);
  domain.mass_names = std::move(inputs.mass_names);
  domain.normalization = inputs.normalization.value;
  domain.normalization_color_factor = inputs.normalization.color_factor;
  domain.average_factor = inputs.average_factor;
  domain.identical_factor = inputs.identical_factor;
  domain.qcd_coupling_power = inputs.qcd_coupling_power;
  domain.electroweak_coupling_power = inputs.electroweak_coupling_power;
  // Widened before the addition, so a last stage of 65535 gives 65536 rather than wrapping to 0.
  domain.stage_count = static_cast<std::uint32_t>(last_stage) + 1;
  domain.current_arena_components = plan.current_arena_components();
  domain.amplitude_destination_count = plan.amplitude_destination_count();
  domain.parameter_value_count = plan.parameter_value_count();
  return domain;
}

ManifestRuntimeExternalDomain build_manifest_runtime_external_domain(const RecurrenceExecutionManifest& manifest,
                                                                     const DirectRecurrencePlan& plan,
                                                                     const ProcessPhysics& physics) {
  const RecurrenceRuntimeMetadata& metadata = manifest.runtime_metadata;
  CommonRuntimeExternalInputs inputs;
  inputs.runtime_parameters = metadata.runtime_parameters;
  inputs.parameter_names = build_runtime_parameter_names(inputs.runtime_parameters);
  PreparedParameterDefaults prepared = prepare_parameter_defaults(
      plan.parameter_value_count(), metadata.prepared_parameter_defaults, metadata.parameter_projection);
  // Uses the name table made above to turn each mass parameter's name into its default value.
  collect_source_template_masses(metadata, inputs.parameter_names, inputs);

  const RecurrenceSourceMetadata sources{metadata.source_templates, metadata.external_legs, metadata.particle_masses,
                                         metadata.parameter_projection};
  SourceDispatchCatalog source_domains =
      check_plan_sources_against_source_ir(plan, sources, inputs.parameter_names, plan.parameter_value_count());

  const RecurrenceNormalization& normalization = metadata.normalization;
  // The color contraction is optional and goes in as a pointer into the metadata, null when there
  // is none.
  inputs.normalization =
      compute_recurrence_normalization(normalization, metadata.color_contraction ? &*metadata.color_contraction : nullptr);

  // Both the manifest's PDG order and the metadata's legs must have one entry per external source
  // of the plan. The number of roles is not tested here but in the common builder, after they are
  // filled in from the physics.
  if (manifest.external_pdg_order.size() != plan.external_source_count() ||
      metadata.external_legs.size() != plan.external_source_count()) {
    throw TrindleError::integrity("recurrence direct plan external-source count disagrees with process metadata");
  }
  inputs.external_roles.reserve(physics.external_particles.size());
  for (const ExternalParticle& particle : physics.external_particles) {
    inputs.external_roles.push_back(particle.role == ParticleRole::Initial ? 1 : 0);
  }
  fill_runtime_defaults_and_normalization(inputs, normalization);
  inputs.key = manifest.key;
  inputs.process = manifest.process;
  inputs.color_accuracy = manifest.color_accuracy;
  inputs.external_pdg_order = manifest.external_pdg_order;
  return {build_common_runtime_external_domain(plan, std::move(inputs)), std::move(prepared),
          std::move(source_domains)};
}

}  // namespace trindle
