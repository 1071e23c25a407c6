// The typed description of an external source of the plan: its particle, statistics and
// wavefunction, the states it may take, and the crossings that transform it.
//
// Reading checks shape and value types only; runtime loading and the eager source check relate
// the values to the source record and to each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/crossing_ir.hpp"
#include "records/helicity_proofs.hpp"    // GenericSourceSpinStateManifest
#include "records/particle_identity.hpp"  // identity and the enumerations
#include "json/record_fwd.hpp"

namespace trindle {

// One state of a source.
struct GenericSourceStateIrManifest {
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  GenericSourceSpinStateManifest spin_state;

  bool operator==(const GenericSourceStateIrManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericSourceStateIrManifest*);

// Nine fields, every key required; `mass_parameter` and `width_parameter` are null for none.
struct GenericSourceIrManifest {
  GenericParticleIdentityIrManifest identity;
  ParticleStatistics statistics = ParticleStatistics::Boson;
  WavefunctionFamily wavefunction_family = WavefunctionFamily::Scalar;
  std::uint64_t component_dimension = 0;  // size
  std::vector<GenericSourceStateIrManifest> states;
  GenericCrossingIrManifest crossing;
  std::string basis;
  std::optional<std::string> mass_parameter;
  std::optional<std::string> width_parameter;

  bool operator==(const GenericSourceIrManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericSourceIrManifest*);

}  // namespace trindle
