/*
 * Turns a decoded recipe into a loaded recurrence runtime, made of a common external domain and a
 * lane. The loader opens the runtime container early because the plan inside it is the yardstick
 * for the parameters, source domains and public mappings that follow. Values for the domain gather
 * in one inputs struct, which is moved away when the domain is built, while prepared defaults,
 * mappings, backend and companion wait as locals for the lane. The helpers check single parts of
 * the recipe and throw on disagreement, so no partly built runtime is returned. The passed
 * artifact may change on the way, since it receives the payload container reader.
 */
#include "engine/recurrence/load/recipe_load.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/template_catalog.hpp"
#include "records/process_physics.hpp"
#include "engine/recurrence/load/public_mappings.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"
#include "recurrence/manifest/execution_checks.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/manifest_ids.hpp"

namespace trindle {
namespace {

// The label fills the message, so "particle mass" gives "process-ready recurrence particle mass
// entries are not canonical".
[[noreturn]] void fail_recipe_entries(std::string_view label) {
  fail(ErrorKind::Integrity, "process-ready recurrence {} entries are not canonical", label);
}

// A recipe without a colour contraction, or with one that has no factorization, counts as not
// using the symmetric-group transform.
bool recipe_symmetric_group_fft(const RecurrenceProcessReadyRecipe& recipe) {
  return recipe.color_contraction && recipe.color_contraction->factorization &&
         recipe.color_contraction->factorization->kind == recurrence_ids::kSymmetricGroupFourier;
}

// Roles are coded 1 for an initial particle and 0 for any other, in the order of the physics
// particles: two incoming and two outgoing legs must read 1, 1, 0, 0. The sizes are compared
// first, so the loop cannot index past the physics list. Any other code, such as 2, is refused
// whatever the particle's role.
void check_recipe_external_roles(std::span<const std::uint8_t> roles, const ProcessPhysics& physics) {
  bool agree = roles.size() == physics.external_particles.size();
  for (std::size_t i = 0; agree && i < roles.size(); ++i) {
    agree = roles[i] == (physics.external_particles[i].role == ParticleRole::Initial ? 1 : 0);
  }
  if (!agree) throw TrindleError::integrity("process-ready recurrence external roles disagree with authenticated physics");
}

// Masses by strictly increasing (signed) PDG code, each finite and not negative (either zero).
std::map<std::int32_t, double> recipe_particle_masses(std::span<const RecurrenceParticleMass> entries) {
  std::map<std::int32_t, double> masses;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RecurrenceParticleMass& entry = entries[i];
    // Codes compare as signed numbers, so -11, 11, 13 passes while 11, 11 or 11, -11 fails. The
    // finite test is needed beside the sign test because NaN < 0.0 is false and would slip
    // through.
    if ((i > 0 && entry.outgoing_pdg <= entries[i - 1].outgoing_pdg) || !std::isfinite(entry.mass) ||
        entry.mass < 0.0) {
      fail_recipe_entries("particle mass");
    }
    // The end hint is right because the order check above has proved this code greater than all
    // those stored, and for the same reason no insertion can be dropped as a duplicate.
    masses.emplace_hint(masses.end(), entry.outgoing_pdg, entry.mass);
  }
  return masses;
}

// Mass parameter names by strictly increasing PDG code, each non-empty and a runtime parameter.
std::map<std::int32_t, std::string> recipe_mass_names(std::span<const RecurrenceReadyMassName> entries,
                                                      const RecurrenceParameterNameTable& names) {
  // The whole list is checked for order and empty names before any name is looked up, so a list
  // with both faults is reported as not canonical, even when the unknown name comes first.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if ((i > 0 && entries[i].outgoing_pdg <= entries[i - 1].outgoing_pdg) || entries[i].name.empty()) {
      fail_recipe_entries("particle mass name");
    }
  }
  std::map<std::int32_t, std::string> by_pdg;
  for (const RecurrenceReadyMassName& entry : entries) {
    if (!names.contains(entry.name)) {
      throw TrindleError::integrity("process-ready particle mass references an absent runtime parameter");
    }
    by_pdg.emplace_hint(by_pdg.end(), entry.outgoing_pdg, entry.name);
  }
  return by_pdg;
}

// The averaging and identical-particle factors must be strictly positive, while the colour and
// global coupling factors need only be finite and may be zero or negative. NaN and infinity fail
// for all four.
void check_recipe_normalization(const RecurrenceNormalization& normalization, std::string_view color_accuracy) {
  const auto positive = [](double value) { return std::isfinite(value) && value > 0.0; };
  if (normalization.color_accuracy != color_accuracy || !positive(normalization.average_factor) ||
      !positive(normalization.identical_factor) || !std::isfinite(normalization.color_factor) ||
      !std::isfinite(normalization.global_coupling_factor)) {
    throw TrindleError::integrity("process-ready recurrence normalization is inconsistent");
  }
}

// The derived-parameter binding of a recipe with derived parameters, from the model's prepared
// kernel pack, whose Direct-Arena template catalog must belong to the recipe's model and whose
// payload root must be the evaluator payload root; none when no derived record names an output.
std::optional<DerivedRuntimeParameterBinding> load_recipe_parameter_fallback(
    const VerifiedArtifact& artifact, const RecurrenceProcessReadyRecipe& recipe,
    std::span<const RecurrenceRuntimeParameter> records, const EvaluatorPayloadRoot& payload_root) {
  const RecurrenceKernelPack pack =
      load_recurrence_kernel_pack(artifact, recipe.kernel_pack.manifest_path, recipe.kernel_pack.payload_root);
  // The two digests the recipe claims are handed to the catalog read, while the model and
  // recurrence-catalog digests are compared with its result below. A pack must agree on both
  // levels before its kernels may supply a binding.
  const RecurrenceDirectTemplateCatalogManifest catalog = read_kernel_pack_direct_template_catalog(
      pack.manifest, recipe.prepared_kernel_pack_digest, recipe.direct_template_catalog_digest);
  if (catalog.compiled_model_digest != recipe.compiled_model_digest ||
      catalog.recurrence_template_catalog_digest != recipe.recurrence_template_catalog_digest) {
    throw TrindleError::integrity("prepared parameter fallback belongs to a different recurrence model");
  }
  const EvaluatorPayloadRoot pack_root = resolve_evaluator_payload_root(artifact, pack.payload_root);
  // Both paths are compared in normal form, so a/./b equals a/b. The normalization is purely
  // textual and does not consult the file system.
  if (pack_root.payload_root.lexically_normal() != payload_root.payload_root.lexically_normal()) {
    throw TrindleError::integrity("process-ready recurrence parameter fallback resolved a different payload root");
  }
  // Derived records without a runtime name name no output of the derivation: no binding then.
  return resolve_runtime_parameter_schema(pack.manifest.kernels, records, &payload_root);
}

}  // namespace

LoadedRecurrenceRuntime load_recurrence_from_recipe(VerifiedArtifact& artifact,
                                                    const std::filesystem::path& process_directory,
                                                    const RecurrenceProcessReadyRecipe& recipe,
                                                    const ProcessPhysics& physics,
                                                    const EvaluatorPayloadContainerExtension& container_declaration) {
  // This is a reference into the recipe, which outlives the call; the inputs struct gets its own
  // copy later.
  const std::string& accuracy = recipe.color_accuracy;
  if (accuracy != "lc" && accuracy != "nlc" && accuracy != "full") {
    fail(ErrorKind::Compatibility, "process-ready recurrence has unsupported color accuracy {}", trindle::quoted(accuracy));
  }
  // The colour reference's contract, as execution.json's is checked; both routes derive the
  // symmetric-group capability from a provenance that passed it.
  if (recipe.color_contraction) check_recurrence_color_contraction_contract(*recipe.color_contraction, accuracy);
  const std::optional<RecurrenceProcessReadyCompanion>& companion_record = recipe.helicity_selector_companion;
  // The companion's presence is part of what decides the expected capability list, so a recipe
  // that carries one without declaring it is refused before any container is opened.
  check_recurrence_color_capabilities(recipe.required_runtime_capabilities, accuracy, recipe_symmetric_group_fft(recipe),
                                      companion_record.has_value(), "process-ready recurrence");
  check_recipe_external_roles(recipe.external_roles, physics);

  // The main container and the companion's container are loaded against this same set of
  // identities.
  const RecurrenceContainerIdentities identities{recipe.key, recipe.compiled_model_digest,
                                                 recipe.recurrence_template_catalog_digest,
                                                 recipe.prepared_kernel_pack_digest, recipe.direct_template_catalog_digest};
  RecurrenceRuntimeContainerContents contents = load_recurrence_runtime_container(
      artifact, process_directory, process_ready_container_context(identities, recipe.plan, false));
  // This refers into the container contents rather than copying. It can be used until the plan is
  // moved into the lane at the end, so anything that reads the plan has to run before that step.
  const DirectRecurrencePlan& plan = contents.plan;

  std::optional<RecurrenceRuntimeContainerContents> companion_state;
  if (companion_record) {
    check_companion_physics_coverage(physics);
    // Two comparisons tie three digests together: if the companion record equals the recipe's plan
    // binding and also its own plan binding, both plans name the same process.
    if (companion_record->process_digest != recipe.plan.process_binding.process_digest ||
        companion_record->process_digest != companion_record->plan.process_binding.process_digest) {
      throw TrindleError::integrity("process-ready recurrence companion belongs to a different process");
    }
    companion_state =
        load_helicity_selector_runtime_container(artifact, process_directory, identities, companion_record->plan);
  }

  const bool derived = has_derived_runtime_parameter(recipe.runtime_parameters);
  // Opened and checked as every load of the artifact opens its declared container.
  if (!artifact.payload_container) {
    artifact.payload_container =
        open_evaluator_payload_container(artifact.root, container_declaration, *artifact.payload_table);
    if (!artifact.payload_container) {
      fail(ErrorKind::Internal, "declared evaluator payload container resolved to no reader");
    }
  }

  // The counts are checked against the plan's parameter value count before the prepared defaults
  // and projections are built from the same lists.
  check_recurrence_runtime_parameters(recipe.runtime_parameters, recipe.prepared_parameter_defaults,
                                      recipe.parameter_projection, plan.parameter_value_count());
  CommonRuntimeExternalInputs inputs;
  inputs.runtime_parameters = recipe.runtime_parameters;
  // The name table must exist before the mass names are read below, because each mass name is
  // looked up in it.
  inputs.parameter_names = build_runtime_parameter_names(inputs.runtime_parameters);
  PreparedParameterDefaults prepared = prepare_parameter_defaults(
      plan.parameter_value_count(), recipe.prepared_parameter_defaults, recipe.parameter_projection);

  // Masses and mass names are separate lists with separate checks; nothing here requires them to
  // cover the same PDG codes.
  inputs.particle_masses = recipe_particle_masses(recipe.particle_masses);
  inputs.mass_names = recipe_mass_names(recipe.particle_mass_names, inputs.parameter_names);

  const RecurrenceNormalization& normalization = recipe.normalization;
  check_recipe_normalization(normalization, accuracy);
  check_recurrence_normalization(normalization, accuracy);
  // The contraction is passed as a pointer, null when the recipe has none, and both normalization
  // checks have passed before the value is computed.
  inputs.normalization =
      compute_recurrence_normalization(normalization, recipe.color_contraction ? &*recipe.color_contraction : nullptr);

  // The checked catalog is held here until the backend binding takes it over by move.
  SourceDispatchCatalog source_domains = check_process_ready_source_domains(recipe.source_domains, plan);

  inputs.key = recipe.key;
  inputs.process = recipe.process;
  inputs.color_accuracy = accuracy;
  inputs.external_pdg_order = recipe.external_pdg_order;
  inputs.external_roles = recipe.external_roles;
  fill_runtime_defaults_and_normalization(inputs, normalization);
  // The inputs are moved out here, so later steps must read from the domain instead, as the
  // derived-parameter step does with its runtime parameters.
  CommonRuntimeExternalDomain domain = build_common_runtime_external_domain(plan, std::move(inputs));

  const std::filesystem::path kernel_root = resolve_recipe_kernel_payload_root(artifact.root, recipe.kernel_pack.payload_root);
  const EvaluatorPayloadRoot payload_root = resolve_evaluator_payload_root(artifact, kernel_root);

  // The kernel pack is read on this path alone; a recipe without derived parameters leaves the
  // schema as the domain builder set it.
  if (derived) {
    domain.parameter_schema = load_recipe_parameter_fallback(artifact, recipe, domain.runtime_parameters, payload_root);
  }
  // This runs with or without a binding, and has to follow the assignment above because the
  // binding reaches it through the domain.
  evaluate_recurrence_derived_parameters(domain);

  // Both optionals are set under the same condition, so this can fire only if the control flow
  // above is changed. It guards the dereference of the companion state just below.
  if (companion_state.has_value() != companion_record.has_value()) {
    fail(ErrorKind::Internal, "process-ready recurrence companion load state drifted");
  }
  std::optional<PersistedHelicityCompanion> companion;
  if (companion_record) {
    companion = load_recipe_helicity_selector_companion(artifact, std::move(*companion_state), *companion_record, recipe,
                                                        physics.helicities, payload_root, plan);
  }

  // The plan, the container's catalog and the checked source domains meet here; the source domains
  // are moved and must not be read afterwards.
  RecurrenceBoundBackend backend = bind_recurrence_backend(contents.catalog, &payload_root, plan, std::move(source_domains));
  // Both mappings come back as owned copies, so the lane keeps no reference to the recipe's lists.
  std::vector<std::uint32_t> flow_mapping = map_public_flows_to_plan_sectors(
      plan, recipe.public_flow_mapping, recipe.public_flow_ids, physics.color_components);
  std::vector<std::uint64_t> helicity_mapping =
      map_resolved_helicities_to_physics(plan, recipe.helicity_mapping, physics.helicities);
  std::optional<RecurrenceColorContraction> contraction =
      load_optional_recurrence_color_contraction(artifact, process_directory, recipe.key, recipe.color_contraction);

  // Handing over the plan ends the use of the plan reference taken above. The lane takes ownership
  // of all the parts, and the companion and contraction are empty optionals when the recipe has
  // none.
  DirectRecurrenceLane lane = DirectRecurrenceLane::build(
      std::move(contents.plan), std::move(backend), std::move(prepared.defaults), std::move(prepared.projections),
      std::move(flow_mapping), std::move(helicity_mapping), std::move(contraction), std::move(companion));
  return LoadedRecurrenceRuntime{std::move(domain), std::move(lane)};
}

}  // namespace trindle
