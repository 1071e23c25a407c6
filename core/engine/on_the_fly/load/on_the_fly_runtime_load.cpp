/*
 * Loads one on-the-fly process in two halves that meet in a single struct. The first half reads
 * the declared payloads and compares the digests and identities they carry, the second takes that
 * struct apart and builds the runtime from its pieces. Both halves report a mismatch by throwing,
 * and ownership sits in values and smart pointers, so an early exit needs no cleanup code. The
 * second half moves the seed, the template, the catalog, the parameters and the selection into
 * their final owners, so the order of its steps matters: each piece has to be read before the step
 * that moves it away.
 */
#include "engine/on_the_fly/load/on_the_fly_runtime_load.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/load/runtime_parameter_schema.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/load/input_crossing_map.hpp"
#include "engine/on_the_fly/load/load_checks.hpp"
#include "engine/on_the_fly/load/parameter_binding.hpp"
#include "engine/recurrence/load/external_domain.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"
#include "engine/recurrence/load/recurrence_runtime_load.hpp"
#include "engine/recurrence/load/recurrence_sha256.hpp"
#include "engine/recurrence/load/source_domains.hpp"
#include "json/json_reader.hpp"
#include "json/record.hpp"
#include "kolvex/verified_container.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/direct_lowering/executor_mapping.hpp"
#include "recurrence/on_the_fly/binary_templates.hpp"
#include "recurrence/on_the_fly/helicity_codec.hpp"
#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "recurrence/on_the_fly/query_construction_pool.hpp"
#include "recurrence/on_the_fly/seed_bound_executors.hpp"
#include "recurrence/on_the_fly/seed_codec.hpp"
#include "recurrence/on_the_fly/seed_inspection.hpp"
#include "recurrence/on_the_fly/seed_source_domains.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"
#include "recurrence/on_the_fly/source_mass_parameters.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_loading.hpp"

namespace trindle {
namespace on_the_fly_runtime_loading {

// What the authentication half hands to the state half.
struct AuthenticatedInputs {
  // Derived from the selection and the manifest's legs, before the first payload is read.
  OnTheFlySelectionFlags flags;
  OnTheFlyPublicMetadataV1 public_metadata;
  // build_runtime moves this into the lane, so it is spent once the lane exists.
  OnTheFlyProcessSeed seed;
  // Loses its recurrence template text in read_template_catalog. The rest stays, because
  // build_runtime still needs it for the Direct-Arena catalog and the parameter schema.
  PreparedKernelPackManifest pack;
  std::filesystem::path kernel_payload_directory;
  // Optional because it is filled after the other fields. build_runtime dereferences it without a
  // test, so an AuthenticatedInputs must come from a completed authenticate_inputs.
  std::optional<RecurrenceTemplate> recurrence_template;
};

// Stops at the first position that differs: {0, 1, 2} passes, {0, 2, 1} fails at i = 1, and an
// empty span never enters the loop and passes.
bool is_identity(std::span<const std::uint64_t> permutation) noexcept {
  for (std::uint64_t i = 0; i < permutation.size(); ++i) {
    if (permutation[i] != i) return false;
  }
  return true;
}

OnTheFlyPublicMetadataV1 read_public_metadata(const VerifiedArtifact& artifact, const ProcessSelection& selection,
                                              const OnTheFlyExecutionManifest& manifest) {
  const std::string& path = selection.process.physics_path;
  const Payload& declared = find_declared_payload(artifact, path);
  // Being declared is not enough: role, media type, executable bit and owning process must fit
  // too. The test comes before the read, so a payload that belongs to another process is refused
  // without parsing its bytes.
  if (declared.role != PayloadRole::RuntimePhysics || declared.media_type != "application/json" ||
      declared.executable || declared.process_id != manifest.key) {
    throw TrindleError::integrity("on-the-fly compact public metadata has the wrong authenticated payload role");
  }
  const std::vector<std::uint8_t> bytes = read_declared_payload(artifact, path);
  return read_on_the_fly_public_metadata(bytes, path, selection.process, manifest);
}

OnTheFlyProcessSeed read_process_seed(const VerifiedArtifact& artifact, const EvaluatorPayloadRoot& payload_root,
                                      const OnTheFlyExecutionManifest& manifest) {
  const OnTheFlyRuntimeContainer& record = manifest.runtime_container;
  // The container path in the manifest is relative to the payload root. The resolved logical path
  // is the one used for the declaration lookup, for the file path under the artifact root and for
  // the open, so all three refer to the same file.
  const std::string logical = resolve_payload_file_path(payload_root, record.path);
  const Payload& declared = find_declared_payload(artifact, logical);
  if (declared.role != PayloadRole::EvaluatorState || declared.media_type != "application/octet-stream" ||
      declared.executable || declared.process_id != manifest.key) {
    throw TrindleError::integrity("on-the-fly runtime container has the wrong authenticated payload role");
  }
  const std::filesystem::path file_path = artifact.root / logical;
  UniqueFd file = open_declared_payload(artifact, logical);
  const Sha256Digest expected = decode_recurrence_sha256_hex(declared.sha256);  // closes `file` on failure
  const KolvexContainer container = open_verified_kolvex_container(std::move(file), file_path, expected);
  // Must precede the front() call below, which is undefined on an empty list. Zero members and two
  // members fail alike.
  if (container.layout().entries.size() != 1) {
    throw TrindleError::integrity("on-the-fly runtime container must contain exactly its compact process seed");
  }
  // The one member must be the seed under its canonical path and kind; a member under another path
  // is refused as not canonical rather than as unknown.
  const KolvexIndexEntry& sole = container.layout().entries.front();
  // The conditions run left to right, so the lookup by path happens only once the path is known to
  // match and cannot raise its own error first. Comparing addresses then proves that the lookup
  // yields this very entry, and so that the bytes read below belong to the entry whose kind was
  // tested.
  if (sole.path != kOnTheFlySeedMemberPath || sole.path != record.seed_member_path ||
      sole.kind != KolvexMemberKind::OnTheFlyProcessSeed ||
      &find_kolvex_member(container, kOnTheFlySeedMemberPath) != &sole) {
    throw TrindleError::integrity("on-the-fly runtime container does not contain the canonical process-seed member");
  }
  return decode_on_the_fly_process_seed(read_kolvex_member(container, kOnTheFlySeedMemberPath));
}

void check_seed_identity(const OnTheFlyProcessSeed& seed, const OnTheFlyProcessSeedIdentityV1& recorded) {
  // The identity is recomputed from the decoded seed rather than taken from the manifest, so a
  // manifest paired with a different seed fails here even when the container matches its declared
  // digest.
  const OnTheFlyProcessSeedIdentityV1 derived = process_seed_identity(seed);
  // The chain short-circuits, so source_identities_equal only runs on two source lists of equal
  // length.
  const bool same =
      derived.abi == recorded.abi && derived.process_digest == recorded.process_digest &&
      derived.compiled_model_digest == recorded.compiled_model_digest &&
      derived.recurrence_template_catalog_digest == recorded.recurrence_template_catalog_digest &&
      derived.prepared_kernel_pack_digest == recorded.prepared_kernel_pack_digest &&
      derived.recurrence_direct_template_catalog_digest == recorded.recurrence_direct_template_catalog_digest &&
      derived.semantic_digest == recorded.semantic_digest &&
      derived.external_permutation == recorded.external_permutation &&
      derived.external_sources.size() == recorded.external_sources.size() &&
      source_identities_equal(derived.external_sources, recorded.external_sources);
  if (!same) throw TrindleError::integrity("on-the-fly execution metadata does not identify its decoded process seed");
}

// Fills two fields of `inputs`: the parsed pack and the directory of its kernels. The directory is
// only composed here; build_runtime resolves it to a payload root later.
void read_kernel_pack(const VerifiedArtifact& artifact, const OnTheFlyExecutionManifest& manifest,
                      AuthenticatedInputs& inputs) {
  const OnTheFlyKernelPackReference& reference = manifest.kernel_pack;
  require_confined_relative_path(reference.manifest_path, "on-the-fly prepared kernel-pack manifest path");
  const Payload& declared = find_declared_payload(artifact, reference.manifest_path);
  // A wrong role raises a Security error here, while the metadata and container checks raise
  // Integrity. Callers can tell these kinds apart, so keep them distinct.
  if (declared.role != PayloadRole::EvaluatorManifest) {
    throw TrindleError::security("on-the-fly prepared kernel-pack manifest has the wrong payload role");
  }
  {
    // The string_view below borrows these bytes, and they are freed at the end of this block, so
    // the parsed manifest must own its strings and keep no view into them.
    const std::vector<std::uint8_t> bytes = read_declared_payload(artifact, reference.manifest_path);
    // Only JsonReadError is translated. Other exceptions leave with their own kind and text.
    try {
      inputs.pack =
          parse_prepared_kernel_pack_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const JsonReadError& error) {
      throw err_parse_prepared_kernel_pack(error.message());
    }
  }
  validate_prepared_kernel_pack(inputs.pack);
  check_portable_kernel_pack(inputs.pack, artifact.manifest.producer.target, "on-the-fly");
  // The check has to come before the join below: with std::filesystem, joining an absolute path
  // discards the left side, so an unchecked payload root could replace the artifact root
  // altogether.
  require_confined_relative_path(reference.payload_root, "on-the-fly prepared kernel payload root");
  inputs.kernel_payload_directory = artifact.root / reference.payload_root;
}

// Takes the pack by mutable reference because it removes the catalog text from it. A second call
// on the same pack would end in the compatibility error.
RecurrenceTemplate read_template_catalog(PreparedKernelPackManifest& pack) {
  if (!pack.recurrence_template) {
    throw TrindleError::compatibility("on-the-fly execution requires the prepared recurrence template catalog");
  }
  // The exchange leaves nullopt in the pack and moves the text into this local, so the text is
  // released when this function returns instead of living on with the pack through the rest of the
  // load.
  const std::string text = std::exchange(pack.recurrence_template, std::nullopt).value();
  JsonValue catalog;
  try {
    catalog = parse_json_document(text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse prepared recurrence template catalog: {}", error.message());
  }
  // Read from the inside out: the digests are verified on the parsed JSON before it is loaded as a
  // template, and the template is loaded before it is validated. `catalog` is moved from and must
  // not be used again.
  RecurrenceTemplate validated = validate_recurrence_template_input(
      load_semantic_template_catalog(verify_semantic_catalog_digests(std::move(catalog))));
  check_binary_on_the_fly_templates(validated.view());
  return validated;
}

AuthenticatedInputs authenticate_inputs(const VerifiedArtifact& artifact, const ProcessSelection& selection,
                                        const OnTheFlyExecutionManifest& manifest,
                                        const std::filesystem::path& manifest_directory) {
  AuthenticatedInputs inputs;
  // Uses the legs recorded in the manifest, so it needs no payload and can run first.
  inputs.flags = on_the_fly_selection_flags(selection, manifest.runtime_metadata.external_legs);
  inputs.public_metadata = read_public_metadata(artifact, selection, manifest);
  const EvaluatorPayloadRoot payload_root = resolve_evaluator_payload_root(artifact, manifest_directory);
  inputs.seed = read_process_seed(artifact, payload_root, manifest);
  // Placed before the kernel pack is read, so a seed that does not fit its manifest ends the load
  // without parsing the pack.
  check_seed_identity(inputs.seed, manifest.runtime_metadata.process_seed_identity);
  read_kernel_pack(artifact, manifest, inputs);
  inputs.recurrence_template = read_template_catalog(inputs.pack);
  const RecurrenceTemplateView& view = inputs.recurrence_template->view();
  // The seed has so far been compared with the manifest only; these three digests tie it to the
  // catalog taken out of the pack. Its fourth digest, of the Direct-Arena catalog, can be compared
  // only after build_runtime has built that catalog.
  if (inputs.seed.recurrence_template_catalog_digest != view.catalog_digest ||
      inputs.seed.compiled_model_digest != view.compiled_model_digest ||
      inputs.seed.prepared_kernel_pack_digest != view.prepared_pack_digest) {
    throw TrindleError::integrity("on-the-fly process seed disagrees with the authenticated recurrence template catalog");
  }
  return inputs;
}

// The root execution level: identity, legs, runtime parameters with their values (derived ones
// evaluated), names and masses, and the normalization.
std::unique_ptr<CompiledExecution> build_execution_state(const OnTheFlyExecutionManifest& manifest,
                                                         OnTheFlyParameterState& parameters,
                                                         const PreparedKernelPackManifest& pack,
                                                         const EvaluatorPayloadRoot& kernel_root) {
  const OnTheFlyRuntimeMetadata& metadata = manifest.runtime_metadata;
  const RecurrenceNormalization& normalization = metadata.normalization;
  CommonRuntimeExternalDomain domain;
  domain.key = manifest.key;
  domain.process = manifest.process;
  domain.color_accuracy = manifest.color_accuracy;
  domain.external_pdg_order = manifest.external_pdg_order;
  // One entry per leg in leg order, 1 for initial and 0 otherwise: two initial legs followed by
  // three others give 1, 1, 0, 0, 0.
  for (const RecurrenceExternalLeg& leg : metadata.external_legs) domain.external_roles.push_back(leg.is_initial ? 1 : 0);
  domain.runtime_parameters = metadata.runtime_parameters;
  // Values are appended in record order, while the name map stores the index written in the
  // record. The two agree only when record k carries index k.
  for (const RecurrenceRuntimeParameter& record : metadata.runtime_parameters) {
    domain.parameter_values.push_back(record.default_value);
    domain.parameter_index.emplace(record.name, record.parameter_index);
  }
  // The names are moved out, so `parameters.names` is spent when this returns. The prepared
  // defaults and projections are left alone because build_runtime still hands them to the lane.
  domain.parameter_names = std::move(parameters.names);
  domain.particle_masses = parameters.particle_masses;
  domain.normalization = parameters.normalization;
  domain.normalization_color_factor = parameters.color_factor;
  domain.average_factor = normalization.average_factor;
  domain.identical_factor = normalization.identical_factor;
  // An absent power becomes 0. The bound is tested before the cast: 2147483647 passes, while
  // 2147483648 is refused instead of turning into another number in the 32-bit field.
  const auto power = [](std::optional<std::uint64_t> value) {
    if (value && *value > 0x7FFFFFFFu) fail(ErrorKind::Artifact, "normalization coupling power {} exceeds i32", *value);
    return static_cast<std::int32_t>(value.value_or(0));
  };
  domain.qcd_coupling_power = power(normalization.qcd_coupling_power);
  domain.electroweak_coupling_power = power(normalization.electroweak_coupling_power);
  domain.parameter_schema = resolve_runtime_parameter_schema(pack.kernels, metadata.runtime_parameters, &kernel_root);
  // Needs the values, the name index and the schema filled in above, and must run before the next
  // line moves `domain` away.
  evaluate_recurrence_derived_parameters(domain);
  return build_recurrence_root_execution(std::move(domain), metadata.external_legs.size());
}

// The process physics of the representative, synthesized on first use from the selector domain
// and the public metadata, then mapped onto the selection.
std::unique_ptr<ProcessPhysicsCell> deferred_physics_cell(const VerifiedArtifact& artifact,
                                                          const ProcessSelection& selection,
                                                          std::shared_ptr<const OnTheFlySelectorDomain> domain,
                                                          const OnTheFlyPublicMetadataV1& metadata) {
  DeferredPhysicsSource source;
  source.domain.helicity_ordinal_count = domain->public_helicity_count;
  source.domain.color_ordinal_count = domain->lc_color_count;
  // Captures the shared pointer by value, so the selector domain stays alive as long as this
  // function object does, whatever happens to the caller's pointer.
  source.domain.public_helicity = [domain](std::uint64_t ordinal) {
    return public_helicity_from_ordinal(domain->slot_helicities(), domain->public_helicity_count, ordinal);
  };
  // The ordinal is first translated by unfolded_lc_color_ordinal and only then looked up on the
  // colour axis. Passing it to the axis directly would skip that translation.
  source.domain.color_word = [domain](std::uint64_t ordinal) {
    return lc_color_word_from_ordinal(domain->lc_color_axis(), unfolded_lc_color_ordinal(*domain, ordinal)).word;
  };
  // The metadata fields are copied, not moved, because build_runtime later moves the same metadata
  // object into the runtime state.
  source.color_accuracy = metadata.color_accuracy;
  source.external_particles = metadata.external_particles;
  source.model_parameters = metadata.model_parameters;
  source.process_id = selection.process.id;
  source.process = selection.process.expression;
  source.identity = process_identity_of(selection);
  return std::make_unique<ProcessPhysicsCell>(std::move(source), bind_physics_source_services(artifact, selection));
}

std::unique_ptr<NativeRuntime> build_runtime(const VerifiedArtifact& artifact, ProcessSelection selection,
                                             const OnTheFlyExecutionManifest& manifest,
                                             const std::filesystem::path& manifest_directory,
                                             AuthenticatedInputs inputs) {
  const OnTheFlyRuntimeMetadata& metadata = manifest.runtime_metadata;
  // The template now lives in this local. The optional in `inputs` still reports a value, but a
  // moved-from one, so use the local from here on.
  RecurrenceTemplate recurrence_template = std::move(*inputs.recurrence_template);
  // A reference into `inputs`, valid for reading only until the lane is created, since that call
  // moves the seed out from under it.
  const OnTheFlyProcessSeed& seed = inputs.seed;

  // Source masses.
  validate_source_mass_parameters(seed.source_anchors, recurrence_template.view(), metadata.parameter_projection);

  // The prepared Direct-Arena catalog, refused before any kernel loads where the direct lowering
  // refuses its mapping's entries, or an executor the seed's families could bind disagrees with the
  // shape its kernel reads and writes: every evaluation would refuse it, or compute wrong values.
  // (Not the lowering's check that every binding is mapped: the seed's families look up fewer keys
  // than the template has, and a key one looks up and finds unmapped fails its construction.)
  const EvaluatorPayloadRoot kernel_root = resolve_evaluator_payload_root(artifact, inputs.kernel_payload_directory);
  // Both digests passed here are the seed's, so the catalog is requested under the identity that
  // the seed records.
  PreparedDirectArenaCatalog catalog = build_prepared_direct_arena_catalog(
      inputs.pack, kernel_root, digest_to_text(seed.prepared_kernel_pack_digest),
      digest_to_text(seed.recurrence_direct_template_catalog_digest),
      [&](const RecurrenceDirectTemplateCatalogManifest& manifest) {
        // In this lambda `manifest` is the Direct-Arena catalog manifest and hides the execution
        // manifest of the enclosing function.
        check_catalog_mapping_entries(recurrence_template.view(), manifest);
        check_seed_bound_executors(seed, recurrence_template.view(), manifest);
      });
  PreparedDirectTemplateMapping mapping = build_catalog_template_mapping(catalog);
  // Completes the digest comparison begun in authenticate_inputs, which covered the seed's other
  // three digests against the template.
  if (mapping.catalog_digest != seed.recurrence_direct_template_catalog_digest) {
    throw TrindleError::integrity("on-the-fly prepared Direct-Arena catalog disagrees with the compact process seed");
  }
  // Reads `catalog.roles`, so it must stay ahead of the move of `catalog` into the shared entry
  // below.
  std::optional<SourceDispatchCatalog> source_domains =
      check_on_the_fly_seed_source_catalog(seed, recurrence_template.view(), catalog.roles);
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding;
  // Without source domains the binding stays null, and the executor pool receives that null
  // pointer.
  if (source_domains) source_binding = std::make_shared<const OnTheFlySourceDomainBinding>(std::move(*source_domains));
  std::shared_ptr<const PreparedDirectArenaCatalog> shared_catalog = new_shared_catalog_entry(std::move(catalog));

  // Execution state and parameters.
  OnTheFlyParameterState parameters = bind_on_the_fly_runtime_parameters(manifest);
  std::unique_ptr<CompiledExecution> execution = build_execution_state(manifest, parameters, inputs.pack, kernel_root);

  // Selector domain and census.
  auto domain = std::make_shared<const OnTheFlySelectorDomain>(
      build_selector_domain(seed, selector_domain_options(manifest.selector_policy)));
  // The counts recorded in the manifest are held against those derived from the seed. With
  // lc_color_count 6, accuracy "lc" expects 6 colour flows and every other accuracy expects 1.
  const std::uint64_t expected_flows = manifest.color_accuracy == "lc" ? domain->lc_color_count : 1;
  const OnTheFlySelectorCensus& census = manifest.selector_policy.selector_census;
  check_selector_census(census.physical_helicity_count, census.physical_color_flow_count,
                        domain->public_helicity_count, expected_flows);

  // Colour state: none for LC colour.
  std::optional<OnTheFlyContractedColor> color = load_on_the_fly_contracted_color(
      artifact, manifest_directory, manifest.key, manifest.color_accuracy, seed, *domain, metadata.color_contraction,
      manifest.runtime_options.point_tile_size);

  // Public permutation, thread bound, lane.
  OnTheFlySelectorDomain public_domain = resolve_public_external_permutation(*domain, selection.external_permutation);
  // The lane receives both numbers, the request as written in the manifest and the count bounded
  // by the hardware.
  const std::uint64_t requested = manifest.runtime_options.query_construction_threads;
  const std::uint64_t effective = bounded_query_construction_threads(requested, host_parallelism());
  // Spends the template, the mapping, the seed and the rest of `parameters`. The model parameter
  // values come from `execution`, so this must run while `execution` is still held here, before it
  // moves into `parts`.
  OnTheFlyLane lane = OnTheFlyLane::create(
      std::move(recurrence_template), std::move(mapping), std::move(inputs.seed),
      QueryFamilyExecutorPool{std::move(shared_catalog), {}, std::move(source_binding)}, requested, effective,
      std::move(parameters.prepared_defaults), std::move(parameters.projections), execution->model_parameter_values);

  // Has to sit between two moves: after the lane is created, and before `color` and `lane` go into
  // the runtime state.
  std::optional<SymmetricGroupWorkspace> workspace = build_symmetric_group_color_workspace(color);
  if (workspace) lane.install_symmetric_group_color_workspace(std::move(*workspace));

  // The runtime's own state, the crossing map and the runtime.
  std::optional<std::vector<InputCrossingEntry>> crossing = on_the_fly_input_crossing(
      selection.external_permutation, inputs.flags.identity_permutation, metadata.external_legs.size());
  // Built before the runtime state because it reads the selection and the metadata, both of which
  // are moved there. It shares ownership of `domain` instead of copying it.
  std::unique_ptr<ProcessPhysicsCell> physics =
      deferred_physics_cell(artifact, selection, domain, inputs.public_metadata);

  NativeRuntimeParts parts;
  parts.kind = ExecutionKind::OnTheFly;
  parts.execution = std::move(execution);
  parts.loader_text = artifact.root.string();
  parts.artifact_id = artifact.manifest.artifact_id;
  // The expression and the key come from the selection itself, whereas the representative id names
  // its `process` member, the one whose physics payload was read. For an alias these can differ.
  parts.process = selection.expression;
  parts.process_key = selection.selected_id;
  parts.representative_process_id = selection.process.id;
  parts.external_permutation = selection.external_permutation;
  // initial_legs_fixed is set only when permuted is, so the second alias never appears without the
  // first. With two initial legs, a permuted selection with {0, 1, 3, 2} sets both, and one with
  // {1, 0, 2, 3} sets only the first.
  if (inputs.flags.permuted) parts.permutation_alias_of = manifest.key;
  if (inputs.flags.initial_legs_fixed) parts.final_state_permutation_alias_of = manifest.key;
  parts.input_crossing = std::move(crossing);
  parts.process_physics = std::move(physics);
  // The last use of the selection, the metadata, the domain and the colour state. New code that
  // reads one of them belongs above this call.
  auto runtime_state = std::make_unique<LoadedOnTheFlyRuntime>(
      std::move(lane), std::move(domain), std::move(public_domain), std::move(color), std::move(inputs.public_metadata),
      std::move(selection), manifest.runtime_options.point_tile_size);
  parts.lane = std::unique_ptr<OnTheFlyRuntime>(std::move(runtime_state));
  return std::make_unique<NativeRuntime>(std::move(parts));
}

}  // namespace on_the_fly_runtime_loading

OnTheFlySelectionFlags on_the_fly_selection_flags(const ProcessSelection& selection,
                                                  std::span<const RecurrenceExternalLeg> legs) {
  OnTheFlySelectionFlags flags;
  const std::span<const std::uint64_t> permutation = selection.external_permutation;
  // Independent of the identity flag: an alias whose permutation is the identity counts as
  // permuted, so it gets its alias ids but no crossing map.
  flags.permuted = selection.alias.has_value() || selection.permutation_match;
  flags.identity_permutation = on_the_fly_runtime_loading::is_identity(permutation);
  if (flags.permuted) {
    // Only the number of initial legs is kept, and the loop below takes the first that many
    // positions to be theirs. The flag is therefore meaningful only when initial legs come first
    // in `legs`.
    const auto initial = static_cast<std::uint64_t>(
        std::count_if(legs.begin(), legs.end(), [](const RecurrenceExternalLeg& leg) { return leg.is_initial; }));
    // Starts true and can only fall to false, so no initial legs or an empty permutation leave it
    // true. The second loop bound keeps a permutation shorter than the initial legs from being
    // read past its end.
    flags.initial_legs_fixed = true;
    for (std::uint64_t i = 0; i < initial && i < permutation.size(); ++i) {
      flags.initial_legs_fixed = flags.initial_legs_fixed && permutation[i] == i;
    }
  }
  return flags;
}

std::uint64_t bounded_query_construction_threads(std::uint64_t requested, std::uint64_t hardware) noexcept {
  // Requested 16 on 8 hardware threads gives 8, and requested 4 with unknown hardware gives 1. A
  // request of 0 stays 0, since there is no lower bound.
  return std::min(requested, hardware == 0 ? std::uint64_t{1} : hardware);
}

std::optional<std::vector<InputCrossingEntry>> on_the_fly_input_crossing(std::span<const std::uint64_t> permutation,
                                                                         bool identity, std::uint64_t leg_count) {
  // Relies on the caller's flag and does not test the permutation again, so the flag must describe
  // this same permutation.
  if (identity) return std::nullopt;
  std::vector<InputCrossingEntry> entries;
  entries.reserve(permutation.size());
  // {0, 1, 3, 2} yields the pairs 0-0, 1-1, 2-3 and 3-2. The loop checks neither range nor length,
  // which is why the entries go through validate_input_crossing before they are returned.
  for (std::uint64_t i = 0; i < permutation.size(); ++i) entries.push_back({i, permutation[i], 1.0});
  return validate_input_crossing(leg_count, std::move(entries));
}

std::optional<OnTheFlyContractedColor> load_on_the_fly_contracted_color(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory, std::string_view process_id,
    std::string_view color_accuracy, const OnTheFlyProcessSeed& seed, const OnTheFlySelectorDomain& domain,
    const std::optional<RecurrenceColorContractionReference>& reference, std::uint32_t point_tile_size) {
  // The missing reference decides this, not the colour accuracy, which is only passed on to the
  // binding step.
  if (!reference) return std::nullopt;
  RecurrenceColorContraction contraction =
      load_recurrence_color_contraction(artifact, process_directory, process_id, *reference);
  return bind_on_the_fly_contracted_color(std::move(contraction), color_accuracy, seed, domain.lc_color_count,
                                          point_tile_size);
}

std::unique_ptr<NativeRuntime> load_on_the_fly_runtime(const VerifiedArtifact& artifact, ProcessSelection selection,
                                                       const OnTheFlyExecutionManifest& manifest,
                                                       const std::filesystem::path& manifest_directory) {
  using namespace on_the_fly_runtime_loading;
  // Authentication borrows the selection; only the second half takes it over, so nothing is moved
  // out of it until all the inputs have passed.
  AuthenticatedInputs inputs = authenticate_inputs(artifact, selection, manifest, manifest_directory);
  return build_runtime(artifact, std::move(selection), manifest, manifest_directory, std::move(inputs));
}

}  // namespace trindle
