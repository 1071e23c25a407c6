#include "engine/eager/build/publication_check.hpp"

#include <algorithm>
#include <cmath>
#include <bit>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "artifact/text_rules.hpp"
#include "eager/plan/direct_plan.hpp"
#include "engine/compiled/load/runtime_model_parameters.hpp"
#include "engine/eager/common/color_replay_metadata.hpp"
#include "engine/eager/common/eager_model_parameters.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/eager/common/lc_replay_metadata.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "engine/eager/decode/decode_plan.hpp"
#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/eager/load/reduction_binding.hpp"
#include "engine/eager/manifest/container_open.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "records/crossing_ir.hpp"
#include "records/source_ir.hpp"
#include "records/process_physics.hpp"
#include "engine/compiled/validation/source_validation.hpp"
#include "records/topology_replay_contract.hpp"
#include "json/json_error.hpp"
#include "evaluator/amplitude/color_topology_replay_gather.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

template <typename Row>
std::uint64_t component_total(const std::vector<Row>& rows) {
  std::uint64_t total = 0;
  for (const Row& row : rows) total += row.component_count;
  return total;
}

// The execution manifest as the artifact writer makes it from the lowering result, as far as the
// container's opening and decoding read it.
EagerV3ExecutionManifest manifest_of_publication(const PublishedEagerContainer& figures, const EagerPlanV3& plan) {
  EagerV3ExecutionManifest manifest;
  manifest.key = plan.process_key;
  manifest.eager_plan_abi = kEagerPlanAbi;

  EagerV3RuntimeContainer& container = manifest.plan.runtime_container;
  container.kind = kEagerRuntimeContainerKind;
  container.schema_version = 1;
  container.storage_abi = kEagerRuntimeStorageAbi;
  container.path = kEagerRuntimeContainerPath;
  container.size_bytes = figures.container_length;
  container.sha256 = digest_to_text(figures.file_sha256);
  container.member_count = figures.member_count;
  container.unpacked_size_bytes = figures.unpacked_size;
  container.index_sha256 = digest_to_text(figures.index_sha256);

  EagerV3InspectionSummary& summary = manifest.plan.inspection_summary;
  summary.execution_mode = "eager";
  summary.eager_plan_abi = kEagerPlanAbi;
  summary.runtime_layout_abi = kEagerRuntimeLayoutAbi;
  summary.process_id = plan.process_key;
  summary.model_name = plan.model_name;
  const std::array<std::uint64_t, 18> counts = eager_plan_inspection_counts(plan);
  std::uint64_t* const fields[] = {
      &summary.current_count,         &summary.value_count,           &summary.momentum_count,
      &summary.source_count,          &summary.parameter_count,       &summary.stage_count,
      &summary.coupling_count,        &summary.invocation_count,      &summary.attachment_count,
      &summary.finalization_count,    &summary.closure_count,         &summary.selector_domain_count,
      &summary.reduction_group_count, &summary.reduction_entry_count, &summary.retained_table_count,
      &summary.current_component_count, &summary.value_component_count, &summary.momentum_component_count};
  for (std::size_t k = 0; k < counts.size(); ++k) *fields[k] = counts[k];

  // The writer's DAG summary counts the input's interactions, which the plan retains.
  manifest.dag_summary.current_count = plan.currents.size();
  manifest.dag_summary.source_count = plan.sources.size();
  manifest.dag_summary.interaction_count = retained_table(plan.retained, "interactions").row_count();
  return manifest;
}

// The most external particles the plan can have: enough for every source's momentum slot and
// every leg of a momentum mask.
std::uint64_t implied_external_particle_count(const EagerPlanV3& plan) {
  std::uint64_t count = 0;
  for (const EagerSourceRow& source : plan.sources) {
    count = std::max<std::uint64_t>(count, std::uint64_t{source.input_momentum_slot} + 1);
  }
  for (const EagerMomentumSlotRow& slot : plan.momenta) {
    const std::span<const std::uint64_t> words = eager_bitset_words(plan, slot.bitset_id);
    for (std::size_t j = words.size(); j-- > 0;) {
      if (words[j] != 0) {
        count = std::max<std::uint64_t>(count, 64 * j + std::bit_width(words[j]));
        break;
      }
    }
  }
  return count;
}

template <typename Record>
std::optional<Record> parsed_ir(const EagerPlanV3& plan, std::uint32_t id) {
  if (id >= plan.exact_ir.size()) return std::nullopt;
  try {
    return read_json_document<Record>(plan.exact_ir[id]);
  } catch (const JsonReadError&) {
    return std::nullopt;  // the source decoding reports it
  }
}

// The external particles the plan's sources imply, as lenient as any physics could be: particle s
// is the leg of momentum slot s, its code the physical code of its sources (the retained
// "particle_id" of the first), its side one that every source of the slot allows (their code and
// applied crossing read as an initial or a final leg), the final side when both are allowed.
ProcessPhysics implied_physics(const EagerPlanV3& plan, std::uint64_t particle_count) {
  ProcessPhysics physics;
  physics.external_particles.resize(particle_count);
  for (std::uint64_t s = 0; s < particle_count; ++s) {
    ExternalParticle& particle = physics.external_particles[s];
    particle.index = s;
    particle.label = s + 1;
    particle.momentum_slot = s;
    particle.role = ParticleRole::Final;
  }
  const EagerRetainedTableRef currents = retained_table(plan.retained, "currents");
  const std::span<const std::int32_t> particle_ids = retained_i32_column(currents, "particle_id");
  constexpr unsigned kInitial = 1, kFinal = 2;
  std::vector<unsigned> sides(particle_count, kInitial | kFinal);
  std::vector<bool> coded(particle_count, false);
  for (const EagerSourceRow& source : plan.sources) {
    if (source.current_id >= particle_ids.size()) continue;  // the source decoding reports it
    const std::int32_t code = particle_ids[source.current_id];
    ExternalParticle& particle = physics.external_particles[source.input_momentum_slot];
    if (!coded[source.input_momentum_slot]) {
      particle.pdg = code;
      coded[source.input_momentum_slot] = true;
    }
    const std::optional<GenericSourceIrManifest> ir = parsed_ir<GenericSourceIrManifest>(plan, source.source_ir_id);
    const std::optional<GenericCrossingIrManifest> applied =
        parsed_ir<GenericCrossingIrManifest>(plan, source.crossing_ir_id);
    if (!ir || !applied) continue;
    unsigned allowed = 0;
    if (code == ir->identity.anti_pdg_label && *applied == ir->crossing) allowed |= kInitial;
    if (code == ir->identity.pdg_label && crossing_is_identity(*applied)) allowed |= kFinal;
    sides[source.input_momentum_slot] &= allowed;
  }
  for (std::uint64_t s = 0; s < particle_count; ++s) {
    if (sides[s] == kInitial) physics.external_particles[s].role = ParticleRole::Initial;
  }
  return physics;
}

// The colour accuracies the manifest may name: leading colour, or a contracted one (the checks
// below do not tell "nlc" from "full").
constexpr std::string_view kLeadingAccuracy = "lc";
constexpr std::string_view kContractedAccuracy = "nlc";

// The normalization is finite under one colour treatment at least: leading colour applies the
// colour factor, the contracted treatments do not.
void check_normalization_is_finite(const EagerRuntimeNormalization& n) {
  const auto finite_with = [&](double color_factor) {
    return std::isfinite((n.global_coupling_factor * color_factor) / (n.identical_factor * n.average_factor));
  };
  if (!finite_with(n.color_factor) && !finite_with(1.0)) {
    throw TrindleError::integrity("eager runtime normalization is not finite");
  }
}

// The reduction groups bound as the load binds them under leading or contracted colour, refused
// only when both refuse (with the refusal of the treatment the plan's colour contraction
// metadata names). The groups are the same under both.
EagerReductionBinding lenient_reduction_binding(const EagerPlanV3& plan) {
  try {
    return bind_eager_reduction_groups(plan, kLeadingAccuracy);
  } catch (const TrindleError& leading) {
    try {
      return bind_eager_reduction_groups(plan, kContractedAccuracy);
    } catch (const TrindleError&) {
      const EagerRetainedTableRef contraction = retained_table(plan.retained, "color_contraction_metadata");
      if (retained_u8_scalar(contraction, "present") != 0) throw;
      throw leading;
    }
  }
}

}  // namespace

std::array<std::uint64_t, 18> eager_plan_inspection_counts(const EagerPlanV3& plan) {
  return {plan.currents.size(),
          plan.values.size(),
          plan.momenta.size(),
          plan.sources.size(),
          plan.parameters.size(),
          plan.stages.size(),
          plan.couplings.size(),
          plan.invocations.size(),
          plan.attachments.size(),
          plan.finalizations.size(),
          plan.closures.size(),
          plan.selector_domains.size(),
          plan.reduction_groups.size(),
          plan.reduction_entries.size(),
          plan.retained.tables.size(),
          component_total(plan.currents),
          component_total(plan.values),
          component_total(plan.momenta)};
}

std::vector<EagerPreparedKernel> eager_kernels_by_use(const EagerPlanV3& plan) {
  std::vector<EagerPreparedKernel> kernels;
  std::unordered_set<std::uint32_t> named;
  const auto use = [&](std::uint32_t id, EagerKernelContract role, std::uint64_t width) {
    if (id == kEagerMissingId || !named.insert(id).second) return;
    EagerPreparedKernel kernel;
    kernel.inputs = {{static_cast<std::uint32_t>(PreparedKernelInputRole::LeftCurrent), 0}};
    kernel.kernel_id = id;
    kernel.output_arity = static_cast<std::uint32_t>(width);
    kernel.contract = role;
    kernels.push_back(std::move(kernel));
  };
  const auto current_width = [&](std::uint32_t current) -> std::uint64_t {
    return current < plan.currents.size() ? plan.currents[current].component_count : 1;
  };
  for (const EagerInvocationRow& row : plan.invocations) {
    const bool attached = row.attachment_count != 0 && row.attachment_start < plan.attachments.size();
    use(row.kernel_id, EagerKernelContract::Vertex,
        attached ? current_width(plan.attachments[row.attachment_start].result_current_id) : 1);
  }
  for (const EagerFinalizationRow& row : plan.finalizations) {
    use(row.kernel_id, EagerKernelContract::Propagator, current_width(row.current_id));
  }
  for (const EagerClosureRow& row : plan.closures) use(row.kernel_id, EagerKernelContract::Closure, 1);
  return kernels;
}

void check_eager_container_loads(UniqueFd file, const std::filesystem::path& destination,
                                 const PublishedEagerContainer& figures, const EagerPlanV3& plan) {
  const EagerV3ExecutionManifest manifest = manifest_of_publication(figures, plan);
  const std::vector<EagerPreparedKernel> kernels = eager_kernels_by_use(plan);
  EagerPlanV3 decoded;
  {
    const KolvexContainer container = open_eager_container_with_reference(std::move(file), destination, manifest);
    decoded = decode_eager_plan_v3(container, manifest, kernels);
  }

  // The identity's steps in their order, the comparisons with the manifest and the physics aside.
  // A colour-kind topology replay belongs to a contracted-colour process: its contract is read
  // under the contracted accuracy, with which it is bound, whichever of the two the manifest names.
  const EagerRuntimeNormalization normalization = read_eager_runtime_normalization(decoded);
  load_lc_topology_replay_contract(decode_lc_replay_metadata(decoded, decoded.retained, EagerReplayKind::Lc));
  const LcTopologyReplayContract color_replay_contract = load_color_topology_replay_contract(
      decode_color_topology_replay_metadata(decoded, decoded.retained, kContractedAccuracy), kContractedAccuracy);
  const std::vector<GenericRuntimeModelParameterManifest> parameters =
      decode_eager_model_parameters(decoded, decoded.retained);
  check_eager_logical_parameter_kinds(parameters);
  const std::vector<double> defaults = eager_parameter_defaults(parameters);
  parameter_index_by_name(parameters);
  const EagerLogicalParameterSlots slots = build_logical_parameter_slots(parameters);
  EagerParticleMassParameters masses = collect_particle_mass_parameters(parameters);
  const std::uint64_t particle_count = implied_external_particle_count(decoded);
  collect_eager_momentum_slots(decoded, particle_count);
  decode_eager_current_sources(decoded, decoded.retained, implied_physics(decoded, particle_count), slots, defaults,
                               masses.particle_mass_values, masses.particle_mass_names);
  check_normalization_is_finite(normalization);
  std::vector<GenericRuntimeModelParameterManifest> by_index = parameters;
  std::stable_sort(by_index.begin(), by_index.end(),
                   [](const auto& a, const auto& b) { return a.parameter_index < b.parameter_index; });
  build_runtime_model_parameters(by_index);

  validate_eager_plan_v3(decoded, decoded.prepared_kernels, decoded.parameter_count);

  // The reduction groups, the colour replay that reads them and its proof.
  const EagerReductionBinding reductions = lenient_reduction_binding(decoded);
  const std::optional<ColorTopologyReplayRuntime> color_replay = build_color_topology_replay_runtime(
      decoded, reductions.groups, static_cast<std::uint32_t>(decoded.amplitude_count));
  check_eager_color_replay_proof(clone_optional_complex_vectors(color_replay ? &color_replay->reducer.gather : nullptr),
                                 color_replay_contract.label_permutations);
}

}  // namespace trindle
