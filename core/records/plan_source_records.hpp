// One external source of the generic execution plan: the leg that feeds it, where its
// wavefunction components go, its parameter range, and its typed source and crossing metadata.
#pragma once

#include <cstdint>
#include <string>

#include "records/crossing_ir.hpp"
#include "records/particle_identity.hpp"
#include "records/plan_slot_refs.hpp"
#include "records/source_ir.hpp"
#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// Twenty-seven required fields, object or array form. `spin_state`, `helicity_ancestry` and
// `color_state` keep any JSON value as given, null included (null counts as present).
struct GenericSourceRecordManifest {
  std::uint64_t source_id = 0;
  std::uint64_t current_id = 0;
  std::uint64_t current_component_start = 0;
  std::uint64_t current_component_stop = 0;
  GenericValueSlotRefManifest value_slot;
  std::uint64_t source_parameter_start = 0;
  std::uint64_t source_parameter_stop = 0;
  std::uint64_t leg_label = 0;
  std::uint64_t input_momentum_slot = 0;
  std::string side;
  std::string crossing;
  std::int32_t physical_pdg = 0;
  std::int32_t outgoing_pdg = 0;
  std::int32_t particle_id = 0;
  std::int32_t anti_particle_id = 0;
  std::string source_kind;
  std::string wavefunction_kind;
  ParticleOrientation source_orientation = ParticleOrientation::Particle;
  std::string source_basis;
  GenericSourceIrManifest source_ir;
  GenericCrossingIrManifest applied_crossing;
  std::int32_t source_helicity = 0;
  std::int32_t chirality = 0;
  JsonValue spin_state;
  std::uint64_t dimension = 0;
  JsonValue helicity_ancestry;
  JsonValue color_state;

  bool operator==(const GenericSourceRecordManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericSourceRecordManifest*);

}  // namespace trindle
