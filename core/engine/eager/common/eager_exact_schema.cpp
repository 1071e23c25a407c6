/*
 * Turns an eager plan and its identity into one JSON description of the exact evaluation:
 * parameter layout, current and value storage, momentum slots, external particles, model data,
 * sources, the two topology replays and the amplitude stage. `eager_exact_schema_json` drives it,
 * checking the component sums first and then building each section from small record-to-object
 * builders. Those builders write members through the `json_object_put_` helpers, which all end in
 * `put`, and close each object with `finished`. Absent optionals and non-finite numbers are
 * written as an empty `JsonValue` under their key, so a record's set of keys does not depend on
 * its contents. No state is kept between calls.
 */
#include "engine/eager/common/eager_exact_schema.hpp"

#include <cmath>
#include <set>
#include <utility>

#include "common/error.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/eager/common/eager_sources.hpp"
#include "json/record.hpp"

namespace trindle {

namespace {

// The typed null pointer only selects the `json_enum_spec` overload for `E`; it carries no object.
// The enumerator's numeric value is used as an index into the spec's names, so the names must
// stand in enumerator order starting at 0. A value outside the table, including a negative one
// that wraps to a huge `size_t`, stops at the invariant instead of reading past the names.
template <typename E>
std::string enum_text(E value) {
  const EnumSpec& spec = json_enum_spec(static_cast<const E*>(nullptr));
  const auto index = static_cast<std::size_t>(value);
  TRINDLE_INVARIANT(index < spec.names.size(), "enumeration value");
  return std::string(spec.names[index]);
}

// Keeps keys unique within an object: a key already there has its value replaced in its old
// position, and a new key is appended. Putting "pdg" twice therefore leaves one member holding the
// second value. The search is linear, which suits the small records built here but not an object
// with thousands of keys.
void put(JsonObject& object, std::string_view key, JsonValue value) {
  for (JsonMember& member : object) {
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  }
  object.emplace_back(std::string(key), std::move(value));
}

// Gives equal integers the same JSON form whatever type they came from: 5 held in an `int32_t`
// becomes the unsigned 5 that `json_object_put_u64` would store, while -5 stays signed. The cast
// loses nothing because it is reached only for values of zero or more.
JsonValue signed_value(std::int64_t value) {
  return value < 0 ? JsonValue(value) : JsonValue(static_cast<std::uint64_t>(value));
}

// JSON has no notation for NaN or infinity, so those become an empty `JsonValue`. That is also how
// absent optionals are written, so a reader cannot tell a non-finite number from a missing one.
JsonValue float_value(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(); }

// The last step for an object, once all its members are in. `put` appends new keys at the end, so
// a member added after this call would fall outside the arranged order.
JsonValue finished(JsonObject object) { return key_ordered_object(std::move(object)); }

// The two parts of the phase are checked separately, so a phase of (1, NaN) keeps its first entry
// and only the second becomes empty; the array has two entries either way.
JsonValue crossing_object(const GenericCrossingIrManifest& crossing) {
  JsonObject object;
  json_object_put_string(object, "momentum_transform", enum_text(crossing.momentum_transform));
  json_object_put_i32(object, "helicity_factor", crossing.helicity_factor);
  json_object_put_i32(object, "chirality_factor", crossing.chirality_factor);
  json_object_put_i32(object, "spin_state_factor", crossing.spin_state_factor);
  put(object, "phase", JsonValue(JsonArray{float_value(crossing.phase[0]), float_value(crossing.phase[1])}));
  return finished(std::move(object));
}

// Builds from the inside out: the identity object and the state entries are finished before they
// are moved into the outer object. States keep the order of the record, and a record with no
// states gives an empty array. The mass and width parameters are names, not values, and stay as
// empty members when unset.
JsonValue source_ir_object(const GenericSourceIrManifest& ir) {
  JsonObject identity;
  json_object_put_string(identity, "canonical_id", ir.identity.canonical_id);
  json_object_put_string(identity, "species_id", ir.identity.species_id);
  json_object_put_string(identity, "anti_canonical_id", ir.identity.anti_canonical_id);
  json_object_put_string(identity, "display_name", ir.identity.display_name);
  json_object_put_string(identity, "anti_display_name", ir.identity.anti_display_name);
  json_object_put_i32(identity, "pdg_label", ir.identity.pdg_label);
  json_object_put_i32(identity, "anti_pdg_label", ir.identity.anti_pdg_label);
  json_object_put_particle_orientation(identity, "orientation", ir.identity.orientation);
  json_object_put_bool(identity, "self_conjugate", ir.identity.self_conjugate);

  JsonArray states;
  for (const GenericSourceStateIrManifest& state : ir.states) {
    JsonObject entry;
    json_object_put_i32(entry, "helicity", state.helicity);
    json_object_put_i32(entry, "chirality", state.chirality);
    put(entry, "spin_state", spin_state_json_value(state.spin_state));
    states.push_back(finished(std::move(entry)));
  }

  JsonObject object;
  put(object, "identity", finished(std::move(identity)));
  json_object_put_string(object, "statistics", enum_text(ir.statistics));
  json_object_put_string(object, "wavefunction_family", enum_text(ir.wavefunction_family));
  json_object_put_u64(object, "component_dimension", ir.component_dimension);
  put(object, "states", JsonValue(std::move(states)));
  json_object_put_crossing_ir(object, "crossing", ir.crossing);
  json_object_put_string(object, "basis", ir.basis);
  json_object_put_optional_string(object, "mass_parameter", ir.mass_parameter);
  json_object_put_optional_string(object, "width_parameter", ir.width_parameter);
  return finished(std::move(object));
}

// Shared by the value slots nested in source records and by the slots of the value storage, so
// both places describe a slot with the same keys. A change to the keys here changes both sections
// of the schema.
JsonValue value_slot_ref_object(const GenericValueSlotRefManifest& slot) {
  JsonObject object;
  json_object_put_u64(object, "value_slot_id", slot.value_slot_id);
  json_object_put_u64(object, "current_id", slot.current_id);
  json_object_put_u64(object, "component_start", slot.component_start);
  json_object_put_u64(object, "component_stop", slot.component_stop);
  json_object_put_u64(object, "dimension", slot.dimension);
  json_object_put_string(object, "variant", slot.variant);
  return finished(std::move(object));
}

// Numbers, strings and enumerations go through the typed helpers, while the spin state, helicity
// ancestry and colour state are handed straight to `put` and appear as the record holds them. The
// crossing occurs twice with different content: "crossing" is the record's own string, and
// "applied_crossing" is a full crossing object.
JsonValue source_object(const GenericSourceRecordManifest& source) {
  JsonObject object;
  json_object_put_u64(object, "source_id", source.source_id);
  json_object_put_u64(object, "current_id", source.current_id);
  json_object_put_u64(object, "current_component_start", source.current_component_start);
  json_object_put_u64(object, "current_component_stop", source.current_component_stop);
  put(object, "value_slot", value_slot_ref_object(source.value_slot));
  json_object_put_u64(object, "source_parameter_start", source.source_parameter_start);
  json_object_put_u64(object, "source_parameter_stop", source.source_parameter_stop);
  json_object_put_u64(object, "leg_label", source.leg_label);
  json_object_put_u64(object, "input_momentum_slot", source.input_momentum_slot);
  json_object_put_string(object, "side", source.side);
  json_object_put_string(object, "crossing", source.crossing);
  json_object_put_i32(object, "physical_pdg", source.physical_pdg);
  json_object_put_i32(object, "outgoing_pdg", source.outgoing_pdg);
  json_object_put_i32(object, "particle_id", source.particle_id);
  json_object_put_i32(object, "anti_particle_id", source.anti_particle_id);
  json_object_put_string(object, "source_kind", source.source_kind);
  json_object_put_string(object, "wavefunction_kind", source.wavefunction_kind);
  json_object_put_particle_orientation(object, "source_orientation", source.source_orientation);
  json_object_put_string(object, "source_basis", source.source_basis);
  put(object, "source_ir", source_ir_object(source.source_ir));
  json_object_put_crossing_ir(object, "applied_crossing", source.applied_crossing);
  json_object_put_i32(object, "source_helicity", source.source_helicity);
  json_object_put_i32(object, "chirality", source.chirality);
  put(object, "spin_state", source.spin_state);
  json_object_put_u64(object, "dimension", source.dimension);
  put(object, "helicity_ancestry", source.helicity_ancestry);
  put(object, "color_state", source.color_state);
  return finished(std::move(object));
}

// The "pdg" member is written even when the parameter has none, as an empty value, so it cannot be
// mistaken for a parameter whose pdg is 0. A default that is not finite is also written empty.
JsonValue model_parameter_object(const GenericRuntimeModelParameterManifest& parameter) {
  JsonObject object;
  json_object_put_string(object, "name", parameter.name);
  json_object_put_string(object, "kind", parameter.kind);
  json_object_put_u64(object, "parameter_index", parameter.parameter_index);
  json_object_put_f64(object, "default", parameter.default_value);
  put(object, "pdg", parameter.pdg ? signed_value(*parameter.pdg) : JsonValue());
  json_object_put_optional_string(object, "runtime_name", parameter.runtime_name);
  json_object_put_optional_string(object, "complex_component", parameter.complex_component);
  return finished(std::move(object));
}

JsonValue momentum_slot_object(const GenericMomentumSlotManifest& slot) {
  JsonObject object;
  json_object_put_u64(object, "momentum_slot_id", slot.momentum_slot_id);
  json_object_put_u64(object, "momentum_mask", slot.momentum_mask);
  json_object_put_u64(object, "component_start", slot.component_start);
  json_object_put_u64(object, "component_stop", slot.component_stop);
  JsonArray labels;
  for (const std::uint64_t label : slot.external_labels) labels.emplace_back(label);
  put(object, "external_labels", JsonValue(std::move(labels)));
  json_object_put_bool(object, "real_valued", slot.real_valued);
  return finished(std::move(object));
}

// The role is a two-way choice: anything other than `ParticleRole::Initial` is written as "final",
// so a further role added to the enumeration would silently come out as "final".
JsonValue external_particle_object(const ExternalParticle& particle) {
  JsonObject object;
  json_object_put_u64(object, "label", particle.label);
  json_object_put_u64(object, "index", particle.index);
  json_object_put_u64(object, "momentum_slot", particle.momentum_slot);
  json_object_put_i32(object, "pdg", particle.pdg);
  json_object_put_string(object, "role", particle.role == ParticleRole::Initial ? "initial" : "final");
  return finished(std::move(object));
}

// The members of an LC or colour replay record that both share.
template <typename Replay>
JsonObject replay_members(const Replay& replay) {
  // Returned without `finished`, because the colour replay still has a member to add; both callers
  // finish the object themselves.
  JsonObject object;
  json_object_put_bool(object, "enabled", replay.enabled);
  json_object_put_string(object, "mode", replay.mode);
  json_object_put_contract_version(object, replay.contract_version);
  json_object_put_physical_sector_count(object, replay.physical_sector_count);
  json_object_put_u64(object, "replayed_sector_count", replay.replayed_sector_count);
  json_object_put_u64_list(object, "materialized_sector_ids", replay.materialized_sector_ids);
  json_object_put_u64_list(object, "residual_sector_ids", replay.residual_sector_ids);
  json_object_put_lc_topology_replay_groups(object, replay.groups);
  return object;
}

JsonValue lc_replay_value(const std::optional<LcTopologyReplayManifest>& replay) {
  if (!replay) return JsonValue();
  return finished(replay_members(*replay));
}

// "color_accuracy" must be added before `finished`, so that it takes part in the key ordering
// along with the shared members.
JsonValue color_replay_value(const std::optional<ColorTopologyReplayManifest>& replay) {
  if (!replay) return JsonValue();
  JsonObject object = replay_members(*replay);
  json_object_put_string(object, "color_accuracy", replay->color_accuracy);
  return finished(std::move(object));
}

// The plan stores the kind as a raw byte, so the cast may yield a value that names no enumerator.
// Such a byte matches no case and ends in `fail_invariant`. The returned views point at string
// literals and so stay valid for the whole run. A new slot kind needs its own case here.
std::string_view value_slot_variant(std::uint8_t kind) {
  switch (static_cast<EagerValueSlotKind>(kind)) {
    case EagerValueSlotKind::Source: return "source";
    case EagerValueSlotKind::Unpropagated: return "unpropagated";
    case EagerValueSlotKind::Propagated: return "propagated";
  }
  fail_invariant("eager value slot kind");
}

}  // namespace

void json_object_put_string(JsonObject& object, std::string_view key, std::string value) {
  put(object, key, JsonValue(std::move(value)));
}
void json_object_put_optional_string(JsonObject& object, std::string_view key, const std::optional<std::string>& value) {
  put(object, key, value ? JsonValue(*value) : JsonValue());
}
void json_object_put_bool(JsonObject& object, std::string_view key, bool value) { put(object, key, JsonValue(value)); }
void json_object_put_u64(JsonObject& object, std::string_view key, std::uint64_t value) {
  put(object, key, JsonValue(value));
}
void json_object_put_i32(JsonObject& object, std::string_view key, std::int32_t value) {
  put(object, key, signed_value(value));
}
void json_object_put_i64(JsonObject& object, std::string_view key, std::int64_t value) {
  put(object, key, signed_value(value));
}
void json_object_put_f64(JsonObject& object, std::string_view key, double value) { put(object, key, float_value(value)); }
// Despite the name, the elements are signed and a negative one is kept as negative: {3, -1} is
// written as 3 and -1, not as a wrapped unsigned number. An empty list gives an empty array, not
// an empty value.
void json_object_put_u64_list(JsonObject& object, std::string_view key, std::span<const std::int64_t> values) {
  JsonArray array;
  array.reserve(values.size());
  for (const std::int64_t value : values) array.push_back(signed_value(value));
  put(object, key, JsonValue(std::move(array)));
}
void json_object_put_physical_sector_count(JsonObject& object, const std::optional<std::uint64_t>& count) {
  put(object, "physical_sector_count", count ? JsonValue(*count) : JsonValue());
}
// Braces widen the 32-bit version without narrowing, so it is stored as the same unsigned 64-bit
// kind as the other counts. As with the sector count above, the key is fixed and is written even
// when the value is absent.
void json_object_put_contract_version(JsonObject& object, const std::optional<std::uint32_t>& version) {
  put(object, "contract_version", version ? JsonValue(std::uint64_t{*version}) : JsonValue());
}
void json_object_put_particle_orientation(JsonObject& object, std::string_view key, ParticleOrientation orientation) {
  json_object_put_string(object, key, enum_text(orientation));
}
void json_object_put_crossing_ir(JsonObject& object, std::string_view key, const GenericCrossingIrManifest& crossing) {
  put(object, key, crossing_object(crossing));
}
// Nests three levels of arrays: groups, the sector permutations of each group, and the label pairs
// of each permutation. Input order is kept at each level, and each object is finished before it
// joins its array.
void json_object_put_lc_topology_replay_groups(JsonObject& object, std::span<const LcTopologyReplayGroupManifest> groups) {
  JsonArray array;
  for (const LcTopologyReplayGroupManifest& group : groups) {
    JsonObject entry;
    json_object_put_i64(entry, "representative_sector_id", group.representative_sector_id);
    json_object_put_i64(entry, "materialized_sector_id", group.materialized_sector_id);
    json_object_put_u64_list(entry, "active_sector_ids", group.active_sector_ids);
    // A group without a proof still gets the "proof" key, with an empty value. Within a proof, the
    // algorithm and digest may be empty on their own while the status is always written.
    if (group.proof) {
      JsonObject proof;
      json_object_put_string(proof, "status", group.proof->status);
      json_object_put_optional_string(proof, "algorithm", group.proof->algorithm);
      json_object_put_optional_string(proof, "digest", group.proof->digest);
      put(entry, "proof", finished(std::move(proof)));
    } else {
      put(entry, "proof", JsonValue());
    }
    JsonArray permutations;
    for (const LcTopologyReplaySectorPermutationManifest& permutation : group.sector_permutations) {
      JsonObject sector;
      json_object_put_i64(sector, "sector_id", permutation.sector_id);
      json_object_put_f64(sector, "weight", permutation.weight);
      json_object_put_i64(sector, "sign", permutation.sign);
      // An absent factor is written empty and is thus distinct from a present one, which becomes
      // an array with as many entries as the stored factor; a non-finite entry is emptied without
      // dropping its place.
      if (permutation.factor) {
        JsonArray factor;
        for (const double value : *permutation.factor) factor.push_back(float_value(value));
        put(sector, "factor", JsonValue(std::move(factor)));
      } else {
        put(sector, "factor", JsonValue());
      }
      JsonArray labels;
      for (const LcTopologyReplayLabelPermutationManifest& pair : permutation.label_permutation) {
        JsonObject label;
        json_object_put_u64(label, "representative_label", pair.representative_label);
        json_object_put_u64(label, "sector_label", pair.sector_label);
        labels.push_back(finished(std::move(label)));
      }
      put(sector, "label_permutation", JsonValue(std::move(labels)));
      permutations.push_back(finished(std::move(sector)));
    }
    put(entry, "sector_permutations", JsonValue(std::move(permutations)));
    array.push_back(finished(std::move(entry)));
  }
  put(object, "groups", JsonValue(std::move(array)));
}

// Both sums are checked before any JSON is built, so an overflowing layout fails with an Artifact
// error and gives no partial result. The identity and the amplitude stage are taken by value; the
// stage is moved into the result at the end, so a caller that no longer needs its copy can move it
// in.
JsonValue eager_exact_schema_json(EagerPlanIdentity identity, const EagerPlanV3& plan, JsonValue amplitude_stage) {
  // Collects the currents that sources fill, for the "is_source" lookup below. Several sources
  // naming the same current collapse into one element.
  std::set<std::uint64_t> source_currents;
  for (const GenericSourceRecordManifest& source : identity.sources) source_currents.insert(source.current_id);

  // Total over the plan's per-current counts: counts of 4, 4 and 1 give 9. The accumulator is 64
  // bits wide and each addition is checked, so a wrapped total can never be written as a plausible
  // small size.
  std::uint64_t current_components = 0;
  for (const std::uint32_t count : plan.current_component_counts) {
    if (!checked_add(current_components, count, current_components)) {
      fail(ErrorKind::Artifact, "eager exact current layout overflows");
    }
  }
  // The length of one parameter array holding value components, momentum components and one entry
  // per model parameter. With 40, 16 and 3 this is 59. The second addition runs only if the first
  // succeeded, so it never works from an overflowed sum.
  std::uint64_t flattened = 0;
  if (!checked_add(identity.value_component_count, identity.momentum_component_count, flattened) ||
      !checked_add(flattened, identity.model_parameters.size(), flattened)) {
    fail(ErrorKind::Artifact, "eager exact parameter layout overflows");
  }

  JsonArray current_slots;
  current_slots.reserve(plan.currents.size());
  for (const EagerCurrentRow& current : plan.currents) {
    JsonObject slot;
    json_object_put_u64(slot, "current_id", current.current_id);
    json_object_put_u64(slot, "component_start", current.component_offset);
    // The stop is exclusive: a current at offset 8 with 4 components covers 8 to 11 and is written
    // as start 8, stop 12, dimension 4.
    json_object_put_u64(slot, "component_stop", current.component_offset + current.component_count);
    json_object_put_u64(slot, "dimension", current.component_count);
    // Derived from the identity's sources rather than from the current's own row, so the flag
    // agrees with the "source_fill" section written below.
    json_object_put_bool(slot, "is_source", source_currents.contains(current.current_id));
    current_slots.push_back(finished(std::move(slot)));
  }
  JsonArray value_slots;
  value_slots.reserve(plan.values.size());
  for (const EagerValueSlotRow& value : plan.values) {
    // The braces fill the slot record by position: slot, current, variant, start, exclusive stop,
    // dimension. Reordering the fields of that record could swap the integers here without a
    // compile error.
    value_slots.push_back(value_slot_ref_object({value.slot_id, value.current_id,
                                                 std::string(value_slot_variant(value.kind)), value.component_offset,
                                                 value.component_offset + value.component_count,
                                                 value.component_count}));
  }
  JsonArray external_particles;
  // The identity must arrive with its resolved physics set, since it is dereferenced here
  // directly.
  for (const ExternalParticle& particle : identity.resolved_physics->physics.external_particles) {
    external_particles.push_back(external_particle_object(particle));
  }
  JsonArray model_particles;
  // The mass table decides which particles are listed. A pdg that has a mass but no entry among
  // the names gets an empty "mass_parameter"; one that appears only among the names is not listed
  // at all.
  for (const auto& [pdg, mass] : identity.particle_mass_values) {
    JsonObject particle;
    json_object_put_i32(particle, "pdg", pdg);
    json_object_put_f64(particle, "mass", mass);
    const auto name = identity.particle_mass_names.find(pdg);
    put(particle, "mass_parameter", name != identity.particle_mass_names.end() ? JsonValue(name->second) : JsonValue());
    model_particles.push_back(finished(std::move(particle)));
  }

  JsonObject parameter_layout;
  json_object_put_u64(parameter_layout, "value_component_count", identity.value_component_count);
  json_object_put_u64(parameter_layout, "momentum_parameter_count", identity.momentum_component_count);
  json_object_put_u64(parameter_layout, "model_parameter_count", identity.model_parameters.size());
  json_object_put_u64(parameter_layout, "parameter_count_if_flattened", flattened);

  JsonObject current_storage;
  json_object_put_u64(current_storage, "component_count", current_components);
  put(current_storage, "current_slots", JsonValue(std::move(current_slots)));
  JsonObject value_storage;
  // This count comes from the identity and is the same number the parameter layout reports, while
  // the slots beside it come from the plan's rows. The current storage differs in that its count
  // is the sum taken above.
  json_object_put_u64(value_storage, "component_count", identity.value_component_count);
  put(value_storage, "value_slots", JsonValue(std::move(value_slots)));
  JsonObject model;
  put(model, "particles", JsonValue(std::move(model_particles)));

  JsonArray model_parameters;
  for (const auto& parameter : identity.model_parameters) model_parameters.push_back(model_parameter_object(parameter));
  JsonArray momentum_slots;
  for (const auto& slot : identity.momentum_slots) momentum_slots.push_back(momentum_slot_object(slot));
  JsonArray sources;
  for (const auto& source : identity.sources) sources.push_back(source_object(source));
  JsonObject source_fill;
  // Equals the length of the "sources" array, since the loop above adds one object per source
  // without skipping any.
  json_object_put_u64(source_fill, "source_count", identity.sources.size());
  put(source_fill, "sources", JsonValue(std::move(sources)));

  JsonObject schema;
  json_object_put_string(schema, "kind", "velmorra-eager-exact-schema-v1");
  put(schema, "parameter_layout", finished(std::move(parameter_layout)));
  put(schema, "current_storage", finished(std::move(current_storage)));
  put(schema, "value_storage", finished(std::move(value_storage)));
  put(schema, "momentum_slots", JsonValue(std::move(momentum_slots)));
  put(schema, "external_particles", JsonValue(std::move(external_particles)));
  put(schema, "model", finished(std::move(model)));
  put(schema, "model_parameters", JsonValue(std::move(model_parameters)));
  put(schema, "source_fill", finished(std::move(source_fill)));
  // Both replay keys are written whether or not the identity holds a replay, so the top-level keys
  // are the same for every plan and an absent replay shows as an empty value.
  put(schema, "lc_topology_replay", lc_replay_value(identity.lc_topology_replay));
  put(schema, "color_topology_replay", color_replay_value(identity.color_topology_replay));
  put(schema, "amplitude_stage", std::move(amplitude_stage));
  return finished(std::move(schema));
}

}  // namespace trindle
