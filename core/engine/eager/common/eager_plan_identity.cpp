/*
 * Resolves a plan, its manifest and the process physics into one identity record, which the exact
 * schema is then written from. Cross-checks of names, particle order and counts come first, so
 * later steps can rely on the three inputs describing the same process. Replay metadata, model
 * parameters, momentum slots and sources follow, each stored in the identity where later steps
 * read it. The order matters: source decoding needs the parameter maps and extends the mass maps,
 * and the physics is moved away only after its last direct use.
 */
#include "engine/eager/common/eager_plan_identity.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/error.hpp"
#include "engine/eager/common/eager_model_parameters.hpp"
#include "engine/eager/common/eager_sources.hpp"
#include "engine/eager/common/eager_exact_schema.hpp"
#include "engine/eager/common/lc_replay_metadata.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "engine/eager/load/record_builders.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {

// The normalization is read as a record whose fields may all be left off; keys of other fields
// are passed over.
const RecordSpec& json_record_spec(const EagerRuntimeNormalization*);

namespace {

constexpr RecordFamily kNormalizationRecords{"null", LengthNumbering::FirstMissingPosition, true};
// Shared by the absent-IR and parse errors so that both name the same record.
constexpr std::string_view kNormalizationLabel = "runtime normalization";

// Gives the spelling the manifest uses, so its text can be compared with the physics enumerator.
// The match is exact, including case.
std::string_view color_accuracy_text(ColorAccuracy accuracy) {
  switch (accuracy) {
    case ColorAccuracy::Lc: return "lc";
    case ColorAccuracy::Nlc: return "nlc";
    case ColorAccuracy::Full: return "full";
  }
  fail_invariant("colour accuracy");
}

// The manifest is the common reference: the plan key and the physics id must both equal its key.
// The range comparison is given both ends, so a different number of external particles is a
// mismatch, as is the same set of PDG codes in another order.
bool describes_manifest_process(const EagerPlanV3& plan, const EagerV3ExecutionManifest& manifest,
                                const ProcessPhysics& physics) {
  return plan.process_key == manifest.key && physics.process_id == manifest.key &&
         physics.process == manifest.process && manifest.color_accuracy == color_accuracy_text(physics.color_accuracy) &&
         std::equal(physics.external_particles.begin(), physics.external_particles.end(),
                    manifest.external_pdg_order.begin(), manifest.external_pdg_order.end(),
                    [](const ExternalParticle& particle, std::int32_t pdg) { return particle.pdg == pdg; });
}

}  // namespace

EagerRuntimeNormalization read_eager_runtime_normalization(const EagerPlanV3& plan) {
  // The id is a zero-based index into `exact_ir`, kept as a single value in the retained
  // "metadata" table. With three entries, ids 0 to 2 are accepted and 3 fails.
  const std::uint32_t id = retained_u32_scalar(retained_table(plan.retained, "metadata"), "normalization_ir_id");
  if (id >= plan.exact_ir.size()) {
    fail(ErrorKind::Integrity, "{} references absent canonical IR {}", kNormalizationLabel, id);
  }
  const EagerRuntimeNormalization normalization = parse_eager_runtime_normalization(plan.exact_ir[id], id);
  // These checks run on the parsed record, so they also cover the defaults of fields the JSON left
  // off.
  const bool finite = std::isfinite(normalization.color_factor) && std::isfinite(normalization.global_coupling_factor) &&
                      std::isfinite(normalization.average_factor) && std::isfinite(normalization.identical_factor);
  // The identical and average factors are divisors in `eager_global_normalization` and must be
  // above zero. The colour and coupling factors only have to be finite.
  if (!finite || !(normalization.identical_factor > 0.0) || !(normalization.average_factor > 0.0)) {
    throw TrindleError::integrity("invalid eager runtime normalization IR");
  }
  return normalization;
}

// The colour factor is an argument rather than read from the record, because the caller may
// replace it. With coupling 2, colour 3, identical 2 and average 4 the result is 6 / 8 = 0.75.
double eager_global_normalization(const EagerRuntimeNormalization& normalization, double color_factor) {
  const double global = (normalization.global_coupling_factor * color_factor) /
                        (normalization.identical_factor * normalization.average_factor);
  // Finite inputs do not ensure a finite result: the numerator can overflow, or the product of two
  // tiny divisors can underflow to zero.
  if (!std::isfinite(global)) throw TrindleError::integrity("eager runtime normalization is not finite");
  return global;
}

namespace {

// Works for any row type with a `component_count`. Rows of 4, 4 and 1 components give 9 and an
// empty table gives 0; a sum that does not fit in 64 bits fails with `label` in the message.
template <typename Row>
std::uint64_t sum_component_counts(const std::vector<Row>& rows, std::string_view label) {
  std::uint64_t total = 0;
  for (const Row& row : rows) {
    if (!checked_add(total, row.component_count, total)) fail(ErrorKind::Artifact, "eager {} layout overflows", label);
  }
  return total;
}

}  // namespace

// The overload is chosen by the pointer's type alone and the pointer is never read. The
// specification is built on the first call and shared afterwards, so the returned reference stays
// valid.
const RecordSpec& json_record_spec(const EagerRuntimeNormalization*) {
  using R = EagerRuntimeNormalization;
  static const RecordSpec spec = make_record_spec<R>("EagerRuntimeNormalization", kNormalizationRecords, {
      field<&R::color_factor>("color_factor", Presence::Defaulted),
      field<&R::global_coupling_factor>("global_coupling_factor", Presence::Defaulted),
      field<&R::average_factor>("average_factor", Presence::Defaulted),
      field<&R::identical_factor>("identical_factor", Presence::Defaulted),
      field<&R::qcd_coupling_power>("qcd_coupling_power", Presence::Defaulted),
      field<&R::electroweak_coupling_power>("electroweak_coupling_power", Presence::Defaulted),
  });
  return spec;
}

// Rethrows a JSON read error as a Serialization failure that carries the IR id; other exceptions
// pass through. Values are not range-checked here, which is left to
// `read_eager_runtime_normalization`.
EagerRuntimeNormalization parse_eager_runtime_normalization(std::string_view text, std::uint32_t id) {
  try {
    return read_json_document<EagerRuntimeNormalization>(text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse eager {} canonical IR {}: {}", kNormalizationLabel, id,
         error.message());
  }
}

// Slot order follows the rows of `plan.momenta`, and the first row that cannot be built ends the
// collection.
std::vector<GenericMomentumSlotManifest> collect_eager_momentum_slots(const EagerPlanV3& plan,
                                                                     std::uint64_t external_particle_count) {
  std::vector<GenericMomentumSlotManifest> slots;
  slots.reserve(plan.momenta.size());
  for (const EagerMomentumSlotRow& row : plan.momenta) {
    slots.push_back(build_eager_momentum_slot(plan, row, external_particle_count));
  }
  return slots;
}

// The two mass maps are both input and output: they arrive with the masses of the parameter
// records, and source decoding adds those of massive sources.
std::vector<GenericSourceRecordManifest> decode_eager_current_sources(
    const EagerPlanV3& plan, const EagerRetainedTables& retained, const ProcessPhysics& physics,
    const EagerLogicalParameterSlots& logical_parameter_slots, std::span<const double> parameter_defaults,
    EagerParticleMassValues& particle_mass_values, EagerParticleMassNames& particle_mass_names) {
  const EagerRetainedTableRef currents = retained_table(retained, "currents");
  const auto particle_ids = retained_i32_column(currents, "particle_id");
  const auto leg_labels = retained_u32_column(currents, "source_leg_label");
  const auto helicities = retained_i32_column(currents, "source_helicity");
  const auto chiralities = retained_i32_column(currents, "chirality");
  const auto spin_states = retained_u32_column(currents, "spin_state_sequence_id");
  const auto ancestries = retained_u32_column(currents, "helicity_ancestry_bitset_id");
  const std::size_t rows = particle_ids.size();
  // All six columns must be as long as `plan.currents`, so that one current index addresses the
  // same row in each of them. The particle id column merely serves as the yardstick.
  if (leg_labels.size() != rows || helicities.size() != rows || chiralities.size() != rows ||
      spin_states.size() != rows || ancestries.size() != rows || rows != plan.currents.size()) {
    throw TrindleError::integrity("retained current metadata has the wrong row count");
  }
  EagerSourceDecodeContext context{
      .plan = plan,
      .physics = physics,
      .particle_id = particle_ids,
      .source_leg_label = leg_labels,
      .source_helicity = helicities,
      .chirality = chiralities,
      .spin_state_sequence_id = spin_states,
      .helicity_ancestry_bitset_id = ancestries,
      .logical_parameter_slots = logical_parameter_slots,
      .parameter_defaults = parameter_defaults,
      .particle_mass_values = particle_mass_values,
      .particle_mass_names = particle_mass_names,
  };
  return collect_eager_sources(context);
}

// Takes the physics by value because it ends up inside the identity. Any failure throws, so a
// caller never sees a partly filled identity.
EagerPlanIdentity resolve_eager_plan_identity(const EagerPlanV3& plan, const EagerV3ExecutionManifest& manifest,
                                              ProcessPhysics physics) {
  // The physics is validated on its own before it is compared with the plan and manifest.
  validate_process_physics(physics);
  if (!describes_manifest_process(plan, manifest, physics)) {
    throw TrindleError::integrity("eager plan-v3 identity does not match its manifest and resolved physics");
  }
  // Current and source counts must equal the manifest's summary. A plan without closures is
  // rejected with the same message, even when both counts agree.
  if (plan.currents.size() != manifest.dag_summary.current_count ||
      plan.sources.size() != manifest.dag_summary.source_count || plan.closures.empty()) {
    throw TrindleError::integrity("eager plan-v3 decoded counts do not match its DAG summary");
  }
  // Read before any decoding, so a bad normalization is reported ahead of errors in the replay,
  // parameter or source data.
  const EagerRuntimeNormalization normalization = read_eager_runtime_normalization(plan);

  EagerPlanIdentity identity;
  // Each contract is loaded from the metadata decoded just before it, so the two lines of a pair
  // cannot be swapped. The colour pair also depends on the manifest's accuracy text.
  identity.lc_topology_replay = decode_lc_replay_metadata(plan, plan.retained, EagerReplayKind::Lc);
  identity.lc_topology_replay_contract = load_lc_topology_replay_contract(identity.lc_topology_replay);
  identity.color_topology_replay = decode_color_topology_replay_metadata(plan, plan.retained, manifest.color_accuracy);
  identity.color_topology_replay_contract =
      load_color_topology_replay_contract(identity.color_topology_replay, manifest.color_accuracy);

  identity.model_parameters = decode_eager_model_parameters(plan, plan.retained);
  // Placed before the derived maps, so defaults and slots are built only from records that agree
  // with the physics.
  check_eager_parameters_against_physics(identity.model_parameters, physics.model_parameters);
  identity.parameter_defaults = eager_parameter_defaults(identity.model_parameters);
  identity.parameter_index_by_name = parameter_index_by_name(identity.model_parameters);
  identity.logical_parameter_slots = build_logical_parameter_slots(identity.model_parameters);
  // Must come before the sources are decoded, because the mass maps are handed to that step for
  // extension.
  EagerParticleMassParameters masses = collect_particle_mass_parameters(identity.model_parameters);
  identity.particle_mass_values = std::move(masses.particle_mass_values);
  identity.particle_mass_names = std::move(masses.particle_mass_names);

  identity.momentum_slots = collect_eager_momentum_slots(plan, physics.external_particles.size());
  // Needs the logical slots, defaults and mass maps to be filled already. The mass maps are final
  // only after this call.
  identity.sources = decode_eager_current_sources(plan, plan.retained, physics, identity.logical_parameter_slots,
                                                  identity.parameter_defaults, identity.particle_mass_values,
                                                  identity.particle_mass_names);

  identity.value_component_count = sum_component_counts(plan.values, "value");
  identity.momentum_component_count = sum_component_counts(plan.momenta, "momentum");
  std::uint64_t common = 0;
  // Adds value components, momentum components and parameter records, for example 12 + 8 + 5 = 25.
  // A complex parameter with two records counts twice. Each addition is checked, as two sums that
  // fit may still overflow together.
  if (!checked_add(identity.value_component_count, identity.momentum_component_count, common) ||
      !checked_add(common, identity.model_parameters.size(), common)) {
    fail(ErrorKind::Artifact, "eager common parameter count overflows");
  }
  identity.common_parameter_count = common;

  // Only leading-colour accuracy applies the factor from the record; the other accuracies use 1.0.
  // With a stored factor of 3, the global normalization is three times larger for `Lc` than it
  // would be otherwise.
  identity.effective_color_factor = physics.color_accuracy == ColorAccuracy::Lc ? normalization.color_factor : 1.0;
  identity.global_normalization = eager_global_normalization(normalization, identity.effective_color_factor);
  identity.average_factor = normalization.average_factor;
  identity.identical_factor = normalization.identical_factor;
  identity.qcd_coupling_power = normalization.qcd_coupling_power;
  identity.electroweak_coupling_power = normalization.electroweak_coupling_power;

  // The local `physics` is moved from here, so steps that read it belong above this line; the loop
  // below goes through the resolved copy.
  identity.resolved_physics = build_resolved_physics_metadata(std::move(physics));
  for (const ExternalParticle& particle : identity.resolved_physics->physics.external_particles) {
    // One flag per external particle, in physics order: two initial particles followed by two
    // others give 1, 1, 0, 0.
    identity.momentum_leg_negated.push_back(particle.role == ParticleRole::Initial ? 1 : 0);
  }
  identity.process = manifest.process;
  identity.key = manifest.key;
  identity.color_accuracy = manifest.color_accuracy;
  identity.external_pdg_order = manifest.external_pdg_order;
  // Equals the number of physics particles, since the opening check compared the two lists in
  // full.
  identity.external_leg_count = manifest.external_pdg_order.size();
  identity.current_count = plan.currents.size();
  identity.source_count = plan.sources.size();
  // Taken from the manifest summary without a comparison with the plan, unlike the current and
  // source counts, which were matched at the start.
  identity.interaction_count = manifest.dag_summary.interaction_count;
  identity.stage_count = plan.stages.size();
  identity.amplitude_count = plan.amplitude_count;
  return identity;
}

// Resolves the identity and passes it straight to the schema writer, so all identity failures
// surface before any schema is written. The physics and the amplitude stage are both consumed.
JsonValue build_eager_exact_schema(const EagerPlanV3& plan, const EagerV3ExecutionManifest& manifest,
                                   ProcessPhysics physics, JsonValue amplitude_stage) {
  return eager_exact_schema_json(resolve_eager_plan_identity(plan, manifest, std::move(physics)), plan,
                                 std::move(amplitude_stage));
}

}  // namespace trindle
