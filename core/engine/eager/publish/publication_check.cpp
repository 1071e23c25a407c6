#include "engine/eager/publish/publication_check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "artifact/validate_manifest.hpp"
#include "eager/plan/direct_plan.hpp"
#include "engine/compiled/load/runtime_model_parameters.hpp"
#include "engine/eager/common/color_replay_metadata.hpp"
#include "engine/eager/common/eager_model_parameters.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/eager/common/lc_replay_metadata.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "engine/eager/decode/decode_plan.hpp"
#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/eager/load/record_builders.hpp"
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

// The two words of a colour selector, when the load can read them (else resolving the selector
// reports why it cannot).
struct ColorSelectorWords {
  std::span<const std::uint32_t> word;
  std::span<const std::uint32_t> representative;
};

std::optional<ColorSelectorWords> readable_selector_words(const EagerPlanV3& plan, const EagerColorSelectorRow& row) {
  const EagerSequenceCatalog<std::uint32_t>& sequences = plan.u32_sequences;
  try {
    return ColorSelectorWords{
        u32_sequence_slice(sequences.ranges, sequences.values, row.word_sequence_id, "color selector word"),
        u32_sequence_slice(sequences.ranges, sequences.values, row.representative_word_sequence_id,
                           "color selector representative word")};
  } catch (const TrindleError&) {
    return std::nullopt;
  }
}

// The public colour flows of the most lenient leading-colour physics for the plan's colour
// selectors: one flow per selector word, in order of first use and named "c0", "c1", ... in that
// order, as the first selector with the word describes it where a physics can (a computed flow
// represents itself, a flow not computed another one), else computed; then a computed flow for
// each representative word that no selector has. A flow not computed whose representative is not
// computed either (two descriptions no physics carries together) is made computed. Every physics
// the load accepts has unique words, a computed flow representing itself and a flow not computed
// represented by a computed one; so what these flows refuse, every leading-colour physics refuses.
PublicColorWordMap implied_color_flows(const EagerPlanV3& plan) {
  PublicColorWordMap flows;
  const auto add = [&flows](std::span<const std::uint32_t> word, std::span<const std::uint32_t> representative,
                            bool computed) {
    PublicColorFlow flow{fmt::format("c{}", flows.size()), {representative.begin(), representative.end()}, computed};
    flows.emplace(std::vector<std::uint32_t>(word.begin(), word.end()), std::move(flow));
  };
  for (const EagerColorSelectorRow& row : plan.color_selectors) {
    const std::optional<ColorSelectorWords> words = readable_selector_words(plan, row);
    if (!words || flows.contains(words->word)) continue;
    if (row.computed != 0 || std::ranges::equal(words->word, words->representative)) {
      add(words->word, words->word, true);
    } else {
      add(words->word, words->representative, false);
    }
  }
  std::vector<std::vector<std::uint32_t>> unnamed_representatives;
  for (auto& [word, flow] : flows) {
    if (flow.computed) continue;
    const auto representative = flows.find(flow.representative_word);
    if (representative == flows.end()) {
      unnamed_representatives.push_back(flow.representative_word);
    } else if (!representative->second.computed) {
      flow.representative_word = word;
      flow.computed = true;
    }
  }
  for (const std::vector<std::uint32_t>& word : unnamed_representatives) {
    if (!flows.contains(word)) add(word, word, true);
  }
  return flows;
}

// The load's steps that read the plan alone, in the load's order, as the load takes them under
// `accuracy`. Leading colour resolves the colour selectors against leading-colour flows (those of
// `implied_color_flows`), refuses an enabled colour replay, applies the normalization's colour
// factor and binds each reduction group to its colour sector; a contracted accuracy binds the
// groups with the plan's colour contraction instead.
void check_plan_loads_under(const EagerPlanV3& plan, std::string_view accuracy) {
  const bool leading = accuracy == kLeadingAccuracy;
  if (leading) {
    const PublicColorWordMap flows = implied_color_flows(plan);
    for (const EagerColorSelectorRow& row : plan.color_selectors) {
      resolve_color_selector_flow(row, plan.u32_sequences, flows);
    }
  }

  // The identity's steps in their order, the comparisons with the manifest and the physics aside.
  const EagerRuntimeNormalization normalization = read_eager_runtime_normalization(plan);
  load_lc_topology_replay_contract(decode_lc_replay_metadata(plan, plan.retained, EagerReplayKind::Lc));
  const LcTopologyReplayContract color_replay_contract = load_color_topology_replay_contract(
      decode_color_topology_replay_metadata(plan, plan.retained, accuracy), accuracy);
  const std::vector<GenericRuntimeModelParameterManifest> parameters =
      decode_eager_model_parameters(plan, plan.retained);
  check_eager_logical_parameter_kinds(parameters);
  const std::vector<double> defaults = eager_parameter_defaults(parameters);
  parameter_index_by_name(parameters);
  const EagerLogicalParameterSlots slots = build_logical_parameter_slots(parameters);
  EagerParticleMassParameters masses = collect_particle_mass_parameters(parameters);
  const std::uint64_t particle_count = implied_external_particle_count(plan);
  collect_eager_momentum_slots(plan, particle_count);
  decode_eager_current_sources(plan, plan.retained, implied_physics(plan, particle_count), slots, defaults,
                               masses.particle_mass_values, masses.particle_mass_names);
  eager_global_normalization(normalization, leading ? normalization.color_factor : 1.0);
  std::vector<GenericRuntimeModelParameterManifest> by_index = parameters;
  std::stable_sort(by_index.begin(), by_index.end(),
                   [](const auto& a, const auto& b) { return a.parameter_index < b.parameter_index; });
  build_runtime_model_parameters(by_index);

  validate_eager_plan_v3(plan, plan.prepared_kernels, plan.parameter_count);

  // The reduction groups, the colour replay that reads them and its proof.
  const EagerReductionBinding reductions = bind_eager_reduction_groups(plan, accuracy);
  const std::optional<ColorTopologyReplayRuntime> color_replay =
      build_color_topology_replay_runtime(plan, reductions.groups, static_cast<std::uint32_t>(plan.amplitude_count));
  check_eager_color_replay_proof(clone_optional_complex_vectors(color_replay ? &color_replay->reducer.gather : nullptr),
                                 color_replay_contract.label_permutations);
}

// Whether the retained scalar "present" of `table` is set; a table it cannot be read from counts as
// unset (the steps above report it).
bool retained_presence(const EagerPlanV3& plan, std::string_view table) {
  try {
    return retained_u8_scalar(retained_table(plan.retained, table), "present") != 0;
  } catch (const TrindleError&) {
    return false;
  }
}

// The accuracy the plan's colour contraction metadata names: a contracted one when the plan
// contracts its coherent groups or its colour replay's physical groups, else leading colour.
bool names_contracted_accuracy(const EagerPlanV3& plan) {
  return retained_presence(plan, "color_contraction_metadata") ||
         retained_presence(plan, "color_replay_contraction_metadata");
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
  // The artifact manifest, which the load reads before anything else, names the process by the
  // plan's key.
  validate_artifact_identifier(plan.process_key, "process id");
  const EagerV3ExecutionManifest manifest = manifest_of_publication(figures, plan);
  const std::vector<EagerPreparedKernel> kernels = eager_kernels_by_use(plan);
  EagerPlanV3 decoded;
  {
    const KolvexContainer container = open_eager_container_with_reference(std::move(file), destination, manifest);
    decoded = decode_eager_plan_v3(container, manifest, kernels);
  }

  // Each accuracy's refusal, if any: the plan is published when one accuracy loads it.
  constexpr std::array<std::string_view, 2> kAccuracies = {kLeadingAccuracy, kContractedAccuracy};
  std::array<std::optional<TrindleError>, 2> refusals;
  for (std::size_t k = 0; k < kAccuracies.size(); ++k) {
    try {
      check_plan_loads_under(decoded, kAccuracies[k]);
      return;
    } catch (const TrindleError& refusal) {
      refusals[k] = refusal;
    }
  }
  throw *refusals[names_contracted_accuracy(decoded) ? 1 : 0];
}

}  // namespace trindle
