/*
 * Turns the rows of a plan's sources table into full source records and refuses a row whose facts
 * disagree with the other places that hold them. The table is walked in order, and each row has
 * its ids resolved, its declared spin state crossed, its duplicates compared and its mass bound
 * before a record is filled and validated. One context serves the whole walk: its cursor lays the
 * parameter ranges end to end, and its mass and identity maps hold later rows to what earlier ones
 * bound. Rows must therefore be decoded once each and in table order, and a context that has met a
 * failure may already hold part of that row's changes.
 */
#include "engine/eager/common/eager_sources.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "records/process_physics.hpp"
#include "evaluator/crossing/crossing.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// The enumerator's number is used as an index into the spec's name list, so that list must follow
// the order of the enumerators. The null pointer only carries the type that selects the spec.
template <typename E>
std::string_view source_enum_name(E value) {
  return json_enum_spec(static_cast<const E*>(nullptr)).names.at(static_cast<std::size_t>(value));
}

// Exact-IR text `id` read as one `Record`, only whitespace after it.
template <typename Record>
Record read_source_canonical_ir(const EagerPlanV3& plan, std::string_view name, std::uint32_t id) {
  if (id >= plan.exact_ir.size()) fail(ErrorKind::Integrity, "{} references absent canonical IR {}", name, id);
  // A parse message alone would not tell which of the plan's texts is broken, so the error is
  // raised again with the text's name and id.
  try {
    return read_json_document<Record>(plan.exact_ir[id]);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse eager {} canonical IR {}: {}", name, id, error.message());
  }
}

[[noreturn]] void fail_inconsistent_source_metadata() {
  throw TrindleError::integrity("eager source metadata is internally inconsistent");
}

// Gives both forms of a spin state as one span, a single value having length 1, so that one
// comparison serves both. The span points into `spin_state` and must not outlive it.
std::span<const std::int32_t> source_spin_state_values(const GenericSourceSpinStateManifest& spin_state) {
  if (const auto* single = std::get_if<GenericSourceSpinStateManifest::Single>(&spin_state.value)) {
    return {single, 1};
  }
  return std::get<GenericSourceSpinStateManifest::Structured>(spin_state.value);
}

// Binds `code` to the mass `mass` named `name`, or proves an earlier binding the same.
void bind_source_particle_mass(std::int32_t code, double mass, const std::string& name, EagerParticleMassValues& values,
                        EagerParticleMassNames& names) {
  // An existing entry is left alone, so a later source is compared with the first binding.
  // Comparing bits makes 0.0 and -0.0 a conflict, which == would let through.
  const auto [value, new_value] = values.try_emplace(code, mass);
  if (!new_value && std::bit_cast<std::uint64_t>(value->second) != std::bit_cast<std::uint64_t>(mass)) {
    throw TrindleError::integrity("eager source has conflicting mass bindings");
  }
  const auto [bound, new_name] = names.try_emplace(code, name);
  if (!new_name && bound->second != name) throw TrindleError::integrity("eager source has conflicting mass bindings");
}

}  // namespace

GenericSourceRecordManifest decode_eager_sources(EagerSourceDecodeContext& context, std::uint64_t position,
                                                 const EagerSourceRow& row) {
  const EagerPlanV3& plan = context.plan;
  if (row.current_id >= plan.currents.size()) throw TrindleError::integrity("eager source current is absent");
  const EagerCurrentRow& current = plan.currents[row.current_id];
  // The columns are indexed by the current id further down with no other check, so this must hold
  // first. It is a condition on the caller, who supplies the columns.
  TRINDLE_INVARIANT(row.current_id < context.particle_id.size() && row.current_id < context.source_leg_label.size() &&
                        row.current_id < context.source_helicity.size() && row.current_id < context.chirality.size() &&
                        row.current_id < context.spin_state_sequence_id.size() &&
                        row.current_id < context.helicity_ancestry_bitset_id.size(),
                    "eager source current columns");
  if (row.value_slot_id >= plan.values.size()) throw TrindleError::integrity("eager source value slot is absent");
  const EagerValueSlotRow& value = plan.values[row.value_slot_id];
  const std::vector<ExternalParticle>& particles = context.physics.external_particles;
  // The momentum slot doubles as the index into the external particles; the comparison with
  // `particle.momentum_slot` below proves that the entry found is the right one.
  if (row.input_momentum_slot >= particles.size()) {
    throw TrindleError::integrity("eager source external particle is absent");
  }
  const ExternalParticle& particle = particles[row.input_momentum_slot];

  GenericSourceIrManifest source_ir =
      read_source_canonical_ir<GenericSourceIrManifest>(plan, "source IR", row.source_ir_id);
  const GenericCrossingIrManifest crossing =
      read_source_canonical_ir<GenericCrossingIrManifest>(plan, "source crossing IR", row.crossing_ir_id);
  if (row.declared_state_index >= source_ir.states.size()) {
    throw TrindleError::integrity("eager source declared state is absent");
  }
  // The source IR lists its states before crossing. The retained columns are compared with the
  // crossed state, so later checks read `crossed.state` and not the declared one.
  const SpinStateCrossing crossed = cross_source_spin_state(source_ir.states[row.declared_state_index], crossing);
  if (!crossed.ok()) fail(ErrorKind::Integrity, "invalid eager source state: {}", crossed.failure);

  if (row.crossing_factor_id >= plan.exact_factors.size()) {
    throw TrindleError::integrity("eager source crossing factor is absent");
  }
  const EagerExactFactorRow& factor = plan.exact_factors[row.crossing_factor_id];
  // The phase is held both in the factor table and in the crossing IR, and must match bit for bit,
  // down to the sign of a zero.
  if (std::bit_cast<std::uint64_t>(factor.real) != std::bit_cast<std::uint64_t>(crossing.phase[0]) ||
      std::bit_cast<std::uint64_t>(factor.imag) != std::bit_cast<std::uint64_t>(crossing.phase[1])) {
    throw TrindleError::integrity("eager source crossing factor disagrees with its IR");
  }

  const GenericParticleIdentityIrManifest& identity = source_ir.identity;
  const bool final_state = particle.role == ParticleRole::Final;
  // The IR labels the leg as outgoing, so an initial leg carries the antiparticle's label. With
  // labels 11 and -11, a final leg must have PDG 11 and an initial one -11.
  const std::int32_t physical_pdg = final_state ? identity.pdg_label : identity.anti_pdg_label;
  const std::uint32_t id = row.current_id;
  // The component counts of the IR, the current and the value slot must agree because the one
  // `dimension` below sizes the current, value and parameter ranges alike.
  if (particle.index != row.external_label || particle.momentum_slot != row.input_momentum_slot ||
      particle.pdg != physical_pdg || context.particle_id[id] != physical_pdg ||
      context.source_leg_label[id] != row.external_label || context.source_helicity[id] != crossed.state.helicity ||
      context.chirality[id] != crossed.state.chirality || source_ir.component_dimension != current.component_count ||
      value.component_count != current.component_count || value.current_id != row.current_id) {
    fail_inconsistent_source_metadata();
  }

  const std::span<const std::int32_t> spin_state = source_spin_state_values(crossed.state.spin_state);
  const std::vector<std::int32_t> retained_spin_state = eager_i32_sequence(plan, context.spin_state_sequence_id[id]);
  // Length and order both count: a single spin state matches only a retained sequence of exactly
  // one element.
  if (!std::ranges::equal(spin_state, retained_spin_state)) {
    throw TrindleError::integrity("eager source spin state disagrees with retained metadata");
  }

  // Placed after the metadata checks, so a row they refuse adds no binding to the caller's mass
  // maps.
  check_source_mass_binding(source_ir, context.logical_parameter_slots, context.parameter_defaults,
                            context.particle_mass_values, context.particle_mass_names);

  const std::uint64_t dimension = source_ir.component_dimension;
  // Ranges are half-open. With the cursor at 4 and a dimension of 4, this source takes parameters
  // 4 to 7 and the next one starts at 8.
  const std::uint64_t parameter_start = context.source_parameter_cursor;
  std::uint64_t parameter_stop = 0;
  if (!checked_add(parameter_start, dimension, parameter_stop)) {
    throw TrindleError::artifact("source parameter layout overflows");
  }
  // The dimension equals the current's u32 component count, and the decode proved the current
  // and value slot ranges fit; the sums are checked all the same.
  std::uint64_t current_stop = 0;
  std::uint64_t value_stop = 0;
  TRINDLE_INVARIANT(checked_add(current.component_offset, dimension, current_stop) &&
                        checked_add(value.component_offset, dimension, value_stop),
                    "eager source component range");

  GenericSourceRecordManifest record;
  record.source_id = position;
  record.current_id = row.current_id;
  record.current_component_start = current.component_offset;
  record.current_component_stop = current_stop;
  record.value_slot = GenericValueSlotRefManifest{row.value_slot_id, row.current_id, "source", value.component_offset,
                                                  value_stop, dimension};
  record.source_parameter_start = parameter_start;
  record.source_parameter_stop = parameter_stop;
  record.leg_label = particle.index;
  record.input_momentum_slot = row.input_momentum_slot;
  record.side = final_state ? "final" : "initial";
  record.crossing =
      crossing.momentum_transform == MomentumTransform::NegateFourMomentum ? "negate-incoming-momentum" : "identity";
  record.physical_pdg = physical_pdg;
  // This stays the IR's own label on both sides, while `physical_pdg` is the antiparticle's for an
  // initial leg.
  record.outgoing_pdg = identity.pdg_label;
  record.particle_id = identity.pdg_label;
  record.anti_particle_id = identity.anti_pdg_label;
  record.source_kind = "external-wavefunction";
  record.wavefunction_kind = source_enum_name(source_ir.wavefunction_family);
  record.source_orientation = identity.orientation;
  record.source_basis = source_ir.basis;
  record.source_helicity = crossed.state.helicity;
  record.chirality = crossed.state.chirality;
  record.spin_state = spin_state_json_value(crossed.state.spin_state);
  record.dimension = dimension;
  record.helicity_ancestry = JsonValue(bitset_decimal_text(plan, context.helicity_ancestry_bitset_id[id]));
  const std::string_view accuracy = source_enum_name(context.physics.color_accuracy);
  record.color_state = key_ordered_object({{"accuracy", JsonValue(std::string(accuracy))}});
  // `identity` refers into `source_ir`, so every field taken from either must be filled before
  // this move.
  record.source_ir = std::move(source_ir);
  record.applied_crossing = crossing;

  validate_generic_source_ir(position, record);
  // The identity maps keep pointers into the record they saw first: check a copy that stays put.
  const GenericSourceRecordManifest& kept = context.identity_records.emplace_back(std::move(record));
  // Appending to a deque leaves references to its earlier elements valid, whereas a growing vector
  // would leave the maps' pointers dangling.
  validate_generic_source_identity(context.identity_maps, position, kept);
  // The cursor moves only once both validators have passed. The caller receives its own copy, so
  // moving or changing it does not disturb the identity maps.
  context.source_parameter_cursor = parameter_stop;
  return kept;
}

std::vector<GenericSourceRecordManifest> collect_eager_sources(EagerSourceDecodeContext& context) {
  const std::vector<EagerSourceRow>& rows = context.plan.sources;
  std::vector<GenericSourceRecordManifest> records;
  records.reserve(rows.size());
  // The position becomes the record's source id, so ids run from 0 in table order.
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    records.push_back(decode_eager_sources(context, position, rows[position]));
  }
  return records;
}

std::string bitset_decimal_text(const EagerPlanV3& plan, std::uint32_t id) {
  const std::span<const std::uint64_t> words = eager_bitset_words(plan, id);
  // Long division by 10^19, most significant word first, leaves the decimal digits in groups of
  // nineteen, least significant group first.
  constexpr std::uint64_t kGroup = 10'000'000'000'000'000'000u;
  // The division works in place, hence the copy of the plan's words.
  std::vector<std::uint64_t> quotient(words.begin(), words.end());
  while (!quotient.empty() && quotient.back() == 0) quotient.pop_back();
  if (quotient.empty()) return "0";
  std::vector<std::uint64_t> groups;
  while (!quotient.empty()) {
    // The remainder stays below 10^19, which is below 2^64, so the shifted dividend fits in 128
    // bits and each quotient word in 64. Example: the words {0, 1}, which are 2^64, leave
    // remainder 8446744073709551616 and quotient 1, and the next pass turns that quotient into the
    // group 1.
    unsigned __int128 remainder = 0;
    for (std::size_t i = quotient.size(); i-- > 0;) {
      const unsigned __int128 dividend = (remainder << 64) | quotient[i];
      quotient[i] = static_cast<std::uint64_t>(dividend / kGroup);
      remainder = dividend % kGroup;
    }
    groups.push_back(static_cast<std::uint64_t>(remainder));
    while (!quotient.empty() && quotient.back() == 0) quotient.pop_back();
  }
  std::string text = std::to_string(groups.back());
  for (std::size_t i = groups.size() - 1; i-- > 0;) {
    const std::string group = std::to_string(groups[i]);
    // Every group but the top one needs its leading zeros. 10^19 + 5 gives the groups 5 and 1, and
    // so "1", eighteen zeros and "5"; without the padding it would read "15".
    text.append(19 - group.size(), '0');
    text += group;
  }
  return text;
}

void check_source_mass_binding(const GenericSourceIrManifest& source_ir,
                               const EagerLogicalParameterSlots& logical_parameter_slots,
                               std::span<const double> parameter_defaults,
                               EagerParticleMassValues& particle_mass_values,
                               EagerParticleMassNames& particle_mass_names) {
  if (!source_ir.mass_parameter) return;
  const std::string& name = *source_ir.mass_parameter;
  const auto slots = logical_parameter_slots.find(name);
  if (slots == logical_parameter_slots.end()) {
    fail(ErrorKind::Integrity, "massive eager source references unbound mass parameter {}", name);
  }
  const auto& [real_slot, imaginary_slot] = slots->second;
  // NaN is not zero; an imaginary slot past the defaults is not looked at.
  if (imaginary_slot && *imaginary_slot < parameter_defaults.size() && parameter_defaults[*imaginary_slot] != 0.0) {
    throw TrindleError::integrity("eager source mass parameter has a nonzero imaginary component");
  }
  if (real_slot >= parameter_defaults.size()) {
    throw TrindleError::integrity("eager source mass parameter slot is absent");
  }
  // -0.0 is not negative.
  const double mass = parameter_defaults[real_slot];
  // The finiteness test is needed for NaN, since `mass < 0.0` is false for it.
  if (!std::isfinite(mass) || mass < 0.0) throw TrindleError::integrity("eager source mass parameter is invalid");
  // Both labels are bound, so the mass is found for a leg on either side. When the two labels are
  // equal, the second call meets the first one's binding and passes.
  bind_source_particle_mass(source_ir.identity.pdg_label, mass, name, particle_mass_values, particle_mass_names);
  bind_source_particle_mass(source_ir.identity.anti_pdg_label, mass, name, particle_mass_values, particle_mass_names);
}

JsonValue spin_state_json_value(const GenericSourceSpinStateManifest& spin_state) {
  // Integers in the class a parsed document gives them: unsigned from zero up, signed below.
  const auto integer = [](std::int32_t value) {
    return value < 0 ? JsonValue(static_cast<std::int64_t>(value)) : JsonValue(static_cast<std::uint64_t>(value));
  };
  if (const auto* single = std::get_if<GenericSourceSpinStateManifest::Single>(&spin_state.value)) {
    return integer(*single);
  }
  JsonArray values;
  for (const std::int32_t value : std::get<GenericSourceSpinStateManifest::Structured>(spin_state.value)) {
    values.push_back(integer(value));
  }
  return JsonValue(std::move(values));
}

}  // namespace trindle
