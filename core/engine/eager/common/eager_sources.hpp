#pragma once
// The generic source records of an eager plan, rebuilt at load: each row of the sources table
// names its current, value slot, external particle, canonical source and crossing IR texts,
// crossing factor and declared state; the retained "currents" columns repeat the particle, leg,
// helicity, chirality, spin state and helicity ancestry of each current. Everything stored twice
// is checked against its twin, the rebuilt record passes the generic source validators, and the
// sources' parameter ranges are laid out one after the other in table order.

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "eager/plan/plan_v3.hpp"
#include "engine/eager/common/parameter_maps.hpp"
#include "records/plan_source_records.hpp"
#include "engine/compiled/validation/source_validation.hpp"  // SourceIdentityMaps
#include "json/json_value.hpp"

namespace trindle {

struct ProcessPhysics;
struct GenericSourceSpinStateManifest;

// What the decode of a plan's sources reads and accumulates. The plan, the physics, the columns,
// the parameter slots and the defaults are borrowed and only read; the mass maps are the
// caller's and gain the bindings of massive sources; the cursor and the identity maps start
// empty and carry from one source to the next.
struct EagerSourceDecodeContext {
  const EagerPlanV3& plan;
  const ProcessPhysics& physics;
  // The retained "currents" columns, one value per current of the plan.
  std::span<const std::int32_t> particle_id;
  std::span<const std::uint32_t> source_leg_label;
  std::span<const std::int32_t> source_helicity;
  std::span<const std::int32_t> chirality;
  std::span<const std::uint32_t> spin_state_sequence_id;
  std::span<const std::uint32_t> helicity_ancestry_bitset_id;
  const EagerLogicalParameterSlots& logical_parameter_slots;
  std::span<const double> parameter_defaults;  // one per value slot
  EagerParticleMassValues& particle_mass_values;
  EagerParticleMassNames& particle_mass_names;
  // Start of the next source's parameter range.
  std::uint64_t source_parameter_cursor = 0;
  // The first SourceIR seen per momentum slot and per canonical particle, pointing into
  // `identity_records`: a copy of every source record decoded so far, at a stable address.
  SourceIdentityMaps identity_maps = {};
  std::deque<GenericSourceRecordManifest> identity_records = {};
};

// The record of sources-table row `row`, found at `position` of the table. Advances the cursor
// past the source's parameters and may add to the mass and identity maps; nothing is undone on
// failure. Integrity failures, in order of the checks: "eager source current is absent",
// "eager source value slot is absent", "eager source external particle is absent",
// "{} references absent canonical IR {}" ("source IR" or "source crossing IR", the id), the
// Serialization "could not parse eager {} canonical IR {}: {}" (same name, id, reader message),
// "eager source declared state is absent", "invalid eager source state: {}", "eager source
// crossing factor is absent", "eager source crossing factor disagrees with its IR", "eager
// source metadata is internally inconsistent", "eager source spin state disagrees with retained
// metadata", the mass binding's failures, Artifact "source parameter layout overflows"; the
// catalog accessors' and the generic source validators' errors pass through unchanged.
GenericSourceRecordManifest decode_eager_sources(EagerSourceDecodeContext& context, std::uint64_t position,
                                                 const EagerSourceRow& row);

// `decode_eager_sources` over every row of the plan's sources table, in table order; the first
// failure ends the decode and the rows after it are not read.
std::vector<GenericSourceRecordManifest> collect_eager_sources(EagerSourceDecodeContext& context);

// Bitset `id` of the plan as one unsigned integer in decimal, its first word the least
// significant ("0" for an empty or all-zero bitset); the bitset accessor's errors.
std::string bitset_decimal_text(const EagerPlanV3& plan, std::uint32_t id);

// A massive source's mass parameter (none: nothing to check) bound to its particle and
// antiparticle. Integrity "massive eager source references unbound mass parameter {}" (the
// name), "eager source mass parameter has a nonzero imaginary component", "eager source mass
// parameter slot is absent", "eager source mass parameter is invalid" (not finite, or negative
// and nonzero), "eager source has conflicting mass bindings" (another value bit pattern or
// another parameter name already bound to either code).
void check_source_mass_binding(const GenericSourceIrManifest& source_ir,
                               const EagerLogicalParameterSlots& logical_parameter_slots,
                               std::span<const double> parameter_defaults,
                               EagerParticleMassValues& particle_mass_values,
                               EagerParticleMassNames& particle_mass_names);

// A single spin state as a JSON integer, a structured one as an array of its integers.
JsonValue spin_state_json_value(const GenericSourceSpinStateManifest& spin_state);

}  // namespace trindle
