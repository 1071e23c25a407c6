// The typed identity of a particle in the generic execution plan, and the string enumerations
// that the plan's propagator, source and crossing records use.
//
// Every enumeration is held as a one-byte code, its position in the declared order; other code
// switches on these codes, so the order is fixed. Values are read from their exact spellings
// (or from a one-member object {"spelling": null}). Reading checks shape only.
#pragma once

#include <cstdint>
#include <string>

#include "json/record_fwd.hpp"

namespace trindle {

// "identity", "scalar", "weyl-fermion", "dirac-fermion", "vector", "spin2", "custom",
// "unsupported".
enum class PropagatorKind : std::uint8_t {
  Identity,
  Scalar,
  WeylFermion,
  DiracFermion,
  Vector,
  Spin2,
  Custom,
  Unsupported,
};
const EnumSpec& json_enum_spec(const PropagatorKind*);

// "massless", "massive", "not-applicable".
enum class MassClass : std::uint8_t { Massless, Massive, NotApplicable };
const EnumSpec& json_enum_spec(const MassClass*);

// "not-applicable", "absorbed", "explicit", "model-supplied".
enum class GoldstonePolicy : std::uint8_t { NotApplicable, Absorbed, Explicit, ModelSupplied };
const EnumSpec& json_enum_spec(const GoldstonePolicy*);

// "boson", "fermion", "ghost", "auxiliary".
enum class ParticleStatistics : std::uint8_t { Boson, Fermion, Ghost, Auxiliary };
const EnumSpec& json_enum_spec(const ParticleStatistics*);

// "scalar", "fermion", "vector", "spin2", "ghost", "auxiliary".
enum class WavefunctionFamily : std::uint8_t { Scalar, Fermion, Vector, Spin2, Ghost, Auxiliary };
const EnumSpec& json_enum_spec(const WavefunctionFamily*);

// "identity", "negate-four-momentum".
enum class MomentumTransform : std::uint8_t { Identity, NegateFourMomentum };
const EnumSpec& json_enum_spec(const MomentumTransform*);

// "particle", "antiparticle", "self-conjugate".
enum class ParticleOrientation : std::uint8_t { Particle, Antiparticle, SelfConjugate };
const EnumSpec& json_enum_spec(const ParticleOrientation*);

// The identity of a particle: nine required fields, object or array form.
struct GenericParticleIdentityIrManifest {
  std::string canonical_id;
  std::string species_id;
  std::string anti_canonical_id;
  std::string display_name;
  std::string anti_display_name;
  std::int32_t pdg_label = 0;
  std::int32_t anti_pdg_label = 0;
  ParticleOrientation orientation = ParticleOrientation::Particle;
  bool self_conjugate = false;

  bool operator==(const GenericParticleIdentityIrManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericParticleIdentityIrManifest*);

}  // namespace trindle
