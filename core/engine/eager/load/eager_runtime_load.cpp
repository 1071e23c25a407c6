/*
 * Turns a verified artifact and its eager execution manifest into a runtime lane and the execution
 * record that accompanies it. load_eager_runtime drives the sequence: kernel pack, container,
 * decoded plan, reduction groups, identity, parameter projection, arena and finally the lane. The
 * plan changes midway, when its coupling references are rewritten to prepared slots; the
 * projection reads the original references and the arena is bound to the rewritten ones. The
 * remaining functions are steps of this sequence, several of them cross-checks between data that
 * reach the loader by different routes and have to agree.
 */
#include "engine/eager/load/eager_runtime_load.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/eager/eager_arena.hpp"
#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/eager/lane/runtime_eager_lane.hpp"
#include "engine/eager/common/color_replay_metadata.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/eager/decode/decode_plan.hpp"
#include "engine/eager/load/coupling_projection.hpp"
#include "engine/eager/load/direct_backend.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/load/native_reduction_groups.hpp"
#include "engine/eager/load/reduction_binding.hpp"
#include "engine/eager/load/runtime_parameter_schema.hpp"
#include "engine/eager/manifest/container_open.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/model_parameters/model_parameters.hpp"
#include "engine/on_the_fly/load/missing_ids.hpp"
#include "engine/compiled/load/runtime_model_parameters.hpp"
#include "evaluator/amplitude/color_topology_replay_gather.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {
namespace {

// The part of `joined` below `root` as plain names joined with "/", element by element and
// without touching the file system.
std::string container_relative_path(const std::filesystem::path& root, const std::filesystem::path& joined) {
  // Neither path is normalised. With root /art, the path /art/p1/run.bin gives p1/run.bin, whereas
  // /art/p1/../run.bin is refused further down even though it would still end inside the root.
  auto at = joined.begin();
  for (const std::filesystem::path& element : root) {
    if (element.empty()) continue;  // a trailing separator
    if (at == joined.end() || *at != element) {
      throw TrindleError::security("eager runtime container escapes the verified artifact root");
    }
    ++at;
  }
  std::string relative;
  for (; at != joined.end(); ++at) {
    const std::string name = at->string();
    // An empty name is what a trailing separator on the joined path produces, so a path written as
    // a directory is refused here along with "." and "..".
    if (at->has_root_name() || at->has_root_directory() || name.empty() || name == "." || name == "..") {
      throw TrindleError::security("eager runtime container path is not canonical");
    }
    if (!is_valid_utf8(name)) throw TrindleError::security("eager runtime container path is not valid UTF-8");
    if (!relative.empty()) relative.push_back('/');
    relative += name;
  }
  // Nothing left over means the joined path is the root directory itself, which cannot be a
  // container file.
  if (relative.empty()) throw TrindleError::security("eager runtime container escapes the verified artifact root");
  return relative;
}

RecurrenceRuntimeParameter runtime_parameter_record(const GenericRuntimeModelParameterManifest& record) {
  RecurrenceRuntimeParameter out;
  out.name = record.name;
  out.kind = record.kind;
  out.parameter_index = static_cast<std::uint32_t>(record.parameter_index);
  out.default_value = record.default_value;
  out.runtime_name = record.runtime_name;
  out.complex_component = record.complex_component;
  return out;
}

// The plan's couplings in the prepared index space: each row's parameter references replaced by
// the projected table's (the constant factor stays the row's own).
void project_plan_couplings(EagerPlanV3& plan, std::span<const EagerRuntimeCoupling> projected) {
  // Rows are paired by position, so the projected table must have exactly one row for each plan
  // coupling, in the same order.
  TRINDLE_INVARIANT(projected.size() == plan.couplings.size(), "projected eager coupling table");
  for (std::size_t c = 0; c < projected.size(); ++c) {
    plan.couplings[c].real_parameter_id = projected[c].real_parameter;
    plan.couplings[c].imaginary_parameter_id = projected[c].imaginary_parameter;
  }
}

void check_projection_slots(std::span<const EagerParameterProjection> projection, std::uint64_t prepared_count) {
  for (const EagerParameterProjection& row : projection) {
    // Slots count from zero: with a prepared count of 4, slot 3 passes and slot 4 fails, and with
    // a count of 0 a single row is enough to fail.
    if (row.workspace_slot >= prepared_count) {
      fail(ErrorKind::Integrity, "eager parameter projection slot {} is outside 0..{}", row.workspace_slot,
           prepared_count);
    }
  }
}

}  // namespace

KolvexContainer open_eager_runtime_container(const VerifiedArtifact& artifact,
                                             const std::filesystem::path& process_directory,
                                             const EagerV3ExecutionManifest& manifest) {
  const EagerV3RuntimeContainer& reference = manifest.plan.runtime_container;
  // The manifest gives the container path relative to the process directory, while payload
  // declarations are looked up relative to the artifact root, so the path is joined and then cut
  // back to the root.
  const std::string relative = container_relative_path(artifact.root, process_directory / reference.path);
  const Payload& declared = find_declared_payload(artifact, relative);
  // The declaration must describe non-executable binary state belonging to this process. Comparing
  // process_id with the manifest key keeps a container declared for one process from being loaded
  // for another.
  if (declared.role != PayloadRole::EvaluatorState || declared.media_type != "application/octet-stream" ||
      declared.process_id != manifest.key || declared.executable) {
    throw TrindleError::integrity("eager runtime container has an invalid outer payload declaration");
  }
  // Size and digest are recorded twice, in the artifact's payload declaration and in the execution
  // manifest. Requiring them to agree ensures that the two records mean the same bytes before the
  // file is opened.
  if (declared.size_bytes != reference.size_bytes || declared.sha256 != reference.sha256) {
    throw TrindleError::integrity("eager runtime container metadata disagrees with its authenticated outer payload");
  }
  // The file is opened through its declaration and the descriptor is moved onward, so this
  // function keeps no handle; the path passed beside it is rebuilt from the checked relative text.
  UniqueFd file = open_declared_payload(artifact, relative);
  return open_eager_container_with_reference(std::move(file), artifact.root / relative, manifest);
}

EagerPlanV3 decode_eager_runtime_container(const VerifiedArtifact& artifact,
                                           const std::filesystem::path& process_directory,
                                           const EagerV3ExecutionManifest& manifest, const EagerKernelPack& pack) {
  // The container is local and is gone when this function returns, so the decoded plan must hold
  // its own data and not refer into it.
  const KolvexContainer container = open_eager_runtime_container(artifact, process_directory, manifest);
  return decode_eager_plan_v3(container, manifest, eager_prepared_kernel_specs(pack.manifest));
}

std::set<std::uint32_t> collect_coherent_group_ids(std::span<const CoherentAmplitudeGroup> groups) {
  std::set<std::uint32_t> ids;
  for (const CoherentAmplitudeGroup& group : groups) {
    // The range is tested before narrowing: 4294967295 is the largest accepted id, and 4294967296
    // would otherwise become 0 and pass for another group. Duplicate ids merge in the set without
    // an error.
    if (group.group_id < 0 || group.group_id > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::Integrity, "eager coherent group {} does not fit the selector-domain ABI", group.group_id);
    }
    ids.insert(static_cast<std::uint32_t>(group.group_id));
  }
  return ids;
}

void check_eager_color_replay_proof(const std::optional<std::vector<LcLabelPermutation>>& proof_mappings,
                                    std::span<const LcLabelPermutation> gather_mappings) {
  // The two sides disagree when these booleans are equal: a proof with no gather mappings gives
  // true and true, and mappings without a proof give false and false. Both present or both absent
  // passes.
  if (proof_mappings.has_value() == gather_mappings.empty()) {
    throw TrindleError::integrity("eager color replay proof and amplitude gather disagree");
  }
  // The comparison covers length and order, so the same permutations listed in a different order
  // are a mismatch.
  if (proof_mappings && !std::ranges::equal(*proof_mappings, gather_mappings)) {
    throw TrindleError::integrity("eager color replay proof mappings do not match amplitude gather mappings");
  }
}

void check_selector_domain_groups(std::span<const std::vector<std::uint32_t>> selector_domains,
                                  std::span<const CoherentAmplitudeGroup> groups) {
  // A plan without selector domains has nothing to resolve, so the group ids are collected, and
  // their range tested, only when there are domains.
  if (selector_domains.empty()) return;
  const std::set<std::uint32_t> known = collect_coherent_group_ids(groups);
  for (const std::vector<std::uint32_t>& members : selector_domains) {
    if (const std::optional<std::uint32_t> missing = find_first_missing_u32(members, known)) {
      fail(ErrorKind::Integrity, "eager selector domains reference unknown coherent group {}", *missing);
    }
  }
}

// Fills the execution record by copying from the identity, which load_eager_runtime still reads
// when it assembles the lane. The derivation is the one argument consumed: its parts are moved
// into the record.
std::unique_ptr<CompiledExecution> build_eager_root_execution(const EagerPlanIdentity& identity,
                                                              std::optional<DerivedRuntimeParameterBinding> derivation) {
  auto execution = std::make_unique<CompiledExecution>();
  execution->process = identity.process;
  execution->key = identity.key;
  execution->color_accuracy = identity.color_accuracy;
  execution->external_pdg_order = identity.external_pdg_order;
  execution->external_leg_count = identity.external_leg_count;
  execution->incoming = identity.momentum_leg_negated;
  // Eager totals are stored in the compiled record's fields, whose names differ in places:
  // momentum_parameters receives the number of momentum components, and stage_local_parameters
  // receives the common parameter count.
  execution->counts = CompiledRuntimeCounts{
      .stages = identity.stage_count,
      .amplitude_outputs = identity.amplitude_count,
      .currents = identity.current_count,
      .sources = identity.source_count,
      .interactions = identity.interaction_count,
      .momentum_parameters = identity.momentum_component_count,
      .value_components = identity.value_component_count,
      .stage_local_parameters = identity.common_parameter_count,
  };

  execution->model_parameters = identity.model_parameters;
  // The copy is ordered by parameter index, and records with equal indices keep their relative
  // order. The name list filled below is taken from the identity instead and keeps the identity's
  // order, so positions in the two lists must not be assumed to match.
  std::stable_sort(execution->model_parameters.begin(), execution->model_parameters.end(),
                   [](const auto& a, const auto& b) { return a.parameter_index < b.parameter_index; });
  for (const GenericRuntimeModelParameterManifest& record : identity.model_parameters) {
    execution->model_parameter_names.emplace_back(record.name, record.default_value);
  }
  execution->runtime_model_parameters = build_runtime_model_parameters(execution->model_parameters);
  // These are starting values; when there is a derivation, load_eager_runtime hands this vector to
  // evaluate_derived_model_parameters after the record is built.
  execution->model_parameter_values = identity.parameter_defaults;
  for (const auto& [name, index] : identity.parameter_index_by_name) {
    execution->runtime_parameter_index.emplace(name, index);
  }
  // Without a derivation the evaluator stays unset, and the loader tests exactly that to decide
  // whether derived parameters need evaluating.
  if (derivation) {
    execution->model_parameter_evaluator = CompiledModelParameterEvaluator{
        std::move(derivation->evaluator), std::move(derivation->input_slots), std::move(derivation->outputs)};
  }
  execution->particle_masses.insert(identity.particle_mass_values.begin(), identity.particle_mass_values.end());
  execution->particle_mass_parameters.insert(identity.particle_mass_names.begin(), identity.particle_mass_names.end());

  CompiledNormalization& normalization = execution->normalization;
  normalization.overall_factor = identity.global_normalization;
  normalization.color_factor = identity.effective_color_factor;
  normalization.average_factor = identity.average_factor;
  normalization.identical_factor = identity.identical_factor;
  normalization.qcd_coupling_power = static_cast<std::int32_t>(identity.qcd_coupling_power);
  normalization.electroweak_coupling_power = static_cast<std::int32_t>(identity.electroweak_coupling_power);
  // The couplings live in the kernels' inputs; a parameter update never rescales the normalization.
  execution->load_normalization = {identity.global_normalization, std::nullopt};

  execution->sources = identity.sources;
  execution->momentum_slots = identity.momentum_slots;
  execution->lc_topology_replay = identity.lc_topology_replay_contract;
  execution->lc_topology_replay_enabled = identity.lc_topology_replay_contract.enabled();
  // The permutations are copied into an immutable vector with shared ownership, so holders of the
  // pointer do not depend on the identity's lifetime. The two enabled flags are likewise values
  // taken now and do not follow later changes to the contracts.
  execution->lc_base_label_permutations =
      std::make_shared<const std::vector<LcLabelPermutation>>(identity.lc_topology_replay_contract.label_permutations);
  execution->color_topology_replay = identity.color_topology_replay_contract;
  execution->color_topology_replay_enabled = identity.color_topology_replay_contract.enabled();
  return execution;
}

LoadedEagerRuntime load_eager_runtime(const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
                                      const EagerV3ExecutionManifest& manifest, ProcessPhysics& physics) {
  // Kernel pack, container, plan.
  const EagerKernelPack pack = load_eager_kernel_pack(artifact, manifest.kernel_pack);
  // Kept non-const because its couplings are rewritten further down.
  EagerPlanV3 plan = decode_eager_runtime_container(artifact, process_directory, manifest, pack);

  // Public colour identities and compact reduction groups; then the identity on a copy of the
  // physics.
  const std::vector<std::string> color_ids =
      resolve_color_selector_ids(plan.color_selectors, plan.u32_sequences, physics.color_components);
  // This works on the caller's physics object, and the identity is resolved from it on the next
  // line, so the order matters. A failure later in the load does not undo the expansion.
  expand_native_reduction_groups(physics, plan.reduction_groups, plan.reduction_entries, color_ids);
  const EagerPlanIdentity identity = resolve_eager_plan_identity(plan, manifest, physics);

  // Parameters and couplings in the prepared index space.
  const EvaluatorPayloadRoot payload_root = resolve_evaluator_payload_root(artifact, pack.payload_root);
  std::vector<RecurrenceRuntimeParameter> records;
  records.reserve(identity.model_parameters.size());
  for (const GenericRuntimeModelParameterManifest& record : identity.model_parameters) {
    records.push_back(runtime_parameter_record(record));
  }
  // The plan still carries its original parameter references at this point, and the projection has
  // to see those. Its derivation is then moved into the execution record, while its couplings,
  // projection rows and count stay in use below.
  EagerCouplingProjection projection = project_eager_couplings(pack.manifest.kernels, plan, records, payload_root);
  std::unique_ptr<CompiledExecution> execution = build_eager_root_execution(identity, std::move(projection.derivation));
  if (execution->model_parameter_evaluator) {
    // Runs after the record is built because it needs both the evaluator and the default values
    // that the builder has just stored there.
    evaluate_derived_model_parameters(&*execution->model_parameter_evaluator, execution->model_parameter_values);
  }
  // The count is tested at its full width before the cast below, so the narrowed prepared_count
  // used for the arena and the lane cannot have wrapped.
  if (projection.prepared_parameter_count > std::numeric_limits<std::uint32_t>::max()) {
    throw TrindleError::artifact("prepared parameter count exceeds u32");
  }
  check_projection_slots(projection.projection, projection.prepared_parameter_count);
  const auto prepared_count = static_cast<std::uint32_t>(projection.prepared_parameter_count);

  // The Direct-Arena on the plan whose couplings reference prepared slots.
  project_plan_couplings(plan, projection.couplings);
  // prepared_count is the parameter count that belongs to the rewritten coupling ids; binding
  // before the rewrite would pair it with ids from the plan's own index space.
  EagerDirectInvocationArena arena = bind_eager_direct_backend(pack, payload_root, plan, prepared_count);

  // Reduction groups, colour replay and its proof, selector domains.
  EagerReductionBinding reductions = bind_eager_reduction_groups(plan, manifest.color_accuracy);
  // The groups are only lent here and to the selector check below, so they must stay in reductions
  // until the lane parts are assembled.
  std::optional<ColorTopologyReplayRuntime> color_replay =
      build_color_topology_replay_runtime(plan, reductions.groups, static_cast<std::uint32_t>(identity.amplitude_count));
  // Compares the permutations gathered in the replay runtime just built from the plan with those
  // in the identity's contract, so a lane is never created on two differing descriptions of the
  // colour replay.
  check_eager_color_replay_proof(
      clone_optional_complex_vectors(color_replay ? &color_replay->reducer.gather : nullptr),
      identity.color_topology_replay_contract.label_permutations);
  // The domains are read from the plan held by the arena, so this check has to sit between binding
  // the arena and moving it into the lane.
  check_selector_domain_groups(arena.plan.selector_domains, reductions.groups);

  // The lane.
  const std::uint64_t tile = arena.table.workspace.tile_capacity();
  // Like the tile capacity, this is read now because the arena is moved into the lane parts next
  // and must not be consulted afterwards.
  const std::uint64_t workspace_bytes = arena.accounted_bytes;
  // The projection rows, reduction groups, contraction, colour replay and arena are handed over by
  // move, so every check that reads them has to come earlier. The identity is only read from here.
  DirectEagerLane lane = DirectEagerLane::create(EagerLaneParts{
      .records = {identity.sources,
                  identity.momentum_slots,
                  identity.momentum_leg_negated,
                  identity.external_leg_count,
                  identity.value_component_count,
                  identity.momentum_component_count},
      .amplitude_count = identity.amplitude_count,
      .parameter_projection = std::move(projection.projection),
      .prepared_parameter_count = prepared_count,
      .reduction_groups = std::move(reductions.groups),
      .color_contraction = std::move(reductions.contraction),
      .color_replay = std::move(color_replay),
      .color_replay_permutations = identity.color_topology_replay_contract.label_permutations,
      .lc_replay = identity.lc_topology_replay_contract,
      .arena = std::move(arena),
  });
  LoadedEagerRuntime loaded;
  // The pack, plan and identity are locals that end with this call, so what is returned must own
  // whatever it needs from them.
  loaded.execution = std::move(execution);
  loaded.lane = std::make_unique<RuntimeEagerLane>(std::move(lane), pack.manifest.backend, tile, workspace_bytes);
  return loaded;
}

}  // namespace trindle
