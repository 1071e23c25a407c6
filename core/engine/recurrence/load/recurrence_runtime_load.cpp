/*
 * Builds the runtime of a recurrence process from its execution manifest, and the
 * helicity-selector companion for both the manifest route and the recipe route. The main load
 * reads the plan container first, because the external domain, companion, executor bindings and
 * mappings are all worked out against that plan; the lane takes the plan over at the very end. The
 * two companion loaders wrap their route's own checks in callbacks, describe the primary process
 * beside them and leave the verdict to one shared check. A null executor root is what tells the
 * lower layers that an image build is running.
 */
#include "engine/recurrence/load/recurrence_runtime_load.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/model_parameters/model_parameters.hpp"
#include "records/process_physics.hpp"
#include "engine/recurrence/load/exact_sections.hpp"
#include "engine/recurrence/load/public_mappings.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"
#include "engine/recurrence/load/selector_companion.hpp"
#include "engine/recurrence/load/source_domains.hpp"

namespace trindle {
namespace {

constexpr std::string_view kDerivedParameterKind = "derived_parameter_component";

// The artifact root joined with the confined `payload_root`, resolved as evaluator payloads are.
EvaluatorPayloadRoot recurrence_kernel_payload_root(const VerifiedArtifact& artifact, std::string_view payload_root) {
  // The check has to come before the join: joining an absolute path replaces artifact.root
  // altogether, and `..` components would climb out of it.
  require_confined_relative_path(payload_root, "recurrence prepared kernel payload root");
  return resolve_evaluator_payload_root(artifact, artifact.root / std::filesystem::path(payload_root));
}

// The derived-parameter binding of the parameter fallback, read from the model's prepared kernel
// pack; only ever called for a process with derived parameters, and none when no derived record
// names an output. Its evaluator is loaded under `payload_root` when that is given.
std::optional<DerivedRuntimeParameterBinding> load_recurrence_parameter_fallback(
    const VerifiedArtifact& artifact, const RecurrenceExecutionManifest& manifest,
    const EvaluatorPayloadRoot& payload_root, const EvaluatorPayloadRoot* evaluator_root) {
  const RecurrenceKernelPack pack =
      load_recurrence_kernel_pack(artifact, manifest.kernel_pack.manifest_path, manifest.kernel_pack.payload_root);
  // The pack's root goes through the same resolution as the caller's, so that the comparison below
  // sees two paths of the same form.
  const EvaluatorPayloadRoot pack_root = resolve_evaluator_payload_root(artifact, pack.payload_root);
  // Lexical normalization makes spellings such as `a/./b` and `a/b` equal; the comparison itself
  // is textual and reads no file. It ties the derivation's evaluator to the same payload root as
  // the kernel executors.
  if (pack_root.payload_root.lexically_normal() != payload_root.payload_root.lexically_normal()) {
    throw TrindleError::integrity("recurrence parameter fallback resolved a different prepared payload root");
  }
  // Derived records without a runtime name name no output of the derivation: no binding then.
  return resolve_runtime_parameter_schema(pack.manifest.kernels, manifest.runtime_metadata.runtime_parameters,
                                          evaluator_root);
}

}  // namespace

// An empty span gives false, so a process without runtime parameters never reads the pack for the
// fallback.
bool has_derived_runtime_parameter(std::span<const RecurrenceRuntimeParameter> records) {
  return std::any_of(records.begin(), records.end(),
                     [](const RecurrenceRuntimeParameter& record) { return record.kind == kDerivedParameterKind; });
}

// The derived runtime parameters over the domain's values, in place; a failure ends the load, so
// the binding is handed back only on success.
void evaluate_recurrence_derived_parameters(CommonRuntimeExternalDomain& domain) {
  if (!domain.parameter_schema) return;
  DerivedRuntimeParameterBinding& schema = *domain.parameter_schema;
  // The parts are moved, not copied, into the shape the evaluation takes. Until the last statement
  // moves them back, domain.parameter_schema still counts as present but holds moved-from parts,
  // so nothing may read it in between.
  CompiledModelParameterEvaluator evaluator{std::move(schema.evaluator), std::move(schema.input_slots),
                                            std::move(schema.outputs)};
  evaluate_derived_model_parameters(&evaluator, domain.parameter_values);
  // The braces fill the binding by position: input slots, outputs, evaluator. That differs from
  // the evaluator above, which starts with the evaluator, so the two lists must not be aligned
  // with each other.
  schema = {std::move(evaluator.input_parameter_indices), std::move(evaluator.outputs), std::move(evaluator.evaluator)};
}

RecurrenceBoundBackend bind_recurrence_backend(const ProcessExecutorCatalog& catalog, const EvaluatorPayloadRoot* root,
                                               const DirectRecurrencePlan& plan, SourceDispatchCatalog source_domains) {
  // The pool comes first because row groups are bound through a loader made from it. It is moved
  // only after that, into the result, so the backend shares ownership of the pool its executors
  // were bound through.
  std::shared_ptr<const ProcessExecutorPool> pool = bind_process_executor_pool(catalog, root, plan);
  BoundDirectExecutors executors = bind_prepared_catalog_to_plan(
      plan.executor_view(), PreparedDirectArenaCatalog{}, process_executor_pool_loader(pool), std::move(source_domains));
  return RecurrenceBoundBackend{std::move(executors), std::move(pool)};
}

LoadedRecurrenceRuntime load_recurrence_runtime(const VerifiedArtifact& artifact,
                                                const std::filesystem::path& process_directory,
                                                const RecurrenceExecutionManifest& manifest,
                                                const ProcessPhysics& physics, RecurrenceRecipeValues* image_build) {
  // Everything below reads contents.plan, so this has to succeed first. The context is built from
  // the manifest's primary plan; the companion loader does the same with the companion's plan.
  RecurrenceRuntimeContainerContents contents =
      load_recurrence_runtime_container(artifact, process_directory, manifest_container_context(manifest, manifest.plan));
  check_recurrence_runtime_options(manifest.runtime_options, contents.plan);
  ManifestRuntimeExternalDomain external = build_manifest_runtime_external_domain(manifest, contents.plan, physics);
  // A reference into `external`, not a copy: the schema and the evaluated values written through
  // it are the ones returned at the end.
  CommonRuntimeExternalDomain& domain = external.domain;
  const EvaluatorPayloadRoot payload_root = recurrence_kernel_payload_root(artifact, manifest.kernel_pack.payload_root);
  // The root executors' payloads are loaded under: none for the image build, which runs no payload.
  const EvaluatorPayloadRoot* executor_root = image_build == nullptr ? &payload_root : nullptr;
  // Tested ahead of the parameter fallback and of the companion's own container, so a coverage
  // mismatch is the error reported even when those would fail too.
  if (manifest.helicity_selector_companion) check_companion_physics_coverage(physics);

  const RecurrenceRuntimeMetadata& metadata = manifest.runtime_metadata;
  if (has_derived_runtime_parameter(metadata.runtime_parameters)) {
    // Two roots go in for different purposes: payload_root is needed on every build for the
    // comparison of roots, while executor_root decides whether the evaluator is loaded and is null
    // for the image build.
    domain.parameter_schema = load_recurrence_parameter_fallback(artifact, manifest, payload_root, executor_root);
  }
  // Has to follow the fallback, which supplies the schema this evaluates with.
  if (image_build == nullptr) evaluate_recurrence_derived_parameters(domain);

  std::optional<PersistedHelicityCompanion> companion;
  if (manifest.helicity_selector_companion) {
    ManifestCompanionValues values;
    // The pointers lead straight into the recipe, so the companion loader fills its fields as it
    // goes. In a normal load both stay null and nothing is kept.
    if (image_build != nullptr) values = {&image_build->companion_source_domains, &image_build->companion_helicity_mapping};
    companion = load_recurrence_helicity_selector_companion(artifact, process_directory, manifest, physics,
                                                            executor_root, domain.parameter_names, contents.plan, values);
  }
  // Copied before the next statement moves external.source_domains into the backend; in the other
  // order the recipe would record a moved-from catalog.
  if (image_build != nullptr) image_build->source_domains = external.source_domains;
  RecurrenceBoundBackend backend =
      bind_recurrence_backend(contents.catalog, executor_root, contents.plan, std::move(external.source_domains));
  // Both mappings are derived from the plan while `contents` still owns it, so they cannot be
  // moved below the lane's construction.
  std::vector<std::uint32_t> flow_mapping =
      map_public_color_flows_to_plan(contents.plan, metadata.public_color_flows, physics.color_components);
  std::vector<std::uint64_t> helicity_mapping = resolve_plan_helicities_against_physics(contents.plan, physics);
  std::optional<RecurrenceColorContraction> contraction =
      load_optional_recurrence_color_contraction(artifact, process_directory, manifest.key, metadata.color_contraction);
  // These are copies, since the lane consumes both vectors below.
  if (image_build != nullptr) {
    image_build->public_flow_mapping = flow_mapping;
    image_build->helicity_mapping = helicity_mapping;
  }

  PreparedParameterDefaults& prepared = external.prepared;
  // The plan, backend, mappings, contraction and companion are given up here. Nothing after this
  // call may use them, which is why the steps that read the plan all stand above it.
  DirectRecurrenceLane lane = DirectRecurrenceLane::build(
      std::move(contents.plan), std::move(backend), std::move(prepared.defaults), std::move(prepared.projections),
      std::move(flow_mapping), std::move(helicity_mapping), std::move(contraction), std::move(companion));
  return LoadedRecurrenceRuntime{std::move(domain), std::move(lane)};
}

PersistedHelicityCompanion load_recurrence_helicity_selector_companion(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
    const RecurrenceExecutionManifest& manifest, const ProcessPhysics& physics, const EvaluatorPayloadRoot* payload_root,
    const RecurrenceParameterNameTable& names, const DirectRecurrencePlan& primary_plan,
    const ManifestCompanionValues& values) {
  if (!manifest.helicity_selector_companion) {
    throw TrindleError::integrity("recurrence companion loader was called without a companion descriptor");
  }
  // The reference points into the manifest's optional, which the test above has shown to be
  // engaged.
  const RecurrenceHelicitySelectorCompanionManifest& companion = *manifest.helicity_selector_companion;
  RecurrenceRuntimeContainerContents contents =
      load_recurrence_runtime_container(artifact, process_directory, manifest_container_context(manifest, companion.plan));
  const RecurrenceRuntimeMetadata& metadata = manifest.runtime_metadata;
  const RecurrenceSourceMetadata sources{metadata.source_templates, metadata.external_legs, metadata.particle_masses,
                                         metadata.parameter_projection};
  SelectorCompanionRoute route;
  // The callbacks capture parameters and locals by reference, so the route must not outlive this
  // call.
  route.source_domains = [&](const DirectRecurrencePlan& plan) {
    SourceDispatchCatalog domains = check_plan_sources_against_source_ir(plan, sources, names, plan.parameter_value_count());
    // Stored as soon as the callback succeeds, and as a copy because the catalog itself is
    // returned to the check. A later failure leaves the caller's value filled, so it counts only
    // when the whole load returns.
    if (values.source_domains != nullptr) *values.source_domains = domains;
    return domains;
  };
  route.helicity_mapping = [&](const DirectRecurrencePlan& plan) {
    std::vector<std::uint64_t> mapping = resolve_plan_helicities_against_physics(plan, physics);
    if (values.helicity_mapping != nullptr) *values.helicity_mapping = mapping;
    return mapping;
  };
  // A null payload_root is passed through unchanged, which lets the image build take this same
  // path.
  route.executor_pool = [&](const ProcessExecutorCatalog& pack, const DirectRecurrencePlan& plan) {
    return bind_process_executor_pool(pack, payload_root, plan);
  };
  const std::optional<RecurrenceColorContractionReference>& reference = metadata.color_contraction;
  // The four digests go by position: compiled model, template catalog, prepared kernel pack,
  // direct template catalog. The recipe loader below uses the same order, and a swap would still
  // compile if the digests share a type. The colour reference is a pointer into the manifest, or
  // null when the manifest has none.
  const SelectorCompanionPrimary primary{manifest.plan.process_binding.process_digest,
                                         primary_plan,
                                         reference ? &*reference : nullptr,
                                         {manifest.compiled_model_digest, manifest.recurrence_template_catalog_digest,
                                          manifest.prepared_kernel_pack_digest, manifest.direct_template_catalog_digest},
                                         physics.helicities.size()};
  // The process digest is handed over twice, from the companion descriptor and from the process
  // binding of its plan, so the check receives both statements. The dispatch is a pointer into the
  // manifest, null when the plan has none.
  SelectorCompanionInput input{std::move(contents), companion.process_digest,
                               companion.plan.process_binding.process_digest,
                               companion.plan.helicity_dispatch ? &*companion.plan.helicity_dispatch : nullptr};
  return check_helicity_selector_companion(artifact, std::move(input), primary, route);
}

PersistedHelicityCompanion load_recipe_helicity_selector_companion(const VerifiedArtifact& artifact,
                                                                   RecurrenceRuntimeContainerContents companion_state,
                                                                   const RecurrenceProcessReadyCompanion& companion,
                                                                   const RecurrenceProcessReadyRecipe& recipe,
                                                                   std::span<const Helicity> helicities,
                                                                   const EvaluatorPayloadRoot& payload_root,
                                                                   const DirectRecurrencePlan& primary_plan) {
  SelectorCompanionRoute route;
  // The recorded domains are checked against the plan instead of being derived again from source
  // metadata, so this route needs neither source templates nor parameter names.
  route.source_domains = [&](const DirectRecurrencePlan& plan) {
    return check_process_ready_source_domains(companion.source_domains, plan);
  };
  route.helicity_mapping = [&](const DirectRecurrencePlan& plan) {
    return map_resolved_helicities_to_physics(plan, companion.helicity_mapping, helicities);
  };
  // The address of a reference is never null, so unlike the manifest route this one always binds
  // its pool under a real root.
  route.executor_pool = [&](const ProcessExecutorCatalog& pack, const DirectRecurrencePlan& plan) {
    return bind_process_executor_pool(pack, &payload_root, plan);
  };
  // Mirrors the primary built by the manifest route, with the recipe as the source of each
  // identity and the span's length as the number of physics helicities.
  const SelectorCompanionPrimary primary{recipe.plan.process_binding.process_digest,
                                         primary_plan,
                                         recipe.color_contraction ? &*recipe.color_contraction : nullptr,
                                         {recipe.compiled_model_digest, recipe.recurrence_template_catalog_digest,
                                          recipe.prepared_kernel_pack_digest, recipe.direct_template_catalog_digest},
                                         helicities.size()};
  // The container arrives by value and is moved on, so the caller's copy is already given up when
  // this function starts.
  SelectorCompanionInput input{std::move(companion_state), companion.process_digest,
                               companion.plan.process_binding.process_digest,
                               companion.plan.helicity_dispatch ? &*companion.plan.helicity_dispatch : nullptr};
  return check_helicity_selector_companion(artifact, std::move(input), primary, route);
}

}  // namespace trindle
